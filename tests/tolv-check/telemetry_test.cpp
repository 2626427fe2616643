// The telemetry line: its exact bytes, and appending it to the state directory without
// ever following a link or disturbing the run.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "tolv/cache/cache.hpp"
#include "tolv/check/telemetry.hpp"
#include "tolv/log/receiver.hpp"

namespace tolv::check {
namespace {

namespace fs = std::filesystem;

// Whole seconds since the Unix epoch; the tests pair it with a nanosecond part.
constexpr std::int64_t k20250301T102030 = 1740824430;

TEST(TelemetryLine, TheSampleLineIsByteExact) {
  const std::vector<StageTiming> timings = {{"walk", 4, true}};
  // The 250000000 nanoseconds print as ".25" without trailing zeros. The two hit counters are
  // written as one sum, 1 + 2 = 3.
  EXPECT_EQ(telemetry_line({k20250301T102030, 250000000}, timings, RunStats{12, 1, 2},
                           FindingCounts{0, 1, 0, 0}),
            "{\"at\":\"2025-03-01T10:20:30.25Z\",\"duration_ms\":[{\"name\":\"walk\",\"ms\":4,"
            "\"budgeted\":true}],"
            "\"budget_ms\":4,\"tools_ms\":0,\"files\":12,\"cached_hits\":3,"
            "\"findings\":{\"error\":0,\"warn\":1,\"advisory\":0,\"unresolved\":0}}\n");
}

TEST(TelemetryLine, EscapesStageNamesAndSplitsBudgetedFromToolTime) {
  // Quotes, backslashes and control bytes must be escaped to keep the record on one valid line,
  // while the UTF-8 letter passes through unchanged. Budgeted stages sum to 5 + 6 = 11 and the
  // others to 7 + 1 = 8.
  const std::vector<StageTiming> timings = {{"walk", 5, true},
                                            {"tool \"z\\q\"\x01\t\xC3\xA9", 7, false},
                                            {"repo:model", 6, true},
                                            {"lint", 1, false}};
  EXPECT_EQ(telemetry_line({k20250301T102030, 0}, timings, RunStats{}, FindingCounts{1, 2, 3, 4}),
            "{\"at\":\"2025-03-01T10:20:30Z\",\"duration_ms\":[{\"name\":\"walk\",\"ms\":5,"
            "\"budgeted\":true},"
            "{\"name\":\"tool \\\"z\\\\q\\\"\\u0001\\t\xC3\xA9\",\"ms\":7,\"budgeted\":false},"
            "{\"name\":\"repo:model\",\"ms\":6,\"budgeted\":true},{\"name\":\"lint\",\"ms\":1,"
            "\"budgeted\":false}],"
            "\"budget_ms\":11,\"tools_ms\":8,\"files\":0,\"cached_hits\":0,"
            "\"findings\":{\"error\":1,\"warn\":2,\"advisory\":3,\"unresolved\":4}}\n");
}

// A zero fraction is left out of the time, and the empty list still yields every field.
TEST(TelemetryLine, NoTimingsGivesAnEmptyListAndZeroSums) {
  const std::string line = telemetry_line({0, 0}, {}, RunStats{}, FindingCounts{});
  EXPECT_EQ(
      line,
      "{\"at\":\"1970-01-01T00:00:00Z\",\"duration_ms\":[],\"budget_ms\":0,\"tools_ms\":0,"
      "\"files\":0,"
      "\"cached_hits\":0,\"findings\":{\"error\":0,\"warn\":0,\"advisory\":0,\"unresolved\":0}}\n");
}

TEST(FindingCounts, CountsEachSeverity) {
  std::vector<rules::Finding> findings;
  for (rules::Severity s : {rules::Severity::Warn, rules::Severity::Unresolved,
                            rules::Severity::Warn, rules::Severity::Error}) {
    rules::Finding f{*rules::parse_rule_id("READ001")};
    f.severity = s;
    findings.push_back(f);
  }
  // The order is error, warn, advisory, unresolved; no advisory finding was added, so the third
  // count is 0.
  EXPECT_EQ(count_findings(findings), (FindingCounts{1, 2, 0, 1}));
}

// append() and line() use the same time, timings and default counts, so line() is exactly what one
// append() must add to the file.
class Append : public ::testing::Test {
 protected:
  tolv::testing::TempDir repo;
  const std::vector<StageTiming> timings = {{"walk", 4, true}};

  void append() {
    append_telemetry_line({k20250301T102030, 0}, repo.path(), ".quorvel", timings, {}, {});
  }
  std::string line() const { return telemetry_line({k20250301T102030, 0}, timings, {}, {}); }
};

TEST_F(Append, CreatesTheDirectoryAndAppendsOneLinePerRun) {
  tolv::log::LogCapture log("debug");
  append();
  append();
  // The state directory did not exist before the first call, and the second call must add to the
  // file, not replace it.
  EXPECT_EQ(repo.read(".quorvel/telemetry.jsonl"), line() + line());
  EXPECT_TRUE(log.contains("tolv_check::telemetry: telemetry line appended")) << log.text();
}

TEST_F(Append, ALastLineWithoutLineFeedIsAppendedToAsItIs) {
  repo.write(".quorvel/telemetry.jsonl", "{\"partial\":1}");
  append();
  // No line feed is inserted first, so the new record ends up on the same line as the partial one.
  EXPECT_EQ(repo.read(".quorvel/telemetry.jsonl"), "{\"partial\":1}" + line());
}

TEST_F(Append, AFileInPlaceOfTheStateDirectoryIsAWarningAndStaysAsItWas) {
  repo.write(".quorvel", "not a directory");
  tolv::log::LogCapture log("warn");
  // append() returns normally here: a failed write is reported as a warning and does not stop the
  // run.
  append();
  EXPECT_TRUE(log.contains("tolv_check::telemetry: telemetry not written err=\"Not a directory\""))
      << log.text();
  EXPECT_EQ(repo.read(".quorvel"), "not a directory");
}

// Puts a link or a fifo where the directory or file should be. Each case must end in a warning,
// with nothing written or created in the other directory.
TEST_F(Append, LinksAreNeverFollowed) {
  const tolv::testing::TempDir outside;
  outside.write("profile", "export A=1\n");
  struct Case {
    std::string name;
    std::function<void()> arrange;
  };
  const std::vector<Case> cases = {
      {"state directory linked",
       [&] { fs::create_directory_symlink(outside.path(), repo.path() / ".quorvel"); }},
      {"file linked",
       [&] {
         fs::create_directories(repo.path() / ".quorvel");
         fs::create_symlink(outside.path() / "profile", repo.path() / ".quorvel/telemetry.jsonl");
       }},
      {"dangling file link",
       [&] {
         fs::create_directories(repo.path() / ".quorvel");
         fs::create_symlink(outside.path() / "new", repo.path() / ".quorvel/telemetry.jsonl");
       }},
      {"fifo",
       [&] {
         fs::create_directories(repo.path() / ".quorvel");
         // Opening a fifo for writing normally blocks until there is a reader, and there is none
         // here, so this case also shows that the append does not hang.
         ASSERT_EQ(::mkfifo((repo.path() / ".quorvel/telemetry.jsonl").c_str(), 0600), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the arrangement of the case before. remove_all deletes a link itself and not its
    // target, so the outside directory survives.
    fs::remove_all(repo.path() / ".quorvel");
    c.arrange();
    tolv::log::LogCapture log("warn");
    append();
    EXPECT_TRUE(log.contains("telemetry not written err=")) << log.text();
    // The three checks match the link cases: the linked file keeps its content, the dangling link
    // does not create its target, and the linked directory receives no telemetry file.
    EXPECT_EQ(outside.read("profile"), "export A=1\n");
    EXPECT_FALSE(fs::exists(outside.path() / "new"));
    EXPECT_FALSE(fs::exists(outside.path() / "telemetry.jsonl"));
  }
  fs::remove_all(repo.path() / ".quorvel");
}

TEST(RunTelemetry, OffCreatesNothingAndOnAppendsTheRunsCounts) {
  // In a git repository the cache lives below .git, so nothing else makes .quorvel/.
  const tolv::testing::TempGitRepo repo;
  { const cache::ResultCache cache = cache::select_cache_dir(repo.path(), ".quorvel"); }
  CheckRun run;
  // The duration is given in nanoseconds: 4000000 becomes 4 ms in the line.
  run.stage_timings.record("walk", 0, 4000000, true);
  run.counters = RunStats{3, 0, 2};
  rules::Finding f{*rules::parse_rule_id("READ001")};
  f.severity = rules::Severity::Unresolved;
  run.findings.push_back(f);
  const time::FixedClock clock({k20250301T102030, 0});

  CheckConfig check;
  check.telemetry = false;
  append_run_telemetry(check, clock, repo.path(), ".quorvel", run);
  // Switched off, the call must not even create the state directory, let alone the file.
  EXPECT_FALSE(fs::exists(repo.path() / ".quorvel"));

  check.telemetry = true;
  append_run_telemetry(check, clock, repo.path(), ".quorvel", run);
  // The file count, the hits (0 + 2) and the one unresolved finding all come from `run`, and the
  // time from the fixed clock, so the line can be compared byte for byte.
  EXPECT_EQ(repo.read(".quorvel/telemetry.jsonl"),
            "{\"at\":\"2025-03-01T10:20:30Z\",\"duration_ms\":[{\"name\":\"walk\",\"ms\":4,"
            "\"budgeted\":true}],"
            "\"budget_ms\":4,\"tools_ms\":0,\"files\":3,\"cached_hits\":2,"
            "\"findings\":{\"error\":0,\"warn\":0,\"advisory\":0,\"unresolved\":1}}\n");
}

}  // namespace
}  // namespace tolv::check
