/*
 * Looks up rule CFG001 in the global registry, pins its record and requires the whole registry to
 * validate.
 */
#include "tolv/config/check.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Cfg001, IsRegisteredWithItsRecord) {
  const auto& registry = tolv::rules::RuleRegistry::global();
  const tolv::rules::RuleDef* rule = registry.lookup("CFG001");
  ASSERT_NE(rule, nullptr);
  EXPECT_EQ(rule->slug, "missing-materialized-knob");
  EXPECT_EQ(rule->product, "nerl");
  EXPECT_EQ(rule->module_path, "tolv_config::check");
  EXPECT_EQ(rule->default_severity, tolv::rules::Severity::Error);
  // The help text opens with the summary and a blank line, so the two must be edited together.
  EXPECT_EQ(rule->help.substr(0, rule->summary.size() + 2), std::string(rule->summary) + "\n\n");
  EXPECT_NE(rule->help.back(), '\n');
  EXPECT_TRUE(registry.validate().has_value());
}

}  // namespace
