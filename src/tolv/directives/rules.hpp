// tolv-directives: the rule records of the directive scanner's findings.
//
// PARSE001 (a directive recognised by its namespace that cannot be read), DSL001 (a
// verb its namespace does not declare) and DSL002 (an abbreviated ticket id). They are
// registered in the process-wide rule registry at start-up.
#pragma once

#include "tolv/rules/registry.hpp"

namespace tolv::directives {

extern const rules::RuleDef kParse001;
extern const rules::RuleDef kDsl001;
extern const rules::RuleDef kDsl002;

}  // namespace tolv::directives
