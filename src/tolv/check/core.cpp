#include "tolv/check/core.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>

#include "tolv/log/event.hpp"

namespace tolv::check {
namespace {

// The two lower-case hex digits of every byte value.
constexpr std::array<std::array<char, 2>, 256> kHexPairs = [] {
  constexpr char kDigits[] = "0123456789abcdef";
  std::array<std::array<char, 2>, 256> out{};
  for (std::size_t b = 0; b < out.size(); ++b) out[b] = {kDigits[b >> 4], kDigits[b & 0x0F]};
  return out;
}();

// The digest's 64 lower-case hex digits, as `ContentDigest::hex` gives them, two at a
// time from a table: one per walked file, where the general conversion cost more than
// the rest of the indexes together.
DigestText digest_hex(const std::array<std::uint8_t, 32>& bytes) {
  DigestText out;
  for (std::size_t i = 0; i < bytes.size(); ++i) std::memcpy(&out.digits[2 * i], kHexPairs[bytes[i]].data(), 2);
  return out;
}

}  // namespace

std::vector<std::string> walk_excludes(const CheckConfig& check, std::string_view state_dir) {
  std::vector<std::string> out;
  out.reserve(check.exclude.size() + 2);
  out.push_back("/" + std::string(state_dir) + "/");
  out.emplace_back("/target/");
  out.insert(out.end(), check.exclude.begin(), check.exclude.end());
  return out;
}

std::vector<UnreadableFile> check_size_cap(std::span<const walk::OversizedFile> oversized, const CheckConfig& check) {
  std::vector<UnreadableFile> out;
  out.reserve(oversized.size());
  for (const walk::OversizedFile& file : oversized) {
    TOLV_INFO("tolv_check::core", "file over size_cap; reported as READ001", {"path", file.path},
              {"size", file.size});
    out.push_back(UnreadableFile{
        file.path, std::to_string(file.size) + " bytes exceeds size_cap " + std::to_string(check.size_cap),
        UnreadReason::Size});
  }
  return out;
}

std::vector<UnreadableFile> read_failure_records(std::span<const walk::UnreadFile> unread) {
  std::vector<UnreadableFile> out;
  out.reserve(unread.size());
  for (const walk::UnreadFile& file : unread) {
    const UnreadReason reason =
        file.failure == walk::ReadFailure::Permission ? UnreadReason::Permission : UnreadReason::Io;
    out.push_back(UnreadableFile{file.path, file.error, reason});
  }
  return out;
}

base::Result<WalkStageOutput, CheckError> walk_stage(const std::filesystem::path& root, const CheckConfig& check,
                                                     std::string_view state_dir, StageTimings& timings,
                                                     std::uint64_t& files_counter) {
  const auto started = std::chrono::steady_clock::now();
  walk::WalkOptions options;
  options.excludes = walk_excludes(check, state_dir);
  options.size_cap = check.size_cap;
  options.follow_symlinks = false;
  auto walked = walk::walk_repository(root, options);
  if (!walked) return base::fail(CheckError::walk(std::move(walked.error())));

  WalkStageOutput out;
  out.root = root;
  out.unreadable = check_size_cap(walked->oversized, check);
  for (UnreadableFile& record : read_failure_records(walked->unreadable)) out.unreadable.push_back(std::move(record));
  out.files = std::move(walked->files);
  // The walk lists files in path order already; sorting is only the guarantee.
  const auto by_path = [](const walk::WalkedFile& a, const walk::WalkedFile& b) { return a.path < b.path; };
  if (!std::is_sorted(out.files.begin(), out.files.end(), by_path))
    std::stable_sort(out.files.begin(), out.files.end(), by_path);

  out.file_table.reserve(out.files.size());
  out.path_ids.reserve(out.files.size());
  out.path_digests.reserve(out.files.size());
  std::string_view last_dir;  // of the last file that had one
  for (const walk::WalkedFile& file : out.files) {
    // One hash of the path serves the three indexes.
    const std::size_t hash = PathIds::hash_of(file.path);
    out.path_ids.emplace(file.path, out.file_table.intern_file(file.path, hash), hash);
    out.path_digests.emplace(file.path, digest_hex(file.digest.bytes), hash);
    // Deepest directory first; once one is known, all its parents are too. Files of one
    // directory come one after another, so the last file's directory is tried first.
    std::string_view dir = file.path;
    const auto last = dir.rfind('/');
    if (last == std::string_view::npos || dir.substr(0, last) == last_dir) continue;
    last_dir = dir.substr(0, last);
    for (auto slash = last; slash != std::string_view::npos; slash = dir.rfind('/')) {
      dir = dir.substr(0, slash);
      if (!out.directories.emplace(dir).second) break;
    }
  }
  files_counter = out.files.size();
  timings.record("walk", std::chrono::steady_clock::now() - started, true);
  return out;
}

}  // namespace tolv::check
