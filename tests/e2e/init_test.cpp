// The init verb on real trees: knobs, the seeded model, the .gitignore entry, repeats and
// failures that leave earlier steps done.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

tolv::testing::ProgramRun init_in(const tolv::testing::TempDir& dir, std::vector<std::string> extra = {}) {
  tolv::testing::RunOptions options;
  options.cwd = dir.path();
  options.env = {{"NERL_LOG", std::nullopt}, {"NO_COLOR", std::nullopt}};
  extra.push_back("init");
  return tolv::testing::run_quorvel(extra, options);
}

TEST(InitVerb, AnEmptyDirectoryGetsEverythingAndARerunIsAlready) {
  const tolv::testing::TempDir dir;
  const auto first = init_in(dir);
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
  const json doc = json::parse(first.out);
  EXPECT_EQ(doc["already"], false);
  EXPECT_EQ(doc["data"]["config"]["created"], true);
  EXPECT_EQ(doc["data"]["config"]["added"][0], "check.fail_on");
  EXPECT_EQ(doc["data"]["model"], json({{"changed", true}, {"target", "design/model.qvrl"}}));
  EXPECT_EQ(doc["data"]["gitignore"], json({{"changed", true}, {"target", ".gitignore"}}));
  EXPECT_EQ(dir.read("design/model.qvrl"), "quorvel = \"2\";\nmodule model;\n");
  EXPECT_EQ(dir.read(".gitignore"), ".quorvel/\n");
  const std::string toml = dir.read("quorvel.toml");
  // Every materialisable knob, tables by name; [perf] writes nothing.
  const char* source = std::getenv("QUORVEL_SOURCE_DIR");
  const fs::path golden = fs::path(source != nullptr ? source : ".") / "tests/e2e/golden/init.quorvel.toml";
  if (std::getenv("QUORVEL_UPDATE_GOLDEN") != nullptr) std::ofstream(golden, std::ios::binary) << toml;
  std::ifstream in(golden, std::ios::binary);
  std::ostringstream want;
  want << in.rdbuf();
  EXPECT_EQ(toml, want.str());
  EXPECT_EQ(toml.find("[perf]"), std::string::npos);

  const auto again = init_in(dir, {"--text"});
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(again.out.rfind("init: ok (already)\n", 0), 0u) << again.out;
  EXPECT_EQ(dir.read("quorvel.toml"), toml);
}

TEST(InitVerb, GitignoreLinesThatCountAndThoseThatDoNot) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" \t/.quorvel \t\n", " \t/.quorvel \t\n"},
      {"a\r\n.quorvel/\r\n", "a\r\n.quorvel/\r\n"},
      {".quorvel/*\n", ".quorvel/*\n.quorvel/\n"},
      {"/.quorvel/**\n", "/.quorvel/**\n.quorvel/\n"},
      {".QUORVEL\n", ".QUORVEL\n.quorvel/\n"},
      {"target", "target\n.quorvel/\n"},
      {"", ".quorvel/\n"},
      {"x\r\n", "x\r\n.quorvel/\n"},
  };
  for (const auto& [before, after] : cases) {
    const tolv::testing::TempDir dir;
    dir.write(".gitignore", before);
    dir.write("elsewhere/m.qvrl", "quorvel = \"2\";\n");
    const auto run = init_in(dir);
    ASSERT_EQ(run.exit_code, 0) << run.out;
    EXPECT_EQ(dir.read(".gitignore"), after) << before;
    // A model elsewhere means no seed.
    EXPECT_FALSE(fs::exists(dir.path() / "design/model.qvrl"));
  }
}

TEST(InitVerb, AModelFileTheWalkDoesNotSeeStillPreventsTheSeed) {
  const tolv::testing::TempDir dir;
  dir.write("quorvel.toml", "[check]\nexclude = [\"design/**\"]\n");
  dir.write("design/model.qvrl", "mine\n");
  const auto run = init_in(dir);
  ASSERT_EQ(run.exit_code, 0) << run.out;
  EXPECT_EQ(json::parse(run.out)["data"]["model"]["changed"], false);
  EXPECT_EQ(dir.read("design/model.qvrl"), "mine\n");
}

TEST(InitVerb, FailuresNameWhatCouldNotBeDoneAndKeepEarlierSteps) {
  {
    const tolv::testing::TempDir dir;
    dir.write("design", "a plain file");
    const auto run = init_in(dir);
    EXPECT_EQ(run.exit_code, 4);
    EXPECT_NE(json::parse(run.out)["error"]["message"].get<std::string>().find(
                  "cannot create " + (dir.path() / "design").string() + ": "),
              std::string::npos)
        << run.out;
    EXPECT_TRUE(fs::exists(dir.path() / "quorvel.toml"));
  }
  for (const bool as_directory : {true, false}) {
    const tolv::testing::TempDir dir;
    if (as_directory) {
      fs::create_directories(dir.path() / ".gitignore");
    } else {
      dir.write(".gitignore", "\xff\xfe\n");
    }
    const auto run = init_in(dir);
    EXPECT_EQ(run.exit_code, 4);
    EXPECT_NE(json::parse(run.out)["error"]["message"].get<std::string>().find(
                  "cannot read " + (dir.path() / ".gitignore").string() + ": "),
              std::string::npos)
        << run.out;
    EXPECT_EQ(dir.read("design/model.qvrl"), "quorvel = \"2\";\nmodule model;\n");
  }
  {
    const tolv::testing::TempDir dir;
    dir.write("quorvel.toml", "compute = { effects = \"x\" }\n");
    const auto run = init_in(dir);
    EXPECT_EQ(run.exit_code, 3) << run.out;
    EXPECT_EQ(json::parse(run.out)["error"]["code"], "E-CONFIG");
    EXPECT_EQ(json::parse(run.out)["error"]["message"], "invalid [compute]: `compute` is not a table");
  }
}

TEST(InitVerb, LinksAreNeverWrittenThroughToOutsideTheRepository) {
  const tolv::testing::TempDir outside;
  outside.write("victim", "keep\n");
  const tolv::testing::TempDir dir;
  fs::create_symlink(outside.path() / "victim", dir.path() / ".gitignore");
  fs::create_directories(dir.path() / "design");
  fs::create_symlink(dir.path() / "nowhere.qvrl", dir.path() / "design/model.qvrl");
  const auto run = init_in(dir);
  EXPECT_EQ(run.exit_code, 4) << run.out;
  EXPECT_EQ(outside.read("victim"), "keep\n");
  // The dangling link counts as a model in place: nothing was written through it.
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere.qvrl"));
}

}  // namespace
