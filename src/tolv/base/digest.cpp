/*
 * Feeds bytes into a BLAKE3 state kept in the object's own buffer and converts 32-byte digests to
 * and from hex. Each `update` variant ends in the pointer-and-size overload, the one place where
 * input reaches the C library, and returns the hasher so that calls chain into `finalize`. Digests
 * depend on the order of the updates.
 */
#include "tolv/base/digest.hpp"

#include <blake3.h>

#include <cstring>

namespace tolv::base {

namespace {

// The literals repeat the private `kStateSize` and the buffer's `alignas` by hand, so change them
// together.
static_assert(sizeof(blake3_hasher) <= 1920 && alignof(blake3_hasher) <= 8,
              "Blake3::kStateSize holds a blake3_hasher");

blake3_hasher* hasher_of(void* state) { return static_cast<blake3_hasher*>(state); }
const blake3_hasher* hasher_of(const void* state) {
  return static_cast<const blake3_hasher*>(state);
}

}  // namespace

Blake3::Blake3() { blake3_hasher_init(hasher_of(state())); }
Blake3::~Blake3() = default;
// The C state is plain data without pointers to itself, so a byte copy yields an independent
// hasher that continues from the same input.
Blake3::Blake3(const Blake3& other) {
  std::memcpy(state_, other.state_, sizeof(blake3_hasher));
}
Blake3& Blake3::operator=(const Blake3& other) {
  if (this != &other) std::memcpy(state_, other.state_, sizeof(blake3_hasher));
  return *this;
}

Blake3& Blake3::update(const void* data, std::size_t size) {
  blake3_hasher_update(hasher_of(state()), data, size);
  return *this;
}

Blake3& Blake3::update(std::string_view bytes) { return update(bytes.data(), bytes.size()); }

Blake3& Blake3::update_u64_le(std::uint64_t value) {
  std::uint8_t le[8];
  // Shifting instead of copying memory keeps digests equal on hosts of either byte order: 258
  // gives 2, 1, then six zeros.
  for (int i = 0; i < 8; ++i) le[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return update(le, sizeof le);
}

Blake3& Blake3::update_framed(std::string_view bytes) {
  // Without the length, the fields "ab", "c" and "a", "bc" would hash alike.
  update_u64_le(bytes.size());
  return update(bytes);
}

// Leaves the state unchanged, so more input may follow and a later call covers all of it.
Digest32 Blake3::finalize() const {
  Digest32 out{};
  blake3_hasher_finalize(hasher_of(state()), out.data(), out.size());
  return out;
}

Digest32 blake3(std::string_view bytes) { return Blake3().update(bytes).finalize(); }

std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Sized once and written in place: digests are made hex by the hundred thousand.
  std::string out(bytes.size() * 2, '\0');
  char* at = out.data();
  // `unsigned char` keeps bytes from 0x80 up from turning into negative indexes.
  for (const unsigned char c : bytes) {
    *at++ = kDigits[c >> 4];
    *at++ = kDigits[c & 0xF];
  }
  return out;
}

std::string to_hex(const Digest32& digest) {
  return to_hex(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

bool parse_hex_digest(std::string_view hex, Digest32& out) {
  if (hex.size() != 64) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // Filled first so that `out` keeps its old value when a digit is bad.
  Digest32 tmp{};
  for (std::size_t i = 0; i < 32; ++i) {
    int hi = nibble(hex[2 * i]);
    int lo = nibble(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    tmp[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  out = tmp;
  return true;
}

}  // namespace tolv::base
