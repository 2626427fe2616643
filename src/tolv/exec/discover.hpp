// Locating a sibling program installed together with the running executable: beside it,
// in the "bin" directory of the Python tool environment it was installed into (uv, pipx),
// and only then on PATH.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tolv/exec/exec_error.hpp"

namespace tolv::exec {

struct SiblingLocation {
  enum class Origin { BesideExecutable, Path };

  std::filesystem::path path;
  // Found beside the running executable while a different file of that name is on PATH.
  std::optional<std::filesystem::path> second_copy;
  Origin origin = Origin::Path;
};

// "beside-nerl" or "path".
std::string_view origin_text(SiblingLocation::Origin origin);

ExecResult<SiblingLocation> discover_sibling(std::string_view name);

// The parts of discovery that depend on the process, passed in for tests.
struct DiscoveryContext {
  std::optional<std::filesystem::path> current_exe;
  // Reads an environment variable; unset and empty both count as absent.
  std::optional<std::string> (*get_env)(const char* name) = nullptr;
};

ExecResult<SiblingLocation> discover_sibling(std::string_view name, const DiscoveryContext& context);

// Roots under which tool installers keep one environment per tool, in search order.
std::vector<std::filesystem::path> tool_environment_roots(const DiscoveryContext& context);

}  // namespace tolv::exec
