/*
 * Steps through UTF-8 text character by character to find white space, and turns offsets within a
 * text into ranges within a file.
 */
#include "tolv/directives/text_util.hpp"

#include "tolv/languages/white_space.hpp"
#include "tolv/log/utf8.hpp"

namespace tolv::directives {

std::size_t char_at(std::string_view text, std::size_t at, char32_t& code) {
  const std::size_t length = tolv::log::decode_utf8(text, at, code);
  if (length == 0) {
    code = 0xFFFD;
    // A length of at least 1 keeps the loop in find_white_space moving past malformed bytes.
    return 1;
  }
  return length;
}

bool white_space_at(std::string_view text, std::size_t at, std::size_t& length) {
  char32_t code = 0;
  length = char_at(text, at, code);
  return tolv::languages::is_unicode_white_space(code);
}

std::size_t find_white_space(std::string_view text, std::size_t from) {
  std::size_t pos = from;
  std::size_t length = 0;
  while (pos < text.size() && !white_space_at(text, pos, length)) pos += length;
  return pos < text.size() ? pos : text.size();
}

std::string_view trim(std::string_view text) {
  text.remove_prefix(tolv::languages::leading_white_space(text));
  return tolv::languages::trim_trailing_white_space(text);
}

// With base 4294967290, start 2 and end 10 the range is 4294967292 to 4294967295, because
// 4294967300 does not fit.
text::TextRange file_range(std::uint64_t base, std::size_t start, std::size_t end) {
  return text::TextRange(saturate(base + start), saturate(base + end));
}

}  // namespace tolv::directives
