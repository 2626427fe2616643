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
// A reference lock that stays this long although no writer of ours holds it belongs to
// a git process that died (or hangs): the commit is refused instead of retried.
constexpr auto kRefLockPatience = std::chrono::milliseconds(1000);
// An empty reference lock made within this window after a dead writer's journal line is
// that writer's once it has stayed empty for `kRefLockSettle`; file times may lag the
// journal's clock by `kClockSlack`.
constexpr auto kRefLockWindow = std::chrono::nanoseconds(std::chrono::seconds(2));
constexpr auto kRefLockSettle = std::chrono::nanoseconds(std::chrono::milliseconds(300));
constexpr auto kClockSlack = std::chrono::nanoseconds(std::chrono::milliseconds(50));
// How many dead writers' records a journal keeps while their checkouts cannot be repaired.
constexpr std::size_t kCarriedRecords = 8;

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
// journal: the holder's record ("pid N", a "path P" line per committed path, and per
// attempt, just before the reference update, a "change BASE NEW P" line per path and
// "ref NAME OID TIME"), after the records of earlier writers that died and are not yet
// wholly repaired after. A holder that ends normally leaves only those; a record found
// on acquiring is what a killed writer was doing.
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
      const int taken = lock_now(fd, path);
      if (taken > 0) return start(fd, path, journal);
      const int err = errno;
      ::close(fd);
      if (taken == 0) continue;  // the file was replaced meanwhile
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

  // The lock when it is free now and the git directory is writable; none otherwise.
  // The file is not created: without it no writer ever ran.
  static std::optional<WriterLock> try_acquire(const stdfs::path& common_dir) {
    const stdfs::path path = common_dir / kWriterLockName;
    if (::access(common_dir.c_str(), W_OK) != 0) return std::nullopt;
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    if (lock_now(fd, path) <= 0) {
      ::close(fd);
      return std::nullopt;
    }
    WriterLock lock(fd, path);
    auto previous = lock.read_journal();
    if (!previous || previous->empty()) return std::nullopt;  // nothing written, nothing to repair
    lock.previous_ = std::move(*previous);
    lock.carried_ = lock.previous_;
    lock.own_ = "pid " + std::to_string(::getpid()) + "\n";
    if (!lock.write_all()) return std::nullopt;
    return lock;
  }

  WriterLock(WriterLock&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)),
        path_(std::move(other.path_)),
        previous_(std::move(other.previous_)),
        carried_(std::move(other.carried_)),
        own_(std::move(other.own_)),
        written_(other.written_) {}
  WriterLock& operator=(WriterLock&&) = delete;
  ~WriterLock() {
    if (fd_ < 0) return;
    // A clean end: only what is still to be repaired after earlier writers stays.
    own_.clear();
    if (written_ && !write_all()) {
      TOLV_DEBUG(kTarget, "ledger writer journal not cleared", {"path", path_.string()});
    }
    ::close(fd_);  // releases the lock
  }

  // The records of writers that died holding the lock; empty after clean ends.
  const std::string& previous_journal() const { return previous_; }

  // Keeps `records` (of dead writers) in the journal past this holder's end.
  GitResult<void> carry(std::string records) {
    carried_ = std::move(records);
    return checked_write();
  }

  GitResult<void> append(const std::string& line) {
    own_ += line;
    return checked_write();
  }

 private:
  WriterLock(int fd, stdfs::path path) : fd_(fd), path_(std::move(path)) {}

  // 1: locked; 0: locked a file that was removed or replaced meanwhile (unlocked
  // again); -1: held by another, errno set.
  static int lock_now(int fd, const stdfs::path& path) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return -1;
    struct stat held {}, named {};
    if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
        held.st_dev == named.st_dev) {
      return 1;
    }
    ::flock(fd, LOCK_UN);
    return 0;
  }

  static GitResult<WriterLock> start(int fd, const stdfs::path& path, const std::string& journal) {
    WriterLock lock(fd, path);
    auto previous = lock.read_journal();
    if (!previous) return base::fail(std::move(previous).error());
    lock.previous_ = std::move(*previous);
    // The dead writers' records stay until they are repaired after, so that a death
    // during the repair loses nothing.
    lock.carried_ = lock.previous_;
    lock.own_ = "pid " + std::to_string(::getpid()) + "\n" + journal;
    TOLV_TRY(lock.checked_write());
    return lock;
  }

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

  bool write_all() {
    written_ = true;
    const std::string text = carried_ + own_;
    return ::pwrite(fd_, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()) &&
           ::ftruncate(fd_, static_cast<off_t>(text.size())) == 0;
  }

  GitResult<void> checked_write() {
    if (!write_all()) return base::fail(GitError::io("writing " + path_.string(), errno_text(errno)));
    return {};
  }

  int fd_ = -1;
  stdfs::path path_;
  std::string previous_;
  std::string carried_;
  std::string own_;
  bool written_ = false;
};

// What one writer's record in the journal says.
struct JournalChange {
  std::string ref_name;
  std::string path;
  std::optional<git_oid> base;  // absent: the path was not on the branch
  std::optional<git_oid> next;  // absent: the commit removed it
  git_oid commit{};             // the commit that moves `path` from `base` to `next`
};

struct JournalRef {
  std::string name;
  git_oid commit{};
  std::optional<std::int64_t> at_ns;  // wall-clock time of the line, when recorded
};

struct JournalRecord {
  std::string text;  // as written, to carry it forward
  long pid = -1;
  std::set<std::string> paths;
  std::vector<JournalRef> refs;
  std::vector<JournalChange> changes;  // only those followed by their "ref" line
};

// A journaled path is only taken when it stays inside a checkout: the journal lies in
// the repository, like the files it names.
bool inside_checkout(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  const stdfs::path rel = path;
  return rel.is_relative() &&
         std::none_of(rel.begin(), rel.end(), [](const stdfs::path& part) { return part == ".." || part == ".git"; });
}

std::optional<std::optional<git_oid>> blob_word(const std::string& word) {
  if (word == "-") return std::optional<git_oid>{};
  git_oid id;
  if (word.size() != GIT_OID_HEXSZ || git_oid_fromstrn(&id, word.data(), word.size()) != 0) return std::nullopt;
  return std::optional<git_oid>(id);
}

std::string blob_word(const std::optional<git_oid>& id) { return id ? oid_hex(*id) : "-"; }

std::int64_t wall_clock_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::vector<JournalRecord> parse_journal(const std::string& journal) {
  std::vector<JournalRecord> records;
  std::vector<JournalChange> pending;
  std::istringstream lines(journal);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key == "pid" || records.empty()) {
      records.emplace_back();
      pending.clear();
    }
    JournalRecord& record = records.back();
    record.text += line + "\n";
    if (key == "pid") {
      words >> record.pid;
    } else if (key == "path" && line.size() > 5) {
      if (inside_checkout(line.substr(5))) record.paths.insert(line.substr(5));
    } else if (key == "change") {
      std::string base, next;
      words >> base >> next;
      const std::size_t at = 7 + base.size() + 1 + next.size() + 1;
      auto b = blob_word(base);
      auto n = blob_word(next);
      if (!b || !n || line.size() <= at || !inside_checkout(line.substr(at))) continue;
      pending.push_back({{}, line.substr(at), *b, *n, {}});
    } else if (key == "ref") {
      std::string name, oid, at;
      words >> name >> oid >> at;
      JournalRef ref{name, {}, std::nullopt};
      int valid = 0;
      // A name is only used when git would take it: no NUL cutting it short, no "..".
      if (name.rfind("refs/", 0) != 0 || name.find('\0') != std::string::npos ||
          git_reference_name_is_valid(&valid, name.c_str()) != 0 || !valid || oid.size() != GIT_OID_HEXSZ ||
          git_oid_fromstrn(&ref.commit, oid.data(), oid.size()) != 0) {
        pending.clear();
        continue;
      }
      char* end = nullptr;
      const long long ns = std::strtoll(at.c_str(), &end, 10);
      if (!at.empty() && end != nullptr && *end == '\0') ref.at_ns = ns;
      for (JournalChange& change : pending) {
        change.ref_name = name;
        change.commit = ref.commit;
        record.changes.push_back(std::move(change));
      }
      pending.clear();
      record.refs.push_back(std::move(ref));
    }
  }
  return records;
}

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

std::int64_t mtime_ns(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// Removes the lock of the reference a dead writer was moving when the lock is provably
// the one that writer took: it holds the writer's commit id, or it is still empty (or a
// torn part of that id), was made within moments of the journal's line and stays so for
// a while; a live git process writes its lock as soon as it has taken it.
void clear_dead_ref_lock(const stdfs::path& common_dir, const JournalRef& ref) {
  const stdfs::path lock = common_dir / (ref.name + ".lock");
  struct stat first {};
  if (::lstat(lock.c_str(), &first) != 0 || !S_ISREG(first.st_mode)) return;
  const std::string ours = oid_hex(ref.commit) + "\n";
  auto held = read_head_bytes(lock, ours.size() + 1);
  if (!held) return;
  bool proved = *held == ours || *held == ours.substr(0, GIT_OID_HEXSZ);
  if (!proved) {
    const bool part = held->size() < GIT_OID_HEXSZ && ours.compare(0, held->size(), *held) == 0;
    const std::int64_t made = mtime_ns(first);
    // File times come from a coarse clock that may lag the journal's by a tick.
    if (!part || !ref.at_ns || made < *ref.at_ns - kClockSlack.count() || made > *ref.at_ns + kRefLockWindow.count()) {
      return;
    }
    const std::int64_t age = wall_clock_ns() - made;
    if (age < kRefLockSettle.count()) {
      std::this_thread::sleep_for(std::chrono::nanoseconds(std::max<std::int64_t>(0, kRefLockSettle.count() - age)));
    }
    struct stat again {};
    auto now = read_head_bytes(lock, ours.size() + 1);
    proved = ::lstat(lock.c_str(), &again) == 0 && again.st_ino == first.st_ino && again.st_dev == first.st_dev &&
             mtime_ns(again) == made && now && *now == *held;
  }
  if (proved && ::unlink(lock.c_str()) == 0) {
    TOLV_INFO(kTarget, "removed a reference lock left by a dead ledger writer", {"path", lock.string()});
  }
}

// Whether the reference lock `lock` is still the same file after `patience`: a live git
// process holds a reference lock for moments only.
bool ref_lock_stays(const stdfs::path& lock, std::chrono::milliseconds patience) {
  struct stat first {};
  if (::lstat(lock.c_str(), &first) != 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kLockPoll);
    struct stat now {};
    if (::lstat(lock.c_str(), &now) != 0 || now.st_ino != first.st_ino || now.st_dev != first.st_dev) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------
// Deciding whether a checkout's copy of a path may be taken over.

// The versions of a path that the branch is known to have held: the blobs along its
// first-parent history, looked up only when a checkout holds neither the base nor the
// new version, and the versions a dead writer's journal proves, absence included.
class BranchVersions {
 public:
  BranchVersions(git_repository* repo, std::optional<git_oid> tip) : repo_(repo), tip_(tip) {}

  void add(const std::string& path, const std::optional<git_oid>& version) { proved_[path].push_back(version); }

  bool held(const std::string& path, const std::optional<git_oid>& id) {
    if (auto p = proved_.find(path); p != proved_.end()) {
      if (std::any_of(p->second.begin(), p->second.end(), [&](const auto& v) { return same(v, id); })) return true;
    }
    if (!id) return false;
    auto it = versions_.find(path);
    if (it == versions_.end()) it = versions_.emplace(path, collect(path)).first;
    return std::any_of(it->second.begin(), it->second.end(), [&](const git_oid& v) { return git_oid_equal(&v, &*id); });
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
  std::map<std::string, std::vector<std::optional<git_oid>>> proved_;
};

// How checkouts are tested and updated within one ledger commit.
struct CheckoutContext {
  std::chrono::milliseconds index_lock_wait{10000};
  BranchVersions* versions = nullptr;  // none: only the base and new versions count
  bool holds_writer_lock = false;      // index locks proved ours may then be cleared
  const Probe* probe = nullptr;
};

void call_probe(const CheckoutContext& context, LedgerStep step) {
  if (context.probe != nullptr && *context.probe) (*context.probe)(step);
}

// Whether a checkout's index entry `i` and working file `w` of a path may be replaced by
// the commit's version `n`, coming from `t` in the base tree. Each side must hold the
// base version, the new one or (stale) another version the branch held; an absent side
// is allowed unless both the base and the commit have the path and no journal proves
// that the branch lacked it.
bool may_take_over(const std::string& path, const std::optional<git_oid>& t, const std::optional<git_oid>& n,
                   const std::optional<git_oid>& i, const std::optional<git_oid>& w, BranchVersions* versions) {
  auto known = [&](const std::optional<git_oid>& x) {
    return same(x, t) || same(x, n) || (versions != nullptr && versions->held(path, x));
  };
  if (t && n) return known(i) && known(w);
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

// What a checkout holds of one committed path.
struct PathState {
  bool edited = false;   // neither side may be taken over (logged)
  bool current = false;  // index and working file already hold the new version
  std::optional<TreeEntry> base_entry;
};

// Tests the checkout's copy of `change` (index entry and working file) against the base
// tree's version, the new one and the versions the branch is known to have held.
GitResult<PathState> path_state(git_tree* tree, git_index* index, GitReader& reader, const stdfs::path& workdir,
                                const LedgerChange& change, BranchVersions* versions) {
  const std::string& path = change.file.path;
  auto t_entry = entry_of(tree, path);
  if (!t_entry) return base::fail(std::move(t_entry).error());
  PathState state;
  state.base_entry = *t_entry;
  std::optional<git_oid> t, i;
  std::uint32_t i_mode = 0;
  if (state.base_entry) t = state.base_entry->id;
  if (const git_index_entry* e = git_index_get_bypath(index, path.c_str(), 0)) {
    i = e->id;
    i_mode = e->mode;
  }
  auto w = working_blob(reader, workdir, path, t, change.blob);
  if (!w) return base::fail(std::move(w).error());
  if (!may_take_over(path, t, change.blob, i, *w, versions)) {
    TOLV_WARN(kTarget, "local edits block ledger checkout update", {"path", path});
    state.edited = true;
    return state;
  }
  bool conflicted = false;
  for (int stage = 1; stage <= 3; ++stage) conflicted = conflicted || git_index_get_bypath(index, path.c_str(), stage);
  state.current = same(i, change.blob) && same(*w, change.blob) && !conflicted &&
                  (!i || i_mode == static_cast<std::uint32_t>(file_mode_over(state.base_entry)));
  return state;
}

// The state of each change's path in the checkout of `repo` as it is now, read without
// the index lock.
GitResult<std::vector<PathState>> checkout_states(git_repository* repo, const std::vector<LedgerChange>& changes,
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

  std::vector<PathState> states;
  for (const LedgerChange& change : changes) {
    auto state = path_state(tree->get(), index.get(), reader, workdir, change, versions);
    if (!state) return base::fail(std::move(state).error());
    states.push_back(std::move(*state));
  }
  return states;
}

GitResult<std::vector<std::string>> local_edits_in(git_repository* repo, const std::vector<LedgerChange>& changes,
                                                   const git_oid& base_tree, BranchVersions* versions) {
  auto states = checkout_states(repo, changes, base_tree, versions);
  if (!states) return base::fail(std::move(states).error());
  std::vector<std::string> edited;
  for (std::size_t k = 0; k < changes.size(); ++k) {
    if ((*states)[k].edited) edited.push_back(changes[k].file.path);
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
  std::size_t written = 0;
  for (const LedgerChange& change : changes) {
    const std::string& rel = change.file.path;
    auto state = path_state(tree->get(), index.get(), reader, workdir, change, context.versions);
    if (!state) return base::fail(std::move(state).error());
    if (state->edited) {
      edited.push_back(rel);
      continue;
    }
    if (state->current) continue;
    const std::optional<TreeEntry>& base_entry = state->base_entry;
    ++written;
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
  if (written == 0) return edited;  // nothing written: the index stays
  call_probe(context, LedgerStep::IndexWrite);
  // Writing sorts the entries; the cached trees of the changed paths are invalidated.
  if (git_index_write(index.get()) != 0) return base::fail(GitError::index(last_git_error_text()));
  if (::rename(work_copy.c_str(), index_path.c_str()) != 0) {
    return base::fail(GitError::index("cannot replace index file '" + index_path.string() + "': " + errno_text(errno)));
  }
  TOLV_DEBUG(kTarget, "checkout index and worktree updated", {"paths", written});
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
    call_probe(context, LedgerStep::WorktreeSync);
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


// ---------------------------------------------------------------------------------
// Repairing after ledger writers that died holding the writer lock.

// Whether the object database bears a journaled change out: its commit holds `next` at
// the path and the commit's parent (or, without one, nothing) holds `base`. Only then
// are its versions proof of what a checkout may hold.
bool borne_out(git_repository* repo, const JournalChange& change) {
  git_commit* raw = nullptr;
  if (git_commit_lookup(&raw, repo, &change.commit) != 0) return false;
  CommitHandle commit(raw);
  auto holds = [&](const git_commit* c, const std::optional<git_oid>& version) {
    git_tree* raw_tree = nullptr;
    if (git_commit_tree(&raw_tree, c) != 0) return false;
    TreeHandle tree(raw_tree);
    auto entry = entry_of(tree.get(), change.path);
    if (!entry) return false;
    std::optional<git_oid> id;
    if (*entry) id = (*entry)->id;
    return same(id, version);
  };
  if (!holds(commit.get(), change.next)) return false;
  const unsigned parents = git_commit_parentcount(commit.get());
  if (parents == 0) return !change.base;
  git_commit* raw_parent = nullptr;
  if (parents != 1 || git_commit_parent(&raw_parent, commit.get(), 0) != 0) return false;
  CommitHandle parent(raw_parent);
  return holds(parent.get(), change.base);
}

// Whether `commit` is on the branch whose tip is `tip`.
bool landed(git_repository* repo, const git_oid& tip, const git_oid& commit) {
  return git_oid_equal(&tip, &commit) || git_graph_descendant_of(repo, &tip, &commit) == 1;
}

// Brings every checkout of `ref_name` whose copies of the journaled paths hold the base
// or the landed new version of a journaled change (absence included) to what the tip
// holds now; other content, older versions of the branch too, is left to the writers'
// own test. Returns false when a checkout could not be examined
// or written, so that the record is kept for the next writer.
bool repair_checkouts(const GitRepo& repo, const std::string& ref_name, const std::vector<JournalChange>& journal,
                      const CheckoutContext& context) {
  constexpr std::string_view kHeads = "refs/heads/";
  if (ref_name.rfind(kHeads, 0) != 0) return true;
  git_repository* const r = repo.raw();
  auto tip = read_tip(r, ref_name);
  if (!tip) return false;
  if (!*tip) return true;  // the branch is gone: no checkout has it
  auto tree = commit_tree(r, **tip);
  if (!tree) return false;
  BranchVersions versions(r, std::nullopt);
  std::vector<LedgerChange> changes;
  std::set<std::string> seen;
  for (const JournalChange& c : journal) {
    if (c.ref_name != ref_name) continue;
    versions.add(c.path, c.base);
    if (landed(r, **tip, c.commit)) versions.add(c.path, c.next);
    if (!seen.insert(c.path).second) continue;
    auto entry = entry_of(tree->get(), c.path);
    if (!entry) return false;
    LedgerChange change{{c.path, std::nullopt}, std::nullopt};
    if (*entry) {
      git_blob* raw = nullptr;
      if (git_blob_lookup(&raw, r, &(*entry)->id) != 0) continue;  // not a file on the branch now
      BlobHandle blob(raw);
      change.file.content = std::string(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                                        static_cast<std::size_t>(git_blob_rawsize(blob.get())));
      change.blob = (*entry)->id;
    }
    changes.push_back(std::move(change));
  }
  if (changes.empty()) return true;
  const git_oid tree_id = *git_tree_id(tree->get());
  CheckoutContext repair = context;
  repair.versions = &versions;
  repair.probe = nullptr;

  auto records = list_worktrees(repo);
  if (!records) return false;
  const std::string branch = ref_name.substr(kHeads.size());
  bool complete = true;
  for (const WorktreeRecord& record : *records) {
    if (record.branch != branch || !exec::canonicalize_path(record.path)) continue;
    git_repository* raw = nullptr;
    if (git_repository_open(&raw, record.path.c_str()) != 0) {
      complete = false;
      continue;
    }
    RepoHandle other(raw);
    // Read first without the index lock: a checkout that is already current is left
    // untouched.
    auto states = checkout_states(other.get(), changes, tree_id, &versions);
    if (!states) {
      TOLV_WARN(kTarget, "checkout sync failed", {"path", record.path.string()}, {"error", states.error().display()});
      complete = false;
      continue;
    }
    if (std::all_of(states->begin(), states->end(), [](const PathState& p) { return p.edited || p.current; })) continue;
    auto edited = update_checkout_in(other.get(), changes, tree_id, repair);
    if (!edited) {
      TOLV_WARN(kTarget, "checkout sync failed", {"path", record.path.string()}, {"error", edited.error().display()});
      complete = false;
    } else if (!edited->empty()) {
      TOLV_WARN(kTarget, "checkout left stale: local edits", {"path", record.path.string()}, {"paths", joined(*edited)});
    } else {
      TOLV_INFO(kTarget, "checkout left behind by a dead ledger writer brought to the tip",
                {"path", record.path.string()}, {"ref_name", ref_name});
    }
  }
  return complete;
}

// Repairs after every record of `journal`: the reference locks their writers took, their
// index locks, private index copies and temporary files in every worktree, and the
// checkouts they left behind. Returns the records to keep for the next writer (those
// whose checkouts could not all be repaired) and adds every journaled change to `proved`.
std::string recover_dead_writers(const GitRepo& repo, const std::string& journal, const CheckoutContext& context,
                                 std::vector<JournalChange>& proved) {
  std::vector<JournalRecord> records = parse_journal(journal);
  const stdfs::path common_dir = git_repository_commondir(repo.raw());
  for (const JournalRecord& record : records) {
    TOLV_INFO(kTarget, "clearing after a ledger writer that did not finish", {"pid", std::to_string(record.pid)});
    for (const JournalRef& ref : record.refs) clear_dead_ref_lock(common_dir, ref);
  }
  if (auto worktrees = list_worktrees(repo)) {
    for (const WorktreeRecord& worktree : *worktrees) {
      git_repository* raw = nullptr;
      if (git_repository_open(&raw, worktree.path.c_str()) != 0) continue;
      RepoHandle other(raw);
      const stdfs::path git_dir = git_repository_path(other.get());
      clear_dead_index_lock(git_dir);
      for (const JournalRecord& record : records) {
        if (record.pid <= 0) continue;
        const std::string stem = private_index_stem(record.pid);
        remove_entries(git_dir, [&](std::string_view name) {
          return name == stem || (name.size() > stem.size() && name.substr(0, stem.size() + 1) == stem + ".");
        });
        for (const std::string& path : record.paths) {
          const stdfs::path abs = worktree.path / path;
          const std::string target = abs.filename().string();
          remove_entries(abs.parent_path(), [&](std::string_view name) {
            return fs::is_temp_name_for(name, target, static_cast<std::uint64_t>(record.pid));
          });
        }
      }
    }
  }
  std::vector<std::string> kept;
  for (JournalRecord& record : records) {
    std::erase_if(record.changes, [&](const JournalChange& c) { return !borne_out(repo.raw(), c); });
    std::set<std::string> refs;
    for (const JournalChange& change : record.changes) refs.insert(change.ref_name);
    bool complete = true;
    for (const std::string& ref_name : refs) complete = repair_checkouts(repo, ref_name, record.changes, context) && complete;
    if (!complete) kept.push_back(record.text);
    proved.insert(proved.end(), record.changes.begin(), record.changes.end());
  }
  if (kept.size() > kCarriedRecords) kept.erase(kept.begin(), kept.end() - kCarriedRecords);
  std::string out;
  for (const std::string& text : kept) out += text;
  return out;
}

}  // namespace

bool repair_ledger(const GitRepo& repo) {
  auto writer = WriterLock::try_acquire(git_repository_commondir(repo.raw()));
  if (!writer) return false;
  std::vector<JournalChange> proved;
  const CheckoutContext repair{std::chrono::milliseconds(0), nullptr, true, nullptr};
  auto kept = writer->carry(recover_dead_writers(repo, writer->previous_journal(), repair, proved));
  if (!kept) TOLV_DEBUG(kTarget, "ledger writer journal not updated", {"error", kept.error().display()});
  return true;
}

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
  // Journaled changes of dead writers: the versions they prove the branch held.
  std::vector<JournalChange> proved;
  if (!writer->previous_journal().empty()) {
    const CheckoutContext repair{options.index_lock_wait, nullptr, true, nullptr};
    TOLV_TRY(writer->carry(recover_dead_writers(repo, writer->previous_journal(), repair, proved)));
  }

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
    for (const JournalChange& c : proved) {
      if (c.ref_name != ref_name) continue;
      versions.add(c.path, c.base);
      if (tip && landed(r, *tip, c.commit)) versions.add(c.path, c.next);
    }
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
    // If we die now, these lines prove the reference lock ours and name the versions a
    // checkout may be left holding.
    std::string entry;
    for (const LedgerChange& change : *changes) {
      if (change.file.path.find('\n') != std::string::npos) continue;
      auto base_entry = entry_of(base_tree.get(), change.file.path);
      if (!base_entry) return base::fail(std::move(base_entry).error());
      std::optional<git_oid> base_blob;
      if (*base_entry) base_blob = (*base_entry)->id;
      entry += "change " + blob_word(base_blob) + " " + blob_word(change.blob) + " " + change.file.path + "\n";
    }
    entry += "ref " + ref_name + " " + oid_hex(commit_id) + " " + std::to_string(wall_clock_ns()) + "\n";
    TOLV_TRY(writer->append(entry));
    if (options.probe) options.probe(LedgerStep::RefUpdate);
    const std::string log_message = reflog_message(message);
    git_reference* updated = nullptr;
    const int rc = tip ? git_reference_create_matching(&updated, r, ref_name.c_str(), &commit_id, 1, &*tip,
                                                       log_message.c_str())
                       : git_reference_create(&updated, r, ref_name.c_str(), &commit_id, 0, log_message.c_str());
    if (rc == 0) {
      git_reference_free(updated);
      TOLV_INFO(kTarget, "ledger commit", {"ref_name", ref_name}, {"oid", oid_hex(commit_id)}, {"retries", losses},
                {"paths", changes->size()});
      if (options.probe) options.probe(LedgerStep::RefMoved);
      LedgerCommit done;
      done.commit = commit_id;
      done.retries = losses;
      const CheckoutContext context{options.index_lock_wait, &versions, true, &options.probe};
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
    if (rc == GIT_ELOCKED) {
      // No writer of ours holds it: a git process that takes this long, or a dead one's.
      const stdfs::path ref_lock = stdfs::path(git_repository_commondir(r)) / (ref_name + ".lock");
      if (ref_lock_stays(ref_lock, kRefLockPatience)) {
        TOLV_WARN(kTarget, "reference lock held by no ledger writer", {"path", ref_lock.string()});
        return base::fail(GitError::ref_locked(ref_lock, ref_name));
      }
    }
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
