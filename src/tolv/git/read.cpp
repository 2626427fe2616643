/*
 * Opens repositories through libgit2 and turns what they hold into plain values: identity, HEAD,
 * worktrees, commit trees and reference names. Control usually starts at discover_repo, which sets
 * the library up, opens the repository and wraps it in a GitRepo; functions that take a repository
 * rely on that setup. Raw pointers go into owning handles right after the call that produced them
 * succeeds, so early returns release them. Failures become a GitError with the library's last
 * message, or an absent value where the caller can go on without the answer.
 */
#include "tolv/git/read.hpp"

#include <mutex>

#include "tolv/exec/decode.hpp"
#include "tolv/log/event.hpp"
#include "tolv/platform/environment.hpp"

namespace tolv::git {
namespace {

constexpr const char* kTarget = "tolv_git::read";

// The library spells working directories with a trailing "/".
std::filesystem::path without_trailing_slash(std::string_view dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
  // The loop stops at one character, so "/srv/repo/" becomes "/srv/repo" while the root "/" stays
  // as it is instead of turning into an empty path.
  return std::filesystem::path(std::string(dir));
}

}  // namespace

// Entry points that can run before a repository is open call this first. The library counts its
// initialisations; the once_flag keeps this function to a single one, and a thread arriving during
// it waits until the options are set too.
void ensure_git_library() {
  static std::once_flag once;
  std::call_once(once, [] {
    git_libgit2_init();
    // Open repositories owned by other users instead of refusing them: the library
    // runs no filter, hook or helper program named by a repository's configuration.
    git_libgit2_opts(GIT_OPT_SET_OWNER_VALIDATION, 0);
  });
}

// Each GitRepo built here gets a runner of its own, so the bound on child processes is shared only
// by those who copy this object's runner pointer. reopen_repo returns a bare handle and therefore
// adds no second bound.
GitRepo::GitRepo(RepoHandle handle)
    : handle_(std::move(handle)), runner_(std::make_shared<exec::Runner>(exec::available_jobs())) {}

// Keeps the library's trailing "/", unlike workdir. In a linked worktree this is the worktree's
// private directory, not the common one.
std::filesystem::path GitRepo::git_dir() const { return git_repository_path(handle_.get()); }

std::optional<std::filesystem::path> GitRepo::workdir() const {
  const char* dir = git_repository_workdir(handle_.get());
  if (dir == nullptr) return std::nullopt;
  return without_trailing_slash(dir);
}

// Call it directly after the failing library call: a later call may replace the stored message.
GitError odb_error() { return GitError::odb(last_git_error_text()); }

GitResult<GitRepo> discover_repo(const std::filesystem::path& start) {
  ensure_git_library();
  git_repository* raw = nullptr;
  // Flags 0: search upward from `start`, without ceilings, and without reading the
  // GIT_* environment variables.
  if (git_repository_open_ext(&raw, start.c_str(), 0, nullptr) != 0) {
    return base::fail(GitError::discover(start, last_git_error_text()));
  }
  RepoHandle handle(raw);
  TOLV_DEBUG(kTarget, "repository discovered", {"git_dir", std::string(git_repository_path(raw))});
  return GitRepo(std::move(handle));
}

std::optional<GitIdentity> git_identity(const GitRepo& repo) {
  git_config* raw_config = nullptr;
  // Both keys are read from one snapshot, so a configuration file rewritten between the two reads
  // cannot pair an old name with a new email.
  if (git_repository_config_snapshot(&raw_config, repo.raw()) != 0) return std::nullopt;
  ConfigHandle config(raw_config);
  auto value = [&](const char* key) -> std::optional<std::string> {
    git_buf buf = GIT_BUF_INIT;
    if (git_config_get_string_buf(&buf, config.get(), key) != 0) return std::nullopt;
    // The text is copied out before the buffer is disposed, and bytes that are not UTF-8 are
    // replaced rather than failing the lookup.
    std::string text = exec::decode_utf8_lossy(std::string(buf.ptr, buf.size));
    git_buf_dispose(&buf);
    return text;
  };
  auto name = value("user.name");
  if (!name) return std::nullopt;
  auto email = value("user.email");
  if (!email) return std::nullopt;
  return GitIdentity{std::move(*name), std::move(*email)};
}

std::optional<std::filesystem::path> global_excludes_file() {
  ensure_git_library();
  git_config* raw = nullptr;
  if (git_config_open_default(&raw) == 0) {
    ConfigHandle config(raw);
    git_buf buf = GIT_BUF_INIT;
    // The library expands a leading "~/" in this value. If the key is unset or the configuration
    // cannot be opened, control falls through to the default locations.
    if (git_config_get_path(&buf, config.get(), "core.excludesfile") == 0) {
      std::filesystem::path path(std::string(buf.ptr, buf.size));
      git_buf_dispose(&buf);
      return path;
    }
  }
  // An empty variable counts as unset; otherwise the result would be the relative path
  // "git/ignore".
  if (auto xdg = platform::get_env("XDG_CONFIG_HOME"); xdg && !xdg->empty()) {
    return std::filesystem::path(*xdg) / "git" / "ignore";
  }
  if (auto home = platform::home_dir()) return *home / ".config" / "git" / "ignore";
  return std::nullopt;
}

std::string short_ref_name(std::string_view full_name) {
  // The bare "refs/" must come last, or "refs/heads/main" would shorten to "heads/main". It
  // catches the other namespaces: "refs/notes/x" gives "notes/x", and "HEAD" comes back unchanged.
  for (std::string_view prefix : {"refs/heads/", "refs/tags/", "refs/remotes/", "refs/"}) {
    if (full_name.substr(0, prefix.size()) == prefix) return std::string(full_name.substr(prefix.size()));
  }
  return std::string(full_name);
}

std::string oid_hex(const git_oid& oid) {
  // One byte more than the hex digits, for the terminating NUL; a shorter buffer would get a
  // truncated id.
  char buf[GIT_OID_HEXSZ + 1];
  git_oid_tostr(buf, sizeof buf, &oid);
  return buf;
}

GitResult<HeadState> read_head(git_repository* repo) {
  git_reference* raw = nullptr;
  // The lookup does not follow HEAD, so the symbolic and detached cases can still be told apart
  // below.
  if (git_reference_lookup(&raw, repo, "HEAD") != 0) return base::fail(GitError::ref(last_git_error_text()));
  ReferenceHandle head(raw);
  HeadState state;
  if (git_reference_type(head.get()) == GIT_REFERENCE_SYMBOLIC) {
    const char* target = git_reference_symbolic_target(head.get());
    state.branch = exec::decode_utf8_lossy(short_ref_name(target));
    git_oid id;
    // Resolving fails on a branch without commits. That is a valid state, not an error: the branch
    // name is kept and the commit stays absent.
    if (git_reference_name_to_id(&id, repo, target) == 0) state.commit = id;
  } else {
    // The peeled id exists only when the reference storage recorded one, so the direct target is
    // the usual answer.
    const git_oid* peeled = git_reference_target_peel(head.get());
    const git_oid* target = peeled != nullptr ? peeled : git_reference_target(head.get());
    if (target != nullptr) state.commit = *target;
  }
  return state;
}

GitResult<HeadState> head_branch(const GitRepo& repo) { return read_head(repo.raw()); }

namespace {

WorktreeRecord worktree_record(git_repository* repo, std::filesystem::path path) {
  WorktreeRecord record{std::move(path), std::nullopt};
  // A HEAD that cannot be read leaves the branch absent, so one damaged worktree does not fail the
  // whole listing.
  if (auto head = read_head(repo)) record.branch = std::move(head->branch);
  return record;
}

}  // namespace

GitResult<std::vector<WorktreeRecord>> list_worktrees(const GitRepo& repo) {
  // The main repository: for a linked worktree, the one it belongs to.
  git_repository* raw_main = nullptr;
  // From a linked worktree the common directory leads to the main repository, so the listing is
  // the same whichever worktree the caller opened.
  const char* open_at = git_repository_is_worktree(repo.raw()) ? git_repository_commondir(repo.raw())
                                                              : git_repository_path(repo.raw());
  if (git_repository_open(&raw_main, open_at) != 0) return base::fail(odb_error());
  RepoHandle main(raw_main);

  std::vector<WorktreeRecord> records;
  if (const char* workdir = git_repository_workdir(main.get())) {
    records.push_back(worktree_record(main.get(), without_trailing_slash(workdir)));
  }

  git_strarray names{};
  if (git_worktree_list(&names, main.get()) != 0) {
    return base::fail(GitError::io("listing worktrees", last_git_error_text()));
  }
  for (std::size_t i = 0; i < names.count; ++i) {
    git_worktree* raw_wt = nullptr;
    // Entries that fail to load or open, such as a worktree whose directory was deleted, are
    // skipped. Each exit from the loop body is a continue, so the name array is still disposed
    // below.
    if (git_worktree_lookup(&raw_wt, main.get(), names.strings[i]) != 0) continue;
    WorktreeHandle wt(raw_wt);
    const char* base = git_worktree_path(wt.get());
    if (base == nullptr) continue;
    git_repository* raw_linked = nullptr;
    if (git_repository_open(&raw_linked, base) != 0) continue;
    RepoHandle linked(raw_linked);
    records.push_back(worktree_record(linked.get(), std::filesystem::path(base)));
  }
  git_strarray_dispose(&names);
  TOLV_DEBUG(kTarget, "worktrees listed", {"count", records.size()});
  return records;
}

GitResult<TreeHandle> commit_tree(git_repository* repo, const git_oid& commit) {
  git_object* raw = nullptr;
  // Any object type is accepted because the peel below follows annotated tags as well as commits
  // to their tree.
  if (git_object_lookup(&raw, repo, &commit, GIT_OBJECT_ANY) != 0) return base::fail(odb_error());
  ObjectHandle object(raw);
  git_object* raw_tree = nullptr;
  if (git_object_peel(&raw_tree, object.get(), GIT_OBJECT_TREE) != 0) return base::fail(odb_error());
  // The cast holds because the peel was asked for a tree; the new handle owns the peeled object
  // independently of the one it came from.
  return TreeHandle(reinterpret_cast<git_tree*>(raw_tree));
}

GitResult<RepoHandle> reopen_repo(git_repository* repo) {
  // Opening by working directory keeps a linked worktree's own HEAD and index; a bare repository
  // has none, so its git directory is used.
  const char* workdir = git_repository_workdir(repo);
  const char* at = workdir != nullptr ? workdir : git_repository_path(repo);
  git_repository* raw = nullptr;
  if (git_repository_open(&raw, at) != 0) return base::fail(odb_error());
  return RepoHandle(raw);
}

}  // namespace tolv::git
