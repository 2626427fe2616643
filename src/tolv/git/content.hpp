// tolv-git: file contents in the form git stores them.
//
// Digests of the repository's files are taken over the bytes git would write into the
// object database on check-in (line endings converted as the attributes and the
// configuration say, `ident` collapsed), so they do not depend on how a checkout
// rendered the file. `content_source` decides once per walk root whether a git working
// tree backs it; a `GitReader` made from the source reads one file at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tolv/base/digest.hpp"
#include "tolv/git/attributes.hpp"
#include "tolv/git/read.hpp"
#include "tolv/platform/file_read.hpp"

namespace tolv::git {

// The git view of one walk root. Holds no repository handle; shared read-only by the
// readers made from it (their one shared state, the index snapshot, is read once).
struct GitContentSource {
  std::filesystem::path workdir;  // canonical working directory
  std::string prefix;             // the root below `workdir`, "/"-joined; empty at the top
  std::filesystem::path root;     // canonical walk root
  // Shared by the readers made from this source; each reader makes its own if empty.
  std::shared_ptr<CheckinSnapshot> snapshot = {};
};

// The git content source of `root`; none when no non-bare git working tree holds it
// (discovery failure, bare repository, root outside the working directory).
std::optional<GitContentSource> content_source(const std::filesystem::path& root);

// How a reader finds the attributes of a file that holds a CR or "$Id".
enum class AttributeLookup {
  ByDirectory,  // `CheckinAttributes` where it can answer, else the library
  Library,      // always the library's filter lookup (for comparisons)
};

namespace detail {
// An open file descriptor, closed when it goes away.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(other.release()) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept;
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd();
  int get() const { return fd_; }

 private:
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  int fd_ = -1;
};
}  // namespace detail

// Reads files below one root in their stored form. One thread at a time. By
// directory, the source's index snapshot is read on the first read of a regular file
// by any reader of the source (unless the source's owner read it before); a reader opens a repository of its own only to read
// blobs, and reads an index of its own only for a file the library must convert.
// With `Library`, the repository is opened and the index read on the reader's first
// read of a regular file. Either way they are kept for the reader's later reads (the
// index and the attribute files are not read again), so a caller that reads many
// files keeps one reader per thread rather than one per batch.
class GitReader {
 public:
  explicit GitReader(const GitContentSource& source, AttributeLookup lookup = AttributeLookup::ByDirectory);

  // `rel` is relative to the walk root with "/" separators, as the bytes of the
  // file-system name. Returns the stored bytes
  // (a symbolic link reads as its target text), nullopt when the path is missing or is
  // a directory, or a GitError. A regular file holding more than `limit` bytes on disk
  // is not read: the result has `over_limit` set and no bytes.
  // When `disk_digest` is given and the path's check-in conversion may have changed
  // the bytes, it receives the BLAKE3 of the bytes on disk (equal to the result's
  // digest when nothing changed); it is always set when the stored form differs.
  //
  // With `early` given and the source's index snapshot still being read by another
  // thread, a regular file is answered without waiting for it: bytes that check-in
  // keeps as they are come back as they are (`Unchecked`: they are the answer unless
  // the snapshot turns out unreadable, see `snapshot_failure`), and bytes whose stored
  // form needs the index come back as read (`Deferred`: pass them to `finish` later).
  // Every other answer is `Final`.
  enum class Early : std::uint8_t { Final, Unchecked, Deferred };
  GitResult<std::optional<platform::BoundedRead>> read(std::string_view rel,
                                                       std::uint64_t limit = platform::kNoReadLimit,
                                                       std::optional<base::Digest32>* disk_digest = nullptr,
                                                       Early* early = nullptr);
  // The answer `read` would have given for `file`, the bytes of the regular file `rel`
  // it returned `Deferred`; waits for the index snapshot.
  GitResult<std::optional<platform::BoundedRead>> finish(std::string_view rel, platform::BoundedRead file,
                                                         std::optional<base::Digest32>* disk_digest = nullptr);
  // Why the index snapshot could not be read, none when it could; waits for it. An
  // `Unchecked` answer stands only when there is none (else the file reads as raw bytes
  // after a git failure, as every file of the source does).
  const std::optional<GitError>& snapshot_failure();
  // Whether `read` answers every file finally now (the index snapshot is read).
  bool snapshot_ready() const { return lookup_ == AttributeLookup::Library || shared_ != nullptr || snapshot_->ready(); }
  // Whether another thread is reading the index snapshot now, so that answering early
  // spares this one the wait (otherwise a read that needs the snapshot reads it itself).
  bool snapshot_being_read() const { return lookup_ == AttributeLookup::ByDirectory && snapshot_->being_read(); }

 private:
  GitResult<void> build_live();
  git_repository* repository();  // opened once; nullptr when it cannot be
  // Check-in of `bytes` by the attributes read per directory: true with the stored
  // form in `converted`, false when the bytes are stored as they are, none when the
  // library must convert.
  std::optional<bool> convert_by_attributes(const PathAttributes& attributes, const std::string& repo_rel,
                                            const std::string& bytes, std::string& converted);
  // Whether the blob the index holds for `repo_rel` has a CR, or is not a file's;
  // `converted` is the file's check-in form, which holds no CR.
  bool cr_in_index(const std::string& repo_rel, std::string_view converted);

  // The open walk root that regular files are opened below, AT_FDCWD (with full paths)
  // when it cannot be opened.
  int root_dir();

  const GitContentSource* source_;
  AttributeLookup lookup_;
  detail::OwnedFd root_fd_;
  bool root_tried_ = false;
  std::string open_path_;  // the path last opened, reused to spare an allocation per file
  std::shared_ptr<CheckinSnapshot> snapshot_;
  const CheckinSnapshot::Data* shared_ = nullptr;  // once read
  RepoHandle repo_;
  bool repo_failed_ = false;
  IndexHandle index_;  // the library's, read by `build_live`
  std::unique_ptr<CheckinAttributes> attributes_;
};

// `Io` with the context "reading {rel}".
GitError reading_error(std::string_view rel, std::string_view failure);

}  // namespace tolv::git
