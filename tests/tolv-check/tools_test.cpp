// The tool step against fake tools: shell scripts in a temporary directory put on PATH,
// answering the version flags and printing the tools' formats. Every outcome's finding
// and event is held byte for byte.
#include "tolv/check/tools.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "tolv/log/receiver.hpp"

namespace tolv::check {
namespace {

using namespace std::chrono_literals;
using rules::Finding;
using rules::Severity;

// Makes the result of a finished run without starting a process. It lets the classification be
// tested with endings that are awkward to bring about with a script, such as a signal.
exec::ExecResult<exec::ExecOutcome> ended(exec::ChildStatus status, std::string out = "", std::string err = "") {
  exec::ExecOutcome outcome;
  outcome.stdout_text = std::move(out);
  outcome.stderr_text = std::move(err);
  outcome.status = status;
  return outcome;
}

// The number is an exit code and has a meaning only for Exited; the texts for the other two kinds
// do not show it.
constexpr exec::ChildStatus kExit0{exec::ChildStatus::Kind::Exited, 0};
constexpr exec::ChildStatus kSignaled{exec::ChildStatus::Kind::Signaled, 0};
constexpr exec::ChildStatus kTimedOut{exec::ChildStatus::Kind::TimedOut, 0};
constexpr exec::ChildStatus exited(int code) { return {exec::ChildStatus::Kind::Exited, code}; }

// Puts a temporary directory of shell scripts in front of PATH, so a stage finds its command there
// by bare name and runs a real process. The timings and the file table are shared by all runs of
// one test and keep growing, which several tests count on.
class ToolStages : public ::testing::Test {
 protected:
  // The old PATH stays behind the new directory, since the scripts themselves need programs such
  // as `sleep` and `cat`.
  void SetUp() override {
    const char* path = std::getenv("PATH");
    // getenv returns null when the variable is unset, and a std::string must not be built from a
    // null pointer.
    saved_path_ = path == nullptr ? "" : path;
    ::setenv("PATH", (bin_.path().string() + ":" + saved_path_).c_str(), 1);
  }
  // PATH belongs to the whole process, so without this the next test would start with a directory
  // that is removed together with this fixture.
  void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }

  // A fake program: `body` runs under /bin/sh; every call appends its arguments to
  // calls/{name}.
  void tool(const std::string& name, const std::string& body) {
    // The log line comes before the body, so a call is recorded even if the body fails, exits
    // early or is killed. `$*` joins the arguments with spaces: a probe is logged as `[--version]`
    // and a call without arguments as `[]`, one line each in the file calls-{name}.
    const auto file = bin_.write(name, "#!/bin/sh\necho \"[$*]\" >> '" + (bin_.path() / "calls").string() + "-" +
                                           name + "'\n" + body + "\n");
    ::chmod(file.c_str(), 0755);
  }
  // A program that was not called has no log file and gives the empty string, so a comparison with
  // "" proves that it was not started.
  std::string calls(const std::string& name) {
    std::error_code ec;
    if (!std::filesystem::exists(bin_.path() / ("calls-" + name), ec)) return "";
    return bin_.read("calls-" + name);
  }

  // Name and command are separate so that tests can give them different texts and tell from a
  // message which of the two was used where.
  static ToolStage stage(std::string name, std::string command, ToolParser parser = ToolParser::None,
                         std::vector<std::string> args = {}) {
    ToolStage s;
    s.name = std::move(name);
    s.command = std::move(command);
    s.parser = parser;
    s.args = std::move(args);
    return s;
  }

  std::vector<Finding> run(const std::vector<ToolStage>& stages) {
    return run_tool_stage_list(repo_.path(), stages, timings_, files_);
  }
  // The one finding of a one-stage run.
  Finding run_one(const ToolStage& s) {
    // The count is only expected, so the test goes on after a failure. An empty result then gives
    // a placeholder with rule XX000, which makes the checks of the caller fail instead of reading
    // past the end.
    auto out = run({s});
    EXPECT_EQ(out.size(), 1u);
    return out.empty() ? Finding{*rules::parse_rule_id("XX000")} : out[0];
  }

  // Checks everything a TOOL001 finding carries apart from the log. `required` and the severity
  // are passed separately because they vary independently: an unresolved stage may or may not be
  // required.
  static void expect_tool001(const Finding& f, const ToolStage& s, std::string_view message, Severity severity,
                             bool required) {
    EXPECT_EQ(f.rule.text(), "TOOL001");
    EXPECT_EQ(f.message, message);
    EXPECT_EQ(f.severity, severity);
    EXPECT_EQ(f.required, required ? std::optional(rules::RequiredReason::tool_failed(s.name)) : std::nullopt);
    // No file is involved, so the stage's name takes the place of the path in the fingerprint and
    // keeps equal messages of two stages apart.
    EXPECT_EQ(f.fingerprint, rules::finding_fingerprint("TOOL001", s.name, message));
    EXPECT_FALSE(f.span);
    EXPECT_FALSE(f.fix);
  }

  testing::TempDir bin_;
  testing::TempDir repo_;
  StageTimings timings_;
  text::FileTable files_;
  std::string saved_path_;
};

// A script line that answers the version flag and exits. With any other arguments control falls
// through to what a test appends, so one script serves both the probe and the run.
const std::string kZizmorVersion = R"(if [ "$1" = --version ]; then echo "zizmor 1.5.2"; exit 0; fi)";

// ---- the outcome table ----------------------------------------------------------------

TEST_F(ToolStages, AFailedProbeStopsTheStage) {
  // The message goes to stderr and names the flag it was given, so the expected text shows both
  // that stderr is quoted and which flag was passed.
  tool("zz", R"(if [ "$1" = --version ]; then echo "no $1 here" >&2; exit 1; fi)");
  const auto s = stage("zizmor", "zz", ToolParser::ZizmorJsonV1, {"--format", "json-v1", "."});
  expect_tool001(run_one(s), s,
                 "tool stage `zizmor` version probe failed: command `zz --version`; status: exit 1; stderr: no --version here",
                 Severity::Unresolved, true);
  // The only call is the probe. The run with `--format json-v1 .` must not follow once the version
  // could not be established.
  EXPECT_EQ(calls("zz"), "[--version]\n");
}

TEST_F(ToolStages, AProbeThatTimesOut) {
  tool("al", "sleep 30");
  auto s = stage("actionlint", "al", ToolParser::ActionlintJson);
  // A limit of 0 seconds ends the probe at once, so the test does not wait for the 30 seconds of
  // sleep. The same limit thus covers the probe and not just the run.
  s.timeout_secs = 0;
  expect_tool001(run_one(s), s,
                 "tool stage `actionlint` version probe failed: command `al -version`; status: timed out; stderr: (empty)",
                 Severity::Unresolved, true);
}

TEST_F(ToolStages, AMissingProgramIsRequiredUnlessOptional) {
  log::LogCapture capture("warn");
  // With no parser there is no probe, so this failure comes from the run itself and shows the
  // run's arguments.
  auto s = stage("lint", "qv-no-such-tool", ToolParser::None, {"--strict"});
  expect_tool001(run_one(s), s,
                 "tool stage `lint` could not run: program not found: qv-no-such-tool: command `qv-no-such-tool "
                 "--strict`; status: not run; stderr: (empty)",
                 Severity::Unresolved, true);
  // This has to be checked before the optional run below: its warning "optional tool binary
  // missing" contains the same words, and the capture holds the text of both runs.
  EXPECT_TRUE(capture.contains("tool binary missing")) << capture.text();
  s.optional = true;
  // An optional program that is missing is still reported, but the finding is not required and the
  // text drops the command and status details.
  expect_tool001(run_one(s), s, "tool stage `lint` (qv-no-such-tool) could not run: program not found: qv-no-such-tool (optional)",
                 Severity::Unresolved, false);
  EXPECT_TRUE(capture.contains("optional tool binary missing")) << capture.text();
  // Missing at the probe of a stage with a parser: the run's arguments are shown.
  auto parsed = stage("zizmor", "qv-no-such-tool", ToolParser::ZizmorJsonV1, {"."});
  expect_tool001(run_one(parsed), parsed,
                 "tool stage `zizmor` could not run: program not found: qv-no-such-tool: command `qv-no-such-tool .`; "
                 "status: not run; stderr: (empty)",
                 Severity::Unresolved, true);
}

TEST_F(ToolStages, VersionOutsideTheRangeOrUnreadableIsSchemaLag) {
  tool("zz", kZizmorVersion + "\necho '[]'");
  auto s = stage("zizmor", "zz", ToolParser::ZizmorJsonV1);
  // 1.5.2 is below 1.6, so the stage stops although the program works and would have printed an
  // empty array.
  s.min_version = "1.6";
  log::LogCapture capture("info");
  expect_tool001(run_one(s), s,
                 "tool stage `zizmor` (zz) version 1.5.2 is outside the supported range 1.6..*; its schema may lag or "
                 "lead GitHub's, so its output is not trusted (schema lag)",
                 Severity::Unresolved, false);
  EXPECT_TRUE(capture.contains("tool version")) << capture.text();
  EXPECT_TRUE(capture.contains("tool schema lag; output discarded")) << capture.text();
  // The version is judged before the run, so the program is called once. The same call in a stage
  // without bounds would be followed by a second one.
  EXPECT_EQ(calls("zz"), "[--version]\n");

  // The probe succeeds with exit 0, but its text has no dotted number, so this is an unreadable
  // version and not a failed probe.
  tool("dev", R"(echo "dev build" >&2; echo '[]')");
  auto unread = stage("dev", "dev", ToolParser::ZizmorJsonV1);
  // The bound is not a version either, yet a set bound is enough to demand a readable version. Had
  // the version been readable, `abc` alone would have excluded nothing.
  unread.min_version = "abc";
  expect_tool001(run_one(unread), unread,
                 "tool stage `dev` (dev) could not read its version to compare with the supported range abc..* (schema lag)",
                 Severity::Unresolved, false);
  // Without bounds an unreadable version lets the stage run.
  unread.min_version.reset();
  EXPECT_TRUE(run({unread}).empty());
  // The first stage made only its probe; the second, without bounds, made the probe and then the
  // run. The last `[]` is the log of a call without arguments and not the JSON the script prints.
  EXPECT_EQ(calls("dev"), "[--version]\n[--version]\n[]\n");
}

TEST_F(ToolStages, ExitCodesAndOutputOfParsedStages) {
  // The probe ends well but prints nothing. With no bounds set that is no obstacle, so the stage
  // goes on to the run and fails there: exit 2 is not among the codes that mean findings for
  // actionlint, while exit 1 is accepted further below.
  tool("al", R"(if [ "$1" = -version ]; then exit 0; fi; exit 2)");
  const auto al = stage("actionlint", "al", ToolParser::ActionlintJson, {"-format", "{{json .}}"});
  expect_tool001(run_one(al), al,
                 "tool stage `actionlint` exited abnormally: command `al -format {{json .}}`; status: exit 2; stderr: (empty)",
                 Severity::Unresolved, true);

  // Exit 11 says there are findings, but the output is only a space, a line feed and a tab. Blank
  // output counts as none, and the contradiction is reported instead of being taken as a pass.
  tool("zz", kZizmorVersion + "\nprintf ' \\n\\t'; echo warn >&2; exit 11");
  auto zz = stage("zizmor", "zz", ToolParser::ZizmorJsonV1);
  zz.fail_on_nonzero = false;  // read only without a parser
  expect_tool001(run_one(zz), zz,
                 "tool stage `zizmor` printed no output despite a findings exit: command `zz`; status: exit 11; stderr: warn",
                 Severity::Unresolved, true);

  // The same exit code with a readable empty array passes. The output decides what was found, and
  // the code only has to be an accepted one.
  tool("z2", kZizmorVersion + "\necho '[]'; exit 11");
  EXPECT_TRUE(run({stage("z2", "z2", ToolParser::ZizmorJsonV1)}).empty());

  // The word `not` starts like `null` and differs at its second letter, hence column 2. Exit 0
  // does not help: unreadable output is a required failure, since nothing is known about what the
  // tool found.
  tool("z3", kZizmorVersion + "\necho 'not json'");
  const auto z3 = stage("z3", "z3", ToolParser::ZizmorJsonV1);
  expect_tool001(run_one(z3), z3,
                 "tool stage `z3` printed output its parser cannot read (output is not valid zizmor json-v1 JSON: "
                 "expected ident at line 1 column 2): command `z3`; status: exit 0; stderr: (empty)",
                 Severity::Unresolved, true);
}

TEST_F(ToolStages, PlainStagesGateOnlyWithFailOnNonzero) {
  // A plain stage reports stdout and stderr joined by a line feed and trimmed at the ends. As
  // `echo` ends stdout with its own line feed, the message has an empty line between the two. The
  // escape character stays raw here, unlike in the text of a failed parsed stage.
  tool("shl", "echo out; echo 'err \033[31m' >&2; exit 3");
  auto s = stage("sh-lint", "shl");
  s.min_version = "9";  // no probe without a parser
  log::LogCapture capture("info");
  expect_tool001(run_one(s), s, "tool stage `sh-lint` (shl) exited 3: out\n\nerr \033[31m", Severity::Error, false);
  // Checked before the second run, whose "tool stage failed (not gating)" contains the same words
  // and would satisfy this line by itself.
  EXPECT_TRUE(capture.contains("tool stage failed")) << capture.text();
  s.fail_on_nonzero = false;
  EXPECT_TRUE(run({s}).empty());
  EXPECT_TRUE(capture.contains("tool stage failed (not gating)")) << capture.text();
  // Two runs and two calls: neither the bound set above nor the change of `fail_on_nonzero` leads
  // to a version probe.
  EXPECT_EQ(calls("shl"), "[]\n[]\n");
}

// Feeds made-up endings straight into the classification, with no script involved. Each row runs
// with stdout "  x" and stderr "y\n", so the texts also show how each kind of stage treats the
// output.
TEST_F(ToolStages, SignalsAndTimeOutsThroughTheClassification) {
  const ToolStage plain = stage("plain", "p");
  const ToolStage parsed = stage("parsed", "p", ToolParser::ZizmorJsonV1, {"."});
  struct Row {
    const ToolStage* s;
    exec::ChildStatus status;
    ToolStageOutcome::Kind kind;
    std::string text;
  };
  // The text of a PlainFailure is only the part after the stage's name, while that of a
  // ToolFailure is the complete message. The plain stage with exit -2 shows both streams as
  // "x\ny", trimmed and joined; the parsed ones show only stderr. The 300 seconds are the default
  // limit, as the stage sets none. Exit 15 is refused for zizmor, although 11 and 14 are accepted
  // in other tests.
  const std::vector<Row> rows = {
      {&plain, kSignaled, ToolStageOutcome::Kind::PlainFailure, "was terminated by a signal"},
      {&plain, kTimedOut, ToolStageOutcome::Kind::PlainFailure, "timed out after 300s"},
      {&plain, exited(-2), ToolStageOutcome::Kind::PlainFailure, "exited -2: x\ny"},
      {&parsed, kSignaled, ToolStageOutcome::Kind::ToolFailure,
       "tool stage `parsed` exited abnormally: command `p .`; status: terminated by a signal; stderr: y"},
      {&parsed, kTimedOut, ToolStageOutcome::Kind::ToolFailure,
       "tool stage `parsed` exited abnormally: command `p .`; status: timed out; stderr: y"},
      {&parsed, exited(15), ToolStageOutcome::Kind::ToolFailure,
       "tool stage `parsed` exited abnormally: command `p .`; status: exit 15; stderr: y"},
  };
  for (const Row& row : rows) {
    const auto outcome = classify_tool_run(*row.s, ended(row.status, "  x", "y\n"), repo_.path(), files_, 100);
    EXPECT_EQ(outcome.kind, row.kind) << row.text;
    EXPECT_EQ(outcome.text, row.text);
  }
  // A probe that was signalled or timed out.
  const std::vector<std::string> args = {"--version"};
  // A probe gives a value only if the stage has to stop, so a result has to be present here before
  // its text is read.
  const auto probe = classify_version_probe(parsed, args, ended(kSignaled));
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->text,
            "tool stage `parsed` version probe failed: command `p --version`; status: terminated by a signal; stderr: (empty)");
  // Runner errors other than a missing program.
  const exec::ExecResult<exec::ExecOutcome> cap = base::fail(exec::ExecError::output_cap(67108864));
  EXPECT_EQ(classify_tool_run(plain, cap, repo_.path(), files_, 100).text,
            "could not run: child output exceeded the 67108864 byte cap and the child was killed");
  EXPECT_EQ(classify_tool_run(parsed, cap, repo_.path(), files_, 100).text,
            "tool stage `parsed` could not run (child output exceeded the 67108864 byte cap and the child was killed): "
            "command `p .`; status: not run; stderr: (empty)");
  EXPECT_EQ(classify_version_probe(parsed, args, cap)->text,
            "tool stage `parsed` version probe could not run (child output exceeded the 67108864 byte cap and the "
            "child was killed): command `p --version`; status: not run; stderr: (empty)");
}

TEST_F(ToolStages, ACommandWithAPathSeparatorIsRefused) {
  tool("zz", "echo '[]'");
  // The script exists and can be executed, and its bare name would be found on PATH. Only the path
  // in front makes the difference, and the empty call log below proves that it was refused before
  // anything started.
  auto s = stage("local", (bin_.path() / "zz").string());
  expect_tool001(run_one(s), s,
                 "tool stage `local` (" + s.command + ") could not run: program is not on the spawn allowlist: " + s.command,
                 Severity::Error, false);
  EXPECT_EQ(calls("zz"), "");
}

// ---- passing stages ---------------------------------------------------------------------

TEST_F(ToolStages, ParsedFindingsAreLocatedAndRedacted) {
  repo_.write(".github/workflows/ci.yml", "on: push\njobs:\n  b:\n    runs-on: my-runner\n");
  // The escaped quotes around the token would break the document if it were redacted
  // before parsing.
  tool("zz", kZizmorVersion + R"(
cat <<'EOF'
[{"ident": "template-injection", "desc": "sets NPM_TOKEN=\"s3cr3t-value\" in run", "locations": [
  {"symbolic": {"key": {"Local": {"verbatim_path": "./.github/workflows/ci.yml"}}, "annotation": "password=hunter2", "kind": "Primary"},
   "concrete": {"location": {"offset_span": {"start": 3, "end": 8}}}}]},
 {"ident": "unpinned-uses", "desc": "unpinned", "ignored": true}]
EOF
exit 14)");
  // Three records with three fates: `my-runner` is reported, `known` is dropped because the stage
  // lists it, and the third has no end column, so it covers one byte at the start of the file.
  // Exit 1 is an accepted code for findings.
  tool("al", R"(if [ "$1" = -version ]; then echo "1.7.7"; exit 0; fi
cat <<'EOF'
[{"message": "label \"my-runner\" is unknown", "filepath": ".github/workflows/ci.yml", "line": 4, "column": 14, "end_column": 22, "kind": "runner-label"},
 {"message": "label \"known\" is unknown", "filepath": ".github/workflows/ci.yml", "line": 4, "column": 14, "kind": "runner-label"},
 {"message": "bad", "filepath": ".github/workflows/ci.yml", "line": 1, "column": 1, "kind": "syntax-check"}]
EOF
exit 1)");
  auto al = stage("actionlint", "al", ToolParser::ActionlintJson);
  al.labels = {"known"};
  log::LogCapture capture("debug");
  // One finding comes from zizmor, whose second record is marked as ignored, and two from
  // actionlint. The order is that of the stages and, within a stage, that of the records.
  const auto findings = run({stage("zizmor", "zz", ToolParser::ZizmorJsonV1), al});
  ASSERT_EQ(findings.size(), 3u);
  EXPECT_EQ(findings[0].rule.text(), "CI007");
  EXPECT_EQ(findings[0].severity, Severity::Error);
  // Both parts of the message are masked, the description and the annotation in parentheses. The
  // names NPM_TOKEN and password stay, so a reader can still tell which secret is meant.
  EXPECT_EQ(findings[0].message, "zizmor/template-injection: sets NPM_TOKEN=[REDACTED] in run (password=[REDACTED])");
  ASSERT_TRUE(findings[0].span);
  EXPECT_EQ(files_.path(findings[0].span->file), ".github/workflows/ci.yml");
  EXPECT_EQ(findings[0].span->range, text::TextRange(3, 8));
  EXPECT_EQ(findings[1].rule.text(), "CI014");
  // Warn and not Advisory, because the stage has a list of labels and this one is not on it.
  EXPECT_EQ(findings[1].severity, Severity::Warn);
  EXPECT_EQ(findings[1].span->range, text::TextRange(33, 41));
  EXPECT_EQ(findings[2].message, "actionlint/syntax-check: bad");
  EXPECT_EQ(findings[2].span->range, text::TextRange(0, 1));
  // The capture runs at debug level, so the more detailed events are held to the same rule as the
  // findings.
  EXPECT_FALSE(capture.contains("s3cr3t")) << capture.text();
  EXPECT_FALSE(capture.contains("hunter2")) << capture.text();
  EXPECT_TRUE(capture.contains("runner label is configured; dropped")) << capture.text();
  // Each stage adds one timing named after it, even when it reports findings, and none counts
  // against the time budget.
  ASSERT_EQ(timings_.entries().size(), 2u);
  EXPECT_EQ(timings_.entries()[0].name, "tool:zizmor");
  EXPECT_EQ(timings_.entries()[1].name, "tool:actionlint");
  EXPECT_FALSE(timings_.entries()[0].budgeted);
  EXPECT_FALSE(timings_.entries()[1].budgeted);
}

TEST_F(ToolStages, AParseErrorQuotingASecretIsRedacted) {
  // The value of `ignored` has the wrong type, and the parse error quotes such values. A secret
  // can therefore reach a message through the error path as well as through a finding.
  tool("zz", kZizmorVersion + R"(
echo '[{"ident": "a", "desc": "d", "ignored": "password=hunter2"}]')");
  const auto s = stage("zizmor", "zz", ToolParser::ZizmorJsonV1);
  const auto f = run_one(s);
  EXPECT_EQ(f.message.find("hunter2"), std::string::npos) << f.message;
  // Makes sure the reason survived: masking the whole error would also satisfy the check above but
  // leave nothing to act on.
  EXPECT_NE(f.message.find("expected a boolean"), std::string::npos) << f.message;
}

// Secrets among a stage's arguments are masked in its TOOL001 message and in the warning
// that carries it, as in captured output.
TEST_F(ToolStages, SecretArgumentsAreRedactedInMessagesAndLogs) {
  log::LogCapture capture("trace");
  // The probe passes and the run fails with a code that is not accepted, since only a failure
  // prints the command line with its arguments.
  tool("zz", kZizmorVersion + "\nexit 2");
  // Put together at run time, in the form of a GitHub token. It stands without a flag or name
  // beside it, so it has to be recognised by its shape alone.
  const std::string gh = "ghp_" + std::string(36, 'Q');
  const auto s = stage("zizmor", "zz", ToolParser::ZizmorJsonV1,
                       {"--token=abc123", "--api-token", "xyz789", gh, "https://u:p@h/x"});
  expect_tool001(run_one(s), s,
                 "tool stage `zizmor` exited abnormally: command `zz --token=[REDACTED] --api-token [REDACTED] "
                 "[REDACTED] https://[REDACTED]@h/x`; status: exit 2; stderr: (empty)",
                 Severity::Unresolved, true);
  EXPECT_TRUE(capture.contains("tool stage failed to produce evidence")) << capture.text();
  // Trace level captures the most, and each secret is looked for on its own. `u:p@` is the user
  // part of the address, which must go while the host and path stay readable.
  for (const std::string& secret : {std::string("abc123"), std::string("xyz789"), gh, std::string("u:p@")}) {
    EXPECT_FALSE(capture.contains(secret)) << secret << "\n" << capture.text();
  }
  // The program ran with the arguments as given.
  EXPECT_NE(calls("zz").find("--token=abc123 --api-token xyz789 " + gh), std::string::npos) << calls("zz");
}

TEST_F(ToolStages, EveryStageRecordsItsTimingBeforeItsEvent) {
  tool("ok", "exit 0");
  log::LogCapture capture("debug");
  auto missing = stage("gone", "qv-no-such-tool");
  missing.optional = true;
  // The passing stage reports nothing, so the single finding belongs to the missing program. Both
  // still get a timing, as the two entries below show.
  EXPECT_EQ(run({stage("first", "ok"), missing}).size(), 1u);
  ASSERT_EQ(timings_.entries().size(), 2u);
  EXPECT_EQ(timings_.entries()[0].name, "tool:first");
  EXPECT_EQ(timings_.entries()[1].name, "tool:gone");
  const auto& text = capture.text();
  // find() gives the first match, and the first stage is the one that passes, so both positions
  // belong to the same stage. Both must be found before they are compared, since npos is the
  // largest value and would distort the order.
  const auto timing = text.find("stage finished");
  const auto passed = text.find("tool stage passed");
  ASSERT_NE(timing, std::string::npos) << text;
  ASSERT_NE(passed, std::string::npos) << text;
  EXPECT_LT(timing, passed);
  EXPECT_EQ(timings_.budgeted_ms(), 0u);
}

TEST_F(ToolStages, TheSelectionGateAndAnEmptyList) {
  log::LogCapture capture("debug");
  CheckConfig check;
  // With no stages the step returns before it sets up a runner, so a project without tools pays
  // nothing and its log stays quiet.
  EXPECT_TRUE(run_tool_stages(repo_.path(), {}, check, timings_, files_).empty());
  EXPECT_TRUE(timings_.empty());
  EXPECT_FALSE(capture.contains("exec runner created")) << capture.text();

  check.tool = {stage("gone", "qv-no-such-tool")};
  // None of these entries begins with TOOL or CI in capitals, the two families of rules a stage
  // can report. `TOO` and `C` are too short, and lower case does not match. The missing program
  // then goes unnoticed, which proves that no stage was tried.
  for (const std::vector<std::string>& selection :
       {std::vector<std::string>{"SYS"}, {"MDL", "SYS001"}, {"TOO"}, {"C"}, {"tool001"}, {"ci"}}) {
    EXPECT_TRUE(run_tool_stages(repo_.path(), selection, check, timings_, files_).empty());
  }
  EXPECT_TRUE(timings_.empty());
  EXPECT_FALSE(capture.contains("tool binary missing")) << capture.text();

  // An empty selection means everything. Otherwise one fitting entry is enough, in any position,
  // and TOOLX passes because only the beginning is compared. The failure is reported as TOOL001
  // even where the selection names only CI rules.
  for (const std::vector<std::string>& selection :
       {std::vector<std::string>{}, {"SYS", "CI014"}, {"TOOL"}, {"CI"}, {"TOOLX"}}) {
    const auto out = run_tool_stages(repo_.path(), selection, check, timings_, files_);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].rule.text(), "TOOL001");
  }
  // One stage in each of the five runs above; the six gated runs and the empty list added nothing.
  EXPECT_EQ(timings_.entries().size(), 5u);
}

TEST_F(ToolStages, ProbeArguments) {
  tool("zz", kZizmorVersion + "\necho '[]'");
  auto s = stage("zizmor", "zz", ToolParser::ZizmorJsonV1, {"run"});
  // An empty list is not the same as no list: the probe still takes place, with no arguments,
  // where an unset value would use the parser's default flag.
  s.version_args = std::vector<std::string>{};
  EXPECT_TRUE(run({s}).empty());
  s.version_args = std::vector<std::string>{"version", "--short"};
  EXPECT_TRUE(run({s}).empty());
  // Each stage makes a probe and then a run. The script answers only `--version`, so both probes
  // printed no version, which is no obstacle without bounds.
  EXPECT_EQ(calls("zz"), "[]\n[run]\n[version --short]\n[run]\n");
  // Without a parser there is nothing whose format depends on a version, so the answer is no probe
  // at all and not an empty argument list.
  EXPECT_EQ(default_version_args(ToolParser::None), std::nullopt);
  EXPECT_EQ(default_version_args(ToolParser::ZizmorJsonV1), std::vector<std::string>{"--version"});
  EXPECT_EQ(default_version_args(ToolParser::ActionlintJson), std::vector<std::string>{"-version"});
}

TEST_F(ToolStages, AForkingToolIsKilledWithItsGroupAtTheTimeOut) {
  // The shell leaves one `sleep` in the background and waits for another. Killing just the shell
  // would leave both alive with the output pipes open, and a reader waiting for the end of output
  // would hang for 30 seconds.
  tool("slow", "sleep 30 & sleep 30");
  auto s = stage("slow", "slow");
  s.timeout_secs = 1;
  const auto started = std::chrono::steady_clock::now();
  expect_tool001(run_one(s), s, "tool stage `slow` (slow) timed out after 1s", Severity::Error, false);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  // The lower bound shows that the limit was waited for, and the upper one, far below 30 seconds,
  // that no child was. The wide gap keeps the test steady on a slow machine.
  EXPECT_GE(elapsed, 1s);
  EXPECT_LT(elapsed, 10s);
}

TEST_F(ToolStages, AToolThatLeavesAChildHoldingStdoutReturnsAfterTheDrainGrace) {
  // The background child inherits stdout, so the pipe stays open for 20 seconds after the script
  // has ended. The output is complete by then, and the run must return with it instead of waiting
  // for the pipe to close. The probe exits before this line, so only the run leaves a child.
  tool("zz", kZizmorVersion + "\nsleep 20 &\necho '[]'");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(run({stage("zizmor", "zz", ToolParser::ZizmorJsonV1)}).empty());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST_F(ToolStages, AHugeTimeOutSaturates) {
  tool("ok", "exit 0");
  auto s = stage("ok", "ok");
  // Turned into a deadline without care, such a number would overflow and lie in the past, and the
  // stage would time out at once. The second value is the largest signed 64-bit number, which may
  // fit a conversion and still overflow when the current time is added.
  s.timeout_secs = UINT64_MAX;
  EXPECT_TRUE(run({s}).empty());
  s.timeout_secs = 9223372036854775807u;
  EXPECT_TRUE(run({s}).empty());
}

// ---- texts ----------------------------------------------------------------------------

TEST(ToolVersions, DottedVersionsAreFoundInText) {
  struct Row {
    std::string_view text;
    std::optional<std::string> version;
  };
  // The first group of at least two numbers joined by single dots wins, and what surrounds it is
  // ignored, such as the `v` or `-rc.1`. A lone `3` is no version and `1..2` is not repaired. A
  // number that does not fit 64 bits spoils its group, and the search goes on to 0.9.
  const std::vector<Row> rows = {
      {"tool 1.5.2 (build 7)", "1.5.2"},
      {"v2.0-rc.1", "2.0"},
      {"release 3", std::nullopt},
      {"1..2 then 3.4", "3.4"},
      {"1..2", std::nullopt},
      {"..1.2..", "1.2"},
      {"99999999999999999999.1 then 0.9", "0.9"},
      {"actionlint 1.7.7\ninstalled by building from source", "1.7.7"},
      {"", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(parse_dotted_version(row.text), row.version) << row.text;

  using Numbers = std::vector<std::uint64_t>;
  // Stricter than the search above, as the whole text must be a version. Blanks around it and one
  // plus sign before a number are allowed, and 18446744073709551615 is the largest number that
  // fits; one more is refused in the list below.
  EXPECT_EQ(parse_version_numbers(" 1.+2.18446744073709551615 "), (Numbers{1, 2, 18446744073709551615u}));
  for (std::string_view bad : {"", "1..2", "1.", "+", "1.-2", "18446744073709551616", "1.2a", "++1"}) {
    EXPECT_EQ(parse_version_numbers(bad), std::nullopt) << bad;
  }
}

TEST(ToolVersions, BoundsAreInclusiveAndNumeric) {
  struct Row {
    std::optional<std::string> min, max;
    std::optional<std::string> version;
    bool runs;
  };
  // The parts are compared as numbers, so 1.10 is above 1.9, which a comparison of text would get
  // wrong. A maximum of 1.2 excludes 1.2.1: it is the version 1.2 and not the whole series. A
  // bound that is no version is passed over, but the other one still applies, so `abc` with 1.0
  // refuses 1.1.
  const std::vector<Row> rows = {
      {"1.2", std::nullopt, "1.2.0", true},   {"1.2", std::nullopt, "1.1.9", false},
      {std::nullopt, "1.2", "1.2.1", false},  {std::nullopt, "1.2", "1.2", true},
      {std::nullopt, "1.10", "1.9", true},    {"1.10", std::nullopt, "1.9", false},
      {"abc", std::nullopt, "0.1", true},     {"abc", "1.0", "1.1", false},
      {std::nullopt, std::nullopt, std::nullopt, true},
  };
  for (const Row& row : rows) {
    ToolStage s;
    s.min_version = row.min;
    s.max_version = row.max;
    // The function returns the reason to refuse, so an empty result means that the stage may run.
    EXPECT_EQ(!check_tool_version_range(s, row.version).has_value(), row.runs)
        << row.min.value_or("*") << ".." << row.max.value_or("*") << " " << row.version.value_or("none");
  }
  ToolStage s;
  s.max_version = "1.2";
  // The open side of a range is shown as `*`. The stage's name and the "(schema lag)" ending are
  // not part of this text; they are added around it in the finding.
  EXPECT_EQ(check_tool_version_range(s, "1.3"),
            "version 1.3 is outside the supported range *..1.2; its schema may lag or lead GitHub's, so its output "
            "is not trusted");
  EXPECT_EQ(check_tool_version_range(s, std::nullopt),
            "could not read its version to compare with the supported range *..1.2");
}

TEST(ToolTexts, EscapingAndTails) {
  EXPECT_EQ(escape_tool_text("a\tb\nc\rd\x1b[0m\x01\x7f\xc2\x80\xc2\x9f\xc2\xa0\\ \xff"),
            "a\\tb\\nc\\rd\\u{1b}[0m\\u{1}\\u{7f}\\u{80}\\u{9f}\xc2\xa0\\ \xff");
  // The length is given because a literal alone would be measured up to its first zero byte and so
  // count as empty.
  EXPECT_EQ(escape_tool_text(std::string_view("\0", 1)), "\\u{0}");

  ToolStage s;
  s.name = "st";
  s.command = "cmd";
  const std::vector<std::string> args = {"a\x1b", "b c"};
  // Arguments are joined by spaces without quotes, so `b c` looks like two. The line is meant for
  // reading and not for pasting into a shell. Blank stderr is shown as "(empty)".
  EXPECT_EQ(tool001_message(s, args, "d", "exit 1", " \n\t "),
            "tool stage `st` d: command `cmd a\\u{1b} b c`; status: exit 1; stderr: (empty)");
  // Exactly the 400 letters b are left, so the final line feed is trimmed before the last 400
  // characters are taken. Cut first, it would have used up one of them.
  EXPECT_EQ(tool001_message(s, {}, "d", "exit 1", std::string(600, 'a') + std::string(400, 'b') + "\n"),
            "tool stage `st` d: command `cmd`; status: exit 1; stderr: " + std::string(400, 'b'));
  std::string accents;
  // Each of these characters takes two bytes. Keeping 400 of them means 800 bytes, so the limit
  // counts characters and a cut cannot fall inside one.
  for (int i = 0; i < 500; ++i) accents += "\xc3\xa9";
  std::string kept;
  for (int i = 0; i < 400; ++i) kept += "\xc3\xa9";
  EXPECT_EQ(last_chars(accents, 400), kept);
  EXPECT_EQ(last_chars("ab", 400), "ab");
  // The escape character is made visible but the final line feed is gone and not shown as \n, so
  // the trimming comes before the escaping.
  EXPECT_EQ(tool001_message(s, {}, "d", "exit 1", "x\x1b\n"), "tool stage `st` d: command `cmd`; status: exit 1; stderr: x\\u{1b}");

  // Secrets are masked before the line is escaped, also where the join of two arguments
  // makes one ("Bearer" and its credential).
  const struct {
    std::vector<std::string> args;
    std::string shown;
  } secret_cases[] = {
      {{"--token=abc123"}, "cmd --token=[REDACTED]"},
      {{"--password", "p\x1bq"}, "cmd --password [REDACTED]"},
      {{"-H", "Authorization: Bearer", "abc"}, "cmd -H Authorization: Bearer [REDACTED]"},
      {{"Bearer", "abc\tdef"}, "cmd Bearer [REDACTED]"},
      {{"token", "=", "abc"}, "cmd token = [REDACTED]"},
      {{"--url", "git+ssh://me:pw@h/x", "AKIA" + std::string(16, '7')}, "cmd --url git+ssh://[REDACTED]@h/x [REDACTED]"},
      {{"SECRET_KEY=\"a b\""}, "cmd SECRET_KEY=[REDACTED]"},
  };
  // The expected texts contain the mask and no trace of an escaped secret: `p\x1bq` and `abc\tdef`
  // vanish whole. `token`, `=` and `abc` mean something only together, so the joined line must be
  // searched and not each argument. In an address only the user part goes, and a quoted value goes
  // with its quotes and the blank inside.
  for (const auto& c : secret_cases) {
    EXPECT_EQ(tool001_message(s, c.args, "d", "exit 1", ""),
              "tool stage `st` d: command `" + c.shown + "`; status: exit 1; stderr: (empty)")
        << c.args.back();
  }

  // The code is printed with its sign, and only an exit has one; a signal or a time-out is
  // described in words alone.
  EXPECT_EQ(tool_status_text(exited(-1)), "exit -1");
  EXPECT_EQ(tool_status_text(kSignaled), "terminated by a signal");
  EXPECT_EQ(tool_status_text(kTimedOut), "timed out");
  EXPECT_EQ(tool_status_text(kExit0), "exit 0");
}

}  // namespace
}  // namespace tolv::check
