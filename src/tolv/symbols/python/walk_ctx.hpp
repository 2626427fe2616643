// tolv-symbols, Python adapter: the walk context of one file and the walkers that share it.
//
// `extract_python` folds one parsed Python file into its term: the statement walk turns
// classes, functions and methods into units (doc node, decorators, sig group, body
// group) and everything else into expression terms, comments, holes or raw syntax; calls
// become `apply` terms and call records with the bare names passed to them; imports
// become raw import nodes and import records. Everything the walk remembers lives in
// one `PyWalkCtx`, dropped when the file is done.
//
// Depth a file controls never becomes call-stack depth beyond a constant: the statement
// walk recurses at most `kMaxDepth` levels and collapses what lies deeper into one
// opaque node; the name pre-scan, the call collection, the leaf flattening and the hole
// search keep explicit stacks. Any syntax error the tree holds leaves a gap hole in the
// term, so a broken file is never reported Complete.
#pragma once

#include <tree_sitter/api.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "tolv/base/result.hpp"
#include "tolv/ir/term.hpp"
#include "tolv/symbols/adapter.hpp"
#include "tolv/symbols/child_reader.hpp"
#include "tolv/symbols/code_walk.hpp"
#include "tolv/symbols/context.hpp"

namespace tolv::symbols::python {

using Added = base::Result<ir::NodeId, ir::TermError>;
// A failed builder call, or nothing.
using Status = std::optional<ir::TermError>;

inline constexpr std::string_view kTarget = "tolv_symbols::python";
// Nodes deeper than this collapse into one opaque node each.
inline constexpr std::uint64_t kMaxDepth = 160;

// The grammar kinds the walk tells apart, by symbol.
enum class Kind : std::uint8_t {
  Other,
  Comment,
  Call,
  Identifier,
  Attribute,
  KeywordArgument,
  Lambda,
  String,
  ConcatenatedString,
  Interpolation,
  ClassDefinition,
  FunctionDefinition,
  DecoratedDefinition,
  Decorator,
  ImportStatement,
  ImportFromStatement,
  FutureImportStatement,
  AliasedImport,
  WildcardImport,
  MatchStatement,
  Type,
  DottedName,
  GlobalStatement,
  NonlocalStatement,
  Assignment,
  AugmentedAssignment,
  ForStatement,
  ForInClause,
  NamedExpression,
  AsPattern,
  ExceptClause,
  CaseClause,
  CasePattern,
  Subscript,
  ExpressionStatement,
  ArgumentList,
  GeneratorExpression,
  KeywordSeparator,
  PositionalSeparator,
  TypedParameter,
  DefaultParameter,
  TypedDefaultParameter,
};

// The grammar fields the walk reads.
enum class Field : std::uint8_t {
  Alias,
  Arguments,
  Attribute,
  Body,
  Definition,
  Function,
  Left,
  ModuleName,
  Name,
  Object,
  Parameters,
  ReturnType,
  Superclasses,
  Value,
};
inline constexpr std::size_t kFieldCount = 14;

// The kind of every symbol of one grammar and the ids of the fields the walk reads;
// built once per grammar, so the walk never looks a name up.
class KindTable {
 public:
  explicit KindTable(const TSLanguage* language);
  const TSLanguage* language() const { return language_; }
  Kind of(TSNode node) const {
    const TSSymbol s = ts_node_symbol(node);
    return s < kinds_.size() ? kinds_[s] : Kind::Other;
  }
  // 0 when the grammar has no such field (a child looked up by it is then null).
  TSFieldId field_id(Field f) const { return fields_[static_cast<std::size_t>(f)]; }
  // The node's kind text (`ts_node_type`), held once per symbol.
  std::string_view type_name(TSNode node) const {
    const TSSymbol s = ts_node_symbol(node);
    return s < names_.size() ? std::string_view(names_[s]) : std::string_view(ts_node_type(node));
  }

 private:
  const TSLanguage* language_;
  std::vector<Kind> kinds_;
  std::vector<std::string> names_;
  TSFieldId fields_[kFieldCount] = {};
};

// The table for the grammar of `root`.
const KindTable& kind_table_for(TSNode root, std::optional<KindTable>& local);

struct UnitFrame {
  std::uint64_t slot = 0;
  bool is_class = false;
};

struct PyCallee {
  std::string name;
  std::vector<std::string> path_segments;
  std::optional<std::string> qualifier;
  std::optional<LocalType> receiver;
  bool is_method = false;
  bool is_complex = false;
};

// One call, or one bare name passed as an argument.
struct PyCallRecord {
  std::string name;
  std::vector<std::string> path_segments;
  std::string display;
  std::optional<std::string> qualifier;
  std::optional<LocalType> receiver;
  std::optional<ir::NodeId> callee_term;
  std::uint64_t caller_slot = 0;
  std::uint64_t arity = 0;
  std::uint32_t line = 0;
  bool is_reference = false;
  bool is_method = false;
};

struct PyImportRecord {
  std::optional<std::uint64_t> scope_slot;
  std::string local;
  std::string target;
  std::string import_path;
};

// Names are views into the source text.
using NameList = std::vector<std::string_view>;
using NameSet = std::unordered_set<std::string_view>;

struct PyWalkCtx {
  PyWalkCtx(std::string_view path, std::string_view source, const KindTable& kinds)
      : ctx(path, "python", source), path(path), kinds(kinds) {
    unit_slots.emplace_back();
  }

  ExtractCtx ctx;
  std::vector<std::optional<ir::NodeId>> unit_slots;
  std::vector<UnitFrame> unit_stack;
  std::vector<NameSet> scope_names;
  std::vector<PyCallRecord> call_records;
  std::vector<PyImportRecord> import_records;
  std::string_view path;
  bool expression_mode = true;
  const KindTable& kinds;

  // Scratch stacks the walkers share: a user appends past what is there and truncates
  // back to where it began (`ScratchFrame`), so nested users never disturb each other.
  mutable std::vector<TSNode> scratch;
  mutable ChildReader reader;
  // Term ids gathered for the node being built, used the same way (`IdFrame`).
  std::vector<ir::NodeId> ids;

  std::string_view text(TSNode node) const { return node_text(ctx.source(), node); }
  Kind kind(TSNode node) const { return kinds.of(node); }
  std::string_view type_name(TSNode node) const { return kinds.type_name(node); }
  TSNode field(TSNode node, Field f) const {
    return ts_node_child_by_field_id(node, kinds.field_id(f));
  }
  // Appends the children of `node` to `out` in source order.
  void append_children(TSNode node, std::vector<TSNode>& out) const { reader.append(node, out); }
  std::uint64_t reserve_slot() {
    unit_slots.emplace_back();
    return unit_slots.size() - 1;
  }
  // The slot of the innermost enclosing definition, 0 (the file) at module level.
  std::uint64_t current_slot() const { return unit_stack.empty() ? 0 : unit_stack.back().slot; }
  bool in_scope(std::string_view name) const {
    for (const NameSet& s : scope_names) {
      if (s.contains(name)) return true;
    }
    return false;
  }
};

// The term ids a node's builder gathers on `PyWalkCtx::ids`, from where the frame began;
// dropped again when it goes. Nested frames above it come and go while it is open.
class IdFrame {
 public:
  explicit IdFrame(PyWalkCtx& ctx) : ids_(ctx.ids), base_(ids_.size()) {}
  IdFrame(const IdFrame&) = delete;
  IdFrame& operator=(const IdFrame&) = delete;
  ~IdFrame() { ids_.resize(base_); }
  void push(ir::NodeId id) { ids_.push_back(id); }
  // The gathered ids; valid until the next push.
  std::span<const ir::NodeId> ids() const {
    return std::span<const ir::NodeId>(ids_).subspan(base_);
  }
  // The stack itself, for the helpers that append to a vector.
  std::vector<ir::NodeId>& stack() { return ids_; }

 private:
  std::vector<ir::NodeId>& ids_;
  std::size_t base_;
};

// A node of operator `op` with one payload text, or a raw Python syntax node, spanning
// `node`; the texts are copied by the builder, so views into the source do.
inline Added push_op(PyWalkCtx& ctx, ir::Op op, std::string_view text, TSNode node,
                     std::span<const ir::NodeId> children = {}) {
  return ctx.ctx.builder().add_node(ir::NodeKindView::op_texts(op, text), node_span(ctx.ctx, node),
                                    children);
}
inline Added push_syntax(PyWalkCtx& ctx, std::string_view kind, TSNode node,
                         std::span<const ir::NodeId> children) {
  return push_syntax_term(ctx.ctx, "python", kind, 2, node, children);
}

// A child that is absent, or stands in for a token the parser had to invent.
inline bool absent(TSNode node) { return ts_node_is_null(node) || ts_node_is_missing(node); }
inline bool is_broken(TSNode node) { return ts_node_is_error(node) || ts_node_is_missing(node); }
// Pushes the children of `node` last first, so that popping visits them in order. Read
// with a cursor: indexing children one by one is quadratic in a node's width.
inline void push_children_reversed(const PyWalkCtx& ctx, std::vector<TSNode>& stack, TSNode node) {
  const std::size_t base = stack.size();
  ctx.append_children(node, stack);
  std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(base), stack.end());
}
inline std::uint32_t line_of(TSNode node) {
  const std::uint64_t line = std::uint64_t{ts_node_start_point(node).row} + 1;
  return line > 4294967295u ? 4294967295u : static_cast<std::uint32_t>(line);
}

// Frame: the scope pre-scan.
NameList scope_bound_names(const PyWalkCtx& ctx, NameList initial,
                           const std::vector<TSNode>& statements);
// Every identifier below `node` in source order, leaving out comments, attributes and
// subscripts.
void pattern_names(const PyWalkCtx& ctx, TSNode node, NameList& out);

// Holes. `hole_term` logs "python hole"; `holes_below` adds one hole per error or
// missing node in the subtree, leaving out the subtree of `skip`; `holes_beside` does
// so for the children of `node` other than `covered`, whose errors other terms show.
Added hole_term(PyWalkCtx& ctx, TSNode node);
Status holes_below(PyWalkCtx& ctx, TSNode node, std::vector<ir::NodeId>& out,
                   TSNode skip = TSNode{});
Status holes_beside(PyWalkCtx& ctx, TSNode node, std::initializer_list<TSNode> covered,
                    std::vector<ir::NodeId>& out);
// The code leaves of `node` as lits in source order; an error subtree becomes one
// "parse-error" hole and a missing token a "missing" hole.
Status flat_leaves(PyWalkCtx& ctx, TSNode node, std::vector<ir::NodeId>& out);

// Statement walk.
Added walk_statement(PyWalkCtx& ctx, TSNode node, std::uint64_t depth);
Added walk_generic(PyWalkCtx& ctx, TSNode node, std::uint64_t depth);
void collect_calls_in(PyWalkCtx& ctx, TSNode node);

// Units, parameters and docstrings.
Added build_unit(PyWalkCtx& ctx, std::uint64_t slot, TSNode span, std::string kind,
                 std::string name, std::string_view visibility, std::optional<ir::NodeId> doc,
                 const std::vector<TSNode>& decorators, std::vector<ir::NodeId> sig_parts,
                 std::vector<ir::NodeId> body, NameList binders);
Status sig_parts(PyWalkCtx& ctx, TSNode name, std::initializer_list<TSNode> signature,
                 std::vector<ir::NodeId>& out);
NameList parameter_names(const PyWalkCtx& ctx, TSNode parameters);
// The docstring statement, removed from `statements`; a null node when there is none.
TSNode split_docstring(const PyWalkCtx& ctx, std::vector<TSNode>& statements);
// The string node of a docstring statement, or a null node.
TSNode docstring_of(const PyWalkCtx& ctx, TSNode statement);
Added build_doc_facet(PyWalkCtx& ctx, TSNode string);
std::string clean_docstring(std::string_view text);
std::string_view python_visibility(std::string_view name);

// Calls.
PyCallee classify_py_callee(const PyWalkCtx& ctx, TSNode callee);
Added build_call_term(PyWalkCtx& ctx, TSNode call, std::uint64_t depth);
void record_call(PyWalkCtx& ctx, TSNode call, std::optional<ir::NodeId> callee_term);
Added build_decorator_attr(PyWalkCtx& ctx, TSNode decorator);

// Imports.
Added walk_import(PyWalkCtx& ctx, TSNode node);

}  // namespace tolv::symbols::python
