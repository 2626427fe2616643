/*
 * Calls `emit_mdl_finding` directly on a loaded two-file model and inspects what it appends to the
 * findings of the context. The tests cover how it picks the severity, limits the span, computes
 * the fingerprint and logs, and the two inputs it turns away: a malformed rule id and a file index
 * outside the model. Nothing is sorted or merged here, so results appear in call order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvel/model/rules.hpp"
#include "rules_support.hpp"
#include "tolv/log/receiver.hpp"
#include "tolv/rules/registry.hpp"

namespace quorvel::model {
namespace {

using testing::CheckedModel;
using testing::Row;

// The root gets file index 0 and the included file index 1, which the tests pass as plain numbers.
// The first index outside the model is therefore 2.
CheckedModel two_files() {
  return CheckedModel(testing::model_files(
      {{testing::kRoot, testing::kHeader + "include \"b.qvrl\";\n"},
       {"design/b.qvrl", testing::kPart}}));
}

// A set flag gives Unresolved whatever the catalogue says; otherwise the catalogue decides, so
// MDL005 is first Warn and then Unresolved. Both rows stay, since emitting does not drop repeats.
TEST(EmitMdlFinding, SeverityFromFlagOrCatalogue) {
  CheckedModel checked = two_files();
  auto& ctx = checked.ctx();
  emit_mdl_finding(ctx, "MDL005", false, 0, 1, 2, "m", "a");
  emit_mdl_finding(ctx, "MDL005", true, 0, 1, 2, "m", "a");
  emit_mdl_finding(ctx, "MDL015", false, 1, 1, 2, "m", "a");
  // A valid id without a record is an Error.
  emit_mdl_finding(ctx, "ZZQ999", false, 1, 1, 2, "m", "a");
  // Guards the premise of the last row: if this id were ever registered, its Error would no longer
  // prove the default.
  ASSERT_EQ(tolv::rules::RuleRegistry::global().lookup("ZZQ999"), nullptr);
  EXPECT_EQ(checked.rows(), (std::vector<Row>{{"MDL005", "Warn", testing::kRoot, 1, 2, "m"},
                                              {"MDL005", "Unresolved", testing::kRoot, 1, 2, "m"},
                                              {"MDL015", "Advisory", "design/b.qvrl", 1, 2, "m"},
                                              {"ZZQ999", "Error", "design/b.qvrl", 1, 2, "m"}}));
  for (const auto& f : ctx.findings) {
    EXPECT_FALSE(f.fix);
    EXPECT_FALSE(f.required);
  }
}

// The id does not parse, so the call returns before it adds a finding or writes the debug line.
TEST(EmitMdlFinding, InvalidRuleIdMakesNothing) {
  CheckedModel checked = two_files();
  tolv::log::LogCapture capture("debug");
  emit_mdl_finding(checked.ctx(), "mdl-syntax", false, 0, 1, 2, "m", "a");
  EXPECT_TRUE(checked.ctx().findings.empty());
  EXPECT_FALSE(capture.contains("mdl finding")) << capture.text();
}

TEST(EmitMdlFinding, SpansAreClampedAndOrdered) {
  CheckedModel checked = two_files();
  auto& ctx = checked.ctx();
  // An end before the start is raised to the start, so 9..4 becomes the empty span 9..9.
  emit_mdl_finding(ctx, "MDL009", false, 0, 9, 4, "end before start", "a");
  // Offsets are stored in 32 bits and larger ones stop at 4294967295. Plain truncation would turn
  // 2^40 into 0 and put the end before the start.
  emit_mdl_finding(ctx, "MDL009", false, 0, 5, 1ull << 40, "end past 32 bits", "a");
  emit_mdl_finding(ctx, "MDL009", false, 0, 1ull << 33, 1ull << 34, "both past", "a");
  const auto rows = checked.rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(std::make_pair(rows[0].start, rows[0].end), std::make_pair(9u, 9u));
  EXPECT_EQ(std::make_pair(rows[1].start, rows[1].end), std::make_pair(5u, 4294967295u));
  EXPECT_EQ(std::make_pair(rows[2].start, rows[2].end), std::make_pair(4294967295u, 4294967295u));
}

// The calls after the first differ from it in one respect each: place, anchor, rule, then message.
// The second changes both file and span and still matches, so a finding keeps its identity when
// its text moves.
TEST(EmitMdlFinding, FingerprintCoversRuleAnchorAndMessage) {
  CheckedModel checked = two_files();
  auto& ctx = checked.ctx();
  emit_mdl_finding(ctx, "MDL006", false, 0, 1, 2, "`x` resolves to no entity", "node/a");
  emit_mdl_finding(ctx, "MDL006", false, 1, 7, 9, "`x` resolves to no entity", "node/a");
  emit_mdl_finding(ctx, "MDL006", false, 0, 1, 2, "`x` resolves to no entity", "node/b");
  emit_mdl_finding(ctx, "MDL012", false, 0, 1, 2, "`x` resolves to no entity", "node/a");
  emit_mdl_finding(ctx, "MDL006", false, 0, 1, 2, "`y` resolves to no entity", "node/a");
  const auto& f = ctx.findings;
  ASSERT_EQ(f.size(), 5u);
  EXPECT_EQ(f[0].fingerprint,
            tolv::rules::finding_fingerprint("MDL006", "node/a", "`x` resolves to no entity"));
  EXPECT_EQ(f[0].fingerprint, f[1].fingerprint);  // the span is not part of it
  EXPECT_NE(f[0].fingerprint, f[2].fingerprint);
  EXPECT_NE(f[0].fingerprint, f[3].fingerprint);
  EXPECT_NE(f[0].fingerprint, f[4].fingerprint);
}

TEST(EmitMdlFinding, LogsEachFinding) {
  CheckedModel checked = two_files();
  tolv::log::LogCapture capture("debug");
  emit_mdl_finding(checked.ctx(), "MDL005", false, 1, 3, 8, "selector x", "a");
  EXPECT_TRUE(capture.contains("mdl finding")) << capture.text();
  EXPECT_TRUE(capture.contains("quorvel_model::rules")) << capture.text();
  // Accepts the value with or without quotes, so the test does not depend on how the log formatter
  // prints strings.
  EXPECT_TRUE(capture.contains("rule=\"MDL005\"") || capture.contains("rule=MDL005")) << capture.text();
  EXPECT_TRUE(capture.contains("design/b.qvrl")) << capture.text();
  EXPECT_TRUE(capture.contains("3..8")) << capture.text();
  EXPECT_TRUE(capture.contains("selector x")) << capture.text();
}

// The rule id is valid here, so the index alone causes the rejection. It is logged as an error,
// and no finding is made.
TEST(EmitMdlFinding, FileIndexOutsideTheModelIsAnInternalFault) {
  CheckedModel checked = two_files();
  tolv::log::LogCapture capture("error");
  emit_mdl_finding(checked.ctx(), "MDL005", false, 2, 1, 2, "m", "a");
  // The largest possible index. A bounds test written as index + 1 would wrap to zero and let it
  // through.
  emit_mdl_finding(checked.ctx(), "MDL005", false, static_cast<std::size_t>(-1), 1, 2, "m", "a");
  EXPECT_TRUE(checked.ctx().findings.empty());
  EXPECT_TRUE(capture.contains("model finding names a file outside its model")) << capture.text();
}

}  // namespace
}  // namespace quorvel::model
