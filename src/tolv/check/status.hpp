// tolv-check: files the analysis could not read, and their READ001 findings.
//
// A walked file that no rule could read must never look clean: the walk stage turns each
// one into an `UnreadableFile` record, and the READ001 step, run after the repository
// rule groups, logs and counts every record and turns it into a required Unresolved
// finding (kept only when the selection admits READ001).
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tolv/rules/finding.hpp"
#include "tolv/rules/registry.hpp"
#include "tolv/text/file.hpp"

namespace tolv::check {

enum class UnreadReason : std::uint8_t { Encoding = 0, Permission = 1, Io = 2, Size = 3 };

// "encoding", "permission", "io", "size"
std::string_view unread_reason_name(UnreadReason reason);

struct UnreadableFile {
  std::string path;  // repository-relative, as the walk spelled it
  std::string detail;
  UnreadReason reason = UnreadReason::Io;
  bool operator==(const UnreadableFile&) const = default;
};

// How many files the run could not read, in total and per reason name.
struct UnreadableCounts {
  std::uint64_t total = 0;
  std::map<std::string, std::uint64_t> by_reason;
  bool operator==(const UnreadableCounts&) const = default;
};

// Walked path to its id in the run's `FileTable`.
using PathIds = text::PathMap<text::FileId>;

// An Unresolved finding of `rule` about `path`: message "{id}: {message}: {path}",
// fingerprint over the id, "fidelity:{path}" and that message, and the empty range at 0
// of `file` when located.
rules::Finding status_finding(const rules::RuleDef& rule, bool located, text::FileId file, std::string_view path,
                              std::string_view message);

// The READ001 finding of one record, required as zero_subjects of READ001.
rules::Finding read001_finding(const rules::RuleDef& rule, bool located, text::FileId file,
                               const UnreadableFile& record);

// Logs and counts every record; returns their findings in record order, or none when
// READ001 is not admitted.
std::vector<rules::Finding> read001_findings(std::span<const UnreadableFile> records, bool admitted,
                                             const PathIds& path_ids, UnreadableCounts& counts);

// The READ001 step of a run: drops records of opaque file kinds (by extension), sorts the
// rest by path keeping the first record of each path, and asks the selection about READ001.
std::vector<rules::Finding> read001_step(std::vector<UnreadableFile> records, std::span<const std::string> selection,
                                         const PathIds& path_ids, UnreadableCounts& counts);

}  // namespace tolv::check
