/*
 * Copies well-formed UTF-8 sequences through and puts U+FFFD in place of each byte that starts
 * none.
 */
#include "tolv/git/text.hpp"

namespace tolv::git {
namespace {

// Length of the well-formed UTF-8 sequence at `pos`, or 0 when it is ill-formed.
std::size_t sequence_length(std::string_view s, std::size_t pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) return 1;
  std::size_t need;
  // Bounds for the second byte only; the lead bytes E0, ED, F0 and F4 narrow them to exclude
  // overlong forms, surrogates and values above U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // pos + need is the index of the last byte, so a sequence cut off by the end is ill-formed.
  if (pos + need >= s.size()) return 0;
  for (std::size_t i = 1; i <= need; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if (i == 1 ? (b < lo || b > hi) : (b & 0xC0u) != 0x80u) return 0;
  }
  return need + 1;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    std::size_t len = sequence_length(bytes, pos);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      // Advancing one byte lets decoding resume early: E2 82 41 gives two U+FFFD, then "A".
      ++pos;
    } else {
      out.append(bytes.substr(pos, len));
      pos += len;
    }
  }
  return out;
}

}  // namespace tolv::git
