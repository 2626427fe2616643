// quorvel-bind: the binding rules SYS001 to SYS005 and SYS009 to SYS011.
//
// `evaluate_binding_rules` runs the rule sections on the binding run's working values,
// in a fixed order, all appending to one findings list, and returns it with the subjects
// each rule examined (SYS001 to SYS004 and SYS009 to SYS011 entered at 0 first). The
// sections built so far: SYS001 (files no node owns, per directory; silent without a
// node), SYS005 (public units under `modeled` that no node owns; entered with 0 subjects
// when texts were configured and none parsed), SYS002 (owners tied at equal specificity,
// one finding per file and set of owners) and SYS003 (the relation's operand findings, directive conflicts,
// singleton roles naming several identities, flow ends owned by another node), and the
// entity rules: SYS004 (owns, shape and evidence clauses that select no unit, flows
// without code), SYS009 (a flow end that binds no code while its node owns some),
// SYS010 (claims at L2 or above without test evidence) and SYS011 (vmodel links that
// resolve to nothing or to no test). SYS001 and SYS005 fire as Error under `strict`,
// SYS002, SYS003 and SYS011 always do; SYS004, SYS009 and SYS010 warn.
#pragma once

#include <array>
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

// The units a modeled selector selects in a file that holds its extraction, with what
// SYS005 reads of each Must unit's symbol (the first symbol whose reference text is the
// unit's identity); `files` are the walk's.
std::vector<ModeledUnit> modeled_units_in_file(const tolv::walk::Selector& selector, const FoldedFile& file,
                                               std::span<const tolv::walk::WalkedFile> files);

// The identities of the rows of `entity` in `role` that are Must, not placeholders and
// carry one, in row order.
std::vector<std::string> must_identities_in_role(const std::vector<BindingRow>& rows, std::string_view entity,
                                                 BindingRole role);

// ---- rows and clause bindings by entity and role ------------------------------------

// The rows of `entity` in `role`, in row order.
std::vector<const BindingRow*> rows_in_role(std::span<const BindingRow> rows, std::string_view entity,
                                            BindingRole role);

// The identities of the rows at Must, of a rank other than 4 and carrying one, in row
// order, one per row.
std::vector<std::string> must_identities_of_rows(std::span<const BindingRow* const> rows);

// Binding rows bucketed by entity and role once, each bucket in row order; the rows
// must outlive the index.
class RowIndex {
 public:
  explicit RowIndex(std::span<const BindingRow> rows);
  std::span<const BindingRow* const> rows_in_role(std::string_view entity, BindingRole role) const;

 private:
  using Buckets = std::array<std::vector<const BindingRow*>, 7>;  // by `BindingRole`
  std::map<std::string, Buckets, std::less<>> buckets_;
};

// The entity's clause bindings with `role`, in relation order.
std::vector<const ClauseBinding*> clauses_in_role(std::span<const ClauseBinding> clauses, std::string_view entity,
                                                  BindingRole role);

// A relation's rows and clause bindings indexed once, so that rules looking up every
// entity stay linear; the relation must outlive the index.
class RelationIndex {
 public:
  explicit RelationIndex(const Relation& relation);
  const RowIndex& rows() const { return rows_; }
  // The clause binding of a clause id; the first one when several share it.
  const ClauseBinding* clause(std::string_view id) const;
  std::span<const ClauseBinding* const> clauses_in_role(std::string_view entity, BindingRole role) const;
  // The entity's clause bindings, whatever their role, in relation order.
  std::span<const ClauseBinding* const> clauses_of(std::string_view entity) const;

 private:
  struct EntityClauses {
    std::vector<const ClauseBinding*> all;
    std::array<std::vector<const ClauseBinding*>, 7> by_role;  // by `BindingRole`
  };
  RowIndex rows_;
  std::map<std::string, const ClauseBinding*, std::less<>> by_id_;
  std::map<std::string, EntityClauses, std::less<>> by_entity_;
};

// ---- the entity rules -----------------------------------------------------------------

// How one entity binds in one role: Must rows (`Bound`); rows, none of which binds
// (`Uncertain`, with why); no row, while some clause of the role reaches a walked file or
// none exists (`Unbound`); no row, and no clause of the role reaches a file (`NoFile`).
struct RoleBindingState {
  enum class Kind : std::uint8_t { Bound, Uncertain, Unbound, NoFile };
  Kind kind = Kind::Unbound;
  UnresolvedReason reason = UnresolvedReason::UnseenRemainder;  // `Uncertain` only
  bool operator==(const RoleBindingState&) const = default;
};

RoleBindingState clause_binding_state(const Relation& relation, std::string_view entity, BindingRole role);
RoleBindingState clause_binding_state(const RelationIndex& relation, std::string_view entity, BindingRole role);

// Whether an identity (or a bare path) names a test unit: a path under a "tests"
// directory, a file stem of at least five bytes ending in "_test" or starting with
// "test_", or a name segment "test" or "tests" after the "::". Byte-exact, so
// "Tests" and "testing" are no test names.
bool is_test_identity(std::string_view identity);

}  // namespace quorvel::bind
