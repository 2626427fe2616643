#include "tolv/git/ledger.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "git_config_isolation.hpp"
#include "support/temp_dir.hpp"
#include "tolv/log/receiver.hpp"

namespace tolv::git {
namespace {

namespace fs = std::filesystem;
using tolv::testing::TempDir;
using tolv::testing::TempGitRepo;

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

class LedgerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tolv::testing::isolate_git_configuration();
    repo_.write("quorvel.lock", "old\n");
    repo_.write("run.sh", "#!/bin/sh\n");
    fs::permissions(repo_.path() / "run.sh", fs::perms::owner_all);
    repo_.commit_all("base");
  }

  GitRepo open() {
    auto found = discover_repo(repo_.path());
    EXPECT_TRUE(found);
    return std::move(*found);
  }

  std::string git(std::initializer_list<std::string> args) { return trim(repo_.git(args)); }

  TempGitRepo repo_;
};

TEST_F(LedgerTest, CommitsOnTheCurrentBranchAndUpdatesTheCheckout) {
  const std::string old_tip = git({"rev-parse", "HEAD"});
  auto repo = open();
  CommitOptions options;
  options.retries = 5;
  auto done = commit_ledger(repo, "main", {{"quorvel.lock", "new\n"}, {"run.sh", "#!/bin/sh\necho\n"}},
                            "ack: two\r\nbody", options);
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_FALSE(done->skipped);
  EXPECT_EQ(done->retries, 0u);
  EXPECT_FALSE(done->checkout_warning.has_value());
  EXPECT_EQ(oid_hex(done->commit), git({"rev-parse", "refs/heads/main"}));
  EXPECT_EQ(git({"log", "-1", "--format=%P|%an <%ae>|%cn|%B"}), old_tip + "|Test User <test@example.invalid>|Test User|ack: two\r\nbody");
  EXPECT_EQ(git({"reflog", "-1", "--format=%gs", "refs/heads/main"}), "commit: ack: two");
  EXPECT_EQ(git({"ls-tree", "HEAD", "run.sh"}).substr(0, 6), "100755");
  EXPECT_EQ(git({"cat-file", "-p", "HEAD:quorvel.lock"}), "new");
  // Working tree and index now match the commit.
  EXPECT_EQ(repo_.read("quorvel.lock"), "new\n");
  EXPECT_EQ(git({"status", "--porcelain"}), "");
}

TEST_F(LedgerTest, FirstCommitOnAMissingBranchHasNoParent) {
  auto repo = open();
  auto done = commit_ledger(repo, "ledger", {{"quorvel.lock", "v1\n"}}, "first", {});
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(git({"log", "-1", "--format=%P", "refs/heads/ledger"}), "");
  EXPECT_EQ(git({"ls-tree", "--name-only", "refs/heads/ledger"}), "quorvel.lock");
  // The checkout is on another branch: untouched.
  EXPECT_EQ(repo_.read("quorvel.lock"), "old\n");
}

TEST_F(LedgerTest, BranchNamesAreCompletedUnlessFull) {
  auto repo = open();
  ASSERT_TRUE(commit_ledger(repo, "refs/heads/x", {{"a", "1"}}, "m", {}));
  ASSERT_TRUE(commit_ledger(repo, "refs", {{"a", "1"}}, "m", {}));
  EXPECT_NE(git({"rev-parse", "--verify", "refs/heads/x"}), "");
  EXPECT_NE(git({"rev-parse", "--verify", "refs/heads/refs"}), "");
}

TEST_F(LedgerTest, UnchangedTreeIsSkipped) {
  const std::string tip = git({"rev-parse", "HEAD"});
  auto repo = open();
  log::LogCapture capture("info");
  auto done = commit_ledger(repo, "main", {{"quorvel.lock", "old\n"}, {"absent", std::nullopt}}, "same", {});
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_TRUE(done->skipped);
  EXPECT_EQ(oid_hex(done->commit), tip);
  EXPECT_EQ(git({"rev-parse", "HEAD"}), tip);
  EXPECT_TRUE(capture.contains("no tree change; ledger commit skipped")) << capture.text();
}

TEST_F(LedgerTest, RepeatedPathAndMissingIdentityAreRefused) {
  auto repo = open();
  auto twice = commit_ledger(repo, "main", {{"quorvel.lock", "a"}, {"quorvel.lock", "b"}}, "m", {});
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().display(), "E-GIT-PATH: invalid repo-relative path `quorvel.lock given twice`");

  repo_.git({"config", "--unset", "user.name"});
  auto anonymous = open();
  auto none = commit_ledger(anonymous, "main", {{"quorvel.lock", "a"}}, "m", {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind(), GitError::Kind::NoIdentity);
}

TEST_F(LedgerTest, LocalEditsRefuseTheCommit) {
  const std::string tip = git({"rev-parse", "HEAD"});
  repo_.write("quorvel.lock", "edited by hand\n");
  auto repo = open();
  auto done = commit_ledger(repo, "main", {{"quorvel.lock", "new\n"}}, "m", {});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().display(),
            "E-GIT-LOCAL-EDITS: `quorvel.lock` has local edits in this checkout; commit or stash them, then retry");
  EXPECT_EQ(git({"rev-parse", "HEAD"}), tip);
  EXPECT_EQ(repo_.read("quorvel.lock"), "edited by hand\n");
}

TEST_F(LedgerTest, LostRacesAreRetriedOnTheNewTip) {
  auto repo = open();
  std::string moved_tip;
  log::LogCapture capture("debug");
  auto done = commit_ledger_with_observer(repo, "main", {{"quorvel.lock", "new\n"}}, "m", CommitOptions{{}, 5, {}},
                                          [&](std::uint32_t attempt) {
                                            if (attempt < 2) {
                                              repo_.git({"commit", "-q", "--allow-empty", "-m", "other"});
                                              moved_tip = trim(repo_.git({"rev-parse", "HEAD"}));
                                            }
                                          });
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(done->retries, 2u);
  EXPECT_EQ(git({"log", "-1", "--format=%P"}), moved_tip);
  EXPECT_TRUE(capture.contains("cas lost; backing off before re-reading tip")) << capture.text();
}

TEST_F(LedgerTest, ExhaustedRetriesGiveTheCodedError) {
  auto repo = open();
  log::LogCapture capture("debug");
  auto done = commit_ledger_with_observer(repo, "main", {{"quorvel.lock", "new\n"}}, "m", {},
                                          [&](std::uint32_t) {
                                            repo_.git({"commit", "-q", "--allow-empty", "-m", "other"});
                                          });
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().display(),
            "E-GIT-CAS-EXHAUSTED: ref refs/heads/main kept moving after 1 attempts; retry the verb");
  EXPECT_TRUE(capture.contains("cas lost on the final attempt")) << capture.text();
  EXPECT_TRUE(capture.contains("cas retries exhausted")) << capture.text();
}

// Another writer commits a different lock file between our read and our update.
TEST_F(LedgerTest, ConcurrentLockChangeIsReplannedNeverOverwritten) {
  auto racing = [&](std::uint32_t attempt) {
    if (attempt == 0) {
      repo_.write("quorvel.lock", "theirs\n");
      repo_.git({"commit", "-q", "-am", "their ack"});
    }
  };
  {
    auto repo = open();
    auto refused = commit_ledger_with_observer(repo, "main", {{"quorvel.lock", "mine\n"}}, "m", {{}, 5, {}}, racing);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), GitError::Kind::CasExhausted);
    EXPECT_EQ(git({"cat-file", "-p", "HEAD:quorvel.lock"}), "theirs");
  }
  {
    auto repo = open();
    TipContents seen;
    CommitOptions options{{}, 5, [&](const TipContents& now) -> std::optional<std::vector<LedgerFile>> {
                            seen = now;
                            return std::vector<LedgerFile>{{"quorvel.lock", *now[0] + "mine\n"}};
                          }};
    auto done = commit_ledger_with_observer(repo, "main", {{"quorvel.lock", "mine\n"}}, "m", options,
                                            [&](std::uint32_t attempt) {
                                              if (attempt == 0) {
                                                repo_.write("quorvel.lock", "theirs again\n");
                                                repo_.git({"commit", "-q", "-am", "their ack"});
                                              }
                                            });
    ASSERT_TRUE(done) << done.error().display();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], "theirs again\n");
    EXPECT_EQ(git({"cat-file", "-p", "HEAD:quorvel.lock"}), "theirs again\nmine");
    EXPECT_EQ(git({"status", "--porcelain"}), "");
  }
}

TEST_F(LedgerTest, CommittedLinkIsReplacedNotWrittenThrough) {
  TempDir outside;
  outside.write("victim", "keep\n");
  fs::remove(repo_.path() / "quorvel.lock");
  fs::create_symlink(outside.path() / "victim", repo_.path() / "quorvel.lock");
  repo_.commit_all("link");
  auto repo = open();
  auto done = commit_ledger(repo, "main", {{"quorvel.lock", "lock\n"}}, "m", {});
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(outside.read("victim"), "keep\n");
  EXPECT_FALSE(fs::is_symlink(repo_.path() / "quorvel.lock"));
  EXPECT_EQ(repo_.read("quorvel.lock"), "lock\n");
  EXPECT_EQ(git({"ls-tree", "HEAD", "quorvel.lock"}).substr(0, 6), "100644");
}

TEST_F(LedgerTest, OtherWorktreesAreSyncedOrLeftStale) {
  TempDir trees;
  const auto clean = trees.path() / "clean";
  const auto edited = trees.path() / "edited";
  repo_.git({"worktree", "add", "-q", "-f", clean.string(), "main"});
  repo_.git({"worktree", "add", "-q", "-f", edited.string(), "main"});
  std::ofstream(edited / "quorvel.lock") << "local\n";
  auto repo = open();
  log::LogCapture capture("info");
  auto done = commit_ledger(repo, "main", {{"quorvel.lock", "new\n"}, {"other.txt", "o\n"}}, "m", {});
  ASSERT_TRUE(done) << done.error().display();
  ASSERT_EQ(done->stale_checkouts.size(), 1u);
  EXPECT_EQ(done->stale_checkouts[0].path, edited);
  EXPECT_EQ(done->stale_checkouts[0].paths, std::vector<std::string>{"quorvel.lock"});
  EXPECT_TRUE(capture.contains("checkout synced to new tip")) << capture.text();
  EXPECT_TRUE(capture.contains("checkout left stale: local edits")) << capture.text();
  auto read = [](const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(read(clean / "quorvel.lock"), "new\n");
  EXPECT_EQ(read(edited / "quorvel.lock"), "local\n");
  EXPECT_EQ(read(edited / "other.txt"), "o\n");
}

TEST_F(LedgerTest, CheckoutFailureAfterTheCommitLandedIsAWarning) {
  repo_.write("sub", "an untracked file where the commit needs a directory\n");
  auto repo = open();
  auto done = commit_ledger(repo, "main", {{"sub/quorvel.lock", "new\n"}}, "m", {});
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(oid_hex(done->commit), git({"rev-parse", "HEAD"}));
  ASSERT_TRUE(done->checkout_warning.has_value());
  EXPECT_NE(done->checkout_warning->find("E-GIT-IO: mkdir "), std::string::npos) << *done->checkout_warning;
  EXPECT_NE(done->checkout_warning->find("git restore --source=HEAD --staged --worktree -- sub/quorvel.lock"),
            std::string::npos)
      << *done->checkout_warning;
}

TEST_F(LedgerTest, UnreadableIndexIsAFailureNotAnEmptyIndex) {
  repo_.write(".git/index", "garbage");
  auto repo = open();
  auto done = commit_ledger(repo, "main", {{"quorvel.lock", "new\n"}}, "m", {});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind(), GitError::Kind::Index) << done.error().display();
}

TEST(CasBackoffTest, PausesStayBelowTheirBounds) {
  using std::chrono::milliseconds;
  for (int i = 0; i < 50; ++i) {
    EXPECT_LT(cas_backoff_pause(0), milliseconds(100));
    EXPECT_LT(cas_backoff_pause(1), milliseconds(100));
    EXPECT_LT(cas_backoff_pause(3), milliseconds(400));
    EXPECT_LT(cas_backoff_pause(40), milliseconds(3200));
  }
}

}  // namespace
}  // namespace tolv::git
