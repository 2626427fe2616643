/*
 * Checks the gate that decides whether a list of findings fails a run, and the policy value that
 * steers it. The gate has two independent halves: a finding that is not Unresolved fails when its
 * severity reaches the threshold, while an Unresolved one is judged by the policy alone. The table
 * combines both halves, the log test reads the count reported for each, and the last test pins the
 * policy's text forms and its JSON schema.
 */
#include "tolv/diagnostics/exit.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tolv/log/receiver.hpp"

namespace tolv::diagnostics {
namespace {

using rules::Finding;
using rules::RequiredReason;
using rules::Severity;

// `required` attaches a reason without touching the severity, so the table can put a reason on a
// Warn finding as well and show that the policy ignores it there.
Finding finding(Severity severity, bool required = false) {
  Finding f{.rule = *rules::parse_rule_id("SYS005"), .message = "m", .severity = severity};
  if (required) f.required = RequiredReason::zero_subjects("SYS005");
  return f;
}

struct GateCase {
  const char* name;
  std::vector<Finding> findings;
  std::optional<Severity> threshold;
  UnresolvedPolicy policy;
  bool fails;
};

TEST(EvaluateFailOn, GateTable) {
  const auto U = Severity::Unresolved, A = Severity::Advisory, W = Severity::Warn, E = Severity::Error;
  // The threshold is inclusive: Warn fails at Warn, Advisory does not. Even a threshold of
  // Unresolved leaves Unresolved findings to the policy, so under Never an Advisory finding fails
  // there and a required Unresolved one passes.
  const GateCase cases[] = {
      {"empty_passes", {}, E, UnresolvedPolicy::All, false},
      {"no_threshold_never", {finding(E), finding(U, true)}, std::nullopt, UnresolvedPolicy::Never, false},
      {"warn_threshold_advisory", {finding(A)}, W, UnresolvedPolicy::Required, false},
      {"warn_threshold_warn", {finding(W)}, W, UnresolvedPolicy::Required, true},
      {"warn_threshold_error", {finding(E)}, W, UnresolvedPolicy::Required, true},
      {"required_with_reason", {finding(U, true)}, E, UnresolvedPolicy::Required, true},
      {"required_without_reason", {finding(U)}, E, UnresolvedPolicy::Required, false},
      {"all_without_reason", {finding(U)}, E, UnresolvedPolicy::All, true},
      {"advisory_threshold_never", {finding(U, true), finding(U)}, A, UnresolvedPolicy::Never, false},
      {"unresolved_threshold", {finding(A)}, U, UnresolvedPolicy::Never, true},
      {"unresolved_threshold_ignores_unresolved", {finding(U, true)}, U, UnresolvedPolicy::Never, false},
      {"reason_on_warn_plays_no_part", {finding(W, true)}, E, UnresolvedPolicy::All, false},
      // --fail-on none still fails on a required Unresolved finding.
      {"fail_on_none_required", {finding(E), finding(U, true)}, std::nullopt, UnresolvedPolicy::Required, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(evaluate_fail_on(c.findings, c.threshold, c.policy), c.fails) << c.name;
  }
}

TEST(EvaluateFailOn, LogsBothCountsThresholdAndPolicy) {
  {
    // The block closes this capture before the second one opens, so each check reads the log of
    // its own call.
    log::LogCapture capture("debug");
    const std::vector<Finding> findings{finding(Severity::Error), finding(Severity::Unresolved, true)};
    EXPECT_TRUE(evaluate_fail_on(findings, Severity::Error, UnresolvedPolicy::Required));
    EXPECT_TRUE(capture.contains(
        "fail_on evaluated failing=1 unresolved_failing=1 threshold=\"Some(Error)\" policy=\"required\""))
        << capture.text();
  }
  log::LogCapture capture("debug");
  EXPECT_FALSE(evaluate_fail_on({}, std::nullopt, UnresolvedPolicy::Never));
  EXPECT_TRUE(capture.contains("failing=0 unresolved_failing=0 threshold=\"None\" policy=\"never\""))
      << capture.text();
}

TEST(UnresolvedPolicy, TextFormsAndSchema) {
  EXPECT_EQ(parse_unresolved_policy("required"), UnresolvedPolicy::Required);
  EXPECT_EQ(parse_unresolved_policy("never"), UnresolvedPolicy::Never);
  EXPECT_EQ(parse_unresolved_policy("all"), UnresolvedPolicy::All);
  // Parsing is case-sensitive, and unknown text gives nullopt instead of a default policy.
  EXPECT_EQ(parse_unresolved_policy("All"), std::nullopt);
  EXPECT_EQ(unresolved_policy_schema().dump(),
            R"({"description":"Which Unresolved findings fail the gate (`[check] fail_on_unresolved`).",)"
            R"("oneOf":[{"const":"required","description":"Only Unresolved findings carrying a required reason fail.","type":"string"},)"
            R"({"const":"never","description":"No Unresolved finding fails.","type":"string"},)"
            R"({"const":"all","description":"Every Unresolved finding fails.","type":"string"}]})");
}

}  // namespace
}  // namespace tolv::diagnostics
