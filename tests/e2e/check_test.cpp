// The check and exceptions list verbs on real repositories: the sibling document, the
// text view, the gate, the failures and what a run leaves behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tolv::testing::ProgramRun;

// Every run of the program in this file goes through here, so the runs share the same two
// environment entries and differ only in directory and arguments.
ProgramRun quorvel_in(const fs::path& dir, const std::vector<std::string>& args) {
  tolv::testing::RunOptions options;
  options.cwd = dir;
  options.env = {{"NERL_LOG", std::nullopt}, {"NO_COLOR", std::nullopt}};
  return tolv::testing::run_quorvel(args, options);
}

// Lists the top-level keys only. ordered_json keeps them as they stand in the text, where a plain
// json would sort them while parsing.
std::vector<std::string> keys_in_output_order(const std::string& text) {
  std::vector<std::string> keys;
  const nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(text);
  for (const auto& [key, value] : parsed.items()) keys.push_back(key);
  return keys;
}

// A repository as `init` leaves it: the seed model, the knobs and `.quorvel/` ignored.
class SeededRepo : public ::testing::Test {
 protected:
  // Runs before each test of the fixture; a failed ASSERT here keeps the test body from running.
  // The commit gives later steps a clean status to compare with and a revision to check out in a
  // linked worktree.
  void SetUp() override {
    const ProgramRun init = quorvel_in(repo.path(), {"init"});
    ASSERT_EQ(init.exit_code, 0) << init.out << init.err;
    repo.commit_all("seed");
  }

  // Runs check with the extra arguments after the verb and returns only the data part. A wrong
  // exit code is recorded without stopping the test, but output that is not JSON makes the parse
  // throw and ends it. The findings of a check belong in the data, so the envelope's own list must
  // be empty on each call.
  json check_data(const std::vector<std::string>& extra = {}, int want_exit = 0) {
    std::vector<std::string> args = {"--json", "check"};
    args.insert(args.end(), extra.begin(), extra.end());
    const ProgramRun run = quorvel_in(repo.path(), args);
    EXPECT_EQ(run.exit_code, want_exit) << run.out << run.err;
    const json doc = json::parse(run.out);
    EXPECT_EQ(doc["findings"], json::array());
    return doc["data"];
  }

  // GoogleTest builds a new fixture object for each test, so a test may rewrite or delete files
  // here without affecting the others.
  tolv::testing::TempGitRepo repo;
};

TEST_F(SeededRepo, TheDocumentOfARepositoryWithoutFindings) {
  const ProgramRun run = quorvel_in(repo.path(), {"--json", "check"});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  const json envelope = json::parse(run.out);
  EXPECT_EQ(envelope["verb"], "check");
  EXPECT_EQ(envelope["ok"], true);
  EXPECT_EQ(envelope["findings"], json::array());
  const json& data = envelope["data"];
  // The whole list is compared, so a key added to the data or dropped from it fails here. A new
  // key goes in at its alphabetical place, since dumping a plain json writes its keys sorted.
  const std::vector<std::string> keys = {"bindings",   "compute",  "compute_digest", "entities",     "exceptions",
                                         "fidelity",   "findings", "invocation",     "packs",        "packs_digest",
                                         "product",    "product_version", "rules",   "schema_version", "suppressed",
                                         "timing"};
  EXPECT_EQ(keys_in_output_order(data.dump()), keys);
  // Without the options, base and ticket_scope are present with null, not left out.
  EXPECT_EQ(data["invocation"], (json{{"base", nullptr}, {"root", "."}, {"ticket_scope", nullptr}, {"verb", "check"}}));
  EXPECT_EQ(data["packs"], json::array());
  EXPECT_EQ(data["findings"], json::array());
  EXPECT_EQ(data["suppressed"], json::array());
  EXPECT_EQ(data["exceptions"], json::array());
  ASSERT_TRUE(data["fidelity"].is_array());
  std::vector<std::string> languages;
  for (const json& row : data["fidelity"]) languages.push_back(row["language"]);
  // The order counts beyond this check: the rows are read by index, 0 for opaque and 1 for qvrl.
  EXPECT_EQ(languages, (std::vector<std::string>{"opaque", "qvrl"}));
  const json& qvrl = data["fidelity"][1];
  EXPECT_EQ(qvrl["adapter"], "quorvel-model");
  EXPECT_FALSE(qvrl["not_applicable_rules"].empty());
  EXPECT_EQ(data["fidelity"][0]["not_applicable_rules"], json::array());
  EXPECT_EQ(data["fidelity"][0]["level"], "F0");
  // Rule rows: the model rules examined the one model file; the not-applicable rules have none.
  ASSERT_FALSE(data["rules"].empty());
  for (const json& row : data["rules"]) {
    EXPECT_EQ(row["findings"], 0) << row.dump();
    for (const json& rule : qvrl["not_applicable_rules"]) EXPECT_NE(row["rule"], rule);
  }
  // The flag stays false when no MDL000 row exists, so the test needs both the row and its count
  // of 1.
  bool mdl000 = false;
  for (const json& row : data["rules"]) {
    if (row["rule"] == "MDL000") mdl000 = row["subjects_examined"] == 1;
  }
  EXPECT_TRUE(mdl000) << data["rules"].dump();

  const json echoed = check_data({"--base", "main", "--ticket-scope", "a,b"});
  EXPECT_EQ(echoed["invocation"]["base"], "main");
  // The option's value is split at the comma, so "a,b" comes back as a two-element array. A flat
  // braced list of strings makes a json array, while the list of key and value pairs used for the
  // invocation above makes an object.
  EXPECT_EQ(echoed["invocation"]["ticket_scope"], (json{"a", "b"}));

  // Comes last because it changes the repository. With the configuration file the pack list was
  // present and empty; without it both pack keys are absent.
  fs::remove(repo.path() / "quorvel.toml");
  const json bare = check_data();
  EXPECT_FALSE(bare.contains("packs"));
  EXPECT_FALSE(bare.contains("packs_digest"));
}

// The full output is pinned, including indentation, the order of the counts and the "lines:"
// heading, which is printed even with no rows under it.
TEST_F(SeededRepo, TheTextViewOfARepositoryWithoutFindings) {
  const ProgramRun run = quorvel_in(repo.path(), {"--text", "check"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out,
            "check: ok\n"
            "  counts:\n"
            "    advisory: 0\n"
            "    error: 0\n"
            "    unresolved: 0\n"
            "    warn: 0\n"
            "  lines:\n"
            "  suppressed: 0\n");
  EXPECT_EQ(run.err, "");
}

TEST_F(SeededRepo, SelectorsAccumulateAndSplitAtCommas) {
  json one = check_data({"--only", "SYS,MDL"});
  json two = check_data({"--only", "SYS", "--only", "MDL"});
  // Timing can differ between two otherwise equal runs, so it is removed before the documents are
  // compared.
  one.erase("timing");
  two.erase("timing");
  EXPECT_EQ(one, two);
  // For the seeded repository these two families account for the entire document: a run without
  // selectors yields the same data, and the selectors themselves leave no trace in it.
  json all = check_data();
  all.erase("timing");
  EXPECT_EQ(one, all);
}

TEST_F(SeededRepo, FailuresMapToTheirExitCodes) {
  // One failure: the quorvel.toml to write, the arguments after the verb, and the exit code, error
  // code and start of the message to expect.
  struct Case {
    const char* name;
    std::string toml;
    std::vector<std::string> args;
    int exit_code;
    std::string code;
    std::string message_prefix;
  };
  // The exit code tells the kinds apart: 3 for a configuration that cannot be accepted, 4 for an
  // exclude pattern that loads but fails in the walk, 2 for a bad argument. The last case has an
  // empty configuration, so only its selector can be at fault.
  const std::vector<Case> cases = {
      {"unknown key", "[check]\nfail_onn = \"warn\"\n", {}, 3, "E-CONFIG",
       "unknown key `fail_onn` in [check]; did you mean `fail_on`?"},
      {"not toml", "[check\n", {}, 3, "E-CONFIG", "cannot parse "},
      {"bad exclude", "[check]\nexclude = [\"a/**/[\"]\n", {}, 4, "E-INTERNAL", "E-CHECK-WALK: "},
      {"unknown selector", "", {"--only", "foo"}, 2, "E-USAGE",
       "E-CHECK-ONLY: `foo` is neither a rule family nor a rule id"},
  };
  for (const Case& c : cases) {
    repo.write("quorvel.toml", c.toml);
    std::vector<std::string> args = {"--json", "check"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramRun run = quorvel_in(repo.path(), args);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.name << run.out;
    const json doc = json::parse(run.out);
    EXPECT_EQ(doc["error"]["code"], c.code) << c.name;
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // message begins with the prefix. The rest, such as the parser's own words, is left open.
    EXPECT_EQ(doc["error"]["message"].get<std::string>().rfind(c.message_prefix, 0), 0u) << c.name << run.out;
    // The exceptions list reads the same configuration and has to fail with the same exit code;
    // the walk and selector cases are not tried with it.
    if (c.exit_code == 3) {
      EXPECT_EQ(doc["error"]["remedy"], "fix quorvel.toml as described, then rerun");
      const ProgramRun listed = quorvel_in(repo.path(), {"--json", "exceptions", "list"});
      EXPECT_EQ(listed.exit_code, 3) << c.name;
    }
  }
}

TEST_F(SeededRepo, ARunWritesOnlyTheSharedCacheAndOneTelemetryLine) {
  // Taken before the run and compared after it, so a file the run leaves in the work tree outside
  // the ignored paths shows up as a difference.
  const std::string status = repo.git({"status", "--porcelain"});
  const ProgramRun run = quorvel_in(repo.path(), {"--json", "check"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const fs::path common = repo.path() / ".git";
  EXPECT_TRUE(fs::is_regular_file(common / "nerl" / "cache" / "quorvel" / "cache.sqlite"));
  EXPECT_FALSE(fs::exists(repo.path() / ".quorvel" / "cache.sqlite"));
  // A missing file yields no lines, so the count of exactly one also proves that the file was
  // written.
  std::ifstream telemetry(repo.path() / ".quorvel" / "telemetry.jsonl");
  std::string line;
  std::size_t lines = 0;
  while (std::getline(telemetry, line)) ++lines;
  EXPECT_EQ(lines, 1u);
  EXPECT_EQ(repo.git({"status", "--porcelain"}), status);

  // A linked worktree shares the repository's cache.
  const fs::path linked = repo.path().parent_path() / (repo.path().filename().string() + "-linked");
  repo.git({"worktree", "add", "-q", linked.string()});
  const ProgramRun there = quorvel_in(linked, {"--json", "check"});
  EXPECT_EQ(there.exit_code, 0) << there.err;
  EXPECT_FALSE(fs::exists(linked / ".quorvel" / "cache.sqlite"));
  repo.git({"worktree", "remove", "--force", linked.string()});

  // Outside git the cache lies in the state directory at the root.
  const tolv::testing::TempDir plain;
  // Telemetry is switched off here, so the absent telemetry file below shows that the setting is
  // obeyed. The directory holds no model, and check still exits with 0.
  plain.write("quorvel.toml", "[check]\ntelemetry = false\n");
  EXPECT_EQ(quorvel_in(plain.path(), {"--json", "check"}).exit_code, 0);
  EXPECT_TRUE(fs::is_regular_file(plain.path() / ".quorvel" / "cache.sqlite"));
  EXPECT_FALSE(fs::exists(plain.path() / ".quorvel" / "telemetry.jsonl"));
}

// A model with an error finding and two exceptions, one of which suppresses a finding.
TEST(CheckAndExceptionsList, ShareTheExceptionRecordsAndOnlyCheckGates) {
  // Does not use the seeded fixture, because the test needs a model of its own instead of the one
  // init writes.
  const tolv::testing::TempGitRepo repo;
  repo.write(".gitignore", ".quorvel/\n");
  repo.write("src/lib.rs", "pub fn run() {}\n");
  // The defer on `later` is the exception that suppresses a finding, its MDL005; the accept on
  // `app` matches none. The line breaks matter, as a position in this text is checked below.
  repo.write("design/model.qvrl",
             "quorvel = \"2\";\nmodule model;\n\nnode app {\n  owns \"src/**\";\n}\n\n"
             "node later : trusted {\n  owns \"later/**\";\n  defer MDL005 ticket=\"01J9Z8X7W6V5T4S3R2Q1P0N9M8\" because=\"planned\";\n}\n\n"
             "accept SYS004 on app because=\"nothing to accept yet\";\n");
  repo.commit_all();

  const ProgramRun checked = quorvel_in(repo.path(), {"--json", "check"});
  // A failed gate is a result and not a program error: the exit code is 1 while ok stays true and
  // error stays null.
  EXPECT_EQ(checked.exit_code, 1) << checked.err;
  const json envelope = json::parse(checked.out);
  EXPECT_EQ(envelope["ok"], true);
  EXPECT_EQ(envelope["error"], nullptr);
  EXPECT_EQ(envelope["findings"], json::array());
  const json& data = envelope["data"];
  ASSERT_EQ(data["exceptions"].size(), 2u);
  EXPECT_EQ(data["exceptions"][0]["suppresses"], 1);
  EXPECT_EQ(data["exceptions"][1]["suppresses"], 0);
  ASSERT_EQ(data["suppressed"].size(), 1u);
  EXPECT_EQ(data["suppressed"][0]["exception"], data["exceptions"][0]["id"]);
  EXPECT_EQ(data["suppressed"][0]["finding"]["rule"], "MDL005");
  bool error = false;
  for (const json& finding : data["findings"]) error = error || finding["severity"] == "error";
  EXPECT_TRUE(error);

  const ProgramRun listed = quorvel_in(repo.path(), {"--json", "exceptions", "list"});
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  const json list = json::parse(listed.out);
  EXPECT_EQ(list["verb"], "exceptions.list");
  EXPECT_EQ(list["findings"], json::array());
  EXPECT_EQ(list["data"]["count"], 2);
  // Whole records are compared, including the suppresses counts, so both verbs must arrive at the
  // same result. Listing exits with 0 although the model has an error finding.
  EXPECT_EQ(list["data"]["exceptions"], data["exceptions"]);

  // In text output a failed gate is the error line with the summary and the rows.
  const ProgramRun text = quorvel_in(repo.path(), {"--text", "check"});
  EXPECT_EQ(text.exit_code, 1);
  EXPECT_EQ(text.out, "");
  EXPECT_EQ(text.err.rfind("error[E-NEGATIVE]: 1 error(s), ", 0), 0u) << text.err;
  // Position 4:6 is the name `app`: the fourth line of the model is "node app {", and "node "
  // takes the first five columns.
  EXPECT_NE(text.err.find("\ndesign/model.qvrl:4:6: error MDL008 "), std::string::npos) << text.err;
  // --fail-on none still fails on nothing here: no Unresolved finding is required.
  EXPECT_EQ(quorvel_in(repo.path(), {"--json", "check", "--fail-on", "none"}).exit_code, 0);
}

}  // namespace
