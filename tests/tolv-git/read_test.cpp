/*
 * Sets up throwaway repositories on disk and checks what the read functions report about them:
 * where discovery lands, who the user is, what HEAD points at, which worktrees exist and which
 * tree a commit has. Each test first shapes the repository through the fixture and then opens it
 * with `discover_repo`. When the state changes midway, it opens the repository again rather than
 * trusting the earlier handle. Failures are checked by error kind, and for discovery by message
 * prefix too.
 */
#include "tolv/git/read.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "git_config_isolation.hpp"
#include "support/temp_dir.hpp"

namespace tolv::git {
namespace {

using tolv::testing::TempDir;
using tolv::testing::TempGitRepo;

class GitReadTest : public ::testing::Test {
 protected:
  // Runs before the test body, and so before a TempGitRepo declared there is built; both the
  // fixture's git calls and the code under test then see the isolated configuration.
  void SetUp() override { tolv::testing::isolate_git_configuration(); }
};

// Resolves symbolic links so that two spellings of one directory compare equal. It throws if the
// path does not exist. Several checks compare its result with a bare `repo.path()`, which holds
// only while that path is canonical itself.
std::filesystem::path canon(const std::filesystem::path& p) { return std::filesystem::canonical(p); }

TEST_F(GitReadTest, DiscoveryFromADeepDirectoryFindsTheTopAndIgnoresGitDir) {
  TempGitRepo repo;
  repo.write("a/b/c/file.txt", "x");
  // GIT_DIR will name this second, valid repository: a discovery that honoured the variable would
  // succeed with the wrong paths instead of failing outright.
  TempGitRepo other;
  ::setenv("GIT_DIR", (other.path() / ".git").c_str(), 1);
  auto found = discover_repo(repo.path() / "a/b/c");
  ::unsetenv("GIT_DIR");
  // The variable is already unset here, because a failing ASSERT returns at once and would leave
  // it set for later tests in the process.
  ASSERT_TRUE(found) << found.error().display();
  EXPECT_EQ(canon(*found->workdir()), repo.path());
  EXPECT_EQ(canon(found->git_dir()), repo.path() / ".git");
  EXPECT_GE(found->runner()->jobs(), 1u);
}

TEST_F(GitReadTest, DiscoveryOutsideAnyRepositoryNamesThePathAsGiven) {
  TempDir dir;
  auto start = dir.path() / "nowhere";
  std::filesystem::create_directories(start);
  auto found = discover_repo(start);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().kind(), GitError::Kind::Discover);
  const std::string prefix = "E-GIT-DISCOVER: no git repository at or above " + start.string() + ": ";
  // `rfind` with position 0 can match only at the start, so this is a prefix test; the size check
  // then demands some detail after the colon without fixing its wording.
  EXPECT_EQ(found.error().display().rfind(prefix, 0), 0u) << found.error().display();
  EXPECT_GT(found.error().display().size(), prefix.size());
}

TEST_F(GitReadTest, RepositoryOwnedByAnotherUserIsOpened) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing ownership needs root";
  TempGitRepo repo;
  std::filesystem::path git_dir = repo.path() / ".git";
  ASSERT_EQ(std::system(("chown -R 65534:65534 " + repo.path().string()).c_str()), 0);
  auto found = discover_repo(repo.path());
  // EXPECT rather than ASSERT, so that the ownership is given back below even when opening fails.
  EXPECT_TRUE(found) << found.error().display();
  std::system(("chown -R 0:0 " + repo.path().string()).c_str());
}

TEST_F(GitReadTest, IdentityNeedsBothNameAndEmail) {
  TempGitRepo repo;
  auto found = discover_repo(repo.path());
  ASSERT_TRUE(found);
  EXPECT_EQ(git_identity(*found), (GitIdentity{"Test User", "test@example.invalid"}));

  // The name stays configured, so this shows that half an identity counts as none.
  repo.git({"config", "--unset", "user.email"});
  auto again = discover_repo(repo.path());
  ASSERT_TRUE(again);
  EXPECT_FALSE(git_identity(*again).has_value());
}

TEST_F(GitReadTest, IdentityReplacesIllFormedBytes) {
  TempGitRepo repo;
  // Write the configuration bytes directly: the values are not valid UTF-8.
  std::string config = repo.read(".git/config");
  // The literal is split after \xff because a hex escape swallows every hex digit that follows,
  // and B is one. The section comes after the fixture's own user values, and the last value of a
  // key wins.
  config += "[user]\n\tname = A\xff" "B\n\temail = \xfe@x\n";
  repo.write(".git/config", config);
  auto found = discover_repo(repo.path());
  ASSERT_TRUE(found);
  auto identity = git_identity(*found);
  ASSERT_TRUE(identity);
  // Each ill-formed byte becomes U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(identity->name, "A\xEF\xBF\xBD" "B");
  EXPECT_EQ(identity->email, "\xEF\xBF\xBD@x");
}

TEST_F(GitReadTest, HeadOnUnbornBranchDetachedAndNestedBranch) {
  TempGitRepo repo;
  {
    auto found = discover_repo(repo.path());
    ASSERT_TRUE(found);
    auto head = head_branch(*found);
    ASSERT_TRUE(head);
    // An unborn branch has a name but no commit, so the two fields must be read independently.
    EXPECT_EQ(head->branch, "main");
    EXPECT_FALSE(head->commit.has_value());
  }
  repo.write("f.txt", "1");
  repo.commit_all();
  // The cut at 40 hex digits drops the newline that git prints after the id.
  const std::string tip = repo.git({"rev-parse", "HEAD"}).substr(0, 40);
  repo.git({"checkout", "-q", "-b", "feature/x"});
  {
    auto found = discover_repo(repo.path());
    ASSERT_TRUE(found);
    auto head = head_branch(*found);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->branch, "feature/x");
    ASSERT_TRUE(head->commit);
    EXPECT_EQ(oid_hex(*head->commit), tip);
  }
  repo.git({"checkout", "-q", "--detach"});
  {
    auto found = discover_repo(repo.path());
    ASSERT_TRUE(found);
    auto head = head_branch(*found);
    ASSERT_TRUE(head);
    EXPECT_FALSE(head->branch.has_value());
    ASSERT_TRUE(head->commit);
    EXPECT_EQ(oid_hex(*head->commit), tip);
  }
}

TEST_F(GitReadTest, WorktreesListMainFirstAndSkipBrokenLinkedOnes) {
  TempGitRepo repo;
  repo.write("f.txt", "1");
  repo.commit_all();
  TempDir elsewhere;
  const auto good = elsewhere.path() / "good";
  const auto bad = elsewhere.path() / "bad";
  repo.git({"worktree", "add", "-q", "-b", "side", good.string()});
  repo.git({"worktree", "add", "-q", "--detach", bad.string()});
  // Break the second worktree: its git directory no longer holds a HEAD.
  std::filesystem::remove(repo.path() / ".git/worktrees/bad/HEAD");

  // Starting from the linked worktree shows that the main one comes first by rule, not because
  // discovery began there.
  auto found = discover_repo(good);
  ASSERT_TRUE(found);
  auto list = list_worktrees(*found);
  ASSERT_TRUE(list) << list.error().display();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ(canon((*list)[0].path), repo.path());
  EXPECT_EQ((*list)[0].branch, "main");
  EXPECT_EQ(canon((*list)[1].path), canon(good));
  EXPECT_EQ((*list)[1].branch, "side");
}

TEST_F(GitReadTest, BareRepositoryHasNoMainWorktreeAndReopensAtItsGitDir) {
  TempDir dir;
  TempGitRepo seed;
  seed.write("f.txt", "1");
  seed.commit_all();
  const auto bare = dir.path() / "bare.git";
  seed.git({"clone", "-q", "--bare", seed.path().string(), bare.string()});
  auto found = discover_repo(bare);
  ASSERT_TRUE(found) << found.error().display();
  EXPECT_FALSE(found->workdir().has_value());
  auto list = list_worktrees(*found);
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
  auto again = reopen_repo(found->raw());
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_TRUE(git_repository_is_bare(again->get()));
}

TEST_F(GitReadTest, CommitTreeAndReopenSeeTheRepository) {
  TempGitRepo repo;
  repo.write("f.txt", "1");
  repo.commit_all();
  const std::string tree = repo.git({"rev-parse", "HEAD^{tree}"}).substr(0, 40);
  auto found = discover_repo(repo.path());
  ASSERT_TRUE(found);
  auto head = head_branch(*found);
  ASSERT_TRUE(head && head->commit);
  auto t = commit_tree(found->raw(), *head->commit);
  ASSERT_TRUE(t);
  EXPECT_EQ(oid_hex(*git_tree_id(t->get())), tree);

  // A well-formed id that names no object here, so the failure comes from the object lookup.
  git_oid missing{};
  git_oid_fromstr(&missing, "0123456789012345678901234567890123456789");
  auto bad = commit_tree(found->raw(), missing);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), GitError::Kind::Odb);

  // HEAD moves while `found` stays open; the reopened handle must report the new branch.
  repo.git({"checkout", "-q", "-b", "later"});
  auto fresh = reopen_repo(found->raw());
  ASSERT_TRUE(fresh);
  auto fresh_head = read_head(fresh->get());
  ASSERT_TRUE(fresh_head);
  EXPECT_EQ(fresh_head->branch, "later");
}

}  // namespace
}  // namespace tolv::git
