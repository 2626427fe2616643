// A ledger writer for the stress test: from the checkout given, adds one line to
// `quorvel.lock` on the checkout's branch through `commit_ledger`, planned on the tip
// it read and re-planned when another writer moved it. Usage:
//   tolv-git_ledger_writer CHECKOUT LINE [PAUSE_MS]
// PAUSE_MS is slept between reading the tip and committing. Exit status: 0 committed and
// every checkout synced, 1 failed, 2 usage, 3 committed with a checkout left behind.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "git_config_isolation.hpp"
#include "tolv/git/ledger.hpp"

int main(int argc, char** argv) {
  using namespace tolv::git;
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s CHECKOUT LINE [PAUSE_MS]\n", argv[0]);
    return 2;
  }
  tolv::testing::isolate_git_configuration();
  const std::string line = std::string(argv[2]) + "\n";
  auto repo = discover_repo(argv[1]);
  if (!repo) {
    std::fprintf(stderr, "%s\n", repo.error().display().c_str());
    return 1;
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
