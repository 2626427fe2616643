// tolv-cache: integrity seals on the payloads a cache store keeps.
//
// A sealed payload is stored as its 32-byte seal followed by the payload's bytes
// unchanged. The seal is BLAKE3 over the row's address (the texts that locate the row,
// each framed with its length) and then the payload, so a payload that was altered or cut
// short on disk, or that a damaged index hands back for another row, does not open: the
// reader takes it as a miss, computes the result again and overwrites the row. A seal
// detects damage, not forgery: whoever can write the store can write a matching seal.
//
// Pure functions without state; safe on any thread. Any SQLite store of the cache
// directory can seal its blobs with them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tolv/base/digest.hpp"

namespace tolv::cache {

inline constexpr std::size_t kSealSize = 32;

// The seal of `payload` stored at `address`.
base::Digest32 payload_seal(std::initializer_list<std::string_view> address, std::span<const std::uint8_t> payload);

// The seal of a payload given in pieces, in order: `payload_seal` of their concatenation.
class PayloadSealer {
 public:
  explicit PayloadSealer(std::initializer_list<std::string_view> address);
  PayloadSealer& update(std::span<const std::uint8_t> bytes);
  PayloadSealer& update(std::string_view bytes);
  base::Digest32 finish() const;

 private:
  base::Blake3 hasher_;
};

// The stored form: the seal, then the payload.
std::vector<std::uint8_t> seal_payload(std::initializer_list<std::string_view> address,
                                       std::span<const std::uint8_t> payload);

// Writes the seal of the payload `stored` holds past its first kSealSize bytes into those
// bytes, which makes `stored` the stored form without copying the payload. `stored` is at
// least kSealSize bytes long.
void seal_in_place(std::initializer_list<std::string_view> address, std::span<std::uint8_t> stored);

// Whether `seal` (any length) is the seal of `payload` at `address`.
bool seal_matches(std::initializer_list<std::string_view> address, std::span<const std::uint8_t> seal,
                  std::span<const std::uint8_t> payload);

// The payload inside the stored form `stored`, or nothing when it is shorter than a seal
// or its seal does not match.
std::optional<std::span<const std::uint8_t>> open_sealed(std::initializer_list<std::string_view> address,
                                                         std::span<const std::uint8_t> stored);

}  // namespace tolv::cache
