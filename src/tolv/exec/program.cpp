/*
 * Maps each kind of program to a file path or an ExecError. Git, Cargo and Named end in the same
 * PATH search, a hook is looked up by its own path, and a sibling is handed to discover_sibling.
 * The search reads PATH and the home directory anew on each call, so nothing is cached between
 * runs.
 */
#include "tolv/exec/program.hpp"

#include "tolv/exec/discover.hpp"
#include "tolv/platform/environment.hpp"

namespace tolv::exec {

std::string Program::display() const {
  switch (kind_) {
    case Kind::Git: return "git";
    case Kind::Cargo: return "cargo";
    case Kind::Hook: return "hook:" + value_;
    case Kind::Sibling:
    case Kind::Named: return value_;
  }
  return value_;
}

std::vector<std::filesystem::path> search_path_entries(const std::string& path_value) {
  std::vector<std::filesystem::path> out;
  auto home = platform::home_dir();
  std::size_t start = 0;
  // With <= a trailing ":" produces one more empty entry, which is dropped; start then passes the
  // size and ends the loop.
  while (start <= path_value.size()) {
    auto end = path_value.find(':', start);
    if (end == std::string::npos) end = path_value.size();
    std::string entry = path_value.substr(start, end - start);
    start = end + 1;
    if (entry.empty()) continue;
    // "~/bin" loses two characters and becomes "bin" under the home directory. "~name/bin" is not
    // expanded and stays relative, so find_on_path passes over it.
    if (home && (entry == "~" || entry.rfind("~/", 0) == 0)) {
      out.push_back(*home / entry.substr(entry.size() > 1 ? 2 : 1));
    } else {
      out.emplace_back(entry);
    }
  }
  return out;
}

// A null path_value stands for an unset PATH and gives the same not-found error as a search
// without a match. Directories are tried in order and the first match wins.
ExecResult<std::filesystem::path> find_on_path(const std::string& name, const std::string* path_value) {
  if (path_value != nullptr) {
    for (const auto& dir : search_path_entries(*path_value)) {
      if (!dir.is_absolute()) continue;
      auto candidate = dir / name;
      if (platform::is_executable_file(candidate)) return candidate;
    }
  }
  return base::fail(ExecError::not_found(name));
}

ExecResult<std::filesystem::path> find_on_path(const std::string& name) {
  auto path_value = platform::get_env("PATH");
  return find_on_path(name, path_value ? &*path_value : nullptr);
}

ExecResult<std::filesystem::path> resolve_program(const Program& program) {
  switch (program.kind()) {
    case Program::Kind::Git: return find_on_path("git");
    case Program::Kind::Cargo: return find_on_path("cargo");
    case Program::Kind::Hook: {
      std::error_code ec;
      std::filesystem::path path(program.value());
      // The error_code overloads turn a failed lookup into "not found" without throwing. Links are
      // followed, so a dangling one counts as absent.
      if (std::filesystem::exists(path, ec) && !std::filesystem::is_directory(path, ec)) return path;
      return base::fail(ExecError::not_found(program.display()));
    }
    case Program::Kind::Sibling: {
      auto found = discover_sibling(program.value());
      if (!found) return base::fail(std::move(found).error());
      return found->path;
    }
    case Program::Kind::Named: {
      // Checked before the search because a name containing "/" would be joined to each PATH
      // directory and could lead outside it.
      auto name = validate_program_name(program.value());
      if (!name) return base::fail(std::move(name).error());
      return find_on_path(*name);
    }
  }
  return base::fail(ExecError::not_found(program.display()));
}

}  // namespace tolv::exec
