// tolv-git: finding and reading a git repository.
//
// `discover_repo` finds the repository that holds a directory; the other operations
// answer what the rest of the system asks of it: the author identity, HEAD, the
// worktrees, the tree of a commit and a fresh handle on the same repository. Nothing
// here runs the git program.
#pragma once

#include <git2.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tolv/base/result.hpp"
#include "tolv/exec/runner.hpp"
#include "tolv/git/git_error.hpp"
#include "tolv/git/handles.hpp"

namespace tolv::git {

template <class T>
using GitResult = base::Result<T, GitError>;

// A discovered repository: its handle (moved, never shared between threads) and the
// runner that every holder shares for the bound on concurrent child processes.
class GitRepo {
 public:
  explicit GitRepo(RepoHandle handle);

  git_repository* raw() const { return handle_.get(); }
  const std::shared_ptr<exec::Runner>& runner() const { return runner_; }
  // The git directory, and the working directory (absent for a bare repository).
  std::filesystem::path git_dir() const;
  std::optional<std::filesystem::path> workdir() const;

 private:
  RepoHandle handle_;
  std::shared_ptr<exec::Runner> runner_;
};

struct GitIdentity {
  std::string name;
  std::string email;
  bool operator==(const GitIdentity&) const = default;
};

struct HeadState {
  std::optional<std::string> branch;  // short name; absent when detached
  std::optional<git_oid> commit;      // absent when the branch has no commit yet
};

struct WorktreeRecord {
  std::filesystem::path path;
  std::optional<std::string> branch;  // absent when detached or unreadable
};

// The repository at `start` or its nearest ancestor. Environment variables such as
// GIT_DIR are not consulted.
GitResult<GitRepo> discover_repo(const std::filesystem::path& start);

// `user.name` and `user.email` from every configuration level; none unless both are set.
std::optional<GitIdentity> git_identity(const GitRepo& repo);

GitResult<HeadState> head_branch(const GitRepo& repo);
GitResult<HeadState> read_head(git_repository* repo);

// The main worktree first (when it has one), then the linked worktrees that open.
GitResult<std::vector<WorktreeRecord>> list_worktrees(const GitRepo& repo);

GitResult<TreeHandle> commit_tree(git_repository* repo, const git_oid& commit);

// A second, independent handle on the same repository, with fresh state.
GitResult<RepoHandle> reopen_repo(git_repository* repo);

// `Odb` with the library's most recent failure text.
GitError odb_error();

// The user's global excludes file: `core.excludesFile` from the global and system
// configuration, else "git/ignore" below $XDG_CONFIG_HOME or "~/.config". The file
// need not exist.
std::optional<std::filesystem::path> global_excludes_file();

// The short name of a full reference name: "refs/heads/main" gives "main".
std::string short_ref_name(std::string_view full_name);

// The 40 lower-case hex digits of an object id.
std::string oid_hex(const git_oid& oid);

}  // namespace tolv::git
