#include "workspace.hpp"

#include <string>
#include <system_error>

#include "tolv/log/event.hpp"

namespace quorvel::app {
namespace {

namespace fs = std::filesystem;

// A probe that fails for any reason (absent, access denied) is an absent marker.
bool has_marker(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_regular_file(dir / "quorvel.toml", ec)) return true;
  ec.clear();
  return fs::exists(dir / ".git", ec);
}

// Drops trailing separators ("/a/b/" is "/a/b"); a lone "/" stays.
fs::path without_trailing_separators(const fs::path& p) {
  std::string text = p.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return fs::path(text);
}

}  // namespace

fs::path locate_root(const fs::path& start) {
  fs::path root = start;
  fs::path cur = without_trailing_separators(start);
  while (true) {
    if (has_marker(cur)) {
      root = cur;
      break;
    }
    fs::path parent = cur.parent_path();
    // The parent of "/" is "/" and that of a lone relative name is empty: both end the walk
    // whatever the start path holds.
    if (parent.empty() || parent == cur) break;
    cur = std::move(parent);
  }
  TOLV_DEBUG("quorvel::workspace", "repository root located", {"root", root.string()});
  return root;
}

}  // namespace quorvel::app
