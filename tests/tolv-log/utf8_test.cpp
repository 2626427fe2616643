#include "tolv/log/utf8.hpp"

#include <gtest/gtest.h>

namespace {

using tolv::log::is_valid_utf8;
using tolv::log::trim_unicode_whitespace;

TEST(Utf8, RejectsMalformedOverlongAndSurrogateBytes) {
  EXPECT_TRUE(is_valid_utf8("plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"));
  for (const char* bad : {"\xFF", "\xC3", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "a\x80"}) {
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
  }
}

TEST(Utf8, TrimsUnicodeWhiteSpaceAtBothEndsOnly) {
  EXPECT_EQ(trim_unicode_whitespace(" \t\xC2\xA0" "debug,a=info\xE3\x80\x80\n"), "debug,a=info");
  EXPECT_EQ(trim_unicode_whitespace("a b"), "a b");
  EXPECT_EQ(trim_unicode_whitespace(" \xE2\x80\x83 "), "");
}

}  // namespace
