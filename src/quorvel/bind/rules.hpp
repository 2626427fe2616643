// quorvel-bind: the binding rules SYS001 to SYS005 and SYS009 to SYS011.
//
// `evaluate_binding_rules` runs every rule section on the binding run's working values
// and returns the findings in recording order with the subjects each rule examined. As
// it stands the step runs no section and gives empty results.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "quorvel/bind/code.hpp"
#include "quorvel/bind/model.hpp"
#include "quorvel/bind/owner.hpp"
#include "quorvel/bind/relation.hpp"
#include "quorvel/bind/types.hpp"
#include "tolv/walk/selector/parse.hpp"

namespace quorvel::bind {

// Rule id text ("SYS001") to the number of subjects examined, by id bytes.
using SubjectCounts = std::map<std::string, std::uint64_t>;

// What a group of binding rules reports.
struct RuleResults {
  std::vector<BindFinding> findings;  // in recording order
  SubjectCounts subjects;
};

struct BindingRuleInputs {
  const BindingModel& model;
  const CodeFold& fold;
  const Relation& relation;
  const Ownership& ownership;
  std::span<const tolv::walk::Selector> modeled;
  std::string_view ledger_dir;
  bool strict = false;
};

RuleResults evaluate_binding_rules(const BindingRuleInputs& inputs);

}  // namespace quorvel::bind
