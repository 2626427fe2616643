/*
 * Resolves an existing path through the file system, then tries to shorten the result.
 * simplify_verbatim recognises the prefix, splits what follows at backslashes and puts each
 * component after the drive through is_plain_component. One doubtful component keeps the whole
 * text in its verbatim form, so the shortening either applies completely or not at all.
 */
#include "tolv/exec/path.hpp"

#include <array>
#include <cctype>
#include <vector>

#include "tolv/log/event.hpp"

namespace tolv::exec {
namespace {

std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto at = text.find(sep, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return parts;
}

bool is_device_name(std::string_view stem) {
  static constexpr std::array<std::string_view, 6> kFixed = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (auto name : kFixed) {
    if (stem == name) return true;
  }
  // The digit must be 1 to 9 and the length exactly four, so "COM1" is a device while "COM0" and
  // "COM10" are ordinary names.
  if (stem.size() == 4 && (stem.substr(0, 3) == "COM" || stem.substr(0, 3) == "LPT") &&
      stem[3] >= '1' && stem[3] <= '9') {
    return true;
  }
  return false;
}

}  // namespace

bool is_plain_component(std::string_view c) {
  if (c.empty() || c == "." || c == "..") return false;
  // Ordinary Windows path handling drops trailing spaces and dots, so such a name would reach a
  // different file without the prefix.
  if (c.back() == ' ' || c.back() == '.') return false;
  if (c.find_first_of("<>:/|?*\"") != std::string_view::npos) return false;
  // A device name stays reserved with an extension, so just the part before the first dot counts:
  // "nul.tar.gz" gives "NUL" and is refused, "console.log" passes.
  std::string_view stem = c.substr(0, c.find('.'));
  while (!stem.empty() && std::isspace(static_cast<unsigned char>(stem.back()))) stem.remove_suffix(1);
  std::string upper(stem);
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return !is_device_name(upper);
}

std::optional<std::string> simplify_verbatim(std::string_view text) {
  constexpr std::string_view kUnc = "\\\\?\\UNC\\";
  constexpr std::string_view kVerbatim = "\\\\?\\";
  std::string_view rest;
  std::string prefix;
  bool unc = false;
  if (text.size() > kUnc.size() && text.substr(0, kUnc.size()) == kUnc) {
    rest = text.substr(kUnc.size());
    prefix = "\\\\";
    unc = true;
  } else if (text.size() >= kVerbatim.size() && text.substr(0, kVerbatim.size()) == kVerbatim &&
             text.size() - kVerbatim.size() >= 2 &&
             std::isalpha(static_cast<unsigned char>(text[kVerbatim.size()])) &&
             text[kVerbatim.size() + 1] == ':') {
    rest = text.substr(kVerbatim.size());
  } else {
    return std::nullopt;
  }
  // After a verbatim prefix "/" is a literal character, but in plain form it separates. The length
  // is measured with the prefix still on.
  if (text.size() >= 260 || rest.find('/') != std::string_view::npos) return std::nullopt;
  auto components = split(rest, '\\');
  // A drive path starts at index 1 because the colon in "C:" would fail the check; a UNC path has
  // no drive, so its server name is checked too. A trailing backslash yields an empty last
  // component and keeps the prefix.
  for (std::size_t i = unc ? 0 : 1; i < components.size(); ++i) {
    if (!is_plain_component(components[i])) return std::nullopt;
  }
  if (unc && components.size() < 2) return std::nullopt;
  return prefix + std::string(rest);
}

base::Result<std::filesystem::path, std::error_code> canonicalize_path(const std::filesystem::path& path) {
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  if (ec) return base::fail(ec);
  if (auto plain = simplify_verbatim(canonical.string())) canonical = *plain;
  TOLV_TRACE("tolv_exec::path", "canonicalized", {"path", path.string()}, {"canonical", canonical.string()});
  return canonical;
}

}  // namespace tolv::exec
