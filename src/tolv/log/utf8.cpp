/*
 * Converts between UTF-8 bytes and code points. One strict private decoder judges a single
 * sequence at a time, and validation, trimming and the public decoding call all rest on it, so
 * they agree on what is malformed. Encoding goes the other way and checks nothing, so its caller
 * must pass a scalar value.
 */
#include "tolv/log/utf8.hpp"

#include <cstdint>
#include <cstring>
#include <optional>

namespace tolv::log {
namespace {

struct Decoded {
  char32_t code;
  std::size_t length;
};

// Decodes the code point starting at `at`; nullopt when the bytes there are malformed.
std::optional<Decoded> decode(std::string_view s, std::size_t at) {
  const auto b0 = static_cast<unsigned char>(s[at]);
  if (b0 < 0x80) return Decoded{b0, 1};
  std::size_t length = 0;
  char32_t code = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    length = 2, code = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3, code = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4, code = b0 & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  // A sequence cut off by the end of the text is malformed; this also keeps the loop below inside
  // the view.
  if (at + length > s.size()) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(s[at + i]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    code = (code << 6) | (b & 0x3F);
  }
  // `min` rejects overlong forms: C0 AF has the two-byte shape but yields 0x2F, below 0x80. F4 90
  // 80 80 yields 0x110000, past the last code point.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
  return Decoded{code, length};
}

}  // namespace

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Six bits go into each trailing byte and the rest into the lead: 0x20AC is written as E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// `at` must lie inside `bytes`. On failure `code` keeps its old value.
std::size_t decode_utf8(std::string_view bytes, std::size_t at, char32_t& code) {
  auto d = decode(bytes, at);
  if (!d) return 0;
  code = d->code;
  return d->length;
}

bool is_valid_utf8(std::string_view bytes) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  const std::size_t size = bytes.size();
  for (std::size_t at = 0; at < size;) {
    // Source text is mostly ASCII: it is passed over eight bytes at a time.
    std::uint64_t word = 0;
    while (at + sizeof word <= size) {
      std::memcpy(&word, bytes.data() + at, sizeof word);
      // A byte above 0x7F somewhere in the word: one code point is decoded below, then the fast
      // loop is tried again. A tail shorter than eight bytes also goes through the decoder.
      if ((word & kHighBits) != 0) break;
      at += sizeof word;
    }
    if (at == size) break;
    auto d = decode(bytes, at);
    if (!d) return false;
    at += d->length;
  }
  return true;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    auto d = decode(text, start);
    if (!d || !is_unicode_white_space(d->code)) break;
    start += d->length;
  }
  // Stays at `start` when nothing but white space was found, which gives an empty view.
  std::size_t end = start;
  // Forward scan remembering where the last non-blank code point ends.
  for (std::size_t at = start; at < text.size();) {
    auto d = decode(text, at);
    // Malformed bytes stop the trimming, and trailing white space then stays.
    if (!d) return text.substr(start);
    at += d->length;
    if (!is_unicode_white_space(d->code)) end = at;
  }
  return text.substr(start, end - start);
}

}  // namespace tolv::log
