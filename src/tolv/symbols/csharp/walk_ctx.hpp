// tolv-symbols, C# adapter: the walk context of one file and the walkers that share it.
//
// `extract_csharp` folds one parsed C# file into its term: the declaration walk opens
// namespaces (one unit per dotted segment) and type declarations, splices the branches
// of `#if` regions into the enclosing level while keeping the conditions in force, and
// hands members, fields and enum members to the unit builder; the code walk turns
// bodies, initializers and directives into raw syntax. Every unit is laid out as its
// attribute terms, a sig group (the attributes again, the name, the header tokens) and
// a body group, and leaves its declaration details (attributes, conditions, bases,
// modifiers, the partial flag) for the file's `FileSymbols`. No calls, references or
// imports are recorded.
//
// Hostile input stays linear: declarations and code nest at most 160 deep before they
// collapse into one opaque node, and the namespace units that enclose a declaration at
// most 256 deep; the condition stack holds at most 160 entries and 4 KiB of text, and
// the header tokens that field declarators repeat are bounded by a few times the file's
// size. Leaf traversals use explicit stacks.
#pragma once

#include <tree_sitter/api.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tolv/base/result.hpp"
#include "tolv/ir/term.hpp"
#include "tolv/symbols/adapter.hpp"
#include "tolv/symbols/child_reader.hpp"
#include "tolv/symbols/context.hpp"

namespace tolv::symbols::csharp {

using Added = base::Result<ir::NodeId, ir::TermError>;
// A failed builder call, or nothing.
using Status = std::optional<ir::TermError>;

inline constexpr std::string_view kTarget = "tolv_symbols::csharp";
// The last depth walked normally; deeper nodes collapse.
inline constexpr std::uint32_t kMaxDepth = 160;
// A dotted namespace name opens one unit per segment without using up declaration depth,
// but each unit's reference repeats the names of the units around it, so the namespace
// units enclosing one point are bounded too (the references of a file stay within a few
// hundred times its size); a declaration that would pass the bound collapses.
inline constexpr std::uint32_t kMaxNamespaceUnits = 256;
// Field initializers and enum member values are walked from one level below this.
inline constexpr std::uint32_t kValueDepth = 80;
// Bounds of the condition stack; a branch that would pass either collapses.
inline constexpr std::size_t kMaxConditions = 160;
inline constexpr std::size_t kMaxConditionBytes = 4096;
// Term nodes the later declarators of field declarations may copy, per byte of source.
inline constexpr std::uint64_t kHeaderCopiesPerByte = 4;

// What the innermost enclosing declaration body is; it gives the default visibility.
enum class ContainerKind : std::uint8_t { Namespace = 0, Type = 1, Interface = 2, Enum = 3 };

struct AttrRecord {
  std::string name;
  std::string args;
  std::optional<std::string> attr_target;
};

struct DeclDetail {
  std::vector<AttrRecord> attributes;
  std::vector<std::string> conditions;
  std::vector<std::string> bases;
  std::vector<std::string> modifiers;
  bool partial = false;
};

// One tree cursor kept for a file and reset to each node it reads; a fresh cursor costs
// an allocation.
class FieldCursor {
 public:
  FieldCursor() = default;
  FieldCursor(const FieldCursor&) = delete;
  FieldCursor& operator=(const FieldCursor&) = delete;
  ~FieldCursor() {
    if (live_) ts_tree_cursor_delete(&cursor_);
  }
  // The cursor on `node`.
  TSTreeCursor& at(TSNode node) {
    if (live_) {
      ts_tree_cursor_reset(&cursor_, node);
    } else {
      cursor_ = ts_tree_cursor_new(node);
      live_ = true;
    }
    return cursor_;
  }

 private:
  TSTreeCursor cursor_{};
  bool live_ = false;
};

struct CsWalkCtx {
  CsWalkCtx(std::string_view path, std::string_view source)
      : ctx(path, "csharp", source),
        path(path),
        header_budget(kHeaderCopiesPerByte * source.size() + 1024) {}

  std::string_view text(TSNode n) const { return node_text(ctx.source(), n); }

  ExtractCtx ctx;
  std::vector<ContainerKind> container_kinds{ContainerKind::Namespace};
  // The namespace units (segments of the enclosing namespace names) around the walk.
  std::uint32_t namespace_units = 0;
  std::vector<std::string> conditions;
  std::size_t condition_bytes = 0;  // the texts of `conditions` together
  std::string_view path;
  // Each unit's details in the order its node was added.
  std::vector<std::pair<ir::NodeId, DeclDetail>> details;
  // Term nodes the later declarators of field declarations may still copy.
  std::uint64_t header_budget;
  // A stack the walkers share: a user appends past what is there and truncates back to
  // where it began (`ScratchFrame`), so nested users never disturb each other.
  std::vector<TSNode> scratch;
  ChildReader reader;
  // Term ids of the children of the code node being built, used the same way.
  std::vector<ir::NodeId> ids;
  // The cursor `split_header` reads children and their field names with, reset per node.
  FieldCursor header_cursor;
};

// The children of `node` in source order, read with the context's cursor.
inline std::vector<TSNode> children_of(CsWalkCtx& ctx, TSNode node) {
  std::vector<TSNode> out;
  out.reserve(ts_node_child_count(node));
  ctx.reader.append(node, out);
  return out;
}

// A declaration node split into attribute lists, header children (modifiers among
// them), body children and the modifier texts.
struct HeaderParts {
  std::vector<TSNode> attributes;
  std::vector<TSNode> header;
  std::vector<TSNode> body;
  std::vector<std::string> modifiers;
};

struct UnitSpec {
  std::string name;
  std::vector<std::string> bases;
  std::optional<std::string> qualifier;
  std::optional<std::string> implements;
  std::string_view kind;
  std::string_view visibility;
  TSNode name_node;
};

struct UnitDraft {
  std::string name;
  std::vector<ir::NodeId> leading;
  std::vector<ir::NodeId> sig;
  std::vector<ir::NodeId> body;
  DeclDetail detail;
  std::optional<std::string> qualifier;
  std::optional<std::string> implements;
  std::string_view kind;
  std::string_view visibility;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
};

// Appends the added node to `out`, or hands the error back.
inline Status push(Added added, std::vector<ir::NodeId>& out) {
  if (!added) return added.error();
  out.push_back(*added);
  return {};
}

inline TSNode child_by_field(TSNode n, std::string_view name) {
  return ts_node_child_by_field_name(n, name.data(), static_cast<std::uint32_t>(name.size()));
}
inline bool kind_is(TSNode n, std::string_view kind) { return ts_node_type(n) == kind; }
// A token the parser made up. Some are not flagged missing (an aliased identifier), but a
// leaf holding an error is never real text.
inline bool is_missing_node(TSNode n) {
  return ts_node_is_missing(n) ||
         (ts_node_child_count(n) == 0 && ts_node_has_error(n) && !ts_node_is_error(n));
}
// An error node or a made-up token: a gap in place of the node.
inline bool is_broken_node(TSNode n) { return ts_node_is_error(n) || is_missing_node(n); }

// Declaration walk (declarations.cpp).
Status walk_declarations(CsWalkCtx& ctx, const std::vector<TSNode>& nodes,
                         std::uint32_t container_end, std::uint32_t depth,
                         std::vector<ir::NodeId>& out);
Added walk_code_node(CsWalkCtx& ctx, TSNode node, std::uint32_t depth);
// Each node at `depth` + 1.
Status walk_code_nodes(CsWalkCtx& ctx, const std::vector<TSNode>& nodes, std::uint32_t depth,
                       std::vector<ir::NodeId>& out);
Added collapse_subtree(CsWalkCtx& ctx, TSNode node);
// "missing" for a missing node, else "parse-error".
Added push_parse_hole(CsWalkCtx& ctx, TSNode node);
Added push_unmodelled_hole(CsWalkCtx& ctx, TSNode node, std::string_view what);
// A hole for every error and missing node below `node` (itself included), outermost
// first; nothing below a hole is visited.
Status holes_below(CsWalkCtx& ctx, TSNode node, std::vector<ir::NodeId>& out);
// The default visibility of what the innermost container declares.
std::string_view default_visibility(const CsWalkCtx& ctx);

// Members and unit building (members.cpp).
HeaderParts split_header(CsWalkCtx& ctx, TSNode node, std::string_view body_field);
Status build_attributes(CsWalkCtx& ctx, const std::vector<TSNode>& lists,
                        std::vector<ir::NodeId>& terms, std::vector<AttrRecord>* records);
Status flatten_tokens(CsWalkCtx& ctx, TSNode node, std::vector<ir::NodeId>& out);
Added build_declaration_unit(CsWalkCtx& ctx, TSNode node, const HeaderParts& parts,
                             UnitSpec spec, std::vector<ir::NodeId> body);
Added build_csharp_unit(CsWalkCtx& ctx, UnitDraft draft);
std::string_view csharp_visibility(const std::vector<std::string>& modifiers,
                                   std::string_view fallback, bool force_public);
Added walk_member(CsWalkCtx& ctx, TSNode node, std::uint32_t depth);
Status walk_field_declaration(CsWalkCtx& ctx, TSNode node, std::vector<ir::NodeId>& out);
Added walk_enum_member(CsWalkCtx& ctx, TSNode node);
std::string operator_name(std::string_view token);
std::string normalize_type_text(std::string_view text);

}  // namespace tolv::symbols::csharp
