/*
 * Checks environment lookup, file ownership and executable tests, and the random byte source
 * against the real system. The process environment is shared state, so the variable names are ones
 * that other code is unlikely to use.
 */
#include "tolv/platform/environment.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/temp_dir.hpp"

namespace {

namespace platform = tolv::platform;

TEST(Environment, UnsetAndEmptyVariablesDiffer) {
  ::setenv("TOLV_PLATFORM_EMPTY", "", 1);
  ::unsetenv("TOLV_PLATFORM_UNSET");
  EXPECT_EQ(platform::get_env("TOLV_PLATFORM_EMPTY"), std::string());
  EXPECT_FALSE(platform::get_env("TOLV_PLATFORM_UNSET").has_value());
}

TEST(Environment, OwnershipAndExecutableChecks) {
  tolv::testing::TempDir dir;
  auto file = dir.write("f.txt", "x");
  EXPECT_TRUE(platform::owned_by_current_user(file));
  EXPECT_FALSE(platform::owned_by_current_user(dir.path() / "missing"));
  EXPECT_FALSE(platform::is_executable_file(file));
  // A directory usually has its execute bits set, yet it does not count as an executable file.
  EXPECT_FALSE(platform::is_executable_file(dir.path()));
  EXPECT_TRUE(platform::is_executable_file("/bin/sh"));
  auto exe = platform::current_exe();
  ASSERT_TRUE(exe.has_value());
  EXPECT_TRUE(exe->is_absolute());
}

TEST(Environment, RandomBytesAreFilled) {
  unsigned char a[32] = {}, b[32] = {};
  ASSERT_TRUE(platform::random_bytes(a, sizeof a));
  ASSERT_TRUE(platform::random_bytes(b, sizeof b));
  // Two equal draws of 32 bytes have a chance of 1 in 2^256, so equality means unfilled or
  // repeated output.
  EXPECT_NE(std::string(reinterpret_cast<char*>(a), 32), std::string(reinterpret_cast<char*>(b), 32));
}

}  // namespace
