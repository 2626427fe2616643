#include "quorvel/bind/owner.hpp"

namespace quorvel::bind {

std::vector<OwnsClause> owns_clauses(const BindingModel& model) {
  std::vector<OwnsClause> out;
  for (const auto& [key, entity] : model.entities) {
    if (entity.kind != EntityKind::Node) continue;
    for (const BindingClause& clause : entity.clauses) {
      if (clause.role == BindingRole::Owns && clause.selector) out.push_back(OwnsClause{key, *clause.selector});
    }
  }
  return out;
}

Ownership compute_ownership(const std::vector<OwnsClause>& /*clauses*/, const CodeFold& /*fold*/,
                            const Relation& /*relation*/, const std::set<std::string>& /*anchored*/) {
  return {};
}

}  // namespace quorvel::bind
