// The UTF-8 helpers every component shares: well-formedness, decoding and encoding one
// code point, sequence lengths, and Unicode white space.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolv::log {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing
// above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Decodes the code point that starts at byte `at` into `code` and returns its length in
// bytes, or 0 when the bytes there are not well-formed UTF-8.
std::size_t decode_utf8(std::string_view bytes, std::size_t at, char32_t& code);

// Appends the UTF-8 encoding of a Unicode scalar value.
void append_utf8(std::string& out, char32_t code);

// Byte length of the sequence that `lead` starts; 1 for a byte that starts none.
constexpr std::size_t utf8_sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

// Whether `code` has the Unicode White_Space property.
bool is_unicode_white_space(char32_t code);

// `text` without leading and trailing Unicode white space (White_Space property).
// `text` must be valid UTF-8.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace tolv::log
