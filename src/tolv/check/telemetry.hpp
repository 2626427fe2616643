// tolv-check: the telemetry line, one compact JSON summary appended per check run.
//
// The line goes to "telemetry.jsonl" in the state directory at the repository root: when
// the run was summarised, each stage's timing, the budgeted and the tool time, the walked
// files, the cached hits and the findings per severity. The file is local and only grows;
// nothing reads it back. Writing is best-effort and never changes a run: every failure is
// one warn event "telemetry not written" {err}. Since a repository under check can commit
// the state directory or the file as a link, the line is appended only to a regular file
// inside a real directory; links are never followed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "tolv/check/config.hpp"
#include "tolv/check/report.hpp"
#include "tolv/rules/finding.hpp"
#include "tolv/time/clock.hpp"

namespace tolv::check {

struct FindingCounts {
  std::uint64_t error = 0;
  std::uint64_t warn = 0;
  std::uint64_t advisory = 0;
  std::uint64_t unresolved = 0;
  bool operator==(const FindingCounts&) const = default;
};

FindingCounts count_findings(std::span<const rules::Finding> findings);

// The line, line feed included: keys at, duration_ms, budget_ms, tools_ms, files,
// cached_hits, findings, in that order, without blanks.
std::string telemetry_line(const time::Stamp& at, std::span<const StageTiming> timings,
                           const RunStats& stats, const FindingCounts& counts);

// Appends the line to `root`/`state_dir`/telemetry.jsonl, creating the directory when
// missing. Never fails the caller.
void append_telemetry_line(const time::Stamp& at, const std::filesystem::path& root,
                           std::string_view state_dir, std::span<const StageTiming> timings,
                           const RunStats& stats, const FindingCounts& counts);

// The telemetry step of a finished run: nothing at all when `[check] telemetry` is off;
// otherwise the line over the run's kept findings, at the clock's current instant.
void append_run_telemetry(const CheckConfig& check, const time::Clock& clock,
                          const std::filesystem::path& root, std::string_view state_dir,
                          const CheckRun& run);

}  // namespace tolv::check
