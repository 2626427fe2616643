// The nesting scan: a single pass over the text that follows TOML's lexical structure
// (comments, the four kinds of string, keys and values) just far enough to know, at every
// key segment, bracket and brace, how deep the value being built is. It accepts what it
// does not understand instead of stopping, so that an unusual but valid text is never
// left unscanned; on an invalid text toml++ stops at the fault anyway.
#include <string>
#include <vector>

#include "tolv/toml/parse.hpp"
#include "tolv/toml/position.hpp"

namespace tolv::toml {
namespace {

enum class Level : char { Top, Array, Inline };

struct Frame {
  Level level = Level::Top;
  // Nesting of the container itself (0 for the document).
  std::size_t base = 0;
  // Top and Inline: reading a key (until "="), or its value.
  bool in_key = true;
  // Top only: the key is a table header's.
  bool in_header = false;
  // Segments of the key read so far, and whether the next name starts a segment.
  std::size_t segments = 0;
  bool want_segment = true;

  void start_key() {
    in_key = true;
    in_header = false;
    segments = 0;
    want_segment = true;
  }
  // Nesting of a value of this container: an array's element, or the value of the key.
  std::size_t value_depth() const { return level == Level::Array ? base : base + segments; }
};

bool is_name_byte(unsigned char c) {
  switch (c) {
    case ' ': case '\t': case '\r': case '\n': case '#': case '"': case '\'':
    case '.': case '=': case ',': case '[': case ']': case '{': case '}':
      return false;
    default:
      return true;
  }
}

bool three_quotes(std::string_view text, std::size_t at, char quote) {
  return at + 3 <= text.size() && text[at] == quote && text[at + 1] == quote &&
         text[at + 2] == quote;
}

// End of a string that starts at `at` (a quote). Keys hold single-line strings only; a
// value's string may be multi-line. An unterminated string ends before its line feed
// (single-line) or at the end of the text (multi-line).
std::size_t string_end(std::string_view text, std::size_t at, bool multi_line_allowed) {
  const char quote = text[at];
  const bool multi = multi_line_allowed && three_quotes(text, at, quote);
  const bool basic = quote == '"';
  std::size_t i = at + (multi ? 3 : 1);
  while (i < text.size()) {
    const char c = text[i];
    if (basic && c == '\\') {
      i += 2;
      continue;
    }
    if (!multi && c == '\n') return i;
    if (c == quote) {
      if (!multi) return i + 1;
      if (three_quotes(text, i, quote)) {
        i += 3;
        // A closing delimiter may follow up to two quotes of the content.
        for (int extra = 0; extra < 2 && i < text.size() && text[i] == quote; ++extra) ++i;
        return i;
      }
    }
    ++i;
  }
  return text.size();
}

std::string deeper_than_bound(const char* what) {
  return std::string(what) + " nests deeper than " + std::to_string(kMaxNesting) + " levels";
}

}  // namespace

std::optional<ParseError> find_deep_nesting(std::string_view text) {
  // At most kMaxNesting + 1 frames: a container is pushed only within the bound.
  std::vector<Frame> stack{Frame{}};
  stack.reserve(kMaxNesting + 1);
  auto refuse = [&](std::size_t at, const char* what) {
    return make_parse_error(text, position_of(text, at), deeper_than_bound(what));
  };
  std::size_t i = 0;
  while (i < text.size()) {
    Frame& frame = stack.back();
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case ' ': case '\t': case '\r':
        ++i;
        break;
      case '\n':
        if (frame.level == Level::Top) frame.start_key();
        ++i;
        break;
      case '#': {
        std::size_t lf = text.find('\n', i);
        i = lf == std::string_view::npos ? text.size() : lf;
        break;
      }
      case '.':
        if (frame.in_key && frame.level != Level::Array) frame.want_segment = true;
        ++i;
        break;
      case '=':
        if (frame.in_key && !frame.in_header && frame.level != Level::Array) frame.in_key = false;
        ++i;
        break;
      case ',':
        if (frame.level == Level::Inline) frame.start_key();
        ++i;
        break;
      case '[':
        if (frame.level == Level::Top && frame.in_key && !frame.in_header &&
            frame.segments == 0) {
          frame.in_header = true;
          ++i;
          if (i < text.size() && text[i] == '[') ++i;
        } else if (!frame.in_key || frame.level == Level::Array) {
          const std::size_t depth = frame.value_depth() + 1;
          if (depth > kMaxNesting) return refuse(i, "array");
          stack.push_back(Frame{Level::Array, depth, false, false, 0, false});
          ++i;
        } else {
          ++i;
        }
        break;
      case ']':
        if (frame.level == Level::Array) {
          stack.pop_back();
        } else if (frame.in_header) {
          // The rest of the header's line is not a key.
          frame.in_header = false;
          frame.want_segment = false;
          frame.segments = 1;
          if (i + 1 < text.size() && text[i + 1] == ']') ++i;
        }
        ++i;
        break;
      case '{':
        if (!frame.in_key || frame.level == Level::Array) {
          const std::size_t depth = frame.value_depth() + 1;
          if (depth > kMaxNesting) return refuse(i, "inline table");
          stack.push_back(Frame{Level::Inline, depth, true, false, 0, true});
        }
        ++i;
        break;
      case '}':
        if (frame.level == Level::Inline) stack.pop_back();
        ++i;
        break;
      default: {
        // A name, a quoted key, a string value or a scalar: one atom.
        const std::size_t start = i;
        if (c == '"' || c == '\'') {
          i = string_end(text, i, !frame.in_key || frame.level == Level::Array);
        } else {
          while (i < text.size() && is_name_byte(static_cast<unsigned char>(text[i]))) ++i;
        }
        if (frame.in_key && frame.level != Level::Array && frame.want_segment) {
          frame.want_segment = false;
          ++frame.segments;
          if (frame.base + frame.segments > kMaxNesting) {
            return refuse(start, frame.in_header ? "table header" : "dotted key");
          }
        }
        break;
      }
    }
  }
  return std::nullopt;
}

}  // namespace tolv::toml
