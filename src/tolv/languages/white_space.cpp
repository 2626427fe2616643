#include "tolv/languages/white_space.hpp"

#include "tolv/log/utf8.hpp"

namespace tolv::languages {

bool is_unicode_white_space(char32_t cp) { return tolv::log::is_unicode_white_space(cp); }

std::size_t leading_white_space(std::string_view text) {
  std::size_t pos = 0;
  char32_t cp = 0;
  while (pos < text.size()) {
    // ASCII needs no decoding: a byte below 0x80 is its own character.
    if (const auto b = static_cast<unsigned char>(text[pos]); b < 0x80) {
      if (!is_ascii_white_space(b)) break;
      ++pos;
      continue;
    }
    const std::size_t length = tolv::log::decode_utf8(text, pos, cp);
    if (length == 0 || !is_unicode_white_space(cp)) break;
    pos += length;
  }
  return pos;
}

std::string_view trim_trailing_white_space(std::string_view text) {
  std::size_t pos = 0;
  std::size_t keep = 0;  // end of the last character that is not white space
  char32_t cp = 0;
  while (pos < text.size()) {
    const std::size_t length = tolv::log::decode_utf8(text, pos, cp);
    if (length == 0) {
      keep = ++pos;
      continue;
    }
    pos += length;
    if (!is_unicode_white_space(cp)) keep = pos;
  }
  return text.substr(0, keep);
}

}  // namespace tolv::languages
