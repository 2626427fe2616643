// tolv-check: which rules a run reports and which silent rules fail it.
//
// `only_admits` is the one test of the `--only` selection (upper-case families and ids;
// empty admits everything). `check_must_measure` turns a must-measure rule that was
// evaluated but examined nothing into a required Unresolved finding.
// `mark_annotation_required` makes an Unresolved "annotation-required:" finding required.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tolv/rules/finding.hpp"
#include "tolv/rules/registry.hpp"

namespace tolv::check {

// True when the selection is empty or one of its entries equals `family` or `id`.
bool only_admits(std::span<const std::string> selection, std::string_view family, std::string_view id);

// Keeps, in order, the findings whose rule family or id the selection admits.
void filter_findings_by_selection(std::vector<rules::Finding>& findings, std::span<const std::string> selection);

// The must-measure records of product "quorvel" that the selection admits, in registry
// order.
std::vector<const rules::RuleDef*> must_measure_records(const rules::RuleRegistry& registry,
                                                        std::span<const std::string> selection);

// Whether a rule applies on this repository's model.
using AppliesTest = std::function<bool(std::string_view rule)>;

// One zero-subjects finding per record whose count is present and 0 and that applies,
// in record order.
std::vector<rules::Finding> check_must_measure(std::span<const rules::RuleDef* const> records,
                                               const std::map<std::string, std::uint64_t>& subjects_examined,
                                               const AppliesTest& applies);

// Gives every Unresolved finding without a reason whose message starts with
// "annotation-required:" the reason annotation_required, with the first word after the
// prefix as its code and the public surface set.
void mark_annotation_required(std::vector<rules::Finding>& findings);

}  // namespace tolv::check
