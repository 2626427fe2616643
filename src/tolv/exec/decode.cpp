#include "tolv/exec/decode.hpp"

namespace tolv::exec {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid sequence at `at`, or 0 with `bad` set to the length of the maximal
// prefix that could have started a valid sequence (at least 1).
std::size_t valid_sequence(std::string_view s, std::size_t at, std::size_t& bad) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(at);
  if (b0 < 0x80) return 1;
  std::size_t need = 0;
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
    bad = 1;
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (at + k >= s.size()) {
      bad = k;
      return 0;
    }
    unsigned char b = byte(at + k);
    unsigned char min = k == 1 ? lo : 0x80;
    unsigned char max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) {
      bad = k;
      return 0;
    }
  }
  return need + 1;
}

}  // namespace

std::string decode_utf8_lossy(std::string bytes) {
  std::string_view s(bytes);
  std::size_t at = 0;
  // Fast path: find the first invalid sequence; valid input is returned without a copy.
  for (; at < s.size();) {
    std::size_t bad = 0;
    std::size_t n = valid_sequence(s, at, bad);
    if (n == 0) break;
    at += n;
  }
  if (at == s.size()) return bytes;
  std::string out(s.substr(0, at));
  out.reserve(s.size() + 16);
  while (at < s.size()) {
    std::size_t bad = 0;
    std::size_t n = valid_sequence(s, at, bad);
    if (n == 0) {
      out.append(kReplacement);
      at += bad;
    } else {
      out.append(s.substr(at, n));
      at += n;
    }
  }
  return out;
}

}  // namespace tolv::exec
