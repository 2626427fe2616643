// Repeated parses with one parser: clean trees, errors, the operation budget, and that
// the answers are the same on every run.
#include <gtest/gtest.h>

#include <string>

#include "tolv/languages/reparse.hpp"

namespace tolv::languages {
namespace {

using Outcome = Reparser::Outcome;

TEST(Reparser, ParsesCleanAndBrokenTextsWithOneParser) {
  Reparser parser(LanguageId::Rust);
  for (int round = 0; round < 3; ++round) {
    Reparser::Parsed clean = parser.parse("fn g(){f(a.b(), 1);}", 1000, true);
    ASSERT_EQ(clean.outcome, Outcome::Clean);
    ASSERT_TRUE(clean.tree);
    EXPECT_STREQ(ts_node_type(ts_tree_root_node(clean.tree.get())), "source_file");
    // Kept to its end, a broken parse keeps its tree.
    Reparser::Parsed broken = parser.parse("fn g(){f(a b ]);}", 1000, false);
    EXPECT_EQ(broken.outcome, Outcome::Errors);
    EXPECT_TRUE(broken.tree);
  }
  EXPECT_EQ(Reparser(LanguageId::Yaml).parse("a: 1", 1000, true).outcome, Outcome::Unavailable);
}

TEST(Reparser, BrokenTextsAreErrorsWithOrWithoutTheEarlyStop) {
  std::string text = "fn g(){f(a b ]";
  for (int i = 0; i < 2000; ++i) text += ", x.y(z)";
  text += ");}";
  Reparser parser(LanguageId::Rust);
  // Stopped early or not, the answer is the same.
  Reparser::Parsed stopped = parser.parse(text, 1u << 20, true);
  EXPECT_EQ(stopped.outcome, Outcome::Errors);
  const std::uint64_t early = parser.checks_used();
  Reparser::Parsed full = parser.parse(text, 1u << 20, false);
  EXPECT_EQ(full.outcome, Outcome::Errors);
  EXPECT_TRUE(full.tree);
  EXPECT_LE(early, parser.checks_used());
}

TEST(Reparser, TheBudgetCountsOperationsNotTime) {
  std::string text = "fn g(){f(";
  for (int i = 0; i < 5000; ++i) text += "a.b(c), ";
  text += ");}";
  Reparser parser(LanguageId::Rust);
  ASSERT_EQ(parser.parse(text, 1u << 20, true).outcome, Outcome::Clean);
  const std::uint64_t needed = parser.checks_used();
  ASSERT_GT(needed, 10u);
  // The same text needs the same count each time, so a budget answers the same way.
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(parser.parse(text, needed, true).outcome, Outcome::Clean);
    EXPECT_EQ(parser.checks_used(), needed);
    EXPECT_EQ(parser.parse(text, needed / 2, true).outcome, Outcome::OverBudget);
  }
  // A halted parse does not leak into the next one.
  EXPECT_EQ(parser.parse("fn h(){}", 10, true).outcome, Outcome::Clean);
}

}  // namespace
}  // namespace tolv::languages
