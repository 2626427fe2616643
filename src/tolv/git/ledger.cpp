#include "tolv/git/ledger.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "tolv/exec/path.hpp"
#include "tolv/fs/atomic_write.hpp"
#include "tolv/git/content.hpp"
#include "tolv/log/event.hpp"
#include "tolv/platform/environment.hpp"

namespace tolv::git {
namespace {

constexpr const char* kTarget = "tolv_git::ledger";
constexpr auto kIndexLockWait = std::chrono::seconds(10);
constexpr auto kIndexLockPoll = std::chrono::milliseconds(20);

struct TreeEntry {
  git_oid id;
  git_filemode_t mode;
};

GitResult<std::optional<TreeEntry>> entry_of(git_tree* tree, const std::string& path) {
  git_tree_entry* raw = nullptr;
  const int rc = git_tree_entry_bypath(&raw, tree, path.c_str());
  if (rc == GIT_ENOTFOUND) return std::optional<TreeEntry>{};
  if (rc != 0) return base::fail(odb_error());
  TreeEntry entry{*git_tree_entry_id(raw), git_tree_entry_filemode_raw(raw)};
  git_tree_entry_free(raw);
  return std::optional<TreeEntry>(entry);
}

bool is_executable_blob(const std::optional<TreeEntry>& entry) {
  return entry && (entry->mode & 0170000) == 0100000 && (entry->mode & 0100) != 0;
}

git_filemode_t file_mode_over(const std::optional<TreeEntry>& base) {
  return is_executable_blob(base) ? GIT_FILEMODE_BLOB_EXECUTABLE : GIT_FILEMODE_BLOB;
}

bool same(const std::optional<git_oid>& a, const std::optional<git_oid>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || git_oid_equal(&*a, &*b);
}

GitResult<TreeHandle> lookup_tree(git_repository* repo, const git_oid& id) {
  git_tree* raw = nullptr;
  if (git_tree_lookup(&raw, repo, &id) != 0) return base::fail(odb_error());
  return TreeHandle(raw);
}

GitResult<git_oid> empty_tree(git_repository* repo) {
  git_treebuilder* raw = nullptr;
  if (git_treebuilder_new(&raw, repo, nullptr) != 0) return base::fail(odb_error());
  TreeBuilderHandle builder(raw);
  git_oid id;
  if (git_treebuilder_write(&id, builder.get()) != 0) return base::fail(odb_error());
  return id;
}

// Blobs for the files, written once; a path named twice is refused.
GitResult<std::vector<LedgerChange>> stage_changes(git_repository* repo, const std::vector<LedgerFile>& files) {
  std::set<std::string> seen;
  std::vector<LedgerChange> changes;
  git_odb* raw_odb = nullptr;
  if (git_repository_odb(&raw_odb, repo) != 0) return base::fail(odb_error());
  Owned<git_odb, git_odb_free> odb(raw_odb);
  for (const LedgerFile& file : files) {
    if (!seen.insert(file.path).second) return base::fail(GitError::bad_path(file.path + " given twice"));
    LedgerChange change{file, std::nullopt};
    if (file.content) {
      git_oid id;
      if (git_odb_hash(&id, file.content->data(), file.content->size(), GIT_OBJECT_BLOB) != 0) {
        return base::fail(odb_error());
      }
      if (!git_odb_exists(odb.get(), &id) &&
          git_blob_create_from_buffer(&id, repo, file.content->data(), file.content->size()) != 0) {
        return base::fail(odb_error());
      }
      change.blob = id;
    }
    changes.push_back(std::move(change));
  }
  return changes;
}

// What each committed path holds at `tree`: its blob's bytes, or none.
GitResult<TipContents> contents_at(git_repository* repo, git_tree* tree, const std::vector<LedgerChange>& changes) {
  TipContents out;
  for (const LedgerChange& change : changes) {
    auto entry = entry_of(tree, change.file.path);
    if (!entry) return base::fail(std::move(entry).error());
    if (!*entry) {
      out.emplace_back();
      continue;
    }
    git_blob* raw = nullptr;
    if (git_blob_lookup(&raw, repo, &(*entry)->id) != 0) {
      // Not a blob (a directory or a submodule): its id stands for the content.
      out.emplace_back(std::string("\0tree ", 6) + oid_hex((*entry)->id));
      continue;
    }
    BlobHandle blob(raw);
    out.emplace_back(std::string(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                                 static_cast<std::size_t>(git_blob_rawsize(blob.get()))));
  }
  return out;
}

std::string reflog_message(const std::string& message) {
  std::string first = message;
  const auto lf = first.find('\n');
  if (lf != std::string::npos) {
    first.resize(lf);
    if (!first.empty() && first.back() == '\r') first.pop_back();
  }
  return "commit: " + first;
}

bool checkout_has_branch(git_repository* repo, const std::string& ref_name, GitError& error, bool& failed) {
  failed = false;
  if (git_repository_workdir(repo) == nullptr) return false;
  git_reference* raw = nullptr;
  if (git_reference_lookup(&raw, repo, "HEAD") != 0) {
    error = GitError::ref(last_git_error_text());
    failed = true;
    return false;
  }
  ReferenceHandle head(raw);
  if (git_reference_type(head.get()) != GIT_REFERENCE_SYMBOLIC) return false;
  return ref_name == git_reference_symbolic_target(head.get());
}

// A lost compare-and-swap (with the library's reason), or the failure as it is.
struct RefUpdateOutcome {
  bool lost_race = false;
  std::string why;
  GitError error;
};

RefUpdateOutcome classify_ref_update_error(int rc) {
  RefUpdateOutcome out;
  const std::string text = last_git_error_text();
  if (rc == GIT_ELOCKED || rc == GIT_EEXISTS || rc == GIT_EMODIFIED || rc == GIT_ENOTFOUND) {
    out.lost_race = true;
    out.why = text;
  } else {
    out.error = GitError::ref(text);
  }
  return out;
}

std::string refresh_hint(const std::vector<LedgerChange>& changes) {
  std::string paths;
  for (const auto& c : changes) paths += " " + c.file.path;
  return "git restore --source=HEAD --staged --worktree --" + paths;
}

std::optional<std::string> read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Holds "index.lock" from before the index is read until the new index replaces it.
class IndexLock {
 public:
  static GitResult<IndexLock> acquire(const std::filesystem::path& index_path) {
    IndexLock lock;
    lock.path_ = index_path;
    lock.path_ += ".lock";
    const auto deadline = std::chrono::steady_clock::now() + kIndexLockWait;
    while (true) {
      int fd = ::open(lock.path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) {
        ::close(fd);
        lock.held_ = true;
        return lock;
      }
      if (errno != EEXIST || std::chrono::steady_clock::now() >= deadline) {
        return base::fail(GitError::index("failed to lock index file '" + lock.path_.string() +
                                          "': " + std::strerror(errno)));
      }
      std::this_thread::sleep_for(kIndexLockPoll);
    }
  }
  IndexLock(IndexLock&& other) noexcept : path_(std::move(other.path_)), held_(other.held_) { other.held_ = false; }
  IndexLock& operator=(IndexLock&&) = delete;
  ~IndexLock() {
    if (held_) ::unlink(path_.c_str());
  }
  const std::filesystem::path& path() const { return path_; }
  void committed() { held_ = false; }

 private:
  IndexLock() = default;
  std::filesystem::path path_;
  bool held_ = false;
};

GitResult<void> write_worktree_file(const std::filesystem::path& abs, const std::string& bytes) {
  const auto dir = abs.parent_path();
  if (!dir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return base::fail(GitError::io("mkdir " + dir.string(), ec.message()));
  }
  auto written = fs::write_atomic(abs, bytes);
  if (!written) return base::fail(GitError::io("writing " + abs.string(), written.error().detail));
  return {};
}

}  // namespace

std::chrono::nanoseconds cas_backoff_pause(std::uint32_t losses) {
  const std::uint32_t e = std::min<std::uint32_t>(losses == 0 ? 0 : losses - 1, 16);
  const std::uint64_t base = 100'000'000ull << e;
  const std::uint64_t cap = 3'200'000'000ull;
  const std::uint64_t limit = std::max<std::uint64_t>(1, std::min(base, cap));
  thread_local std::mt19937_64 rng = [] {
    std::uint64_t seed = 0;
    if (!platform::random_bytes(&seed, sizeof seed)) {
      seed = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    return std::mt19937_64(seed);
  }();
  return std::chrono::nanoseconds(static_cast<std::int64_t>(rng() % limit));
}

GitResult<std::vector<std::string>> find_local_edits(git_repository* repo, const std::vector<LedgerChange>& changes,
                                                     const git_oid& base_tree) {
  auto tree = lookup_tree(repo, base_tree);
  if (!tree) return base::fail(std::move(tree).error());
  auto fresh = reopen_repo(repo);
  if (!fresh) return base::fail(std::move(fresh).error());
  git_index* raw_index = nullptr;
  if (git_repository_index(&raw_index, fresh->get()) != 0) return base::fail(GitError::index(last_git_error_text()));
  IndexHandle index(raw_index);
  const char* workdir = git_repository_workdir(fresh->get());
  if (workdir == nullptr) return base::fail(GitError::unsupported("bare repository has no worktree"));
  GitContentSource source{workdir, "", workdir};
  GitReader reader(source);

  std::vector<std::string> edited;
  for (const LedgerChange& change : changes) {
    const std::string& path = change.file.path;
    auto t_entry = entry_of(tree->get(), path);
    if (!t_entry) return base::fail(std::move(t_entry).error());
    std::optional<git_oid> t, i, w;
    if (*t_entry) t = (*t_entry)->id;
    const std::optional<git_oid>& n = change.blob;
    if (const git_index_entry* e = git_index_get_bypath(index.get(), path.c_str(), 0)) i = e->id;
    auto read = reader.read(path);
    if (!read) return base::fail(std::move(read).error());
    if (*read) {
      git_oid id;
      if (git_odb_hash(&id, (*read)->bytes.data(), (*read)->bytes.size(), GIT_OBJECT_BLOB) != 0) {
        return base::fail(odb_error());
      }
      w = id;
    }
    bool clean;
    if (!t && !n) {
      clean = !i && !w;
    } else if (!t) {
      clean = (!i || same(i, n)) && (!w || same(w, n));
    } else if (!n) {
      clean = (!i || same(i, t)) && (!w || same(w, t));
    } else {
      clean = i && w && (same(i, t) || same(i, n)) && (same(w, t) || same(w, n));
    }
    if (!clean) {
      TOLV_WARN(kTarget, "local edits block ledger checkout update", {"path", path});
      edited.push_back(path);
    }
  }
  return edited;
}

GitResult<void> update_checkout(git_repository* repo, const std::vector<LedgerChange>& changes,
                                const git_oid& base_tree) {
  const char* workdir_text = git_repository_workdir(repo);
  if (workdir_text == nullptr) return base::fail(GitError::unsupported("bare repository has no worktree"));
  const std::filesystem::path workdir(workdir_text);
  auto tree = lookup_tree(repo, base_tree);
  if (!tree) return base::fail(std::move(tree).error());

  const std::filesystem::path git_dir(git_repository_path(repo));
  const std::filesystem::path index_path = git_dir / "index";
  auto lock = IndexLock::acquire(index_path);
  if (!lock) return base::fail(std::move(lock).error());

  // The index is loaded from a private copy taken under the lock, edited, written back
  // to that copy and moved into "index.lock", which then replaces the index: the lock
  // is held throughout, so nobody else's index is overwritten.
  std::filesystem::path work_copy = git_dir / ("index.quorvel-" + std::to_string(::getpid()));
  std::error_code ec;
  std::filesystem::remove(work_copy, ec);
  struct stat st {};
  if (::stat(index_path.c_str(), &st) == 0) {
    auto bytes = read_whole(index_path);
    if (!bytes) return base::fail(GitError::index("cannot read index file '" + index_path.string() + "'"));
    std::ofstream out(work_copy, std::ios::binary);
    out << *bytes;
    if (!out.flush()) return base::fail(GitError::index("cannot copy index file to '" + work_copy.string() + "'"));
  }
  struct RemoveCopy {
    std::filesystem::path path;
    ~RemoveCopy() {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }
  } remove_copy{work_copy};
  git_index* raw_index = nullptr;
  if (git_index_open(&raw_index, work_copy.c_str()) != 0) return base::fail(GitError::index(last_git_error_text()));
  IndexHandle index(raw_index);

  for (const LedgerChange& change : changes) {
    const std::string& rel = change.file.path;
    const std::filesystem::path abs = workdir / rel;
    for (int stage = 0; stage <= 3; ++stage) git_index_remove(index.get(), rel.c_str(), stage);
    if (change.file.content) {
      auto base_entry = entry_of(tree->get(), rel);
      if (!base_entry) return base::fail(std::move(base_entry).error());
      TOLV_TRY(write_worktree_file(abs, *change.file.content));
      struct stat fst {};
      if (::lstat(abs.c_str(), &fst) != 0) return base::fail(GitError::io("stat " + rel, std::strerror(errno)));
      git_index_entry entry{};
      entry.ctime.seconds = static_cast<std::int32_t>(fst.st_ctim.tv_sec);
      entry.ctime.nanoseconds = static_cast<std::uint32_t>(fst.st_ctim.tv_nsec);
      entry.mtime.seconds = static_cast<std::int32_t>(fst.st_mtim.tv_sec);
      entry.mtime.nanoseconds = static_cast<std::uint32_t>(fst.st_mtim.tv_nsec);
      entry.dev = static_cast<std::uint32_t>(fst.st_dev);
      entry.ino = static_cast<std::uint32_t>(fst.st_ino);
      entry.mode = file_mode_over(*base_entry);
      entry.uid = fst.st_uid;
      entry.gid = fst.st_gid;
      entry.file_size = static_cast<std::uint32_t>(fst.st_size);
      entry.id = *change.blob;
      entry.path = rel.c_str();
      if (git_index_add(index.get(), &entry) != 0) return base::fail(GitError::index(last_git_error_text()));
    } else if (::unlink(abs.c_str()) != 0 && errno != ENOENT) {
      return base::fail(GitError::io("removing " + rel, std::strerror(errno)));
    }
  }
  // Writing sorts the entries; the cached trees of the changed paths are invalidated.
  if (git_index_write(index.get()) != 0) return base::fail(GitError::index(last_git_error_text()));
  if (::rename(work_copy.c_str(), lock->path().c_str()) != 0) {
    return base::fail(GitError::io("flushing index.lock", std::strerror(errno)));
  }
  if (::rename(lock->path().c_str(), index_path.c_str()) != 0) {
    return base::fail(GitError::index(std::string("cannot commit index.lock: ") + std::strerror(errno)));
  }
  lock->committed();
  TOLV_DEBUG(kTarget, "checkout index and worktree updated", {"paths", changes.size()});
  return {};
}

std::vector<StaleCheckout> sync_worktrees(const GitRepo& repo, const std::string& ref_name,
                                          const std::vector<LedgerChange>& changes, const git_oid& base_tree) {
  std::vector<StaleCheckout> stale;
  auto records = list_worktrees(repo);
  if (!records) {
    TOLV_WARN(kTarget, "could not list worktrees; other checkouts not synced", {"error", records.error().display()});
    return stale;
  }
  std::optional<std::filesystem::path> own;
  if (auto workdir = repo.workdir()) {
    if (auto canonical = exec::canonicalize_path(*workdir)) own = *canonical;
  }
  constexpr std::string_view kHeads = "refs/heads/";
  if (ref_name.rfind(kHeads, 0) != 0) return stale;
  const std::string branch = ref_name.substr(kHeads.size());
  for (const WorktreeRecord& record : *records) {
    if (record.branch != branch) continue;
    auto canonical = exec::canonicalize_path(record.path);
    if (!canonical) {
      TOLV_DEBUG(kTarget, "worktree directory missing; skipped", {"path", record.path.string()});
      continue;
    }
    if (own && *canonical == *own) continue;
    auto attempt = [&]() -> GitResult<std::vector<std::string>> {
      git_repository* raw = nullptr;
      if (git_repository_open(&raw, record.path.c_str()) != 0) return base::fail(odb_error());
      RepoHandle other(raw);
      auto edited = find_local_edits(other.get(), changes, base_tree);
      if (!edited) return edited;
      std::vector<LedgerChange> clean;
      for (const LedgerChange& c : changes) {
        if (std::find(edited->begin(), edited->end(), c.file.path) == edited->end()) clean.push_back(c);
      }
      if (!clean.empty()) TOLV_TRY(update_checkout(other.get(), clean, base_tree));
      return edited;
    };
    auto edited = attempt();
    if (!edited) {
      TOLV_WARN(kTarget, "checkout sync failed", {"path", record.path.string()}, {"error", edited.error().display()});
      continue;
    }
    if (!edited->empty()) {
      std::string list;
      for (const auto& p : *edited) list += (list.empty() ? "" : ", ") + p;
      TOLV_WARN(kTarget, "checkout left stale: local edits", {"path", record.path.string()}, {"paths", list});
      stale.push_back({record.path, std::move(*edited)});
    } else {
      TOLV_INFO(kTarget, "checkout synced to new tip", {"path", record.path.string()});
    }
  }
  return stale;
}

GitResult<LedgerCommit> commit_ledger(const GitRepo& repo, const std::string& branch,
                                      const std::vector<LedgerFile>& files, const std::string& message,
                                      const CommitOptions& options) {
  return commit_ledger_with_observer(repo, branch, files, message, options, [](std::uint32_t) {});
}

GitResult<LedgerCommit> commit_ledger_with_observer(const GitRepo& repo, const std::string& branch,
                                                    const std::vector<LedgerFile>& files,
                                                    const std::string& message, const CommitOptions& options,
                                                    const Observer& observer) {
  git_repository* const r = repo.raw();
  const std::string ref_name = branch.rfind("refs/", 0) == 0 ? branch : "refs/heads/" + branch;

  std::optional<GitIdentity> identity = options.identity ? options.identity : git_identity(repo);
  if (!identity) return base::fail(GitError::no_identity());
  git_signature* raw_sig = nullptr;
  if (git_signature_new(&raw_sig, identity->name.c_str(), identity->email.c_str(),
                        static_cast<git_time_t>(std::time(nullptr)), 0) != 0) {
    return base::fail(odb_error());
  }
  SignatureHandle signature(raw_sig);

  auto changes = stage_changes(r, files);
  if (!changes) return base::fail(std::move(changes).error());

  GitError head_error;
  bool head_failed = false;
  const bool has_branch = checkout_has_branch(r, ref_name, head_error, head_failed);
  if (head_failed) return base::fail(std::move(head_error));

  const std::uint32_t attempts = options.retries == UINT32_MAX ? UINT32_MAX : options.retries + 1;
  std::uint32_t losses = 0;
  std::optional<TipContents> planned_on;
  for (std::uint32_t k = 0; k < attempts; ++k) {
    std::optional<git_oid> tip;
    git_reference* raw_ref = nullptr;
    const int lookup = git_reference_lookup(&raw_ref, r, ref_name.c_str());
    if (lookup == 0) {
      ReferenceHandle ref(raw_ref);
      git_object* peeled = nullptr;
      if (git_reference_peel(&peeled, ref.get(), GIT_OBJECT_COMMIT) != 0) {
        return base::fail(GitError::ref(last_git_error_text()));
      }
      tip = *git_object_id(peeled);
      git_object_free(peeled);
    } else if (lookup != GIT_ENOTFOUND) {
      return base::fail(GitError::ref(last_git_error_text()));
    }
    TOLV_DEBUG(kTarget, "cas attempt", {"ref_name", ref_name}, {"attempt", k},
               {"tip", tip ? oid_hex(*tip) : std::string("none")});

    git_oid base_id;
    TreeHandle base_tree;
    if (tip) {
      auto t = commit_tree(r, *tip);
      if (!t) return base::fail(std::move(t).error());
      base_tree = std::move(*t);
      base_id = *git_tree_id(base_tree.get());
    } else {
      auto e = empty_tree(r);
      if (!e) return base::fail(std::move(e).error());
      base_id = *e;
      auto t = lookup_tree(r, base_id);
      if (!t) return base::fail(std::move(t).error());
      base_tree = std::move(*t);
    }

    // The content was planned on what the first tip held at these paths. When another
    // writer changed them, committing the old plan would drop that writer's work.
    auto now = contents_at(r, base_tree.get(), *changes);
    if (!now) return base::fail(std::move(now).error());
    bool check_edits = k == 0;
    if (!planned_on) {
      planned_on = std::move(*now);
    } else if (*now != *planned_on) {
      std::optional<std::vector<LedgerFile>> replanned;
      if (options.replan) replanned = options.replan(*now);
      if (!replanned) return base::fail(GitError::cas_exhausted(ref_name, k));
      auto restaged = stage_changes(r, *replanned);
      if (!restaged) return base::fail(std::move(restaged).error());
      changes = std::move(restaged);
      auto again = contents_at(r, base_tree.get(), *changes);
      if (!again) return base::fail(std::move(again).error());
      planned_on = std::move(*again);
      check_edits = true;
    }

    if (check_edits && has_branch) {
      auto edited = find_local_edits(r, *changes, base_id);
      if (!edited) return base::fail(std::move(edited).error());
      if (!edited->empty()) return base::fail(GitError::local_edits(edited->front()));
    }

    std::vector<git_tree_update> updates;
    for (const LedgerChange& change : *changes) {
      auto entry = entry_of(base_tree.get(), change.file.path);
      if (!entry) return base::fail(std::move(entry).error());
      git_tree_update u{};
      u.path = change.file.path.c_str();
      if (change.blob) {
        u.action = GIT_TREE_UPDATE_UPSERT;
        u.id = *change.blob;
        u.filemode = file_mode_over(*entry);
      } else {
        if (!*entry) continue;  // removing what is not there changes nothing
        u.action = GIT_TREE_UPDATE_REMOVE;
      }
      updates.push_back(u);
    }
    git_oid new_tree_id = base_id;
    if (!updates.empty() &&
        git_tree_create_updated(&new_tree_id, r, base_tree.get(), updates.size(), updates.data()) != 0) {
      return base::fail(odb_error());
    }
    if (tip && git_oid_equal(&new_tree_id, &base_id)) {
      TOLV_INFO(kTarget, "no tree change; ledger commit skipped", {"ref_name", ref_name}, {"tip", oid_hex(*tip)});
      LedgerCommit skipped;
      skipped.commit = *tip;
      skipped.retries = losses;
      skipped.skipped = true;
      return skipped;
    }

    auto new_tree = lookup_tree(r, new_tree_id);
    if (!new_tree) return base::fail(std::move(new_tree).error());
    CommitHandle parent;
    if (tip) {
      git_commit* raw_parent = nullptr;
      if (git_commit_lookup(&raw_parent, r, &*tip) != 0) return base::fail(odb_error());
      parent.reset(raw_parent);
    }
    const git_commit* parents[1] = {parent.get()};
    git_oid commit_id;
    if (git_commit_create(&commit_id, r, nullptr, signature.get(), signature.get(), nullptr, message.c_str(),
                          new_tree->get(), tip ? 1 : 0, parents) != 0) {
      return base::fail(odb_error());
    }
    observer(k);

    int valid = 0;
    if (git_reference_name_is_valid(&valid, ref_name.c_str()) != 0 || !valid) {
      return base::fail(GitError::ref("invalid reference name '" + ref_name + "'"));
    }
    const std::string log_message = reflog_message(message);
    git_reference* updated = nullptr;
    const int rc = tip ? git_reference_create_matching(&updated, r, ref_name.c_str(), &commit_id, 1, &*tip,
                                                       log_message.c_str())
                       : git_reference_create(&updated, r, ref_name.c_str(), &commit_id, 0, log_message.c_str());
    if (rc == 0) {
      git_reference_free(updated);
      TOLV_INFO(kTarget, "ledger commit", {"ref_name", ref_name}, {"oid", oid_hex(commit_id)}, {"retries", losses},
                {"paths", changes->size()});
      LedgerCommit done;
      done.commit = commit_id;
      done.retries = losses;
      if (has_branch) {
        auto synced = update_checkout(r, *changes, base_id);
        if (!synced) {
          // The commit landed; only this checkout lags behind it.
          done.checkout_warning = "the commit " + oid_hex(commit_id) + " landed on " + ref_name +
                                  " but the checkout at " + repo.workdir()->string() +
                                  " was not updated (" + synced.error().display() + "); refresh it with `" +
                                  refresh_hint(*changes) + "`";
          TOLV_WARN(kTarget, "checkout not updated after ledger commit", {"warning", *done.checkout_warning});
        }
      }
      done.stale_checkouts = sync_worktrees(repo, ref_name, *changes, base_id);
      return done;
    }
    RefUpdateOutcome outcome = classify_ref_update_error(rc);
    if (!outcome.lost_race) return base::fail(std::move(outcome.error));
    ++losses;
    if (k + 1 < attempts) {
      const auto pause = cas_backoff_pause(losses);
      TOLV_DEBUG(kTarget, "cas lost; backing off before re-reading tip", {"ref_name", ref_name}, {"attempt", k},
                 {"why", outcome.why}, {"pause", std::to_string(pause.count()) + "ns"});
      std::this_thread::sleep_for(pause);
    } else {
      TOLV_DEBUG(kTarget, "cas lost on the final attempt", {"ref_name", ref_name}, {"attempt", k},
                 {"why", outcome.why});
    }
  }
  TOLV_WARN(kTarget, "cas retries exhausted", {"ref_name", ref_name}, {"attempts", attempts});
  return base::fail(GitError::cas_exhausted(ref_name, attempts));
}

}  // namespace tolv::git
