#include "tolv/walk/walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>

#include "tolv/git/read.hpp"
#include "tolv/log/event.hpp"
#include "tolv/walk/content.hpp"
#include "tolv/walk/ignore.hpp"
#include "tolv/walk/paths.hpp"

namespace tolv::walk {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTarget = "tolv_walk";
constexpr std::size_t kChunk = 256;

// Error texts are for display alone: an ill-formed name shows as U+FFFD.
std::string os_error(const fs::path& path, int err) { return lossy_text(path.string()) + ": " + std::strerror(err); }

std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The walked spelling of the relative path `bytes`, taking them over when they are
// their own spelling (plain ASCII, nearly every path).
std::string path_text(std::string&& bytes) {
  if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return std::move(bytes);
  }
  return walked_path_text(bytes);
}

std::string trimmed_line(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

// The common git directory of the repository whose ".git" entry sits in `dir`: the
// directory itself, or the one a ".git" file ("gitdir: ...") of a linked worktree
// names, followed to its "commondir".
std::optional<fs::path> common_git_dir(const fs::path& dir) {
  const fs::path dotgit = dir / ".git";
  struct stat st {};
  if (::stat(dotgit.c_str(), &st) != 0) return std::nullopt;
  fs::path git_dir = dotgit;
  if (S_ISREG(st.st_mode)) {
    auto text = read_text(dotgit);
    if (!text || text->rfind("gitdir:", 0) != 0) return std::nullopt;
    std::string target = trimmed_line(text->substr(7));
    target.erase(0, target.find_first_not_of(' '));
    git_dir = fs::path(target).is_absolute() ? fs::path(target) : dir / target;
  } else if (!S_ISDIR(st.st_mode)) {
    return std::nullopt;
  }
  if (auto common = read_text(git_dir / "commondir")) {
    fs::path c(trimmed_line(*common));
    return c.is_absolute() ? c : git_dir / c;
  }
  return git_dir;
}

// The ignore files of one directory, linked to those of its parent.
struct DirRules {
  std::shared_ptr<const DirRules> parent;
  std::string rel;        // the directory relative to the walk root ("" for the root)
  std::string above;      // above the root: the root's path relative to this directory
  bool above_root = false;
  bool has_git = false;
  bool has_rules = false;
  IgnoreList dot_ignore;
  IgnoreList gitignore;
  IgnoreList exclude;

  DirRules() = default;
  DirRules(const DirRules&) = delete;
  DirRules& operator=(const DirRules&) = delete;
  // A chain as deep as the tree is released one link at a time, not by nested
  // destructors.
  ~DirRules() {
    std::shared_ptr<const DirRules> next = std::move(parent);
    while (next && next.use_count() == 1) {
      // The only owner: nobody else can reach the node, so its parent link is ours.
      std::shared_ptr<const DirRules> up = std::move(const_cast<DirRules&>(*next).parent);
      next = std::move(up);
    }
  }
};

std::shared_ptr<DirRules> load_rules(const fs::path& dir, bool has_ignore, bool has_gitignore, bool has_git) {
  auto rules = std::make_shared<DirRules>();
  rules->has_git = has_git;
  if (has_ignore) {
    fs::path file = dir / ".ignore";
    if (auto text = platform::read_file_bounded(file)) rules->dot_ignore.add_file_text(text->bytes, file.string());
  }
  if (has_gitignore) {
    fs::path file = dir / ".gitignore";
    if (auto text = platform::read_file_bounded(file)) rules->gitignore.add_file_text(text->bytes, file.string());
  }
  if (has_git) {
    if (auto common = common_git_dir(dir)) {
      fs::path file = *common / "info" / "exclude";
      if (auto text = read_text(file)) rules->exclude.add_file_text(*text, file.string());
    }
  }
  rules->has_rules = !rules->dot_ignore.empty() || !rules->gitignore.empty() || !rules->exclude.empty();
  return rules;
}

bool exists_at(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Bytes a chunk read before the index snapshot was ready and whose stored form needs it.
struct Pending {
  std::size_t index;  // of the path text
  platform::BoundedRead file;
};

struct ChunkOut {
  std::vector<WalkedFile> files;
  std::vector<OversizedFile> grown;  // files over the cap found when read
  std::vector<UnreadFile> unreadable;
  std::vector<Pending> pending;
  // Answers given before the index snapshot was ready, with no conversion to make:
  // entries of `files` (or, when `grown`, of `grown`) to report again as raw reads
  // if the snapshot turns out unreadable.
  std::vector<std::pair<bool, std::size_t>> unchecked;
};

struct ReadChunk;

// A thread's content reader, and the chunks it left bytes pending in.
struct ThreadReader {
  ContentReader reader;
  std::uint64_t pending_bytes = 0;
  std::vector<ReadChunk*> pending_chunks;
};

// What the chunks of one thread may keep pending while the index snapshot is read;
// past it, a file that needs the snapshot waits for it.
constexpr std::uint64_t kPendingBudget = std::uint64_t{8} << 20;

// Adds what reading the file whose walked path text is `path` gave (the text is taken
// over by the entry it adds). Returns whether it added to `out.grown`.
bool record_walked_file(const fs::path& root, std::string& path, std::uint64_t cap,
                        base::Result<platform::BoundedRead, std::error_code> content,
                        const std::optional<base::Digest32>& disk, ChunkOut& out) {
  if (!content) {
    // A file over the cap counts as oversized even when it cannot be read, as the
    // listing's stat would have found it.
    struct stat st {};
    if (::lstat(walked_file_path(root, path).c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > cap) {
      const auto size = static_cast<std::uint64_t>(st.st_size);
      TOLV_DEBUG(kTarget, "oversized file", {"path", path}, {"size", size}, {"cap", cap});
      out.grown.push_back({std::move(path), size});
      return true;
    }
    std::string error = content.error().message();
    TOLV_WARN(kTarget, "read failed; skipping", {"err", error}, {"path", path});
    if (const auto failure = read_failure_of(content.error())) {
      out.unreadable.push_back({std::move(path), *failure, std::move(error)});
    }
    return false;
  }
  if (content->over_limit) {
    TOLV_DEBUG(kTarget, "oversized file", {"path", path}, {"size", content->size}, {"cap", cap});
    out.grown.push_back({std::move(path), content->size});
    return true;
  }
  LangTag lang = lang_tag_of_path(path);
  const ContentDigest digest = content_digest(content->bytes);
  std::optional<ContentDigest> disk_digest;
  if (disk && *disk != digest.bytes) disk_digest = ContentDigest{*disk};
  out.files.push_back({std::move(path), std::move(lang), content->bytes.size(), digest, disk_digest});
  return false;
}

// Reads the file whose walked path text is `paths[index]` (taken over by the entry it
// adds, unless its bytes are kept pending).
void read_walked_file(const fs::path& root, ThreadReader& thread, std::vector<std::string>& paths, std::size_t index,
                      std::uint64_t cap, ChunkOut& out) {
  std::optional<base::Digest32> disk;
  auto early = git::GitReader::Early::Final;
  std::string& path = paths[index];
  // Early answers pay only while another thread reads the snapshot.
  auto content = thread.reader.read_normalized(path, cap, &disk, thread.reader.snapshot_being_read() ? &early : nullptr);
  if (early == git::GitReader::Early::Deferred) {
    const std::uint64_t kept = content->bytes.size() + sizeof(Pending);
    if (thread.pending_bytes + kept <= kPendingBudget) {
      thread.pending_bytes += kept;
      out.pending.push_back({index, std::move(*content)});
      return;
    }
    content = thread.reader.finish(path, std::move(*content), cap, &disk);
  }
  const std::size_t files = out.files.size();
  const std::size_t grown = out.grown.size();
  const bool to_grown = record_walked_file(root, path, cap, std::move(content), disk, out);
  if (early == git::GitReader::Early::Unchecked) {
    if (to_grown) {
      out.unchecked.emplace_back(true, grown);
    } else if (out.files.size() > files) {
      out.unchecked.emplace_back(false, files);
    }
  }
}

// The early answers of `out` stand as raw reads when the index snapshot is
// unreadable, reported as every raw read after a git failure is.
void warn_unchecked(ContentReader& reader, ChunkOut& out) {
  if (out.unchecked.empty()) return;
  if (const auto failure = reader.snapshot_failure()) {
    for (const auto& [grown, at] : out.unchecked) {
      ContentReader::warn_git_failure(grown ? out.grown[at].path : out.files[at].path, *failure);
    }
  }
  out.unchecked.clear();
}

// Finishes the pending files of `out` (waiting for the index snapshot), reports its
// early answers again if the snapshot is unreadable, and puts its entries in path order.
void settle_chunk(const fs::path& root, ThreadReader& thread, std::vector<std::string>& paths, std::uint64_t cap,
                  ChunkOut& out) {
  if (out.pending.empty()) return;
  const std::size_t before = out.files.size();
  for (Pending& pending : out.pending) {
    std::optional<base::Digest32> disk;
    std::string& path = paths[pending.index];
    auto content = thread.reader.finish(path, std::move(pending.file), cap, &disk);
    record_walked_file(root, path, cap, std::move(content), disk, out);
  }
  out.pending.clear();
  // Before the sort moves the entries `unchecked` points at.
  warn_unchecked(thread.reader, out);
  // Both runs are in path order already: the files read first and the pending ones.
  std::inplace_merge(out.files.begin(), out.files.begin() + static_cast<std::ptrdiff_t>(before), out.files.end(),
                     [](const auto& a, const auto& b) { return a.path < b.path; });
}

// The files of one directory (at most `kChunk` of them), read by one task.
struct ReadChunk {
  std::vector<std::string> paths;  // walked path texts, in path order
  ChunkOut out;
};

struct Collected {
  std::vector<std::unique_ptr<ReadChunk>> chunks;
  std::vector<OversizedFile> oversized;
};

// One reader per worker thread for the whole walk, so each thread opens the repository
// and reads its index at most once; a reader is only ever used by the thread that owns
// it (a task's body never waits on other work).
using Readers = tbb::enumerable_thread_specific<ThreadReader>;

class Walker {
 public:
  Walker(fs::path root, const WalkOptions& options, IgnoreList overrides, Readers& readers)
      : root_(std::move(root)),
        options_(options),
        overrides_(std::move(overrides)),
        readers_(readers) {}
  Walker(const Walker&) = delete;
  Walker& operator=(const Walker&) = delete;
  ~Walker() {
    arena_.execute([this] { beside_.wait(); });
  }

  // `beside` starts first, among the listing's tasks, and may run on after the listing
  // has ended, for as long as the walker lives.
  Collected run(std::function<void()> beside) {
    struct stat st {};
    if (::stat(root_.c_str(), &st) != 0) {
      TOLV_WARN(kTarget, "walk entry error", {"err", os_error(root_, errno)});
      return {};
    }
    if (!S_ISDIR(st.st_mode)) {
      TOLV_WARN(kTarget, "walk entry error", {"err", os_error(root_, ENOTDIR)});
      return {};
    }
    auto parents = load_parents();
    load_global();
    arena_.execute([&] {
      if (beside) beside_.run(std::move(beside));
      group_.run([this, parents, st] { walk_dir(parents, std::string(), {{st.st_dev, st.st_ino}}); });
      group_.wait();
    });
    return std::move(collected_);
  }

 private:
  using Ancestors = std::vector<std::pair<dev_t, ino_t>>;

  // The ignore files of the root's parent directories, outermost first.
  std::shared_ptr<const DirRules> load_parents() {
    fs::path abs = fs::absolute(root_).lexically_normal();
    if (!abs.has_filename()) abs = abs.parent_path();
    std::vector<fs::path> chain;
    for (fs::path p = abs.parent_path(); ; p = p.parent_path()) {
      chain.push_back(p);
      if (p == p.parent_path()) break;
    }
    std::shared_ptr<const DirRules> parent;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      auto rules = load_rules(*it, exists_at(*it / ".ignore"), exists_at(*it / ".gitignore"), exists_at(*it / ".git"));
      rules->parent = parent;
      rules->above_root = true;
      rules->above = abs.lexically_relative(*it).generic_string();
      parent = std::move(rules);
    }
    return parent;
  }

  // The global excludes file applies relative to the top of the repository that holds
  // the root (or the root itself outside a repository).
  void load_global() {
    auto file = git::global_excludes_file();
    if (!file) return;
    auto text = read_text(*file);
    if (!text) return;
    global_.add_file_text(*text, file->string());
    fs::path abs = fs::absolute(root_).lexically_normal();
    if (!abs.has_filename()) abs = abs.parent_path();
    for (fs::path p = abs;; p = p.parent_path()) {
      if (exists_at(p / ".git")) {
        global_prefix_ = abs.lexically_relative(p).generic_string();
        if (global_prefix_ == ".") global_prefix_.clear();
        break;
      }
      if (p == p.parent_path()) break;
    }
  }

  IgnoreMatch ignored(const DirRules& dir, std::string_view rel, bool is_dir) const {
    IgnoreMatch m_ignore = IgnoreMatch::None;
    IgnoreMatch m_git = IgnoreMatch::None;
    IgnoreMatch m_exclude = IgnoreMatch::None;
    bool saw_git = false;
    std::string buffer;
    for (const DirRules* n = &dir; n != nullptr; n = n->parent.get()) {
      if (n->has_rules) {
        std::string_view local;
        if (n->above_root) {
          buffer = n->above + "/" + std::string(rel);
          local = buffer;
        } else {
          local = n->rel.empty() ? rel : rel.substr(n->rel.size() + 1);
        }
        if (m_ignore == IgnoreMatch::None) m_ignore = n->dot_ignore.match(local, is_dir);
        // Ignore files of git beyond the top of the repository that holds the entry
        // do not apply.
        if (!saw_git) {
          if (m_git == IgnoreMatch::None) m_git = n->gitignore.match(local, is_dir);
          if (m_exclude == IgnoreMatch::None) m_exclude = n->exclude.match(local, is_dir);
        }
      }
      saw_git = saw_git || n->has_git;
    }
    if (m_ignore != IgnoreMatch::None) return m_ignore;
    if (m_git != IgnoreMatch::None) return m_git;
    if (m_exclude != IgnoreMatch::None) return m_exclude;
    if (global_.empty()) return IgnoreMatch::None;
    if (global_prefix_.empty()) return global_.match(rel, is_dir);
    return global_.match(global_prefix_ + "/" + std::string(rel), is_dir);
  }

  // The exclude overrides, inverted: a "!" pattern that matches skips the entry.
  IgnoreMatch overridden(std::string_view rel, bool is_dir) const {
    if (overrides_.empty()) return IgnoreMatch::None;
    switch (overrides_.match(rel, is_dir)) {
      case IgnoreMatch::Whitelist: return IgnoreMatch::Ignore;
      case IgnoreMatch::Ignore: return IgnoreMatch::Whitelist;
      case IgnoreMatch::None:
        break;
    }
    // Plain (non-"!") overrides admit only what they match; every caller passes
    // exclusions only.
    const bool has_admitting = overrides_.size() > overrides_.whitelist_count();
    return has_admitting && !is_dir ? IgnoreMatch::Ignore : IgnoreMatch::None;
  }

  struct Subdir {
    std::string rel;
    Ancestors ancestors;
  };

  // Walks the directory `rel` and then, in the same task, the last subdirectory it
  // found (and so on down); the other subdirectories become tasks of their own. A
  // chain of single directories is walked as a loop, neither a task nor a stack
  // frame per level.
  void walk_dir(std::shared_ptr<const DirRules> rules, std::string rel, Ancestors ancestors) {
    std::vector<Subdir> subdirs;
    for (;;) {
      subdirs.clear();
      rules = scan_dir(std::move(rules), rel, ancestors, subdirs);
      if (subdirs.empty()) return;
      for (std::size_t i = 0; i + 1 < subdirs.size(); ++i) {
        group_.run([this, rules, sub = std::move(subdirs[i])] { walk_dir(rules, sub.rel, sub.ancestors); });
      }
      rel = std::move(subdirs.back().rel);
      ancestors = std::move(subdirs.back().ancestors);
    }
  }

  // Lists one directory: collects its files and appends its subdirectories to
  // `subdirs`. Returns the ignore rules that apply inside it.
  std::shared_ptr<const DirRules> scan_dir(std::shared_ptr<const DirRules> parent, const std::string& rel,
                                           const Ancestors& ancestors, std::vector<Subdir>& subdirs) {
    const fs::path dir_path = rel.empty() ? root_ : root_ / rel;
    DIR* dir = ::opendir(dir_path.c_str());
    if (dir == nullptr) {
      TOLV_WARN(kTarget, "walk entry error", {"err", os_error(dir_path, errno)});
      return parent;
    }
    struct Entry {
      std::string name;
      unsigned char type;
    };
    std::vector<Entry> entries;
    bool has_ignore = false, has_gitignore = false, has_git = false;
    errno = 0;
    while (dirent* d = ::readdir(dir)) {
      std::string_view name = d->d_name;
      if (name == "." || name == "..") continue;
      has_ignore = has_ignore || name == ".ignore";
      has_gitignore = has_gitignore || name == ".gitignore";
      has_git = has_git || name == ".git";
      entries.push_back({std::string(name), d->d_type});
      errno = 0;
    }
    if (errno != 0) TOLV_WARN(kTarget, "walk entry error", {"err", os_error(dir_path, errno)});

    // A directory without ignore files or ".git" adds nothing to the rules of its
    // entries: it shares its parent's chain, which so stays as short as the ignore
    // files along the path.
    std::shared_ptr<const DirRules> rules = std::move(parent);
    if (has_ignore || has_gitignore || has_git) {
      auto own = load_rules(dir_path, has_ignore, has_gitignore, has_git);
      own->parent = std::move(rules);
      own->rel = rel;
      rules = std::move(own);
    }

    struct {
      std::vector<std::string> to_read;  // walked path texts
      std::vector<OversizedFile> oversized;
    } local;
    const int fd = ::dirfd(dir);
    for (const Entry& entry : entries) {
      std::string child = rel.empty() ? entry.name : rel + "/" + entry.name;
      struct stat st {};
      bool have_stat = false;
      unsigned char type = entry.type;
      if (type == DT_UNKNOWN) {
        if (::fstatat(fd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
          TOLV_WARN(kTarget, "walk entry error", {"err", os_error(root_ / child, errno)});
          continue;
        }
        have_stat = true;
        type = IFTODT(st.st_mode);
      }
      const bool is_link = type == DT_LNK;
      if (is_link && options_.follow_symlinks) {
        if (::fstatat(fd, entry.name.c_str(), &st, 0) != 0) {
          TOLV_WARN(kTarget, "walk entry error", {"err", os_error(root_ / child, errno)});
          continue;
        }
        have_stat = true;
        type = IFTODT(st.st_mode);
      }
      const bool is_dir = type == DT_DIR;

      const IgnoreMatch forced = overridden(child, is_dir);
      if (forced == IgnoreMatch::Ignore) continue;
      if (forced == IgnoreMatch::None && ignored(*rules, child, is_dir) == IgnoreMatch::Ignore) continue;
      if (entry.name == ".git") continue;
      if (is_dir && !is_link && (entry.name == ".quorvel" || entry.name == ".nerl")) continue;

      if (is_dir) {
        if (!have_stat && ::fstatat(fd, entry.name.c_str(), &st, 0) != 0) {
          TOLV_WARN(kTarget, "walk entry error", {"err", os_error(root_ / child, errno)});
          continue;
        }
        if (is_link && std::find(ancestors.begin(), ancestors.end(), std::pair{st.st_dev, st.st_ino}) != ancestors.end()) {
          TOLV_WARN(kTarget, "walk entry error", {"err", "file system loop found: " + lossy_text((root_ / child).string())});
          continue;
        }
        // Without following links the tree cannot loop, and the ancestors (as many as
        // the tree is deep) need not be carried down.
        Ancestors next;
        if (options_.follow_symlinks) {
          next = ancestors;
          next.emplace_back(st.st_dev, st.st_ino);
        }
        subdirs.push_back({std::move(child), std::move(next)});
        continue;
      }
      if (type != DT_REG) continue;
      // A regular file's size is checked when it is read (the read is bounded by the
      // cap and reports a file over it), so listing it needs no stat of its own.
      if (!have_stat && !options_.follow_symlinks) {
        local.to_read.push_back(path_text(std::move(child)));
        continue;
      }
      if (!have_stat && ::fstatat(fd, entry.name.c_str(), &st, options_.follow_symlinks ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
        TOLV_WARN(kTarget, "stat failed; skipping", {"err", std::string(std::strerror(errno))},
                  {"path", walked_path_text(child)});
        continue;
      }
      const auto size = static_cast<std::uint64_t>(st.st_size);
      if (size > options_.size_cap) {
        std::string text = walked_path_text(child);
        TOLV_DEBUG(kTarget, "oversized file", {"path", text}, {"size", size}, {"cap", options_.size_cap});
        local.oversized.push_back({std::move(text), size});
      } else {
        local.to_read.push_back(path_text(std::move(child)));
      }
    }
    ::closedir(dir);
    if (local.to_read.empty() && local.oversized.empty()) return rules;
    // The directory's files are read beside the listing, a task per chunk; each chunk
    // comes out in path order, and the walk merges them at the end.
    std::sort(local.to_read.begin(), local.to_read.end());
    std::vector<ReadChunk*> spawned;
    {
      std::lock_guard lock(mutex_);
      for (std::size_t at = 0; at < local.to_read.size(); at += kChunk) {
        auto chunk = std::make_unique<ReadChunk>();
        const auto first = local.to_read.begin() + static_cast<std::ptrdiff_t>(at);
        const auto last = local.to_read.begin() + static_cast<std::ptrdiff_t>(std::min(local.to_read.size(), at + kChunk));
        chunk->paths.assign(std::make_move_iterator(first), std::make_move_iterator(last));
        spawned.push_back(chunk.get());
        collected_.chunks.push_back(std::move(chunk));
      }
      auto& oversized = collected_.oversized;
      oversized.insert(oversized.end(), std::make_move_iterator(local.oversized.begin()),
                       std::make_move_iterator(local.oversized.end()));
    }
    for (ReadChunk* chunk : spawned) group_.run([this, chunk] { read_chunk(*chunk); });
    return rules;
  }

  void read_chunk(ReadChunk& chunk) {
    ThreadReader& thread = readers_.local();
    // Once the snapshot is ready, the thread's pending files are finished first.
    if (!thread.pending_chunks.empty() && thread.reader.snapshot_ready()) {
      for (ReadChunk* pending : thread.pending_chunks) {
        settle_chunk(root_, thread, pending->paths, options_.size_cap, pending->out);
      }
      thread.pending_chunks.clear();
      thread.pending_bytes = 0;
    }
    for (std::size_t i = 0; i < chunk.paths.size(); ++i) {
      read_walked_file(root_, thread, chunk.paths, i, options_.size_cap, chunk.out);
    }
    if (!chunk.out.pending.empty()) thread.pending_chunks.push_back(&chunk);
  }

  fs::path root_;
  const WalkOptions& options_;
  IgnoreList overrides_;
  Readers& readers_;
  IgnoreList global_;
  std::string global_prefix_;
  tbb::task_arena arena_;
  tbb::task_group group_;
  tbb::task_group beside_;
  std::mutex mutex_;
  Collected collected_;
};

// The files of every chunk in path order (path texts never collide, so the order is the
// one total order), merged in one pass. Each chunk is in order already, and chunks nest:
// one that starts between two files of another holds only paths between those two (its
// directory lies below theirs). Taken in order of their first path, the chunks started
// and not yet used up form a stack, and only its top can hold the next file. The result
// is checked, so that chunks of any other shape still come out sorted.
std::vector<WalkedFile> files_in_path_order(const std::vector<std::unique_ptr<ReadChunk>>& chunks) {
  std::vector<std::vector<WalkedFile>*> runs;
  std::size_t total = 0;
  for (const auto& chunk : chunks) {
    if (chunk->out.files.empty()) continue;
    runs.push_back(&chunk->out.files);
    total += chunk->out.files.size();
  }
  std::sort(runs.begin(), runs.end(), [](const auto* a, const auto* b) { return a->front().path < b->front().path; });
  struct Open {
    WalkedFile* at;
    WalkedFile* end;
  };
  std::vector<Open> open;
  std::vector<WalkedFile*> order;
  order.reserve(total);
  for (std::vector<WalkedFile>* run : runs) {
    const std::string& first = run->front().path;
    while (!open.empty()) {
      Open& top = open.back();
      while (top.at != top.end && top.at->path < first) order.push_back(top.at++);
      if (top.at != top.end) break;
      open.pop_back();
    }
    open.push_back({run->data(), run->data() + run->size()});
  }
  for (auto it = open.rbegin(); it != open.rend(); ++it) {
    while (it->at != it->end) order.push_back(it->at++);
  }
  const auto by_path = [](const WalkedFile* a, const WalkedFile* b) { return a->path < b->path; };
  if (!std::is_sorted(order.begin(), order.end(), by_path)) tbb::parallel_sort(order.begin(), order.end(), by_path);
  std::vector<WalkedFile> files;
  files.reserve(order.size());
  for (WalkedFile* file : order) files.push_back(std::move(*file));
  return files;
}

}  // namespace

ContentDigest content_digest(std::string_view bytes) { return ContentDigest{base::blake3(bytes)}; }

std::optional<ReadFailure> read_failure_of(std::error_code error) {
  if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) return std::nullopt;
  if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted) {
    return ReadFailure::Permission;
  }
  return ReadFailure::Io;
}

base::Result<Walk, WalkError> walk_repository(const fs::path& root, const WalkOptions& options) {
  IgnoreList overrides;
  for (const std::string& pattern : options.excludes) {
    auto added = overrides.add_line("!" + pattern);
    if (!added) return base::fail(WalkError{pattern, "error parsing glob '" + pattern + "': " + added.error()});
  }

  // The index snapshot the readers share is read beside the listing and the reads:
  // neither waits for it, only a file whose stored form needs it does.
  const ContentSource source = ContentSource::locate(root);
  Readers readers([&source] { return ThreadReader{source.reader(), 0, {}}; });
  Walker walker(root, options, std::move(overrides), readers);
  Collected collected = walker.run([&source] { source.prepare(); });

  Walk walk;
  walk.oversized = std::move(collected.oversized);
  std::vector<std::unique_ptr<ReadChunk>>& chunks = collected.chunks;
  // What is still pending, now that the snapshot is needed.
  std::vector<ReadChunk*> late;
  for (const auto& chunk : chunks) {
    if (!chunk->out.pending.empty()) late.push_back(chunk.get());
  }
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, late.size(), 1), [&](const tbb::blocked_range<std::size_t>& range) {
    ThreadReader& thread = readers.local();
    for (std::size_t l = range.begin(); l != range.end(); ++l) {
      settle_chunk(root, thread, late[l]->paths, options.size_cap, late[l]->out);
    }
  });
  bool any_unchecked = false;
  for (const auto& chunk : chunks) any_unchecked = any_unchecked || !chunk->out.unchecked.empty();
  if (any_unchecked) {
    ContentReader reader = source.reader();
    for (const auto& chunk : chunks) warn_unchecked(reader, chunk->out);
  }
  walk.files = files_in_path_order(chunks);
  for (const auto& chunk : chunks) {
    ChunkOut& out = chunk->out;
    walk.oversized.insert(walk.oversized.end(), std::make_move_iterator(out.grown.begin()),
                          std::make_move_iterator(out.grown.end()));
    walk.unreadable.insert(walk.unreadable.end(), std::make_move_iterator(out.unreadable.begin()),
                           std::make_move_iterator(out.unreadable.end()));
  }
  auto by_path = [](const auto& a, const auto& b) { return a.path < b.path; };
  std::stable_sort(walk.oversized.begin(), walk.oversized.end(), by_path);
  std::stable_sort(walk.unreadable.begin(), walk.unreadable.end(), by_path);
  TOLV_INFO(kTarget, "walk complete", {"files", walk.files.size()}, {"oversized", walk.oversized.size()});
  return walk;
}

}  // namespace tolv::walk
