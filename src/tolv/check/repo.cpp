/*
 * Turns process-spawn hits into located PROC001 errors, and separately tells whether a file is
 * binary. For each hit, check_proc001 makes the path relative to the root, cleans it to valid
 * UTF-8 and converts line and column to byte offsets through a line index. Message, fingerprint
 * and span all use that one cleaned path, so they agree. The index is rebuilt when the hit's file
 * changes.
 */
#include "tolv/check/repo.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "tolv/check/rules.hpp"
#include "tolv/exec/proc001.hpp"
#include "tolv/log/utf8.hpp"
#include "tolv/platform/file_read.hpp"

namespace tolv::check {

namespace {

// Lower case, since the lookup folds the extension first. The count must equal the number of
// entries: spare slots would be empty views and match the empty extension of a name like "notes.".
constexpr std::array<std::string_view, 25> kOpaqueExtensions = {
    "a",   "o",   "gz",  "xz",  "so",  "db",   "png",  "jpg",  "gif",   "ico",   "pdf",   "zip",   "zst",
    "tar", "ttf", "otf", "dll", "bin", "jpeg", "webp", "woff", "wasm",  "woff2", "dylib", "sqlite"};

// The path relative to `root`, compared component by component; the path itself when it
// does not lie under the root. "/" separated.
std::string relative_text(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    // A root such as "repo/" ends in an empty component that the path lacks; comparing it would
    // make files under the root look outside it.
    if (r->empty() && std::next(r) == root.end()) break;  // a trailing separator
    if (p == path.end() || *p != *r) {
      std::string whole = path.generic_string();
      std::replace(whole.begin(), whole.end(), '\\', '/');
      return whole;
    }
  }
  std::string out;
  for (; p != path.end(); ++p) {
    if (!out.empty()) out += '/';
    out += p->string();
  }
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// The component of a source under "crates/<component>/…": the directory after the first
// "crates" component of the relative path.
std::string component_of(std::string_view relative) {
  std::size_t at = 0;
  while (at <= relative.size()) {
    // With no further slash, end is the text length, so the next step passes it and the loop
    // stops. "crates/foo/src/x.rs" gives end 6, next 10 and "foo"; a final "crates" component
    // yields nothing.
    const std::size_t end = std::min(relative.find('/', at), relative.size());
    if (relative.substr(at, end - at) == "crates" && end < relative.size()) {
      const std::size_t next = std::min(relative.find('/', end + 1), relative.size());
      return std::string(relative.substr(end + 1, next - end - 1));
    }
    at = end + 1;
  }
  return {};
}

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes) {
  if (log::is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t code = 0;
    const std::size_t len = log::decode_utf8(bytes, i, code);
    // Length 0 marks an undecodable position: one byte is skipped, so decoding resumes at the very
    // next byte.
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes.substr(i, len));
      i += len;
    }
  }
  return out;
}

// Byte offsets where each line starts (0, then one past every LF), and the text length.
struct LineStarts {
  std::vector<std::uint64_t> starts{0};
  std::uint64_t length = 0;

  explicit LineStarts(std::string_view text) : length(text.size()) {
    for (std::size_t i = text.find('\n'); i != std::string_view::npos; i = text.find('\n', i + 1)) {
      starts.push_back(i + 1);
    }
  }
  // Start of 1-based `line`, at most the text length; 0 for line 0.
  std::uint64_t start_of(std::uint64_t line) const {
    if (line == 0) return 0;
    return line - 1 < starts.size() ? starts[line - 1] : length;
  }
};

}  // namespace

bool opaque_file_kind(std::string_view path, std::string_view content) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  // A leading dot marks a hidden file, not an extension: ".png" is judged by content alone, and
  // "x.tar.gz" by "gz".
  if (dot != std::string_view::npos && dot != 0) {
    std::string ext(name.substr(dot + 1));
    if (log::is_valid_utf8(ext)) {
      for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      if (std::find(kOpaqueExtensions.begin(), kOpaqueExtensions.end(), ext) != kOpaqueExtensions.end()) {
        return true;
      }
    }
  }
  return content.find('\0') != std::string_view::npos;
}

std::vector<rules::Finding> check_proc001(const std::filesystem::path& root, std::span<const std::string> spawners,
                                          text::FileTable& files, std::uint64_t size_cap) {
  const rules::RuleId id = rule_id_of(kProc001);
  const std::vector<exec::SpawnHit> hits =
      exec::scan_process_spawns(root, std::vector<std::string>(spawners.begin(), spawners.end()), size_cap);
  std::string spawner_list;
  for (const std::string& s : spawners) {
    if (!spawner_list.empty()) spawner_list += ", ";
    spawner_list += s;
  }

  std::vector<rules::Finding> out;
  out.reserve(hits.size());
  // Hits of one file come together, so each file is read and indexed once.
  const std::filesystem::path* indexed = nullptr;
  LineStarts lines{std::string_view{}};
  for (const exec::SpawnHit& hit : hits) {
    if (indexed == nullptr || *indexed != hit.path) {
      auto read = platform::read_file_bounded(hit.path, size_cap);
      // LineStarts keeps offsets and no view, so it may outlive the bytes, which are freed at the
      // end of this block.
      lines = LineStarts(read && !read->over_limit ? std::string_view(read->bytes) : std::string_view{});
      indexed = &hit.path;
    }
    const std::string path = lossy_utf8(relative_text(hit.path, root));
    const std::uint64_t line_start = lines.start_of(hit.line);
    const std::uint64_t column = hit.column == 0 ? 0 : hit.column - 1;
    const std::uint64_t start =
        line_start > std::numeric_limits<std::uint64_t>::max() - column ? line_start : line_start + column;
    // The range runs up to the next line's start, line feed included: 5 to 8 in that example. A
    // column beyond the line, or a file read as empty, gives an empty range at start, not a
    // reversed one.
    const std::uint64_t end = hit.line == 0 ? start : std::max(start, lines.start_of(hit.line + 1));

    rules::Finding finding{id};
    finding.message = "`" + component_of(path) + "` uses a process-spawning API outside " + spawner_list +
                      "; spawn through tolv_exec::Runner";
    // The message must be complete here. It holds no line number, so two hits in one file share a
    // fingerprint and differ only by span.
    finding.fingerprint = rules::finding_fingerprint(id, path, finding.message);
    finding.span = text::Span{files.intern_file(path), text::TextRange::clamped_wide(start, end)};
    finding.severity = rules::Severity::Error;
    out.push_back(std::move(finding));
  }
  return out;
}

}  // namespace tolv::check
