#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <tbb/global_control.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "attribute_tree.hpp"
#include "support/temp_dir.hpp"
#include "tolv-git/git_config_isolation.hpp"
#include "tolv/log/receiver.hpp"
#include "tolv/walk/walk.hpp"

namespace tolv::walk {
namespace {

using tolv::testing::TempGitRepo;

std::size_t count_of(const std::string& text, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

struct Walked {
  Walk walk;
  std::size_t repository_opens = 0;
};

Walked walk_with_threads(const std::filesystem::path& root, int threads) {
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads));
  log::LogCapture capture("trace");
  auto walk = walk_repository(root);
  EXPECT_TRUE(walk) << walk.error().display();
  return {walk ? std::move(*walk) : Walk{}, count_of(capture.text(), "repository opened for reading")};
}

// Five chunks of files under every check-in conversion: each worker thread opens the
// repository (and reads the index) at most once for the whole walk, the result does
// not depend on the thread count, and every digest is that of the blob `git add`
// stores for the path.
TEST(WalkReadersTest, OneReaderPerThreadDigestsWhatGitStores) {
  tolv::testing::isolate_git_configuration();
  TempGitRepo repo;
  tolv::testing::write_attribute_tree(repo, 80);

  const Walked one = walk_with_threads(repo.path(), 1);
  const Walked two = walk_with_threads(repo.path(), 2);
  ASSERT_GT(one.walk.files.size(), 4 * 256u);
  EXPECT_EQ(one.repository_opens, 1u);
  EXPECT_GE(two.repository_opens, 1u);
  EXPECT_LE(two.repository_opens, 2u);

  ASSERT_EQ(two.walk.files.size(), one.walk.files.size());
  for (std::size_t i = 0; i < one.walk.files.size(); ++i) {
    const WalkedFile& a = one.walk.files[i];
    const WalkedFile& b = two.walk.files[i];
    EXPECT_EQ(a.path, b.path);
    EXPECT_EQ(a.size, b.size) << a.path;
    EXPECT_EQ(a.digest, b.digest) << a.path;
    EXPECT_EQ(a.lang, b.lang) << a.path;
  }

  const auto staged = tolv::testing::staged_blobs(repo);
  ASSERT_EQ(staged.size(), one.walk.files.size());
  for (const WalkedFile& f : one.walk.files) {
    auto blob = staged.find(f.path);
    ASSERT_NE(blob, staged.end()) << f.path;
    EXPECT_EQ(f.size, blob->second.size()) << f.path;
    EXPECT_EQ(f.digest, content_digest(blob->second)) << f.path;
  }
}

// The walk does not wait for the index: with the index a FIFO that nobody writes yet,
// the snapshot's read blocks while every file is read and answered early, and when it
// then fails every regular file stands as its raw bytes, reported once, exactly as a
// walk whose index read fails at once has it.
TEST(WalkReadersTest, EarlyAnswersStandAsRawReadsWhenTheIndexFailsLate) {
  tolv::testing::isolate_git_configuration();
  TempGitRepo repo;
  tolv::testing::write_attribute_tree(repo, 80);
  repo.commit_all();
  const std::filesystem::path index = repo.path() / ".git" / "index";

  std::filesystem::remove(index);
  ASSERT_EQ(::mkfifo(index.c_str(), 0600), 0);
  Walk late;
  std::string late_log;
  {
    // Opened for writing (so that the blocked read goes on) only after a while.
    std::thread writer([&index] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      const int fd = ::open(index.c_str(), O_WRONLY);
      if (fd >= 0) ::close(fd);
    });
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 4);
    log::LogCapture capture("warn");
    auto walk = walk_repository(repo.path());
    writer.join();
    ASSERT_TRUE(walk);
    late = std::move(*walk);
    late_log = capture.text();
  }
  std::filesystem::remove(index);
  {
    std::ofstream(index) << "not an index at all";
  }
  const Walked broken = walk_with_threads(repo.path(), 4);

  ASSERT_GT(late.files.size(), 4 * 256u);
  ASSERT_EQ(late.files.size(), broken.walk.files.size());
  for (std::size_t i = 0; i < late.files.size(); ++i) {
    const WalkedFile& f = late.files[i];
    EXPECT_EQ(f.path, broken.walk.files[i].path);
    EXPECT_EQ(f.digest, broken.walk.files[i].digest) << f.path;
    EXPECT_FALSE(f.disk_digest) << f.path;
    std::string raw;
    {
      std::ifstream in(repo.path() / f.path, std::ios::binary);
      raw.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    EXPECT_EQ(f.digest, content_digest(raw)) << f.path;
    EXPECT_EQ(count_of(late_log, "rel=\"" + f.path + "\""), 1u) << f.path;
  }
  EXPECT_EQ(count_of(late_log, "git normalization failed; reading raw bytes"), late.files.size()) << late_log;
}

}  // namespace
}  // namespace tolv::walk
