// What a run starts, and how a program name becomes an executable path.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tolv/exec/exec_error.hpp"

namespace tolv::exec {

class Program {
 public:
  enum class Kind { Git, Cargo, Hook, Sibling, Named };

  static Program git() { return Program(Kind::Git, {}); }
  static Program cargo() { return Program(Kind::Cargo, {}); }
  static Program hook(std::filesystem::path path) { return Program(Kind::Hook, path.string()); }
  static Program sibling(std::string name) { return Program(Kind::Sibling, std::move(name)); }
  static Program named(std::string name) { return Program(Kind::Named, std::move(name)); }

  Kind kind() const { return kind_; }
  // The name of a sibling or named program, or the path of a hook.
  const std::string& value() const { return value_; }
  // "git", "cargo", "hook:<path>", or the program name.
  std::string display() const;
  // Only sibling and named programs are subject to a runner's allowlist.
  bool checked_against_allowlist() const { return kind_ == Kind::Sibling || kind_ == Kind::Named; }

 private:
  Program(Kind kind, std::string value) : kind_(kind), value_(std::move(value)) {}
  Kind kind_;
  std::string value_;
};

// Resolves a program to an executable file.
ExecResult<std::filesystem::path> resolve_program(const Program& program);

// Searches PATH for a bare program name. Entries are separated by ":"; empty and
// relative entries are skipped, so a file in the working tree can never shadow a tool; a
// leading "~" stands for the home directory. A candidate must be a regular file (links
// followed) that the user may execute.
ExecResult<std::filesystem::path> find_on_path(const std::string& name);

// The same search over an explicit PATH value.
ExecResult<std::filesystem::path> find_on_path(const std::string& name, const std::string* path_value);

// PATH split into directories: ":" separates entries, empty ones are dropped, "~" at the
// start of an entry becomes the home directory when it is known.
std::vector<std::filesystem::path> search_path_entries(const std::string& path_value);

}  // namespace tolv::exec
