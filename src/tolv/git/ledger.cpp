#include "tolv/git/ledger.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

#include "tolv/exec/path.hpp"
#include "tolv/fs/atomic_write.hpp"
#include "tolv/git/content.hpp"
#include "tolv/log/event.hpp"
#include "tolv/platform/environment.hpp"
#include "tolv/platform/file_read.hpp"

namespace tolv::git {
namespace {

namespace stdfs = std::filesystem;

constexpr const char* kTarget = "tolv_git::ledger";
constexpr auto kLockPoll = std::chrono::milliseconds(5);
// The advisory lock of the repository's ledger writers, in the git common directory.
constexpr const char* kWriterLockName = "quorvel-ledger-writer";
// How far back the branch's first-parent history counts as versions of a path that a
// stale checkout may still hold.
constexpr std::uint32_t kHistoryDepth = 1000;
// The content of every index lock this code holds: it proves the lock ours once its
// holder is gone.
constexpr std::string_view kIndexLockMarker = "quorvel ledger writer ";

std::string errno_text(int err) { return std::strerror(err); }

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

std::string ref_name_of(const std::string& branch) {
  return branch.rfind("refs/", 0) == 0 ? branch : "refs/heads/" + branch;
}

// The commit `ref_name` points at, or none when the reference does not exist.
GitResult<std::optional<git_oid>> read_tip(git_repository* repo, const std::string& ref_name) {
  git_reference* raw_ref = nullptr;
  const int lookup = git_reference_lookup(&raw_ref, repo, ref_name.c_str());
  if (lookup == GIT_ENOTFOUND) return std::optional<git_oid>{};
  if (lookup != 0) return base::fail(GitError::ref(last_git_error_text()));
  ReferenceHandle ref(raw_ref);
  git_object* peeled = nullptr;
  if (git_reference_peel(&peeled, ref.get(), GIT_OBJECT_COMMIT) != 0) {
    return base::fail(GitError::ref(last_git_error_text()));
  }
  ObjectHandle object(peeled);
  return std::optional<git_oid>(*git_object_id(object.get()));
}

// The tree of `tip`, or the empty tree without one.
GitResult<TreeHandle> base_tree_of(git_repository* repo, const std::optional<git_oid>& tip) {
  if (tip) return commit_tree(repo, *tip);
  auto empty = empty_tree(repo);
  if (!empty) return base::fail(std::move(empty).error());
  return lookup_tree(repo, *empty);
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

std::vector<std::string> paths_of(const std::vector<LedgerChange>& changes) {
  std::vector<std::string> out;
  out.reserve(changes.size());
  for (const LedgerChange& change : changes) out.push_back(change.file.path);
  return out;
}

// What each path holds at `tree`: its blob's bytes, or none.
GitResult<TipContents> contents_at(git_repository* repo, git_tree* tree, const std::vector<std::string>& paths) {
  TipContents out;
  for (const std::string& path : paths) {
    auto entry = entry_of(tree, path);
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

std::string restore_command(const std::vector<std::string>& paths) {
  std::string out = "git restore --source=HEAD --staged --worktree --";
  for (const auto& p : paths) out += " " + p;
  return out;
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

std::optional<std::string> read_whole(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The first bytes of a file, or none when it cannot be opened.
std::optional<std::string> read_head_bytes(const stdfs::path& path, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::string out(limit, '\0');
  const ssize_t n = ::read(fd, out.data(), limit);
  ::close(fd);
  if (n < 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  return out;
}

void remove_quietly(const stdfs::path& path) { ::unlink(path.c_str()); }

// ---------------------------------------------------------------------------------
// Ordering the ledger writers of one repository.

// Held from reading the tip to the end of the worktree sync. The file's content is the
// holder's journal: "pid N", a "path P" line per committed path, then "ref NAME OID"
// just before the reference update. A
// holder that ends normally empties it; a non-empty journal found on acquiring is what
// a killed holder was doing.
class WriterLock {
 public:
  static GitResult<WriterLock> acquire(const stdfs::path& common_dir, std::chrono::milliseconds wait,
                                       const std::string& journal) {
    const stdfs::path path = common_dir / kWriterLockName;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    bool announced = false;
    while (true) {
      const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
      if (fd < 0) return base::fail(GitError::io("opening " + path.string(), errno_text(errno)));
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // A lock on a file that was removed or replaced meanwhile orders nobody.
        struct stat held {}, named {};
        if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
            held.st_dev == named.st_dev) {
          WriterLock lock(fd, path);
          auto previous = lock.read_journal();
          if (!previous) return base::fail(std::move(previous).error());
          lock.previous_ = std::move(*previous);
          TOLV_TRY(lock.write_journal("pid " + std::to_string(::getpid()) + "\n" + journal));
          return lock;
        }
        ::close(fd);
        continue;
      }
      const int err = errno;
      ::close(fd);
      if (err != EWOULDBLOCK && err != EINTR) return base::fail(GitError::io("locking " + path.string(), errno_text(err)));
      if (std::chrono::steady_clock::now() >= deadline) {
        return base::fail(GitError::io("waiting for " + path.string(),
                                       "another ledger writer of this repository held it for more than " +
                                           std::to_string(wait.count()) + " ms; retry the verb"));
      }
      if (!announced) {
        TOLV_DEBUG(kTarget, "waiting for another ledger writer", {"path", path.string()});
        announced = true;
      }
      std::this_thread::sleep_for(kLockPoll);
    }
  }

  WriterLock(WriterLock&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)),
        path_(std::move(other.path_)),
        previous_(std::move(other.previous_)),
        journal_(std::move(other.journal_)) {}
  WriterLock& operator=(WriterLock&&) = delete;
  ~WriterLock() {
    if (fd_ < 0) return;
    // A clean end: nothing is left for the next writer to clear.
    if (::ftruncate(fd_, 0) != 0) {
      TOLV_DEBUG(kTarget, "ledger writer journal not cleared", {"path", path_.string()});
    }
    ::close(fd_);  // releases the lock
  }

  // What a killed holder was doing; empty after a clean end.
  const std::string& previous_journal() const { return previous_; }

  GitResult<void> append(const std::string& line) {
    journal_ += line;
    return write_journal(journal_);
  }

 private:
  WriterLock(int fd, stdfs::path path) : fd_(fd), path_(std::move(path)) {}

  GitResult<std::string> read_journal() {
    std::string out;
    char buffer[4096];
    off_t at = 0;
    while (out.size() < (1u << 20)) {
      const ssize_t n = ::pread(fd_, buffer, sizeof buffer, at);
      if (n < 0) return base::fail(GitError::io("reading " + path_.string(), errno_text(errno)));
      if (n == 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
      at += n;
    }
    return out;
  }

  GitResult<void> write_journal(const std::string& text) {
    journal_ = text;
    if (::pwrite(fd_, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()) ||
        ::ftruncate(fd_, static_cast<off_t>(text.size())) != 0) {
      return base::fail(GitError::io("writing " + path_.string(), errno_text(errno)));
    }
    return {};
  }

  int fd_ = -1;
  stdfs::path path_;
  std::string previous_;
  std::string journal_;
};

// Removes `index.lock` of `git_dir` when its content proves that a ledger writer took it.
// Only called while holding the writer lock: that writer is then gone.
bool clear_dead_index_lock(const stdfs::path& git_dir) {
  const stdfs::path lock = git_dir / "index.lock";
  auto head = read_head_bytes(lock, kIndexLockMarker.size());
  if (!head || *head != kIndexLockMarker) return false;
  if (::unlink(lock.c_str()) != 0) return false;
  TOLV_INFO(kTarget, "removed an index lock left by a dead ledger writer", {"path", lock.string()});
  return true;
}

// Removes the entries of `dir` that `doomed` picks by name (entries a dead writer made).
template <class Pick>
void remove_entries(const stdfs::path& dir, Pick doomed) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    if (doomed(std::string_view(e->d_name))) names.emplace_back(e->d_name);
  }
  ::closedir(d);
  for (const std::string& name : names) {
    if (::unlink((dir / name).c_str()) == 0) {
      TOLV_INFO(kTarget, "removed a file left by a dead ledger writer", {"path", (dir / name).string()});
    }
  }
}

// The private names a writer with process id `pid` uses beside an index.
std::string private_index_stem(long pid) { return "index.quorvel-" + std::to_string(pid); }

// Clears what a killed writer recorded in its journal: its reference lock (when it
// holds exactly the commit the writer was moving the branch to), its temporary
// work-tree files and private index files in every worktree, and its index locks.
void recover_dead_writer(const GitRepo& repo, const std::string& journal) {
  long pid = -1;
  std::set<std::string> paths;
  std::istringstream lines(journal);
  std::string line;
  const stdfs::path common_dir = git_repository_commondir(repo.raw());
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key == "pid") {
      words >> pid;
    } else if (key == "path" && line.size() > 5) {
      // Only paths inside a checkout: the journal lies in the repository, like its files.
      const stdfs::path rel = line.substr(5);
      const bool inside = rel.is_relative() && std::none_of(rel.begin(), rel.end(), [](const stdfs::path& part) {
                            return part == "..";
                          });
      if (inside) paths.insert(line.substr(5));
    } else if (key == "ref") {
      std::string name, oid;
      words >> name >> oid;
      if (name.rfind("refs/", 0) != 0 || name.find("..") != std::string::npos || oid.size() != 40) continue;
      const stdfs::path ref_lock = common_dir / (name + ".lock");
      auto held = read_head_bytes(ref_lock, 64);
      if (held && (*held == oid + "\n" || *held == oid) && ::unlink(ref_lock.c_str()) == 0) {
        TOLV_INFO(kTarget, "removed a reference lock left by a dead ledger writer", {"path", ref_lock.string()});
      }
    }
  }
  TOLV_INFO(kTarget, "clearing after a ledger writer that did not finish", {"pid", std::to_string(pid)});
  auto records = list_worktrees(repo);
  if (!records) return;
  for (const WorktreeRecord& record : *records) {
    git_repository* raw = nullptr;
    if (git_repository_open(&raw, record.path.c_str()) != 0) continue;
    RepoHandle other(raw);
    const stdfs::path git_dir = git_repository_path(other.get());
    clear_dead_index_lock(git_dir);
    if (pid <= 0) continue;
    const std::string stem = private_index_stem(pid);
    remove_entries(git_dir, [&](std::string_view name) {
      return name == stem || (name.size() > stem.size() && name.substr(0, stem.size() + 1) == stem + ".");
    });
    for (const std::string& path : paths) {
      const stdfs::path abs = record.path / path;
      const std::string target = abs.filename().string();
      remove_entries(abs.parent_path(), [&](std::string_view name) {
        return fs::is_temp_name_for(name, target, static_cast<std::uint64_t>(pid));
      });
    }
  }
}

// ---------------------------------------------------------------------------------
// Deciding whether a checkout's copy of a path may be taken over.

// The blobs a path held along the first-parent history of the branch, looked up only
// when a checkout holds neither the base nor the new version.
class BranchVersions {
 public:
  BranchVersions(git_repository* repo, std::optional<git_oid> tip) : repo_(repo), tip_(tip) {}

  bool held(const std::string& path, const git_oid& id) {
    auto it = versions_.find(path);
    if (it == versions_.end()) it = versions_.emplace(path, collect(path)).first;
    return std::any_of(it->second.begin(), it->second.end(), [&](const git_oid& v) { return git_oid_equal(&v, &id); });
  }

 private:
  std::vector<git_oid> collect(const std::string& path) {
    std::vector<git_oid> out;
    if (!tip_) return out;
    git_revwalk* raw = nullptr;
    if (git_revwalk_new(&raw, repo_) != 0) return out;
    Owned<git_revwalk, git_revwalk_free> walk(raw);
    git_revwalk_simplify_first_parent(walk.get());
    if (git_revwalk_push(walk.get(), &*tip_) != 0) return out;
    git_oid commit;
    for (std::uint32_t n = 0; n < kHistoryDepth && git_revwalk_next(&commit, walk.get()) == 0; ++n) {
      auto tree = commit_tree(repo_, commit);
      if (!tree) break;
      auto entry = entry_of(tree->get(), path);
      if (!entry) break;
      if (*entry && (out.empty() || !git_oid_equal(&out.back(), &(*entry)->id))) out.push_back((*entry)->id);
    }
    return out;
  }

  git_repository* repo_;
  std::optional<git_oid> tip_;
  std::map<std::string, std::vector<git_oid>> versions_;
};

// How checkouts are tested and updated within one ledger commit.
struct CheckoutContext {
  std::chrono::milliseconds index_lock_wait{10000};
  BranchVersions* versions = nullptr;  // none: only the base and new versions count
  bool holds_writer_lock = false;      // index locks proved ours may then be cleared
};

// Whether a checkout's index entry `i` and working file `w` of a path may be replaced by
// the commit's version `n`, coming from `t` in the base tree. Each side must hold the
// base version, the new one or (stale) an earlier version of the branch; an absent side
// is allowed unless both the base and the commit have the path.
bool may_take_over(const std::string& path, const std::optional<git_oid>& t, const std::optional<git_oid>& n,
                   const std::optional<git_oid>& i, const std::optional<git_oid>& w, BranchVersions* versions) {
  auto known = [&](const std::optional<git_oid>& x) {
    return same(x, t) || same(x, n) || (versions != nullptr && versions->held(path, *x));
  };
  if (t && n) return i && w && known(i) && known(w);
  return (!i || known(i)) && (!w || known(w));
}

// The blob id of the working file in git's stored form, or none when it is absent. A
// regular file whose raw bytes already are the base or the new version is taken as that
// version without the check-in filters: replacing it cannot lose anything.
GitResult<std::optional<git_oid>> working_blob(GitReader& reader, const stdfs::path& workdir, const std::string& path,
                                               const std::optional<git_oid>& t, const std::optional<git_oid>& n) {
  if (auto raw = platform::read_file_bounded(workdir / path)) {
    git_oid id;
    if (git_odb_hash(&id, raw->bytes.data(), raw->bytes.size(), GIT_OBJECT_BLOB) == 0 &&
        (same(id, t) || same(id, n))) {
      return std::optional<git_oid>(id);
    }
  }
  auto read = reader.read(path);
  if (!read) return base::fail(std::move(read).error());
  if (!*read) return std::optional<git_oid>{};
  git_oid id;
  if (git_odb_hash(&id, (*read)->bytes.data(), (*read)->bytes.size(), GIT_OBJECT_BLOB) != 0) {
    return base::fail(odb_error());
  }
  return std::optional<git_oid>(id);
}

// Whether the checkout's copy of `change` (index entry and working file) is a local edit,
// logged when it is. `base_entry` receives the path's entry in the base tree.
GitResult<bool> local_edit(git_tree* tree, git_index* index, GitReader& reader, const stdfs::path& workdir,
                           const LedgerChange& change, BranchVersions* versions, std::optional<TreeEntry>& base_entry) {
  const std::string& path = change.file.path;
  auto t_entry = entry_of(tree, path);
  if (!t_entry) return base::fail(std::move(t_entry).error());
  base_entry = *t_entry;
  std::optional<git_oid> t, i;
  if (base_entry) t = base_entry->id;
  if (const git_index_entry* e = git_index_get_bypath(index, path.c_str(), 0)) i = e->id;
  auto w = working_blob(reader, workdir, path, t, change.blob);
  if (!w) return base::fail(std::move(w).error());
  if (may_take_over(path, t, change.blob, i, *w, versions)) return false;
  TOLV_WARN(kTarget, "local edits block ledger checkout update", {"path", path});
  return true;
}

GitResult<std::vector<std::string>> local_edits_in(git_repository* repo, const std::vector<LedgerChange>& changes,
                                                   const git_oid& base_tree, BranchVersions* versions) {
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
    std::optional<TreeEntry> base_entry;
    auto is_edited = local_edit(tree->get(), index.get(), reader, workdir, change, versions, base_entry);
    if (!is_edited) return base::fail(std::move(is_edited).error());
    if (*is_edited) edited.push_back(change.file.path);
  }
  return edited;
}

// Holds "index.lock" from before the index is read until the new index replaces it. The
// lock is made by linking a file that already holds the marker, so a lock of ours always
// carries it; the new index is renamed over "index" while the lock is held, and the
// lock is removed afterwards.
class IndexLock {
 public:
  static GitResult<IndexLock> acquire(const stdfs::path& git_dir, const CheckoutContext& context) {
    IndexLock lock;
    lock.path_ = git_dir / "index.lock";
    const stdfs::path claim = git_dir / (private_index_stem(::getpid()) + ".claim");
    const std::string marker = std::string(kIndexLockMarker) + std::to_string(::getpid()) + "\n";
    {
      const int fd = ::open(claim.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
      if (fd < 0) return base::fail(GitError::index("cannot create '" + claim.string() + "': " + errno_text(errno)));
      const bool written = ::write(fd, marker.data(), marker.size()) == static_cast<ssize_t>(marker.size());
      ::close(fd);
      if (!written) {
        remove_quietly(claim);
        return base::fail(GitError::index("cannot write '" + claim.string() + "'"));
      }
    }
    struct RemoveClaim {
      const stdfs::path& path;
      ~RemoveClaim() { remove_quietly(path); }
    } remove_claim{claim};
    const auto deadline = std::chrono::steady_clock::now() + context.index_lock_wait;
    while (true) {
      if (::link(claim.c_str(), lock.path_.c_str()) == 0) {
        lock.held_ = true;
        return lock;
      }
      const int err = errno;
      if (err == EPERM || err == ENOTSUP || err == EXDEV || err == EMLINK) {
        // No hard links here: create the lock and write the marker into it.
        const int fd = ::open(lock.path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
          lock.held_ = true;
          const bool written = ::write(fd, marker.data(), marker.size()) == static_cast<ssize_t>(marker.size());
          ::close(fd);
          if (!written) return base::fail(GitError::index("cannot write '" + lock.path_.string() + "'"));
          return lock;
        }
        if (errno != EEXIST) return base::fail(lock_failure(lock.path_, errno_text(errno)));
      } else if (err != EEXIST) {
        return base::fail(lock_failure(lock.path_, errno_text(err)));
      }
      if (context.holds_writer_lock && clear_dead_index_lock(git_dir)) continue;
      if (std::chrono::steady_clock::now() >= deadline) return base::fail(lock_failure(lock.path_, "File exists"));
      std::this_thread::sleep_for(kLockPoll);
    }
  }

  IndexLock(IndexLock&& other) noexcept : path_(std::move(other.path_)), held_(std::exchange(other.held_, false)) {}
  IndexLock& operator=(IndexLock&&) = delete;
  ~IndexLock() {
    if (held_) remove_quietly(path_);
  }
  const stdfs::path& path() const { return path_; }

 private:
  IndexLock() = default;

  static GitError lock_failure(const stdfs::path& lock, const std::string& why) {
    return GitError::index("the index is locked: cannot create '" + lock.string() + "': " + why);
  }

  stdfs::path path_;
  bool held_ = false;
};

GitResult<void> write_worktree_file(const stdfs::path& abs, const std::string& bytes) {
  const auto dir = abs.parent_path();
  if (!dir.empty()) {
    std::error_code ec;
    stdfs::create_directories(dir, ec);
    if (ec) return base::fail(GitError::io("mkdir " + dir.string(), ec.message()));
  }
  auto written = fs::write_atomic(abs, bytes);
  if (!written) return base::fail(GitError::io("writing " + abs.string(), written.error().detail));
  return {};
}

// Under the index lock: tests every change for local edits against the index as it is
// now and writes the clean ones. Returns the edited paths.
GitResult<std::vector<std::string>> update_checkout_in(git_repository* repo, const std::vector<LedgerChange>& changes,
                                                       const git_oid& base_tree, const CheckoutContext& context) {
  const char* workdir_text = git_repository_workdir(repo);
  if (workdir_text == nullptr) return base::fail(GitError::unsupported("bare repository has no worktree"));
  const stdfs::path workdir(workdir_text);
  auto tree = lookup_tree(repo, base_tree);
  if (!tree) return base::fail(std::move(tree).error());

  const stdfs::path git_dir(git_repository_path(repo));
  const stdfs::path index_path = git_dir / "index";
  auto lock = IndexLock::acquire(git_dir, context);
  if (!lock) return base::fail(std::move(lock).error());

  // The index is loaded from a private copy taken under the lock, edited, written back
  // to that copy and renamed over the index while the lock is still held, so nobody
  // else's index is overwritten.
  const stdfs::path work_copy = git_dir / private_index_stem(::getpid());
  remove_quietly(work_copy);
  struct RemoveCopy {
    const stdfs::path& path;
    ~RemoveCopy() { remove_quietly(path); }
  } remove_copy{work_copy};
  struct stat st {};
  if (::stat(index_path.c_str(), &st) == 0) {
    auto bytes = read_whole(index_path);
    if (!bytes) return base::fail(GitError::index("cannot read index file '" + index_path.string() + "'"));
    std::ofstream out(work_copy, std::ios::binary);
    out << *bytes;
    if (!out.flush()) return base::fail(GitError::index("cannot copy index file to '" + work_copy.string() + "'"));
  }
  git_index* raw_index = nullptr;
  if (git_index_open(&raw_index, work_copy.c_str()) != 0) return base::fail(GitError::index(last_git_error_text()));
  IndexHandle index(raw_index);
  GitContentSource source{workdir, "", workdir};
  GitReader reader(source);

  std::vector<std::string> edited;
  for (const LedgerChange& change : changes) {
    const std::string& rel = change.file.path;
    std::optional<TreeEntry> base_entry;
    auto is_edited = local_edit(tree->get(), index.get(), reader, workdir, change, context.versions, base_entry);
    if (!is_edited) return base::fail(std::move(is_edited).error());
    if (*is_edited) {
      edited.push_back(rel);
      continue;
    }
    const stdfs::path abs = workdir / rel;
    for (int stage = 0; stage <= 3; ++stage) git_index_remove(index.get(), rel.c_str(), stage);
    if (change.file.content) {
      TOLV_TRY(write_worktree_file(abs, *change.file.content));
      struct stat fst {};
      if (::lstat(abs.c_str(), &fst) != 0) return base::fail(GitError::io("stat " + rel, errno_text(errno)));
      git_index_entry entry{};
      entry.ctime.seconds = static_cast<std::int32_t>(fst.st_ctim.tv_sec);
      entry.ctime.nanoseconds = static_cast<std::uint32_t>(fst.st_ctim.tv_nsec);
      entry.mtime.seconds = static_cast<std::int32_t>(fst.st_mtim.tv_sec);
      entry.mtime.nanoseconds = static_cast<std::uint32_t>(fst.st_mtim.tv_nsec);
      entry.dev = static_cast<std::uint32_t>(fst.st_dev);
      entry.ino = static_cast<std::uint32_t>(fst.st_ino);
      entry.mode = file_mode_over(base_entry);
      entry.uid = fst.st_uid;
      entry.gid = fst.st_gid;
      entry.file_size = static_cast<std::uint32_t>(fst.st_size);
      entry.id = *change.blob;
      entry.path = rel.c_str();
      if (git_index_add(index.get(), &entry) != 0) return base::fail(GitError::index(last_git_error_text()));
    } else if (::unlink(abs.c_str()) != 0 && errno != ENOENT) {
      return base::fail(GitError::io("removing " + rel, errno_text(errno)));
    }
  }
  if (edited.size() == changes.size()) return edited;  // nothing written: the index stays
  // Writing sorts the entries; the cached trees of the changed paths are invalidated.
  if (git_index_write(index.get()) != 0) return base::fail(GitError::index(last_git_error_text()));
  if (::rename(work_copy.c_str(), index_path.c_str()) != 0) {
    return base::fail(GitError::index("cannot replace index file '" + index_path.string() + "': " + errno_text(errno)));
  }
  TOLV_DEBUG(kTarget, "checkout index and worktree updated", {"paths", changes.size() - edited.size()});
  return edited;
}

std::vector<StaleCheckout> sync_worktrees_in(const GitRepo& repo, const std::string& ref_name,
                                             const std::vector<LedgerChange>& changes, const git_oid& base_tree,
                                             const CheckoutContext& context) {
  std::vector<StaleCheckout> stale;
  auto records = list_worktrees(repo);
  if (!records) {
    TOLV_WARN(kTarget, "could not list worktrees; other checkouts not synced", {"error", records.error().display()});
    return stale;
  }
  std::optional<stdfs::path> own;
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
    auto edited = [&]() -> GitResult<std::vector<std::string>> {
      git_repository* raw = nullptr;
      if (git_repository_open(&raw, record.path.c_str()) != 0) return base::fail(odb_error());
      RepoHandle other(raw);
      return update_checkout_in(other.get(), changes, base_tree, context);
    }();
    if (!edited) {
      TOLV_WARN(kTarget, "checkout sync failed", {"path", record.path.string()}, {"error", edited.error().display()});
      continue;
    }
    if (!edited->empty()) {
      TOLV_WARN(kTarget, "checkout left stale: local edits", {"path", record.path.string()}, {"paths", joined(*edited)});
      stale.push_back({record.path, std::move(*edited)});
    } else {
      TOLV_INFO(kTarget, "checkout synced to new tip", {"path", record.path.string()});
    }
  }
  return stale;
}

// The warning for a current checkout that the landed commit did not reach.
std::string checkout_warning(const GitRepo& repo, const std::string& ref_name, const git_oid& commit,
                             const std::vector<LedgerChange>& changes, const GitResult<std::vector<std::string>>& update) {
  const std::string landed = "the commit " + oid_hex(commit) + " landed on " + ref_name + " but the checkout at " +
                             repo.workdir()->string();
  if (update) {
    return landed + " kept " + joined(*update) + " as it is: edited while the commit was made; review it with " +
           "`git diff HEAD -- " + joined(*update) + "`";
  }
  const std::string restore = restore_command(paths_of(changes));
  const stdfs::path index_lock = repo.git_dir() / "index.lock";
  struct stat st {};
  if (update.error().kind() == GitError::Kind::Index && ::lstat(index_lock.c_str(), &st) == 0) {
    return landed + " was not updated: its index is locked (" + index_lock.string() +
           " exists). If no git process is running, remove the lock with `rm -f " + index_lock.string() +
           "`, then refresh the checkout with `" + restore + "`";
  }
  return landed + " was not updated (" + update.error().display() + "); refresh it with `" + restore + "`";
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
  return local_edits_in(repo, changes, base_tree, nullptr);
}

GitResult<std::vector<std::string>> update_checkout(git_repository* repo, const std::vector<LedgerChange>& changes,
                                                    const git_oid& base_tree) {
  return update_checkout_in(repo, changes, base_tree, CheckoutContext{});
}

std::vector<StaleCheckout> sync_worktrees(const GitRepo& repo, const std::string& ref_name,
                                          const std::vector<LedgerChange>& changes, const git_oid& base_tree) {
  return sync_worktrees_in(repo, ref_name, changes, base_tree, CheckoutContext{});
}

GitResult<LedgerBase> read_ledger_base(const GitRepo& repo, const std::string& branch,
                                       const std::vector<std::string>& paths) {
  LedgerBase out;
  auto tip = read_tip(repo.raw(), ref_name_of(branch));
  if (!tip) return base::fail(std::move(tip).error());
  out.tip = *tip;
  auto tree = base_tree_of(repo.raw(), out.tip);
  if (!tree) return base::fail(std::move(tree).error());
  auto contents = contents_at(repo.raw(), tree->get(), paths);
  if (!contents) return base::fail(std::move(contents).error());
  out.contents = std::move(*contents);
  return out;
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
  const std::string ref_name = ref_name_of(branch);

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

  // From here to the end of the worktree sync no other ledger writer of the repository
  // reads the tip or touches a checkout.
  std::string journal;
  for (const LedgerChange& change : *changes) {
    if (change.file.path.find('\n') == std::string::npos) journal += "path " + change.file.path + "\n";
  }
  auto writer = WriterLock::acquire(git_repository_commondir(r), options.writer_lock_wait, journal);
  if (!writer) return base::fail(std::move(writer).error());
  if (!writer->previous_journal().empty()) recover_dead_writer(repo, writer->previous_journal());

  // What the files were planned on; absent until the first tip is read when the caller
  // did not say.
  std::optional<std::optional<git_oid>> planned_tip;
  std::optional<TipContents> planned_on;
  if (options.base) {
    planned_tip = options.base->tip;
    planned_on = options.base->contents;
  }

  const std::uint32_t attempts = options.retries == UINT32_MAX ? UINT32_MAX : options.retries + 1;
  std::uint32_t losses = 0;
  for (std::uint32_t k = 0; k < attempts; ++k) {
    auto tip_read = read_tip(r, ref_name);
    if (!tip_read) return base::fail(std::move(tip_read).error());
    const std::optional<git_oid> tip = *tip_read;
    TOLV_DEBUG(kTarget, "cas attempt", {"ref_name", ref_name}, {"attempt", k},
               {"tip", tip ? oid_hex(*tip) : std::string("none")});

    auto tree_read = base_tree_of(r, tip);
    if (!tree_read) return base::fail(std::move(tree_read).error());
    TreeHandle base_tree = std::move(*tree_read);
    const git_oid base_id = *git_tree_id(base_tree.get());

    // Committing a plan made on other contents of these paths would drop the work of the
    // writer that changed them: re-plan on what the tip holds now.
    bool check_edits = k == 0;
    if (!planned_tip || !same(*planned_tip, tip)) {
      auto now = contents_at(r, base_tree.get(), paths_of(*changes));
      if (!now) return base::fail(std::move(now).error());
      if (!planned_on) {
        planned_on = std::move(*now);
      } else if (*now != *planned_on) {
        std::optional<std::vector<LedgerFile>> replanned;
        if (options.replan) replanned = options.replan(*now);
        if (!replanned) return base::fail(GitError::cas_exhausted(ref_name, k + 1));
        auto restaged = stage_changes(r, *replanned);
        if (!restaged) return base::fail(std::move(restaged).error());
        changes = std::move(restaged);
        std::string more;
        for (const LedgerChange& change : *changes) {
          if (change.file.path.find('\n') == std::string::npos) more += "path " + change.file.path + "\n";
        }
        TOLV_TRY(writer->append(more));
        auto again = contents_at(r, base_tree.get(), paths_of(*changes));
        if (!again) return base::fail(std::move(again).error());
        planned_on = std::move(*again);
        check_edits = true;
      }
    }
    planned_tip = tip;

    BranchVersions versions(r, tip);
    if (check_edits && has_branch) {
      auto edited = local_edits_in(r, *changes, base_id, &versions);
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
    // A reference lock holding exactly this commit is provably ours if we die now.
    TOLV_TRY(writer->append("ref " + ref_name + " " + oid_hex(commit_id) + "\n"));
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
      CheckoutContext context{options.index_lock_wait, &versions, true};
      if (has_branch) {
        auto synced = update_checkout_in(r, *changes, base_id, context);
        if (!synced || !synced->empty()) {
          // The commit landed; only this checkout lags behind it.
          done.checkout_warning = checkout_warning(repo, ref_name, commit_id, *changes, synced);
          TOLV_WARN(kTarget, "checkout not updated after ledger commit", {"warning", *done.checkout_warning});
        }
      }
      done.stale_checkouts = sync_worktrees_in(repo, ref_name, *changes, base_id, context);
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
