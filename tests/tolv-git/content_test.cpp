/*
 * Checks that a GitReader returns a working-tree file in the form git would store for it, with
 * line endings already converted. The tests build a throwaway repository, ask content_source for a
 * description of a root inside it, and hand that source to a reader. A plain read waits for the
 * index, because whether a conversion applies can depend on the blob already stored there. A read
 * given an Early pointer may answer sooner. Its Deferred bytes must then go through finish on the
 * same reader, and its Unchecked bytes hold only if snapshot_failure stays empty.
 */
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
  // A core.autocrlf set in the machine's own configuration would change the line endings expected
  // below, so the search paths are redirected before a test opens its repository.
  void SetUp() override { tolv::testing::isolate_git_configuration(); }

  // The stored bytes of `rel` read through a fresh reader of `root`.
  static std::string stored(const std::filesystem::path& root, std::string_view rel) {
    auto source = content_source(root);
    EXPECT_TRUE(source.has_value());
    if (!source) return {};
    GitReader reader(*source);
    auto got = reader.read(rel);
    EXPECT_TRUE(got) << got.error().display();
    // The error test comes first because an error has no value to look into. A file that is
    // missing comes back as a success holding nothing, and the marker keeps that apart from an
    // empty file, which gives "".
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
  // The prefix is the path from the top of the working tree to the root, with no slash at either
  // end.
  EXPECT_EQ(sub->prefix, "crates/app");
  EXPECT_EQ(sub->root, repo.path() / "crates/app");
}

TEST_F(GitContentTest, NoSourceOutsideAWorkingTree) {
  TempDir plain;
  EXPECT_FALSE(content_source(plain.path()).has_value());

  TempGitRepo seed;
  const auto bare = plain.path() / "bare.git";
  seed.git({"init", "-q", "--bare", bare.string()});
  // A bare repository is a valid repository but has no working tree, so there is no source for it
  // either.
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
  // The commit has to precede the attributes: it puts a blob with CRLF in the index, and text=auto
  // leaves such a file as it is. With the attributes written first, the commit would store LF and
  // the case would be lost.
  repo.commit_all();
  repo.write(".gitattributes", "* text=auto\n");
  EXPECT_EQ(stored(repo.path(), "old.txt"), "a\r\nb\r\n");
}

TEST_F(GitContentTest, UntrackedFileInASubdirectoryRootIsConverted) {
  TempGitRepo repo;
  repo.write(".gitattributes", "*.txt text\n");
  repo.write("sub/dir/x.txt", "1\r\n");
  // The attributes lie above the root, and the path is given relative to the root. The rule is
  // found only if the lookup covers sub/dir/x.txt and the directories up to the top.
  EXPECT_EQ(stored(repo.path() / "sub", "dir/x.txt"), "1\n");
}

TEST_F(GitContentTest, SymlinkReadsAsItsTargetAndMissingPathsAreAbsent) {
  TempGitRepo repo;
  // The target does not exist on purpose: a read that followed the link would find nothing, while
  // git stores the target text itself.
  std::filesystem::create_symlink("does/not/exist", repo.path() / "link");
  repo.write("dir/f", "x");
  EXPECT_EQ(stored(repo.path(), "link"), "does/not/exist");
  EXPECT_EQ(stored(repo.path(), "gone.txt"), "<absent>");
  // A directory has no bytes of its own, so it counts as absent and not as an error.
  EXPECT_EQ(stored(repo.path(), "dir"), "<absent>");
}

TEST_F(GitContentTest, FileOverTheLimitIsNotRead) {
  TempGitRepo repo;
  // The limit is inclusive: with 100, a file of 101 bytes is over it and one of exactly 100 is
  // read whole. Over the limit the size is still reported, but the bytes stay empty.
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
  // The second pass uses the same reader, so the failure must be repeated and not reported only
  // once.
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
    // The reader is created inside the capture's scope so that the message logged on opening is
    // caught. The count relies on the exact message text; rewording it in the reader makes the
    // count 0 and fails the test.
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
  // Equal sizes rule out a staged file that was never read. With that settled, the loop looks up
  // each path that was read and compares its bytes.
  ASSERT_EQ(staged.size(), got.size());
  for (const auto& [path, bytes] : got) EXPECT_EQ(bytes, staged.at(path)) << path;
}

// Reads made before the shared index snapshot is ready answer without it: bytes that
// check-in keeps come back as they are, the others are finished later, and both give
// what a reader that waited gives, for every conversion the attribute tree holds.
TEST_F(GitContentTest, EarlyAnswersAreTheAnswersOfAReaderThatWaits) {
  TempGitRepo repo;
  tolv::testing::write_attribute_tree(repo);
  std::vector<std::string> paths = {"old.txt", ".gitattributes", "sub/.gitattributes"};
  for (const auto& f : tolv::testing::attribute_files()) paths.emplace_back(f.path);
  // Two sources are needed because the plain reader waits for its snapshot. Sharing one would make
  // it ready for the early reader too, and no answer would come early.
  auto plain_source = content_source(repo.path());
  auto early_source = content_source(repo.path());
  ASSERT_TRUE(plain_source && early_source);
  GitReader plain(*plain_source);
  GitReader early(*early_source);
  std::size_t deferred = 0, unchecked = 0;
  std::vector<std::pair<std::string, platform::BoundedRead>> pending;
  std::vector<std::pair<platform::BoundedRead, std::optional<base::Digest32>>> wanted;
  for (const std::string& path : paths) {
    std::optional<base::Digest32> plain_disk, early_disk;
    auto want = plain.read(path, platform::kNoReadLimit, &plain_disk);
    ASSERT_TRUE(want && *want) << path;
    // Starting from Final means a read that leaves the value untouched fails the check for
    // Unchecked below.
    auto when = GitReader::Early::Final;
    auto got = early.read(path, platform::kNoReadLimit, &early_disk, &when);
    ASSERT_TRUE(got && *got) << path;
    EXPECT_FALSE(early_source->snapshot->ready()) << path;
    if (when == GitReader::Early::Deferred) {
      ++deferred;
      // The unconverted bytes move into pending and the expected result into wanted in the same
      // step, so index i means the same file in both lists.
      pending.emplace_back(path, std::move(**got));
      wanted.emplace_back(std::move(**want), plain_disk);
      continue;
    }
    ASSERT_EQ(when, GitReader::Early::Unchecked) << path;
    ++unchecked;
    EXPECT_EQ((*got)->bytes, (*want)->bytes) << path;
    EXPECT_FALSE(early_disk) << path;
    // Unchecked claims that check-in changes nothing, so where the waiting reader gives a digest
    // of the file on disk, it must equal the hash of the stored bytes.
    EXPECT_FALSE(plain_disk && *plain_disk != base::blake3((*want)->bytes)) << path;
  }
  // Finishing has its own loop because the snapshot is ready afterwards. A finish among the reads
  // would break the not-ready check and turn later answers Final.
  for (std::size_t i = 0; i < pending.size(); ++i) {
    std::optional<base::Digest32> disk;
    auto got = early.finish(pending[i].first, std::move(pending[i].second), &disk);
    ASSERT_TRUE(got && *got) << pending[i].first;
    EXPECT_EQ((*got)->bytes, wanted[i].first.bytes) << pending[i].first;
    EXPECT_EQ(disk, wanted[i].second) << pending[i].first;
  }
  EXPECT_TRUE(early_source->snapshot->ready());
  EXPECT_FALSE(early.snapshot_failure());
  // These floors, at least 9 deferred and 3 unchecked, keep the comparison from passing when one
  // of the two routes was hardly taken.
  EXPECT_GT(deferred, 8u);
  EXPECT_GT(unchecked, 2u);
  // Once the snapshot is ready every answer is final.
  auto when = GitReader::Early::Unchecked;
  auto again = early.read("crlf.txt", platform::kNoReadLimit, nullptr, &when);
  ASSERT_TRUE(again && *again);
  EXPECT_EQ(when, GitReader::Early::Final);
  EXPECT_EQ((*again)->bytes, "a\nb\n");
}

// An early answer stands only while the index is readable: with a broken index the
// snapshot reports the failure every waiting read gets, and deferred bytes fail too.
TEST_F(GitContentTest, EarlyAnswersLearnOfAnUnreadableIndex) {
  TempGitRepo repo;
  repo.write(".gitattributes", "* text=auto\n");
  repo.write("lf.txt", "x\n");
  repo.write("crlf.txt", "x\r\n");
  repo.commit_all();
  repo.write(".git/index", "not an index at all");
  auto source = content_source(repo.path());
  ASSERT_TRUE(source);
  GitReader reader(*source);
  auto when = GitReader::Early::Final;
  // "x\n" has no carriage return to convert, so it can be answered without the index, and the
  // broken index goes unnoticed here.
  auto lf = reader.read("lf.txt", platform::kNoReadLimit, nullptr, &when);
  ASSERT_TRUE(lf && *lf);
  EXPECT_EQ(when, GitReader::Early::Unchecked);
  // "x\r\n" becomes "x\n" unless the index already holds it with CRLF, so this answer has to wait
  // for the index.
  auto crlf = reader.read("crlf.txt", platform::kNoReadLimit, nullptr, &when);
  ASSERT_TRUE(crlf && *crlf);
  EXPECT_EQ(when, GitReader::Early::Deferred);
  auto finished = reader.finish("crlf.txt", std::move(**crlf));
  ASSERT_FALSE(finished);
  // This is how a caller holding the Unchecked lf.txt learns that its answer does not stand, as
  // that read itself reported success.
  ASSERT_TRUE(reader.snapshot_failure());
  EXPECT_EQ(reader.snapshot_failure()->display(), finished.error().display());
  EXPECT_EQ(finished.error().kind(), GitError::Kind::Index);
}

TEST_F(GitContentTest, ReadingErrorNamesThePath) {
  EXPECT_EQ(reading_error("a/b.txt", "Permission denied").display(), "E-GIT-IO: reading a/b.txt: Permission denied");
}

}  // namespace
}  // namespace tolv::git
