#include "tolv/log/visible.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using tolv::log::find_invisible;
using tolv::log::LineFeeds;
using tolv::log::visible_text;

struct Case {
  std::string text;
  std::string kept;     // with line feeds kept
  std::string escaped;  // with line feeds escaped
};

TEST(VisibleText, EscapesDangerousCharactersAndLineFeedsOnRequest) {
  const Case cases[] = {
      {"plain caf\xC3\xA9", "plain caf\xC3\xA9", "plain caf\xC3\xA9"},
      {"nl\nforged.txt", "nl\nforged.txt", "nl\\u{a}forged.txt"},
      {"\x1b[31m\t\r", "\\u{1b}[31m\\u{9}\\u{d}", "\\u{1b}[31m\\u{9}\\u{d}"},
      {"\x7f\xC2\x85\xC2\x9F", "\\u{7f}\\u{85}\\u{9f}", "\\u{7f}\\u{85}\\u{9f}"},
      {"a\xE2\x80\xAE" "b\xE2\x80\x8B" "c", "a\\u{202e}b\\u{200b}c", "a\\u{202e}b\\u{200b}c"},
      {"\xE2\x81\xA6\xE2\x80\xA8\xEF\xBB\xBF\xF3\xA0\x80\x81", "\\u{2066}\\u{2028}\\u{feff}\\u{e0001}",
       "\\u{2066}\\u{2028}\\u{feff}\\u{e0001}"},
      // Not dangerous: no-break and hair spaces, the replacement character.
      {"\xC2\xA0\xE2\x80\x8A\xEF\xBF\xBD", "\xC2\xA0\xE2\x80\x8A\xEF\xBF\xBD", "\xC2\xA0\xE2\x80\x8A\xEF\xBF\xBD"},
      // Bytes that are not UTF-8 are copied; an encoded control after them is still found.
      {"\xFF\xC2\n\xE2\x80", "\xFF\xC2\n\xE2\x80", "\xFF\xC2\\u{a}\xE2\x80"},
      {"\xC0\x8A\xED\xA0\x80\x1b", "\xC0\x8A\xED\xA0\x80\\u{1b}", "\xC0\x8A\xED\xA0\x80\\u{1b}"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(visible_text(c.text, LineFeeds::Kept), c.kept) << c.text;
    EXPECT_EQ(visible_text(c.text, LineFeeds::Escaped), c.escaped) << c.text;
    // What is written is written for good: escaping it again changes nothing.
    EXPECT_EQ(visible_text(c.escaped, LineFeeds::Escaped), c.escaped) << c.text;
    EXPECT_EQ(find_invisible(c.text, LineFeeds::Escaped) == std::string::npos, c.escaped == c.text) << c.text;
  }
}

TEST(VisibleText, FindsTheFirstCharacterToEscape) {
  EXPECT_EQ(find_invisible("ab\ncd\x1b", LineFeeds::Kept), 5u);
  EXPECT_EQ(find_invisible("ab\ncd\x1b", LineFeeds::Escaped), 2u);
  EXPECT_EQ(find_invisible("ab\xE2\x80\x8F", LineFeeds::Kept), 2u);
}

}  // namespace
