// tolv-check: the engine's own repository rule PROC001, and opaque file kinds.
//
// PROC001 lets only the components a repository lists in `[check] process_spawners`
// start processes directly; each spawn use elsewhere becomes one located finding. A
// repository that lists no spawners is not scanned. `opaque_file_kind` tells a known
// binary kind by extension (or, given content, by a zero byte).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tolv/rules/finding.hpp"
#include "tolv/text/file.hpp"

namespace tolv::check {

// True when the file name's extension (compared without ASCII case) is a known binary
// kind, or else when `content` holds a zero byte.
bool opaque_file_kind(std::string_view path, std::string_view content);

// One PROC001 finding per spawn hit, in the scan's order; each path is interned into
// `files`. The scan skips sources over `size_cap`; a hit's file is read again, bounded by
// the same cap, to turn its line and column into a byte range, and a file that grew past
// the cap or can no longer be read counts as empty.
std::vector<rules::Finding> check_proc001(const std::filesystem::path& root, std::span<const std::string> spawners,
                                          text::FileTable& files, std::uint64_t size_cap);

}  // namespace tolv::check
