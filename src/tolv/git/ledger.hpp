// tolv-git: committing files onto a branch without a checkout, and bringing the
// checkouts of that branch along.
//
// `commit_ledger` writes the files' blobs, edits the tip's tree in the object database,
// writes one commit and moves the branch reference only if it still points at the tip
// it was built on (compare-and-swap), retrying after randomised pauses when another
// writer moved it. Afterwards the current checkout and every other worktree of the
// branch get the committed files in their working tree and index, except where a path
// has local edits.
//
// Writers of one repository are ordered: each holds an advisory lock on
// "quorvel-ledger-writer" in the git common directory from reading the tip to the end of
// the worktree sync (the kernel drops it when a process dies). The file is its holder's
// journal: the paths it commits and, just before each reference update, each path's
// base and new blob and the commit it moves the branch to. Whoever takes the lock next
// and finds a journal left knows its writer died, and repairs after it: the reference
// lock holding (or about to hold) that commit, its index locks, private index copies and
// temporary files, and every checkout of the branch whose index and working file still
// hold the base or the new version of a journaled path (absence included) is brought to
// the tip. `repair_ledger` does the same for a reader that finds the lock free. Content
// planned on a tip that has moved since (`CommitOptions::base`) is re-planned through
// the caller's callback, on the first attempt too, instead of dropping the other
// writer's change. A checkout whose file holds a version the branch had in its recent
// history is stale, not edited: it is brought forward.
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

// What the caller planned its files on: the tip it read and what the files' paths held
// there (one entry per file, in order), as `read_ledger_base` returns them.
struct LedgerBase {
  std::optional<git_oid> tip;  // absent: the branch had no commit
  TipContents contents;
};

// The points of a commit at which `CommitOptions::probe` is called: a process that dies
// at one of them leaves what a crash there leaves.
enum class LedgerStep : std::uint8_t {
  RefUpdate,     // the journal names the commit; the reference update is next
  RefMoved,      // the branch moved; no checkout is updated yet
  IndexWrite,    // a checkout's working files are written, its index not yet (index lock held)
  WorktreeSync,  // the next other worktree of the branch is about to be updated
};
using Probe = std::function<void(LedgerStep step)>;

struct CommitOptions {
  std::optional<GitIdentity> identity;  // absent: from git configuration
  std::uint32_t retries = 0;            // extra attempts after the first
  Replan replan;                        // absent: a moved base is a retryable failure
  // Absent: the files are taken as planned on the tip read at the start of the call.
  std::optional<LedgerBase> base;
  std::chrono::milliseconds index_lock_wait{10000};    // per checkout
  std::chrono::milliseconds writer_lock_wait{60000};  // for the other writers of the repository
  Probe probe;                                         // absent: nothing is called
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
  // Set when the branch moved but the current checkout was not (or not wholly)
  // updated: what happened and how to refresh the checkout. The commit itself landed.
  std::optional<std::string> checkout_warning;
};

using Observer = std::function<void(std::uint32_t attempt)>;

// The tip of `branch` and what `paths` hold there, for planning a commit on it.
GitResult<LedgerBase> read_ledger_base(const GitRepo& repo, const std::string& branch,
                                       const std::vector<std::string>& paths);

GitResult<LedgerCommit> commit_ledger(const GitRepo& repo, const std::string& branch,
                                      const std::vector<LedgerFile>& files, const std::string& message,
                                      const CommitOptions& options);
// As `commit_ledger`; `observer` runs once per attempt after the commit object is
// written and before the reference update.
GitResult<LedgerCommit> commit_ledger_with_observer(const GitRepo& repo, const std::string& branch,
                                                    const std::vector<LedgerFile>& files,
                                                    const std::string& message, const CommitOptions& options,
                                                    const Observer& observer);

// When no other ledger writer holds the writer lock and the repository is writable,
// repairs what a killed writer left (as the next writer would) and returns whether there
// was anything; otherwise does nothing. Never waits and never fails: a reader calls it
// on its way.
bool repair_ledger(const GitRepo& repo);

// A uniform random pause below 100 ms × 2^(losses-1), capped at 3.2 s.
std::chrono::nanoseconds cas_backoff_pause(std::uint32_t losses);

// The committed paths that have local edits in the checkout of `repo`, in change order:
// the index entry or the working file holds neither the base tree's version nor the new
// one (nor, for an absent side, nothing where that is allowed).
GitResult<std::vector<std::string>> find_local_edits(git_repository* repo, const std::vector<LedgerChange>& changes,
                                                     const git_oid& base_tree);
// Under "index.lock" (waited for at most 10 seconds), tests each committed path for
// local edits and writes the clean ones into the working tree (atomically, never
// through a link) and the index. Returns the edited paths, left as they are.
GitResult<std::vector<std::string>> update_checkout(git_repository* repo, const std::vector<LedgerChange>& changes,
                                                    const git_oid& base_tree);
// Updates every other worktree whose HEAD is `ref_name`; never fails.
std::vector<StaleCheckout> sync_worktrees(const GitRepo& repo, const std::string& ref_name,
                                          const std::vector<LedgerChange>& changes, const git_oid& base_tree);

}  // namespace tolv::git
