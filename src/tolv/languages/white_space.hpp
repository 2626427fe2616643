// Unicode white space as the comment scanners see it: the White_Space property, on
// characters decoded from UTF-8. Malformed bytes count as ordinary (non-white)
// characters of one byte, so the scanners never stop on bad input.
#pragma once

#include <cstddef>
#include <string_view>

namespace tolv::languages {

// True when `code_point` has the Unicode White_Space property.
bool is_unicode_white_space(char32_t code_point);

// Byte length of the white space at the start of `text`.
std::size_t leading_white_space(std::string_view text);

// `text` without its trailing white space.
std::string_view trim_trailing_white_space(std::string_view text);

}  // namespace tolv::languages
