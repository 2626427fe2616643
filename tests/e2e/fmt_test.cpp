// The fmt verb on real trees: rewrites, --check as a gate, damaged files left alone.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace {

using nlohmann::json;

// Runs `fmt` in temporary directories and checks the exit code, the JSON document and the text
// left on disk. run_in returns the result without judging it, because the tests expect exit codes
// from 0 to 3. The steps of the first test share one directory and depend on their order: the
// check must see the unformatted file, the rewrite then changes it, and the last run finds nothing
// to do.
tolv::testing::ProgramRun run_in(const tolv::testing::TempDir& dir, std::vector<std::string> args) {
  tolv::testing::RunOptions options;
  options.cwd = dir.path();
  options.env = {{"NERL_LOG", std::nullopt}, {"NO_COLOR", std::nullopt}};
  return tolv::testing::run_quorvel(args, options);
}

constexpr const char* kCanonical = "quorvel = \"2\";\nmodule shop;\n";

TEST(FmtVerb, RewritesOnlyWhatDiffersAndLeavesDamagedFilesAlone) {
  const tolv::testing::TempDir dir;
  // One file for each outcome: a differs from the canonical text only in spacing, b already
  // matches it, c holds a backtick hole and d has no version line. The last two are skipped.
  dir.write("design/a.qvrl", "quorvel = \"2\";\nmodule   shop;\n");
  dir.write("design/b.qvrl", kCanonical);
  dir.write("design/c.qvrl", "quorvel = \"2\";\nnode n { ` }\n");
  dir.write("design/d.qvrl", "node n {}\n");

  const auto check = run_in(dir, {"fmt", "--check"});
  EXPECT_EQ(check.exit_code, 1);
  const json doc = json::parse(check.out);
  // In JSON a failed gate is still an ok document with a null error; only the exit code and the
  // data tell. Text mode reports the same result as an error on stderr.
  EXPECT_EQ(doc["ok"], true);
  EXPECT_EQ(doc["error"], nullptr);
  EXPECT_EQ(doc["warnings"], json::array());
  EXPECT_EQ(doc["data"]["check"], true);
  // Skipped files are counted too: 1 changed, 2 skipped and 1 already canonical make 4.
  EXPECT_EQ(doc["data"]["files"], 4);
  EXPECT_EQ(doc["data"]["changed"], json({"design/a.qvrl"}));
  EXPECT_EQ(doc["data"]["skipped"].size(), 2u);
  EXPECT_EQ(dir.read("design/a.qvrl"), "quorvel = \"2\";\nmodule   shop;\n");
  const auto text = run_in(dir, {"--text", "fmt", "--check"});
  EXPECT_NE(text.err.find("error[E-NEGATIVE]: 1 file(s) not formatted, 2 file(s) not checkable: design/a.qvrl, "
                          "design/c.qvrl, design/d.qvrl"),
            std::string::npos)
      << text.err;

  const auto rewrite = run_in(dir, {"fmt"});
  // Without --check the damaged files do not fail the run; they become the two warnings below.
  EXPECT_EQ(rewrite.exit_code, 0) << rewrite.out;
  const json done = json::parse(rewrite.out);
  EXPECT_EQ(done["already"], false);
  EXPECT_EQ(done["data"]["changed"], json({"design/a.qvrl"}));
  ASSERT_EQ(done["warnings"].size(), 2u);
  EXPECT_EQ(done["warnings"][0].get<std::string>().rfind("design/c.qvrl: design/c.qvrl: not rewritten, ", 0), 0u);
  EXPECT_NE(rewrite.err.find("fmt skipped a damaged file"), std::string::npos);
  EXPECT_EQ(dir.read("design/a.qvrl"), kCanonical);
  EXPECT_EQ(dir.read("design/c.qvrl"), "quorvel = \"2\";\nnode n { ` }\n");

  const auto again = run_in(dir, {"fmt"});
  // The two damaged files are still there, so `already` depends on whether anything was rewritten,
  // not on whether every file could be.
  EXPECT_EQ(json::parse(again.out)["already"], true);
}

TEST(FmtVerb, NoModelFilesIsAlreadyWithOrWithoutCheck) {
  const tolv::testing::TempDir dir;
  dir.write("README.md", "# r\n");
  // The first element spells out its type because a nested braced list gives the loop nothing to
  // deduce from; the second then converts to it.
  for (std::vector<std::string> args : {std::vector<std::string>{"fmt"}, {"fmt", "--check"}}) {
    const auto run = run_in(dir, args);
    EXPECT_EQ(run.exit_code, 0);
    const json doc = json::parse(run.out);
    EXPECT_EQ(doc["already"], true);
    // The `check` field must mirror the flag: one argument expects false, two expect true.
    EXPECT_EQ(doc["data"], json({{"changed", json::array()}, {"check", args.size() == 2}, {"files", 0},
                                 {"skipped", json::array()}}));
  }
  const auto dry = run_in(dir, {"fmt", "--dry-run"});
  EXPECT_EQ(dry.exit_code, 2);
}

TEST(FmtVerb, ABadCheckTableIsAConfigRefusal) {
  const tolv::testing::TempDir dir;
  dir.write("quorvel.toml", "[check]\nsize_cap = \"big\"\n");
  const auto run = run_in(dir, {"fmt"});
  EXPECT_EQ(run.exit_code, 3);
  const json doc = json::parse(run.out);
  EXPECT_EQ(doc["error"]["code"], "E-CONFIG");
  EXPECT_EQ(doc["error"]["remedy"], "fix quorvel.toml as described, then rerun");
}

}  // namespace
