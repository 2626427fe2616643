/*
 * Walks the crates directory and reports source lines that mention a process-spawning name after
 * "process::". Each accepted file is first copied with its comments blanked to spaces, and the
 * search runs on that copy. Because the copy has the same length and the same newlines as the
 * original, an offset found in one is valid in the other; the reported text relies on this. The
 * state of an open block comment is carried from line to line, so lines must be cleaned in order.
 */
#include "tolv/exec/proc001.hpp"

#include <array>
#include <fstream>
#include <sstream>

#include "tolv/log/event.hpp"
#include "tolv/log/utf8.hpp"
#include "tolv/platform/file_read.hpp"

namespace tolv::exec {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "tolv_exec::proc001";
constexpr std::string_view kNeedle = "process::";

// The comparison is exact and case-sensitive. "*" is listed so that a glob import counts as naming
// the whole API.
bool is_spawning_name(std::string_view name) {
  static constexpr std::array<std::string_view, 10> kNames = {
      "*", "exec", "Child", "Stdio", "spawn", "Command", "CommandExt", "ChildStdin", "ChildStdout", "ChildStderr"};
  for (auto n : kNames) {
    if (n == name) return true;
  }
  return false;
}

bool is_ident_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Whether the use of "process::" that ends at `after` names a spawning API.
bool names_spawning_api(std::string_view text, std::size_t after) {
  // A braced import is judged item by item, and one spawning name is enough. The group may span
  // lines, since the caller passes the whole cleaned file; without a closing brace it runs to the
  // end of the text.
  if (after < text.size() && text[after] == '{') {
    auto close = text.find('}', after + 1);
    std::string_view group = text.substr(after + 1, close == std::string_view::npos ? std::string_view::npos : close - after - 1);
    std::size_t start = 0;
    // The bound includes group.size() so that a trailing comma leads to one last empty item, which
    // matches nothing.
    while (start <= group.size()) {
      auto comma = group.find(',', start);
      std::string_view item = group.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
      while (!item.empty() && is_space(item.front())) item.remove_prefix(1);
      std::size_t end = 0;
      while (end < item.size() && !is_space(item[end])) ++end;
      std::string_view word = item.substr(0, end);
      // Reduces an item to its first name: "Command as Cmd" was already cut at the space, and
      // "Stdio::piped" becomes "Stdio" here.
      word = word.substr(0, word.find("::"));
      if (is_spawning_name(word)) return true;
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    return false;
  }
  // Outside braces the name ends at the first byte that is neither an identifier byte nor "*".
  // "process::Command::new" is thus tested as "Command", and "process::exit" is not a hit.
  std::size_t end = after;
  while (end < text.size() && (is_ident_byte(text[end]) || text[end] == '*')) ++end;
  return is_spawning_name(text.substr(after, end - after));
}

}  // namespace

std::pair<std::string, bool> strip_comments(std::string_view line, bool in_block) {
  std::string out(line);
  for (std::size_t i = 0; i < out.size();) {
    if (in_block) {
      if (out.compare(i, 2, "*/") == 0) {
        out[i] = out[i + 1] = ' ';
        in_block = false;
        i += 2;
      } else {
        out[i++] = ' ';
      }
    } else if (out.compare(i, 2, "/*") == 0) {
      out[i] = out[i + 1] = ' ';
      in_block = true;
      i += 2;
    } else if (out.compare(i, 2, "//") == 0) {
      for (std::size_t j = i; j < out.size(); ++j) out[j] = ' ';
      break;
    } else {
      ++i;
    }
  }
  return {std::move(out), in_block};
}

std::vector<SpawnHit> scan_file_for_spawns(const fs::path& path, std::string_view text) {
  std::string cleaned;
  cleaned.reserve(text.size());
  bool in_block = false;
  // Newlines are put back by hand because each line is cleaned without its own. The last line may
  // lack one, and then none is added, which keeps the lengths equal.
  for (std::size_t start = 0;;) {
    auto nl = text.find('\n', start);
    auto [line, state] = strip_comments(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start), in_block);
    in_block = state;
    cleaned += line;
    if (nl == std::string_view::npos) break;
    cleaned += '\n';
    start = nl + 1;
  }

  std::vector<SpawnHit> hits;
  std::uint64_t line_no = 1;
  std::size_t counted_to = 0;  // newlines before this offset are in line_no
  std::uint64_t last_line = 0;
  for (std::size_t at = cleaned.find(kNeedle); at != std::string::npos; at = cleaned.find(kNeedle, at + 1)) {
    if (!names_spawning_api(cleaned, at + kNeedle.size())) continue;
    // Moves back over the leading path so the column points at its start. In "use
    // std::process::Command;" the needle is at offset 9, start becomes 4 and the column 5. A
    // newline stops the walk, so start stays on the needle's line.
    std::size_t start = at;
    while (start > 0 && (is_ident_byte(cleaned[start - 1]) || cleaned[start - 1] == ':')) --start;
    // Counting resumes where the previous hit stopped, so newlines are counted once per file and
    // not once per hit.
    for (; counted_to < start; ++counted_to) {
      if (cleaned[counted_to] == '\n') ++line_no;
    }
    // One hit per line: several matches on the same line are reported as the first.
    if (line_no == last_line) continue;
    last_line = line_no;
    std::size_t line_start = 0;
    // At offset 0, start - 1 would wrap around and make rfind search the whole file.
    if (start > 0) {
      auto nl = cleaned.rfind('\n', start - 1);
      if (nl != std::string::npos) line_start = nl + 1;
    }
    // Taken from the original text, so the reported line still shows its comments.
    std::size_t line_end = text.find('\n', line_start);
    std::string_view raw = text.substr(line_start, line_end == std::string_view::npos ? std::string_view::npos : line_end - line_start);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    hits.push_back(SpawnHit{path, line_no, start - line_start + 1, std::string(trim(raw))});
  }
  return hits;
}

std::vector<SpawnHit> scan_process_spawns(const fs::path& root, const std::vector<std::string>& spawners,
                                          std::uint64_t size_cap) {
  std::vector<SpawnHit> hits;
  if (spawners.empty()) {
    TOLV_DEBUG(kTarget, "proc001 not applicable: no process_spawners declared");
    return hits;
  }
  const fs::path crates = root / "crates";
  std::error_code ec;
  fs::recursive_directory_iterator it(crates, fs::directory_options::skip_permission_denied, ec);
  // A missing crates directory sets ec and yields no hits. An error while advancing ends the walk
  // and keeps the hits found so far.
  for (fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    const auto& entry = *it;
    std::error_code sec;
    // symlink_status does not follow links, so a linked source file is skipped and not reported
    // under a second path.
    if (entry.symlink_status(sec).type() != fs::file_type::regular) continue;
    if (entry.path().extension() != ".rs") continue;
    auto relative = entry.path().lexically_relative(crates);
    auto part = relative.begin();
    if (part == relative.end()) continue;
    std::string crate = part->string();
    // Only files below a crate's src directory count: "foo/src/lib.rs" is scanned,
    // "foo/tests/a.rs" is not.
    if (++part == relative.end() || *part != "src" || std::next(part) == relative.end()) continue;
    bool exempt = false;
    for (const auto& s : spawners) exempt = exempt || s == crate;
    if (exempt) continue;
    // Bounded, so a source larger than the cap is never held in memory.
    auto read = platform::read_file_bounded(entry.path(), size_cap);
    if (!read || read->over_limit) {
      TOLV_DEBUG(kTarget, "unreadable file skipped", {"path", entry.path().string()});
      continue;
    }
    const std::string& text = read->bytes;
    if (!log::is_valid_utf8(text)) {
      TOLV_DEBUG(kTarget, "unreadable file skipped", {"path", entry.path().string()});
      continue;
    }
    auto file_hits = scan_file_for_spawns(entry.path(), text);
    hits.insert(hits.end(), file_hits.begin(), file_hits.end());
  }
  TOLV_DEBUG(kTarget, "proc001 scan done", {"hits", hits.size()});
  return hits;
}

}  // namespace tolv::exec
