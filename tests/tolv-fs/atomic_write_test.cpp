#include "tolv/fs/atomic_write.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_dir.hpp"
#include "tolv/log/receiver.hpp"

namespace tolv::fs {
namespace {

namespace stdfs = std::filesystem;
using tolv::testing::TempDir;

// Names in `dir` that carry the temporary marker.
std::vector<std::string> leftovers(const stdfs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : stdfs::directory_iterator(dir)) {
    auto name = e.path().filename().string();
    if (name.find(".nerl-") != std::string::npos) out.push_back(name);
  }
  return out;
}

TEST(AtomicWriteTest, TempNameAppendsPidAndCounter) {
  EXPECT_EQ(temp_path_for("dir/quorvel.lock", 4242, 0), stdfs::path("dir/quorvel.lock.nerl-4242-0.tmp"));
}

TEST(AtomicWriteTest, RecognisesTheTemporaryNamesOfOneProcess) {
  struct Case {
    const char* name;
    bool ours;
  };
  for (const Case& c : {Case{"quorvel.lock.nerl-4242-0.tmp", true}, Case{"quorvel.lock.nerl-4242-17.tmp", true},
                        Case{"quorvel.lock.nerl-42420-1.tmp", false}, Case{"quorvel.lock.nerl-4242-.tmp", false},
                        Case{"quorvel.lock.nerl-4242-01.tmp", false}, Case{"quorvel.lock.nerl-4242-1x.tmp", false},
                        Case{"other.lock.nerl-4242-1.tmp", false}, Case{"quorvel.lock.nerl-4242-1.tmp.x", false},
                        Case{"quorvel.lock", false}}) {
    EXPECT_EQ(is_temp_name_for(c.name, "quorvel.lock", 4242), c.ours) << c.name;
  }
  EXPECT_TRUE(is_temp_name_for(temp_path_for("d/f", 7, 12).filename().string(), "f", 7));
}

TEST(AtomicWriteTest, CreatesReplacesAndEmptiesWithoutLeftovers) {
  TempDir dir;
  const auto target = dir.path() / "quorvel.lock";
  log::LogCapture capture("debug");
  ASSERT_TRUE(write_atomic(target, "first"));
  EXPECT_EQ(dir.read("quorvel.lock"), "first");
  ASSERT_TRUE(write_atomic(target, "second, longer"));
  EXPECT_EQ(dir.read("quorvel.lock"), "second, longer");
  ASSERT_TRUE(write_atomic(target, ""));
  EXPECT_EQ(stdfs::file_size(target), 0u);
  EXPECT_TRUE(leftovers(dir.path()).empty());
  EXPECT_TRUE(capture.contains("atomic write committed")) << capture.text();
}

TEST(AtomicWriteTest, KeepsPermissionsOfTheTarget) {
  TempDir dir;
  const auto target = dir.write("run.sh", "old");
  ::chmod(target.c_str(), 0751);
  ASSERT_TRUE(write_atomic(target, "new"));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0751u);
}

TEST(AtomicWriteTest, ReplacesASymlinkInsteadOfWritingThroughIt) {
  TempDir dir;
  TempDir outside;
  const auto victim = outside.write("victim", "keep me");
  stdfs::create_symlink(victim, dir.path() / "quorvel.lock");
  ASSERT_TRUE(write_atomic(dir.path() / "quorvel.lock", "lock"));
  EXPECT_EQ(outside.read("victim"), "keep me");
  EXPECT_FALSE(stdfs::is_symlink(dir.path() / "quorvel.lock"));
  EXPECT_EQ(dir.read("quorvel.lock"), "lock");
}

TEST(AtomicWriteTest, SkipsATemporaryNameLeftByAnEarlierProcess) {
  TempDir dir;
  const auto target = dir.path() / "f";
  const auto taken = temp_path_for(target, static_cast<std::uint64_t>(::getpid()), peek_temp_counter());
  dir.write(taken.filename().string(), "someone else's");
  const std::uint64_t before = peek_temp_counter();
  ASSERT_TRUE(write_atomic(target, "mine"));
  EXPECT_EQ(peek_temp_counter(), before + 2);
  EXPECT_EQ(dir.read("f"), "mine");
  EXPECT_EQ(dir.read(taken.filename().string()), "someone else's");
}

TEST(AtomicWriteTest, FailureLeavesTargetAndNoTemporaryFile) {
  TempDir dir;
  log::LogCapture capture("warn");
  auto missing_dir = write_atomic(dir.path() / "no/such/dir/f", "x");
  ASSERT_FALSE(missing_dir);
  EXPECT_EQ(missing_dir.error().code, std::errc::no_such_file_or_directory);
  EXPECT_EQ(missing_dir.error().display().rfind("E-FS-WRITE: cannot write ", 0), 0u);
  EXPECT_TRUE(capture.contains("atomic write failed; target untouched")) << capture.text();

  // A rename over a non-empty directory fails after the temporary file was written.
  dir.write("occupied/inner", "x");
  auto rename_fails = write_atomic(dir.path() / "occupied", "content");
  ASSERT_FALSE(rename_fails);
  EXPECT_EQ(dir.read("occupied/inner"), "x");
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

}  // namespace
}  // namespace tolv::fs
