/*
 * Checks how rule ids are parsed and how severities and polarities turn into text. parse_rule_id
 * hands back either an id, read for its text and family, or an error that keeps the refused input
 * for its message. The tests share no state and can run in any order.
 */
#include "tolv/rules/id.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tolv::rules {
namespace {

TEST(ParseRuleId, AcceptsTwoToSixLettersThenThreeDigits) {
  for (const char* text : {"CO123", "COVERS123", "PARSE001", "CI001", "COV006"}) {
    auto id = parse_rule_id(text);
    ASSERT_TRUE(id.has_value()) << text;
    EXPECT_EQ(id->text(), text);
  }
}

TEST(ParseRuleId, RefusesEverythingElseAndKeepsTheText) {
  // Each input breaks one part of the form: one letter, seven letters, two or four digits, lower
  // case, stray white space, a non-ASCII capital. Nothing is trimmed before matching, so
  // "COV006\n" is refused too.
  for (const std::string text : {"C123", "COVERSX123", "COV06", "COV0006", "cov006", "COV006 ",
                                 " COV006", "", "\xc3\x89V006", "COV00A", "COV006\n"}) {
    auto id = parse_rule_id(text);
    ASSERT_FALSE(id.has_value()) << text;
    EXPECT_EQ(id.error().text, text);
  }
}

TEST(ParseRuleId, ErrorDisplayQuotesTheText) {
  EXPECT_EQ(parse_rule_id("cov006").error().display(),
            "invalid rule id `cov006`: expected 2-6 uppercase letters then 3 digits (e.g. COV006)");
  EXPECT_EQ(parse_rule_id("").error().display(),
            "invalid rule id ``: expected 2-6 uppercase letters then 3 digits (e.g. COV006)");
}

TEST(RuleId, FamilyDropsTheDigits) {
  EXPECT_EQ(parse_rule_id("SYS011")->family(), "SYS");
  EXPECT_EQ(parse_rule_id("PARSE001")->family(), "PARSE");
}

TEST(Severity, OrderLabelsAndNames) {
  EXPECT_LT(Severity::Unresolved, Severity::Advisory);
  EXPECT_LT(Severity::Advisory, Severity::Warn);
  EXPECT_LT(Severity::Warn, Severity::Error);
  EXPECT_EQ(severity_label(Severity::Warn), "warning");
  EXPECT_EQ(severity_label(Severity::Unresolved), "unresolved");
  EXPECT_EQ(severity_name(Severity::Warn), "Warn");
  // Names must survive a round trip. Labels do not: Warn has the name "Warn" but the label
  // "warning", which the reverse lookup refuses.
  for (Severity s : {Severity::Unresolved, Severity::Advisory, Severity::Warn, Severity::Error}) {
    EXPECT_EQ(severity_from_name(severity_name(s)), s);
  }
  EXPECT_EQ(severity_from_name("warning"), std::nullopt);
}

TEST(Polarity, TextForms) {
  EXPECT_EQ(polarity_text(Polarity::PPlus), "P+");
  EXPECT_EQ(polarity_text(Polarity::PMinus), "P-");
  EXPECT_EQ(polarity_text(Polarity::PZero), "P0");
  EXPECT_EQ(polarity_text(Polarity::PN), "Pn");
  EXPECT_EQ(polarity_text(Polarity::PC), "Pc");
}

}  // namespace
}  // namespace tolv::rules
