// Trees a hostile repository can hold: the walk finishes in bounded time and memory,
// never follows a loop, never reads a huge file, and logs every name escaped.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include "support/temp_dir.hpp"
#include "tolv-git/git_config_isolation.hpp"
#include "tolv/log/receiver.hpp"
#include "tolv/log/utf8.hpp"
#include "tolv/walk/paths.hpp"
#include "tolv/walk/walk.hpp"

namespace tolv::walk {
namespace {

namespace fs = std::filesystem;
using tolv::testing::TempDir;
using tolv::testing::TempGitRepo;

std::vector<std::string> paths_of(const Walk& walk) {
  std::vector<std::string> out;
  for (const auto& f : walk.files) out.push_back(f.path);
  return out;
}

std::size_t count_of(const std::string& text, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// A fresh directory holding root/d/d/.../d, `depth` levels, with a file "f" at each
// level of `files_at`. Built and removed one level at a time through directory
// handles: its full paths are far longer than the system accepts. It lives in memory
// (/dev/shm) where there is such a file system: removing thousands of directories
// from a disk can take many seconds.
class DirectoryChain {
 public:
  DirectoryChain(int depth, const std::set<int>& files_at) {
    std::string templ = (fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path()) /
                        "quorvel-chain-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = templ;
    int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 1; level <= depth && fd >= 0; ++level) {
      ::mkdirat(fd, "d", 0755);
      const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(fd);
      fd = next;
      if (fd >= 0 && files_at.count(level) != 0) {
        const int file = ::openat(fd, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        EXPECT_EQ(::write(file, "x", 1), 1);
        ::close(file);
      }
    }
    EXPECT_GE(fd, 0);
    if (fd >= 0) ::close(fd);
  }

  // Lifts the chain one level at a time (root/d/d becomes root/d) until it is gone.
  ~DirectoryChain() {
    const int top = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (;;) {
      const int d = ::openat(top, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (d < 0) break;
      ::unlinkat(d, "f", 0);
      const bool deeper = ::renameat(d, "d", top, "lifted") == 0;
      ::close(d);
      ::unlinkat(top, "d", AT_REMOVEDIR);
      if (!deeper || ::renameat(top, "lifted", top, "d") != 0) break;
    }
    ::close(top);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

TEST(HostileTreeTest, DeepDirectoryChainEndsWithOneErrorWhereNamesGetTooLong) {
  const DirectoryChain chain(10000, {1, 1000, 10000});
  log::LogCapture capture("warn");
  auto walk = walk_repository(chain.root());
  ASSERT_TRUE(walk);
  std::string level1000;
  for (int i = 0; i < 1000; ++i) level1000 += "d/";
  EXPECT_EQ(paths_of(*walk), (std::vector<std::string>{level1000 + "f", "d/f"}));
  EXPECT_EQ(count_of(capture.text(), "walk entry error"), 1u) << capture.text().substr(0, 300);
  EXPECT_TRUE(capture.contains("File name too long")) << capture.text().substr(0, 300);
}

TEST(HostileTreeTest, SymbolicLinkLoopsAreNeverFollowed) {
  TempDir dir;
  dir.write("a/f", "x");
  fs::create_directory_symlink("..", dir.path() / "a/up");
  fs::create_directory_symlink(".", dir.path() / "self");
  fs::create_symlink("y", dir.path() / "x");
  fs::create_symlink("x", dir.path() / "y");
  {
    log::LogCapture capture("debug");
    auto walk = walk_repository(dir.path());
    ASSERT_TRUE(walk);
    EXPECT_EQ(paths_of(*walk), (std::vector<std::string>{"a/f"}));
    EXPECT_FALSE(capture.contains("WARN")) << capture.text();
  }
  // Even when asked to follow links, a link back to an ancestor is reported and not
  // entered, and the two links that name each other end in an error.
  log::LogCapture capture("warn");
  WalkOptions follow;
  follow.follow_symlinks = true;
  auto walk = walk_repository(dir.path(), follow);
  ASSERT_TRUE(walk);
  EXPECT_EQ(paths_of(*walk), (std::vector<std::string>{"a/f"}));
  EXPECT_EQ(count_of(capture.text(), "file system loop found"), 2u) << capture.text();
  EXPECT_EQ(count_of(capture.text(), "walk entry error"), 4u) << capture.text();
}

// A sparse file of 4 GiB in a git working tree is listed with its size and never
// read: reading it would move its access time, which lies before its change time.
TEST(HostileTreeTest, HugeSparseFileIsListedAsOversizedAndNeverRead) {
  tolv::testing::isolate_git_configuration();
  TempGitRepo repo;
  repo.write(".gitattributes", "* text=auto\n");
  const std::uint64_t huge = std::uint64_t{4} << 30;
  for (const char* name : {"huge.bin", "control.bin"}) {
    const fs::path path = repo.path() / name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(std::string_view(name) == "huge.bin" ? huge : 10)), 0);
    const timespec times[2] = {{1000, 0}, {2000, 0}};  // access time before modification time
    ASSERT_EQ(::futimens(fd, times), 0);
    ::close(fd);
  }
  log::LogCapture capture("debug");
  auto walk = walk_repository(repo.path());
  ASSERT_TRUE(walk);
  EXPECT_EQ(walk->oversized, (std::vector<OversizedFile>{{"huge.bin", huge}}));
  EXPECT_EQ(paths_of(*walk), (std::vector<std::string>{".gitattributes", "control.bin"}));
  EXPECT_TRUE(capture.contains("oversized file")) << capture.text();

  struct stat huge_st {}, control_st {};
  ASSERT_EQ(::stat((repo.path() / "huge.bin").c_str(), &huge_st), 0);
  ASSERT_EQ(::stat((repo.path() / "control.bin").c_str(), &control_st), 0);
  EXPECT_EQ(huge_st.st_atim.tv_sec, 1000);
  if (control_st.st_atim.tv_sec == 1000) GTEST_SKIP() << "this file system does not record reads";
}

// Names holding terminal control sequences come back exactly as named, and no event
// that names them carries a raw control byte to a text log.
TEST(HostileTreeTest, NamesWithEscapeSequencesAreListedExactlyAndLoggedEscaped) {
  TempDir dir;
  const std::string red = "\x1b[31mred\x1b[0m.txt";
  const std::string title = "\x1b]0;owned\x07.md";
  const std::string both = "sub\x1b[2J/n\xE9\x1b[K";
  for (const std::string& name : {red, title, both}) dir.write(name, "body");
  WalkOptions options;
  options.size_cap = 0;
  log::LogCapture capture("debug");
  auto walk = walk_repository(dir.path(), options);
  ASSERT_TRUE(walk);
  std::vector<std::string> listed;
  for (const auto& o : walk->oversized) listed.push_back(o.path);
  EXPECT_EQ(listed, (std::vector<std::string>{red, title, walked_path_text(both)}));
  EXPECT_EQ(count_of(capture.text(), "oversized file"), 3u) << capture.text();
  for (const char control : {'\x1b', '\x07'}) {
    EXPECT_EQ(capture.text().find(control), std::string::npos) << capture.text();
  }
  EXPECT_TRUE(capture.contains("\\u{1b}[31mred")) << capture.text();
  EXPECT_TRUE(log::is_valid_utf8(capture.text()));
}

}  // namespace
}  // namespace tolv::walk
