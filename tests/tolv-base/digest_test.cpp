/*
 * Checks the digest wrapper against fixed BLAKE3 results, and the library's vector kernels against
 * its portable one. Each known digest is computed twice, in one call and through an incremental
 * hasher, so buffering mistakes show apart from hashing mistakes. The remaining tests pin the
 * framing format and the hex conversion.
 */
#include "tolv/base/digest.hpp"

#include <blake3.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tolv::base::Blake3;
using tolv::base::to_hex;

// Official BLAKE3 test inputs: byte i is i % 251. The expected digests are those of the
// reference implementation; lengths past 4 chunks go through the SIMD hash_many kernels.
struct Vector {
  std::size_t length;
  const char* hex;
};

// A BLAKE3 chunk is 1024 bytes, so 1023, 1024 and 1025 sit around the first chunk's end, and 3073
// is one byte past three chunks.
const Vector kVectors[] = {
    {0, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
    {1, "2d3adedff11b61f14c886e35afa036736dcd87a74d27b5c1510225d0f592e213"},
    {1023, "10108970eeda3eb932baac1428c7a2163b0e924c9a9e25b35bba72b28f70bd11"},
    {1024, "42214739f095a406f3fc83deb889744ac00df831c10daa55189b5d121c855af7"},
    {1025, "d00278ae47eb27b34faecf67b4fe263f82d5412916c1ffd97c8cb7fb814b8444"},
    {2048, "e776b6028c7cd22a4d0ba182a8bf62205d2ef576467e838ed6f2529b85fba24a"},
    {3073, "7124b49501012f81cc7f11ca069ec9226cecb8a2c850cfe644e327d22d3e1cd3"},
    {8192, "aae792484c8efe4f19e2ca7d371d8c467ffb10748d8a5a1ae579948f718a2a63"},
    {16384, "f875d6646de28985646f34ee13be9a576fd515f76b5b0a26bb324735041ddde4"},
    {31744, "62b6960e1a44bcc1eb1a611a8d6235b6b4b78f32e7abc4fb4c6cdcce94895c47"},
    {102400, "bc3e3d41a1146b069abffad3c0d44860cf664390afce4d9661f7902e7943e085"},
};

// The period 251 does not line up with chunks: byte 1024 is 1024 % 251 = 20, not 0, so
// neighbouring chunks differ and a mix-up would change the digest.
std::string input_of(std::size_t length) {
  std::string s(length, '\0');
  for (std::size_t i = 0; i < length; ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

TEST(Blake3, MatchesOfficialVectorsInOneCallAndInPieces) {
  for (const auto& v : kVectors) {
    auto input = input_of(v.length);
    EXPECT_EQ(to_hex(tolv::base::blake3(input)), v.hex) << "length " << v.length;
    Blake3 pieces;
    // Seven does not divide the 64-byte block, so the hasher must carry partial blocks between
    // calls. substr clips the last piece: 1024 = 146 * 7 + 2 ends with 2 bytes. Length 0 finalizes
    // without an update.
    for (std::size_t at = 0; at < input.size(); at += 7) {
      pieces.update(std::string_view(input).substr(at, 7));
    }
    EXPECT_EQ(to_hex(pieces.finalize()), v.hex) << "pieces, length " << v.length;
  }
}

// The library's entry points dispatch to the widest kernel the CPU has; comparing the
// dispatched hash_many with the portable one checks the assembly kernels directly.
extern "C" void blake3_hash_many(const uint8_t* const* inputs, size_t num_inputs, size_t blocks,
                                 const uint32_t key[8], uint64_t counter, bool increment_counter,
                                 uint8_t flags, uint8_t flags_start, uint8_t flags_end, uint8_t* out);
extern "C" void blake3_hash_many_portable(const uint8_t* const* inputs, size_t num_inputs,
                                          size_t blocks, const uint32_t key[8], uint64_t counter,
                                          bool increment_counter, uint8_t flags, uint8_t flags_start,
                                          uint8_t flags_end, uint8_t* out);

TEST(Blake3, SimdKernelsAgreeWithThePortableKernel) {
  constexpr std::size_t kInputs = 16;
  constexpr std::size_t kBlocks = 16;
  // 16 inputs of 16 blocks of 64 bytes make 16384 bytes, each input being one whole chunk.
  auto data = input_of(kInputs * kBlocks * 64);
  std::vector<const uint8_t*> inputs;
  for (std::size_t i = 0; i < kInputs; ++i) {
    inputs.push_back(reinterpret_cast<const uint8_t*>(data.data()) + i * kBlocks * 64);
  }
  const uint32_t key[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                           0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};
  std::vector<uint8_t> simd(kInputs * 32), portable(kInputs * 32);
  // Both calls must get the same arguments: counter 0 raised by one per input, no common flags, 1
  // added on the first block and 2 on the last. Each input yields 32 bytes of output.
  blake3_hash_many(inputs.data(), kInputs, kBlocks, key, 0, true, 0, 1, 2, simd.data());
  blake3_hash_many_portable(inputs.data(), kInputs, kBlocks, key, 0, true, 0, 1, 2, portable.data());
  EXPECT_EQ(simd, portable);
}

TEST(Blake3, FramedUpdatePrefixesLittleEndianLength) {
  // The explicit size 11 is needed because the literal contains zero bytes; without it the string
  // would end after \x03. It is an 8-byte length of 3 followed by the 3 bytes.
  std::string manual("\x03\0\0\0\0\0\0\0abc", 11);
  EXPECT_EQ(Blake3().update_framed("abc").finalize(), tolv::base::blake3(manual));
}

TEST(Blake3, HexRoundTripAndRejections) {
  auto d = tolv::base::blake3("x");
  tolv::base::Digest32 back{};
  ASSERT_TRUE(tolv::base::parse_hex_digest(to_hex(d), back));
  EXPECT_EQ(back, d);
  // Too short, then the right length with characters that are not hex digits.
  EXPECT_FALSE(tolv::base::parse_hex_digest("abc", back));
  EXPECT_FALSE(tolv::base::parse_hex_digest(std::string(64, 'g'), back));
}

}  // namespace
