/*
 * Copies text while replacing the characters that could act on a terminal or hide in it with
 * readable escapes. Search and writing share one test, so what the search reports is exactly what
 * gets escaped.
 */
#include "tolv/log/visible.hpp"

#include "tolv/log/utf8.hpp"

namespace tolv::log {
namespace {

bool escapes(char32_t code, LineFeeds line_feeds) {
  return code == '\n' ? line_feeds == LineFeeds::Escaped : is_dangerous_char(code);
}

// Digits come out lowest first and are buffered, then written in reverse: 0x1B stores 'b', '1' and
// prints "1b". The do-while gives code 0 its single digit, and eight places hold any 32-bit value.
void append_escape(std::string& out, char32_t code) {
  static constexpr char kHex[] = "0123456789abcdef";
  char digits[8];
  std::size_t n = 0;
  do {
    digits[n++] = kHex[code & 0xF];
    code >>= 4;
  } while (code != 0);
  out += "\\u{";
  while (n > 0) out += digits[--n];
  out += '}';
}

}  // namespace

bool is_dangerous_char(char32_t c) {
  // The line feed is exempt here because `escapes` decides it from the caller's mode.
  if (c <= 0x1F) return c != 0x0A;
  if (c >= 0x7F && c <= 0x9F) return true;
  switch (c) {
    case 0x00AD: case 0x034F: case 0x061C: case 0x115F: case 0x1160: case 0x180E:
    case 0x3164: case 0xFEFF: case 0xFFA0:
      return true;
    default:
      break;
  }
  return (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) ||
         (c >= 0xFFF9 && c <= 0xFFFC) || (c >= 0xE0000 && c <= 0xE007F);
}

std::size_t find_invisible(std::string_view text, LineFeeds line_feeds) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // Printable ASCII, the bulk of every text, needs no decoding.
    if (lead >= 0x20 && lead < 0x7F) {
      ++i;
      continue;
    }
    char32_t code = 0;
    const std::size_t len = decode_utf8(text, i, code);
    if (len != 0 && escapes(code, line_feeds)) return i;
    // After a malformed byte the search moves on by one, so a dangerous character right behind it
    // is still found.
    i += len == 0 ? 1 : len;
  }
  return std::string_view::npos;
}

void append_visible(std::string& out, std::string_view text, LineFeeds line_feeds) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t hit = find_invisible(text.substr(i), line_feeds);
    if (hit == std::string_view::npos) {
      out.append(text.substr(i));
      return;
    }
    out.append(text.substr(i, hit));
    i += hit;
    char32_t code = 0;
    // Never adds 0, since a hit is reported only where decoding succeeded; the loop therefore
    // always advances.
    i += decode_utf8(text, i, code);
    append_escape(out, code);
  }
}

std::string visible_text(std::string_view text, LineFeeds line_feeds) {
  std::string out;
  out.reserve(text.size() + 16);
  append_visible(out, text, line_feeds);
  return out;
}

}  // namespace tolv::log
