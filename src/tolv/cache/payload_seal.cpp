/*
 * Computes a seal by hashing the address and then the payload, and places it before the payload
 * bytes. Sealing and opening both go through payload_seal, so they cannot drift apart; opening
 * recomputes the seal and returns a view into the caller's buffer, which must outlive it.
 */
#include "tolv/cache/payload_seal.hpp"

#include <algorithm>
#include <cstring>

namespace tolv::cache {

PayloadSealer::PayloadSealer(std::initializer_list<std::string_view> address) {
  // The count and the framing fix where the address ends and how it splits: {"ab", "c"} and {"a",
  // "bc"} hash differently, and payload bytes cannot pass for another address part.
  hasher_.update_u64_le(address.size());
  for (std::string_view part : address) hasher_.update_framed(part);
}

PayloadSealer& PayloadSealer::update(std::span<const std::uint8_t> bytes) {
  hasher_.update(bytes.data(), bytes.size());
  return *this;
}

PayloadSealer& PayloadSealer::update(std::string_view bytes) {
  hasher_.update(bytes);
  return *this;
}

base::Digest32 PayloadSealer::finish() const { return hasher_.finalize(); }

base::Digest32 payload_seal(std::initializer_list<std::string_view> address, std::span<const std::uint8_t> payload) {
  return PayloadSealer(address).update(payload).finish();
}

std::vector<std::uint8_t> seal_payload(std::initializer_list<std::string_view> address,
                                       std::span<const std::uint8_t> payload) {
  const base::Digest32 seal = payload_seal(address, payload);
  std::vector<std::uint8_t> stored(kSealSize + payload.size());
  std::memcpy(stored.data(), seal.data(), kSealSize);
  // An empty payload may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!payload.empty()) std::memcpy(stored.data() + kSealSize, payload.data(), payload.size());
  return stored;
}

void seal_in_place(std::initializer_list<std::string_view> address, std::span<std::uint8_t> stored) {
  const base::Digest32 seal = payload_seal(address, stored.subspan(kSealSize));
  std::memcpy(stored.data(), seal.data(), kSealSize);
}

bool seal_matches(std::initializer_list<std::string_view> address, std::span<const std::uint8_t> seal,
                  std::span<const std::uint8_t> payload) {
  // The comparison below reads 32 bytes from `seal`, so another length has to be refused first.
  if (seal.size() != kSealSize) return false;
  const base::Digest32 expected = payload_seal(address, payload);
  return std::equal(expected.begin(), expected.end(), seal.begin());
}

std::optional<std::span<const std::uint8_t>> open_sealed(std::initializer_list<std::string_view> address,
                                                         std::span<const std::uint8_t> stored) {
  if (stored.size() < kSealSize) return std::nullopt;
  const std::span<const std::uint8_t> payload = stored.subspan(kSealSize);
  if (!seal_matches(address, stored.first(kSealSize), payload)) return std::nullopt;
  return payload;
}

}  // namespace tolv::cache
