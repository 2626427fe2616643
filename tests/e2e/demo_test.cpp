// examples/shop and scripts/demo, the first things a newcomer runs: the example checks
// clean as committed, and the demo walks the whole loop on a copy of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs quorvel as a child process against the committed shop example and judges it by exit code
// and output. Both tests locate the source tree through source_dir, which records a failure and
// returns an empty path when the variable is unset, so the calling test runs on until one of its
// own assertions stops it. The first test checks a copy in a temporary git repository. The second
// runs the demo script and compares files_below taken before and after, to see that no path in the
// example came or went.
fs::path source_dir() {
  const char* source = std::getenv("QUORVEL_SOURCE_DIR");  // set by CTest
  EXPECT_NE(source, nullptr) << "QUORVEL_SOURCE_DIR is not set";
  return source != nullptr ? fs::path(source) : fs::path();
}

// Directories are listed as well as files, because the recursive iterator yields both; contents
// are not read.
std::vector<std::string> files_below(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    out.push_back(fs::relative(entry.path(), dir).generic_string());
  }
  // Iteration order is unspecified, and the two lists are compared element by element.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ExampleShop, ChecksWithoutAFindingAsCommitted) {
  const fs::path example = source_dir() / "examples" / "shop";
  ASSERT_TRUE(fs::exists(example / "quorvel.lock"));
  const tolv::testing::TempGitRepo repo;
  fs::copy(example, repo.path(), fs::copy_options::recursive);
  repo.commit_all("example shop");

  tolv::testing::RunOptions options;
  options.cwd = repo.path();
  options.env = {{"NERL_LOG", std::nullopt}, {"NO_COLOR", std::nullopt}};
  const auto run = tolv::testing::run_quorvel({"--json", "check"}, options);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  const json data = json::parse(run.out)["data"];
  // Every file has an owner (quorvel.lock included) and the lock matches the code; the
  // one suppressed finding is the deferred payments selector.
  EXPECT_EQ(data["findings"], json::array()) << data["findings"].dump(2);
  // Must be fatal: indexing an empty const array on the next line would be undefined.
  ASSERT_EQ(data["suppressed"].size(), 1u);
  EXPECT_EQ(data["suppressed"][0]["finding"]["rule"], "MDL005");
}

TEST(Demo, WalksTheLoopOnACopyInAtMost120Lines) {
  const fs::path root = source_dir();
  const std::vector<std::string> before = files_below(root / "examples" / "shop");
  const auto bash = tolv::testing::find_on_path("bash");
  ASSERT_TRUE(bash.has_value());
  tolv::testing::RunOptions options;
  options.env = {{"NERL_LOG", std::nullopt}};
  // The script is an argument to bash, so it needs no execute permission of its own.
  const auto run = tolv::testing::run_program(
      *bash, {(root / "scripts" / "demo").string(), tolv::testing::quorvel_binary().string()},
      options);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;

  // Each quorvel step with its exit code, in order.
  std::vector<std::string> steps;
  std::istringstream lines(run.out);
  std::string line;
  std::string command;
  std::size_t count = 0;
  while (std::getline(lines, line)) {
    ++count;
    EXPECT_LE(line.size(), 200u) << line;
    // An exit line is paired with the latest command line: "$ quorvel --text check" followed by
    // "(exit 0)" becomes "quorvel --text check (exit 0)". Exit lines of other commands are
    // dropped, so the script may run them freely between the steps.
    if (line.rfind("$ ", 0) == 0) command = line.substr(2);
    if (line.rfind("(exit ", 0) == 0 && command.rfind("quorvel ", 0) == 0)
      steps.push_back(command + " " + line);
  }
  EXPECT_LE(count, 120u) << run.out;
  const std::vector<std::string> want = {
      "quorvel --text check (exit 0)",
      "quorvel --text check (exit 1)",
      "quorvel --text ack src/orders/mod.rs::total --reason \"orders get a 10% discount\" (exit 0)",
      "quorvel --text check (exit 0)",
      "quorvel --text fmt --check (exit 0)",
      "quorvel --text doctor (exit 0)",
  };
  EXPECT_EQ(steps, want) << run.out;
  EXPECT_NE(run.out.find("error SYS007"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("ack: 1 entries"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("\"$schema\""), std::string::npos) << "the demo prints no schema";

  EXPECT_EQ(files_below(root / "examples" / "shop"), before)
      << "the demo changed the committed example";
}

}  // namespace
