// tolv-symbols: what the code adapters (Rust, Python, C#) share while they walk a tree.
//
// `push_text_term` keeps a comment node as a `comment` leaf with its exact text.
// `resolved_decl_entry` names the unit that fills a walk's unit slot, as the symbol
// view's node map names it; call and import records name their enclosing unit that way.
// `LocalType` is what a walk knows of a value's type: an immutable tree whose copies
// share their nodes, so a type copied into many call records costs one pointer each.
#pragma once

#include <tree_sitter/api.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tolv/base/result.hpp"
#include "tolv/ir/term.hpp"
#include "tolv/symbols/context.hpp"
#include "tolv/symbols/symref.hpp"
#include "tolv/symbols/view.hpp"

namespace tolv::symbols {

// A `comment` leaf holding the node's exact source text, spanning the node.
base::Result<ir::NodeId, ir::TermError> push_text_term(ExtractCtx& ctx, TSNode node);

// A copy of the reference of the unit in `unit_slots[slot]`; nothing when the slot is
// out of range, still empty, or the view has no reference for its node.
std::optional<Symref> resolved_decl_entry(const std::vector<std::optional<ir::NodeId>>& unit_slots,
                                          const SymbolView& view, std::uint64_t slot);

// A written type reduced to its head, up to two type arguments, or its tuple elements.
struct TypeRecord {
  std::string head;
  std::optional<std::string> first_arg;
  std::optional<std::string> second_arg;
  std::optional<std::vector<std::optional<std::string>>> tuple;
  friend bool operator==(const TypeRecord&, const TypeRecord&) = default;
};

class LocalType;

// The call whose result a `LocalType::call` stands for.
struct CallInfo;

class LocalType {
 public:
  // In variant order.
  enum class Kind : std::uint8_t {
    SelfValue,
    Named,
    Record,
    Item,
    Adapted,
    Collection,
    Slice,
    Member,
    Tuple,
    Element,
    VariantField,
    Field,
    Call,
    TupleElement,
    Unwrapped,
    TraitSet,
    NamedValue,
    Unknown,
  };

  // Adaptors of `adapted`.
  static constexpr std::uint8_t kMap = 0;
  static constexpr std::uint8_t kAndThen = 1;
  static constexpr std::uint8_t kFilterMap = 2;

  LocalType();  // Unknown
  static LocalType self_value();
  static LocalType named(std::string name);
  static LocalType record(TypeRecord record);
  static LocalType item(LocalType of);
  static LocalType adapted(LocalType receiver, LocalType result, std::uint8_t adaptor);
  static LocalType collection(TypeRecord target, LocalType source);
  static LocalType slice(LocalType of);
  static LocalType member(std::string name, LocalType owner);
  static LocalType tuple(std::vector<LocalType> elements);
  static LocalType element(LocalType of);
  static LocalType variant_field(std::vector<std::string> path, std::string field);
  static LocalType field(std::string name, LocalType base);
  static LocalType call(CallInfo info);
  static LocalType tuple_element(LocalType of, std::uint64_t index);
  static LocalType unwrapped(LocalType of);
  static LocalType trait_set(std::vector<std::string> traits);
  static LocalType named_value(std::string name);
  static LocalType unknown() { return LocalType(); }

  Kind kind() const;
  // Named, NamedValue: the name; Member, Field: the member's name; VariantField: the
  // field. Empty for the others.
  const std::string& text() const;
  // Item, Slice, Element, TupleElement, Unwrapped: the inner type; Adapted: the
  // receiver; Collection: the source; Member: the owner; Field: the base. Unknown for
  // the others.
  const LocalType& inner() const;
  // Adapted: the closure's result. Unknown for the others.
  const LocalType& result() const;
  // Record: the record; Collection: the target. Empty for the others.
  const TypeRecord& type_record() const;
  // Tuple: the elements. Empty for the others.
  const std::vector<LocalType>& elements() const;
  // TraitSet: the traits; VariantField: the path. Empty for the others.
  const std::vector<std::string>& texts() const;
  // TupleElement: the index; Adapted: the adaptor. 0 for the others.
  std::uint64_t number() const;
  // Call: its call; nullptr for the others.
  const CallInfo* call_info() const;
  // The number of nodes of the tree written out, a shared subtree counted at each use
  // (Unknown counts 1); saturates at the largest 64-bit value.
  std::uint64_t logical_size() const;

  // Structural equality, without recursion over the trees.
  friend bool operator==(const LocalType& a, const LocalType& b);

 private:
  struct Node;
  static std::shared_ptr<Node> fresh(Kind kind);
  static LocalType seal(std::shared_ptr<Node> n);
  explicit LocalType(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  const Node& node() const;
  std::shared_ptr<const Node> node_;  // null: Unknown
};

struct CallInfo {
  std::string name;
  std::vector<std::string> path_segments;
  std::vector<std::string> bounds;
  std::optional<LocalType> receiver;
  std::uint64_t arity = 0;
  friend bool operator==(const CallInfo&, const CallInfo&) = default;
};

}  // namespace tolv::symbols
