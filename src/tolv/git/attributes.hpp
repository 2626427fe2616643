// tolv-git: the attributes that decide a file's check-in conversion, read once per
// directory.
//
// The git library resolves a path's attributes by visiting every attribute file from
// the path's directory up to the top (a realpath and a stat per file, for every path).
// `CheckinAttributes` reads each directory's attribute files once (the working tree's
// and the index's) and answers the `text`, `crlf`, `eol` and `ident` attributes of
// every later path from memory. It answers only where its reading is known to agree
// with the library's: the common forms of attribute lines (patterns without "/",
// escapes, brackets or negation; no macro definitions; the built-in `binary` macro)
// in a repository without info/attributes, global or system attribute files, under a
// configuration whose `core.autocrlf`, `core.safecrlf` and `core.ignorecase` it
// understands. Everywhere else `lookup` returns none and the caller asks the library.
//
// One instance serves one thread; it borrows the repository and index of its reader.
// Attribute files are read when a directory is first asked about and not again.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <git2.h>

#include "tolv/git/git_error.hpp"

namespace tolv::git {

namespace detail {
struct AttributeRule;
struct AttributeDir;
}  // namespace detail

// The state of one attribute for one path.
enum class AttrState : std::uint8_t { Unspecified, Set, Unset, Auto, Input, Lf, Crlf };

struct PathAttributes {
  AttrState text = AttrState::Unspecified;
  AttrState crlf = AttrState::Unspecified;
  AttrState eol = AttrState::Unspecified;
  AttrState ident = AttrState::Unspecified;
};

// `core.autocrlf`.
enum class AutoCrlf : std::uint8_t { False, True, Input };

// What check-in does to a file's end of lines.
enum class CrlfAction : std::uint8_t {
  None,  // bytes kept as they are
  Auto,  // CR LF becomes LF in a text file whose indexed blob has no CR
  Text,  // CR LF becomes LF
};

// The end-of-line action the attributes and `core.autocrlf` select.
CrlfAction crlf_action(const PathAttributes& attributes, AutoCrlf autocrlf);

// The settings check-in reads, as far as `CheckinAttributes` models them.
struct CheckinSettings {
  bool usable = false;         // false: something unmodelled applies to every path
  const char* reason = "";     // why not usable
  AutoCrlf autocrlf = AutoCrlf::False;
};

// One index entry: stage 0, or stage 1 of a path without one (the entry the
// library's end-of-line check reads).
struct IndexedFile {
  git_oid id;
  std::uint32_t mode = 0;
  bool stage0 = false;
};

// The index's entries, one per path, in one block of path bytes and one array sorted by
// path: built without an allocation per entry, searched by bisection.
class IndexEntries {
 public:
  // The entry of `path`; nullptr when the index holds none.
  const IndexedFile* find(std::string_view path) const;
  std::size_t size() const { return slots_.size(); }

  // Adds an entry of the given stage (0 or 1); `finish` then keeps, per path, its first
  // stage 0 entry, else its first.
  void add(std::string_view path, const IndexedFile& file);
  void finish();

 private:
  struct Slot {
    std::size_t offset;  // of the path in `text_`
    std::size_t length;
    IndexedFile file;
  };
  std::string_view path_of(const Slot& slot) const { return std::string_view(text_).substr(slot.offset, slot.length); }

  std::string text_;
  std::vector<Slot> slots_;
};

// What a walk reads of its repository once and shares, read-only, between the
// readers of its threads: the index's entries and the check-in settings. The
// repository handle it reads them with is closed again; nothing is shared but data.
class CheckinSnapshot {
 public:
  struct Data {
    std::optional<GitError> failure;  // the repository or its index could not be read
    IndexEntries entries;
    CheckinSettings settings;
  };

  explicit CheckinSnapshot(std::filesystem::path workdir) : workdir_(std::move(workdir)) {}
  // Read on the first call, from whichever thread makes it; the same data after.
  const Data& get();
  // Whether `get` has been read, so that it returns without waiting.
  bool ready() const { return ready_.load(std::memory_order_acquire); }
  // Whether some thread is reading it now (a caller of `get` would wait for that thread).
  bool being_read() const { return started_.load(std::memory_order_acquire) && !ready(); }

 private:
  void read();

  std::filesystem::path workdir_;
  std::once_flag once_;
  std::atomic<bool> started_{false};
  std::atomic<bool> ready_{false};
  Data data_;
};

class CheckinAttributes {
 public:
  // `shared` must outlive the instance; `workdir` is canonical; `repo` opens (once)
  // the calling thread's repository for reading attribute blobs, nullptr on failure.
  CheckinAttributes(const CheckinSnapshot::Data& shared, std::filesystem::path workdir,
                    std::function<git_repository*()> repo);
  ~CheckinAttributes();
  CheckinAttributes(const CheckinAttributes&) = delete;
  CheckinAttributes& operator=(const CheckinAttributes&) = delete;

  bool usable() const { return shared_->settings.usable; }
  AutoCrlf autocrlf() const { return shared_->settings.autocrlf; }

  // The attributes of `repo_rel` (relative to the working directory, "/"-joined, the
  // file-system bytes of a regular file); none when the library must decide.
  std::optional<PathAttributes> lookup(std::string_view repo_rel);

 private:
  using Dir = detail::AttributeDir;

  const Dir& dir(std::string_view rel);
  void read_dir(const std::string& rel, Dir& out);

  const CheckinSnapshot::Data* shared_;
  std::filesystem::path workdir_;
  std::function<git_repository*()> repo_;
  std::unordered_map<std::string, std::unique_ptr<Dir>> dirs_;
  const Dir* last_ = nullptr;
  std::string last_rel_;
};

// The check-in settings of `repo`: its configuration and the attribute files outside
// the working tree.
CheckinSettings read_checkin_settings(git_repository* repo);

// Drops each CR that comes right before an LF.
std::string crlf_to_lf(std::string_view bytes);

}  // namespace tolv::git
