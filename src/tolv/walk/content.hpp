// tolv-walk: how the walk reads a file's content.
//
// A `ContentSource` is located once per walk root: when a git working tree backs the
// root, files are read in the form git stores them (tolv-git's content reader),
// otherwise as raw bytes. A `ContentReader` serves one thread at a time; the walk keeps
// one per worker thread for the length of a walk, so a repository handle or filter
// pipeline is never shared between threads and each thread reads the index once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "tolv/base/result.hpp"
#include "tolv/git/content.hpp"
#include "tolv/platform/file_read.hpp"

namespace tolv::walk {

class ContentReader;

class ContentSource {
 public:
  // Never fails: without a usable git working tree the source reads raw bytes.
  static ContentSource locate(const std::filesystem::path& root);

  // Reads what every reader of the source shares (the index snapshot) now, on the
  // calling thread, rather than on the first read; safe to call while readers read.
  void prepare() const;
  ContentReader reader() const;
  const std::filesystem::path& root() const { return root_; }
  bool has_git() const { return git_.has_value(); }

 private:
  std::filesystem::path root_;
  std::optional<git::GitContentSource> git_;
};

class ContentReader {
 public:
  // The bytes of `rel` (a walked path text, relative to the root, "/"-separated) as the
  // walk digests them.
  // A file holding more than `limit` bytes is not read (`over_limit`). A path that the
  // git reader finds missing is "not found" without a raw read; a git failure is logged
  // and the raw bytes are read instead. `disk_digest`, when given, is filled as
  // `GitReader::read` fills it (empty for a raw read).
  // With `early` given, answers before the git reader's index snapshot is ready as
  // `GitReader::read` does: `Deferred` bytes go to `finish`; an `Unchecked` answer stands
  // unless `snapshot_failure` later gives a failure, when `warn_git_failure` reports it.
  base::Result<platform::BoundedRead, std::error_code> read_normalized(
      std::string_view rel, std::uint64_t limit = platform::kNoReadLimit,
      std::optional<base::Digest32>* disk_digest = nullptr, git::GitReader::Early* early = nullptr);
  // What `read_normalized` would have answered for the bytes `file` of `rel`, which it
  // returned `Deferred`.
  base::Result<platform::BoundedRead, std::error_code> finish(std::string_view rel, platform::BoundedRead file,
                                                              std::uint64_t limit,
                                                              std::optional<base::Digest32>* disk_digest = nullptr);
  // The git reader's index failure as logged, none when it has none (or reads raw bytes).
  std::optional<std::string> snapshot_failure();
  // Whether `read_normalized` answers every file finally now.
  bool snapshot_ready() const { return !git_ || git_->snapshot_ready(); }
  // Whether another thread is reading the git reader's index snapshot now.
  bool snapshot_being_read() const { return git_ && git_->snapshot_being_read(); }
  // Logs that `rel` is read as raw bytes after the git failure `error`.
  static void warn_git_failure(std::string_view rel, const std::string& error);

 private:
  friend class ContentSource;
  ContentReader(const std::filesystem::path& root, const git::GitContentSource* git);

  // A git failure for `bytes` (the file-system bytes of `rel`): logged, and the raw bytes read.
  base::Result<platform::BoundedRead, std::error_code> read_raw_after(std::string_view rel, std::string_view bytes,
                                                                      const git::GitError& error, std::uint64_t limit,
                                                                      std::optional<base::Digest32>* disk_digest);

  const std::filesystem::path* root_;
  std::optional<git::GitReader> git_;
};

}  // namespace tolv::walk
