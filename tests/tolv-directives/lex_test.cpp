/*
 * Exercises the lexer that splits directive text into positional and keyed arguments. Each
 * argument keeps its value, its range and whether it was quoted, with ranges shifted by a base
 * offset so that they refer to the whole source. The first part covers accepted input, the second
 * the exact message and bytes of each error, and the last the spelling rules for words.
 */
#include "tolv/directives/lex.hpp"

#include <gtest/gtest.h>

namespace tolv::directives {
namespace {

using text::TextRange;

TEST(LexArgs, EmptyOrBlankTextGivesNoArguments) {
  // The no-break space counts as a blank, so the third text holds no argument.
  for (std::string_view text : {"", "   ", "\t \u00a0"}) {
    auto args = lex_args(text, 0);
    ASSERT_TRUE(args) << text;
    EXPECT_TRUE(args->positional.empty());
    EXPECT_TRUE(args->keyed.empty());
  }
}

TEST(LexArgs, KeyedPairsKeepQuotesInValueRangeAndRangesAreFileOffsets) {
  // With base 100, `via` covers 110 to 113 and its value 114 to 122: eight bytes, because the
  // range includes both quotes while the value drops them.
  auto args = lex_args(R"(role=owns via="manual")", 100);
  ASSERT_TRUE(args);
  EXPECT_TRUE(args->positional.empty());
  ASSERT_EQ(args->keyed.size(), 2u);
  EXPECT_EQ(args->keyed[0],
            (KeyedArg{"role", "owns", TextRange(100, 104), TextRange(105, 109), false}));
  EXPECT_EQ(args->keyed[1],
            (KeyedArg{"via", "manual", TextRange(110, 113), TextRange(114, 122), true}));
  EXPECT_EQ(args->get("via"), "manual");
  EXPECT_EQ(args->get("kind"), std::nullopt);
}

TEST(LexArgs, QuotedPositionalWithBlankStaysOneArgumentAndResolvesEscapes) {
  // Only `\"` and `\\` are resolved. The raw string really contains a backslash and an `n`, and
  // that pair stays as written.
  auto args = lex_args(R"(a "b c" "q\"x\\y\n")", 0);
  ASSERT_TRUE(args);
  ASSERT_EQ(args->positional.size(), 3u);
  EXPECT_EQ(args->positional[0], (PositionalArg{"a", TextRange(0, 1), false}));
  EXPECT_EQ(args->positional[1], (PositionalArg{"b c", TextRange(2, 7), true}));
  EXPECT_EQ(args->positional[2].value, "q\"x\\y\\n");
  EXPECT_TRUE(args->positional[2].quoted);
}

TEST(LexArgs, EqualsSignsInsideBareValuesAndRepeatedKeysAreKept) {
  // A pair is split at its first equals sign, so `k==v` has the value `=v`. Repeated keys stay in
  // order, and `get` returns the first.
  auto args = lex_args("k==v k=a=b k-x=1 k=2", 0);
  ASSERT_TRUE(args);
  ASSERT_EQ(args->keyed.size(), 4u);
  EXPECT_EQ(args->keyed[0].value, "=v");
  EXPECT_EQ(args->keyed[1].value, "a=b");
  EXPECT_EQ(args->keyed[2].key, "k-x");
  EXPECT_EQ(args->keyed[3].value, "2");
  EXPECT_EQ(args->get("k"), "=v");
}

TEST(LexArgs, NoBreakSpaceSeparatesArguments) {
  // The no-break space takes two bytes in UTF-8, so `b` starts at 3.
  auto args = lex_args("a\u00a0b", 0);
  ASSERT_TRUE(args);
  ASSERT_EQ(args->positional.size(), 2u);
  EXPECT_EQ(args->positional[1], (PositionalArg{"b", TextRange(3, 4), false}));
}

TEST(LexArgs, RangesSaturateNearTheTopOfTheOffsetSpace) {
  // The base is three below 2^32, so the end of `abc` would overflow and is capped at 4294967295.
  // Both ends of `def` are capped, leaving an empty range instead of one that wraps round to the
  // start.
  auto args = lex_args("abc def", 4294967293u);
  ASSERT_TRUE(args);
  EXPECT_EQ(args->positional[0].range, TextRange(4294967293u, 4294967295u));
  EXPECT_EQ(args->positional[1].range, TextRange(4294967295u, 4294967295u));
}

struct LexErrorCase {
  std::string_view text;
  std::string_view message;
  TextRange range;
};

TEST(LexArgs, ErrorsNameTheOffendingBytes) {
  // Ranges include the base of 10. A bad key is blamed together with its equals sign, so `K=v`
  // gives 10 to 12. In `k = v` the lone `=` is a word of its own with an empty key, at 12.
  const LexErrorCase cases[] = {
      {R"(ab"c")", "unexpected quote inside a bare argument", TextRange(12, 13)},
      {R"(k=a"b)", "unexpected quote inside a bare argument", TextRange(13, 14)},
      {R"("abc)", "unterminated quoted value", TextRange(10, 11)},
      {R"(x "ab\)", "unterminated quoted value", TextRange(12, 13)},
      {R"("ab"c)", "text directly after a closing quote", TextRange(14, 15)},
      {"\"ab\"\u00e9", "text directly after a closing quote", TextRange(14, 16)},
      {"K=v", "invalid argument key `K`", TextRange(10, 12)},
      {"1k=v", "invalid argument key `1k`", TextRange(10, 13)},
      {"=v", "invalid argument key ``", TextRange(10, 11)},
      {"k = v", "invalid argument key ``", TextRange(12, 13)},
      {"k=", "`k=` has no value", TextRange(10, 12)},
      {"k= x", "`k=` has no value", TextRange(10, 12)},
  };
  for (const auto& c : cases) {
    auto args = lex_args(c.text, 10);
    ASSERT_FALSE(args) << c.text;
    EXPECT_EQ(args.error().message, c.message) << c.text;
    EXPECT_EQ(args.error().range, c.range) << c.text;
  }
  // Followed by a blank, a quoted value is fine.
  EXPECT_TRUE(lex_args(R"("ab" c)", 0));
}

TEST(IsDirectiveWord, HyphenOnlyWhereAllowed) {
  EXPECT_TRUE(is_directive_word("nerl", false));
  EXPECT_TRUE(is_directive_word("a_1", false));
  EXPECT_FALSE(is_directive_word("a-b", false));
  EXPECT_TRUE(is_directive_word("a-b", true));
  // Hyphens are allowed here, so these fail for other reasons: empty, a capital, a first character
  // that is not a letter, or a letter outside ASCII.
  for (std::string_view bad : {"", "Ticket", "1a", "_a", "-a", "t\u00e9"}) {
    EXPECT_FALSE(is_directive_word(bad, true)) << bad;
  }
}

}  // namespace
}  // namespace tolv::directives
