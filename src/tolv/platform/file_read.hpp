// tolv-platform: reading one regular file with an upper bound on the bytes taken.
//
// Callers that digest or compare file contents read a file once, whole, into memory;
// the bound keeps a file that grew after it was listed from being read past a cap.
#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>

#include "tolv/base/result.hpp"

namespace tolv::platform {

inline constexpr std::uint64_t kNoReadLimit = std::numeric_limits<std::uint64_t>::max();

struct BoundedRead {
  std::string bytes;        // the content; empty when `over_limit`
  bool over_limit = false;  // the file holds more than the limit: nothing was kept
  std::uint64_t size = 0;   // the file's size as seen once it was open
};

// Reads the regular file at `path` without following a symbolic link in its last
// component and without blocking on special files (a directory is refused with EISDIR,
// a FIFO or device with EINVAL). More than `limit` bytes: `over_limit` with the size seen.
base::Result<BoundedRead, std::error_code> read_file_bounded(const std::filesystem::path& path,
                                                             std::uint64_t limit = kNoReadLimit);

// The same read of `path` taken relative to the open directory `dir_fd` (AT_FDCWD: the
// working directory), for callers that read many files below one root without building
// each full path.
base::Result<BoundedRead, std::error_code> read_file_bounded_at(int dir_fd, const char* path,
                                                                std::uint64_t limit = kNoReadLimit);

}  // namespace tolv::platform
