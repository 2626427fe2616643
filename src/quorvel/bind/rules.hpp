// quorvel-bind: the binding rules SYS001 to SYS005 and SYS009 to SYS011.
//
// `evaluate_binding_rules` runs the rule sections on the binding run's working values,
// in a fixed order, all appending to one findings list, and returns it with the subjects
// each rule examined (SYS001 to SYS004 and SYS009 to SYS011 entered at 0 first). The
// sections built so far: SYS001 (files no node owns, per directory; silent without a
// node), SYS005 (public units under `modeled` that no node owns; entered with 0 subjects
// when texts were configured and none parsed), SYS002 (owners tied at equal specificity,
// one finding per file and set of owners) and SYS003 (the relation's operand findings, directive conflicts,
// singleton roles naming several identities, flow ends owned by another node). SYS001
// and SYS005 fire as Error under `strict`, SYS002 and SYS003 always do.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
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
  std::span<const tolv::walk::Selector> modeled;  // the texts of `[quorvel] modeled` that parse
  std::string_view ledger_dir;
  bool strict = false;
  std::size_t modeled_texts = 0;  // how many `modeled` texts were configured, parsing or not
};

RuleResults evaluate_binding_rules(const BindingRuleInputs& inputs);

// The identities of the rows of `entity` in `role` that are Must, not placeholders and
// carry one, in row order.
std::vector<std::string> must_identities_in_role(const std::vector<BindingRow>& rows, std::string_view entity,
                                                 BindingRole role);

}  // namespace quorvel::bind
