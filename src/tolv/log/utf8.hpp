// UTF-8 checks shared by the shell and the logging set-up: whether a byte string is
// well-formed UTF-8, and trimming of Unicode white space at both ends.
#pragma once

#include <cstddef>
#include <string_view>

namespace tolv::log {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing
// above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Decodes the code point that starts at byte `at` into `code` and returns its length in
// bytes, or 0 when the bytes there are not well-formed UTF-8.
std::size_t decode_utf8(std::string_view bytes, std::size_t at, char32_t& code);

// `text` without leading and trailing Unicode white space (White_Space property).
// `text` must be valid UTF-8.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace tolv::log
