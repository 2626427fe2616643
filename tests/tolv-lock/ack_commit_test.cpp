// Committing acknowledgements through the ledger: two acks planned on one tip both end up
// in the lock, and a writer killed before its reference update leaves the old lock whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fixtures.hpp"
#include "support/temp_dir.hpp"
#include "tolv-git/git_config_isolation.hpp"
#include "tolv/git/ledger.hpp"
#include "tolv/lock/plan.hpp"

namespace tolv::lock {
namespace {

using testing::digest;

// Relative to the repository root. tip_lock() spells the same name inside its git argument, so the
// two must change together.
constexpr const char* kLockPath = "quorvel.lock";

// Builds an acknowledgement of one symbol whose five digests are all made from the same character,
// so different characters give distinguishable requests.
AckRequest ack_of(const std::string& name, char c) {
  AckRequest request;
  PlannedSymbol& planned = request.plan.symbols[name];
  planned.sig = planned.body = planned.doc = planned.attr = planned.contract = digest(c);
  request.names = {name};
  // The actor and time are fixed, so replaying a request on the same lock gives the same text. The
  // last test compares whole files and depends on this.
  request.options = AckOptions{"Ada <ada@example.com>", "2026-02-01T10:00:00Z", "reviewed", false};
  return request;
}

// How the `ack` verb commits: the text planned on `base`, re-planned on a moved tip.
git::GitResult<git::LedgerCommit> commit_ack(const git::GitRepo& repo, const git::LedgerBase& base,
                                             const AckRequest& request, const git::Observer& observer = {}) {
  // contents[0] is the lock because base() asks for that one path.
  auto text = replay_ack(base.contents[0], request, kLockPath);
  EXPECT_TRUE(text.has_value());
  git::CommitOptions options;
  options.identity = git::GitIdentity{"Ack Writer", "ack@example.invalid"};
  options.retries = 5;
  options.base = base;
  // Receives the files as they stand on the moved tip and replays the same request on them, so the
  // other writer's changes are kept. The request is captured by reference and must outlive the
  // commit call. An empty result reports that the replay failed.
  options.replan = [&request](const git::TipContents& now) -> std::optional<std::vector<git::LedgerFile>> {
    auto replayed = replay_ack(now[0], request, kLockPath);
    if (!replayed) return std::nullopt;
    return std::vector<git::LedgerFile>{{kLockPath, std::move(*replayed)}};
  };
  // A function that returns a value cannot use ASSERT_TRUE, so execution goes on after a failed
  // expectation; value_or then avoids reading an absent text.
  const std::vector<git::LedgerFile> files{{kLockPath, text.value_or("")}};
  if (observer) return git::commit_ledger_with_observer(repo, "main", files, "ack", options, observer);
  return git::commit_ledger(repo, "main", files, "ack", options);
}

class AckCommitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Keeps the git settings of the machine from influencing the commits made below.
    tolv::testing::isolate_git_configuration();
    LockFile lock;
    // The lock starts with an entry "x" that no test acknowledges, so its survival shows that a
    // commit adds to the lock and does not replace it.
    lock.symbols["x"] = SymbolEntry{digest('0'), digest('0'), digest('0'), digest('0'), digest('0'),
                                    "me", "2025-01-01T00:00:00Z", {}, std::nullopt, std::nullopt};
    old_text_ = render_lock(lock).value();
    repo_.write(kLockPath, old_text_);
    repo_.commit_all("base");
  }

  git::GitRepo open() {
    auto repo = git::discover_repo(repo_.path());
    EXPECT_TRUE(repo) << repo.error().display();
    return std::move(*repo);
  }

  // Reads the lock as it is on main at this moment. A later commit through the returned base may
  // find that the branch has moved.
  git::LedgerBase base(const git::GitRepo& repo) {
    auto read = git::read_ledger_base(repo, "main", {kLockPath});
    EXPECT_TRUE(read) << read.error().display();
    return std::move(*read);
  }

  // Reads the blob from the branch itself, whereas repo_.read() reads the working tree; the tests
  // compare the two.
  std::string tip_lock() { return repo_.git({"cat-file", "blob", "refs/heads/main:quorvel.lock"}); }

  tolv::testing::TempGitRepo repo_;
  std::string old_text_;
};

TEST_F(AckCommitTest, TwoAcksPlannedOnOneTipBothLand) {
  auto repo = open();
  // Both bases are read before either commit, so the second is out of date when it is used. Its
  // first text holds "x" and "b" but not "a", and has to be planned again for all three to be
  // present.
  const git::LedgerBase first_base = base(repo);
  const git::LedgerBase second_base = base(repo);
  const AckRequest first = ack_of("a", '1');
  const AckRequest second = ack_of("b", '2');
  auto one = commit_ack(repo, first_base, first);
  ASSERT_TRUE(one) << one.error().display();
  auto two = commit_ack(repo, second_base, second);
  ASSERT_TRUE(two) << two.error().display();

  const std::string tip = tip_lock();
  auto lock = parse_lock(tip, kLockPath);
  ASSERT_TRUE(lock) << lock.error().display();
  for (const char* key : {"x", "a", "b"}) EXPECT_TRUE(lock->symbols.contains(key)) << key << " in\n" << tip;
  EXPECT_EQ(repo_.read(kLockPath), tip);
}

TEST_F(AckCommitTest, WriterKilledBeforeTheReferenceMovesLeavesTheOldLock) {
  const AckRequest request = ack_of("a", '1');
  // Computed in the parent before the fork, in a block that closes its repository handle, so that
  // parent and child each open their own.
  std::string new_text;
  {
    auto repo = open();
    new_text = replay_ack(base(repo).contents[0], request, kLockPath).value();
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit so that it does not run the fixture's cleanup or the rest of
  // the test program. Code 2 means the setup failed and code 1 that the kill did not happen; the
  // parent accepts neither, since it demands death by a signal.
  if (child == 0) {
    // Calls discover_repo directly because the expectations in open() would be recorded in the
    // child and lost with it.
    auto repo = git::discover_repo(repo_.path());
    if (!repo) ::_exit(2);
    auto planned = git::read_ledger_base(*repo, "main", {kLockPath});
    if (!planned) ::_exit(2);
    (void)commit_ack(*repo, *planned, request, [](std::uint32_t) { ::kill(::getpid(), SIGKILL); });
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // WTERMSIG has a meaning only for a child ended by a signal, so this is asserted first.
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGKILL);

  // The working file and the branch are judged separately: each may be old or new, but a truncated
  // or mixed text fails.
  for (const std::string& seen : {repo_.read(kLockPath), tip_lock()}) {
    EXPECT_TRUE(seen == old_text_ || seen == new_text) << seen;
  }
  // The next writer clears what the killed one left and lands the acknowledgement whole.
  auto repo = open();
  auto done = commit_ack(repo, base(repo), request);
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(tip_lock(), new_text);
  EXPECT_EQ(repo_.read(kLockPath), new_text);
  // Empty output means that index, working tree and branch agree and that no untracked file was
  // left behind.
  EXPECT_EQ(repo_.git({"status", "--porcelain"}), "");
}

}  // namespace
}  // namespace tolv::lock
