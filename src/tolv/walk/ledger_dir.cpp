/*
 * Reads one optional setting and falls back to a default. `configured_dir` gives nullopt when a
 * step of the lookup yields no string, and `ledger_dir` turns that into `kDefaultLedgerDir`, so a
 * caller cannot tell a missing key from a file that does not parse; the debug log can.
 */
#include "tolv/walk/ledger_dir.hpp"

#include <fstream>
#include <optional>
#include <sstream>

#include "tolv/log/event.hpp"
#include "tolv/toml/parse.hpp"
#include "tolv/walk/utf8.hpp"

namespace tolv::walk {
namespace {

constexpr const char* kTarget = "tolv_walk::role";

std::optional<std::string> configured_dir(const std::filesystem::path& root) {
  std::ifstream in(root / "nerl.toml", std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buffer;
  // An empty file sets failbit on `buffer`, not on `in`; the text is then empty and the lookup
  // ends at the missing table.
  buffer << in.rdbuf();
  if (in.bad()) return std::nullopt;
  const std::string text = buffer.str();
  if (!utf8::is_valid(text)) return std::nullopt;
  auto parsed = tolv::toml::parse(text);
  if (!parsed) {
    TOLV_DEBUG(kTarget, "nerl.toml does not parse", {"error", parsed.error().message});
    return std::nullopt;
  }
  const toml::table& table = *parsed;
  const toml::table* tickets = table["tickets"].as_table();
  if (tickets == nullptr) return std::nullopt;
  const toml::value<std::string>* dir = (*tickets)["dir"].as_string();
  if (dir == nullptr) return std::nullopt;
  return dir->get();
}

}  // namespace

std::string ledger_dir(const std::filesystem::path& root) {
  // Tests the optional, not the string: `dir = ""` is returned as the empty string, not replaced
  // by the default.
  if (auto dir = configured_dir(root)) {
    TOLV_DEBUG(kTarget, "ledger dir read from nerl.toml [tickets]", {"dir", *dir});
    return *dir;
  }
  TOLV_DEBUG(kTarget, "no [tickets] dir in nerl.toml; default ledger dir", {"dir", kDefaultLedgerDir});
  return kDefaultLedgerDir;
}

}  // namespace tolv::walk
