// tolv-fs: where a write to a path inside a repository may land.
//
// A file the program writes in place of the user's (`quorvel.toml`, `.gitignore`, the
// seeded model) may be a symbolic link. A link that stays inside the repository is
// written through (its target is replaced); one that leads out of it is refused, so a
// repository cannot make the program overwrite a file elsewhere.
#pragma once

#include <filesystem>
#include <string>

#include "tolv/base/result.hpp"

namespace tolv::fs {

// `path` itself when it is not a link; the link's resolved target when that lies below
// `root`; otherwise a refusal text ("refusing to write through a symbolic link that
// points outside the repository", or the system's text when resolving fails).
base::Result<std::filesystem::path, std::string> write_target(const std::filesystem::path& root,
                                                              const std::filesystem::path& path);

}  // namespace tolv::fs
