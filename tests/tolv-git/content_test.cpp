#include "tolv/git/content.hpp"

#include <gtest/gtest.h>

#include "git_config_isolation.hpp"
#include "support/temp_dir.hpp"
#include "tolv-walk/attribute_tree.hpp"
#include "tolv/log/receiver.hpp"

namespace tolv::git {
namespace {

using tolv::testing::TempDir;
using tolv::testing::TempGitRepo;

class GitContentTest : public ::testing::Test {
 protected:
  void SetUp() override { tolv::testing::isolate_git_configuration(); }

  // The stored bytes of `rel` read through a fresh reader of `root`.
  static std::string stored(const std::filesystem::path& root, std::string_view rel) {
    auto source = content_source(root);
    EXPECT_TRUE(source.has_value());
    if (!source) return {};
    GitReader reader(*source);
    auto got = reader.read(rel);
    EXPECT_TRUE(got) << got.error().display();
    if (!got || !*got) return "<absent>";
    return (*got)->bytes;
  }
};

TEST_F(GitContentTest, RootAtTheTopHasNoPrefixAndSubdirectoriesDo) {
  TempGitRepo repo;
  repo.write("crates/app/src/main.rs", "fn main() {}\n");
  auto top = content_source(repo.path());
  ASSERT_TRUE(top);
  EXPECT_EQ(top->prefix, "");
  EXPECT_EQ(top->workdir, repo.path());
  auto sub = content_source(repo.path() / "crates/app");
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->prefix, "crates/app");
  EXPECT_EQ(sub->root, repo.path() / "crates/app");
}

TEST_F(GitContentTest, NoSourceOutsideAWorkingTree) {
  TempDir plain;
  EXPECT_FALSE(content_source(plain.path()).has_value());

  TempGitRepo seed;
  const auto bare = plain.path() / "bare.git";
  seed.git({"init", "-q", "--bare", bare.string()});
  EXPECT_FALSE(content_source(bare).has_value());
}

TEST_F(GitContentTest, CrlfUnderTextAutoIsStoredWithLf) {
  TempGitRepo repo;
  repo.write(".gitattributes", "* text=auto\n");
  repo.write("new.txt", "a\r\nb\r\n");
  EXPECT_EQ(stored(repo.path(), "new.txt"), "a\nb\n");
}

TEST_F(GitContentTest, CrlfWithoutAttributesIsKept) {
  TempGitRepo repo;
  repo.write("new.txt", "a\r\nb\r\n");
  EXPECT_EQ(stored(repo.path(), "new.txt"), "a\r\nb\r\n");
}

TEST_F(GitContentTest, CoreAutocrlfConvertsLikeTheAttribute) {
  TempGitRepo repo;
  repo.git({"config", "core.autocrlf", "input"});
  repo.write("new.txt", "a\r\nb\r\n");
  EXPECT_EQ(stored(repo.path(), "new.txt"), "a\nb\n");
}

TEST_F(GitContentTest, BlobAlreadyStoredWithCrlfIsLeftAlone) {
  TempGitRepo repo;
  repo.write("old.txt", "a\r\nb\r\n");
  repo.commit_all();
  repo.write(".gitattributes", "* text=auto\n");
  EXPECT_EQ(stored(repo.path(), "old.txt"), "a\r\nb\r\n");
}

TEST_F(GitContentTest, UntrackedFileInASubdirectoryRootIsConverted) {
  TempGitRepo repo;
  repo.write(".gitattributes", "*.txt text\n");
  repo.write("sub/dir/x.txt", "1\r\n");
  EXPECT_EQ(stored(repo.path() / "sub", "dir/x.txt"), "1\n");
}

TEST_F(GitContentTest, SymlinkReadsAsItsTargetAndMissingPathsAreAbsent) {
  TempGitRepo repo;
  std::filesystem::create_symlink("does/not/exist", repo.path() / "link");
  repo.write("dir/f", "x");
  EXPECT_EQ(stored(repo.path(), "link"), "does/not/exist");
  EXPECT_EQ(stored(repo.path(), "gone.txt"), "<absent>");
  EXPECT_EQ(stored(repo.path(), "dir"), "<absent>");
}

TEST_F(GitContentTest, FileOverTheLimitIsNotRead) {
  TempGitRepo repo;
  repo.write("big.txt", std::string(101, 'x'));
  repo.write("edge.txt", std::string(100, 'x'));
  auto source = content_source(repo.path());
  ASSERT_TRUE(source);
  GitReader reader(*source);
  auto big = reader.read("big.txt", 100);
  ASSERT_TRUE(big && *big);
  EXPECT_TRUE((*big)->over_limit);
  EXPECT_EQ((*big)->size, 101u);
  EXPECT_TRUE((*big)->bytes.empty());
  auto edge = reader.read("edge.txt", 100);
  ASSERT_TRUE(edge && *edge);
  EXPECT_FALSE((*edge)->over_limit);
  EXPECT_EQ((*edge)->bytes.size(), 100u);
}

TEST_F(GitContentTest, UnreadableIndexFailsEveryRegularRead) {
  TempGitRepo repo;
  repo.write("f.txt", "x");
  repo.commit_all();
  repo.write(".git/index", "not an index at all");
  std::filesystem::create_symlink("f.txt", repo.path() / "link");
  auto source = content_source(repo.path());
  ASSERT_TRUE(source);
  GitReader reader(*source);
  for (int i = 0; i < 2; ++i) {
    auto got = reader.read("f.txt");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), GitError::Kind::Index) << got.error().display();
  }
  // Links never need the index.
  auto link = reader.read("link");
  ASSERT_TRUE(link && *link);
  EXPECT_EQ((*link)->bytes, "f.txt");
}

// One reader for every file of the tree gives the bytes git stores on `git add`, and
// opens the repository once.
TEST_F(GitContentTest, StoredFormMatchesWhatGitAddStores) {
  TempGitRepo repo;
  tolv::testing::write_attribute_tree(repo);
  auto source = content_source(repo.path());
  ASSERT_TRUE(source);
  std::vector<std::string> paths = {"old.txt", ".gitattributes", "sub/.gitattributes"};
  for (const auto& f : tolv::testing::attribute_files()) paths.emplace_back(f.path);
  std::map<std::string, std::string> got;
  {
    log::LogCapture capture("trace");
    GitReader reader(*source);
    for (const std::string& path : paths) {
      auto read = reader.read(path);
      ASSERT_TRUE(read && *read) << path;
      got[path] = (*read)->bytes;
    }
    const std::string& text = capture.text();
    std::size_t opened = 0;
    for (auto at = text.find("repository opened for reading"); at != std::string::npos;
         at = text.find("repository opened for reading", at + 1)) {
      ++opened;
    }
    EXPECT_EQ(opened, 1u) << text;
  }
  const auto staged = tolv::testing::staged_blobs(repo);
  ASSERT_EQ(staged.size(), got.size());
  for (const auto& [path, bytes] : got) EXPECT_EQ(bytes, staged.at(path)) << path;
}

TEST_F(GitContentTest, ReadingErrorNamesThePath) {
  EXPECT_EQ(reading_error("a/b.txt", "Permission denied").display(), "E-GIT-IO: reading a/b.txt: Permission denied");
}

}  // namespace
}  // namespace tolv::git
