/*
 * Tests the command-line shell from raw arguments to exit code and printed text. The prescan
 * functions look at the arguments alone, without knowing the verbs, so that even a failed parse
 * can be reported in the requested format. The render tests build a shell whose handlers write to
 * a Probe, run it, and compare the exit code, both output texts and what the Probe saw. The
 * handlers keep a reference to the Probe, so it has to outlive the shell.
 */
#include "tolv/cli/cli.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "tolv/platform/environment.hpp"

namespace {

using nlohmann::json;
using tolv::cli::ArgDef;
using tolv::cli::ArgMatches;
using tolv::cli::Cli;
using tolv::cli::Command;
using tolv::cli::GlobalOptions;
using tolv::cli::VerbFailure;
using tolv::cli::VerbOutput;
using tolv::cli::VerbResult;
using tolv::cli::VerbSpec;

// "auto" leaves an earlier decision in place: "--json --format auto" stays JSON, whereas "--json
// --format text" turns it off. A "--format" with no value after it changes nothing.
TEST(PrescanOutputFormat, LastDecisionWinsWithoutStoppingAtDoubleDash) {
  struct Case {
    std::vector<std::string> args;
    bool json;
  } cases[] = {
      {{"q", "--json", "--format", "text", "check"}, false},
      {{"q", "--json", "--format", "auto"}, true},
      {{"q", "--text", "--format=json"}, true},
      {{"q", "--json", "--format=auto"}, true},
      {{"q", "--json", "--", "--text"}, false},
      {{"q", "--json", "--format", "\xFF", "text"}, false},  // the next Unicode element is the value
      {{"q", "--text", "--format"}, false},
      {{"q", "--text", "--format", "--json"}, false},  // "--json" was consumed as the value
  };
  for (const auto& c : cases) EXPECT_EQ(tolv::cli::prescan_output_format(c.args), c.json) << c.args[1];
  // With no earlier decision "auto" depends on whether stdout is a terminal, so the expected
  // result is computed at run time: JSON when the output is piped or captured.
  const bool terminal = tolv::platform::is_terminal(tolv::platform::Stream::Stdout);
  EXPECT_EQ(tolv::cli::prescan_output_format({"q", "--format=auto"}), !terminal);
}

// After "--" the flag is an ordinary operand. In the last case "--schema" stands in the program
// name's place and is therefore not seen.
TEST(PrescanSchemaFlag, StopsAtDoubleDashAndSkipsTheProgramName) {
  EXPECT_TRUE(tolv::cli::prescan_schema_flag({"q", "--schema", "check"}));
  EXPECT_TRUE(tolv::cli::prescan_schema_flag({"q", "check", "--schema"}));
  EXPECT_FALSE(tolv::cli::prescan_schema_flag({"q", "ack", "--", "--schema"}));
  EXPECT_FALSE(tolv::cli::prescan_schema_flag({"--schema", "check"}));
}

// A shell with a verb that records what it was given.
struct Probe {
  // Counts calls of the handler shared by "probe" and "plain". It adds up over renders that use
  // the same Probe.
  int runs = 0;
  GlobalOptions seen;
  std::vector<std::string> targets;
};

Cli probe_cli(Probe& probe) {
  // Captures the probe by reference, so each shell built from the same Probe reports into it.
  auto record = [&probe](const ArgMatches& m, const GlobalOptions& g) -> VerbResult {
    ++probe.runs;
    probe.seen = g;
    probe.targets = m.values("targets");
    VerbOutput out;
    out.data = json{{"ok", true}};
    return out;
  };
  auto with_required_target = [](Command cmd) {
    ArgDef t;
    t.id = "targets";
    t.positional = true;
    // Makes a bare "probe" a usage error, which the schema test needs to show that --schema works
    // without the target.
    t.required = true;
    t.action = tolv::cli::ArgAction::Append;
    t.value_names = {"T"};
    return cmd.arg(t);
  };
  // A negative result is a failure with exit code 1 and code E-NEGATIVE, distinct from usage
  // errors, which exit with 2.
  auto failing = [](const ArgMatches&, const GlobalOptions&) -> VerbResult {
    return tolv::base::fail(VerbFailure::negative("nothing found"));
  };
  // The last field of each spec decides whether the verb accepts --dry-run. The space in
  // "exceptions list" creates a group with a leaf below it. Registration order shows up in the
  // subcommand list that the usage test expects.
  return tolv::cli::cli_new("q", "9.9.9")
      .register_verb(VerbSpec{"probe", "q", {0}, "Probe.", "q::probe", true}, with_required_target, record,
                     [] { return json{{"title", "ProbeData"}}; })
      .register_verb(VerbSpec{"plain", "q", {0}, "Plain.", "q::plain", false}, tolv::cli::identity_augment,
                     record, [] { return json::object(); })
      .register_verb(VerbSpec{"exceptions list", "q", {0}, "List.", "q::exceptions", false},
                     tolv::cli::identity_augment, failing, [] { return json::object(); });
}

TEST(CliRender, RunsTheVerbWithAppliedOptions) {
  Probe probe;
  // cli_render takes the arguments without the program name, unlike the prescan functions and
  // report_registry_failure. Options may stand between operands, so a and b still form one target
  // list.
  const auto r = tolv::cli::cli_render(probe_cli(probe), {"--json", "probe", "a", "--dry-run", "-vv", "b"});
  EXPECT_EQ(r.exit_code, 0u) << r.out << r.err;
  EXPECT_EQ(probe.runs, 1);
  EXPECT_TRUE(probe.seen.json);
  EXPECT_TRUE(probe.seen.dry_run);
  EXPECT_EQ(probe.seen.verbosity, 2);
  EXPECT_EQ(probe.targets, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(probe.seen.cwd, std::filesystem::current_path());
  ASSERT_TRUE(probe.seen.clock);
  // Two readings are equal, so the clock given to a verb stands still during a run.
  EXPECT_EQ(probe.seen.clock->now(), probe.seen.clock->now());
  // Compares only the beginning of the output, so fields may follow, but the order of these keys
  // is fixed.
  EXPECT_EQ(r.out.rfind("{\"verb\":\"probe\",\"already\":false,\"ok\":true,\"data\":{\"ok\":true}", 0), 0u);
}

TEST(CliRender, VerbsWithoutDryRunRefuseTheFlag) {
  Probe probe;
  const auto r = tolv::cli::cli_render(probe_cli(probe), {"--json", "plain", "--dry-run"});
  EXPECT_EQ(r.exit_code, 2u);
  // Has to come before the second render, which does run the handler and raises the count of the
  // same Probe.
  EXPECT_EQ(probe.runs, 0);
  EXPECT_NE(r.out.find("\"message\":\"unexpected argument '--dry-run' found\""), std::string::npos) << r.out;
  const auto ok = tolv::cli::cli_render(probe_cli(probe), {"--json", "plain"});
  EXPECT_FALSE(probe.seen.dry_run);
}

TEST(CliRender, SchemaFlagPrintsTheSchemaWithoutRunningEvenWithoutRequiredArguments) {
  Probe probe;
  // The flag works after the verb and before it. Neither case gives the required target.
  for (auto args : std::vector<std::vector<std::string>>{{"probe", "--schema"}, {"--schema", "--quiet", "--text", "probe"}}) {
    const auto r = tolv::cli::cli_render(probe_cli(probe), args);
    EXPECT_EQ(r.exit_code, 0u) << r.out;
    // The schema is printed as JSON indented by two spaces, even when --text is given.
    EXPECT_EQ(r.out, "{\n  \"title\": \"ProbeData\"\n}\n");
  }
  EXPECT_EQ(probe.runs, 0);
  // The same verb without --schema does fail on the missing target.
  const auto missing = tolv::cli::cli_render(probe_cli(probe), {"--json", "probe"});
  EXPECT_EQ(missing.exit_code, 2u);
  EXPECT_NE(missing.out.find("\"message\":\"missing required arguments: <T>...\""), std::string::npos)
      << missing.out;
}

TEST(CliRender, OptionFailuresComeBeforeTheVerbInThePrescannedFormat) {
  Probe probe;
  const auto conflict = tolv::cli::cli_render(probe_cli(probe), {"--json", "--text", "plain"});
  EXPECT_EQ(conflict.exit_code, 2u);
  // --text comes last, so the prescan chooses text and the conflict is reported on stderr with
  // nothing on stdout.
  EXPECT_EQ(conflict.out, "");
  EXPECT_EQ(conflict.err, "error[E-USAGE]: --json and --text conflict\n");

  const auto base = std::filesystem::current_path();
  // The later "--format text" beats --json, so the message is plain text. The directory is checked
  // although --schema is present, which puts option failures ahead of the schema output as well.
  const auto missing =
      tolv::cli::cli_render(probe_cli(probe), {"--json", "--format", "text", "--cwd", "no-such-dir", "plain", "--schema"});
  EXPECT_EQ(missing.exit_code, 2u);
  EXPECT_EQ(missing.err, "error[E-USAGE]: --cwd " + (base / "no-such-dir").string() + " is not a directory\n");
  EXPECT_EQ(probe.runs, 0);

  // The environment belongs to the whole process, so the variable is set for this one call and
  // removed before the results are checked.
  setenv("NERL_LOG", "a=loud", 1);
  const auto bad_filter = tolv::cli::cli_render(probe_cli(probe), {"--text", "plain"});
  unsetenv("NERL_LOG");
  EXPECT_EQ(bad_filter.exit_code, 2u);
  EXPECT_EQ(bad_filter.err.rfind("error[E-USAGE]: invalid NERL_LOG filter a=loud: ", 0), 0u) << bad_filter.err;
}

TEST(CliRender, RelativeCwdIsJoinedToTheCurrentDirectory) {
  Probe probe;
  const auto base = std::filesystem::current_path();
  // The process id keeps test processes that run at the same time in one directory from colliding.
  const auto name = "cli-test-dir-" + std::to_string(::getpid());
  std::filesystem::create_directory(base / name);
  const auto r = tolv::cli::cli_render(probe_cli(probe), {"--json", "--cwd", name, "plain"});
  // Removed before the checks, so a failed expectation leaves no directory behind. This works only
  // while the directory is empty.
  std::filesystem::remove(base / name);
  EXPECT_EQ(r.exit_code, 0u);
  EXPECT_EQ(probe.seen.cwd, base / name);
  // The option reaches the verb as an absolute path; the working directory of the process does not
  // change.
  EXPECT_EQ(std::filesystem::current_path(), base);
}

TEST(CliRender, FailuresOfGroupedVerbsCarryTheDottedVerb) {
  Probe probe;
  // The arguments name the verb with a space, but the JSON report joins the parts with a dot.
  const auto r = tolv::cli::cli_render(probe_cli(probe), {"exceptions", "list", "--json"});
  EXPECT_EQ(r.exit_code, 1u);
  EXPECT_EQ(r.out.rfind("{\"verb\":\"exceptions.list\",\"already\":false,\"ok\":false", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\"code\":\"E-NEGATIVE\""), std::string::npos);
}

TEST(CliRender, AGuardRefusalStopsTheVerb) {
  Probe probe;
  Cli cli = probe_cli(probe);
  std::string guarded;
  // The guard receives the full verb name with a space, "exceptions list". A returned failure
  // takes the place of the verb's result, and its kind sets the exit code, here 2 for usage.
  cli.guard = [&guarded](std::string_view verb, const GlobalOptions&) -> std::optional<VerbFailure> {
    guarded = std::string(verb);
    return VerbFailure::usage("not here");
  };
  const auto r = tolv::cli::cli_render(cli, {"--text", "exceptions", "list"});
  EXPECT_EQ(guarded, "exceptions list");
  EXPECT_EQ(r.exit_code, 2u);
  EXPECT_EQ(r.err, "error[E-USAGE]: not here\n");
  EXPECT_EQ(probe.runs, 0);
}

TEST(ReportRegistryFailure, PrintsAnInternalFailureOfNoVerbInThePrescannedFormat) {
  Probe probe;
  const std::string message = "duplicate rule id SYS001: declared in `a` and `b`";
  // This function prints to the process streams and returns just the exit code, so both streams
  // are captured around the call and collected before anything is checked.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const auto code = tolv::cli::report_registry_failure(probe_cli(probe), message, {"/bin/q", "--text", "plain"});
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  // Internal failures exit with 4, apart from 1 for a negative result and 2 for usage.
  EXPECT_EQ(code, 4u);
  EXPECT_EQ(out, "");
  // Log lines of earlier tests in this process may precede it on stderr.
  EXPECT_NE(err.find("error[E-INTERNAL]: " + message + "\n"), std::string::npos) << err;
  EXPECT_EQ(probe.runs, 0);
}

TEST(CliRender, UsageFailuresWordTheParseErrorWithRemedy) {
  Probe probe;
  struct Case {
    std::vector<std::string> args;
    const char* message;
    const char* remedy;
  } cases[] = {
      {{"--json"}, "a subcommand is required",
       "usage: q [OPTIONS] <COMMAND>; subcommands: schema, probe, plain, exceptions, help"},
      {{"plian"}, "unrecognized subcommand 'plian'", "q plain"},
      {{"exceptions", "lst"}, "unrecognized subcommand 'lst'", "q exceptions list"},
      {{"--color", "Never", "plain"}, "invalid value 'Never' for '--color <WHEN>'; valid values: auto, always, never",
       "did you mean `never`?; usage: q [OPTIONS] <COMMAND>"},
      {{"plain", "--quiet", "-q"}, "the argument '--quiet' cannot be used multiple times", "usage: q plain [OPTIONS]"},
  };
  for (const auto& c : cases) {
    auto args = c.args;
    // Put first so that each failure is printed as JSON and can be parsed below; the cases
    // themselves need not ask for a format.
    args.insert(args.begin(), "--format=json");
    const auto r = tolv::cli::cli_render(probe_cli(probe), args);
    EXPECT_EQ(r.exit_code, 2u);
    const auto doc = json::parse(r.out);
    // The verb is null for a parse failure, even in the last case, where "plain" itself was
    // recognized.
    EXPECT_EQ(doc["verb"], nullptr);
    EXPECT_EQ(doc["error"]["code"], "E-USAGE");
    EXPECT_EQ(doc["error"]["message"], c.message);
    // The remedy is a corrected command when a verb was misspelled, as "q plain" for "plian", and
    // otherwise ends in or consists of usage help.
    EXPECT_EQ(doc["error"]["remedy"], c.remedy);
  }
}

}  // namespace
