/*
 * Finds comment-opening "#" bytes by feeding the text line by line to one scanner, whose state
 * carries open strings and block scalars over to the next line. The offsets it collects are then
 * widened into spans. Lines must be scanned in text order from the start, because whether a "#"
 * counts depends on what earlier lines left open.
 */
#include "tolv/languages/hash.hpp"

#include "tolv/languages/white_space.hpp"

namespace tolv::languages {

namespace {

enum class Mode : std::uint8_t { Normal, String, BlockScalar };

struct ScanState {
  Mode mode = Mode::Normal;
  char quote = 0;
  bool triple = false;
  std::size_t block_indent = 0;  // indentation of the line that opened a block scalar
};

bool is_blank_or_tab(char c) { return c == ' ' || c == '\t'; }

bool is_block_indicator_tail(char c) { return c == '+' || c == '-' || (c >= '0' && c <= '9'); }

// Scans one line (ending just after its LF, or at the end of the text) that starts at
// `line_start`; appends the offset of a comment-opening "#" to `out`.
void scan_line(std::string_view line, std::uint64_t line_start, HashRules rules, ScanState& st,
               std::vector<std::uint64_t>& out) {
  const bool yaml = rules == HashRules::Yaml;
  const std::size_t indent = leading_white_space(line);
  if (st.mode == Mode::BlockScalar) {
    // Blank and deeper-indented lines belong to the scalar. After "a: |" at indent 0, "  # x" is
    // content, while "b: 1" ends the scalar and is scanned as usual.
    if (indent == line.size() || indent > st.block_indent) return;
    st.mode = Mode::Normal;
  }
  const std::size_t n = line.size();
  std::size_t i = 0;
  const auto after_blank = [&](std::size_t at) { return at == 0 || is_blank_or_tab(line[at - 1]); };
  while (i < n) {
    const char b = line[i];
    if (st.mode == Mode::String) {
      const char q = st.quote;
      if (q == '"' && b == '\\') {
        // Skips the escaped byte so that \" does not close the string.
        i += 2;
      } else if (b != q) {
        ++i;
      } else if (st.triple) {
        if (i + 2 < n && line[i + 1] == q && line[i + 2] == q) {
          while (i < n && line[i] == q) ++i;
          st.mode = Mode::Normal;
        } else {
          // One or two quotes inside a triple-quoted string are content.
          ++i;
        }
      } else if (yaml && q == '\'' && i + 1 < n && line[i + 1] == '\'') {
        // YAML writes a quote inside single quotes by doubling it, so 'it''s #1' stays one string.
        i += 2;
      } else {
        ++i;
        st.mode = Mode::Normal;
      }
      continue;
    }
    if (b == '"' || b == '\'') {
      if (!yaml) {
        st.mode = Mode::String;
        st.quote = b;
        // An empty "" is not triple: the first quote opens and the next one closes.
        st.triple = i + 2 < n && line[i + 1] == b && line[i + 2] == b;
        i += st.triple ? 3 : 1;
      } else {
        // A quote in the middle of a plain scalar, as in don't, opens nothing.
        if (i == 0 || is_blank_or_tab(line[i - 1]) || line[i - 1] == ',' || line[i - 1] == ':' ||
            line[i - 1] == '{' || line[i - 1] == '[') {
          st.mode = Mode::String;
          st.quote = b;
          st.triple = false;
        }
        ++i;
      }
      continue;
    }
    if (b == '#') {
      // In YAML a#b is plain text; the "#" needs a blank or the line start before it.
      if (!yaml || after_blank(i)) {
        out.push_back(line_start + i);
        return;
      }
      ++i;
      continue;
    }
    if (yaml && (b == '|' || b == '>') && after_blank(i)) {
      std::size_t j = i + 1;
      while (j < n && is_block_indicator_tail(line[j])) ++j;
      const std::string_view rest = line.substr(j + leading_white_space(line.substr(j)));
      // The indicator opens a scalar only if no more than a comment follows. For "k: |2- # note"
      // the tail loop takes "2-", and the "#" is recorded from the length of the rest.
      if (rest.empty() || rest.front() == '#') {
        st.mode = Mode::BlockScalar;
        st.block_indent = indent;
        if (!rest.empty()) out.push_back(line_start + (n - rest.size()));
        return;
      }
    }
    ++i;
  }
  // An unclosed one-line string ends here so that it cannot hide comments on later lines. YAML
  // quotes stay open, since they may span lines.
  if (!yaml && st.mode == Mode::String && !st.triple) st.mode = Mode::Normal;
}

}  // namespace

std::vector<std::uint64_t> scan_hash_comments(std::string_view text, HashRules rules) {
  std::vector<std::uint64_t> out;
  ScanState state;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    // The LF stays with its line, so the lines cover the text without gaps and `start` always
    // advances.
    const std::size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
    scan_line(text.substr(start, end - start), start, rules, state, out);
    start = end;
  }
  return out;
}

std::vector<ByteRange> hash_comment_spans(std::string_view text, HashRules rules) {
  std::vector<ByteRange> spans;
  for (const std::uint64_t hash : scan_hash_comments(text, rules)) {
    const std::size_t lf = text.find('\n', hash);
    std::size_t end = lf == std::string_view::npos ? text.size() : lf;
    while (end > hash && text[end - 1] == '\r') --end;
    spans.push_back({hash, end});
  }
  return spans;
}

}  // namespace tolv::languages
