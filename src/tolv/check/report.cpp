/*
 * Records stage durations as whole milliseconds and derives from them the budget finding, and
 * decides whether a run's findings fail its gate. Both record overloads end in the same conversion
 * and append one entry; the sums then split the entries by their budgeted flag. check_perf001
 * reads those entries, so it has to run after the stages it should judge have been recorded.
 */
#include "report.hpp"

#include <algorithm>
#include <limits>

#include "tolv/check/required.hpp"
#include "tolv/check/rules.hpp"
#include "tolv/diagnostics/exit.hpp"
#include "tolv/log/event.hpp"
#include "tolv/symbols/adapter.hpp"

namespace tolv::check {

std::string engine_cache_key(std::string_view engine_fingerprint) {
  return std::string(engine_fingerprint) + "/extractor-v" + std::to_string(symbols::kExtractorVersion);
}

nlohmann::ordered_json StageTiming::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["name"] = name;
  out["ms"] = ms;
  out["budgeted"] = budgeted;
  return out;
}

std::uint64_t duration_ms(std::uint64_t seconds, std::uint32_t nanoseconds) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Checked before multiplying, which would otherwise wrap. Nanoseconds may exceed a second and
  // are cut to whole milliseconds: 2 s and 1999999 ns give 2001.
  if (seconds > kMax / 1000) return kMax;
  const std::uint64_t whole = seconds * 1000;
  const std::uint64_t part = nanoseconds / 1000000u;
  return whole > kMax - part ? kMax : whole + part;
}

void StageTimings::record(std::string name, std::uint64_t seconds, std::uint32_t nanoseconds, bool budgeted) {
  const std::uint64_t ms = duration_ms(seconds, nanoseconds);
  TOLV_DEBUG("tolv_check::report", "stage finished", {"stage", name}, {"ms", ms}, {"budgeted", budgeted});
  entries_.push_back(StageTiming{std::move(name), ms, budgeted});
}

void StageTimings::record(std::string name, std::chrono::steady_clock::duration elapsed, bool budgeted) {
  // Clamped before the unsigned casts, which would turn a negative duration into a huge one.
  // 1500000000 ns splits into 1 s and 500000000 ns.
  const auto ns = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
  record(std::move(name), static_cast<std::uint64_t>(ns / 1000000000),
         static_cast<std::uint32_t>(ns % 1000000000), budgeted);
}

namespace {

std::uint64_t sum_ms(const std::vector<StageTiming>& entries, bool budgeted) {
  std::uint64_t total = 0;
  for (const StageTiming& t : entries) {
    if (t.budgeted == budgeted) total += t.ms;
  }
  return total;
}

}  // namespace

std::uint64_t StageTimings::budgeted_ms() const { return sum_ms(entries_, true); }
std::uint64_t StageTimings::tools_ms() const { return sum_ms(entries_, false); }

std::optional<rules::Finding> check_perf001(const PerfConfig& perf, const StageTimings& timings,
                                            std::span<const std::string> selection) {
  if (!perf.enforce || timings.empty()) return std::nullopt;
  const std::uint64_t total = timings.budgeted_ms();
  // A total equal to the budget passes. Exceeding it takes at least one budgeted entry, so a
  // slowest stage is found below.
  if (total <= perf.budget_ms) return std::nullopt;
  if (!only_admits(selection, kPerf001.family, kPerf001.id)) return std::nullopt;

  const StageTiming* slowest = nullptr;
  for (const StageTiming& t : timings.entries()) {
    // On a tie the later stage wins: with 40, 70 and 70 ms against a budget of 150, the total is
    // 180 and the third is named.
    if (t.budgeted && (slowest == nullptr || t.ms >= slowest->ms)) slowest = &t;
  }
  std::string message = "built-in stages took " + std::to_string(total) + " ms, over the " +
                        std::to_string(perf.budget_ms) + " ms budget";
  if (slowest != nullptr) {
    message += "; slowest stage `" + slowest->name + "` took " + std::to_string(slowest->ms) + " ms";
  }
  rules::Finding finding{rule_id_of(kPerf001)};
  // Must precede the move of message below. The text holds measured times, so the fingerprint
  // varies with them; "budget" fills the path's place because the finding has no span.
  finding.fingerprint = rules::finding_fingerprint(finding.rule, "budget", message);
  finding.message = std::move(message);
  finding.severity = rules::Severity::Warn;
  return finding;
}

bool CheckRun::gate_fails() const {
  std::optional<rules::Severity> threshold;
  switch (fail_on) {
    // None leaves the threshold empty but does not skip the evaluation, so the unresolved policy
    // still gets its say. A new enumerator without a case here would behave like None.
    case FailOn::None: break;
    case FailOn::Advisory: threshold = rules::Severity::Advisory; break;
    case FailOn::Warn: threshold = rules::Severity::Warn; break;
    case FailOn::Error: threshold = rules::Severity::Error; break;
  }
  return diagnostics::evaluate_fail_on(findings, threshold, unresolved_policy);
}

std::size_t count_required_unresolved(std::span<const rules::Finding> findings) {
  return static_cast<std::size_t>(std::count_if(findings.begin(), findings.end(), [](const rules::Finding& f) {
    return f.severity == rules::Severity::Unresolved && f.required.has_value();
  }));
}

}  // namespace tolv::check
