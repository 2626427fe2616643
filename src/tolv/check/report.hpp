// tolv-check: stage timings, the time budget, the run's result and the engine key.
//
// Every stage records how long it took and whether that counts against the `[perf]`
// budget (the built-in stages do, the external tool stages do not). With enforcement
// on, a budgeted total above the budget becomes one PERF001 finding naming the slowest
// stage. The result cache mixes the engine key into every findings and repository-rule
// key, so rows written by another build of the program or another symbol extractor
// never match.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tolv/check/config.hpp"
#include "tolv/check/status.hpp"
#include "tolv/rules/finding.hpp"
#include "tolv/text/file.hpp"

namespace tolv::check {

// The engine fingerprint followed by "/extractor-v" and the extractor version.
std::string engine_cache_key(std::string_view engine_fingerprint);

struct StageTiming {
  std::string name;
  std::uint64_t ms = 0;
  bool budgeted = true;

  // {"name": …, "ms": …, "budgeted": …}
  nlohmann::ordered_json to_json() const;
  bool operator==(const StageTiming&) const = default;
};

// Whole milliseconds of a duration, saturating at the largest 64-bit value.
std::uint64_t duration_ms(std::uint64_t seconds, std::uint32_t nanoseconds);

// The run's timings in recorded order; a name may repeat.
class StageTimings {
 public:
  // Appends one timing and logs "stage finished".
  void record(std::string name, std::uint64_t seconds, std::uint32_t nanoseconds, bool budgeted);
  // The same for a monotonic-clock duration (a negative one counts as zero).
  void record(std::string name, std::chrono::steady_clock::duration elapsed, bool budgeted);

  // Plain 64-bit sums over the budgeted and the other timings.
  std::uint64_t budgeted_ms() const;
  std::uint64_t tools_ms() const;

  const std::vector<StageTiming>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }

 private:
  std::vector<StageTiming> entries_;
};

// The one PERF001 finding of an enforced budget that the budgeted stages overran, or
// none. A non-empty selection that names neither PERF nor PERF001 drops it.
std::optional<rules::Finding> check_perf001(const PerfConfig& perf, const StageTimings& timings,
                                            std::span<const std::string> selection);

// The counters of one run.
struct RunStats {
  std::uint64_t files = 0;
  std::uint64_t file_cache_hits = 0;
  std::uint64_t group_cache_hits = 0;
  bool operator==(const RunStats&) const = default;
};

// A finding an exception moved aside, with the 16-hex-digit id of that exception.
struct SuppressedFinding {
  rules::Finding finding;
  std::string exception;
};

// The result of one check run, as far as the engine fills and reads it.
struct CheckRun {
  std::vector<rules::Finding> findings;
  std::vector<SuppressedFinding> suppressed;
  text::FileTable file_table;
  StageTimings stage_timings;
  std::vector<std::string> notes;
  RunStats counters;
  std::map<std::string, std::uint64_t> subjects_examined;
  UnreadableCounts unreadable_counts;
  FailOn fail_on = FailOn::Error;
  diagnostics::UnresolvedPolicy unresolved_policy = diagnostics::UnresolvedPolicy::Required;

  // The gate over the kept findings (never the suppressed ones): the `FailOn` threshold
  // for decided findings, the unresolved policy for Unresolved ones.
  bool gate_fails() const;
};

// The findings that are Unresolved and carry a required reason.
std::size_t count_required_unresolved(std::span<const rules::Finding> findings);

}  // namespace tolv::check
