// tolv-text: byte offsets to 1-based lines and byte columns, and back.
//
// Only LF ends a line; a CR is an ordinary byte of its line. A text ending in LF has a
// last, empty line starting at the text's length; an empty text has one line. Offsets
// up to and including the text's length resolve; lookups out of range answer nothing.
// Components without a `SourceText` (directive scanner, tool-output parsers) build a
// `LineIndex` over their text directly.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "tolv/base/result.hpp"
#include "tolv/text/size.hpp"

namespace tolv::text {

// A text of 2^32 bytes or more, whose offsets do not fit a TextSize.
struct TextTooLarge {
  std::string_view display() const { return "text of 4294967296 bytes or more"; }
  std::string_view debug() const { return "TextTooLarge"; }
  friend bool operator==(const TextTooLarge&, const TextTooLarge&) = default;
};

// A 1-based line and a 1-based column counted in bytes from the line start.
struct LineCol {
  std::uint32_t line = 1;
  std::uint32_t column = 1;
  friend bool operator==(const LineCol&, const LineCol&) = default;
};

class LineIndex {
 public:
  // Scans `text` for LF bytes; refuses texts of 2^32 bytes or more.
  static base::Result<LineIndex, TextTooLarge> build(std::string_view text);

  std::optional<LineCol> line_col(TextSize offset) const;
  // The inverse of `line_col`: the column may name the line's LF or, on the last line,
  // the position just past the text, never beyond.
  std::optional<TextSize> offset(std::uint32_t line, std::uint32_t column) const;

  // The bytes of 1-based `line`: from its start up to and including its LF (to the end of
  // the text on the last line); nothing for a line out of range.
  std::optional<TextRange> line_range(std::uint32_t line) const;

  const std::vector<TextSize>& line_starts() const { return starts_; }
  std::uint32_t line_count() const { return static_cast<std::uint32_t>(starts_.size()); }
  TextSize text_length() const { return length_; }

 private:
  LineIndex() = default;
  std::vector<TextSize> starts_;
  TextSize length_ = 0;
};

}  // namespace tolv::text
