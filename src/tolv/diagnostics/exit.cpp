/*
 * Counts the findings that fail the gate in one pass, keeping decided and Unresolved ones apart,
 * and fails when either count is above zero. The scan does not stop at the first failure because
 * the debug event reports both totals.
 */
#include "tolv/diagnostics/exit.hpp"

#include <cstddef>
#include <string>

#include "tolv/log/event.hpp"

namespace tolv::diagnostics {

bool evaluate_fail_on(std::span<const rules::Finding> findings, std::optional<rules::Severity> threshold,
                      UnresolvedPolicy policy) {
  using rules::Severity;
  std::size_t failing = 0;
  std::size_t unresolved_failing = 0;
  for (const rules::Finding& f : findings) {
    // Testing for Unresolved first keeps such findings out of the severity comparison, wherever
    // that enumerator ranks. With no threshold, policy Required and one Unresolved finding that
    // has a reason, the counts are 0 and 1, so the gate fails.
    if (f.severity == Severity::Unresolved) {
      if (policy == UnresolvedPolicy::All || (policy == UnresolvedPolicy::Required && f.required)) {
        ++unresolved_failing;
      }
    } else if (threshold && f.severity >= *threshold) {
      ++failing;
    }
  }
  if (log::enabled(log::Level::Debug, "tolv_diagnostics::exit")) {
    const std::string shown =
        threshold ? "Some(" + std::string(rules::severity_name(*threshold)) + ")" : std::string("None");
    log::emit(log::Level::Debug, "tolv_diagnostics::exit", "fail_on evaluated",
              {{"failing", failing},
               {"unresolved_failing", unresolved_failing},
               {"threshold", shown},
               {"policy", unresolved_policy_text(policy)}});
  }
  return failing + unresolved_failing > 0;
}

}  // namespace tolv::diagnostics
