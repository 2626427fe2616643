// tolv-check: the engine's own rules.
//
// READ001 (a walked file no rule could read), PROC001 (process spawning outside the
// runner), PERF001 (the time budget), TOOL001 and TOOL002 (tool stages) and the CI rules
// the tool stages report for workflow files. Each record registers itself with the rule
// registry at start-up; the stages that raise a rule take its id from the record.
#pragma once

#include "tolv/rules/finding.hpp"
#include "tolv/rules/registry.hpp"

namespace tolv::check {

extern const rules::RuleDef kRead001;
extern const rules::RuleDef kProc001;
extern const rules::RuleDef kPerf001;
extern const rules::RuleDef kTool001;
extern const rules::RuleDef kTool002;
extern const rules::RuleDef kCi001;
extern const rules::RuleDef kCi003;
extern const rules::RuleDef kCi006;
extern const rules::RuleDef kCi007;
extern const rules::RuleDef kCi010;
extern const rules::RuleDef kCi014;

// The id of one of the records above; they are all valid ids.
rules::RuleId rule_id_of(const rules::RuleDef& rule);

}  // namespace tolv::check
