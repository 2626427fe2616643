// tolv-symbols, Rust adapter: the walk context of one file and the walkers that share it.
//
// `extract_rust` folds one parsed Rust file into its term: the item walk sorts comments
// and attributes between items and hands each item to its handler, the unit builder
// lays out each declaration's unit, the use fold writes use terms and import records,
// and the expression walk turns everything else into terms, with references, holes and
// a depth limit. Everything the walk remembers lives in one `RustWalkCtx`, dropped when
// the file is done. Depth a file controls never becomes call-stack depth: the expression
// walk keeps its own stack and collapses below depth 160, item bodies nest at most 160
// deep, and the path and use-tree rules loop over their nodes.
//
// Before the walk, a pre-pass over the whole tree records the declared types of
// file-level consts and statics and the field types of impls' associated consts.
// `kDefaultItemHandlers` folds every item kind into its unit: functions with their
// signature facts, structs, unions and type aliases with their field types and derives,
// modules, impls named after their self type, traits, enums and variants, consts,
// statics and `macro_rules!`. An item without a handler, or one its handler cannot
// model (a missing name), takes the fallback of the item walk (plain syntax).
// `extract_rust_with` takes a handler table, so a caller can fold with handlers of its
// own. The type reductions loop or stop at `kMaxTypeDepth`, so a type nested as deep as
// the file makes it costs no call stack.
#pragma once

#include <tree_sitter/api.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tolv/base/result.hpp"
#include "tolv/ir/term.hpp"
#include "tolv/symbols/adapter.hpp"
#include "tolv/symbols/child_reader.hpp"
#include "tolv/symbols/code_walk.hpp"
#include "tolv/symbols/context.hpp"

namespace tolv::symbols::rust {

using Added = base::Result<ir::NodeId, ir::TermError>;
// A failed builder call, or nothing.
using Status = std::optional<ir::TermError>;

inline constexpr std::string_view kTarget = "tolv_symbols::rust";
// Below this depth the expression walk collapses what it meets.
inline constexpr std::uint64_t kMaxExprDepth = 160;
// Item bodies (modules, impls, traits, enums) nested deeper than this collapse.
inline constexpr std::uint64_t kMaxItemNesting = 160;
// Type reductions that must recurse give nothing below this many levels.
inline constexpr std::size_t kMaxTypeDepth = 160;

inline constexpr std::uint8_t kPublic = 0;
inline constexpr std::uint8_t kCrate = 1;
inline constexpr std::uint8_t kPrivate = 2;
inline constexpr std::uint8_t kNoVisibility = 255;

inline constexpr std::uint8_t kRecordCall = 0;
inline constexpr std::uint8_t kRecordMethod = 1;
inline constexpr std::uint8_t kRecordReference = 2;

// One call, method call or reference site met in code.
struct RustCallRecord {
  std::optional<std::uint64_t> arity;
  std::string name;
  std::vector<std::string> path_segments;
  std::vector<std::string> bounds;
  std::string display;
  std::optional<std::string> qualifier;
  std::optional<std::string> enclosing_macro;
  std::optional<LocalType> receiver;
  std::optional<ir::NodeId> callee_term;
  std::uint64_t caller_slot = 0;
  std::uint32_t line = 0;
  std::uint8_t kind = kRecordCall;
  bool in_macro = false;
  bool local_item = false;
  bool generic_qualifier = false;
};

struct RustImport {
  std::optional<std::uint64_t> enclosing_slot;
  std::string name;
  std::string path;
  bool is_public = false;
};

struct LocalBinding {
  std::string name;
  std::optional<LocalType> type;
};

// Each name of `locals` to the position of its innermost binding, and for every binding
// the position of the one it shadows, so that a lookup costs one hash probe. Kept in step
// with `locals` by the scope functions below; nothing else changes `locals`.
struct LocalNameIndex {
  static constexpr std::uint32_t kNone = UINT32_MAX;
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::uint32_t, NameHash, std::equal_to<>> innermost;  // kNone: out of scope
  std::vector<std::uint32_t> shadowed;  // parallel to `locals`
};

// A closure handed to a call: the call and the closure's position among its arguments.
struct ClosureSite {
  TSNode closure{};
  TSNode call{};
  std::size_t position = 0;
};

// One memoised inference: the value a node had in the scope state `generation`.
struct InferMemo {
  std::uint64_t generation = 0;
  LocalType type;
};

// The signature facts a function handler leaves for the next unit.
struct PendingSignature {
  std::optional<TypeRecord> ret;
};

struct ItemHandlers;
// The re-parses of macro arguments a file has made so far (see macros.hpp).
struct MacroState;

// The locals set aside for a nested function body, which starts from none.
struct OuterLocals {
  std::vector<LocalBinding> locals;
  LocalNameIndex index;
  std::uint64_t generation = 0;
};

struct RustWalkCtx {
  RustWalkCtx(std::string_view path, std::string_view source, std::vector<std::string> module_path)
      : ctx(path, "rust", source), module_path(std::move(module_path)), path(path),
        text_source(source) {}

  ExtractCtx ctx;
  std::vector<std::string> module_path;
  std::vector<std::optional<ir::NodeId>> unit_slots;
  std::vector<std::uint64_t> body_owner_slots;
  std::vector<std::uint64_t> item_slots;
  // Local function items in scope, in declaration order, and how many times each name
  // occurs among them; changed only through `push_local_item` and `truncate_local_items`.
  std::vector<std::string> local_items;
  std::unordered_map<std::string, std::uint32_t, LocalNameIndex::NameHash, std::equal_to<>>
      local_item_counts;
  std::vector<RustCallRecord> call_records;
  std::vector<RustImport> import_records;
  std::vector<std::string> generic_names;
  std::vector<std::pair<std::string, std::vector<std::string>>> generic_bounds;
  std::vector<FieldTypeRecord> field_types;
  std::vector<std::string> non_transparent_aliases;
  std::vector<std::string> self_types;
  std::vector<DeriveRecord> derives;
  std::uint64_t pending_arity = 0;
  std::uint8_t pending_self_kind = 0;
  // Present once a function handler ran; taken by the next unit built.
  std::optional<PendingSignature> pending_ret;
  std::string_view path;
  // File-level consts and statics by name; a name declared twice has no type.
  std::unordered_map<std::string, std::optional<LocalType>> module_types;
  std::uint64_t body_depth = 0;
  std::vector<LocalBinding> locals;
  LocalNameIndex local_index;
  // The storage of function bodies walked already, every name out of scope, for the next
  // ones to reuse: a body's locals then allocate nothing a body before them allocated.
  std::vector<OuterLocals> spare_locals;
  // Names one state of `locals` and `local_items`: every change takes a fresh number,
  // and closing a scope puts back the number it had when the scope opened.
  std::uint64_t scope_generation = 0;
  std::uint64_t generations_used = 0;
  // Inferred types by syntax node, valid while `scope_generation` is theirs.
  std::unordered_map<const void*, InferMemo> infer_memo;
  // The closure the call walker is about to walk among its arguments.
  std::optional<ClosureSite> closure_site;
  // The largest logical size of a receiver type kept (for the benchmarks).
  std::uint64_t largest_receiver = 0;
  bool in_body = false;
  // How many item bodies enclose the one being walked.
  std::uint64_t item_nesting = 0;
  const ItemHandlers* handlers = nullptr;
  // What node texts are read from: the file, or, while the nodes of a re-parse of macro
  // arguments are walked, the file from the byte the re-parsed text's offset 0 maps to.
  std::string_view text_source;
  std::shared_ptr<MacroState> macros;
  // Reads children for the whole file (see child_reader.hpp); `scratch` is the stack that
  // `ScratchFrame`s share.
  ChildReader reader;
  std::vector<TSNode> scratch;

  std::string_view text(TSNode node) const { return node_text(text_source, node); }
  void touch_scope() { scope_generation = ++generations_used; }
  // Reserves a slot for an item that may become a unit.
  std::uint64_t reserve_slot() {
    unit_slots.emplace_back();
    return unit_slots.size() - 1;
  }
};

// What the item walk hands every item handler about the body it walks.
struct ItemContext {
  std::optional<std::string> implements;
  std::uint8_t in_member = 0;
  std::uint8_t members_public = 0;
  std::uint8_t forced_visibility = kNoVisibility;
};

// What precedes one item in its body, each list in source order.
struct ItemPreamble {
  std::vector<TSNode> docs;
  std::vector<TSNode> attributes;
  std::vector<TSNode> comments;
};

// An item handler: the item's term, nothing (the item stays plain syntax), or an error.
using ItemHandler = base::Result<std::optional<ir::NodeId>, ir::TermError> (*)(
    RustWalkCtx& ctx, TSNode item, const ItemContext& context, const ItemPreamble& preamble);

// The handlers by item kind; an absent one sends its kind to the fallback.
struct ItemHandlers {
  ItemHandler module = nullptr;
  ItemHandler impl = nullptr;
  ItemHandler trait = nullptr;
  ItemHandler enum_item = nullptr;
  ItemHandler variant = nullptr;
  ItemHandler const_item = nullptr;
  ItemHandler static_item = nullptr;
  ItemHandler macro_definition = nullptr;
  ItemHandler struct_item = nullptr;  // "struct_item" and "union_item"
  ItemHandler type_item = nullptr;
  ItemHandler function = nullptr;  // "function_item" and "function_signature_item"
};

inline bool node_is(TSNode node, const char* kind) {
  return std::strcmp(ts_node_type(node), kind) == 0;
}
// The kinds the walks branch on for nearly every node, told by grammar symbol instead
// of by comparing kind texts. `Other` is every kind not listed.
enum class RustKind : std::uint8_t {
  Other,
  LineComment,
  BlockComment,
  Self,
  Identifier,
  ScopedIdentifier,
  MacroInvocation,
  CallExpression,
  Block,
  IfExpression,
  WhileExpression,
  LetCondition,
  ForExpression,
  MatchExpression,
  ClosureExpression,
  UnsafeBlock,
  FunctionItem,
  UseDeclaration,
  TokenTree,
  Attribute,
  AttributeItem,
  InnerAttributeItem,
  ImplItem,
  TraitItem,
  MacroDefinition,
  ConstItem,
  StaticItem,
  Comma,
  OpenBrace,
  CloseBrace,
};
struct RustKindInfo {
  RustKind kind = RustKind::Other;
  // Walked with `in_body` cleared: types, labels, lifetimes and attribute-like parts.
  bool type_like = false;
};
// What the node's kind text says, looked up by its symbol in a table made once per
// grammar and thread: the same answers as comparing `ts_node_type` with the names.
RustKindInfo rust_kind_info(TSNode node);
inline RustKind rust_kind(TSNode node) { return rust_kind_info(node).kind; }
// The id of the field `name` in the node's grammar. The runtime's lookup by name compares
// it with every field name of the grammar, so ids are kept per thread by the address of
// `name` (a literal at every call site).
TSFieldId field_id_of(TSNode node, const char* name);
inline TSNode child_field(TSNode node, const char* name) {
  return ts_node_child_by_field_id(node, field_id_of(node, name));
}
inline bool is_comment_node(TSNode node) {
  const RustKind k = rust_kind(node);
  return k == RustKind::LineComment || k == RustKind::BlockComment;
}
// Whether every byte is printable ASCII other than the space (0x21 to 0x7E): a text
// with no white space, whose characters are its bytes.
inline bool is_plain_ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) - 0x21U > 0x7EU - 0x21U) return false;
  }
  return true;
}
// The text after the last "::" (all of it without one).
inline std::string_view last_path_piece(std::string_view text) {
  const std::size_t cut = text.rfind("::");
  return cut == std::string_view::npos ? text : text.substr(cut + 2);
}

// Frame.
std::vector<std::string> module_path_of(std::string_view path);
ExtractResult extract_rust_with(const ParseOutput& output, const SourceInfo& info,
                                const ItemHandlers& handlers);

// Item walk. `walk_items` appends the terms of `body`'s children to its result.
base::Result<std::vector<ir::NodeId>, ir::TermError> walk_items(RustWalkCtx& ctx, TSNode body,
                                                                const ItemContext& context,
                                                                bool collect_inner_docs);
std::uint8_t item_visibility(const RustWalkCtx& ctx, TSNode item, std::uint8_t members_public,
                             std::uint8_t forced_visibility);
// The same, from the item's children read already.
std::uint8_t item_visibility(const RustWalkCtx& ctx, std::span<const TSNode> children,
                             std::uint8_t members_public, std::uint8_t forced_visibility);
base::Result<std::vector<ir::NodeId>, ir::TermError> walk_sig_parts(
    RustWalkCtx& ctx, TSNode item, const std::vector<TSNode>& excluded);

// Unit building.
struct UnitFacts {
  std::optional<std::string> implements;
  std::uint8_t visibility = kNoVisibility;
  std::vector<std::string> binders;
};
Added build_rust_unit(RustWalkCtx& ctx, std::uint64_t slot, TSNode item, std::string kind,
                      std::string role, std::string name, std::optional<std::string> qualifier,
                      UnitFacts facts, const ItemPreamble& preamble,
                      std::vector<ir::NodeId> sig_parts, std::vector<ir::NodeId> body);
base::Result<std::optional<ir::NodeId>, ir::TermError> doc_term(
    RustWalkCtx& ctx, const std::vector<TSNode>& comments);
// An error in the attribute's arguments becomes a "parse-error" hole among its
// children, a missing token a "missing" hole.
Added attribute_term(RustWalkCtx& ctx, TSNode item);

// Use declarations and paths.
Added fold_use_declaration(RustWalkCtx& ctx, TSNode node);
std::vector<std::string> split_path_segments(std::string_view text);
std::optional<std::string> nominal_type_name(const RustWalkCtx& ctx, TSNode type);
std::optional<std::string> scoped_type_path(const RustWalkCtx& ctx, TSNode node);
bool is_type_argument_node(TSNode node);
// Whether the text begins with an upper-case letter (ASCII, or non-ASCII upper case).
bool starts_upper(std::string_view text);

// Expression walk. `walk_expr` appends the node's term to `out`: one node, or an opaque
// collapse followed by a "parse-error" hole when the collapsed code holds an error.
Status walk_expr(RustWalkCtx& ctx, TSNode node, std::uint64_t depth, std::vector<ir::NodeId>& out);
// `walk_expr` with `in_body` set to `in_body` for the call.
Status walk_expr_as(RustWalkCtx& ctx, TSNode node, std::uint64_t depth, bool in_body,
                    std::vector<ir::NodeId>& out);
Status collapse_nodes(RustWalkCtx& ctx, const std::vector<TSNode>& nodes,
                      std::vector<ir::NodeId>& out);
Added hole_term(RustWalkCtx& ctx, TSNode node);
// A comment the parser had to close itself (a missing "*/") is kept as text; this adds
// the "missing" hole that reports it. Nothing for a whole comment.
Status broken_comment_hole(RustWalkCtx& ctx, TSNode comment, std::vector<ir::NodeId>& out);
// One hole per error or missing node below `node`, for parts that leave no other term.
Status holes_below(RustWalkCtx& ctx, TSNode node, std::vector<ir::NodeId>& out);

// Generics, bounds and type heads. A mark holds the lengths of `generic_names` and
// `generic_bounds` before an item's generics were pushed.
struct GenericScopeMark {
  std::size_t names = 0;
  std::size_t bounds = 0;
};
GenericScopeMark push_generic_scope(RustWalkCtx& ctx, TSNode item);
// The same, from the item's children read already.
GenericScopeMark push_generic_scope(RustWalkCtx& ctx, TSNode item,
                                    std::span<const TSNode> children);
void pop_generic_scope(RustWalkCtx& ctx, GenericScopeMark mark);
std::vector<std::string> type_head_names(const RustWalkCtx& ctx, TSNode node);
std::vector<std::string> generic_param_names(const RustWalkCtx& ctx,
                                             const std::vector<TSNode>& nodes);
std::vector<std::optional<std::string>> type_arg_names(const RustWalkCtx& ctx,
                                                       const std::vector<TSNode>& nodes);
// The first named node that is not a lifetime; a null node when there is none.
TSNode first_type_generic(const std::vector<TSNode>& nodes);

// Type reductions.
std::optional<std::string> dyn_type_text(const RustWalkCtx& ctx, TSNode type);
std::optional<std::string> type_head_text(const RustWalkCtx& ctx, TSNode type);
std::optional<std::vector<std::optional<std::string>>> tuple_element_names(const RustWalkCtx& ctx,
                                                                           TSNode type);
std::optional<TypeRecord> field_type_of(const RustWalkCtx& ctx, TSNode type);
TypeRecord field_type_record(std::string head, TypeRecord inner);
std::optional<LocalType> declared_local_type(const RustWalkCtx& ctx, TSNode type);
std::optional<LocalType> bound_trait_set(const RustWalkCtx& ctx, TSNode type);
TypeRecord substitute_self(const RustWalkCtx& ctx, TypeRecord record);
std::string impl_type_name(const RustWalkCtx& ctx, TSNode type);

// Functions and patterns.
inline constexpr std::uint8_t kSelfNone = 0;
inline constexpr std::uint8_t kSelfRef = 1;
inline constexpr std::uint8_t kSelfRefMut = 2;
inline constexpr std::uint8_t kSelfValue = 3;
std::uint8_t self_kind_of(std::string_view text);
// Names in the order first added, each once. Short lists are searched; from
// `kSearched` names on a set answers, so adding n names costs O(n).
class UniqueNames {
 public:
  // Appends `name` unless it is already there; true when appended.
  bool add(std::string_view name);
  const std::vector<std::string>& names() const { return names_; }
  std::vector<std::string> take() { return std::move(names_); }

 private:
  static constexpr std::size_t kSearched = 16;
  std::vector<std::string> names_;
  std::unordered_set<std::string, LocalNameIndex::NameHash, std::equal_to<>> seen_;
};
struct PatternBindings {
  std::vector<std::string> names;  // each once, in source order
  std::string shape;               // the tokens, every bound name written "_"
};
// `parent_scoped`: whether the pattern node itself sits under a "scoped_identifier".
PatternBindings pattern_bindings(const RustWalkCtx& ctx, TSNode pattern,
                                 bool parent_scoped = false);

// Local bindings and patterns. A mark remembers a scope's entry state; restoring it
// drops the locals and local items declared since and puts the state's number back.
struct ScopeMark {
  std::size_t locals = 0;
  std::size_t items = 0;
  std::uint64_t generation = 0;
};
inline ScopeMark mark_scope(const RustWalkCtx& ctx) {
  return {ctx.locals.size(), ctx.local_items.size(), ctx.scope_generation};
}
void restore_scope(RustWalkCtx& ctx, ScopeMark mark);
OuterLocals enter_function_locals(RustWalkCtx& ctx);
void leave_function_locals(RustWalkCtx& ctx, OuterLocals outer);
void declare_locals(RustWalkCtx& ctx, const std::vector<std::string>& names);
void push_local_item(RustWalkCtx& ctx, std::string name);
void truncate_local_items(RustWalkCtx& ctx, std::size_t length);
bool is_local_item(const RustWalkCtx& ctx, std::string_view name);
// The innermost binding of `name` in `locals`; null when none is in scope.
const LocalBinding* find_local(const RustWalkCtx& ctx, std::string_view name);
// Appends `names` untyped, then types them through `pattern` when `type` is given.
void declare_pattern_locals(RustWalkCtx& ctx, TSNode pattern, const std::vector<std::string>& names,
                            const std::optional<LocalType>& type);
void set_binding_type(RustWalkCtx& ctx, std::size_t first, std::string_view name,
                      const LocalType& type);
void bind_pattern_types(RustWalkCtx& ctx, std::size_t first, TSNode pattern, const LocalType& type);
struct ArmBindings {
  std::vector<std::string> names;
  std::vector<std::string> shapes;
};
ArmBindings bind_match_arm(RustWalkCtx& ctx, TSNode arm, const std::optional<LocalType>& scrutinee);

// Call collection.
struct CalleeInfo {
  std::string name;
  std::vector<std::string> path_segments;
  std::vector<std::string> bounds;
  std::optional<std::string> qualifier;
  std::optional<LocalType> receiver;
  bool is_method = false;
  bool is_construct = false;
  bool is_complex = false;
  bool generic_qualifier = false;
};
CalleeInfo analyze_callee(RustWalkCtx& ctx, TSNode callee);
std::uint64_t count_named_non_comments(const std::vector<TSNode>& nodes);
void retain_named_non_comments(std::vector<TSNode>& nodes);
std::uint64_t argument_count(TSNode node);
std::string strip_generic_args(std::string_view text);
std::string last_path_segment(const RustWalkCtx& ctx, TSNode node);
// `call_display` of a callee text, reading only as much of a long callee as it shows.
std::string bounded_call_display(std::string_view callee);
Added collect_call(RustWalkCtx& ctx, TSNode node, std::uint64_t depth);
// The call records of calls inside collapsed code (no terms of their own).
void scan_collapsed_calls(RustWalkCtx& ctx, const std::vector<TSNode>& nodes);

// Receiver type inference. Values larger than this many nodes become Unknown.
inline constexpr std::uint64_t kMaxLocalTypeSize = 4096;
LocalType infer_expr_type(RustWalkCtx& ctx, TSNode node);
// `infer_expr_type`, with Unknown and TraitSet as nothing.
std::optional<LocalType> known_expr_type(RustWalkCtx& ctx, TSNode node);
std::optional<LocalType> collection_type(RustWalkCtx& ctx, TSNode type, const LocalType& source);
// The type a `let` gives its names: `chosen` when known, else what its `value` (a null node
// when it has none) shows.
std::optional<LocalType> let_binding_type(RustWalkCtx& ctx, std::optional<LocalType> chosen,
                                          TSNode value);
struct ClosureParameter {
  std::vector<std::string> names;
  std::string shape;
  TSNode parameter;
};
// Declares the closure's parameters in `locals`, typed by their written type or, for a
// closure handed to a known adaptor at `site`, by the item of the adaptor's receiver.
std::vector<ClosureParameter> bind_closure_parameters(RustWalkCtx& ctx, TSNode parameters,
                                                      const std::optional<ClosureSite>& site);

// Blocks and binding constructs; each returns the construct's term.
Added walk_block(RustWalkCtx& ctx, TSNode node, std::uint64_t depth);
Added walk_closure(RustWalkCtx& ctx, TSNode node, std::uint64_t depth,
                   const std::optional<ClosureSite>& site);
Added walk_for(RustWalkCtx& ctx, TSNode node, std::uint64_t depth);
Added walk_conditional(RustWalkCtx& ctx, TSNode node, std::uint64_t depth);
Added walk_let_condition(RustWalkCtx& ctx, TSNode node, std::uint64_t depth);
Added walk_match(RustWalkCtx& ctx, TSNode node, std::uint64_t depth);
// The generic walk of one node: a raw syntax node over its walked children, or a leaf.
Added walk_generic(RustWalkCtx& ctx, TSNode node, std::uint64_t depth);
// A function item met in code: an `anon` "fn" without its name, seeing no outer locals.
Added walk_nested_fn(RustWalkCtx& ctx, TSNode node, std::uint64_t depth);

// Type definitions, derives and module types.
void record_field_types(RustWalkCtx& ctx, TSNode body, const std::string& owner,
                        const std::string& prefix);
void record_field_type(RustWalkCtx& ctx, std::string owner, std::string field, TypeRecord record);
void record_derives(RustWalkCtx& ctx, const std::string& type_name,
                    const std::vector<TSNode>& attributes);
std::vector<std::string> derive_trait_names(std::string_view inner);
// The pre-pass over the whole file, before the item walk.
void scan_module_types(RustWalkCtx& ctx, TSNode root);

// Item handlers.
// What a named item's handler starts from: its name, body and visibility.
struct NamedItem {
  TSNode name;
  TSNode body;
  std::string name_text;
  std::uint8_t visibility;
};
// Nothing when the item has no name: the handler then leaves it to the fallback.
std::optional<NamedItem> named_item(const RustWalkCtx& ctx, TSNode item,
                                    const ItemContext& context);
// The same, from the item's children read already.
std::optional<NamedItem> named_item(const RustWalkCtx& ctx, TSNode item, const ItemContext& context,
                                    std::span<const TSNode> children);
using ItemResult = base::Result<std::optional<ir::NodeId>, ir::TermError>;
ItemResult fold_function(RustWalkCtx& ctx, TSNode item, const ItemContext& context,
                         const ItemPreamble& preamble);
// "struct_item" and "union_item" as "struct", "type_item" as "type".
ItemResult fold_type_definition(RustWalkCtx& ctx, TSNode item, const ItemContext& context,
                                const ItemPreamble& preamble);
ItemResult fold_module(RustWalkCtx& ctx, TSNode item, const ItemContext& context,
                       const ItemPreamble& preamble);
ItemResult fold_impl(RustWalkCtx& ctx, TSNode item, const ItemContext& context,
                     const ItemPreamble& preamble);
ItemResult fold_trait(RustWalkCtx& ctx, TSNode item, const ItemContext& context,
                      const ItemPreamble& preamble);
ItemResult fold_enum(RustWalkCtx& ctx, TSNode item, const ItemContext& context,
                     const ItemPreamble& preamble);
ItemResult fold_variant(RustWalkCtx& ctx, TSNode item, const ItemContext& context,
                        const ItemPreamble& preamble);
// "const_item" as "const", "static_item" as "static".
ItemResult fold_const_or_static(RustWalkCtx& ctx, TSNode item, const ItemContext& context,
                                const ItemPreamble& preamble);
ItemResult fold_macro_definition(RustWalkCtx& ctx, TSNode item, const ItemContext& context,
                                 const ItemPreamble& preamble);

inline constexpr ItemHandlers kDefaultItemHandlers{
    .module = fold_module,
    .impl = fold_impl,
    .trait = fold_trait,
    .enum_item = fold_enum,
    .variant = fold_variant,
    .const_item = fold_const_or_static,
    .static_item = fold_const_or_static,
    .macro_definition = fold_macro_definition,
    .struct_item = fold_type_definition,
    .type_item = fold_type_definition,
    .function = fold_function,
};

}  // namespace tolv::symbols::rust
