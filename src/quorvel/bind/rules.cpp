#include "quorvel/bind/rules.hpp"

namespace quorvel::bind {

RuleResults evaluate_binding_rules(const BindingRuleInputs& /*inputs*/) { return {}; }

}  // namespace quorvel::bind
