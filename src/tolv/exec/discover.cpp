/*
 * Finds a program by name in two ordered lists of directories, one derived from the running
 * executable and one from PATH. Both lists are searched every time: a hit in the first wins, and
 * the PATH hit then only serves to report a second, different copy. Process state comes in through
 * DiscoveryContext, and the overload without one fills it from the real process. Problems in
 * working out the first list are logged and passed over, so the search still reaches PATH.
 */
#include "tolv/exec/discover.hpp"

#include <algorithm>

#include "tolv/exec/path.hpp"
#include "tolv/exec/program.hpp"
#include "tolv/log/event.hpp"
#include "tolv/platform/environment.hpp"

namespace tolv::exec {
namespace {

namespace fs = std::filesystem;

// Where an installer's environment keeps its programs ("Scripts" on Windows).
constexpr const char* kEnvironmentBinDir = "bin";
constexpr std::string_view kTarget = "tolv_exec::discover";

// The error_code overload does not throw, so a missing or unreadable path simply counts as no
// file.
bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Compares element by element without touching the disk: `/a//b` equals `/a/b`, but a symlink
// differs from its target.
bool same_components(const fs::path& a, const fs::path& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

void add_unique(std::vector<fs::path>& dirs, const fs::path& dir) {
  for (const auto& d : dirs) {
    if (same_components(d, dir)) return;
  }
  dirs.push_back(dir);
}

// Dropping empty values matters for the roots: an empty XDG_DATA_HOME would otherwise give the
// relative path `uv/tools`.
std::optional<std::string> env_value(const DiscoveryContext& context, const char* name) {
  auto value = context.get_env ? context.get_env(name) : platform::get_env(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

// The order of `dirs` is the priority, since the first hit ends the search. `name` must hold no
// separator, because joining an absolute path would discard `dir`; discover_sibling checks that
// first.
std::optional<fs::path> find_in_dirs(const std::vector<fs::path>& dirs, std::string_view name) {
  for (const auto& dir : dirs) {
    auto candidate = dir / name;
    if (is_file(candidate)) return candidate;
  }
  return std::nullopt;
}

// The "bin" directories of the tool environments that hold the running executable.
std::vector<fs::path> tool_environment(const fs::path& exe, const DiscoveryContext& context) {
  std::vector<fs::path> out;
  // Environments are looked up by the executable's stem. For `/home/u/bin/nerl` and the root `/t`
  // the candidate is `/t/nerl`.
  auto stem = exe.stem();
  if (stem.empty()) return out;
  for (const auto& root : tool_environment_roots(context)) {
    auto env_dir = root / stem;
    auto bin_dir = env_dir / kEnvironmentBinDir;
    // `pyvenv.cfg` shows that the directory is a Python environment, and the executable's own file
    // name in its program directory ties it to the running program. A directory that merely shares
    // the name is passed over.
    if (is_file(env_dir / "pyvenv.cfg") && is_file(bin_dir / exe.filename())) {
      bool known = std::any_of(out.begin(), out.end(), [&](const fs::path& d) { return same_components(d, bin_dir); });
      if (!known) {
        TOLV_DEBUG(kTarget, "tool environment of the running executable found", {"env", env_dir.string()});
        out.push_back(bin_dir);
      }
    }
  }
  return out;
}

// Compares canonical forms when both can be had, else the paths as found.
bool same_file(const fs::path& a, const fs::path& b) {
  auto ca = canonicalize_path(a);
  auto cb = canonicalize_path(b);
  // Canonical paths resolve symlinks, so a link on PATH to the copy beside the executable counts
  // as the same file.
  if (ca && cb) return same_components(*ca, *cb);
  return same_components(a, b);
}

}  // namespace

std::string_view origin_text(SiblingLocation::Origin origin) {
  return origin == SiblingLocation::Origin::BesideExecutable ? "beside-nerl" : "path";
}

std::vector<fs::path> tool_environment_roots(const DiscoveryContext& context) {
  struct Root {
    const char* variable;
    std::vector<const char*> below;
  };
  // The words in `below` are appended to the variable's value: XDG_DATA_HOME=/d gives
  // `/d/uv/tools`. The row order is the search order, and a variable that is not set adds no root.
  static const Root kRoots[] = {
      {"UV_TOOL_DIR", {}},
      {"XDG_DATA_HOME", {"uv", "tools"}},
      {"APPDATA", {"uv", "tools"}},
      {"PIPX_LOCAL_VENVS", {}},
      {"PIPX_HOME", {"venvs"}},
      {"USERPROFILE", {"pipx", "venvs"}},
      {"LOCALAPPDATA", {"pipx", "pipx", "venvs"}},
  };
  std::vector<fs::path> out;
  for (const auto& root : kRoots) {
    auto value = env_value(context, root.variable);
    if (!value) continue;
    fs::path dir(*value);
    for (const char* part : root.below) dir /= part;
    out.push_back(dir);
  }
  return out;
}

ExecResult<SiblingLocation> discover_sibling(std::string_view name, const DiscoveryContext& context) {
  auto valid = validate_program_name(name);
  if (!valid) return base::fail(std::move(valid).error());

  std::vector<fs::path> beside;
  if (context.current_exe) {
    const auto& exe = *context.current_exe;
    // The resolved directory goes in first. If `/home/u/bin/nerl` links to `/t/nerl/bin/nerl`,
    // then `/t/nerl/bin` is searched before `/home/u/bin`, so a sibling in the real install
    // directory wins.
    if (auto canonical = canonicalize_path(exe); !canonical) {
      TOLV_DEBUG(kTarget, "running executable did not canonicalize", {"error", canonical.error().message()});
    } else if (canonical->has_parent_path()) {
      beside.push_back(canonical->parent_path());
    }
    if (exe.has_parent_path()) add_unique(beside, exe.parent_path());
    // Comes last in the list and often repeats the resolved directory, which add_unique then
    // leaves out.
    for (const auto& dir : tool_environment(exe, context)) add_unique(beside, dir);
  }

  std::vector<fs::path> on_path;
  if (auto path_value = context.get_env ? context.get_env("PATH") : platform::get_env("PATH")) {
    // Relative entries would make the working tree a place to look: skipped.
    for (auto& dir : search_path_entries(*path_value)) {
      if (dir.is_absolute()) on_path.push_back(std::move(dir));
    }
  }

  auto found_beside = find_in_dirs(beside, name);
  auto found_on_path = find_in_dirs(on_path, name);
  SiblingLocation location;
  if (found_beside) {
    location.path = *found_beside;
    location.origin = SiblingLocation::Origin::BesideExecutable;
    // Without the comparison, an executable directory that is itself on PATH would report its own
    // file as a second copy.
    if (found_on_path && !same_file(*found_beside, *found_on_path)) {
      location.second_copy = *found_on_path;
    }
  } else if (found_on_path) {
    location.path = *found_on_path;
    location.origin = SiblingLocation::Origin::Path;
  } else {
    TOLV_INFO(kTarget, "sibling not found beside nerl or on PATH", {"sibling", name});
    return base::fail(ExecError::not_found(std::string(name)));
  }
  TOLV_INFO(kTarget, "sibling found", {"sibling", name}, {"origin", origin_text(location.origin)},
            {"second_copy", location.second_copy.has_value()});
  return location;
}

ExecResult<SiblingLocation> discover_sibling(std::string_view name) {
  DiscoveryContext context;
  context.current_exe = platform::current_exe();
  // Not an error: without an executable path the first list stays empty and only PATH is searched.
  if (!context.current_exe) TOLV_DEBUG(kTarget, "current_exe unavailable", {"error", "/proc/self/exe unreadable"});
  return discover_sibling(name, context);
}

}  // namespace tolv::exec
