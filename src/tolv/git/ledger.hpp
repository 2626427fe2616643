// tolv-git: committing files onto a branch without a checkout, and bringing the
// checkouts of that branch along.
//
// `commit_ledger` writes the files' blobs, edits the tip's tree in the object database,
// writes one commit and moves the branch reference only if it still points at the tip
// it was built on (compare-and-swap), retrying after randomised pauses when another
// writer moved it. When the branch moved under content that was planned on the old
// tip, the content is re-planned through the caller's callback (or the call fails as
// retryable) instead of silently dropping the other writer's change. Afterwards the
// current checkout and every other worktree of the branch get the committed files in
// their working tree and index, except where a path has local edits.
#pragma once

#include <git2.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tolv/git/read.hpp"

namespace tolv::git {

struct LedgerFile {
  std::string path;                    // repository-relative, "/"-separated
  std::optional<std::string> content;  // absent: remove the path from the branch
};

// The current content of each committed path at a tip (absent where the tip lacks it).
using TipContents = std::vector<std::optional<std::string>>;
// Rebuilds the files to commit after another writer moved the branch: given the
// paths' contents at the new tip, returns the files to commit on it, or none to give up
// (the call then fails as retryable).
using Replan = std::function<std::optional<std::vector<LedgerFile>>(const TipContents& at_new_tip)>;

struct CommitOptions {
  std::optional<GitIdentity> identity;  // absent: from git configuration
  std::uint32_t retries = 0;            // extra attempts after the first
  Replan replan;                        // absent: a moved base is a retryable failure
};

struct LedgerChange {
  LedgerFile file;
  std::optional<git_oid> blob;  // present exactly when the content is
};

struct StaleCheckout {
  std::filesystem::path path;
  std::vector<std::string> paths;
};

struct LedgerCommit {
  std::vector<StaleCheckout> stale_checkouts;
  git_oid commit{};         // the new commit, or the unchanged tip when skipped
  std::uint32_t retries = 0;  // compare-and-swap races lost
  bool skipped = false;       // the tree did not change: nothing was committed
  // Set when the branch moved but the current checkout could not be updated: what
  // failed and how to refresh the checkout. The commit itself landed.
  std::optional<std::string> checkout_warning;
};

using Observer = std::function<void(std::uint32_t attempt)>;

GitResult<LedgerCommit> commit_ledger(const GitRepo& repo, const std::string& branch,
                                      const std::vector<LedgerFile>& files, const std::string& message,
                                      const CommitOptions& options);
// As `commit_ledger`; `observer` runs once per attempt after the commit object is
// written and before the reference update.
GitResult<LedgerCommit> commit_ledger_with_observer(const GitRepo& repo, const std::string& branch,
                                                    const std::vector<LedgerFile>& files,
                                                    const std::string& message, const CommitOptions& options,
                                                    const Observer& observer);

// A uniform random pause below 100 ms × 2^(losses-1), capped at 3.2 s.
std::chrono::nanoseconds cas_backoff_pause(std::uint32_t losses);

// The committed paths that have local edits in the checkout of `repo`, in change order.
GitResult<std::vector<std::string>> find_local_edits(git_repository* repo, const std::vector<LedgerChange>& changes,
                                                     const git_oid& base_tree);
// Writes the committed files into the working tree (atomically, never through a link)
// and updates their index entries under "index.lock", waited for at most 10 seconds.
GitResult<void> update_checkout(git_repository* repo, const std::vector<LedgerChange>& changes,
                                const git_oid& base_tree);
// Updates every other worktree whose HEAD is `ref_name`; never fails.
std::vector<StaleCheckout> sync_worktrees(const GitRepo& repo, const std::string& ref_name,
                                          const std::vector<LedgerChange>& changes, const git_oid& base_tree);

}  // namespace tolv::git
