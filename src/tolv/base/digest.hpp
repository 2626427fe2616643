// BLAKE3 digests: 32 bytes, shown as 64 lower-case hex digits.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tolv::base {

using Digest32 = std::array<std::uint8_t, 32>;

// Incremental BLAKE3 hasher over the official C implementation (SIMD kernels chosen
// at run time). The C hasher's state lives inside the object, so a hasher costs no
// allocation: many short digests (a file's facets) are made one after another.
class Blake3 {
 public:
  Blake3();
  ~Blake3();
  Blake3(const Blake3&);
  Blake3& operator=(const Blake3&);

  Blake3& update(std::string_view bytes);
  Blake3& update(const void* data, std::size_t size);
  // Appends `value` as 8 little-endian bytes.
  Blake3& update_u64_le(std::uint64_t value);
  // Appends the length of `bytes` (u64 little-endian) and then the bytes themselves:
  // the framing used to domain-separate the fields of structured digests.
  Blake3& update_framed(std::string_view bytes);
  Digest32 finalize() const;

 private:
  // Room for the C library's `blake3_hasher` (1,912 bytes on 64-bit targets).
  static constexpr std::size_t kStateSize = 1920;
  void* state() { return state_; }
  const void* state() const { return state_; }
  alignas(8) unsigned char state_[kStateSize];
};

Digest32 blake3(std::string_view bytes);
std::string to_hex(const Digest32& digest);
std::string to_hex(std::string_view bytes);
// Parses 64 hex digits (either case); false when `hex` is not such a text.
bool parse_hex_digest(std::string_view hex, Digest32& out);

}  // namespace tolv::base
