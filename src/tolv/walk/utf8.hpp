// tolv-walk: the small UTF-8 reading and writing the selector code shares.
//
// Paths and selector texts are UTF-8. Decoding never fails: an ill-formed byte is
// reported as one unit of length 1 with `valid` false and a code point outside the
// Unicode range, so it matches wildcards but never a literal character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tolv/log/utf8.hpp"

namespace tolv::walk::utf8 {

struct Decoded {
  char32_t cp;
  std::uint8_t len;  // bytes consumed, at least 1
  bool valid;
};

// Code point reported for an ill-formed byte b: 0x110000 + b (never a scalar value).
inline constexpr char32_t kInvalidBase = 0x110000;

// Decodes the character starting at `pos` (which must be < text.size()).
inline Decoded decode(std::string_view text, std::size_t pos) {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  if (b0 < 0x80) return {b0, 1, true};
  char32_t cp = 0;
  const std::size_t len = log::decode_utf8(text, pos, cp);
  if (len == 0) return {kInvalidBase + b0, 1, false};
  return {cp, static_cast<std::uint8_t>(len), true};
}

inline bool is_valid(std::string_view text) { return log::is_valid_utf8(text); }

// Appends the UTF-8 encoding of a scalar value.
void append(std::string& out, char32_t cp);

// Appends `text` as a double-quoted string that the selector lexer reads back as
// `text`: `"` `\` LF TAB CR escaped as `\"` `\\` `\n` `\t` `\r`, other characters below
// U+0020 and from U+007F to U+009F as `\u{hex}`, everything else as itself.
void append_quoted(std::string& out, std::string_view text);

}  // namespace tolv::walk::utf8
