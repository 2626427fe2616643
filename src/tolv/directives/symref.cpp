/*
 * Turns the text of a symbol reference into a Symref and back. parse_symref picks one of three
 * forms by the separator it finds, cuts the text there and checks the pieces with is_bad; the
 * first bad piece ends the parse with a SymrefError. Text that parses is printed back unchanged by
 * to_string.
 */
#include "tolv/directives/symref.hpp"

#include "tolv/directives/text_util.hpp"

namespace tolv::directives {

using base::fail;

namespace {

// find_white_space returns the text's length when it finds none, so a different result means there
// is white space inside.
bool is_bad(std::string_view text) {
  return text.empty() || find_white_space(text, 0) != text.size();
}

// Dots inside brackets do not split: `a[b.c].d` gives `a[b.c]` and `d`. Empty pieces are kept, so
// `a..b` yields an empty segment that parse_symref then refuses.
std::vector<std::string> split_segments(std::string_view rest) {
  std::vector<std::string> segments;
  std::size_t depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '[') {
      ++depth;
    } else if (rest[i] == ']') {
      // A stray `]` must not lower the unsigned depth below 0: it would wrap to a huge value and
      // later dots would no longer split.
      if (depth > 0) --depth;
    } else if (rest[i] == '.' && depth == 0) {
      segments.emplace_back(rest.substr(start, i - start));
      start = i + 1;
    }
  }
  // Runs for an empty `rest` too, so the list has at least one segment and `a.rs::` is refused for
  // an empty one.
  segments.emplace_back(rest.substr(start));
  return segments;
}

}  // namespace

std::string Symref::to_string() const {
  switch (form) {
    case Form::Path:
      return path;
    case Form::Anchor:
      return path + "#" + slug;
    case Form::Code:
      break;
  }
  std::string out = path + "::";
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i != 0) out += '.';
    out += segments[i];
  }
  return out;
}

std::string SymrefError::display() const {
  switch (kind) {
    case Kind::Path:
      return "symref path is empty or contains whitespace: " + text;
    case Kind::Segment:
      return "symref has an empty or malformed name segment: " + text;
    case Kind::Slug:
      break;
  }
  return "symref anchor slug is empty or contains whitespace: " + text;
}

base::Result<Symref, SymrefError> parse_symref(std::string_view text) {
  // `a.rs::f#x` is therefore code with the segment `f#x`, not an anchor.
  if (const std::size_t sep = text.find("::"); sep != std::string_view::npos) {
    const std::string_view path = text.substr(0, sep);
    const std::string_view rest = text.substr(sep + 2);
    if (is_bad(path)) return fail(SymrefError{SymrefError::Kind::Path, std::string(path)});
    std::vector<std::string> segments = split_segments(rest);
    for (const std::string& segment : segments) {
      // The error carries the whole of `rest`, not just the segment at fault.
      if (is_bad(segment)) return fail(SymrefError{SymrefError::Kind::Segment, std::string(rest)});
    }
    return Symref::code(std::string(path), std::move(segments));
  }
  if (const std::size_t hash = text.find('#'); hash != std::string_view::npos) {
    const std::string_view path = text.substr(0, hash);
    const std::string_view slug = text.substr(hash + 1);
    if (is_bad(path)) return fail(SymrefError{SymrefError::Kind::Path, std::string(path)});
    if (is_bad(slug)) return fail(SymrefError{SymrefError::Kind::Slug, std::string(slug)});
    return Symref::anchor(std::string(path), std::string(slug));
  }
  if (is_bad(text)) return fail(SymrefError{SymrefError::Kind::Path, std::string(text)});
  return Symref::file(std::string(text));
}

}  // namespace tolv::directives
