// quorvel-bind: the relation between the model and the code.
//
// `build_relation` turns the role clauses of the model, the `quorvel:binds` directives
// of code and of model comments into binding rows (never merged), one clause binding per
// evaluated clause, the SYS003 findings about operands, relation edges, the owners that
// directives name, and the number of operands examined. As it stands the step binds
// nothing and gives an empty relation.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quorvel/bind/code.hpp"
#include "quorvel/bind/directives.hpp"
#include "quorvel/bind/model.hpp"
#include "quorvel/bind/types.hpp"

namespace quorvel::bind {

struct BindingTarget {
  std::string identity;
  std::string kind;
  BindingStatus status = BindingStatus::Unknown;
  std::string file;
  bool operator==(const BindingTarget&) const = default;
};

struct ClauseBinding {
  std::string entity;
  std::string id;
  std::string file;
  std::optional<std::string> text;
  std::optional<tolv::walk::Selector> selector;
  ByteSpan span;
  BindingRole role = BindingRole::Owns;
  std::vector<BindingTarget> targets;
  std::vector<UnresolvedReason> reasons;
  std::uint64_t files = 0;
};

// An edge from the unit a code directive is attached to, to a unit its operand names.
struct RelationEdge {
  std::string from;
  std::string to;
  std::string via;  // "manual" when the directive names none
  BindingStatus status = BindingStatus::Must;
  bool operator==(const RelationEdge&) const = default;
};

// One `owns` binding made by a directive.
struct DirectiveOwner {
  std::string entity;
  std::string anchor;  // "{file}@{start}"
  std::string file;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool operator==(const DirectiveOwner&) const = default;
};

struct Relation {
  std::vector<BindingRow> rows;
  std::vector<ClauseBinding> clauses;
  std::vector<BindFinding> findings;  // SYS003 operand findings
  std::vector<RelationEdge> edges;
  std::map<std::string, std::vector<DirectiveOwner>> directive_owners;  // by identity
  std::uint64_t operands = 0;
};

Relation build_relation(const BindingModel& model, const CodeFold& fold,
                        const std::vector<BindsDirective>& directives);

}  // namespace quorvel::bind
