#include "tolv/exec/program.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using tolv::exec::ExecError;
using tolv::exec::find_on_path;
using tolv::exec::Program;

fs::path make_executable(const tolv::testing::TempDir& dir, const std::string& relative) {
  auto path = dir.write(relative, "#!/bin/sh\nexit 0\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

TEST(FindOnPath, FirstAbsoluteEntryHoldingAnExecutableWins) {
  tolv::testing::TempDir dir;
  dir.write("a/tool", "not executable");
  auto second = make_executable(dir, "b/tool");
  make_executable(dir, "c/tool");
  std::string path = (dir.path() / "a").string() + "::" + (dir.path() / "b").string() + ":" +
                     (dir.path() / "c").string();
  auto found = find_on_path("tool", &path);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, second);
}

TEST(FindOnPath, RelativeAndEmptyEntriesNeverMakeTheWorkingTreeAPlaceToLook) {
  tolv::testing::TempDir dir;
  make_executable(dir, "tool");
  auto cwd = fs::current_path();
  fs::current_path(dir.path());
  std::string path = ".::bin";
  auto found = find_on_path("tool", &path);
  fs::current_path(cwd);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().display(), "program not found: tool");
  EXPECT_FALSE(find_on_path("tool", nullptr));
}

TEST(FindOnPath, DirectoriesDoNotCount) {
  tolv::testing::TempDir dir;
  fs::create_directories(dir.path() / "a" / "tool");
  std::string path = (dir.path() / "a").string();
  EXPECT_FALSE(find_on_path("tool", &path));
}

TEST(ResolveProgram, NamedProgramsWithSeparatorsAreRefusedBeforeAnySearch) {
  for (const char* name : {"bin/tool", ".\\tool", ""}) {
    auto r = tolv::exec::resolve_program(Program::named(name));
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().kind(), ExecError::Kind::NotAllowed) << name;
  }
}

TEST(ResolveProgram, HookMustNameAnExistingNonDirectory) {
  tolv::testing::TempDir dir;
  auto hook = dir.write("hook.sh", "x");
  EXPECT_EQ(*tolv::exec::resolve_program(Program::hook(hook)), hook);
  for (auto bad : {dir.path(), dir.path() / "missing"}) {
    auto r = tolv::exec::resolve_program(Program::hook(bad));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "program not found: hook:" + bad.string());
  }
}

TEST(Program, DisplayTexts) {
  EXPECT_EQ(Program::git().display(), "git");
  EXPECT_EQ(Program::cargo().display(), "cargo");
  EXPECT_EQ(Program::hook("/h").display(), "hook:/h");
  EXPECT_EQ(Program::named("zizmor").display(), "zizmor");
  EXPECT_EQ(Program::sibling("nerl").display(), "nerl");
}

}  // namespace
