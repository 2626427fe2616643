/*
 * Runs quote_text over one table of inputs in both the JSON and the TOML basic style, comparing
 * each whole result, surrounding quotes included.
 */
#include "tolv/config/quote.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using tolv::config::quote_text;
using tolv::config::QuoteStyle;

TEST(QuoteText, EscapesWhatEachStyleEscapesAndCopiesTheRest) {
  const struct {
    // A std::string rather than a char pointer, so that the row starting with a NUL byte can state
    // its length of 3 and keep all three bytes.
    std::string text;
    std::string json;
    std::string toml;
  } cases[] = {
      {"", R"("")", R"("")"},
      {"plain text", R"("plain text")", R"("plain text")"},
      {"a\"b\\c", R"("a\"b\\c")", R"("a\"b\\c")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")", R"("\b\t\n\f\r")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")", R"("\u0000\u0001\u001F")"},
      // DEL is a control character to TOML only; UTF-8 is copied by both.
      {"x\x7fy", "\"x\x7fy\"", R"("x\u007Fy")"},
      {"\xc3\xa9\xe2\x82\xac", "\"\xc3\xa9\xe2\x82\xac\"", "\"\xc3\xa9\xe2\x82\xac\""},
      {" \x20~", R"("  ~")", R"("  ~")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(quote_text(c.text, QuoteStyle::Json), c.json);
    EXPECT_EQ(quote_text(c.text, QuoteStyle::TomlBasic), c.toml);
  }
}

}  // namespace
