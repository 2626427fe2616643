// A ledger writer for the stress test: from the checkout given, adds one line to
// `quorvel.lock` on the checkout's branch through `commit_ledger`, planned on the tip
// it read and re-planned when another writer moved it. Usage:
//   tolv-git_ledger_writer CHECKOUT LINE [PAUSE_MS [DIE_AT]]
//   tolv-git_ledger_writer CHECKOUT --repair
// PAUSE_MS is slept between reading the tip and committing. DIE_AT makes the writer kill
// itself at a point of the commit: "ref-update" (inside the reference update: it has
// taken the reference lock, as the git library does first), "ref-moved", "index-write"
// (the current checkout's), "index-write-2" (the next checkout's) or "worktree-sync".
// --repair does what a reader does before it reads: `repair_ledger`. Exit status: 0
// committed and every checkout synced, 1 failed, 2 usage, 3 committed with a checkout
// left behind.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "git_config_isolation.hpp"
#include "tolv/git/ledger.hpp"

int main(int argc, char** argv) {
  using namespace tolv::git;
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s CHECKOUT (LINE [PAUSE_MS [DIE_AT]] | --repair)\n", argv[0]);
    return 2;
  }
  tolv::testing::isolate_git_configuration();
  const std::string line = std::string(argv[2]) + "\n";
  auto repo = discover_repo(argv[1]);
  if (!repo) {
    std::fprintf(stderr, "%s\n", repo.error().display().c_str());
    return 1;
  }
  if (std::string(argv[2]) == "--repair") {
    repair_ledger(*repo);
    return 0;
  }
  auto head = head_branch(*repo);
  if (!head || !head->branch) {
    std::fprintf(stderr, "no branch checked out\n");
    return 1;
  }
  auto base = read_ledger_base(*repo, *head->branch, {"quorvel.lock"});
  if (!base) {
    std::fprintf(stderr, "%s\n", base.error().display().c_str());
    return 1;
  }
  const std::string planned = base->contents[0].value_or("") + line;
  if (argc > 3) std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[3])));

  CommitOptions options;
  options.identity = GitIdentity{"Stress Writer", "stress@example.invalid"};
  options.retries = 5;
  options.base = std::move(*base);
  options.replan = [&](const TipContents& now) -> std::optional<std::vector<LedgerFile>> {
    return std::vector<LedgerFile>{{"quorvel.lock", now[0].value_or("") + line}};
  };
  const std::string die_at = argc > 4 ? argv[4] : "";
  int index_writes = 0;
  const std::string ref_lock =
      (std::filesystem::path(git_repository_commondir(repo->raw())) / "refs/heads" / (*head->branch + ".lock")).string();
  options.probe = [&](LedgerStep step) {
    bool die = false;
    switch (step) {
      case LedgerStep::RefUpdate:
        if (die_at == "ref-update") {
          ::close(::open(ref_lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
          die = true;
        }
        break;
      case LedgerStep::RefMoved: die = die_at == "ref-moved"; break;
      case LedgerStep::IndexWrite:
        ++index_writes;
        die = (die_at == "index-write" && index_writes == 1) || (die_at == "index-write-2" && index_writes == 2);
        break;
      case LedgerStep::WorktreeSync: die = die_at == "worktree-sync"; break;
    }
    if (die) ::raise(SIGKILL);
  };
  auto done = commit_ledger(*repo, *head->branch, {{"quorvel.lock", planned}}, "ack: " + std::string(argv[2]), options);
  if (!done) {
    std::fprintf(stderr, "%s\n", done.error().display().c_str());
    return 1;
  }
  std::printf("%s\n", oid_hex(done->commit).c_str());
  if (done->checkout_warning || !done->stale_checkouts.empty()) {
    std::fprintf(stderr, "%s\n", done->checkout_warning.value_or("a worktree was left stale").c_str());
    return 3;
  }
  return 0;
}
