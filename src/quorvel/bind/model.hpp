// quorvel-bind: the model as binding sees it.
//
// `model_view_for_binding` loads every model of a run and reduces it to a
// `BindingModel`: one `BindingEntity` per entity key ("node/shop.api"), holding only
// what binding and the binding rules read (role clauses with parsed selectors, the
// contract an entity names, a flow's two ends, a few flags), plus the `quorvel:binds`
// directives of model-file comments. Entities of several models, and `extend` items,
// merge into the entity first seen with their key; that first item fixes the entity's
// file, span and kind. The view is built once per binding run and never changed after.
// It reads the name tables' flat entry lists, so no part of it recurses over items.
// Events go to "quorvel_bind::model".
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/model/fold.hpp"
#include "quorvel/model/model.hpp"
#include "quorvel/model/span.hpp"
#include "quorvel/model/syntax_tree.hpp"
#include "tolv/walk/selector/parse.hpp"

namespace quorvel::bind {

using model::ByteSpan;
// node, flow, contract, claim, vmodel, boundary, pack; written with their keywords.
using EntityKind = model::EntityKind;

enum class BindingRole : std::uint8_t { Owns, Producer, Consumer, Shape, Runnable, Ref, Evidence };

// "owns", "producer", "consumer", "shape", "runnable", "ref", "evidence"
std::string_view role_word(BindingRole role);

struct BindingClause {
  std::string id;    // "{entity key}/{role}[n]", n counting the entity's earlier clauses of the role
  std::string file;  // the model file of the item holding the clause
  // Exactly one of `text` and `selector` is present.
  std::optional<std::string> text;
  std::optional<tolv::walk::Selector> selector;
  ByteSpan span;
  BindingRole role = BindingRole::Owns;
};

// The producer and consumer of a flow head, each a node key when it resolves to a node.
struct FlowEnds {
  std::optional<std::string> producer;
  std::optional<std::string> consumer;
  bool operator==(const FlowEnds&) const = default;
};

struct BindingEntity {
  std::string key;   // kind word, "/", full dotted name
  std::string file;  // the model file of the item that created the entity
  std::vector<BindingClause> clauses;
  std::optional<std::string> contract;  // "contract/{full name}"
  std::optional<std::string> compat;    // a bare-word `compat` of the last `versioning` clause
  std::optional<FlowEnds> ends;         // items with a flow head only
  ByteSpan span;
  std::optional<std::uint8_t> proof_level;
  bool external = false;
  bool assumed = false;
  bool infer = false;
  EntityKind kind = EntityKind::Node;
};

// The contract an entity names, with that contract entity's `compat` when it has one.
struct EntityContract {
  std::string contract;  // "contract/{full name}"
  std::optional<std::string> compat;
  bool operator==(const EntityContract&) const = default;
};

struct BindingModel {
  std::vector<model::ModelBind> binds;           // model by model, each in file order
  std::map<std::string, BindingEntity> entities;  // by key bytes
};

// The binding view of every model of `files`. Never fails: whatever loads is used.
BindingModel model_view_for_binding(const model::ModelFiles& files);

// Appends one clause of `role` to `entity`, numbered after its clauses of that role.
void add_clause(BindingEntity& entity, BindingRole role, const tolv::walk::Selector* selector,
                std::optional<std::string> text, std::string_view file, const model::MdlClause& source);

// The level of a `proof` text: "L" then an unsigned 8-bit number with an optional
// leading "+" ("L3", "L+7"); nothing for any other text ("L", "L-1", "L256", "X3").
std::optional<std::uint8_t> parse_proof_level(std::string_view text);

}  // namespace quorvel::bind
