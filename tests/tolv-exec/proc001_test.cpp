#include "tolv/exec/proc001.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace {

using tolv::exec::scan_file_for_spawns;
using tolv::exec::scan_process_spawns;
using tolv::exec::SpawnHit;

TEST(Proc001, ReportsLineColumnAndTrimmedText) {
  auto hits = scan_file_for_spawns("f.rs", "    let out = std::process::Command::new(x);\n");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0], (SpawnHit{"f.rs", 1, 15, "let out = std::process::Command::new(x);"}));
}

TEST(Proc001, WhichUsesAreSpawningApis) {
  struct Case {
    const char* line;
    bool hit;
  } cases[] = {
      {"use std::process::{Command, Stdio};", true},
      {"use std::process::{ExitCode, Child};", true},
      {"use std::process::{ExitCode};", false},
      {"use std::process::{self};", false},
      {"use std::process::{Command as C};", true},
      {"use std::process::*;", true},
      {"std::process::exit(1);", false},
      {"let c = process::Commands::new();", false},
      {"myprocess::spawn(x);", true},
      {"tokio::process::Command::new(x)", true},
      {"use std::process::{\n  Child,\n};", true},
      {"// std::process::Command", false},
      {"let s = \"std::process::Command\";", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(!scan_file_for_spawns("f.rs", c.line).empty(), c.hit) << c.line;
  }
}

TEST(Proc001, BlockCommentsSpanLinesAndOneHitPerLine) {
  auto hits = scan_file_for_spawns("f.rs",
                                   "/* start\n process::Command\n end */ let a = process::spawn(); process::Command::new();\n");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].line, 3u);
  EXPECT_EQ(hits[0].column, 17u);
}

TEST(Proc001, CrlfLinesReportTheSamePositionsWithoutTheCarriageReturn) {
  auto lf = scan_file_for_spawns("f.rs", "fn a() {}\n  process::Command::new();\n");
  auto crlf = scan_file_for_spawns("f.rs", "fn a() {}\r\n  process::Command::new();\r\n");
  ASSERT_EQ(lf.size(), 1u);
  ASSERT_EQ(crlf.size(), 1u);
  EXPECT_EQ(lf[0], crlf[0]);
  EXPECT_EQ(crlf[0].text, "process::Command::new();");
}

TEST(Proc001, RepositoryScanHonoursSpawnersAndLayout) {
  tolv::testing::TempDir repo;
  const char* spawn = "std::process::Command::new(x);\n";
  repo.write("crates/app/src/main.rs", spawn);
  repo.write("crates/app/src/a/b/c.rs", spawn);
  repo.write("crates/app/build.rs", spawn);
  repo.write("crates/app/tests/t.rs", spawn);
  repo.write("crates/app/src/x.RS", spawn);
  repo.write("crates/runner/src/lib.rs", spawn);
  repo.write("crates/app/src/bad.rs", std::string("\xFF\xFE") + spawn);

  EXPECT_TRUE(scan_process_spawns(repo.path(), {}).empty());

  auto hits = scan_process_spawns(repo.path(), {"runner", "App"});
  std::vector<std::string> files;
  for (const auto& h : hits) files.push_back(h.path.lexically_relative(repo.path()).string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"crates/app/src/a/b/c.rs", "crates/app/src/main.rs"}));

  EXPECT_TRUE(scan_process_spawns(repo.path() / "missing", {"x"}).empty());
}

TEST(Proc001, SourcesOverTheSizeCapAreSkipped) {
  tolv::testing::TempDir repo;
  const std::string spawn = "std::process::Command::new(x);\n";
  repo.write("crates/app/src/main.rs", spawn);
  EXPECT_EQ(scan_process_spawns(repo.path(), {"runner"}, spawn.size()).size(), 1u);
  EXPECT_TRUE(scan_process_spawns(repo.path(), {"runner"}, spawn.size() - 1).empty());
}

}  // namespace
