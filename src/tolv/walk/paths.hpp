// tolv-walk: the text form of the paths the walk reports.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tolv::walk {

// The path of `entry` relative to `root` as "/"-joined text: the root's components are
// removed from the front when `entry` starts with all of them (else the whole path is
// kept), and each remaining component is spelled as on disk with ill-formed UTF-8
// replaced by U+FFFD ("." and ".." stay, a root component is "\").
std::string relative_path_text(const std::filesystem::path& root, const std::filesystem::path& entry);

// `bytes` with each ill-formed UTF-8 sequence replaced by U+FFFD.
std::string lossy_text(std::string_view bytes);

}  // namespace tolv::walk
