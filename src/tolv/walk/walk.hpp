// tolv-walk: one enumeration of a repository's files, with content digests.
//
// `walk_repository` lists every file below a root that the ignore rules admit
// (".gitignore" at every depth, ".ignore", the repository's "info/exclude", the global
// excludes file and the ignore files of the root's parents, also outside a git
// repository), minus the exclude patterns of `WalkOptions`. Entries named ".git" and
// directories named ".quorvel" or ".nerl" are never entered. Each admitted regular file
// becomes a `WalkedFile` with the length and BLAKE3 digest of its git-normalised
// content; a file above the size cap is listed apart and never opened, and so is a file
// whose content cannot be read (with the reason), so that neither looks clean. Directories are
// traversed in parallel, and each directory's files are read as soon as it is listed, in
// tasks of at most 256 files beside the rest of the listing: one content reader per
// worker thread, all sharing one read of the repository's index (made beside the listing
// and the reads; only a file whose stored form needs it waits for it). Both lists come back sorted by path bytes, whatever the
// thread timing. Symbolic links are not followed (unless asked), a loop through them is
// never entered, and a directory whose full path the system refuses as too long is
// reported once and not entered.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "tolv/base/digest.hpp"
#include "tolv/base/result.hpp"
#include "tolv/walk/lang_tag.hpp"

namespace tolv::walk {

inline constexpr std::uint64_t kDefaultSizeCap = 4194304;

struct WalkOptions {
  // Gitignore-syntax patterns relative to the walk root; a match is skipped (and a
  // directory not entered), whatever the ignore files say.
  std::vector<std::string> excludes;
  std::uint64_t size_cap = kDefaultSizeCap;  // a file strictly larger is not read
  bool follow_symlinks = false;
};

// A 32-byte BLAKE3 digest of file content; shown as 64 lower-case hex digits.
struct ContentDigest {
  base::Digest32 bytes{};
  std::string hex() const { return base::to_hex(bytes); }
  bool operator==(const ContentDigest&) const = default;
};

ContentDigest content_digest(std::string_view bytes);

struct WalkedFile {
  // Relative, "/"-separated, as spelled on disk; a name that is not UTF-8 is spelled
  // reversibly (paths.hpp). Read the file again through `walked_file_path`.
  std::string path;
  LangTag lang;
  std::uint64_t size;  // length of the normalised content, not the size on disk
  ContentDigest digest;
  // The digest of the bytes on disk, for exactly the files whose bytes the check-in
  // filters changed (CR LF under `text=auto`, `ident`): their `digest` stays the same
  // across such a change while offsets into the file on disk do not.
  std::optional<ContentDigest> disk_digest{};
};

struct OversizedFile {
  std::string path;  // spelled as `WalkedFile::path`
  std::uint64_t size;  // size on disk
  bool operator==(const OversizedFile&) const = default;
};

// Why a listed file's content could not be read.
enum class ReadFailure : std::uint8_t { Permission, Io };

// A listed file whose content could not be read; a file gone since the listing is not one.
struct UnreadFile {
  std::string path;  // spelled as `WalkedFile::path`
  ReadFailure failure = ReadFailure::Io;
  std::string error;  // the system's message
  bool operator==(const UnreadFile&) const = default;
};

// How a read error of a listed file is reported: EACCES and EPERM are Permission, a file
// or directory gone since the listing (ENOENT, ENOTDIR) nothing, anything else Io.
std::optional<ReadFailure> read_failure_of(std::error_code error);

struct Walk {
  std::vector<WalkedFile> files;
  std::vector<OversizedFile> oversized;
  std::vector<UnreadFile> unreadable;
};

struct WalkError {
  std::string pattern;
  std::string error;
  std::string_view code() const { return "E-WALK-GLOB"; }
  // "E-WALK-GLOB: invalid exclude glob `{pattern}`: {error}"
  std::string display() const { return "E-WALK-GLOB: invalid exclude glob `" + pattern + "`: " + error; }
};

// Only an invalid exclude pattern fails the walk (before anything is traversed); every
// other problem is logged and the entry skipped (a file that cannot be read is also
// listed in `unreadable`).
base::Result<Walk, WalkError> walk_repository(const std::filesystem::path& root, const WalkOptions& options = {});

}  // namespace tolv::walk
