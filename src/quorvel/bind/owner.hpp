// quorvel-bind: the owners of files and units.
//
// `owns_clauses` lists the `owns` clauses of the model's nodes; `compute_ownership`
// decides, from them, the directives' owners and the anchored paths, who owns each unit
// of the files a clause concerns. As it stands the ownership step decides nothing and
// gives an empty `Ownership`.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "quorvel/bind/code.hpp"
#include "quorvel/bind/model.hpp"
#include "quorvel/bind/relation.hpp"
#include "tolv/walk/selector/parse.hpp"

namespace quorvel::bind {

struct OwnsClause {
  std::string entity;  // "node/{name}"
  tolv::walk::Selector selector;
};

struct UnitOwnership {
  std::string path;                 // the file the identity belongs to
  std::optional<std::string> kind;  // the unit's kind word, "file" for an unseen file
  bool operator==(const UnitOwnership&) const = default;
};

struct FileOwnership {
  std::vector<std::string> identities;  // in the order recorded
  std::uint64_t matching_clauses = 0;
  bool examined = false;
  bool operator==(const FileOwnership&) const = default;
};

struct Ownership {
  std::map<std::string, UnitOwnership> units;  // by identity
  std::map<std::string, FileOwnership> files;  // by path
  bool operator==(const Ownership&) const = default;
};

// The owns clauses with a parsed selector of every node, in key order, then clause order.
std::vector<OwnsClause> owns_clauses(const BindingModel& model);

Ownership compute_ownership(const std::vector<OwnsClause>& clauses, const CodeFold& fold,
                            const Relation& relation, const std::set<std::string>& anchored);

}  // namespace quorvel::bind
