#include "tolv/log/filter.hpp"

#include <gtest/gtest.h>

namespace {

using tolv::log::Filter;
using tolv::log::Level;

TEST(Filter, LongestMatchingTargetDecidesAndBareLevelIsTheFallback) {
  auto f = Filter::parse(" warn , tolv_cli=debug,tolv_cli::render=off,,tolv_exec ");
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ(f->level_for("tolv_cli::cli"), Level::Debug);
  EXPECT_EQ(f->level_for("tolv_cli::render"), Level::Off);
  EXPECT_EQ(f->level_for("tolv_exec::runner"), Level::Trace);
  EXPECT_EQ(f->level_for("quorvel::check"), Level::Warn);
  EXPECT_EQ(f->max_level(), Level::Trace);
}

TEST(Filter, TargetsWithoutABareLevelFallBackToErrors) {
  auto f = Filter::parse("tolv_cli=INFO");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->level_for("tolv_cli::cli"), Level::Info);
  EXPECT_EQ(f->level_for("tolv_walk"), Level::Error);
}

TEST(Filter, TheLaterOfTwoDirectivesForOneTargetWins) {
  auto f = Filter::parse("a=info,a=trace,debug,error");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->level_for("a"), Level::Trace);
  EXPECT_EQ(f->level_for("b"), Level::Error);
}

TEST(Filter, RejectsMalformedDirectivesNamingThem) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"tolv=verbose", "invalid level `verbose` in directive `tolv=verbose`"},
      {"=info", "invalid target in directive `=info`"},
      {"a b", "invalid target in directive `a b`"},
      {"a=b=c", "invalid level `b=c`"},
      {"tolv[cli.verb]=info", "span directives are not supported: `tolv[cli.verb]=info`"},
  };
  for (const auto& c : cases) {
    auto f = Filter::parse(c.text);
    ASSERT_FALSE(f) << c.text;
    EXPECT_NE(f.error().find(c.error), std::string::npos) << f.error();
  }
}

}  // namespace
