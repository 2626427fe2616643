// Small text helpers shared by the directive files: Unicode white space (the
// White_Space property) over UTF-8, saturating conversion of file offsets to 32 bits,
// and trimming. Malformed bytes count as one-byte characters that are not white space.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tolv/text/size.hpp"

namespace tolv::directives {

// Decodes the character at `at` into `code`; returns its byte length (1 for a
// malformed byte, whose `code` is then U+FFFD).
std::size_t char_at(std::string_view text, std::size_t at, char32_t& code);

// Whether a white-space character starts at `at`; its length goes to `length`.
bool white_space_at(std::string_view text, std::size_t at, std::size_t& length);

// The position of the first white-space character at or after `from`, or the length.
std::size_t find_white_space(std::string_view text, std::size_t from);

// `text` without white space at either end.
std::string_view trim(std::string_view text);

// `offset` as a 32-bit file offset, 4294967295 when it does not fit.
inline text::TextSize saturate(std::uint64_t offset) {
  return offset > 4294967295u ? 4294967295u : static_cast<text::TextSize>(offset);
}

// The file range [base + start, base + end), each end saturated.
text::TextRange file_range(std::uint64_t base, std::size_t start, std::size_t end);

}  // namespace tolv::directives
