/*
 * Decides which symbol a directive belongs to, and whether a symbol is test code. `bind_directive`
 * first looks below the comment, if the request allows it: `stop_line` bounds the search and
 * `following_symbol` picks the earliest symbol within it. Failing that it takes the smallest
 * symbol around the directive, and failing that null. Offsets and lines are converted through the
 * line index, which must have been built from the same text.
 */
#include "tolv/directives/bind.hpp"

#include "tolv/directives/text_util.hpp"
#include "tolv/log/event.hpp"

namespace tolv::directives {

using symbols::ViewSymbol;

namespace {

constexpr std::string_view kTarget = "tolv_directives::bind";

// Line `n` (1-based) without its LF and a CR before it, trimmed.
std::string_view line_text(const text::LineIndex& lines, std::string_view text, std::uint32_t n) {
  const auto& starts = lines.line_starts();
  // `n` must lie between 1 and the line count, since it indexes the table of starts directly.
  const std::size_t start = starts[n - 1];
  std::size_t end = n < starts.size() ? starts[n] : text.size();
  if (end > start && text[end - 1] == '\n') --end;
  if (end > start && text[end - 1] == '\r') --end;
  return trim(text.substr(start, end - start));
}

std::optional<std::uint32_t> line_of(const text::LineIndex& lines, std::uint64_t offset,
                                     std::size_t text_size) {
  // Tested before the cast, so that an offset too large gives nullopt instead of being cut down to
  // another position.
  if (offset > 4294967295u || offset > text_size) return std::nullopt;
  const auto at = lines.line_col(static_cast<text::TextSize>(offset));
  if (!at) return std::nullopt;
  return at->line;
}

void adjust_depth(std::string_view line, std::uint64_t& depth) {
  for (char c : line) {
    if (c == '[') {
      ++depth;
    } else if (c == ']' && depth > 0) {
      --depth;
    }
  }
}

// The last line a following symbol may start on.
std::uint32_t stop_line(const text::LineIndex& lines, std::string_view text, std::uint32_t from,
                        bool hash_comments) {
  std::uint64_t depth = 0;
  const std::uint32_t count = lines.line_count();
  for (std::uint32_t n = from + 1; n <= count; ++n) {
    const std::string_view line = line_text(lines, text, n);
    // A depth above zero means an attribute is still open. For `#[derive(`, `Debug`, `)]` on three
    // lines the depth is 1 after the first and 0 after the third, so all three are passed over.
    if (depth > 0 || line.starts_with("#[") || line.starts_with("#![")) {
      adjust_depth(line, depth);
      continue;
    }
    if (line.starts_with("//") || line.starts_with("/*") || line.starts_with("*")) continue;
    if (hash_comments && line.starts_with("#")) continue;
    // The first line that is neither attribute nor comment. A blank line is returned as well, and
    // as no item starts on it, the search ends there.
    return n;
  }
  return count;
}

std::uint64_t extent(const ViewSymbol& s) { return s.span.end() - s.span.start(); }

const ViewSymbol* following_symbol(const text::LineIndex& lines, std::string_view text,
                                   std::span<const ViewSymbol> view, const BindRequest& request,
                                   std::uint32_t line) {
  if (request.hash_comments) {
    const std::size_t start = lines.line_starts()[line - 1];
    const std::string_view before = text.substr(start, request.offset - start);
    // The text before the segment must begin with the comment mark. In `x = 1  # note` it begins
    // with code, so a trailing comment does not bind to the next item.
    if (!trim(before).starts_with("#")) return nullptr;
  }
  const std::uint32_t stop = stop_line(lines, text, line, request.hash_comments);
  // A symbol starts on a line numbered `stop` or lower exactly when it starts before the
  // next line (or, on the last line, within the text).
  const std::uint64_t limit =
      stop < lines.line_count() ? lines.line_starts()[stop] : std::uint64_t{text.size()} + 1;
  const ViewSymbol* best = nullptr;
  for (const ViewSymbol& s : view) {
    if (s.span.start() < request.end || s.span.start() >= limit) continue;
    // The earliest start wins; when two symbols start together the longer wins, so an outer item
    // is preferred to a part of it.
    if (best == nullptr || s.span.start() < best->span.start() ||
        (s.span.start() == best->span.start() && extent(s) > extent(*best))) {
      best = &s;
    }
  }
  return best;
}

const ViewSymbol* enclosing_symbol(std::span<const ViewSymbol> view, std::size_t offset) {
  const ViewSymbol* best = nullptr;
  for (const ViewSymbol& s : view) {
    if (s.span.start() > offset || s.span.end() <= offset) continue;
    // The innermost symbol is the one with the smallest extent; on a tie the first in view order
    // stays.
    if (best == nullptr || extent(s) < extent(*best)) best = &s;
  }
  return best;
}

}  // namespace

const ViewSymbol* bind_directive(const text::LineIndex& lines, std::string_view text,
                                 std::span<const ViewSymbol> view, const BindRequest& request) {
  const auto line = line_of(lines, request.offset, text.size());
  if (!line) return nullptr;
  if (request.may_follow) {
    if (const ViewSymbol* s = following_symbol(lines, text, view, request, *line)) {
      TOLV_TRACE(kTarget, "bound to following symbol", {"symref", s->symref.text()});
      return s;
    }
  }
  if (const ViewSymbol* s = enclosing_symbol(view, request.offset)) {
    TOLV_TRACE(kTarget, "bound to enclosing symbol", {"symref", s->symref.text()});
    return s;
  }
  TOLV_TRACE(kTarget, "bound to file");
  return nullptr;
}

bool is_test_symbol(const text::LineIndex& lines, std::string_view text, const ViewSymbol& symbol) {
  if (symbols::python::is_python_test_unit(symbol)) return true;
  const std::string_view path = symbol.symref.file();
  // The slash before `tests/` is required, so a directory such as `mytests/` does not match.
  if (path.starts_with("tests/") || path.find("/tests/") != std::string_view::npos) return true;
  if (symbol.symref.is_code()) {
    for (const std::string& segment : symbol.symref.segments()) {
      if (segment == "test" || segment == "tests") return true;
    }
  }
  const auto first = line_of(lines, symbol.span.start(), text.size());
  if (!first) return false;
  // Walks upwards from the line above the symbol, passing `//` comments and attributes without
  // "test". `#[cfg(test)]` ends it with true, and any other line, blank ones included, with false.
  for (std::uint32_t n = *first; n > 1; --n) {
    const std::string_view line = line_text(lines, text, n - 1);
    if (line.starts_with("//")) continue;
    if (!line.starts_with("#[")) return false;
    if (line.find("test") != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace tolv::directives
