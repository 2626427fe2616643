/*
 * Compares the registered rule catalogue with a literal table, record by record and in table
 * order. The catalogue span and the global registry are read side by side, so the test ties their
 * contents and also the identity of the objects they hand out. Fields that differ per rule come
 * from the table, while those shared by the family are checked against constants inside the loop.
 * A change to a rule's id, slug, severity, polarity or summary therefore needs the same change in
 * the table.
 */
#include "quorvel/bind/rule_defs.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tolv/rules/registry.hpp"

namespace quorvel::bind {
namespace {

using tolv::rules::Polarity;
using tolv::rules::Severity;

TEST(SysRuleRecords, ElevenRecordsAsTheCatalogueTableSays) {
  struct Row {
    std::string id, slug;
    Severity severity;
    Polarity polarity;
    bool must_measure;
    std::string summary;
  };
  const std::vector<Row> rows = {
      {"SYS001", "sys-unowned", Severity::Warn, Polarity::PMinus, false, "An artifact in the walk that no node owns."},
      {"SYS002", "sys-ambiguous-owner", Severity::Error, Polarity::PPlus, false,
       "Two nodes own one identity at the same specificity."},
      {"SYS003", "sys-binding-conflict", Severity::Error, Polarity::PPlus, false,
       "Bindings contradict each other or an operand does not resolve."},
      {"SYS004", "sys-entity-without-code", Severity::Warn, Polarity::PMinus, false, "A binding clause matches no code."},
      {"SYS005", "sys-unmodeled", Severity::Warn, Polarity::PPlus, true,
       "A public unit in a modeled selector that no node owns."},
      {"SYS006", "sys-contract-skew", Severity::Error, Polarity::PZero, true,
       "The two ends of an acked flow disagree on the Contract facet."},
      {"SYS007", "sys-changed-since-ack", Severity::Error, Polarity::PZero, true,
       "An acked identity changed since its ack."},
      {"SYS008", "sys-renamed", Severity::Advisory, Polarity::PZero, false,
       "An acked identity vanished and its Body appears under a new name."},
      {"SYS009", "sys-flow-end-unbound", Severity::Warn, Polarity::PMinus, false,
       "One end of a flow binds no code while the other does."},
      {"SYS010", "sys-claim-without-evidence", Severity::Warn, Polarity::PMinus, false,
       "A claim above proof level L1 has no test evidence."},
      {"SYS011", "sys-vmodel-link-broken", Severity::Error, Polarity::PMinus, false,
       "A vmodel ref or runnable resolves to nothing."},
  };
  const auto catalogue = sys_rule_catalogue();
  // Fatal on mismatch, because the loop indexes the catalogue with the table's positions and a
  // shorter catalogue would be read out of range.
  ASSERT_EQ(catalogue.size(), rows.size());
  const tolv::rules::RuleRegistry& registry = tolv::rules::RuleRegistry::global();
  EXPECT_TRUE(registry.validate().has_value());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const tolv::rules::RuleDef& rule = catalogue[i];
    const Row& row = rows[i];
    SCOPED_TRACE(row.id);
    // Compares addresses, not values: lookup must return the very record the catalogue exposes, so
    // an equal copy would fail here.
    EXPECT_EQ(registry.lookup(row.id), &rule);
    EXPECT_EQ(rule.id, row.id);
    EXPECT_EQ(rule.slug, row.slug);
    EXPECT_EQ(rule.default_severity, row.severity);
    EXPECT_EQ(rule.polarity, row.polarity);
    EXPECT_EQ(rule.must_measure, row.must_measure);
    EXPECT_EQ(rule.summary, row.summary);
    EXPECT_EQ(rule.family, "SYS");
    EXPECT_EQ(rule.product, "quorvel");
    EXPECT_EQ(rule.version, "2.0.0");
    EXPECT_EQ(rule.module_path, "quorvel_bind::rule_defs");
    EXPECT_EQ(rule.rule_version, 1u);
    EXPECT_EQ(rule.flags, (std::array<std::uint8_t, 3>{0, 1, 1}));
    // The help is the summary, two line feeds and one paragraph of guidance.
    const std::string help(rule.help);
    // Fatal, since the two checks below start at summary size + 2, the first character after the
    // blank line, and mean nothing if the prefix is different.
    ASSERT_TRUE(help.starts_with(row.summary + "\n\n"));
    EXPECT_GT(help.size(), row.summary.size() + 2);
    // No further line feed from that offset on, which holds the guidance to a single paragraph
    // without a trailing newline.
    EXPECT_EQ(help.find('\n', row.summary.size() + 2), std::string::npos);
  }
  // Indices are zero-based, so 6 is SYS007 and 0 is SYS001.
  EXPECT_TRUE(std::string(catalogue[6].help).ends_with("An entry SYS008 reports is not reported here."));
  EXPECT_TRUE(std::string(catalogue[0].help).ends_with("Error under `[quorvel] strict`."));
}

}  // namespace
}  // namespace quorvel::bind
