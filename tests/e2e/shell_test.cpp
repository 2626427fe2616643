// Black-box tests of the shell on the built binary: help, usage failures, output format,
// the schema verb and --schema, logging on standard error.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace {

using nlohmann::json;
using tolv::testing::ProgramRun;
using tolv::testing::run_quorvel;

// Where every run starts: an empty directory outside the checkout, so that a verb's
// root lookup never finds this project and nothing is written into it.
const std::filesystem::path& run_directory() {
  static const tolv::testing::TempDir dir;
  return dir.path();
}

// Standard output is a pipe here, so --format auto means JSON.
ProgramRun run_clean(const std::vector<std::string>& args,
                     std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
  tolv::testing::RunOptions options;
  options.cwd = run_directory();
  options.env = {{"NERL_LOG", std::nullopt}, {"NO_COLOR", std::nullopt}};
  for (auto& e : env) options.env.push_back(std::move(e));
  return run_quorvel(args, options);
}

TEST(Help, EveryFormOfHelpPrintsTextAndNoEnvelope) {
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"help"}, {"--json", "--help"}}) {
    const auto run = run_clean(args);
    EXPECT_EQ(run.exit_code, 0) << args.front();
    EXPECT_EQ(run.out.rfind("Usage: quorvel [OPTIONS] <COMMAND>\n", 0), 0u) << run.out;
    EXPECT_EQ(run.err, "");
  }
  const auto run = run_clean({"help"});
  std::vector<std::size_t> at;
  for (const char* verb : {"  schema ", "  check ", "  ack ", "  init ", "  doctor ", "  fmt ",
                           "  exceptions "}) {
    at.push_back(run.out.find(verb));
    ASSERT_NE(at.back(), std::string::npos) << verb;
  }
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
  EXPECT_NE(run.out.find("Run the rules over the repository and print the `tolv.sibling/1` document; "
                         "exit 1 when the gate fails."),
            std::string::npos);
}

TEST(Help, GroupHelpListsItsVerbs) {
  const auto run = run_clean({"exceptions", "--help"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out.rfind("exceptions commands\n", 0), 0u) << run.out;
  EXPECT_NE(run.out.find("  list "), std::string::npos);
}

TEST(Version, PrintsNameAndVersionEvenWithJson) {
  const auto run = run_clean({"--json", "--version"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "quorvel 0.532.0\n");
}

struct UsageCase {
  std::vector<std::string> args;
  std::string message;
  std::optional<std::string> remedy;
  std::vector<std::pair<std::string, std::optional<std::string>>> env = {};
};

TEST(UsageFailure, EachIsAnExactRefusalWithExitTwoAndNoVerb) {
  const tolv::testing::TempDir dir;
  const std::vector<UsageCase> cases = {
      {{}, "a subcommand is required", "usage: quorvel [OPTIONS] <COMMAND>"},
      {{"--json"}, "a subcommand is required",
       "usage: quorvel [OPTIONS] <COMMAND>; subcommands: schema, check, ack, init, doctor, fmt, exceptions, help"},
      {{"exceptions"}, "a subcommand is required",
       "usage: quorvel exceptions [OPTIONS] <COMMAND>; subcommands: list, help"},
      {{"chek"}, "unrecognized subcommand 'chek'", "quorvel check"},
      {{"chec"}, "unrecognized subcommand 'chec'", "quorvel check"},
      {{"check", "--onl", "SYS"}, "unexpected argument '--onl' found",
       "did you mean `--only`?; usage: quorvel check [OPTIONS]"},
      {{"check", "--dry-run"}, "unexpected argument '--dry-run' found", "usage: quorvel check [OPTIONS]"},
      {{"fmt", "--dry-run"}, "unexpected argument '--dry-run' found", "usage: quorvel fmt [OPTIONS]"},
      {{"schema", "--dry-run"}, "unexpected argument '--dry-run' found", "usage: quorvel schema [OPTIONS]"},
      {{"--format", "JSON", "check"}, "invalid value 'JSON' for '--format <FORMAT>'; valid values: auto, json, text",
       "usage: quorvel [OPTIONS] <COMMAND>"},
      {{"check", "--color=Never"}, "invalid value 'Never' for '--color <WHEN>'; valid values: auto, always, never",
       "did you mean `never`?; usage: quorvel check [OPTIONS]"},
      {{"check", "--fail-on", "warning"},
       "invalid value 'warning' for '--fail-on <SEVERITY>'; valid values: error, warn, advisory, none",
       "did you mean `warn`?; usage: quorvel check [OPTIONS]"},
      {{"--quiet", "check", "--quiet"}, "the argument '--quiet' cannot be used multiple times",
       "usage: quorvel check [OPTIONS]"},
      {{"--json", "check", "--json"}, "the argument '--json' cannot be used multiple times",
       "usage: quorvel check [OPTIONS]"},
      {{"--text", "--json", "check"}, "--json and --text conflict", std::nullopt},
      {{"--json", "--cwd", (dir.path() / "missing").string(), "check"},
       "--cwd " + (dir.path() / "missing").string() + " is not a directory", std::nullopt},
      {{"--json", "check"},
       "invalid NERL_LOG filter tolv=noisy: invalid level `noisy` in directive `tolv=noisy` (expected off, "
       "error, warn, info, debug or trace)",
       std::nullopt, {{"NERL_LOG", " tolv=noisy "}}},
      {{"check", "\xFF"}, "invalid UTF-8 was detected in one or more arguments", "usage: quorvel check [OPTIONS]"},
      {{"--json", "doctor"}, "NERL_LOG is not valid unicode", std::nullopt, {{"NERL_LOG", "debug\xC3"}}},
  };
  for (const auto& c : cases) {
    const auto run = run_clean(c.args, c.env);
    const std::string label = c.args.empty() ? "(none)" : c.args.front() + " ...";
    EXPECT_EQ(run.exit_code, 2) << label;
    EXPECT_EQ(run.err, "") << label;
    ASSERT_EQ(run.out.find('\n'), run.out.size() - 1) << label << run.out;
    const auto doc = json::parse(run.out);
    EXPECT_EQ(doc["verb"], nullptr);
    EXPECT_EQ(doc["ok"], false);
    EXPECT_EQ(doc["error"]["code"], "E-USAGE") << label;
    EXPECT_EQ(doc["error"]["message"], c.message) << label;
    if (c.remedy) {
      EXPECT_EQ(doc["error"]["remedy"], *c.remedy) << label;
    } else {
      EXPECT_EQ(doc["error"]["remedy"], nullptr) << label;
    }
    EXPECT_FALSE(doc["error"].contains("requires_human"));
  }
}

TEST(UsageFailure, PrescanDecidesTheFormatOfEarlyFailures) {
  // The later --format text wins the pre-scan, though applied options would prefer --json.
  const auto text = run_clean({"--json", "--format", "text", "--cwd", "/nonexistent/dir", "check"});
  EXPECT_EQ(text.exit_code, 2);
  EXPECT_EQ(text.out, "");
  EXPECT_EQ(text.err, "error[E-USAGE]: --cwd /nonexistent/dir is not a directory\n");
  // Last of --json and --text wins: text.
  const auto conflict = run_clean({"--json", "--text", "check"});
  EXPECT_EQ(conflict.err, "error[E-USAGE]: --json and --text conflict\n");
  // No stop at "--": the parse error is rendered as text.
  const auto dashes = run_clean({"ack", "--", "--text", "--bogus"});
  // "--bogus" is a target after "--": the verb runs and asks for a reason.
  EXPECT_EQ(dashes.exit_code, 2);
  EXPECT_NE(dashes.out.find("E-ACK-REASON: "), std::string::npos) << dashes.out;
  const auto unknown = run_clean({"chek", "--", "--text"});
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err, "error[E-USAGE]: unrecognized subcommand 'chek'\n  remedy: quorvel check\n");
  // --format=auto leaves the decision to the terminal test: a pipe means JSON.
  const auto automatic = run_clean({"--format=auto", "chek"});
  EXPECT_EQ(automatic.out.rfind("{\"verb\":null,", 0), 0u);
}

TEST(ProductVerbs, CheckAndExceptionsListRunWithTheirDottedVerb) {
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"check", "--only", "SYS,MDL", "--fail-on", "none"}, {"exceptions", "list"}}) {
    const tolv::testing::TempDir dir;
    args.insert(args.begin(), {"--cwd", dir.path().string()});
    const auto run = run_clean(args);
    const auto doc = json::parse(run.out);
    EXPECT_EQ(doc["verb"], args[2] == "exceptions" ? "exceptions.list" : args[2]);
    EXPECT_EQ(doc["ok"], true) << run.out;
    EXPECT_EQ(doc["error"], nullptr);
    EXPECT_EQ(doc["findings"], json::array());
  }
  const tolv::testing::TempDir dir;
  const auto text = run_clean({"--cwd", dir.path().string(), "exceptions", "list", "--text"});
  EXPECT_EQ(text.exit_code, 0);
  EXPECT_EQ(text.out, "exceptions.list: ok\n  count: 0\n  exceptions:\n");
}

TEST(Schema, VerbPrintsTheEnvelopeAndConfigSchemasAsItsData) {
  const auto run = run_clean({"schema"});
  EXPECT_EQ(run.exit_code, 0);
  const auto doc = json::parse(run.out);
  EXPECT_EQ(doc["verb"], "schema");
  EXPECT_EQ(doc["ok"], true);
  EXPECT_EQ(doc["data"]["envelope"]["title"], "Envelope");
  EXPECT_EQ(doc["data"]["config"]["type"], "object");
  EXPECT_EQ(doc["data"]["config"]["additionalProperties"], false);
  EXPECT_EQ(doc["data"]["config"]["$schema"], "https://json-schema.org/draft/2020-12/schema");
  const auto text = run_clean({"schema", "--text"});
  EXPECT_EQ(text.out.rfind("schema: ok\n  config:\n", 0), 0u) << text.out;
}

// Configuration tables are declared next to the code that reads them, in several
// components; each must reach the final binary through the start-up catalogue.
TEST(Schema, EveryComponentsConfigurationTableReachesTheBinary) {
  const auto doc = json::parse(run_clean({"schema"}).out);
  const auto& tables = doc["data"]["config"]["properties"];
  for (const char* table : {"compute", "directives", "packs", "quorvel"}) {
    EXPECT_TRUE(tables.contains(table)) << table << " missing from " << tables.dump();
  }
}

TEST(Schema, FlagPrintsThePrettyDataSchemaWithoutRunningTheVerb) {
  const std::string schema_data =
      "{\n"
      "  \"$defs\": {\n"
      "    \"AnyValue\": true\n"
      "  },\n"
      "  \"$schema\": \"https://json-schema.org/draft/2020-12/schema\",\n"
      "  \"description\": \"Output of `schema`.\",\n"
      "  \"properties\": {\n"
      "    \"config\": {\n"
      "      \"$ref\": \"#/$defs/AnyValue\",\n"
      "      \"description\": \"JSON Schema of every registered config table.\"\n"
      "    },\n"
      "    \"envelope\": {\n"
      "      \"$ref\": \"#/$defs/AnyValue\",\n"
      "      \"description\": \"JSON Schema of the output envelope (opaque `data`).\"\n"
      "    }\n"
      "  },\n"
      "  \"required\": [\n"
      "    \"envelope\",\n"
      "    \"config\"\n"
      "  ],\n"
      "  \"title\": \"SchemaData\",\n"
      "  \"type\": \"object\"\n"
      "}\n";
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"schema", "--schema"}, {"--schema", "--text", "--quiet", "schema"}}) {
    const auto run = run_clean(args);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, schema_data);
  }
  const auto check = run_clean({"check", "--schema"});
  EXPECT_EQ(check.exit_code, 0);
  EXPECT_EQ(check.out,
            "{\n  \"$schema\": \"https://json-schema.org/draft/2020-12/schema\",\n  \"title\": \"AnyValue\"\n}\n");
  const auto list = run_clean({"exceptions", "list", "--schema"});
  EXPECT_EQ(list.exit_code, 0);
  EXPECT_EQ(json::parse(list.out)["title"], "ExceptionsData");
  // Global options are applied first, so their failures still win.
  const auto bad_cwd = run_clean({"--cwd", "/nonexistent/dir", "check", "--schema"});
  EXPECT_EQ(bad_cwd.exit_code, 2);
}

TEST(Schema, EveryProductVerbDescribesItsDataRecord) {
  struct Case {
    std::vector<std::string> args;
    const char* title;
    std::vector<std::string> defs;
  } cases[] = {
      {{"ack", "--schema"}, "AckData", {}},
      {{"init", "--schema"}, "InitData", {"ConfigStep", "Step"}},
      {{"doctor", "--schema"}, "DoctorData", {"ConfigRow", "LanguageRow", "ModelRow"}},
      {{"fmt", "--schema"}, "FmtData", {"Skipped"}},
      {{"exceptions", "list", "--schema"}, "ExceptionsData", {}},
  };
  for (const auto& c : cases) {
    const auto run = run_clean(c.args);
    EXPECT_EQ(run.exit_code, 0) << c.title;
    const auto doc = json::parse(run.out);
    EXPECT_EQ(doc["title"], c.title);
    EXPECT_EQ(doc["$schema"], "https://json-schema.org/draft/2020-12/schema");
    std::vector<std::string> defs;
    if (doc.contains("$defs")) {
      for (const auto& [name, _] : doc["$defs"].items()) defs.push_back(name);
    }
    EXPECT_EQ(defs, c.defs) << c.title;
  }
  const auto ack = json::parse(run_clean({"ack", "--schema"}).out);
  EXPECT_EQ(ack["required"], json({"acked", "renamed", "reattested", "dropped", "lock_file", "dry_run"}));
  EXPECT_EQ(ack["properties"]["commit"]["type"], json({"string", "null"}));
}

TEST(Logging, GoesToStderrOnlyAndFollowsVerbosityAndFilter) {
  const auto quiet = run_clean({"schema"});
  EXPECT_EQ(quiet.err, "");
  const auto verbose = run_clean({"--text", "-v", "schema"});
  EXPECT_EQ(verbose.out.rfind("schema: ok\n", 0), 0u);
  EXPECT_NE(verbose.err.find(" INFO cli.verb{verb=\"schema\"}: tolv_cli::cli: close time.busy="),
            std::string::npos)
      << verbose.err;
  EXPECT_EQ(verbose.err.find("DEBUG"), std::string::npos);
  const auto filtered = run_clean({"--text", "schema"}, {{"NERL_LOG", "debug"}});
  EXPECT_NE(filtered.err.find("tolv_cli::schema_cmd: schema assembled tables="), std::string::npos)
      << filtered.err;
  EXPECT_EQ(filtered.out.rfind("schema: ok\n", 0), 0u);
  // Blank NERL_LOG: the verbosity decides.
  const auto blank = run_clean({"--text", "-vv", "schema"}, {{"NERL_LOG", "  "}});
  EXPECT_NE(blank.err.find("DEBUG cli.verb{verb=\"schema\"}: tolv_cli::schema_cmd: schema assembled"),
            std::string::npos)
      << blank.err;
  EXPECT_EQ(blank.err.find('\x1b'), std::string::npos);
  // JSON output means JSON log lines.
  const auto as_json = run_clean({"-v", "schema"});
  std::string first_line = as_json.err.substr(0, as_json.err.find('\n'));
  const auto event = json::parse(first_line);
  EXPECT_EQ(event["fields"]["message"], "close");
  EXPECT_EQ(event["span"]["name"], "cli.verb");
  EXPECT_EQ(json::parse(as_json.out)["verb"], "schema");
}

// Runs the binary on a pseudo-terminal (util-linux `script`), both streams on it.
std::optional<ProgramRun> run_on_terminal(const std::string& args,
                                          std::vector<std::pair<std::string, std::optional<std::string>>> env) {
  const auto script = tolv::testing::find_on_path("script");
  if (!script) return std::nullopt;
  tolv::testing::RunOptions options;
  options.env = std::move(env);
  const auto bin = tolv::testing::quorvel_binary().string();
  return tolv::testing::run_program(*script, {"-qec", "'" + bin + "' " + args, "/dev/null"}, options);
}

TEST(Terminal, AutoFormatIsTextAndLogColourFollowsNoColor) {
  auto coloured = run_on_terminal("-v schema", {{"NERL_LOG", std::nullopt}, {"NO_COLOR", std::nullopt}});
  if (!coloured) GTEST_SKIP() << "no script program";
  EXPECT_EQ(coloured->exit_code, 0);
  EXPECT_NE(coloured->out.find("schema: ok\r\n  config:"), std::string::npos) << coloured->out;
  EXPECT_NE(coloured->out.find("\x1b[32mINFO\x1b[0m"), std::string::npos);
  // Present but empty still means no colour.
  auto plain = run_on_terminal("-v schema", {{"NERL_LOG", std::nullopt}, {"NO_COLOR", ""}});
  ASSERT_TRUE(plain);
  EXPECT_NE(plain->out.find("schema: ok"), std::string::npos);
  EXPECT_NE(plain->out.find(" INFO cli.verb{verb=\"schema\"}"), std::string::npos) << plain->out;
  EXPECT_EQ(plain->out.find('\x1b'), std::string::npos);
  // With --json the log lines are JSON even on a terminal.
  auto as_json = run_on_terminal("-v --json schema", {{"NERL_LOG", std::nullopt}, {"NO_COLOR", std::nullopt}});
  ASSERT_TRUE(as_json);
  EXPECT_EQ(as_json->out.find('\x1b'), std::string::npos);
  EXPECT_NE(as_json->out.find("{\"timestamp\":"), std::string::npos);
}

TEST(Output, AClosedStdoutIsNotACrash) {
  const auto sh = tolv::testing::find_on_path("sh");
  ASSERT_TRUE(sh);
  const auto bin = tolv::testing::quorvel_binary().string();
  const auto run = tolv::testing::run_program(*sh, {"-c", "\"$0\" -v --text schema >&-", bin});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(run.err.find("writing stdout failed"), std::string::npos) << run.err;
}

}  // namespace
