/*
 * Runs a UTF-8 validator and a white-space trimmer over literal byte strings. Malformed pieces are
 * judged alone, then spliced into each position of a longer ASCII text, so a mistake that depends
 * on the offset shows up.
 */
#include "tolv/log/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using tolv::log::is_valid_utf8;
using tolv::log::trim_unicode_whitespace;

TEST(Utf8, RejectsMalformedOverlongAndSurrogateBytes) {
  EXPECT_TRUE(is_valid_utf8("plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"));
  for (const char* bad : {"\xFF", "\xC3", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "a\x80"}) {
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
  }
}

// A byte or sequence is judged wherever it falls against eight-byte words of ASCII.
TEST(Utf8, JudgesEveryPositionOfLongMostlyAsciiText) {
  // The explicit length 21 keeps the NUL after "ab", which would otherwise end the string. 21
  // bytes are two eight-byte words and five left over.
  const std::string ascii = std::string("ab\0cdefghijklmnopqrst", 21);
  EXPECT_TRUE(is_valid_utf8(ascii));
  for (std::size_t at = 0; at <= ascii.size(); ++at) {
    for (const std::string& piece : {std::string("\x80"), std::string("\xE2\x82"), std::string("\xC0\x80")}) {
      EXPECT_FALSE(is_valid_utf8(ascii.substr(0, at) + piece + ascii.substr(at))) << at << " " << piece.size();
    }
    for (const std::string& piece : {std::string("\xC3\xA9"), std::string("\xF0\x9F\x98\x80")}) {
      EXPECT_TRUE(is_valid_utf8(ascii.substr(0, at) + piece + ascii.substr(at))) << at << " " << piece.size();
    }
  }
}

TEST(Utf8, TrimsUnicodeWhiteSpaceAtBothEndsOnly) {
  // The literal is split because the d of "debug" would be read as another hex digit of \xA0.
  EXPECT_EQ(trim_unicode_whitespace(" \t\xC2\xA0" "debug,a=info\xE3\x80\x80\n"), "debug,a=info");
  EXPECT_EQ(trim_unicode_whitespace("a b"), "a b");
  EXPECT_EQ(trim_unicode_whitespace(" \xE2\x80\x83 "), "");
}

}  // namespace
