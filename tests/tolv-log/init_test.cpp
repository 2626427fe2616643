#include "tolv/log/init.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace {

using Kind = tolv::log::LogInitError::Kind;
using tolv::log::init_logging;
using tolv::log::Level;

TEST(VerbosityLevel, CountsMapToWarnInfoDebugAndTrace) {
  EXPECT_EQ(tolv::log::level_for_verbosity(0), Level::Warn);
  EXPECT_EQ(tolv::log::level_for_verbosity(1), Level::Info);
  EXPECT_EQ(tolv::log::level_for_verbosity(2), Level::Debug);
  EXPECT_EQ(tolv::log::level_for_verbosity(3), Level::Trace);
  EXPECT_EQ(tolv::log::level_for_verbosity(200), Level::Trace);
}

// One test, because installing the receiver is once per process: the refusals come first
// (they install nothing), then a successful install, then the second call.
TEST(InitLogging, RefusesBadFiltersThenInstallsOnce) {
  setenv("NERL_LOG", "  tolv=verbose \t", 1);
  auto bad = init_logging("quorvel", 0, false);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, Kind::InvalidFilter);
  EXPECT_EQ(bad.error().value, "tolv=verbose");
  EXPECT_EQ(bad.error().message().rfind("invalid NERL_LOG filter tolv=verbose: invalid level", 0),
            0u)
      << bad.error().message();

  setenv("NERL_LOG", "debug\xFF", 1);
  auto not_unicode = init_logging("quorvel", 0, false);
  ASSERT_FALSE(not_unicode);
  EXPECT_EQ(not_unicode.error().message(), "NERL_LOG is not valid unicode");

  // Blank: the verbosity decides.
  setenv("NERL_LOG", " \t ", 1);
  EXPECT_TRUE(init_logging("quorvel", 2, false));
  EXPECT_TRUE(tolv::log::enabled(Level::Debug, "tolv_cli::cli"));
  EXPECT_FALSE(tolv::log::enabled(Level::Trace, "tolv_cli::cli"));

  unsetenv("NERL_LOG");
  auto again = init_logging("quorvel", 0, false);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "a global tracing subscriber is already installed");
  EXPECT_TRUE(tolv::log::enabled(Level::Debug, "tolv_cli::cli"));
}

}  // namespace
