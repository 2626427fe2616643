// quorvel-bind: the owners of files and units.
//
// `owns_clauses` lists the `owns` clauses of the model's nodes; `compute_ownership`
// decides, from them, the directives' owners and the anchored paths, who owns each unit
// of the files a clause concerns. `resolve_unit_owner` settles one identity: one entity
// named by directives wins, two contradict each other, and without directives the
// selectors decide, their ties recorded. Only files an owns clause matches, anchored
// files and unseen files are looked into; an unseen file gets one entry under its path.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvel/bind/code.hpp"
#include "quorvel/bind/model.hpp"
#include "quorvel/bind/relation.hpp"
#include "quorvel/bind/sorted_table.hpp"
#include "tolv/base/shared_text.hpp"
#include "tolv/walk/owner.hpp"
#include "tolv/walk/select.hpp"
#include "tolv/walk/selector/parse.hpp"
#include "tolv/walk/specificity.hpp"

namespace quorvel::bind {

using tolv::walk::EntityName;
// One `owns` clause of a node: the node's entity name ("node/{name}") and its selector.
using tolv::walk::OwnsClause;

// One member of a tie, or one of the most specific Must candidates.
struct TiedOwner {
  EntityName entity;
  tolv::walk::Specificity specificity;
  bool operator==(const TiedOwner&) const = default;
};

// A directive names one owner that is not among the most specific Must candidates.
struct DirectiveSelectorConflict {
  EntityName directive_owner;
  std::vector<TiedOwner> most_specific;
  bool operator==(const DirectiveSelectorConflict&) const = default;
};

// The owner of one identity once directives are taken into account.
struct OwnerVerdict {
  // Directives name two or more different owners.
  std::optional<std::set<EntityName>> directive_directive;
  tolv::walk::OwnerResolution owner = tolv::walk::OwnerResolution::foreign();
  std::vector<tolv::walk::OwnerCandidate> candidates;  // as the selectors' resolution holds them
  std::optional<DirectiveSelectorConflict> directive_selector;
  std::optional<std::vector<TiedOwner>> tie;  // only when no directive names an owner
  bool tie_is_must = false;  // the tie is between Must candidates
  bool may_only = false;     // May with no Must candidate; false once a directive decides
  bool unseen = false;       // some of the file was not seen
  bool operator==(const OwnerVerdict&) const = default;
};

struct UnitOwnership {
  // Never null. The units of a file that resolve alike share one verdict: most units
  // of a file have the same candidates.
  std::shared_ptr<const OwnerVerdict> verdict;
  tolv::base::SharedText path;                 // the file the identity belongs to
  std::optional<tolv::base::SharedText> kind;  // the unit's kind word, "file" for an unseen file
  // Verdicts compare by value.
  bool operator==(const UnitOwnership& other) const {
    return *verdict == *other.verdict && path == other.path && kind == other.kind;
  }
};

struct FileOwnership {
  std::vector<tolv::base::SharedText> identities;  // in the order recorded
  std::uint64_t matching_clauses = 0;
  bool examined = false;
  bool operator==(const FileOwnership&) const = default;
};

// The files' entries by path, in path order. A sorted vector rather than a tree: the
// fold hands its files over in path order, so building it costs one copy of each path.
class FileTable {
 public:
  using value_type = std::pair<std::string, FileOwnership>;
  using const_iterator = std::vector<value_type>::const_iterator;

  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const_iterator find(std::string_view path) const;
  // Throws std::out_of_range when no entry has the path.
  const FileOwnership& at(std::string_view path) const;
  // The entry of the path, an empty one inserted in order when there is none.
  FileOwnership& operator[](std::string_view path);
  // Replaces the entries with `entries`, in any order; of two with one path the later stays.
  void assign(std::vector<value_type> entries);
  bool operator==(const FileTable&) const = default;

 private:
  std::vector<value_type> entries_;  // ascending by path, each path once
};

struct Ownership {
  using units_type = SortedTable<UnitOwnership>;
  units_type units;  // by identity
  FileTable files;                             // by path
  bool operator==(const Ownership&) const = default;
};

// The owns clauses with a parsed selector of every node, in key order, then clause order.
std::vector<OwnsClause> owns_clauses(const BindingModel& model);

// The owner of one identity: the selectors' resolution, decided by the set of entities
// that directives name as its owners when there are any, with ties and conflicts noted.
OwnerVerdict resolve_unit_owner(const tolv::walk::ResolvedOwner& resolution,
                                const std::set<EntityName>& directive_owners);

// The match of `selector` on a file as a whole, from its path and language tag only.
tolv::walk::SelectorMatch match_selector_for_ownership(const tolv::walk::Selector& selector, std::string_view path,
                                                       const tolv::walk::LangTag& lang);

// The owns clauses that can match a file, found through the first component of its
// path. A clause whose selector matches only paths under named first components (a
// glob that starts with a literal segment in every alternative, an all-of with such an
// operand, an any-of of such operands) is tried only on files under them; any other
// clause is tried on every file. Holds a view of the clauses, which must outlive it.
class OwnsClauseIndex {
 public:
  explicit OwnsClauseIndex(std::span<const OwnsClause> clauses);

  // Replaces `out` with the positions of the clauses whose selector matches the file
  // as a whole (`match_selector_for_ownership` not empty), in clause order.
  void matching(std::string_view path, const tolv::walk::LangTag& lang, std::vector<std::uint32_t>& out) const;

 private:
  std::span<const OwnsClause> clauses_;
  std::vector<std::uint32_t> anywhere_;  // tried on every file
  // By first component, sorted: the clauses tried only on files under it.
  std::vector<std::pair<std::string, std::vector<std::uint32_t>>> by_first_;
};

// The owner candidates of each distinct locator of a file that holds its extraction, by
// `matching` (the clauses matching the file, in clause order), with the position of the
// locator's first unit among the file's declared units.
std::vector<UnitOwnerAnswer> unit_owners_in_file(std::span<const OwnsClause> matching, const FoldedFile& file);

// A file whose fold task answered the run's questions is judged by those answers, made
// with `owns_clauses` of the model that `clauses` must then be.
Ownership compute_ownership(const std::vector<OwnsClause>& clauses, const CodeFold& fold,
                            const Relation& relation, const std::set<std::string>& anchored);

}  // namespace quorvel::bind
