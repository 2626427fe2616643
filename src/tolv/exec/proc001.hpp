// The textual scan behind rule PROC001: lines of Rust sources, outside the crates a
// repository declares as process spawners, that name a process-spawning API. Programs
// are to be started through `tolv::exec::Runner` everywhere else. No syntax tree is read
// and no name is resolved.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolv::exec {

struct SpawnHit {
  std::filesystem::path path;  // root / "crates" / ...
  std::uint64_t line = 0;      // 1-based
  std::uint64_t column = 0;    // 1-based byte column of the path expression
  std::string text;            // the line, without its ending, trimmed

  bool operator==(const SpawnHit&) const = default;
};

// Every hit under root/crates/<crate>/src/**.rs for crates not in `spawners`, in walk
// order and line order. Never fails: unusable files, and sources larger than `size_cap`
// bytes, are skipped. An empty spawner list turns the rule off.
std::vector<SpawnHit> scan_process_spawns(const std::filesystem::path& root,
                                          const std::vector<std::string>& spawners,
                                          std::uint64_t size_cap = UINT64_MAX);

std::vector<SpawnHit> scan_file_for_spawns(const std::filesystem::path& path, std::string_view text);

// Blanks the comments of one line, byte for byte, carrying whether a block comment is
// open from the line before. Returns the cleaned line and the state after it.
std::pair<std::string, bool> strip_comments(std::string_view line, bool in_block);

}  // namespace tolv::exec
