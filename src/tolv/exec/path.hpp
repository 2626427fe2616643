// Canonical paths: the absolute, link-free form in which paths are compared and printed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "tolv/base/result.hpp"

namespace tolv::exec {

// The canonical absolute form of an existing path; the operating system's failure
// otherwise. A Windows verbatim prefix ("\\?\", "\\?\UNC\") is dropped wherever the plain
// form names the same file; POSIX paths never carry one.
base::Result<std::filesystem::path, std::error_code> canonicalize_path(const std::filesystem::path& path);

// The plain form of a Windows verbatim path text, or nullopt when the text has no such
// prefix or its plain form could mean something else (device names, trailing dots,
// reserved characters, 260 bytes or more).
std::optional<std::string> simplify_verbatim(std::string_view text);

bool is_plain_component(std::string_view component);

}  // namespace tolv::exec
