// tolv-diagnostics: the exit gate.
//
// Decides whether a result fails the gate (exit code 1). Decided findings fail when their
// severity reaches the threshold; Unresolved findings never reach a threshold and fail
// only as the `UnresolvedPolicy` says. No threshold means no decided finding fails.
#pragma once

#include <optional>
#include <span>

#include "tolv/diagnostics/required.hpp"
#include "tolv/rules/finding.hpp"

namespace tolv::diagnostics {

// True when the findings (those left after exception matching) fail the gate.
bool evaluate_fail_on(std::span<const rules::Finding> findings, std::optional<rules::Severity> threshold,
                      UnresolvedPolicy policy);

}  // namespace tolv::diagnostics
