/*
 * Checks how a finished check run becomes the result of a verb, without running the checks
 * themselves. Tests fill the engine part of a CheckRun by hand with findings, notes and gate
 * settings, then pass it to check_verb_result, whose flag picks the JSON or the text form. The
 * outcome is either a success holding data or a GateFailed error that still carries the data, a
 * summary and the notes. The one-line rows used by the text form are also tested alone, on bare
 * JSON objects.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvel/app/check.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::app {
namespace {

using nlohmann::json;
using tolv::check::FailOn;
using tolv::diagnostics::UnresolvedPolicy;
using tolv::rules::Finding;
using tolv::rules::Severity;

// The rule id is dereferenced without a check, so callers must pass one that parses. A required
// reason is attached only on request; together with the unresolved policy it decides whether an
// unresolved finding fails the gate.
Finding make(std::string_view rule, Severity severity, std::string message, bool required = false) {
  Finding f{*tolv::rules::parse_rule_id(rule), std::move(message)};
  f.severity = severity;
  if (required) f.required = tolv::rules::RequiredReason::zero_subjects(std::string(rule));
  return f;
}

// Each test gets a new fixture, so settings changed on run do not leak into the next one. The
// constructor supplies an empty model view so that the pointer is not null.
class CheckVerb : public ::testing::Test {
 protected:
  CheckVerb() {
    run.root = dir.path();
    run.model_view = std::make_shared<const check::ModelView>();
  }

  // Declared before run, so the directory outlives it.
  tolv::testing::TempDir dir;
  check::CheckRun run;
};

TEST(CheckTextRow, PrefixFollowsWhatTheFindingObjectLocates) {
  // The prefix shrinks with what is known: file, line and column, then the file alone when line is
  // null, then nothing when file is null, even if line and column are set. A missing or wrongly
  // typed text field becomes empty but keeps its spaces, hence " MDL004 " for a numeric severity
  // and no message. The bytes E2 80 AE are U+202E, a direction override, which is escaped like the
  // line feed.
  const struct {
    json finding;
    std::string row;
  } cases[] = {
      {{{"file", "src/lib.rs"}, {"line", 12}, {"column", 5}, {"severity", "error"}, {"rule", "SYS001"},
        {"message", "m"}},
       "src/lib.rs:12:5: error SYS001 m"},
      {{{"file", "src/lib.rs"}, {"line", nullptr}, {"column", 5}, {"severity", "error"}, {"rule", "SYS001"},
        {"message", "m"}},
       "src/lib.rs: error SYS001 m"},
      {{{"file", nullptr}, {"line", 1}, {"column", 1}, {"severity", "warning"}, {"rule", "MDL004"},
        {"message", "no place"}},
       "warning MDL004 no place"},
      {{{"severity", 3}, {"rule", "MDL004"}}, " MDL004 "},
      // A row is one line: the line feeds of a file's name and a message are escaped.
      {{{"file", "nl\nforged.txt"}, {"line", 1}, {"column", 1}, {"severity", "error"}, {"rule", "SYS001"},
        {"message", "`nl\nforged.txt` \xE2\x80\xAE"}},
       "nl\\u{a}forged.txt:1:1: error SYS001 `nl\\u{a}forged.txt` \\u{202e}"},
  };
  for (const auto& c : cases) EXPECT_EQ(check_text_row(c.finding), c.row) << c.finding.dump();
  // Input that is not an array gives no rows instead of an exception.
  EXPECT_TRUE(check_text_rows(json("not an array")).empty());
}

TEST_F(CheckVerb, TheGateFollowsFailOnSeverityAndThePolicy) {
  struct Case {
    FailOn fail_on;
    UnresolvedPolicy policy;
    Finding finding;
    bool fails;
  };
  // Two independent rules meet here. fail_on is a threshold: Warn fails on Warn and Error but lets
  // Advisory through. Unresolved findings follow the policy instead: under Required one with a
  // reason fails even with FailOn::None, All fails one without a reason too, and Never passes a
  // required one even with FailOn::Error.
  const std::vector<Case> cases = {
      {FailOn::None, UnresolvedPolicy::Required, make("SYS001", Severity::Error, "e"), false},
      {FailOn::None, UnresolvedPolicy::Required, make("SYS005", Severity::Unresolved, "u", true), true},
      {FailOn::None, UnresolvedPolicy::Required, make("SYS005", Severity::Unresolved, "u"), false},
      {FailOn::None, UnresolvedPolicy::All, make("SYS005", Severity::Unresolved, "u"), true},
      {FailOn::Error, UnresolvedPolicy::Never, make("SYS005", Severity::Unresolved, "u", true), false},
      {FailOn::Warn, UnresolvedPolicy::Required, make("SYS001", Severity::Warn, "w"), true},
      {FailOn::Warn, UnresolvedPolicy::Required, make("SYS001", Severity::Error, "e"), true},
      {FailOn::Warn, UnresolvedPolicy::Required, make("SYS001", Severity::Advisory, "a"), false},
      {FailOn::Advisory, UnresolvedPolicy::Required, make("SYS001", Severity::Advisory, "a"), true},
      {FailOn::Error, UnresolvedPolicy::Required, make("SYS001", Severity::Warn, "w"), false},
  };
  for (const Case& c : cases) {
    run.engine.fail_on = c.fail_on;
    run.engine.unresolved_policy = c.policy;
    // Assignment replaces the list, so each case is judged on its single finding.
    run.engine.findings = {c.finding};
    const tolv::cli::VerbResult result = check_verb_result(run, true);
    EXPECT_EQ(!result, c.fails) << static_cast<int>(c.fail_on) << " " << c.finding.message;
    if (!result) {
      // Tells a closed gate from any other kind of failure, which would also make the result
      // false.
      EXPECT_TRUE(std::holds_alternative<tolv::cli::VerbFailure::GateFailed>(result.error().kind));
    }
  }
}

TEST_F(CheckVerb, AFailedGateCarriesTheDataTheSummaryWithItsRowsAndTheNotes) {
  // fail_on and the policy are left at their defaults, so this also relies on errors failing the
  // gate by default.
  run.engine.findings = {make("SYS001", Severity::Error, "first"), make("SYS002", Severity::Error, "second")};
  run.engine.notes = {"PERF001: time budget exceeded"};
  for (const bool json_output : {true, false}) {
    const tolv::cli::VerbResult result = check_verb_result(run, json_output);
    ASSERT_FALSE(result);
    const auto& gate = std::get<tolv::cli::VerbFailure::GateFailed>(result.error().kind);
    EXPECT_EQ(gate.summary,
              "2 error(s), 0 warning(s), 0 advisory, 0 unresolved (0 required):\n"
              "error SYS001 first\nerror SYS002 second");
    EXPECT_EQ(gate.warnings, run.engine.notes);
    if (json_output) {
      EXPECT_EQ(gate.data["schema_version"], "tolv.sibling/1");
      EXPECT_EQ(gate.data["findings"].size(), 2u);
    } else {
      // The same rows follow the count line in the summary. The extra parentheses keep the
      // preprocessor from splitting the braces at the comma.
      EXPECT_EQ(gate.data["lines"], (json{"error SYS001 first", "error SYS002 second"}));
    }
  }
}

TEST_F(CheckVerb, TheTextViewCountsKeptFindingsBySeverityAndSuppressedApart) {
  // With both gates off the error and the required unresolved finding cannot fail the run, so
  // there is a success value to inspect.
  run.engine.fail_on = FailOn::None;
  run.engine.unresolved_policy = UnresolvedPolicy::Never;
  run.engine.findings = {make("SYS001", Severity::Error, "e"), make("SYS001", Severity::Warn, "w"),
                         make("SYS001", Severity::Warn, "w2"), make("SYS001", Severity::Advisory, "a"),
                         make("SYS005", Severity::Unresolved, "u", true)};
  run.engine.suppressed = {{make("SYS001", Severity::Error, "hidden"), ""}};
  run.engine.notes = {"a note"};
  const tolv::cli::VerbResult result = check_verb_result(run, false);
  ASSERT_TRUE(result);
  // The suppressed error is not counted: error stays at 1, and the five kept findings give 1 + 1 +
  // 1 + 2.
  EXPECT_EQ(result->data["counts"], (json{{"advisory", 1}, {"error", 1}, {"unresolved", 1}, {"warn", 2}}));
  EXPECT_EQ(result->data["suppressed"], 1);
  EXPECT_EQ(result->data["lines"].size(), 5u);
  // Rows keep the order of the findings. The row says "warning" where the counts key says "warn".
  EXPECT_EQ(result->data["lines"][1], "warning SYS001 w");
  EXPECT_TRUE(result->findings.empty());
  EXPECT_EQ(result->warnings, run.engine.notes);
  EXPECT_FALSE(result->rows);
  EXPECT_FALSE(result->already);
}

}  // namespace
}  // namespace quorvel::app
