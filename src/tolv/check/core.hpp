// tolv-check: the walk stage, first stage of every check run.
//
// It walks the repository once with the built-in and configured excludes and the size
// cap, and builds the indexes the later stages share: the walked files in path order,
// the run's `FileTable` (walked paths get ids 0, 1, 2, … in that order), path to id,
// path to digest text and the set of directories holding walked files. Files over the
// cap and files the walk could not read become `UnreadableFile` records for the READ001
// step.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tolv/base/result.hpp"
#include "tolv/check/config.hpp"
#include "tolv/check/error.hpp"
#include "tolv/check/report.hpp"
#include "tolv/check/status.hpp"
#include "tolv/text/file.hpp"
#include "tolv/walk/walk.hpp"

namespace tolv::check {

// A content digest's 64 lower-case hex digits, held in place (no allocation per file);
// reads as the text wherever a `std::string_view` is taken.
struct DigestText {
  std::array<char, 64> digits{};
  operator std::string_view() const { return std::string_view(digits.data(), digits.size()); }
  friend bool operator==(const DigestText& a, std::string_view b) { return std::string_view(a) == b; }
  friend std::ostream& operator<<(std::ostream& out, const DigestText& d) { return out << std::string_view(d); }
};

struct WalkStageOutput {
  std::filesystem::path root;
  std::vector<walk::WalkedFile> files;  // sorted by path bytes
  text::FileTable file_table;
  // The over-cap files in the walk's order, then the files it could not read in its order.
  std::vector<UnreadableFile> unreadable;
  PathIds path_ids;
  text::PathMap<DigestText> path_digests;
  // Every directory holding a walked file at any depth ("a/b/c.rs" gives "a/b" and "a").
  std::unordered_set<std::string> directories;
};

// "/{state_dir}/", "/target/", then `[check] exclude` in configuration order.
std::vector<std::string> walk_excludes(const CheckConfig& check, std::string_view state_dir);

// Walks `root`, builds the indexes, sets `files_counter` to the number of walked files and
// records the budgeted timing "walk". A bad exclude pattern is `CheckError::Walk`, and
// then nothing is recorded.
base::Result<WalkStageOutput, CheckError> walk_stage(const std::filesystem::path& root, const CheckConfig& check,
                                                     std::string_view state_dir, StageTimings& timings,
                                                     std::uint64_t& files_counter);

// The records of the walk's over-cap files, in their order, each logged.
std::vector<UnreadableFile> check_size_cap(std::span<const walk::OversizedFile> oversized, const CheckConfig& check);

// The records of the files the walk could not read, in their order: reason permission or
// io, the system's message as the detail. The walk has logged each already.
std::vector<UnreadableFile> read_failure_records(std::span<const walk::UnreadFile> unread);

}  // namespace tolv::check
