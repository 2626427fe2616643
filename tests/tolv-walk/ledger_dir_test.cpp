/*
 * Runs ledger_dir on temporary directories with various nerl.toml texts and checks both the
 * returned string and the debug line that tells where it came from. A string at tickets.dir comes
 * back unchanged; a missing file, a missing or non-string value, or text that does not parse gives
 * "tickets".
 */
#include "tolv/walk/ledger_dir.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "tolv/log/receiver.hpp"

namespace tolv::walk {
namespace {

TEST(LedgerDirTest, MissingFileGivesTheDefault) {
  tolv::testing::TempDir dir;
  log::LogCapture capture("debug");
  EXPECT_EQ(ledger_dir(dir.path()), "tickets");
  EXPECT_TRUE(capture.contains("no [tickets] dir in nerl.toml; default ledger dir")) << capture.text();
}

TEST(LedgerDirTest, ConfiguredOrDefaultDirectory) {
  struct Case {
    const char* toml;
    const char* expected;
  };
  // An empty string still counts as configured, so it comes back empty and not as "tickets".
  const Case cases[] = {
      {"[tickets]\ndir = \"work/tickets/\"\n", "work/tickets/"},
      {"[tickets]\ndir = \"\"\n", ""},
      {"tickets = { dir = \"ledger\" }\n", "ledger"},
      {"[tickets]\ndir = 3\n", "tickets"},
      {"tickets = \"ledger\"\n", "tickets"},
      {"[tickets]\nother = \"x\"\n", "tickets"},
      {"[tickets\ndir = \"x\"\n", "tickets"},
      {"[tickets]\ndir = \"x\xff\"\n", "tickets"},
  };
  // The text sets dir to "d" correctly, so a result of "tickets" shows that the key with 32000
  // `.a` parts spoils the whole file.
  std::string deep = "[tickets]\ndir = \"d\"\nx";
  for (int i = 0; i < 32000; ++i) deep += ".a";
  deep += " = 1\n";
  for (const Case& c : cases) {
    tolv::testing::TempDir dir;
    dir.write("nerl.toml", c.toml);
    EXPECT_EQ(ledger_dir(dir.path()), c.expected) << c.toml;
  }
  // Nesting that would crash the TOML reader counts as a file that does not parse.
  tolv::testing::TempDir dir;
  dir.write("nerl.toml", deep);
  EXPECT_EQ(ledger_dir(dir.path()), "tickets");
}

TEST(LedgerDirTest, ConfiguredDirectoryIsLogged) {
  tolv::testing::TempDir dir;
  dir.write("nerl.toml", "[tickets]\ndir = \"t2\"\n");
  log::LogCapture capture("debug");
  EXPECT_EQ(ledger_dir(dir.path()), "t2");
  EXPECT_TRUE(capture.contains("ledger dir read from nerl.toml [tickets]")) << capture.text();
  EXPECT_TRUE(capture.contains("t2")) << capture.text();
}

}  // namespace
}  // namespace tolv::walk
