/*
 * Computes the stable identity of a finding and converts fix kinds to and from their names. A
 * message is first normalised, so that spacing and numbers no longer matter, and then hashed with
 * BLAKE3 after the rule and the anchor. Any change to the normalisation or to the order and
 * framing of the hashed parts changes the resulting fingerprints, so stored ones would no longer
 * match.
 */
#include "tolv/rules/finding.hpp"

#include <blake3.h>

#include "tolv/base/digest.hpp"

namespace tolv::rules {

std::string Fingerprint::to_hex() const {
  return base::to_hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string_view fix_kind_name(FixKind kind) {
  switch (kind) {
    case FixKind::Manual: return "Manual";
    case FixKind::Deterministic: return "Deterministic";
    case FixKind::VerifyCommit: return "VerifyCommit";
    case FixKind::FixIt: return "FixIt";
  }
  return "Manual";
}

std::optional<FixKind> fix_kind_from_name(std::string_view name) {
  // Searching through `fix_kind_name` keeps both directions in step, but a new kind must be added
  // to this list too. The comparison is exact, including case.
  for (FixKind k : {FixKind::Manual, FixKind::Deterministic, FixKind::VerifyCommit, FixKind::FixIt}) {
    if (fix_kind_name(k) == name) return k;
  }
  return std::nullopt;
}

namespace {

// The byte length of the Unicode white-space character at the start of `s` (UTF-8),
// or 0 when `s` does not start with one.
std::size_t white_space_length(const unsigned char* s, std::size_t n) {
  // Reads the first byte unchecked, so `n` must be at least 1; the loop in
  // `normalize_message_into` ensures that.
  const unsigned char c = s[0];
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20) return 1;
  // Covers the remaining ASCII bytes as well as continuation bytes, which cannot start a
  // character.
  if (c < 0xC2) return 0;
  if (c == 0xC2) return n >= 2 && (s[1] == 0x85 || s[1] == 0xA0) ? 2 : 0;
  // The characters below take three bytes; a sequence cut short counts as no white space.
  if (n < 3) return 0;
  if (c == 0xE1) return s[1] == 0x9A && s[2] == 0x80 ? 3 : 0;  // U+1680
  if (c == 0xE2 && s[1] == 0x80) {
    const unsigned char d = s[2];
    // U+2000..U+200A, U+2028, U+2029, U+202F
    return (d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF ? 3 : 0;
  }
  if (c == 0xE2) return s[1] == 0x81 && s[2] == 0x9F ? 3 : 0;  // U+205F
  if (c == 0xE3) return s[1] == 0x80 && s[2] == 0x80 ? 3 : 0;  // U+3000
  return 0;
}

}  // namespace

void normalize_message_into(std::string_view message, std::string& out) {
  // `message` must not be a view into `out`, whose content is dropped here.
  out.clear();
  out.reserve(message.size());
  const auto* s = reinterpret_cast<const unsigned char*>(message.data());
  const std::size_t n = message.size();
  bool gap = false;  // white space seen since the last word byte
  for (std::size_t i = 0; i < n;) {
    if (const std::size_t w = white_space_length(s + i, n - i); w != 0) {
      gap = true;
      i += w;
      continue;
    }
    if (gap && !out.empty()) out.push_back(' ');
    gap = false;
    if (s[i] >= '0' && s[i] <= '9') {
      // One mark stands for the whole run, so 9 and 10 normalise alike, while "1.20" gives "#.#".
      out.push_back('#');
      while (i < n && s[i] >= '0' && s[i] <= '9') ++i;
    } else {
      out.push_back(static_cast<char>(s[i]));
      ++i;
    }
  }
}

std::string normalize_message(std::string_view message) {
  std::string out;
  normalize_message_into(message, out);
  return out;
}

Fingerprint finding_fingerprint(std::string_view rule, std::string_view anchor, std::string_view message) {
  // Keeps its capacity between calls, and being per thread it needs no lock.
  thread_local std::string normalized;
  normalize_message_into(message, normalized);
  // The hasher lives on the stack: fingerprints are computed by the million.
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  // The length in front keeps the parts apart: "ab" then "c" hashes differently from "a" then
  // "bc".
  const auto framed = [&](std::string_view bytes) {
    std::uint8_t length[8];
    std::uint64_t n = bytes.size();
    for (auto& b : length) {
      // Writing the lowest byte first by arithmetic gives the same result on any byte order: 300
      // becomes 0x2C, 0x01 and six zeros.
      b = static_cast<std::uint8_t>(n & 0xFF);
      n >>= 8;
    }
    blake3_hasher_update(&hasher, length, sizeof(length));
    blake3_hasher_update(&hasher, bytes.data(), bytes.size());
  };
  framed(rule);
  framed(anchor);
  framed(normalized);
  Fingerprint fp;
  blake3_hasher_finalize(&hasher, fp.bytes.data(), fp.bytes.size());
  return fp;
}

}  // namespace tolv::rules
