/*
 * Checks how instants become UTC text and how the clocks hand them out. A stamp holds seconds from
 * the Unix epoch and nanoseconds. A fixed clock must repeat its instant, the system clock must
 * give a plausible live one, and pinning a clock must log the instant it then returns.
 */
#include "tolv/time/clock.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "tolv/log/receiver.hpp"

namespace {

using tolv::time::Stamp;

// Trailing zeros of the fraction are dropped, and the point goes with a zero fraction: 100000000
// ns prints as ".1", while 1 ns needs nine digits.
TEST(FormatTimestamp, TrimsTheFractionAndPadsEveryField) {
  struct Case {
    Stamp stamp;
    const char* text;
  } cases[] = {
      {{0, 0}, "1970-01-01T00:00:00Z"},
      {{0, 1}, "1970-01-01T00:00:00.000000001Z"},
      {{0, 100000000}, "1970-01-01T00:00:00.1Z"},
      {{0, 500000000}, "1970-01-01T00:00:00.5Z"},
      {{1709622489, 0}, "2024-03-05T07:08:09Z"},
      {{951782400, 0}, "2000-02-29T00:00:00Z"},
      {{-1, 0}, "1969-12-31T23:59:59Z"},
      // Half a second before the epoch: seconds and nanoseconds both negative.
      {{0, -500000000}, "1969-12-31T23:59:59.5Z"},
      {{253402300799, 999999999}, "9999-12-31T23:59:59.999999999Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tolv::time::format_timestamp(c.stamp), c.text) << c.stamp.seconds;
  }
}

TEST(Stamp, DisplayShowsWholeSecondsAndDebugShowsTheFraction) {
  const Stamp s{1709622489, 250000000};
  EXPECT_EQ(s.display(), "2024-03-05T07:08:09Z");
  EXPECT_EQ(s.debug(), "Stamp(2024-03-05T07:08:09.25Z)");
  EXPECT_EQ(tolv::time::FixedClock(s).debug(), "FixedClock(Stamp(2024-03-05T07:08:09.25Z))");
}

TEST(FixedClock, ReturnsThePinnedInstantOnEveryThreadAndKeepsItsDate) {
  // One second before midnight UTC: the date stays the pinned one however long a
  // command runs.
  const tolv::time::FixedClock clock(Stamp{1709683199, 999999999});
  Stamp from_thread;
  std::thread t([&] { from_thread = clock.now(); });
  // Joining first orders the thread's write to from_thread before the read below.
  t.join();
  EXPECT_EQ(from_thread, clock.now());
  EXPECT_EQ(clock.today(), (tolv::time::Date{2024, 3, 5}));
}

TEST(SystemClock, ReadsTheWallClockWithSubSecondResolution) {
  const Stamp a = tolv::time::SystemClock().now();
  // The floor is far above zero, so a clock counting from boot would fail.
  EXPECT_GT(a.seconds, 1700000000);
  EXPECT_GE(a.nanos, 0);
  EXPECT_LT(a.nanos, 1000000000);
}

TEST(PinClock, LogsTheInstantInWholeSeconds) {
  // Created before the clock is pinned, so that the line logged by pinning is caught.
  tolv::log::LogCapture capture("debug");
  const auto clock = tolv::time::pin_clock();
  const auto at = clock.now();
  EXPECT_TRUE(capture.contains("clock pinned for the command at=\"" + at.display() + "\""))
      << capture.text();
}

}  // namespace
