/*
 * Checks how the words of an effect set become a level or an ordered list of atoms, plus a `total`
 * flag. Text goes through the argument lexer first, and its positional words go to the set parser,
 * so the error ranges seen here begin in the lexer. A level stands alone or with `total`; atoms
 * may be combined, and the first word that breaks the grammar is reported with what was expected
 * there.
 */
#include "tolv/directives/effects.hpp"

#include <gtest/gtest.h>

namespace tolv::directives {
namespace {

using text::TextRange;

// Lexes at base offset 0, so ranges in errors are plain indexes into `text`. The text must lex
// without error; grammar errors come back in the result.
base::Result<EffectSet, ArgError> parse(std::string_view text) {
  auto args = lex_args(text, 0);
  EXPECT_TRUE(args) << text;
  return parse_effect_set("set", args->positional);
}

TEST(EffectSet, LevelKeywordsAloneWithOrWithoutTotal) {
  const std::pair<std::string_view, EffectLevel> levels[] = {{"none", EffectLevel::None},
                                                             {"honest", EffectLevel::Honest},
                                                             {"io", EffectLevel::Io},
                                                             {"any", EffectLevel::Any}};
  for (const auto& [word, level] : levels) {
    for (bool total : {false, true}) {
      const std::string text = std::string(word) + (total ? " total" : "");
      auto set = parse(text);
      ASSERT_TRUE(set) << text;
      EXPECT_EQ(set->level, level);
      EXPECT_EQ(set->total, total);
      EXPECT_TRUE(set->atoms.empty());
    }
  }
}

TEST(EffectSet, AtomListsAreReadInOrder) {
  // The repeated `clock` is kept, giving five atoms, while `total` only sets the flag. `reads` is
  // therefore at index 2 and `writes` at index 3.
  auto set = parse("clock net reads(src/a.rs::f) writes(db/x.sql) clock total");
  ASSERT_TRUE(set);
  EXPECT_TRUE(set->total);
  ASSERT_EQ(set->atoms.size(), 5u);
  EXPECT_EQ(set->atoms[2].kind, EffectAtom::Kind::Reads);
  EXPECT_EQ(set->atoms[2].target->text(), "src/a.rs::f");
  EXPECT_EQ(set->atoms[3].kind, EffectAtom::Kind::Writes);
  // `panic` is refused only next to `total`; alone it is a valid atom.
  EXPECT_TRUE(parse("panic"));
}

// `value` is the blamed text and `range` its place in `text`. The two can differ in length when
// the word is quoted.
struct EffectErrorCase {
  std::string_view text;
  std::string_view value;
  std::string_view expected;
  TextRange range;
};

TEST(EffectSet, FirstBreakOfTheGrammarNamesTheExpectation) {
  // Blame goes to the word that breaks the rule, not to the last one read: `clock diverge total`
  // points at `diverge`, bytes 6 to 13. Empty parentheses in `clock reads()` give the empty range
  // 12 to 12, just before the closing one. `total` must come last, so in `total clock` it is
  // treated as a bad atom.
  const EffectErrorCase cases[] = {
      {"total", "total", "an effect set before `total`", TextRange(0, 5)},
      {"io clock", "clock",
       "nothing after a level keyword (`none`, `honest`, `io`, `any`) except `total`",
       TextRange(3, 8)},
      {"clock io", "io", "an atom: a level keyword cannot join an atom list", TextRange(6, 8)},
      {"panic total", "panic", "no `panic` or `diverge` in a `total` set", TextRange(0, 5)},
      {"clock diverge total", "diverge", "no `panic` or `diverge` in a `total` set",
       TextRange(6, 13)},
      {"NONE", "NONE",
       "an effect atom (reads(X), writes(Y), clock, rng, env, fs, net, stdio, exit, panic, "
       "diverge) or `none`, `honest`, `io`, `any`, `total`",
       TextRange(0, 4)},
      {"total clock", "total",
       "an effect atom (reads(X), writes(Y), clock, rng, env, fs, net, stdio, exit, panic, "
       "diverge) or `none`, `honest`, `io`, `any`, `total`",
       TextRange(0, 5)},
      {"reads(src/a.rs", "reads(src/a.rs", "a closed `reads(SYMREF)` or `writes(SYMREF)`",
       TextRange(0, 14)},
      {"writes(", "writes(", "a closed `reads(SYMREF)` or `writes(SYMREF)`", TextRange(0, 7)},
      {"clock reads()", "", "a symref such as `src/a.rs::name` inside the parentheses",
       TextRange(12, 12)},
      {"writes(a.rs::)", "a.rs::", "a symref such as `src/a.rs::name` inside the parentheses",
       TextRange(7, 13)},
      // Quoted, the whole word is blamed.
      {"\"reads(a b)\"", "a b", "a symref such as `src/a.rs::name` inside the parentheses",
       TextRange(0, 12)},
  };
  for (const auto& c : cases) {
    auto set = parse(c.text);
    ASSERT_FALSE(set) << c.text;
    const ArgError& e = set.error();
    EXPECT_EQ(e.kind, ArgError::Kind::Invalid) << c.text;
    // The name is the one handed to the parser, so callers can reuse it for differently named
    // arguments.
    EXPECT_EQ(e.name, "set");
    EXPECT_EQ(e.value, c.value) << c.text;
    EXPECT_EQ(e.expected, c.expected) << c.text;
    EXPECT_EQ(e.range, c.range) << c.text;
  }
}

TEST(EffectSet, NoWordsIsMissing) {
  auto set = parse_effect_set("set", {});
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().message(), "missing required argument `set`");
}

}  // namespace
}  // namespace tolv::directives
