// Concurrent ledger writers as separate processes, on a checkout and a linked worktree of
// one branch, some of them killed at random points or at chosen points of their commit
// (inside the reference update, between it and the checkouts, while writing an index),
// also on a branch that has no lock file yet, and followed by a reader's repair. After
// every trial each writer that reported success has its line at the tip, the repository
// checks clean, both checkouts hold the tip's file with nothing staged, nothing of a
// writer is left behind, and one more writer from each checkout succeeds.
//
// QUORVEL_LEDGER_STRESS_ROUNDS sets how many times the set of trials runs (1 by default).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/run_program.hpp"
#include "support/temp_dir.hpp"
#include "tolv/platform/process.hpp"

namespace {

namespace fs = std::filesystem;
using tolv::testing::TempDir;
using tolv::testing::TempGitRepo;

int rounds() {
  const char* env = std::getenv("QUORVEL_LEDGER_STRESS_ROUNDS");
  const int n = env != nullptr ? std::atoi(env) : 1;
  return n > 0 ? n : 1;
}

std::string read_fd(int fd) {
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

struct Writer {
  std::string line;
  tolv::platform::ChildProcess child;
  bool killed = false;
  int exit_code = -1;
  std::string err;
};

std::size_t count_of(const std::string& text, const std::string& line) {
  std::size_t n = 0;
  for (std::size_t at = text.find(line + "\n"); at != std::string::npos; at = text.find(line + "\n", at + 1)) {
    if (at == 0 || text[at - 1] == '\n') ++n;
  }
  return n;
}

class LedgerStressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    repo_.write("quorvel.lock", "base\n");
    repo_.write("src/lib.rs", "fn f() {}\n");
    repo_.commit_all("base");
    linked_ = trees_.path() / "linked";
    repo_.git({"worktree", "add", "-q", "-f", linked_.string(), "main"});
    checkouts_ = {repo_.path(), linked_};
  }

  // `die_at` names the point at which the writer kills itself (see ledger_writer.cpp).
  Writer start(const fs::path& checkout, const std::string& line, int pause_ms = 0, const std::string& die_at = "") {
    tolv::platform::SpawnRequest request;
    request.program = LEDGER_WRITER;
    request.arguments = {checkout.string(), line};
    if (pause_ms > 0 || !die_at.empty()) request.arguments.push_back(std::to_string(pause_ms));
    if (!die_at.empty()) request.arguments.push_back(die_at);
    Writer writer{line, {}, false, -1, {}};
    auto child = tolv::platform::spawn(request);
    EXPECT_TRUE(child) << child.error().display();
    if (child) writer.child = std::move(*child);
    return writer;
  }

  static void finish(Writer& writer) {
    const int err_fd = writer.child.release_stderr();
    const int out_fd = writer.child.release_stdout();
    auto status = writer.child.wait();
    if (err_fd >= 0) writer.err = read_fd(err_fd);
    if (out_fd >= 0) read_fd(out_fd);
    if (status && status->kind == tolv::platform::ExitStatus::Kind::Exited) writer.exit_code = status->value;
  }

  std::string tip_lock() { return repo_.git({"cat-file", "-p", "refs/heads/main:quorvel.lock"}); }

  // What a reader does before it reads: repair after a dead writer, from `checkout`.
  void repair_from(const fs::path& checkout) {
    tolv::platform::SpawnRequest request;
    request.program = LEDGER_WRITER;
    request.arguments = {checkout.string(), "--repair"};
    auto child = tolv::platform::spawn(request);
    ASSERT_TRUE(child) << child.error().display();
    Writer repairer{"repair", std::move(*child), false, -1, {}};
    finish(repairer);
    EXPECT_EQ(repairer.exit_code, 0) << repairer.err;
  }

  // Both checkouts hold the tip's file (or lack it with the tip), nothing is staged or
  // changed, and nothing of a writer is left.
  void expect_checkouts_at_tip(const std::string& trial) {
    SCOPED_TRACE(trial);
    const bool on_branch = !repo_.git({"ls-tree", "--name-only", "refs/heads/main", "quorvel.lock"}).empty();
    const std::string tip = on_branch ? tip_lock() : "";
    for (const fs::path& checkout : checkouts_) {
      EXPECT_EQ(fs::exists(checkout / "quorvel.lock"), on_branch) << checkout;
      std::ifstream in(checkout / "quorvel.lock", std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), tip) << checkout;
      EXPECT_EQ(git_in(checkout, {"status", "--porcelain"}), "") << checkout;
    }
    for (const fs::path& leftover : leftovers()) ADD_FAILURE() << "left behind: " << leftover;
  }

  // Takes `quorvel.lock` off the branch, in both checkouts, so that the next writers
  // make its first version.
  void remove_lock_file_from_branch(const std::string& trial) {
    repo_.git({"rm", "-q", "quorvel.lock"});
    repo_.git({"commit", "-q", "-m", "no lock before " + trial});
    git_in(linked_, {"reset", "-q", "--hard", "HEAD"});
  }

  // Runs one writer from each checkout, then checks everything a trial must leave.
  void settle_and_check(const std::vector<Writer>& writers, const std::string& trial) {
    SCOPED_TRACE(trial);
    std::vector<Writer> after;
    for (std::size_t i = 0; i < checkouts_.size(); ++i) {
      Writer w = start(checkouts_[i], trial + "-after-" + std::to_string(i));
      finish(w);
      EXPECT_EQ(w.exit_code, 0) << w.err;
      after.push_back(std::move(w));
    }
    const std::string tip = tip_lock();
    const std::vector<Writer>* lists[] = {&writers, &after};
    for (const std::vector<Writer>* list : lists) {
      for (const Writer& w : *list) {
        if (w.exit_code == 0) {
          EXPECT_EQ(count_of(tip, w.line), 1u) << w.line << " in\n" << tip;
        } else {
          EXPECT_LE(count_of(tip, w.line), 1u) << w.line << " in\n" << tip;
        }
      }
    }
    repo_.git({"fsck", "--no-dangling", "--no-progress"});
    for (const fs::path& checkout : checkouts_) {
      std::ifstream in(checkout / "quorvel.lock", std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), tip) << checkout;
      EXPECT_EQ(git_in(checkout, {"status", "--porcelain"}), "") << checkout;
    }
    for (const fs::path& leftover : leftovers()) ADD_FAILURE() << "left behind: " << leftover;
  }

  static std::string git_in(const fs::path& dir, std::initializer_list<std::string> args) {
    static const auto git = tolv::testing::find_on_path("git");
    std::vector<std::string> full{"-C", dir.string()};
    full.insert(full.end(), args.begin(), args.end());
    auto run = tolv::testing::run_program(git.value_or("git"), full);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return run.out;
  }

  // Temporary files, index locks and private index copies, reference locks and a
  // journal that a finished writer would not leave.
  std::vector<fs::path> leftovers() {
    std::vector<fs::path> out;
    const fs::path git_dir = repo_.path() / ".git";
    for (const fs::path& dir : {repo_.path(), linked_}) {
      for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().filename().string().find(".nerl-") != std::string::npos) out.push_back(e.path());
      }
    }
    std::vector<fs::path> git_dirs{git_dir};
    for (const auto& e : fs::directory_iterator(git_dir / "worktrees")) git_dirs.push_back(e.path());
    for (const fs::path& dir : git_dirs) {
      for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name == "index.lock" || name.rfind("index.quorvel-", 0) == 0) out.push_back(e.path());
      }
    }
    for (const auto& e : fs::recursive_directory_iterator(git_dir / "refs")) {
      if (e.path().extension() == ".lock") out.push_back(e.path());
    }
    const fs::path journal = git_dir / "quorvel-ledger-writer";
    if (fs::exists(journal) && fs::file_size(journal) != 0) out.push_back(journal);
    return out;
  }

  TempGitRepo repo_;
  TempDir trees_;
  fs::path linked_;
  std::vector<fs::path> checkouts_;
};

TEST_F(LedgerStressTest, ConcurrentWritersOnTwoWorktreesLoseNothing) {
  int serial = 0;
  for (int round = 0; round < rounds(); ++round) {
    for (int count : {2, 4, 8}) {
      const std::string trial = "r" + std::to_string(round) + "-n" + std::to_string(count);
      std::vector<Writer> writers;
      for (int i = 0; i < count; ++i) {
        writers.push_back(start(checkouts_[i % 2], trial + "-w" + std::to_string(serial++)));
      }
      for (Writer& w : writers) {
        finish(w);
        EXPECT_EQ(w.exit_code, 0) << w.line << ": " << w.err;
      }
      settle_and_check(writers, trial);
    }
  }
}

// A writer that read the tip, paused and then committed, while another committed in
// between, keeps both lines.
TEST_F(LedgerStressTest, WriterPlanningOnAnOldTipKeepsTheOtherWritersLine) {
  std::vector<Writer> writers;
  writers.push_back(start(checkouts_[0], "slow", 300));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  writers.push_back(start(checkouts_[1], "fast"));
  for (Writer& w : writers) {
    finish(w);
    EXPECT_EQ(w.exit_code, 0) << w.line << ": " << w.err;
  }
  settle_and_check(writers, "paused");
}

TEST_F(LedgerStressTest, WritersKilledAtRandomPointsLeaveNothingTheNextCannotUse) {
  // The kill falls anywhere in a writer's life: from before it reads the tip to after
  // it synced, with others running.
  const auto lone_start = std::chrono::steady_clock::now();
  Writer probe = start(checkouts_[0], "probe");
  finish(probe);
  ASSERT_EQ(probe.exit_code, 0) << probe.err;
  const auto lone = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - lone_start);
  std::mt19937_64 rng(std::random_device{}());
  int serial = 0;
  const int trials = 4 * rounds();
  for (int trial_no = 0; trial_no < trials; ++trial_no) {
    const std::string trial = "kill" + std::to_string(trial_no);
    const int count = 2 + trial_no % 3;
    std::vector<Writer> writers;
    for (int i = 0; i < count; ++i) writers.push_back(start(checkouts_[i % 2], trial + "-w" + std::to_string(serial++)));
    const std::size_t victim = rng() % writers.size();
    // Writers take turns, so the victim's life ends about (victim + 1) lone runs in.
    std::uniform_int_distribution<long> delay(0, lone.count() * static_cast<long>(victim + 1));
    std::this_thread::sleep_for(std::chrono::microseconds(delay(rng)));
    ::kill(writers[victim].child.pid(), SIGKILL);
    writers[victim].killed = true;
    for (Writer& w : writers) {
      finish(w);
      if (!w.killed) {
        EXPECT_EQ(w.exit_code, 0) << w.line << ": " << w.err;
      }
    }
    settle_and_check(writers, trial);
  }
  std::vector<Writer> probed;
  probed.push_back(std::move(probe));
  settle_and_check(probed, "probe");
}

// A writer dead inside the reference update leaves the reference lock; the next writer,
// waiting meanwhile, clears it as the dead one's and lands.
TEST_F(LedgerStressTest, KillsInsideTheReferenceUpdateNeverWedgeTheBranch) {
  for (int victim = 0; victim < 2; ++victim) {
    const std::string trial = "ref-kill" + std::to_string(victim);
    std::vector<Writer> writers;
    writers.push_back(start(checkouts_[victim], trial + "-victim", 0, "ref-update"));
    writers.back().killed = true;
    writers.push_back(start(checkouts_[1 - victim], trial + "-next"));
    for (Writer& w : writers) {
      finish(w);
      if (!w.killed) {
        EXPECT_EQ(w.exit_code, 0) << w.line << ": " << w.err;
      }
    }
    settle_and_check(writers, trial);
  }
}

// Two first acks at once, one from each checkout, on a branch without a lock file; one
// of them dies. Whoever writes next brings both checkouts to the tip, absence included.
TEST_F(LedgerStressTest, FirstAcksFromTwoWorktreesWithOneKilledLeaveNoCheckoutBehind) {
  // Where the victim kills itself; "" kills it 0 to 80 ms after its start instead.
  const std::vector<std::string> points = {"ref-update", "ref-moved", "index-write", "index-write-2",
                                           "worktree-sync", "", "", ""};
  std::mt19937_64 rng(std::random_device{}());
  std::uniform_int_distribution<int> delay_ms(0, 80);
  int serial = 0;
  for (int round = 0; round < rounds(); ++round) {
    for (std::size_t p = 0; p < points.size(); ++p) {
      const std::string& point = points[p];
      const int victim = static_cast<int>((p + round) % 2);
      const std::string trial = "first-" + (point.empty() ? "random" + std::to_string(p) : point) + "-r" +
                                std::to_string(round);
      remove_lock_file_from_branch(trial);
      std::vector<Writer> writers(2);
      for (int i : {victim, 1 - victim}) {
        writers[i] = start(checkouts_[i], trial + "-w" + std::to_string(serial++), 0, i == victim ? point : "");
      }
      writers[victim].killed = true;
      if (point.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(rng)));
        ::kill(writers[victim].child.pid(), SIGKILL);
      }
      for (Writer& w : writers) {
        finish(w);
        if (!w.killed) {
          EXPECT_EQ(w.exit_code, 0) << w.line << ": " << w.err;
        }
      }
      settle_and_check(writers, trial);
    }
  }
}

// A writer dies alone; a reader's repair, from the other checkout, leaves both checkouts
// as plain git expects them before anyone writes again.
TEST_F(LedgerStressTest, ARepairAfterAKillLeavesBothCheckoutsClean) {
  struct Trial {
    bool first;  // the branch has no lock file yet
    const char* point;
  };
  const Trial trials[] = {{false, "ref-update"}, {false, "index-write"}, {false, "worktree-sync"},
                          {true, "ref-moved"},   {true, "index-write"},  {true, "index-write-2"}};
  int serial = 0;
  for (int round = 0; round < rounds(); ++round) {
    for (const Trial& t : trials) {
      const std::string trial =
          std::string(t.first ? "first-" : "") + "repair-" + t.point + "-r" + std::to_string(round);
      if (t.first) remove_lock_file_from_branch(trial);
      const int victim = serial % 2;
      std::vector<Writer> writers;
      writers.push_back(start(checkouts_[victim], trial + "-w" + std::to_string(serial++), 0, t.point));
      writers.back().killed = true;
      finish(writers.back());
      repair_from(checkouts_[1 - victim]);
      expect_checkouts_at_tip(trial);
      settle_and_check(writers, trial);
    }
  }
}

}  // namespace
