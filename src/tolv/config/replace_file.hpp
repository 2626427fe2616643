// Atomic replacement of a file the program owns: the new content goes to a temporary
// file beside the target (`<name>.nerl-<pid>-<counter>.tmp`), is flushed to disk and then
// renamed over the target, so a reader sees the old or the new content, never a part.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "tolv/base/result.hpp"

namespace tolv::config {

// Replaces (or creates) `target` with `content`. An existing file keeps its permission
// bits. The error is the system's text; on failure the target is unchanged and the
// temporary file is removed.
tolv::base::Result<void, std::string> replace_file_atomically(const std::filesystem::path& target,
                                                              std::string_view content);

}  // namespace tolv::config
