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
#include <optional>
#include <string>
#include <string_view>

#include "tolv/base/digest.hpp"
#include "tolv/git/read.hpp"
#include "tolv/platform/file_read.hpp"

namespace tolv::git {

// The git view of one walk root. Holds no repository handle; shared read-only.
struct GitContentSource {
  std::filesystem::path workdir;  // canonical working directory
  std::string prefix;             // the root below `workdir`, "/"-joined; empty at the top
  std::filesystem::path root;     // canonical walk root
};

// The git content source of `root`; none when no non-bare git working tree holds it
// (discovery failure, bare repository, root outside the working directory).
std::optional<GitContentSource> content_source(const std::filesystem::path& root);

// Reads files below one root in their stored form. One thread at a time; the
// repository is opened and the index read on the first read of a regular file and
// kept for the reader's later reads (the index snapshot is not refreshed), so a caller
// that reads many files keeps one reader per thread rather than one per batch.
class GitReader {
 public:
  explicit GitReader(const GitContentSource& source);

  // `rel` is relative to the walk root with "/" separators, as the bytes of the
  // file-system name. Returns the stored bytes
  // (a symbolic link reads as its target text), nullopt when the path is missing or is
  // a directory, or a GitError. A regular file holding more than `limit` bytes on disk
  // is not read: the result has `over_limit` set and no bytes.
  // When `disk_digest` is given and the path's check-in filters ran over the bytes, it
  // receives the BLAKE3 of the bytes on disk (equal to the result's digest when the
  // filters changed nothing); otherwise it is left empty.
  GitResult<std::optional<platform::BoundedRead>> read(std::string_view rel,
                                                       std::uint64_t limit = platform::kNoReadLimit,
                                                       std::optional<base::Digest32>* disk_digest = nullptr);

 private:
  GitResult<void> build_live();

  const GitContentSource* source_;
  RepoHandle repo_;
  IndexHandle index_;  // filled together with the repository once `live`
};

// `Io` with the context "reading {rel}".
GitError reading_error(std::string_view rel, std::string_view failure);

}  // namespace tolv::git
