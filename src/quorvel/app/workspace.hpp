// The repository root every product verb works on.
//
// `locate_root` walks up from the start directory, lexically (no canonicalisation, `..`
// kept as written), to the nearest directory holding a regular file `quorvel.toml` or a
// `.git` in any form; links are followed by the two probes only. Without a marker the
// start directory is the root. It never fails and touches nothing.
#pragma once

#include <filesystem>

namespace quorvel::app {

std::filesystem::path locate_root(const std::filesystem::path& start);

}  // namespace quorvel::app
