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
  base::Result<platform::BoundedRead, std::error_code> read_normalized(
      std::string_view rel, std::uint64_t limit = platform::kNoReadLimit,
      std::optional<base::Digest32>* disk_digest = nullptr);

 private:
  friend class ContentSource;
  ContentReader(const std::filesystem::path& root, const git::GitContentSource* git);

  const std::filesystem::path* root_;
  std::optional<git::GitReader> git_;
};

}  // namespace tolv::walk
