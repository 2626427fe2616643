// quorvel-bind: the rule records of the binding rules, SYS001 to SYS011.
//
// The records are registered with the process-wide rule registry at start-up. The rules
// run inside the binding run; this file only states what each record holds.
#pragma once

#include <span>

#include "tolv/rules/registry.hpp"

namespace quorvel::bind {

// The eleven SYS records, in id order.
std::span<const tolv::rules::RuleDef> sys_rule_catalogue();

}  // namespace quorvel::bind
