// tolv-text: byte offsets and byte ranges within one text.
//
// Offsets and lengths are 32-bit (`TextSize`) to keep spans and findings small; a text
// that does not fit is refused where it enters (`SourceText`, `LineIndex`). A
// `TextRange` covers [start, end) and may be empty. Its constructor treats start after
// end as a programming error and stops the program; ranges computed from outside input
// (tool output, file contents) go through `TextRange::clamped` first.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tolv::text {

using TextSize = std::uint32_t;

// The offset `n` as a TextSize, or nothing when it does not fit in 32 bits.
std::optional<TextSize> to_text_size(std::size_t n);

class TextRange {
 public:
  constexpr TextRange() = default;
  // Stops the program with "TextRange start S > end E" when start > end.
  TextRange(TextSize start, TextSize end);

  // The range from `start` to `end`, the end raised to the start when it lies before it.
  // For ranges derived from input the program does not control.
  static TextRange clamped(TextSize start, TextSize end);
  // As `clamped`, for 64-bit offsets from outside: each is first limited to the largest
  // TextSize.
  static TextRange clamped_wide(std::uint64_t start, std::uint64_t end);
  // The empty range at `offset`.
  static TextRange empty_at(TextSize offset) { return TextRange(offset, offset); }

  TextSize start() const { return start_; }
  TextSize end() const { return end_; }
  TextSize length() const { return end_ - start_; }
  bool is_empty() const { return start_ == end_; }
  // Whether `inner` lies within this range (bounds included).
  bool contains_range(const TextRange& inner) const {
    return start_ <= inner.start_ && inner.end_ <= end_;
  }

  // "4..9"
  std::string to_string() const;

  friend bool operator==(const TextRange&, const TextRange&) = default;
  friend auto operator<=>(const TextRange&, const TextRange&) = default;

 private:
  TextSize start_ = 0;
  TextSize end_ = 0;
};

}  // namespace tolv::text
