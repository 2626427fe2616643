#include "tolv/exec/decode.hpp"

#include <gtest/gtest.h>

namespace {

TEST(DecodeUtf8Lossy, ReplacesEachMaximalInvalidSubsequence) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain ascii", "plain ascii"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", "a" + r + "b"},
      {"\xE2\x82", r},                       // truncated three-byte sequence: one mark
      {"\xE2\x82x", r + "x"},
      {"\xED\xA0\x80", r + r + r},           // surrogates are not valid UTF-8
      {"\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!"},
      {"\xC0\xAF", r + r},                   // overlong encodings
      {"\xF4\x90\x80\x80", r + r + r + r},   // above U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(tolv::exec::decode_utf8_lossy(c.in), c.out) << c.in;
}

}  // namespace
