// Black-box tests of the built quorvel binary.
#include <gtest/gtest.h>

#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace {

using tolv::testing::run_quorvel;

TEST(Version, LongAndShortFlagsPrintProductAndVersion) {
  for (const char* flag : {"--version", "-V"}) {
    auto run = run_quorvel({flag});
    EXPECT_EQ(run.exit_code, 0) << flag;
    // The whole output is compared, so the newline counts and the literal has to move with the
    // product version.
    EXPECT_EQ(run.out, "quorvel 0.532.0\n") << flag;
  }
}

TEST(Version, RunsInsideATemporaryGitRepository) {
  tolv::testing::TempGitRepo repo;
  repo.write("README.md", "# fixture\n");
  repo.commit_all();
  tolv::testing::RunOptions options;
  // The working directory is the repository, which already has a commit when the binary starts.
  options.cwd = repo.path();
  auto run = run_quorvel({"--version"}, options);
  EXPECT_EQ(run.exit_code, 0);
}

}  // namespace
