// The C# declaration walk: dispatch by node kind, `#if` regions spliced into their
// level, namespaces, type declarations and delegates, the code walk into raw syntax,
// holes, and the collapse of what lies below the depth limit.
#include <algorithm>
#include <array>
#include <span>

#include "tolv/log/event.hpp"
#include "tolv/symbols/code_walk.hpp"
#include "tolv/symbols/csharp/walk_ctx.hpp"

namespace tolv::symbols::csharp {
namespace {

// Lets `collapse_subtree` tell whether the code it flattens held declarations. Local functions are
// in the list because `walk_code_node` hands them to `walk_member` just as methods are.
bool is_declaration_kind(std::string_view kind) {
  static constexpr std::array<std::string_view, 21> kKinds = {
      "namespace_declaration",
      "file_scoped_namespace_declaration",
      "class_declaration",
      "struct_declaration",
      "record_declaration",
      "record_struct_declaration",
      "interface_declaration",
      "enum_declaration",
      "delegate_declaration",
      "method_declaration",
      "constructor_declaration",
      "destructor_declaration",
      "operator_declaration",
      "conversion_operator_declaration",
      "indexer_declaration",
      "property_declaration",
      "event_declaration",
      "field_declaration",
      "event_field_declaration",
      "enum_member_declaration",
      "local_function_statement",
  };
  return std::find(kKinds.begin(), kKinds.end(), kind) != kKinds.end();
}

std::string joined_conditions(const std::vector<std::string>& conditions) {
  std::string out = "[";
  for (std::size_t i = 0; i < conditions.size(); ++i) {
    if (i > 0) out += ", ";
    out += conditions[i];
  }
  out += ']';
  return out;
}

// Pieces of a dotted name without the whitespace and a leading "global::".
std::string namespace_text(const CsWalkCtx& ctx, TSNode name) {
  std::string text = strip_whitespace(ctx.text(name));
  if (std::string_view(text).starts_with("global::")) text.erase(0, 8);
  return text;
}

// This must agree with the number of pieces that `build_namespace_units` cuts: "N.M.K" has two
// dots and gives 3, and an empty text gives 1, matching its single empty piece.
std::size_t segment_count(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '.')) + 1;
}

// Whether `segments` more namespace units fit around what the walk is in.
bool namespace_units_fit(const CsWalkCtx& ctx, std::size_t segments) {
  // The subtraction relies on `namespace_units` staying within the bound, which both namespace
  // walks keep by asking here before they add their segments.
  return segments <= kMaxNamespaceUnits - ctx.namespace_units;
}

// One namespace unit per segment of the name, the first holding the second and so on,
// the last holding `body`; all span [start, end).
Added build_namespace_units(CsWalkCtx& ctx, TSNode node, std::uint32_t start, std::uint32_t end,
                            std::vector<ir::NodeId> body) {
  const TSNode name = child_by_field(node, "name");
  const std::string text = namespace_text(ctx, name);
  std::vector<std::string_view> pieces;
  std::size_t from = 0;
  for (;;) {
    const std::size_t dot = text.find('.', from);
    pieces.push_back(std::string_view(text).substr(
        from, dot == std::string::npos ? std::string::npos : dot - from));
    if (dot == std::string::npos) break;
    from = dot + 1;
  }
  std::optional<ir::NodeId> inner;
  // Built from the last segment outwards, since a unit needs the id of what it holds: for "N.M", M
  // takes the body first and N then takes M. The condition tests `i` before lowering it, so index
  // 0 is still handled and the loop ends without wrapping.
  for (std::size_t i = pieces.size(); i-- > 0;) {
    // Each segment's literal carries the span of the whole dotted name.
    auto lit = push_lit_term(ctx.ctx, "name", pieces[i], name);
    if (!lit) return lit;
    UnitDraft draft;
    draft.name = std::string(pieces[i]);
    draft.sig = {*lit};
    if (inner) {
      draft.body = {*inner};
    } else {
      // Reached in the first round alone, while `inner` is unset, so `body` is moved just once.
      draft.body = std::move(body);
    }
    draft.kind = "namespace";
    draft.visibility = "public";
    draft.start = start;
    draft.end = end;
    auto unit = build_csharp_unit(ctx, std::move(draft));
    if (!unit) return unit;
    inner = *unit;
  }
  // The split yields at least one piece, even for an empty name, so `inner` is set here.
  return *inner;
}

// Holes for the broken parts of a namespace declaration outside its body (its name
// among them), which the units do not keep as tokens.
Status namespace_holes(CsWalkCtx& ctx, TSNode node, TSNode body, std::vector<ir::NodeId>& out) {
  const ScratchFrame children(ctx, node);
  for (std::size_t i = children.begin(); i < children.end(); ++i) {
    const TSNode c = children[i];
    // A braced body is left out because `walk_declarations` records the gaps in it, and searching
    // it here would record them twice. The file-scoped form passes a null body, so all its
    // children are searched.
    if (!ts_node_is_null(body) && ts_node_eq(c, body)) continue;
    if (Status e = holes_below(ctx, c, out)) return e;
  }
  return {};
}

// `namespace N.M { ... }`: the body is one level below the declaration however many
// segments the name has. A name whose units would pass the bound on enclosing namespace
// units collapses the whole declaration.
Status walk_namespace(CsWalkCtx& ctx, TSNode node, std::uint32_t depth,
                      std::vector<ir::NodeId>& out) {
  const TSNode name = child_by_field(node, "name");
  const TSNode body = child_by_field(node, "body");
  // Without a name or a body there is nothing to build units from, so one hole stands for the
  // whole declaration.
  if (ts_node_is_null(name) || ts_node_is_null(body)) return push(push_parse_hole(ctx, node), out);
  const std::size_t segments = segment_count(namespace_text(ctx, name));
  if (!namespace_units_fit(ctx, segments)) return push(collapse_subtree(ctx, node), out);
  std::vector<ir::NodeId> inner;
  if (Status e = namespace_holes(ctx, node, body, inner)) return e;
  // The container kind sets the default visibility of what is declared inside, and the unit count
  // bounds further nesting: "A.B" at the top level raises it from 0 to 2 for the walk of the body.
  ctx.container_kinds.push_back(ContainerKind::Namespace);
  ctx.namespace_units += static_cast<std::uint32_t>(segments);
  Status e =
      walk_declarations(ctx, children_of(ctx, body), ts_node_end_byte(body), depth + 1, inner);
  // Both changes are undone before the error is looked at, so a failed walk leaves the context as
  // it found it.
  ctx.namespace_units -= static_cast<std::uint32_t>(segments);
  ctx.container_kinds.pop_back();
  if (e) return e;
  // The units come last because they need the ids of the finished body.
  return push(build_namespace_units(ctx, node, ts_node_start_byte(node), ts_node_end_byte(node),
                                    std::move(inner)),
              out);
}

// `namespace N.M;` over `rest`, the siblings after it, up to the container's end.
// Returns false when the declaration has no name and `rest` is still to be walked.
base::Result<bool, ir::TermError> walk_file_scoped(CsWalkCtx& ctx, TSNode node,
                                                   const std::vector<TSNode>& rest,
                                                   std::uint32_t container_end,
                                                   std::uint32_t depth,
                                                   std::vector<ir::NodeId>& out) {
  const TSNode name = child_by_field(node, "name");
  if (ts_node_is_null(name)) {
    if (Status e = push(push_parse_hole(ctx, node), out)) return base::fail(*e);
    return false;
  }
  const std::size_t segments = segment_count(namespace_text(ctx, name));
  if (!namespace_units_fit(ctx, segments)) {
    // What follows belongs to the namespace, so it collapses too rather than appear
    // outside it under another reference.
    if (Status e = push(collapse_subtree(ctx, node), out)) return base::fail(*e);
    // A depth past the limit makes `walk_declarations` collapse each named node in `rest`, while
    // tokens the parser made up still become holes.
    if (Status e = walk_declarations(ctx, rest, container_end, kMaxDepth + 1, out))
      return base::fail(*e);
    return true;
  }
  std::vector<ir::NodeId> inner;
  if (Status e = namespace_holes(ctx, node, TSNode{}, inner)) return base::fail(*e);
  ctx.container_kinds.push_back(ContainerKind::Namespace);
  ctx.namespace_units += static_cast<std::uint32_t>(segments);
  Status e = walk_declarations(ctx, rest, container_end, depth + 1, inner);
  ctx.namespace_units -= static_cast<std::uint32_t>(segments);
  ctx.container_kinds.pop_back();
  if (e) return base::fail(*e);
  // The following siblings lie outside the declaration's own node, so the units reach to
  // `container_end` in order to cover them.
  if (Status f = push(build_namespace_units(ctx, node, ts_node_start_byte(node), container_end,
                                            std::move(inner)),
                      out))
    return base::fail(*f);
  // Tells `walk_declarations` that `rest` is used up.
  return true;
}

// The "name" field child of a type or delegate declaration; without a usable one the
// declaration becomes a hole in `out` and the result is a null node.
TSNode declaration_name(CsWalkCtx& ctx, TSNode node, std::vector<ir::NodeId>& out, Status& e) {
  // On success `e` is left alone. On a null result the caller returns `e`, which is empty once the
  // hole has been stored, so the walk goes on with the next declaration.
  const TSNode name = child_by_field(node, "name");
  if (ts_node_is_null(name) || is_missing_node(name)) {
    // A missing name token has a place of its own for the hole; with no name node at all, the hole
    // spans the declaration.
    e = push(push_parse_hole(ctx, ts_node_is_null(name) ? node : name), out);
    return TSNode{};
  }
  return name;
}

// Works in a fixed order: name, header, body, base types, then the unit that ties them together. A
// type without a body part ends up with an empty `body`.
Status walk_type_declaration(CsWalkCtx& ctx, TSNode node, std::string_view kind,
                             std::uint32_t depth, std::vector<ir::NodeId>& out) {
  Status e;
  const TSNode name = declaration_name(ctx, node, out, e);
  if (ts_node_is_null(name)) return e;
  HeaderParts parts = split_header(ctx, node, {});
  // Worked out before the body's kind is pushed, so the default comes from the container around
  // the type: "crate" for a class in a namespace, "private" for one nested in a class.
  const std::string_view visibility =
      csharp_visibility(parts.modifiers, default_visibility(ctx), false);
  // This choice sets the default for the members: public in an enum or interface, private in the
  // other types.
  const ContainerKind body_kind = kind == "enum"        ? ContainerKind::Enum
                                  : kind == "interface" ? ContainerKind::Interface
                                                        : ContainerKind::Type;
  std::vector<ir::NodeId> body;
  for (TSNode b : parts.body) {
    ctx.container_kinds.push_back(body_kind);
    Status e = walk_declarations(ctx, children_of(ctx, b), ts_node_end_byte(b), depth + 1, body);
    // Popped before the error test so that the stack stays balanced on failure too.
    ctx.container_kinds.pop_back();
    if (e) return e;
  }
  std::vector<std::string> bases;
  for (TSNode h : parts.header) {
    if (!kind_is(h, "base_list")) continue;
    const std::uint32_t count = ts_node_named_child_count(h);
    for (std::uint32_t i = 0; i < count; ++i) {
      const TSNode b = ts_node_named_child(h, i);
      // These are named children of the base list as well, but they name no base type.
      if (kind_is(b, "comment") || kind_is(b, "argument_list")) continue;
      TSNode named = b;
      if (kind_is(b, "primary_constructor_base_type")) {
        if (ts_node_named_child_count(b) == 0) continue;
        // A base with constructor arguments wraps the type, so its first named child is taken and
        // `Base(x)` is recorded as "Base".
        named = ts_node_named_child(b, 0);
      }
      // White space is removed so that `List< T >` and `List<T>` give the same text.
      bases.push_back(strip_whitespace(ctx.text(named)));
    }
  }
  UnitSpec spec{std::string(ctx.text(name)), std::move(bases), std::nullopt, std::nullopt, kind,
                visibility, name};
  return push(build_declaration_unit(ctx, node, parts, std::move(spec), std::move(body)), out);
}

// Follows the steps of `walk_type_declaration`, but with no body to walk it pushes no container
// kind and needs no depth.
Status walk_delegate(CsWalkCtx& ctx, TSNode node, std::vector<ir::NodeId>& out) {
  Status e;
  const TSNode name = declaration_name(ctx, node, out, e);
  if (ts_node_is_null(name)) return e;
  HeaderParts parts = split_header(ctx, node, {});
  const std::string_view visibility =
      csharp_visibility(parts.modifiers, default_visibility(ctx), false);
  UnitSpec spec{std::string(ctx.text(name)), {}, std::nullopt, std::nullopt, "delegate",
                visibility, name};
  return push(build_declaration_unit(ctx, node, parts, std::move(spec), {}), out);
}

// The branches of an `#if` chain in order, each walked with the negations of the
// conditions before it and its own condition on top of the enclosing ones. A branch
// that would pass the bounds of the stack collapses with every later branch.
Status walk_region(CsWalkCtx& ctx, TSNode region, std::uint32_t container_end,
                   std::uint32_t depth, std::vector<ir::NodeId>& out) {
  // Holds the conditions of earlier branches without their negation, which is added when they are
  // pushed for a later branch.
  std::vector<std::string> passed;
  std::size_t passed_bytes = 0;
  for (TSNode branch = region; !ts_node_is_null(branch);
       branch = child_by_field(branch, "alternative")) {
    const TSNode condition = child_by_field(branch, "condition");
    // Stays empty for a branch without a condition, such as `#else`, which then stands under the
    // negations alone.
    std::optional<std::string> own;
    if (!ts_node_is_null(condition)) own = squash_whitespace(ctx.text(condition));
    const std::size_t entries = passed.size() + (own ? 1 : 0);
    // The 3 counts the characters of "!(" and ")" around each negated condition. After "A" and
    // "BC", a branch with "D" needs 3 + 3 * 2 + 1 = 10 bytes, the length of "!(A)", "!(BC)" and
    // "D" together.
    const std::size_t bytes = passed_bytes + 3 * passed.size() + (own ? own->size() : 0);
    if (ctx.conditions.size() + entries > kMaxConditions ||
        ctx.condition_bytes + bytes > kMaxConditionBytes) {
      // Nothing has been pushed for this branch yet, so there is nothing to undo. Later branches
      // hang below this one as its alternative, so a single collapse takes them in.
      return push(collapse_subtree(ctx, branch), out);
    }
    const std::size_t before = ctx.conditions.size();
    const std::size_t before_bytes = ctx.condition_bytes;
    // For `#if A`, `#elif B`, `#else` the three branches are walked under [A], [!(A), B] and
    // [!(A), !(B)].
    for (const std::string& p : passed) ctx.conditions.push_back("!(" + p + ")");
    if (own) ctx.conditions.push_back(*own);
    ctx.condition_bytes += bytes;
    TOLV_TRACE(kTarget, "csharp conditional branch", {"path", ctx.path},
               {"conds", joined_conditions(ctx.conditions)});

    const TSNode alternative = child_by_field(branch, "alternative");
    std::vector<TSNode> children;
    Status e;
    const ScratchFrame branch_children(ctx, branch);
    for (std::size_t i = branch_children.begin(); i < branch_children.end(); ++i) {
      const TSNode c = branch_children[i];
      if (!ts_node_is_null(condition) && ts_node_eq(c, condition)) {
        // The condition declares nothing, so just its broken parts are kept, as holes.
        e = holes_below(ctx, c, out);
        // Leaves the loop rather than the function, so the conditions and their byte count are
        // still restored below.
        if (e) break;
        continue;
      }
      // The next round of the outer loop walks the alternative; keeping it here would walk it
      // twice, the first time under this branch's condition.
      if (!ts_node_is_null(alternative) && ts_node_eq(c, alternative)) continue;
      children.push_back(c);
    }
    if (!e) e = walk_declarations(ctx, children, container_end, depth + 1, out);
    // Cuts off what this branch pushed, so the next one starts from the enclosing conditions
    // again.
    ctx.conditions.resize(before);
    ctx.condition_bytes = before_bytes;
    if (e) return e;
    // Recorded after the walk, because the condition holds inside its own branch and is negated
    // only in those that follow.
    if (own) {
      passed_bytes += own->size();
      passed.push_back(std::move(*own));
    }
  }
  return {};
}

// These kinds go to `walk_member` from the declaration level. Fields and enum members have walkers
// of their own, and local functions are reached through `walk_code_node`.
bool is_member_kind(std::string_view kind) {
  static constexpr std::array<std::string_view, 8> kKinds = {
      "method_declaration",   "constructor_declaration",         "destructor_declaration",
      "operator_declaration", "conversion_operator_declaration", "indexer_declaration",
      "property_declaration", "event_declaration",
  };
  return std::find(kKinds.begin(), kKinds.end(), kind) != kKinds.end();
}

}  // namespace

// Only the innermost container counts, and an empty stack means the top level. An enum nested in a
// class is itself "private" by default, while its members are "public".
std::string_view default_visibility(const CsWalkCtx& ctx) {
  if (ctx.container_kinds.empty()) return "crate";
  switch (ctx.container_kinds.back()) {
    case ContainerKind::Namespace:
      return "crate";
    case ContainerKind::Type:
      return "private";
    case ContainerKind::Interface:
    case ContainerKind::Enum:
      return "public";
  }
  return "crate";
}

// Walks one level of siblings and appends their terms to `out` in order. The tests build on each
// other: made-up tokens come before the skip of unnamed nodes, and the depth limit comes before
// the dispatch by kind. The first error ends the walk, with earlier ids left in `out`.
Status walk_declarations(CsWalkCtx& ctx, const std::vector<TSNode>& nodes,
                         std::uint32_t container_end, std::uint32_t depth,
                         std::vector<ir::NodeId>& out) {
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const TSNode node = nodes[i];
    // A token the parser made up is a gap even when it is punctuation.
    if (is_missing_node(node)) {
      if (Status e = push(push_parse_hole(ctx, node), out)) return e;
      continue;
    }
    if (!ts_node_is_named(node)) continue;
    if (depth > kMaxDepth) {
      if (Status e = push(collapse_subtree(ctx, node), out)) return e;
      continue;
    }
    const std::string_view kind = ts_node_type(node);
    Status e;
    if (kind == "comment") {
      e = push(push_text_term(ctx.ctx, node), out);
    } else if (ts_node_is_error(node)) {
      e = push(push_parse_hole(ctx, node), out);
    } else if (kind == "preproc_if") {
      e = walk_region(ctx, node, container_end, depth, out);
    } else if (kind == "namespace_declaration") {
      e = walk_namespace(ctx, node, depth, out);
    } else if (kind == "file_scoped_namespace_declaration") {
      // A file-scoped namespace takes in all later siblings, so they are handed over as a list of
      // their own.
      const std::vector<TSNode> rest(nodes.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                     nodes.end());
      auto done = walk_file_scoped(ctx, node, rest, container_end, depth, out);
      if (!done) return done.error();
      // The siblings now sit inside the namespace, and going on would add them a second time.
      // After a nameless declaration the result is false and the loop walks them here.
      if (*done) return {};
    } else if (kind == "class_declaration") {
      e = walk_type_declaration(ctx, node, "class", depth, out);
    } else if (kind == "struct_declaration") {
      e = walk_type_declaration(ctx, node, "struct", depth, out);
    } else if (kind == "record_declaration" || kind == "record_struct_declaration") {
      e = walk_type_declaration(ctx, node, "record", depth, out);
    } else if (kind == "interface_declaration") {
      e = walk_type_declaration(ctx, node, "interface", depth, out);
    } else if (kind == "enum_declaration") {
      e = walk_type_declaration(ctx, node, "enum", depth, out);
    } else if (kind == "delegate_declaration") {
      e = walk_delegate(ctx, node, out);
    } else if (is_member_kind(kind)) {
      e = push(walk_member(ctx, node, depth), out);
    } else if (kind == "field_declaration" || kind == "event_field_declaration") {
      e = walk_field_declaration(ctx, node, out);
    } else if (kind == "enum_member_declaration") {
      e = push(walk_enum_member(ctx, node), out);
    } else if (kind == "using_directive" || kind == "extern_alias_directive" ||
               kind == "global_attribute" ||
               (kind.starts_with("preproc_") && kind != "preproc_elif" && kind != "preproc_else" &&
                !kind.starts_with("preproc_if"))) {
      // These are kept as raw syntax with no hole. The `#if` family is excluded, so a stray
      // `preproc_elif` or `preproc_else` falls to the last branch and gets one.
      e = push(walk_code_node(ctx, node, depth + 1), out);
    } else {
      // A kind that no branch knows keeps its syntax and gets a hole beside it, so the gap shows
      // in the result.
      e = push(walk_code_node(ctx, node, depth + 1), out);
      if (!e) e = push(push_unmodelled_hole(ctx, node, kind), out);
    }
    if (e) return e;
  }
  return {};
}

// Gives exactly one term per syntax node. It calls itself once per level, so the depth test at the
// top bounds the call stack as well as the output.
Added walk_code_node(CsWalkCtx& ctx, TSNode node, std::uint32_t depth) {
  if (depth > kMaxDepth) return collapse_subtree(ctx, node);
  const std::string_view kind = ts_node_type(node);
  if (kind == "comment") return push_text_term(ctx.ctx, node);
  // A broken node becomes a hole as a whole and its children are not walked. This comes before the
  // literal test, since a missing token has no children and would otherwise pass for a literal.
  if (is_broken_node(node)) return push_parse_hole(ctx, node);
  // Strings can have child nodes, but they are kept whole so that their exact text survives; code
  // inside an interpolated string is therefore not walked. The last test takes in single tokens,
  // punctuation included.
  if (kind == "string_literal" || kind == "character_literal" || kind == "raw_string_literal" ||
      kind == "verbatim_string_literal" || kind == "interpolated_string_expression" ||
      ts_node_child_count(node) == 0) {
    return push_lit_term(ctx.ctx, kind, ctx.text(node), node);
  }
  if (kind == "local_function_statement") return walk_member(ctx, node, depth);
  // The children's ids gather on the shared stack above `base`, so a node costs no list
  // of its own.
  std::vector<ir::NodeId>& ids = ctx.ids;
  const std::size_t base = ids.size();
  // Starts as a success so that the loop below can run. The empty id is never returned, as the
  // syntax push replaces it.
  Added added = ir::NodeId{};
  {
    const ScratchFrame nodes(ctx, node);
    for (std::size_t i = nodes.begin(); i < nodes.end() && added; ++i) {
      added = walk_code_node(ctx, nodes[i], depth + 1);
      if (added) ids.push_back(*added);
    }
  }
  // Inside a body the branches are not split by condition. They stay side by side under one syntax
  // node, and the extra hole marks that.
  if (added && kind.starts_with("preproc_if")) {
    added = push_unmodelled_hole(ctx, node, "conditional inside a member body");
    if (added) ids.push_back(*added);
  }
  if (added) {
    // The view into `ids` is taken after the last push, since growth of the vector could move its
    // storage.
    added = push_syntax_term(ctx.ctx, "csharp", kind, 2, node,
                             std::span<const ir::NodeId>(ids).subspan(base));
  }
  // Done on failure too, so that the caller finds its own ids on top of the stack again.
  ids.resize(base);
  return added;
}

// The nodes are walked at `depth + 1`, so the caller passes the depth of what holds them.
Status walk_code_nodes(CsWalkCtx& ctx, const std::vector<TSNode>& nodes, std::uint32_t depth,
                       std::vector<ir::NodeId>& out) {
  for (TSNode n : nodes) {
    if (Status e = push(walk_code_node(ctx, n, depth + 1), out)) return e;
  }
  return {};
}

// Flattens a subtree into one opaque leaf, its tokens joined by single blanks and comments
// dropped: `int  x=1;` becomes "int x = 1 ;". It keeps its own stack because the subtree may be
// far deeper than the walk may recurse.
Added collapse_subtree(CsWalkCtx& ctx, TSNode node) {
  std::string text;
  bool declarations = is_declaration_kind(ts_node_type(node));
  // Broken code stays a gap when it collapses: "parse-error" over an error node, else
  // "missing".
  const bool broken = ts_node_has_error(node);
  // Tells the two reasons apart: it turns true once an error node is met, while `broken` also
  // covers tokens the parser made up.
  bool error = false;
  std::vector<TSNode> stack{node};
  while (!stack.empty()) {
    const TSNode n = stack.back();
    stack.pop_back();
    if (kind_is(n, "comment")) continue;
    error = error || ts_node_is_error(n);
    declarations = declarations || is_declaration_kind(ts_node_type(n));
    const std::uint32_t count = ts_node_child_count(n);
    if (count == 0) {
      if (!text.empty()) text += ' ';
      text.append(ctx.text(n));
      continue;
    }
    const std::vector<TSNode> children = node_children(n);
    // Pushed in reverse so that the first child is popped first and the text keeps source order.
    stack.insert(stack.end(), children.rbegin(), children.rend());
  }
  TOLV_DEBUG(kTarget, "depth limit: subtree collapsed", {"path", ctx.path},
             {"at", ts_node_start_byte(node)});
  auto opaque =
      push_term(ctx.ctx, ir::NodeKind::opaque("depth-limit", std::move(text)), node, {});
  // With no declarations inside and nothing broken, the leaf stands alone without a group.
  if (!opaque || (!declarations && !broken)) return opaque;
  std::vector<ir::NodeId> children{*opaque};
  if (declarations) {
    // The declarations inside survive as text but not as units, and this hole marks that. A class
    // with a syntax error in it ends as a group of three: the leaf, this hole and a "parse-error"
    // hole.
    auto hole = push_unmodelled_hole(ctx, node, "declarations below the depth limit");
    if (!hole) return hole;
    children.push_back(*hole);
  }
  if (broken) {
    const std::string_view reason = error ? "parse-error" : "missing";
    TOLV_DEBUG(kTarget, "csharp hole", {"path", ctx.path}, {"kind", reason},
               {"at", ts_node_start_byte(node)});
    auto hole = push_term(ctx.ctx, ir::NodeKind::hole(std::string(reason)), node, {});
    if (!hole) return hole;
    children.push_back(*hole);
  }
  return push_term(ctx.ctx, ir::NodeKind::group(ir::GroupOrder::Kind::Unordered), node,
                   std::move(children));
}

// The reason depends on the node alone, so a node that is not itself missing, such as a namespace
// without a name, counts as "parse-error".
Added push_parse_hole(CsWalkCtx& ctx, TSNode node) {
  const std::string_view reason = is_missing_node(node) ? "missing" : "parse-error";
  TOLV_DEBUG(kTarget, "csharp hole", {"path", ctx.path}, {"kind", reason},
             {"at", ts_node_start_byte(node)});
  return push_term(ctx.ctx, ir::NodeKind::hole(std::string(reason)), node, {});
}

// `what` goes to the log only; the term says just "unmodelled", so the detail cannot be read back
// from it.
Added push_unmodelled_hole(CsWalkCtx& ctx, TSNode node, std::string_view what) {
  TOLV_DEBUG(kTarget, "csharp construct unmodelled", {"path", ctx.path}, {"what", what},
             {"at", ts_node_start_byte(node)});
  return push_term(ctx.ctx, ir::NodeKind::hole("unmodelled"), node, {});
}

// Appends one hole for each outermost broken node at or below `node`, in source order.
Status holes_below(CsWalkCtx& ctx, TSNode node, std::vector<ir::NodeId>& out) {
  if (!ts_node_has_error(node)) return {};
  // The scratch stack above `base` is this search's own.
  std::vector<TSNode>& stack = ctx.scratch;
  const std::size_t base = stack.size();
  stack.push_back(node);
  while (stack.size() > base) {
    const TSNode n = stack.back();
    stack.pop_back();
    // The flag covers a node and what lies below it, so a subtree without errors is dropped here
    // unopened.
    if (!ts_node_has_error(n)) continue;
    if (is_broken_node(n)) {
      if (Status e = push(push_parse_hole(ctx, n), out)) {
        // Removes the entries still waiting, so that the caller's part of the shared stack is on
        // top again.
        stack.resize(base);
        return e;
      }
      // The hole already covers the whole broken node, so gaps nested inside it get none of their
      // own.
      continue;
    }
    const std::size_t at = stack.size();
    ctx.reader.append(n, stack);
    // Turns round just the children added now, so that the first of them is popped next.
    std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(at), stack.end());
  }
  return {};
}

}  // namespace tolv::symbols::csharp
