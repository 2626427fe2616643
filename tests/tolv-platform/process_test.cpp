/*
 * Starts real child processes, through a helper that captures both streams and through spawn
 * directly, and checks how their ends are reported. It relies on /bin/sh.
 */
#include "tolv/platform/process.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace {

using tolv::platform::ExitStatus;
using tolv::testing::run_program;

TEST(Process, CapturesBothStreamsExitCodeAndWorkingDirectory) {
  tolv::testing::TempDir dir;
  tolv::testing::RunOptions options;
  options.cwd = dir.path();
  options.env = {{"PROBE_VALUE", "seen"}};
  auto run = run_program("/bin/sh", {"-c", "pwd; echo \"$PROBE_VALUE\" >&2; exit 3"}, options);
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_EQ(run.out, dir.path().string() + "\n");
  EXPECT_EQ(run.err, "seen\n");
}

TEST(Process, MissingProgramIsASpawnError) {
  tolv::platform::SpawnRequest request;
  request.program = "/nonexistent/program";
  auto child = tolv::platform::spawn(request);
  // Failure to start comes back as an error value, so the child must be tested before it is used.
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error().code, "E-EXEC-SPAWN");
}

TEST(Process, KillGroupEndsTheChildAndWhatItStarted) {
  tolv::platform::SpawnRequest request;
  request.program = "/bin/sh";
  request.arguments = {"-c", "sleep 30 & sleep 30"};
  auto child = tolv::platform::spawn(request);
  ASSERT_TRUE(child);
  // The shell is still waiting for its second sleep, so polling finds no status yet.
  EXPECT_FALSE(child->try_wait().has_value());
  child->kill_group();
  auto status = child->wait();
  ASSERT_TRUE(status);
  // A death by signal is its own kind, and its value is the signal number, not an exit code.
  EXPECT_EQ(status->kind, ExitStatus::Kind::Signalled);
  EXPECT_EQ(status->value, SIGKILL);
}

}  // namespace
