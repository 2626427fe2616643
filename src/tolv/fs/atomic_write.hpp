// tolv-fs: replacing files atomically.
//
// A reader of a file written by `write_atomic` sees either the complete old content or
// the complete new content: the bytes go to a temporary file beside the target
// ("{name}.nerl-{pid}-{counter}.tmp"), are forced to disk, and the temporary file is
// renamed over the target. A failed write leaves the target as it was and removes the
// temporary file. The target's permissions carry over; a symbolic link at the target is
// replaced, never written through.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "tolv/base/result.hpp"

namespace tolv::fs {

struct FsError {
  std::filesystem::path path;  // the target
  std::string detail;          // the failure, e.g. "No such file or directory"
  std::error_code code;

  // "E-FS-WRITE: cannot write {path}: {detail}"
  std::string display() const { return "E-FS-WRITE: cannot write " + path.string() + ": " + detail; }
};

// The temporary path for `target`: ".nerl-{pid}-{counter}.tmp" appended to its last
// component.
std::filesystem::path temp_path_for(const std::filesystem::path& target, std::uint64_t pid, std::uint64_t counter);

// Whether `name` (a file name) is one that `temp_path_for` gives a target whose file name
// is `target_name` in process `pid`, whatever the counter: how a later process finds
// the leftovers of one that died between creating the temporary file and the rename.
bool is_temp_name_for(std::string_view name, std::string_view target_name, std::uint64_t pid);

// The counter value the next temporary name would take (for tests).
std::uint64_t peek_temp_counter();

// Writes `content` to `target` atomically. A temporary name that already exists (a
// leftover of an earlier process with the same id) is skipped for the next counter.
// After the rename the directory is synced, so the new name survives a crash.
base::Result<void, FsError> write_atomic(const std::filesystem::path& target, std::string_view content);

}  // namespace tolv::fs
