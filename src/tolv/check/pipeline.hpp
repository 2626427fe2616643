// tolv-check: the final fingerprints and the one stable order of a run's findings.
//
// When the stages are done, every finding, kept or suppressed, is fingerprinted over its
// rule, its file path (empty when unlocated) and its message, whatever anchor its rule
// used, so a finding has one fingerprint whether a run computed it or read it from the
// result cache (which keeps no fingerprint). The kept findings are sorted: located
// before unlocated, then by path, span start, rule id, message and finally their
// position, so the order is total and independent of threads, cache and stage order. A
// span whose id the table did not issue has no path: it sorts before the located
// findings with one. Suppressed findings keep the order the exceptions stage gave them.
#pragma once

#include <string>
#include <vector>

#include "tolv/check/report.hpp"
#include "tolv/rules/finding.hpp"
#include "tolv/text/file.hpp"

namespace tolv::check {

void assign_fingerprints(std::vector<rules::Finding>& findings, const text::FileTable& files);
void assign_fingerprints(std::vector<SuppressedFinding>& suppressed, const text::FileTable& files);

// Sorts in place; each finding is moved once.
void sort_findings(std::vector<rules::Finding>& findings, const text::FileTable& files);

// "{rule}|{path}|{start}|{message}": the identity by which suppressions and rule rows
// count findings; empty path and start 0 without a span (or for an id outside the table).
std::string finding_identity_key(const rules::Finding& finding, const text::FileTable& files);

}  // namespace tolv::check
