#include "tolv/languages/white_space.hpp"

#include <cstdint>

namespace tolv::languages {

namespace {

struct Decoded {
  char32_t code_point;
  std::size_t length;  // 0 when the bytes at the position are not well-formed
};

// Decodes the character at the start of `text` (which must not be empty).
Decoded decode(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t b0 = byte(0);
  if (b0 < 0x80) return {b0, 1};
  std::size_t length = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return {0, 0};
  }
  if (text.size() < length) return {0, 0};
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {0, 0};
    cp = (cp << 6) | (byte(i) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
  return {cp, length};
}

}  // namespace

bool is_unicode_white_space(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85:
    case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::size_t leading_white_space(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const Decoded d = decode(text.substr(pos));
    if (d.length == 0 || !is_unicode_white_space(d.code_point)) break;
    pos += d.length;
  }
  return pos;
}

std::string_view trim_trailing_white_space(std::string_view text) {
  std::size_t pos = 0;
  std::size_t keep = 0;  // end of the last character that is not white space
  while (pos < text.size()) {
    const Decoded d = decode(text.substr(pos));
    if (d.length == 0) {
      keep = ++pos;
      continue;
    }
    pos += d.length;
    if (!is_unicode_white_space(d.code_point)) keep = pos;
  }
  return text.substr(0, keep);
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const Decoded d = decode(bytes.substr(pos));
    if (d.length == 0) return false;
    pos += d.length;
  }
  return true;
}

}  // namespace tolv::languages
