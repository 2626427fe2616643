/*
 * Exercises ledger commits against real temporary git repositories, checking the branch, the
 * working tree and the index after a write. The fixture builds a base commit on `main`; the tests
 * then commit through a discovered repository and compare the result with what the git command
 * line reports. An observer callback gives the race tests a point between planning and the
 * reference update at which to move the branch or edit a file. Crash tests build the state a
 * killed writer leaves by hand: a branch moved without its checkouts, a journal in the git
 * directory, and stale lock and temporary files. The journal file doubles as the writer lock, so
 * the repair tests depend on both its content and who holds it.
 */
#include "tolv/git/ledger.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "git_config_isolation.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"
#include "tolv/log/receiver.hpp"

namespace tolv::git {
namespace {

namespace fs = std::filesystem;
using tolv::testing::TempDir;
using tolv::testing::TempGitRepo;

// An empty `replan` means the caller has no way to rebuild its content, so a concurrent change to
// a planned path ends in an error even with retries left.
CommitOptions with_retries(std::uint32_t retries, Replan replan = {}) {
  CommitOptions options;
  options.retries = retries;
  options.replan = std::move(replan);
  return options;
}

// Strips line endings from the end only. A blob holding "new\n" therefore compares as "new", while
// inner line breaks and leading status columns stay intact.
std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// GoogleTest constructs a new fixture object for each test, so branch moves, journals and locks
// made by one test do not reach the next.
class LedgerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tolv::testing::isolate_git_configuration();
    repo_.write("quorvel.lock", "old\n");
    repo_.write("run.sh", "#!/bin/sh\n");
    // The executable bit has to be set before the commit, because git records the mode at that
    // moment. A later test expects 100755 to survive a content change.
    fs::permissions(repo_.path() / "run.sh", fs::perms::owner_all);
    repo_.commit_all("base");
  }

  // Uses EXPECT because ASSERT macros return without a value and so cannot be used in a function
  // that returns one.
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
  // Nothing moves the branch during this test, so the five allowed retries stay unused and the
  // reported count is 0.
  options.retries = 5;
  // Two paths go into one commit. Only path and content are given for `run.sh`, so its mode has to
  // come from the entry already in the tree.
  auto done = commit_ledger(repo, "main", {{"quorvel.lock", "new\n"}, {"run.sh", "#!/bin/sh\necho\n"}},
                            "ack: two\r\nbody", options);
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_FALSE(done->skipped);
  EXPECT_EQ(done->retries, 0u);
  EXPECT_FALSE(done->checkout_warning.has_value());
  EXPECT_EQ(oid_hex(done->commit), git({"rev-parse", "refs/heads/main"}));
  // Checks parent, author, committer and raw message in one string. The CRLF inside the message
  // must be stored unchanged; only the line ending git prints last is trimmed.
  EXPECT_EQ(git({"log", "-1", "--format=%P|%an <%ae>|%cn|%B"}), old_tip + "|Test User <test@example.invalid>|Test User|ack: two\r\nbody");
  // The reflog takes the first line of the message and must also drop the carriage return, giving
  // "ack: two" from "ack: two\r\nbody".
  EXPECT_EQ(git({"reflog", "-1", "--format=%gs", "refs/heads/main"}), "commit: ack: two");
  // The first six characters of an `ls-tree` line are the file mode.
  EXPECT_EQ(git({"ls-tree", "HEAD", "run.sh"}).substr(0, 6), "100755");
  EXPECT_EQ(git({"cat-file", "-p", "HEAD:quorvel.lock"}), "new");
  // Working tree and index now match the commit.
  EXPECT_EQ(repo_.read("quorvel.lock"), "new\n");
  // An empty status needs HEAD, index and working tree to agree, so it would also expose a file
  // that was written without its index entry being refreshed.
  EXPECT_EQ(git({"status", "--porcelain"}), "");
}

// The new branch starts from an empty tree, not from the checked-out one: `run.sh` exists on
// `main` but must not appear in the listing.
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
  // The word "refs" alone is not a full name. It must become `refs/heads/refs`, so the test for a
  // full name has to look further than these four letters.
  ASSERT_TRUE(commit_ledger(repo, "refs", {{"a", "1"}}, "m", {}));
  EXPECT_NE(git({"rev-parse", "--verify", "refs/heads/x"}), "");
  EXPECT_NE(git({"rev-parse", "--verify", "refs/heads/refs"}), "");
}

TEST_F(LedgerTest, UnchangedTreeIsSkipped) {
  const std::string tip = git({"rev-parse", "HEAD"});
  auto repo = open();
  log::LogCapture capture("info");
  // Neither entry changes the tree: the first repeats the committed content, and the second gives
  // no content for a path the tip does not have.
  auto done = commit_ledger(repo, "main", {{"quorvel.lock", "old\n"}, {"absent", std::nullopt}}, "same", {});
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_TRUE(done->skipped);
  // A skipped commit still reports an id, that of the existing tip, so a caller can use `commit`
  // without first looking at `skipped`.
  EXPECT_EQ(oid_hex(done->commit), tip);
  EXPECT_EQ(git({"rev-parse", "HEAD"}), tip);
  EXPECT_TRUE(capture.contains("no tree change; ledger commit skipped")) << capture.text();
}

TEST_F(LedgerTest, RepeatedPathAndMissingIdentityAreRefused) {
  auto repo = open();
  // Two contents for one path have no defined winner, so the request is refused instead of letting
  // the order of the list decide.
  auto twice = commit_ledger(repo, "main", {{"quorvel.lock", "a"}, {"quorvel.lock", "b"}}, "m", {});
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().display(), "E-GIT-PATH: invalid repo-relative path `quorvel.lock given twice`");

  repo_.git({"config", "--unset", "user.name"});
  // Opened again so that this handle is created after the identity was removed from the
  // configuration.
  auto anonymous = open();
  auto none = commit_ledger(anonymous, "main", {{"quorvel.lock", "a"}}, "m", {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind(), GitError::Kind::NoIdentity);
}

// The refusal comes before the branch moves: both the tip and the hand-edited file must be exactly
// as they were.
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

// The observer moves the branch on attempts 0 and 1, so both reference updates lose. Attempt 2
// runs undisturbed and succeeds, which gives a retry count of 2.
TEST_F(LedgerTest, LostRacesAreRetriedOnTheNewTip) {
  auto repo = open();
  std::string moved_tip;
  log::LogCapture capture("debug");
  auto done = commit_ledger_with_observer(repo, "main", {{"quorvel.lock", "new\n"}}, "m", with_retries(5),
                                          [&](std::uint32_t attempt) {
                                            if (attempt < 2) {
                                              // An empty commit moves the tip but leaves
                                              // `quorvel.lock` as it was, so the planned content
                                              // stays valid and the retry needs no replan
                                              // callback.
                                              repo_.git({"commit", "-q", "--allow-empty", "-m", "other"});
                                              moved_tip = trim(repo_.git({"rev-parse", "HEAD"}));
                                            }
                                          });
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(done->retries, 2u);
  // The parent must be the last foreign commit. Keeping the tip read on attempt 0 would drop the
  // other writer's commits from the branch.
  EXPECT_EQ(git({"log", "-1", "--format=%P"}), moved_tip);
  EXPECT_TRUE(capture.contains("cas lost; backing off before re-reading tip")) << capture.text();
}

TEST_F(LedgerTest, ExhaustedRetriesGiveTheCodedError) {
  auto repo = open();
  log::LogCapture capture("debug");
  // Default options allow no retry, so the single lost race is already the final attempt and the
  // message counts 1.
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
  // Interferes on attempt 0 only, so a second attempt would find a steady branch. That separates a
  // refusal caused by changed content from one caused by running out of retries.
  auto racing = [&](std::uint32_t attempt) {
    if (attempt == 0) {
      repo_.write("quorvel.lock", "theirs\n");
      // Committing the foreign content also leaves this checkout clean, so the refusal below
      // cannot come from the local-edit check.
      repo_.git({"commit", "-q", "-am", "their ack"});
    }
  };
  {
    auto repo = open();
    // There are retries left but no replan callback. Writing "mine\n" on the new tip would discard
    // "theirs\n", so the commit ends as CasExhausted.
    auto refused = commit_ledger_with_observer(repo, "main", {{"quorvel.lock", "mine\n"}}, "m", with_retries(5), racing);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), GitError::Kind::CasExhausted);
    EXPECT_EQ(git({"cat-file", "-p", "HEAD:quorvel.lock"}), "theirs");
  }
  {
    auto repo = open();
    TipContents seen;
    // The callback gets the planned paths' contents at the new tip and returns a full replacement
    // plan. Here `now[0]` is "theirs again\n", so the new plan is "theirs again\nmine\n" and the
    // "mine\n" passed to the commit call is not used.
    CommitOptions options = with_retries(5, [&](const TipContents& now) -> std::optional<std::vector<LedgerFile>> {
      seen = now;
      return std::vector<LedgerFile>{{"quorvel.lock", *now[0] + "mine\n"}};
    });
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

// A plain open-and-write on the checkout path would follow the link and change `victim` outside
// the repository. The link itself has to be replaced by a regular file.
TEST_F(LedgerTest, CommittedLinkIsReplacedNotWrittenThrough) {
  TempDir outside;
  outside.write("victim", "keep\n");
  // The regular file must go first, because creating a symlink fails when the name already exists.
  fs::remove(repo_.path() / "quorvel.lock");
  fs::create_symlink(outside.path() / "victim", repo_.path() / "quorvel.lock");
  repo_.commit_all("link");
  auto repo = open();
  auto done = commit_ledger(repo, "main", {{"quorvel.lock", "lock\n"}}, "m", {});
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(outside.read("victim"), "keep\n");
  EXPECT_FALSE(fs::is_symlink(repo_.path() / "quorvel.lock"));
  EXPECT_EQ(repo_.read("quorvel.lock"), "lock\n");
  // The mode changes too: a link is stored as 120000, and keeping that mode would make git read
  // the lock text as a link target.
  EXPECT_EQ(git({"ls-tree", "HEAD", "quorvel.lock"}).substr(0, 6), "100644");
}

TEST_F(LedgerTest, OtherWorktreesAreSyncedOrLeftStale) {
  TempDir trees;
  const auto clean = trees.path() / "clean";
  const auto edited = trees.path() / "edited";
  // `-f` is needed because git otherwise refuses to check out a branch that another worktree
  // already has checked out.
  repo_.git({"worktree", "add", "-q", "-f", clean.string(), "main"});
  repo_.git({"worktree", "add", "-q", "-f", edited.string(), "main"});
  // The temporary stream closes at the end of the statement, so the edit is on disk before the
  // commit looks for it.
  std::ofstream(edited / "quorvel.lock") << "local\n";
  auto repo = open();
  log::LogCapture capture("info");
  auto done = commit_ledger(repo, "main", {{"quorvel.lock", "new\n"}, {"other.txt", "o\n"}}, "m", {});
  ASSERT_TRUE(done) << done.error().display();
  ASSERT_EQ(done->stale_checkouts.size(), 1u);
  EXPECT_EQ(done->stale_checkouts[0].path, edited);
  // Staleness is tracked per path. The edited lock file is listed and kept, while `other.txt` in
  // the same worktree is still written.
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

// Once the reference has moved the commit exists, so a failing checkout must not turn the result
// into an error that invites a second commit. The result succeeds and carries a warning with the
// command that brings the files up to date.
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

// Reading a damaged index as empty would make tracked files look untracked and spoil the
// local-edit check, so the commit stops with an Index error.
TEST_F(LedgerTest, UnreadableIndexIsAFailureNotAnEmptyIndex) {
  repo_.write(".git/index", "garbage");
  auto repo = open();
  auto done = commit_ledger(repo, "main", {{"quorvel.lock", "new\n"}}, "m", {});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind(), GitError::Kind::Index) << done.error().display();
}

// Another writer committed after this one read the tip and planned its content.
TEST_F(LedgerTest, ContentPlannedOnAMovedTipIsReplannedOnTheFirstAttempt) {
  auto repo = open();
  // Returns the tip together with the planned paths' contents at that tip. Handing both back
  // through `options.base` lets the commit notice a change made before its own first read.
  auto base = read_ledger_base(repo, "main", {"quorvel.lock"});
  ASSERT_TRUE(base) << base.error().display();
  EXPECT_EQ(oid_hex(*base->tip), git({"rev-parse", "HEAD"}));
  ASSERT_EQ(base->contents, TipContents{std::string("old\n")});
  ASSERT_TRUE(commit_ledger(repo, "main", {{"quorvel.lock", "old\ntheirs\n"}}, "theirs", {}));

  CommitOptions without_replan;
  without_replan.base = *base;
  // The base says "old\n" but the tip now holds "old\ntheirs\n". Without a replan callback the
  // plan cannot be rebuilt, so it is refused although no reference update was lost.
  auto refused = commit_ledger(repo, "main", {{"quorvel.lock", "old\nmine\n"}}, "mine", without_replan);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), GitError::Kind::CasExhausted);
  EXPECT_EQ(git({"cat-file", "-p", "HEAD:quorvel.lock"}), "old\ntheirs");

  CommitOptions options;
  options.base = *base;
  int replans = 0;
  options.replan = [&](const TipContents& now) -> std::optional<std::vector<LedgerFile>> {
    ++replans;
    return std::vector<LedgerFile>{{"quorvel.lock", *now[0] + "mine\n"}};
  };
  // The callback appends to what the tip holds now: "old\ntheirs\n" plus "mine\n". This happens
  // ahead of the first reference update, so `replans` is 1 while `retries` stays 0.
  auto done = commit_ledger(repo, "main", {{"quorvel.lock", "old\nmine\n"}}, "mine", options);
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(replans, 1);
  EXPECT_EQ(done->retries, 0u);
  EXPECT_EQ(git({"cat-file", "-p", "HEAD:quorvel.lock"}), "old\ntheirs\nmine");
  EXPECT_EQ(git({"status", "--porcelain"}), "");

  // A tip that moved without touching the planned paths needs no new plan.
  auto again = read_ledger_base(repo, "main", {"quorvel.lock"});
  ASSERT_TRUE(again);
  repo_.git({"commit", "-q", "--allow-empty", "-m", "unrelated"});
  // Only the base is replaced; the counting callback stays installed, so a needless replan would
  // show in `replans` and also change the committed text.
  options.base = *again;
  replans = 0;
  ASSERT_TRUE(commit_ledger(repo, "main", {{"quorvel.lock", "v3\n"}}, "v3", options));
  EXPECT_EQ(replans, 0);
}

// Moves the branch to a commit whose `quorvel.lock` holds `content` without touching
// any checkout, as a writer killed after its reference update leaves it.
void move_branch_behind_checkouts(TempGitRepo& repo, const std::string& content) {
  // Relies on `main` being checked out in `repo`: HEAD supplies the starting tree and the parent,
  // while the update at the end names `main` directly.
  TempDir scratch;
  const auto index = scratch.path() / "index";
  tolv::testing::RunOptions options;
  options.cwd = repo.path();
  // Pointing git at a private index is what keeps the real one untouched. The tree is built there,
  // and the checkout goes on describing the earlier commit.
  options.env = {{"GIT_INDEX_FILE", index.string()}, {"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_CONFIG_GLOBAL", "/dev/null"}};
  const auto git = *tolv::testing::find_on_path("git");
  auto run = [&](std::vector<std::string> args) {
    auto r = tolv::testing::run_program(git, args, options);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return trim(r.out);
  };
  scratch.write("content", content);
  // Fills the private index from the tip first. Otherwise the new tree would hold only
  // `quorvel.lock` and the commit would delete `run.sh`.
  run({"read-tree", "HEAD"});
  const std::string id = run({"hash-object", "-w", (scratch.path() / "content").string()});
  // `--add` lets this work when the tip has no `quorvel.lock` yet, as in the test of an
  // interrupted first commit.
  run({"update-index", "--add", "--cacheinfo", "100644," + id + ",quorvel.lock"});
  const std::string tree = run({"write-tree"});
  const std::string commit = run({"commit-tree", tree, "-p", "HEAD", "-m", "moved by a writer that died"});
  run({"update-ref", "refs/heads/main", commit});
}

TEST_F(LedgerTest, CheckoutsHoldingAnEarlierVersionAreBroughtForwardNotRefused) {
  TempDir trees;
  const auto linked = trees.path() / "linked";
  repo_.git({"worktree", "add", "-q", "-f", linked.string(), "main"});
  move_branch_behind_checkouts(repo_, "v2\n");
  // Both checkouts still hold "old\n", the tip's parent's version.
  auto repo = open();
  // Both checkouts differ from the tip "v2\n", yet what they hold matches its parent. That marks
  // them as behind, not edited, so they go straight from "old\n" to "v3\n".
  auto done = commit_ledger(repo, "main", {{"quorvel.lock", "v3\n"}}, "v3", {});
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_TRUE(done->stale_checkouts.empty());
  EXPECT_FALSE(done->checkout_warning.has_value()) << *done->checkout_warning;
  EXPECT_EQ(repo_.read("quorvel.lock"), "v3\n");
  EXPECT_EQ(git({"status", "--porcelain"}), "");
  EXPECT_EQ(trim(repo_.git({"-C", linked.string(), "status", "--porcelain"})), "");

  // A version the branch never held is still a local edit.
  repo_.write("quorvel.lock", "by hand\n");
  auto refused = commit_ledger(repo, "main", {{"quorvel.lock", "v4\n"}}, "v4", {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), GitError::Kind::LocalEdits);
}

// What a writer killed after moving the branch leaves: its journal, its index locks,
// private index copies and temporary work-tree files in both checkouts.
TEST_F(LedgerTest, LeftoversOfAKilledWriterAreClearedByTheNext) {
  TempDir trees;
  const auto linked = trees.path() / "linked";
  repo_.git({"worktree", "add", "-q", "-f", linked.string(), "main"});
  move_branch_behind_checkouts(repo_, "v2\n");
  const fs::path git_dir = repo_.path() / ".git";
  const fs::path linked_git_dir = git_dir / "worktrees" / "linked";
  const std::string dead_commit = git({"rev-parse", "HEAD"});
  repo_.write(".git/quorvel-ledger-writer", "pid 999999\npath quorvel.lock\nref refs/heads/other " + dead_commit + "\n");
  // The lock holds the commit named on the journal's `ref` line, which shows that it belongs to
  // the dead writer. It is cleared even though the new commit goes to a different branch.
  repo_.write(".git/refs/heads/other.lock", dead_commit + "\n");
  repo_.write(".git/index.lock", "quorvel ledger writer 999999\n");
  repo_.write(".git/index.quorvel-999999", "partial index");
  repo_.write(".git/index.quorvel-999999.lock", "partial index");
  repo_.write("quorvel.lock.nerl-999999-4.tmp", "half");
  std::ofstream(linked_git_dir / "index.lock") << "quorvel ledger writer 999999\n";
  std::ofstream(linked / "quorvel.lock.nerl-999999-5.tmp") << "half";
  // Not ours: another process's temporary file, and a foreign reference lock.
  repo_.write("quorvel.lock.nerl-999998-1.tmp", "someone else's");
  repo_.write(".git/refs/heads/foreign.lock", "0123456789012345678901234567890123456789\n");

  auto repo = open();
  log::LogCapture capture("info");
  auto done = commit_ledger(repo, "main", {{"quorvel.lock", "v3\n"}}, "v3", {});
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_FALSE(done->checkout_warning.has_value()) << *done->checkout_warning;
  EXPECT_TRUE(done->stale_checkouts.empty());
  EXPECT_TRUE(capture.contains("removed an index lock left by a dead ledger writer")) << capture.text();
  for (const fs::path& gone :
       {git_dir / "index.lock", git_dir / "index.quorvel-999999", git_dir / "index.quorvel-999999.lock",
        git_dir / "refs/heads/other.lock", repo_.path() / "quorvel.lock.nerl-999999-4.tmp",
        linked_git_dir / "index.lock", linked / "quorvel.lock.nerl-999999-5.tmp"}) {
    EXPECT_FALSE(fs::exists(gone)) << gone;
  }
  EXPECT_TRUE(fs::exists(repo_.path() / "quorvel.lock.nerl-999998-1.tmp"));
  EXPECT_TRUE(fs::exists(git_dir / "refs/heads/foreign.lock"));
  // The journal is emptied, not deleted, because the same file serves as the writer lock. An empty
  // one means there is nothing left to repair.
  EXPECT_EQ(fs::file_size(git_dir / "quorvel-ledger-writer"), 0u);
  EXPECT_EQ(repo_.read("quorvel.lock"), "v3\n");
  // This foreign file is rightly still there, and would show as untracked in the status check that
  // follows.
  fs::remove(repo_.path() / "quorvel.lock.nerl-999998-1.tmp");
  EXPECT_EQ(git({"status", "--porcelain"}), "");
  EXPECT_EQ(trim(repo_.git({"-C", linked.string(), "status", "--porcelain"})), "");
}

// An index lock of some other program that was never removed.
TEST_F(LedgerTest, ForeignIndexLockIsNamedInTheWarningAndTheNextWriterRecovers) {
  // The text is not the line a ledger writer puts in its own lock, so the lock must be left alone
  // whatever its age.
  repo_.write(".git/index.lock", "DIRC");
  auto repo = open();
  CommitOptions options;
  // A short wait keeps the test quick, since nobody will release this lock and the commit has to
  // sit out the full time.
  options.index_lock_wait = std::chrono::milliseconds(50);
  auto done = commit_ledger(repo, "main", {{"quorvel.lock", "new\n"}}, "m", options);
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(oid_hex(done->commit), git({"rev-parse", "HEAD"}));
  ASSERT_TRUE(done->checkout_warning.has_value());
  const std::string lock = (repo_.path() / ".git/index.lock").string();
  EXPECT_NE(done->checkout_warning->find("its index is locked (" + lock + " exists)"), std::string::npos)
      << *done->checkout_warning;
  EXPECT_NE(done->checkout_warning->find("remove the lock with `rm -f " + lock + "`, then refresh the checkout with "
                                         "`git restore --source=HEAD --staged --worktree -- quorvel.lock`"),
            std::string::npos)
      << *done->checkout_warning;
  EXPECT_EQ(repo_.read(".git/index.lock"), "DIRC");

  fs::remove(repo_.path() / ".git/index.lock");
  // The checkout still holds "old\n" because the previous refresh was blocked. That is an earlier
  // version from the branch, so this commit can move it directly to "newer\n".
  auto next = commit_ledger(repo, "main", {{"quorvel.lock", "newer\n"}}, "m", options);
  ASSERT_TRUE(next) << next.error().display();
  EXPECT_FALSE(next->checkout_warning.has_value()) << *next->checkout_warning;
  EXPECT_EQ(repo_.read("quorvel.lock"), "newer\n");
  EXPECT_EQ(git({"status", "--porcelain"}), "");
}

// The decisive local-edit test runs under the index lock, after the branch moved.
TEST_F(LedgerTest, EditMadeWhileCommittingIsKeptAndReported) {
  auto repo = open();
  // The observer writes after the first local-edit check has passed, so the commit itself goes
  // through. The typed text is found later, when the checkout is refreshed, and must win over the
  // new content there.
  auto done = commit_ledger_with_observer(repo, "main", {{"quorvel.lock", "new\n"}}, "m", {},
                                          [&](std::uint32_t) { repo_.write("quorvel.lock", "typed meanwhile\n"); });
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(git({"cat-file", "-p", "HEAD:quorvel.lock"}), "new");
  EXPECT_EQ(repo_.read("quorvel.lock"), "typed meanwhile\n");
  ASSERT_TRUE(done->checkout_warning.has_value());
  EXPECT_NE(done->checkout_warning->find("kept quorvel.lock as it is"), std::string::npos) << *done->checkout_warning;
}

// Counts from the system clock's epoch so that the journal time can be compared with the
// modification time of a lock file.
std::string now_ns() {
  return std::to_string(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// The blob id of `content`, written into the repository.
std::string blob_of(TempGitRepo& repo, const std::string& content) {
  // The file is hashed from a scratch directory so that the repository gains the object but no
  // untracked file.
  TempDir scratch;
  scratch.write("blob", content);
  return trim(repo.git({"hash-object", "-w", (scratch.path() / "blob").string()}));
}

// The journal of a writer that died while moving `ref` to `commit` (`changes`: its
// "change" lines).
void write_dead_journal(TempGitRepo& repo, const std::string& changes, const std::string& commit,
                        const std::string& ref = "refs/heads/main") {
  // `changes` must end with a line break, since the `ref` line follows directly. That line closes
  // with the current time, against which the age of an empty lock is judged.
  repo.write(".git/quorvel-ledger-writer",
             "pid 999999\npath quorvel.lock\n" + changes + "ref " + ref + " " + commit + " " + now_ns() + "\n");
}

// An empty lock names no owner, so it counts as the dead writer's only when a journal exists and
// the lock is not older than its `ref` line. A lock holding the journal's commit proves itself by
// content.
TEST_F(LedgerTest, ReferenceLocksAreClearedOnlyWhenADeadWritersJournalProvesThem) {
  const fs::path lock = repo_.path() / ".git/refs/heads/main.lock";
  const fs::path journal = repo_.path() / ".git/quorvel-ledger-writer";
  struct Case {
    const char* name;
    bool journal;
    bool our_commit_in_lock;  // else empty
    bool older_than_journal;
    bool cleared;
  };
  const Case cases[] = {
      {"empty lock, no journal", false, false, false, false},
      {"empty lock made after the dead writer's line", true, false, false, true},
      {"lock holding the dead writer's commit", true, true, false, true},
      {"empty lock older than the dead writer's line", true, false, true, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tip = git({"rev-parse", "HEAD"});
    if (c.journal) write_dead_journal(repo_, "change - - quorvel.lock\n", tip);
    repo_.write(".git/refs/heads/main.lock", c.our_commit_in_lock ? tip + "\n" : "");
    // Ten seconds back puts the lock clearly before the journal line written just above, so the
    // dead writer cannot have created it.
    if (c.older_than_journal) fs::last_write_time(lock, fs::last_write_time(lock) - std::chrono::seconds(10));
    auto repo = open();
    // The counter gives every case new content ("v1\n", "v2\n" and so on); a repeated one could be
    // skipped as an unchanged tree and never reach the reference lock.
    auto done = commit_ledger(repo, "main", {{"quorvel.lock", "v" + std::to_string(++n) + "\n"}}, "m", {});
    if (c.cleared) {
      ASSERT_TRUE(done) << done.error().display();
      EXPECT_FALSE(fs::exists(lock));
      EXPECT_EQ(oid_hex(done->commit), git({"rev-parse", "HEAD"}));
      continue;
    }
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind(), GitError::Kind::Ref);
    EXPECT_EQ(done.error().path(), lock);
    EXPECT_EQ(done.error().display(),
              "E-GIT-REF: reference refs/heads/main is locked by " + lock.string() +
                  ", which no ledger writer holds; another git process may be updating it, or one was killed "
                  "while it did. If no git process is running, remove " + lock.string() + " and retry");
    EXPECT_TRUE(fs::exists(lock));
    EXPECT_EQ(git({"rev-parse", "HEAD"}), tip);
    // A refused case leaves its lock in place by design, so lock and journal are removed here to
    // keep them out of the next case.
    fs::remove(lock);
    fs::remove(journal);
  }
}

// The first commit of the lock file, cut short after the branch moved: neither checkout
// has the file in its index. Only the journal proves that absence was the base.
TEST_F(LedgerTest, FirstCommitCutShortLeavesNoCheckoutBehind) {
  // Removing the file in a commit before adding the worktree means that both checkouts start
  // without it in their index.
  repo_.git({"rm", "-q", "quorvel.lock"});
  repo_.git({"commit", "-q", "-m", "no lock yet"});
  TempDir trees;
  const auto linked = trees.path() / "linked";
  repo_.git({"worktree", "add", "-q", "-f", linked.string(), "main"});
  move_branch_behind_checkouts(repo_, "v1\n");
  repo_.write("quorvel.lock", "v1\n");  // written, but the index never got it
  auto repo = open();

  // The file on disk equals the tip, but the index has no entry for it. Without a journal this
  // cannot be told from a user's own change, so the commit is refused.
  auto unproved = commit_ledger(repo, "main", {{"quorvel.lock", "v1\nv2\n"}}, "v2", {});
  ASSERT_FALSE(unproved);
  EXPECT_EQ(unproved.error().kind(), GitError::Kind::LocalEdits);

  // The dash stands for "no file before", followed by the blob the dead writer was committing.
  // This record makes a missing index entry an accepted starting state, and the same commit now
  // succeeds.
  write_dead_journal(repo_, "change - " + blob_of(repo_, "v1\n") + " quorvel.lock\n", git({"rev-parse", "HEAD"}));
  auto done = commit_ledger(repo, "main", {{"quorvel.lock", "v1\nv2\n"}}, "v2", {});
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_TRUE(done->stale_checkouts.empty());
  EXPECT_FALSE(done->checkout_warning.has_value()) << *done->checkout_warning;
  for (const fs::path& checkout : {repo_.path(), linked}) {
    EXPECT_EQ(trim(repo_.git({"-C", checkout.string(), "status", "--porcelain"})), "") << checkout;
    std::ifstream in(checkout / "quorvel.lock");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "v1\nv2\n") << checkout;
  }

  // A deliberate removal is no version a dead writer's journal names: reported, kept.
  const std::string before = blob_of(repo_, "v1\nv2\n");
  move_branch_behind_checkouts(repo_, "v3\n");
  write_dead_journal(repo_, "change " + before + " " + blob_of(repo_, "v3\n") + " quorvel.lock\n",
                     git({"rev-parse", "HEAD"}));
  // `-f` is needed because the index of the linked worktree no longer matches HEAD after the
  // branch moved, and git would refuse the removal.
  repo_.git({"-C", linked.string(), "rm", "-q", "-f", "quorvel.lock"});
  // The removal is in the linked worktree, not in the checkout that commits, so it is reported as
  // stale and does not block the commit.
  auto next = commit_ledger(repo, "main", {{"quorvel.lock", "v4\n"}}, "v4", {});
  ASSERT_TRUE(next) << next.error().display();
  ASSERT_EQ(next->stale_checkouts.size(), 1u);
  EXPECT_EQ(next->stale_checkouts[0].path, linked);
  EXPECT_FALSE(fs::exists(linked / "quorvel.lock"));
  EXPECT_EQ(repo_.read("quorvel.lock"), "v4\n");
  // Opening the linked worktree makes it the committing checkout. The same removal that was only
  // reported a moment ago now refuses the commit.
  auto linked_repo = discover_repo(linked);
  ASSERT_TRUE(linked_repo);
  auto refused = commit_ledger(*linked_repo, "main", {{"quorvel.lock", "v5\n"}}, "v5", {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), GitError::Kind::LocalEdits);
}

// A reader repairs after a dead writer only when it can take the writer lock at once,
// and keeps the record while a checkout cannot be repaired yet.
TEST_F(LedgerTest, RepairRunsOnlyWhenNoWriterHoldsTheLock) {
  const fs::path git_dir = repo_.path() / ".git";
  const fs::path journal = git_dir / "quorvel-ledger-writer";
  auto repo = open();
  // With no journal there is nothing to repair, and the call must not create the file merely to
  // lock it.
  EXPECT_FALSE(repair_ledger(repo));
  EXPECT_FALSE(fs::exists(journal)) << "a reader creates no writer lock";

  const std::string old_blob = blob_of(repo_, "old\n");
  move_branch_behind_checkouts(repo_, "v2\n");
  write_dead_journal(repo_, "change " + old_blob + " " + blob_of(repo_, "v2\n") + " quorvel.lock\n",
                     git({"rev-parse", "HEAD"}));
  repo_.write(".git/index.lock", "quorvel ledger writer 999999\n");
  repo_.write(".git/index.quorvel-999999", "partial index");
  // "M" in the first column means that the index differs from HEAD; the blank second column means
  // that the working file matches the index. Both are one version behind.
  ASSERT_EQ(git({"status", "--porcelain", "--untracked-files=no"}), "M  quorvel.lock");

  {
    const int fd = ::open(journal.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // A `flock` belongs to the open file description, so this descriptor conflicts with one the
    // repair opens itself, even inside the same process.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    // The repair must give up at once instead of waiting, and leave the dead writer's index lock
    // where it is.
    EXPECT_FALSE(repair_ledger(repo));
    EXPECT_TRUE(fs::exists(git_dir / "index.lock"));
    ::close(fd);
  }

  fs::remove(git_dir / "index.lock");
  repo_.write(".git/index.lock", "DIRC");  // another program's, which stays
  // True does not mean that everything is repaired. The private index copy is removed, but the
  // foreign lock blocks the checkout, so the journal keeps its content for another try.
  EXPECT_TRUE(repair_ledger(repo));
  EXPECT_EQ(repo_.read(".git/index.lock"), "DIRC");
  EXPECT_NE(fs::file_size(journal), 0u) << "kept for the next writer";
  EXPECT_FALSE(fs::exists(git_dir / "index.quorvel-999999"));

  fs::remove(git_dir / "index.lock");
  // With the lock gone the second run brings index and file to "v2\n" and empties the journal. The
  // last call then finds nothing to do and returns false.
  EXPECT_TRUE(repair_ledger(repo));
  EXPECT_EQ(fs::file_size(journal), 0u);
  EXPECT_EQ(git({"status", "--porcelain"}), "");
  EXPECT_EQ(repo_.read("quorvel.lock"), "v2\n");
  EXPECT_FALSE(repair_ledger(repo));
}

// A journal is believed only as far as the objects bear it out: a "base" that the
// commit's parent never held proves nothing, and a local edit stays.
TEST_F(LedgerTest, AJournalTheObjectsDoNotBearOutProvesNothing) {
  move_branch_behind_checkouts(repo_, "v2\n");
  repo_.write("quorvel.lock", "mine\n");
  // Both blobs exist, so the record looks plausible. The commit's parent holds "old\n", however,
  // not "mine\n", and this contradiction must keep the edit from being overwritten.
  write_dead_journal(repo_, "change " + blob_of(repo_, "mine\n") + " " + blob_of(repo_, "v2\n") + " quorvel.lock\n",
                     git({"rev-parse", "HEAD"}));
  auto repo = open();
  // The repair still reports that it ran, although it leaves the edited file alone. The later
  // commit is then refused for the same edit.
  EXPECT_TRUE(repair_ledger(repo));
  EXPECT_EQ(repo_.read("quorvel.lock"), "mine\n");
  auto done = commit_ledger(repo, "main", {{"quorvel.lock", "v3\n"}}, "v3", {});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind(), GitError::Kind::LocalEdits);
  EXPECT_EQ(repo_.read("quorvel.lock"), "mine\n");
}

TEST(CasBackoffTest, PausesStayBelowTheirBounds) {
  using std::chrono::milliseconds;
  // Repeated because a pause may differ from call to call, and one short value would prove little
  // about the upper bound.
  for (int i = 0; i < 50; ++i) {
    EXPECT_LT(cas_backoff_pause(0), milliseconds(100));
    EXPECT_LT(cas_backoff_pause(1), milliseconds(100));
    // From attempt 1 the bound doubles: 100 ms, then 200, then 400 for attempt 3.
    EXPECT_LT(cas_backoff_pause(3), milliseconds(400));
    // Doubling is capped: 3200 ms is 100 ms doubled five times, and attempt 40 must stay below it
    // instead of growing or overflowing.
    EXPECT_LT(cas_backoff_pause(40), milliseconds(3200));
  }
}

}  // namespace
}  // namespace tolv::git
