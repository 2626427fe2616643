#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolv::testing {

struct ProgramRun {
  int exit_code = -1;  // -1 when the program did not exit normally
  std::string out;
  std::string err;
};

struct RunOptions {
  std::optional<std::filesystem::path> cwd;
  // Variables set (or, with nullopt, removed) on top of this process's environment.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
};

// Runs `program` with `args`, capturing both streams.
ProgramRun run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const RunOptions& options = {});

// The quorvel binary under test ($QUORVEL_BIN, set by CTest).
std::filesystem::path quorvel_binary();
ProgramRun run_quorvel(const std::vector<std::string>& args, const RunOptions& options = {});

// Looks `name` up on PATH.
std::optional<std::filesystem::path> find_on_path(const std::string& name);

}  // namespace tolv::testing
