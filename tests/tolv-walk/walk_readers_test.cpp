#include <gtest/gtest.h>
#include <tbb/global_control.h>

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

}  // namespace
}  // namespace tolv::walk
