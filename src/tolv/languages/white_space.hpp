// Unicode white space as the comment scanners see it: the White_Space property, on
// characters decoded from UTF-8. Malformed bytes count as ordinary (non-white)
// characters of one byte, so the scanners never stop on bad input.
#pragma once

#include <cstddef>
#include <string_view>

namespace tolv::languages {

// True when `code_point` has the Unicode White_Space property.
bool is_unicode_white_space(char32_t code_point);

// The same for a byte below 0x80, a character of its own in UTF-8, without decoding it:
// the blank and the controls from tab to carriage return.
inline bool is_ascii_white_space(unsigned char byte) {
  return byte == ' ' || (byte >= '\t' && byte <= '\r');
}

// Byte length of the white space at the start of `text`.
std::size_t leading_white_space(std::string_view text);

// `text` without its trailing white space.
std::string_view trim_trailing_white_space(std::string_view text);

}  // namespace tolv::languages
