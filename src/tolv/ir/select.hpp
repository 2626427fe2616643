// tolv-ir: which units of a file's term a selector names, and who owns a unit.
//
// A selector is matched against every unit and anonymous unit of a sealed term (its
// qualified name, language, kind and attributes) and against the file as a whole. How
// certain a selected unit is follows from the scope graph: declarations recorded with
// less than full certainty, uncertain lexical edges and unexpanded phases below which a
// unit sits all lower it. Parts of the file that the fold could not model (opaque
// regions, holes, unexpanded phases) are reported as hidden when the selector names the
// file. Everything here reads a sealed term and its graph and may run on many threads.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tolv/base/digest.hpp"
#include "tolv/ir/locator.hpp"
#include "tolv/ir/scope.hpp"
#include "tolv/ir/term.hpp"
#include "tolv/walk/owner.hpp"
#include "tolv/walk/select.hpp"
#include "tolv/walk/selector/parse.hpp"
#include "tolv/walk/walk.hpp"

namespace tolv::ir {

// The parts of a file a fold could not model, in this order.
enum class HiddenCause : std::uint8_t { Opaque, Hole, Phase };

// "opaque", "hole", "phase".
std::string_view hidden_cause_word(HiddenCause cause);

// What a selector is matched against for one unit.
struct UnitContext {
  std::vector<std::string> qualified_name;
  const Term* term = nullptr;
  NodeId node;
  // The root's "ir.attrs_provided" flag; true unless it is a `Bool` false.
  bool attrs_provided = true;
};

// A unit's identity for binding: its locator and, when its body facet is exact, the body
// digest.
struct UnitIdentity {
  Locator locator;
  std::optional<base::Digest32> body_digest;
  friend bool operator==(const UnitIdentity&, const UnitIdentity&) = default;
};

struct UnitMatch {
  Locator locator;
  UnitIdentity identity;
  Certainty certainty = Certainty::Must;
  friend bool operator==(const UnitMatch&, const UnitMatch&) = default;
};

struct HiddenPart {
  std::string path;
  HiddenCause cause;
  friend bool operator==(const HiddenPart&, const HiddenPart&) = default;
};

struct UnitSelection {
  std::vector<UnitMatch> matches;  // in locator order, one per locator
  std::vector<HiddenPart> hidden;  // one per cause present, in cause order
};

Certainty unit_certainty(const Term& term, const ScopeGraph& graph, NodeId node);
UnitContext unit_context(const Term& term, NodeId node);
walk::SelectorMatch match_selector_on_unit(const walk::Selector& selector, const UnitContext& unit);
walk::SelectorMatch match_selector_on_file(const walk::Selector& selector, const Term& term);
std::vector<HiddenCause> hidden_causes(const Term& term);

// The number and unit of an attribute text: the longest prefix of digits and "." read as
// a number, and the trimmed rest. Nothing when the prefix is not a number.
struct AttrQuantity {
  double number;
  std::string unit;
};
std::optional<AttrQuantity> parse_attr_quantity(std::string_view text);

// The units of `term` that `selector` names, when the term's file is one of `files`
// (the walk's files, sorted by path).
UnitSelection select_units(const walk::Selector& selector, const Term& term,
                           const ScopeGraph& graph, std::span<const walk::WalkedFile> files);

// A unit a selector names, as `select_units` names it, with the node that declares it:
// the first unit of the term, in pre-order, that has this locator (whether or not the
// selector names that one too).
struct UnitNodeMatch {
  Locator locator;
  NodeId node;
  Certainty certainty = Certainty::Must;
  friend bool operator==(const UnitNodeMatch&, const UnitNodeMatch&) = default;
};

struct UnitNodeSelection {
  std::vector<UnitNodeMatch> matches;  // in locator order, one per locator
  std::vector<HiddenPart> hidden;      // one per cause present, in cause order
};

// The units and hidden parts `select_units` gives, with each unit's declaring node in
// place of its body digest, which is not computed.
UnitNodeSelection select_unit_nodes(const walk::Selector& selector, const Term& term, const ScopeGraph& graph,
                                    std::span<const walk::WalkedFile> files);

// The owner of the unit with locator `locator` by the model's owns clauses (in model
// order); nothing when no unit of the term has that locator.
std::optional<walk::ResolvedOwner> resolve_term_owner(std::span<const walk::OwnsClause> owns,
                                                      const Term& term, const ScopeGraph& graph,
                                                      const Locator& locator);

// The owner of every unit of `term`, as `resolve_term_owner` gives it, in one pass: one
// entry per distinct locator, in pre-order of the locator's first unit, with that unit
// (its locator is `term.locator(node)`).
struct TermUnitOwner {
  NodeId node;
  walk::ResolvedOwner owner;
};
std::vector<TermUnitOwner> resolve_term_owners(std::span<const walk::OwnsClause> owns, const Term& term,
                                               const ScopeGraph& graph);

}  // namespace tolv::ir
