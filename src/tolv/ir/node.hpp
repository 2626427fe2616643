// tolv-ir: the vocabulary of a term node.
//
// A node of the language-neutral term graph is either one of the thirteen IR operators
// with its payload texts, or a raw syntax node that a language adapter passes through
// unchanged (language, syntax kind, code). Nodes carry attributes: a map from key to
// `AttrValue`, ordered by key bytes; keys beginning with "ir." belong to the IR itself.
#pragma once

#include <compare>
#include <functional>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tolv::ir {

// Dense index of a node in a term's arena, handed out from 0 in the order nodes are
// added. Text form "n17".
struct NodeId {
  std::uint32_t index = 0;

  friend auto operator<=>(const NodeId&, const NodeId&) = default;
  friend bool operator==(const NodeId&, const NodeId&) = default;
  std::string text() const { return "n" + std::to_string(index); }
};

// The IR operators. The order is each operator's number and never changes.
enum class Op : std::uint8_t {
  Unit,
  Anon,
  Ref,
  Apply,
  Bind,
  Group,
  Lit,
  Attr,
  Comment,
  Region,
  Phase,
  Hole,
  Opaque,
};

inline constexpr int kOpCount = 13;

// The lower-case word of an operator: "unit", "anon", ... "opaque".
std::string_view op_name(Op op);

// The payload of `group`: one of eight fixed orders or a custom text.
class GroupOrder {
 public:
  enum class Kind : std::uint8_t {
    Sequence,
    Unordered,
    Topological,
    Concurrent,
    Backtracking,
    Clocked,
    UserHistory,
    Unknown,
    Custom,
  };

  GroupOrder(Kind kind = Kind::Sequence) : kind_(kind) {}
  static GroupOrder custom(std::string text) {
    GroupOrder g(Kind::Custom);
    g.custom_ = std::move(text);
    return g;
  }

  Kind kind() const { return kind_; }
  // "sequence", ..., "user-history", "unknown", or the custom text.
  std::string_view word() const;

  friend bool operator==(const GroupOrder&, const GroupOrder&) = default;

 private:
  Kind kind_;
  std::string custom_;
};

class NodeKind;

// A node's kind as a term holds it: the reading of `NodeKind`, with the texts held by the
// term (valid while the term lives). A term's many nodes share repeated texts, and each
// node stores two text views instead of two strings.
class NodeKindView {
 public:
  // A kind over texts the caller holds, for `TermBuilder::add_node`, which copies them:
  // an operator with its payload texts (as `NodeKind::first()` and `second()`; not for
  // `group`), or a raw syntax node.
  static NodeKindView op_texts(Op op, std::string_view first, std::string_view second = {});
  static NodeKindView syntax(std::string_view language, std::string_view syntax_kind,
                             std::uint32_t code);

  bool is_op() const { return !syntax_; }
  bool is_op(Op op) const { return !syntax_ && op_ == op; }
  bool is_syntax() const { return syntax_; }
  Op op() const { return op_; }

  // As `NodeKind::first()` and `NodeKind::second()`.
  std::string_view first() const { return {first_, first_size_}; }
  std::string_view second() const { return {second_, second_size_}; }
  GroupOrder group_order() const;
  std::string_view group_word() const;

  std::string_view syntax_language() const { return first(); }
  std::string_view syntax_kind() const { return second(); }
  std::uint32_t code() const { return code_; }

  // The operator word, or "language.syntax_kind" for a raw syntax node.
  std::string name() const;
  // An owning copy.
  NodeKind to_kind() const;

 private:
  friend class NodeKind;
  friend class TermBuilder;

  const char* first_ = "";
  const char* second_ = "";
  std::uint32_t first_size_ = 0;
  std::uint32_t second_size_ = 0;
  std::uint32_t code_ = 0;
  bool syntax_ = false;
  Op op_ = Op::Unit;
  GroupOrder::Kind order_ = GroupOrder::Kind::Sequence;
};

// What a node is: an operator with its payload, or a raw syntax node.
class NodeKind {
 public:
  static NodeKind unit(std::string kind, std::string role);
  static NodeKind anon(std::string label);
  static NodeKind ref(std::string name);
  static NodeKind apply(std::string head);
  static NodeKind bind(std::string kind, std::string detail);
  static NodeKind group(GroupOrder order);
  static NodeKind lit(std::string kind, std::string text);
  static NodeKind attr(std::string key);
  static NodeKind comment(std::string text);
  static NodeKind region(std::string label);
  static NodeKind phase(std::string label);
  static NodeKind hole(std::string reason);
  // `content` holds raw bytes.
  static NodeKind opaque(std::string reason, std::string content);
  // A raw syntax node: language ("rust"), syntax kind ("function_item") and a code that
  // the IR carries without reading.
  static NodeKind syntax(std::string language, std::string syntax_kind, std::uint32_t code);

  bool is_op() const { return !syntax_; }
  bool is_op(Op op) const { return !syntax_ && op_ == op; }
  bool is_syntax() const { return syntax_; }
  // The operator; meaningful only when `is_op()`.
  Op op() const { return op_; }

  // Operator payload texts in order: `unit` (kind, role), `bind` (kind, detail), `lit`
  // (kind, text), `opaque` (reason, content); the single text of the other operators is
  // `first()`; `ref` holds its name there. Empty where an operator has no such text.
  const std::string& first() const { return first_; }
  const std::string& second() const { return second_; }
  // The order of a `group`, and its word.
  GroupOrder group_order() const;
  std::string_view group_word() const;

  // Raw syntax node fields; empty / 0 for operators.
  const std::string& syntax_language() const { return first_; }
  const std::string& syntax_kind() const { return second_; }
  std::uint32_t code() const { return code_; }

  // The operator word, or "language.syntax_kind" for a raw syntax node.
  std::string name() const;

  // A view of this kind's texts, valid while this kind lives unchanged.
  NodeKindView view() const;

 private:
  friend class NodeKindView;
  NodeKind() = default;
  static NodeKind make(Op op, std::string first, std::string second = {});

  bool syntax_ = false;
  Op op_ = Op::Unit;
  std::uint32_t code_ = 0;
  std::string first_;
  std::string second_;  // a custom group order's text is held in `first_`
  GroupOrder::Kind order_ = GroupOrder::Kind::Sequence;
};

// The value of an attribute: one of its five variants, held as the one alone (terms keep
// an attribute map per node that has any, so the value stays small).
class AttrValue {
 public:
  enum class Kind : std::uint8_t { Bool, Int, Str, List, Map };
  using List = std::vector<AttrValue>;
  using Map = std::map<std::string, AttrValue, std::less<>>;

  AttrValue() = default;
  static AttrValue boolean(bool b);
  static AttrValue integer(std::int64_t i);
  static AttrValue string(std::string s);
  static AttrValue list(List items);
  static AttrValue map(Map entries);

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  // The value of its variant; false, 0 or empty for another variant.
  bool as_bool() const;
  std::int64_t as_int() const;
  const std::string& as_str() const;
  const List& as_list() const;
  const Map& as_map() const;

  friend bool operator==(const AttrValue&, const AttrValue&) = default;

 private:
  // In the order of `Kind`.
  std::variant<bool, std::int64_t, std::string, List, Map> value_;
};

// A node's attributes, ordered by key bytes.
using Attributes = std::map<std::string, AttrValue, std::less<>>;

// The text of the `Str` attribute `key`, or nothing when it is missing or of another
// variant.
std::optional<std::string_view> attr_string(const Attributes& attrs, std::string_view key);

// Whether `key` belongs to the IR itself (begins with "ir.").
inline bool is_ir_key(std::string_view key) { return key.starts_with("ir."); }

}  // namespace tolv::ir
