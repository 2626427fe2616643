/*
 * Bounds how deep Markdown containers may nest by reading just the prefix of each line, without
 * parsing, and reports the first line over the limit.
 */
#include "tolv/languages/nesting_guard.hpp"

namespace tolv::languages {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Upper bound of the containers the line starting at `at` (ending before `end`) opens or
// continues.
std::uint64_t line_bound(std::string_view text, std::size_t at, std::size_t end) {
  std::uint64_t markers = 0;
  std::uint64_t columns = 0;
  std::size_t i = at;
  while (i < end) {
    char c = text[i];
    if (c == ' ') {
      ++columns;
      ++i;
    } else if (c == '\t') {
      columns += 4;
      ++i;
    } else if (c == '>') {
      // The blank after a marker belongs to it.
      ++markers;
      i += (i + 1 < end && text[i + 1] == ' ') ? 2 : 1;
    } else if ((c == '-' || c == '+' || c == '*') && i + 1 < end && (text[i + 1] == ' ' || text[i + 1] == '\t')) {
      ++markers;
      i += 2;
    } else if (is_digit(c)) {
      // Takes at most nine digits, so a longer number is not a list marker. For "12. a" the scan
      // resumes at "a".
      std::size_t j = i;
      while (j < end && j - i < 9 && is_digit(text[j])) ++j;
      if (j + 1 < end && (text[j] == '.' || text[j] == ')') && (text[j + 1] == ' ' || text[j + 1] == '\t')) {
        ++markers;
        i = j + 2;
      } else {
        break;
      }
    } else {
      break;
    }
  }
  // "> > - a" gives 3 markers and no columns, so 4.
  return markers + columns / 2 + 1;
}

}  // namespace

std::optional<std::uint64_t> markdown_line_nesting_beyond(std::string_view text, std::uint64_t limit) {
  std::uint64_t line = 1;
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    // The limit itself passes: at 240, a line of 239 ">" markers is accepted and one of 240 is
    // reported.
    if (line_bound(text, at, end) > limit) return line;
    at = end + 1;
    ++line;
  }
  return std::nullopt;
}

}  // namespace tolv::languages
