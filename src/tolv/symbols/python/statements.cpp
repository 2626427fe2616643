// The statement walk: one term per syntax node. Classes and functions become units,
// calls, names, attributes and keyword arguments expression terms while expression mode
// is on, error and missing nodes holes, and everything else raw syntax over its walked
// children. The walk recurses at most `kMaxDepth` levels (each level a few small frames)
// and collapses deeper nodes into opaque text.
#include <algorithm>

#include "tolv/log/event.hpp"
#include "tolv/symbols/python/walk_ctx.hpp"

namespace tolv::symbols::python {
namespace {

// Collapses `node` into one opaque node of its code tokens; calls below it are still
// recorded, and an error inside it leaves a "parse-error" hole beside it, returned as a
// raw node over both so the walk keeps one term per node.
[[gnu::noinline]] Added collapse(PyWalkCtx& ctx, TSNode node) {
  std::string code;
  python_code_leaves(node, [&](TSNode leaf) {
    if (!code.empty()) code += ' ';
    code += ctx.text(leaf);
  });
  // The subtree is not walked any further, so its calls must be gathered here. That search uses an
  // explicit stack, so deep nesting does not deepen the recursion.
  collect_calls_in(ctx, node);
  const std::uint64_t start = ts_node_start_byte(node);
  const std::uint64_t end = ts_node_end_byte(node);
  TOLV_DEBUG(kTarget, "depth limit: subtree collapsed", {"path", ctx.path}, {"start", start},
             {"end", end});
  const ir::Origin span = ctx.ctx.span(start, end);
  auto opaque = ctx.ctx.builder().add_node(
      ir::NodeSpec(ir::NodeKind::opaque("depth-limit", std::move(code)), span), {});
  // This also passes on a failed `add_node`, before `*opaque` is read below.
  if (!opaque || !ts_node_has_error(node)) return opaque;
  auto hole = ctx.ctx.builder().add_node(ir::NodeSpec(ir::NodeKind::hole("parse-error"), span), {});
  if (!hole) return hole;
  const ir::NodeId both[] = {*opaque, *hole};
  return push_syntax(ctx, ctx.type_name(node), node, both);
}

// Walks the children of `node` onto `out`.
Status walk_children(PyWalkCtx& ctx, TSNode node, std::uint64_t depth, IdFrame& out) {
  const ScratchFrame children(ctx, node);
  for (std::size_t i = children.begin(); i < children.end(); ++i) {
    // The child's depth is one more than its parent's, which is the number `walk_statement` holds
    // against the limit. On a failure `out` keeps the terms pushed so far, and the callers then
    // give up the whole node.
    auto walked = walk_statement(ctx, children[i], depth + 1);
    if (!walked) return walked.error();
    out.push(*walked);
  }
  return {};
}

// The children are walked like those of other syntax, so definitions and calls inside the cases
// are still found. The "unmodelled" hole spans the whole statement and comes after them.
[[gnu::noinline]] Added walk_match(PyWalkCtx& ctx, TSNode node, std::uint64_t depth) {
  IdFrame children(ctx);
  if (Status e = walk_children(ctx, node, depth, children)) return base::fail(*e);
  auto hole = push_op(ctx, ir::Op::Hole, "unmodelled", node);
  if (!hole) return hole;
  TOLV_DEBUG(kTarget, "python match statement is unmodelled", {"path", ctx.path});
  children.push(*hole);
  return push_syntax(ctx, "match_statement", node, children.ids());
}

// A group over the statements of a class or function body, each walked in expression
// mode.
Added walk_block(PyWalkCtx& ctx, TSNode body, const std::vector<TSNode>& statements,
                 std::uint64_t depth) {
  std::vector<ir::NodeId> out;
  out.reserve(statements.size());
  for (TSNode s : statements) {
    // The mode is put back before the result is checked, so a failed statement does not leave it
    // switched on for the caller. `body` supplies the span alone; what gets walked is
    // `statements`, from which a docstring may already have been taken.
    const bool saved = ctx.expression_mode;
    ctx.expression_mode = true;
    auto walked = walk_statement(ctx, s, depth + 1);
    ctx.expression_mode = saved;
    if (!walked) return walked;
    out.push_back(*walked);
  }
  return ctx.ctx.builder().add_node(
      ir::NodeSpec(ir::NodeKind::group(ir::GroupOrder::Kind::Sequence), node_span(ctx.ctx, body)),
      std::move(out));
}

// The object is walked, but the attribute name becomes an "attr" literal, since it is no variable
// of the scope. In expression mode `a.b.c` gives an attribute node holding the node for `a.b` and
// the literal `c`; inside that one, `a` is a Ref.
[[gnu::noinline]] Added walk_attribute(PyWalkCtx& ctx, TSNode node, std::uint64_t depth) {
  IdFrame children(ctx);
  const TSNode object = ctx.field(node, Field::Object);
  const TSNode attribute = ctx.field(node, Field::Attribute);
  if (!ts_node_is_null(object)) {
    auto walked = walk_statement(ctx, object, depth + 1);
    if (!walked) return walked;
    children.push(*walked);
  }
  if (!ts_node_is_null(attribute)) {
    auto lit = push_lit_term(ctx.ctx, "attr", ctx.text(attribute), attribute);
    if (!lit) return lit;
    children.push(*lit);
  }
  // Only the object counts as covered, because its walk already shows its errors. The attribute's
  // literal shows none, so a broken attribute name needs its hole from here.
  if (Status e = holes_beside(ctx, node, {object}, children.stack())) return base::fail(*e);
  return push_syntax(ctx, "attribute", node, children.ids());
}

// In `f(key=x)` the word `key` names a parameter of the callee, so it becomes a "kwarg" literal
// and not a Ref. The value is walked as an ordinary expression.
[[gnu::noinline]] Added walk_keyword_argument(PyWalkCtx& ctx, TSNode node, std::uint64_t depth) {
  IdFrame children(ctx);
  const TSNode name = ctx.field(node, Field::Name);
  const TSNode value = ctx.field(node, Field::Value);
  if (!ts_node_is_null(name)) {
    auto lit = push_lit_term(ctx.ctx, "kwarg", ctx.text(name), name);
    if (!lit) return lit;
    children.push(*lit);
  }
  if (!ts_node_is_null(value)) {
    auto walked = walk_statement(ctx, value, depth + 1);
    if (!walked) return walked;
    children.push(*walked);
  }
  if (Status e = holes_beside(ctx, node, {value}, children.stack())) return base::fail(*e);
  return push_syntax(ctx, "keyword_argument", node, children.ids());
}

// A lambda becomes an anonymous node with its parameter names as binders and its body as the
// child. The body is walked in expression mode even where the surrounding code has it off. Calls
// in parameter defaults are gathered separately, because the parameters are not walked.
[[gnu::noinline]] Added walk_lambda(PyWalkCtx& ctx, TSNode node, std::uint64_t depth) {
  const TSNode parameters = ctx.field(node, Field::Parameters);
  const TSNode body = ctx.field(node, Field::Body);
  NameList names;
  if (!ts_node_is_null(parameters)) {
    names = parameter_names(ctx, parameters);
    collect_calls_in(ctx, parameters);
    // `std::unique` drops only neighbouring duplicates, so the sort has to come first. The binders
    // are therefore in sorted order, not source order: `lambda y, x: x` binds x, y.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
  }
  // Pushed after the calls in the parameters were gathered, as Python evaluates defaults in the
  // enclosing scope. The entry must come off on the failure path as well, or later code would see
  // the lambda's names.
  ctx.scope_names.emplace_back(names.begin(), names.end());
  std::vector<ir::NodeId> children;
  if (!ts_node_is_null(body)) {
    const bool saved = ctx.expression_mode;
    ctx.expression_mode = true;
    auto walked = walk_statement(ctx, body, depth + 1);
    ctx.expression_mode = saved;
    if (!walked) {
      ctx.scope_names.pop_back();
      return walked;
    }
    children.push_back(*walked);
  }
  ctx.scope_names.pop_back();
  // The parameter list is not walked: its errors show as holes after the body.
  if (Status e = holes_beside(ctx, node, {body}, children)) return base::fail(*e);
  return ctx.ctx.builder().add_node(
      ir::NodeSpec(ir::NodeKind::anon("lambda"), node_span(ctx.ctx, node))
          .with_binders(std::vector<std::string>(names.begin(), names.end())),
      std::move(children));
}

// The definition's name and body; nothing when either is absent (or invented by the
// parser), and the definition is then plain syntax.
bool definition_parts(const PyWalkCtx& ctx, TSNode def, TSNode& name, TSNode& body) {
  // Both outputs are written even when the answer is false, so callers must test the result before
  // using them. They fall back to `walk_generic` in that case.
  name = ctx.field(def, Field::Name);
  body = ctx.field(def, Field::Body);
  return !absent(name) && !absent(body);
}

// Holes for errors in the parts of a definition that neither the sig parts nor the body
// show: the decorated node around it (its decorators show theirs) and the definition's
// other children.
Status definition_holes(PyWalkCtx& ctx, TSNode def, TSNode span,
                        std::initializer_list<TSNode> covered, std::vector<ir::NodeId>& out) {
  // An undecorated definition is passed as its own span, so there is nothing around it to search.
  // For a decorated one, the definition itself is skipped here and handled by the call at the end.
  if (!ts_node_eq(span, def) && ts_node_has_error(span)) {
    for (TSNode c : node_children(span)) {
      if (ts_node_eq(c, def) || ctx.kind(c) == Kind::Decorator) continue;
      if (Status e = holes_below(ctx, c, out)) return e;
    }
  }
  return holes_beside(ctx, def, covered, out);
}

// The body's statements without the docstring, and the doc node when there is one.
base::Result<std::optional<ir::NodeId>, ir::TermError> body_statements(
    PyWalkCtx& ctx, TSNode body, std::vector<TSNode>& statements) {
  statements = node_children(body);
  // The docstring statement is taken out of `statements`, so its text goes to the doc node and is
  // not walked again as part of the body. Having none is a success with an empty optional,
  // distinct from a failed build.
  const TSNode doc = split_docstring(ctx, statements);
  if (ts_node_is_null(doc)) return std::optional<ir::NodeId>();
  auto facet = build_doc_facet(ctx, docstring_of(ctx, doc));
  if (!facet) return base::fail(facet.error());
  return std::optional<ir::NodeId>(*facet);
}

// Looks at the innermost unit alone. With class C inside function f, C is nested, but a method of
// C is not, since its innermost unit is the class.
bool nested_in_function(const PyWalkCtx& ctx) {
  return !ctx.unit_stack.empty() && !ctx.unit_stack.back().is_class;
}

[[gnu::noinline]] Added walk_class(PyWalkCtx& ctx, TSNode def, TSNode span,
                                   const std::vector<TSNode>& decorators, std::uint64_t depth) {
  TSNode name, body;
  if (!definition_parts(ctx, def, name, body)) return walk_generic(ctx, def, depth);
  // Read before the class goes onto `unit_stack`; afterwards the innermost unit would be the class
  // itself and the answer always false.
  const bool nested = nested_in_function(ctx);
  const TSNode superclasses = ctx.field(def, Field::Superclasses);
  // Decorators and base classes are evaluated outside the class body, so their calls are gathered
  // while the enclosing definition is still the innermost unit.
  for (TSNode d : decorators) collect_calls_in(ctx, d);
  if (!ts_node_is_null(superclasses)) collect_calls_in(ctx, superclasses);
  std::vector<ir::NodeId> sig;
  if (Status e = sig_parts(ctx, name, {superclasses}, sig)) return base::fail(*e);
  if (Status e = definition_holes(ctx, def, span, {name, superclasses, body}, sig))
    return base::fail(*e);
  std::vector<TSNode> statements;
  auto doc = body_statements(ctx, body, statements);
  if (!doc) return base::fail(doc.error());

  // The slot is reserved before the body is walked, so that records made inside can refer to a
  // class whose node does not exist yet. `build_unit` later stores the node id in it. No entry
  // goes onto `scope_names`, matching Python, where methods do not see class-level names as bare
  // names.
  const std::uint64_t slot = ctx.reserve_slot();
  ctx.unit_stack.push_back({slot, true});
  auto group = walk_block(ctx, body, statements, depth);
  // Popped before the result is checked, so the stack stays balanced when the body fails.
  ctx.unit_stack.pop_back();
  if (!group) return group;

  const std::string name_text(ctx.text(name));
  const std::string_view visibility = nested ? "private" : python_visibility(name_text);
  return build_unit(ctx, slot, span, "class", name_text, visibility, *doc, decorators,
                    std::move(sig), {*group}, {});
}

[[gnu::noinline]] Added walk_function(PyWalkCtx& ctx, TSNode def, TSNode span,
                                      const std::vector<TSNode>& decorators, std::uint64_t depth) {
  TSNode name, body;
  if (!definition_parts(ctx, def, name, body)) return walk_generic(ctx, def, depth);
  // Depends on the innermost unit alone: a function defined inside a method is a "function", not a
  // "method". Like `nested`, it must be read before this definition is pushed.
  const bool is_method = !ctx.unit_stack.empty() && ctx.unit_stack.back().is_class;
  const bool nested = nested_in_function(ctx);
  const TSNode parameters = ctx.field(def, Field::Parameters);
  const TSNode return_type = ctx.field(def, Field::ReturnType);
  for (TSNode d : decorators) collect_calls_in(ctx, d);
  if (!ts_node_is_null(parameters)) collect_calls_in(ctx, parameters);
  std::vector<ir::NodeId> sig;
  if (Status e = sig_parts(ctx, name, {parameters, return_type}, sig)) return base::fail(*e);
  if (Status e = definition_holes(ctx, def, span, {name, parameters, return_type, body}, sig)) {
    return base::fail(*e);
  }
  std::vector<TSNode> statements;
  auto doc = body_statements(ctx, body, statements);
  if (!doc) return base::fail(doc.error());
  NameList initial;
  if (!ts_node_is_null(parameters)) initial = parameter_names(ctx, parameters);
  // The parameters seed the list, and the statements add to it. It has to be complete before the
  // body is walked, because in Python a name assigned anywhere in a function is local throughout
  // it, even above the assignment.
  NameList bound = scope_bound_names(ctx, std::move(initial), statements);

  const std::uint64_t slot = ctx.reserve_slot();
  ctx.unit_stack.push_back({slot, false});
  // The scope entry is a copy, which leaves `bound` intact until it is moved into the unit as its
  // binders.
  ctx.scope_names.emplace_back(bound.begin(), bound.end());
  auto group = walk_block(ctx, body, statements, depth);
  ctx.scope_names.pop_back();
  ctx.unit_stack.pop_back();
  if (!group) return group;

  const std::string name_text(ctx.text(name));
  const std::string_view visibility = nested ? "private" : python_visibility(name_text);
  return build_unit(ctx, slot, span, is_method ? "method" : "function", name_text, visibility, *doc,
                    decorators, std::move(sig), {*group}, std::move(bound));
}

[[gnu::noinline]] Added walk_decorated(PyWalkCtx& ctx, TSNode node, std::uint64_t depth) {
  std::vector<TSNode> decorators;
  for (TSNode c : node_children(node)) {
    if (ctx.kind(c) == Kind::Decorator) decorators.push_back(c);
  }
  const TSNode def = ctx.field(node, Field::Definition);
  if (!ts_node_is_null(def)) {
    // The decorated node is handed over as the span, so the unit's range includes its decorators.
    // A definition that is neither class nor function is walked as plain syntax.
    if (ctx.kind(def) == Kind::ClassDefinition)
      return walk_class(ctx, def, node, decorators, depth);
    if (ctx.kind(def) == Kind::FunctionDefinition)
      return walk_function(ctx, def, node, decorators, depth);
  }
  return walk_generic(ctx, node, depth);
}

// `walk_generic` with expression mode off for the whole subtree.
[[gnu::noinline]] Added walk_plain(PyWalkCtx& ctx, TSNode node, std::uint64_t depth) {
  // With the mode off, identifiers below become literals instead of Refs and calls become plain
  // syntax. A function, class or lambda body further down switches it on again for itself. The old
  // value returns even when the walk fails.
  const bool saved = ctx.expression_mode;
  ctx.expression_mode = false;
  auto walked = walk_generic(ctx, node, depth);
  ctx.expression_mode = saved;
  return walked;
}

bool has_interpolation(const PyWalkCtx& ctx, TSNode string) {
  // An interpolation starts with "{", so a string without one has none.
  if (ctx.text(string).find('{') == std::string_view::npos) return false;
  // A brace in the text is not proof: an escaped "{{" or a plain string "{}" gets this far, and
  // has no interpolation child.
  const ScratchFrame children(ctx, string);
  for (std::size_t i = children.begin(); i < children.end(); ++i) {
    if (ctx.kind(children[i]) == Kind::Interpolation) return true;
  }
  return false;
}

}  // namespace

// A node without children becomes a literal of its type name and text. Other nodes keep their type
// name over their walked children, and the expression mode passes through unchanged.
Added walk_generic(PyWalkCtx& ctx, TSNode node, std::uint64_t depth) {
  if (ts_node_child_count(node) == 0)
    return push_lit_term(ctx.ctx, ctx.type_name(node), ctx.text(node), node);
  IdFrame children(ctx);
  if (Status e = walk_children(ctx, node, depth, children)) return base::fail(*e);
  return push_syntax(ctx, ctx.type_name(node), node, children.ids());
}

// The order of the checks matters. The depth test comes first, so nothing beyond the limit
// recurses; a node at exactly `kMaxDepth` is still walked. Broken nodes are caught before the
// switch, so a missing identifier becomes a hole and not a Ref with empty text.
Added walk_statement(PyWalkCtx& ctx, TSNode node, std::uint64_t depth) {
  if (depth > kMaxDepth) return collapse(ctx, node);
  const Kind kind = ctx.kind(node);
  if (kind == Kind::Comment) return push_text_term(ctx.ctx, node);
  if (is_broken(node)) return hole_term(ctx, node);
  switch (kind) {
    case Kind::Call:
      return ctx.expression_mode ? build_call_term(ctx, node, depth)
                                 : walk_generic(ctx, node, depth);
    case Kind::Identifier:
      // Leaving the switch leads to `walk_generic`, so outside expression mode an identifier
      // becomes a literal under its own type name.
      if (!ctx.expression_mode) break;
      return push_op(ctx, ir::Op::Ref, ctx.text(node), node);
    case Kind::Attribute:
      if (!ctx.expression_mode) break;
      return walk_attribute(ctx, node, depth);
    case Kind::KeywordArgument:
      if (!ctx.expression_mode) break;
      return walk_keyword_argument(ctx, node, depth);
    case Kind::Lambda:
      return walk_lambda(ctx, node, depth);
    case Kind::String:
      // A string the parser had to repair is walked, so its holes show.
      if (has_interpolation(ctx, node) || ts_node_has_error(node)) break;
      return push_lit_term(ctx.ctx, "string", ctx.text(node), node);
    case Kind::ClassDefinition:
      return walk_class(ctx, node, node, {}, depth);
    case Kind::FunctionDefinition:
      return walk_function(ctx, node, node, {}, depth);
    case Kind::DecoratedDefinition:
      return walk_decorated(ctx, node, depth);
    case Kind::ImportStatement:
    case Kind::ImportFromStatement:
    case Kind::FutureImportStatement:
      return walk_import(ctx, node);
    case Kind::MatchStatement:
      return walk_match(ctx, node, depth);
    // The words in these nodes are parts of a type, a path or a declaration, not reads of a
    // variable. For `global x`, `x` becomes a literal and not a Ref.
    case Kind::Type:
    case Kind::DottedName:
    case Kind::GlobalStatement:
    case Kind::NonlocalStatement:
      return walk_plain(ctx, node, depth);
    default:
      break;
  }
  return walk_generic(ctx, node, depth);
}

// Serves the parts that are not walked as terms: parameters, decorators, base lists and collapsed
// subtrees. Recording a call does not end the descent, so in `f(g(x))` both calls are recorded.
void collect_calls_in(PyWalkCtx& ctx, TSNode node) {
  // The scratch stack above `base` is this search's own; `record_call` leaves it as it
  // found it.
  std::vector<TSNode>& stack = ctx.scratch;
  const std::size_t base = stack.size();
  stack.push_back(node);
  while (stack.size() > base) {
    const TSNode n = stack.back();
    stack.pop_back();
    if (ctx.kind(n) == Kind::Call) record_call(ctx, n, std::nullopt);
    ctx.append_children(n, stack);
  }
}

}  // namespace tolv::symbols::python
