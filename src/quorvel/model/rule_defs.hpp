// quorvel-model: the rule records of the model rules, MDL000 to MDL021.
//
// The records are registered with the process-wide rule registry at start-up. The rules
// are evaluated where models are loaded and checked; this file only states what each
// record holds. There is no MDL018.
#pragma once

#include <span>

#include "tolv/rules/registry.hpp"

namespace quorvel::model {

// The 21 MDL records, in id order.
std::span<const tolv::rules::RuleDef> mdl_rule_catalogue();

}  // namespace quorvel::model
