/*
 * Guards the narrowing to 32-bit offsets and the rule that a range never starts after its end. The
 * clamping factories adjust their arguments first, so they cannot trip the constructor's abort.
 */
#include "tolv/text/size.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace tolv::text {

std::optional<TextSize> to_text_size(std::size_t n) {
  if (n > std::numeric_limits<TextSize>::max()) return std::nullopt;
  return static_cast<TextSize>(n);
}

TextRange::TextRange(TextSize start, TextSize end) : start_(start), end_(end) {
  if (start > end) {
    std::fprintf(stderr, "TextRange start %u > end %u\n", static_cast<unsigned>(start),
                 static_cast<unsigned>(end));
    std::abort();
  }
}

TextRange TextRange::clamped(TextSize start, TextSize end) {
  return TextRange(start, end < start ? start : end);
}

TextRange TextRange::clamped_wide(std::uint64_t start, std::uint64_t end) {
  constexpr std::uint64_t kMax = std::numeric_limits<TextSize>::max();
  // Limit before narrowing: a bare cast would turn 4294967301 into 5, a plausible but wrong
  // offset.
  return clamped(static_cast<TextSize>(std::min(start, kMax)), static_cast<TextSize>(std::min(end, kMax)));
}

std::string TextRange::to_string() const {
  return std::to_string(start_) + ".." + std::to_string(end_);
}

}  // namespace tolv::text
