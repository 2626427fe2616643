// Blocks and the constructs that bind local names: `let`, local function items,
// closures, `for`, `if let` / `while let` with their let conditions, and `match`.
// Each builds a `bind` (or a closure's `anon`) whose first child is the code that sees
// the names, and keeps `locals` in step with the source's scopes: whatever a construct
// declares is gone again when it ends. A `let` scopes over the rest of its block, so
// the statements after it nest one level deeper; the depth limit bounds that nesting.
#include <algorithm>

#include "tolv/symbols/rust/walk_ctx.hpp"

namespace tolv::symbols::rust {
namespace {

ir::NodeKind sequence() { return ir::NodeKind::group(ir::GroupOrder()); }

// One term for `node`: the walk's only term, or a group over the collapse and its hole.
Added walk_one(RustWalkCtx& ctx, TSNode node, std::uint64_t depth) {
  std::vector<ir::NodeId> ids;
  if (Status e = walk_expr(ctx, node, depth, ids)) return base::fail(std::move(*e));
  // `walk_expr` may append any number of ids, but callers need exactly one to place as a child of
  // a bind or group. A single id passes through unwrapped; none or several become one group.
  if (ids.size() == 1) return ids.front();
  return push_term(ctx.ctx, sequence(), node, std::move(ids));
}

Added pattern_lit(RustWalkCtx& ctx, std::string shape, TSNode at) {
  return push_term(ctx.ctx, ir::NodeKind::lit("pattern", std::move(shape)), at, {});
}

// The scope comes before the definition in the child list although callers build the definition
// first. Both nodes must already exist, since the builder receives their ids.
Added push_bind_term(RustWalkCtx& ctx, const char* label, TSNode node,
                     std::vector<std::string> names, ir::NodeId scope, ir::NodeId definition) {
  const std::uint64_t start = ts_node_start_byte(node);
  const std::uint64_t end = std::max<std::uint64_t>(start, ts_node_end_byte(node));
  ir::NodeSpec spec(ir::NodeKind::bind(label, ""), ctx.ctx.span(start, end));
  spec.with_binders(std::move(names));
  return ctx.ctx.builder().add_node(std::move(spec), {scope, definition});
}

// Declared ahead because the walk is mutually recursive: a binding statement calls `walk_rest`,
// which calls back here for the statements after it.
Status walk_statements(RustWalkCtx& ctx, const std::vector<TSNode>& statements, std::size_t from,
                       std::uint64_t depth, std::vector<ir::NodeId>& out);

// Wraps the statements from `from` onward in one group, which becomes the scope of the binding
// before them. The group is built even when nothing follows, so the bind keeps both its children;
// its span is then empty and sits at the anchor's end. For a final `let x = 1;` at bytes 0 to 10
// that is 10 to 10.
Added walk_rest(RustWalkCtx& ctx, TSNode anchor, const std::vector<TSNode>& statements,
                std::size_t from, std::uint64_t depth) {
  std::vector<ir::NodeId> ids;
  if (Status e = walk_statements(ctx, statements, from, depth + 1, ids))
    return base::fail(std::move(*e));
  std::uint64_t start = ts_node_end_byte(anchor);
  std::uint64_t end = start;
  if (from < statements.size()) {
    start = ts_node_start_byte(statements[from]);
    end = std::max<std::uint64_t>(start, ts_node_end_byte(statements.back()));
  }
  return ctx.ctx.builder().add_node(ir::NodeSpec(sequence(), ctx.ctx.span(start, end)),
                                    std::move(ids));
}

// `let`'s value is walked before its names are declared: `let x = x + 1;` reads the
// outer `x`. `type` and `value` are the let's fields (null nodes when absent).
std::optional<LocalType> collect_let_type(RustWalkCtx& ctx, TSNode type, TSNode value) {
  // Applies only to a `let` with a written type whose value is a method call to `collect`, as in
  // `let v: Vec<_> = xs.iter().collect();`. The type known for the receiver, here `xs.iter()`, is
  // combined with the written one; a receiver of unknown type gives nothing.
  if (ts_node_is_null(type) || ts_node_is_null(value) || !node_is(value, "call_expression"))
    return std::nullopt;
  const TSNode function = child_field(value, "function");
  if (ts_node_is_null(function) || !node_is(function, "field_expression")) return std::nullopt;
  const TSNode field = child_field(function, "field");
  const TSNode receiver = child_field(function, "value");
  if (ts_node_is_null(field) || ctx.text(field) != "collect" || ts_node_is_null(receiver))
    return std::nullopt;
  std::optional<LocalType> source = known_expr_type(ctx, receiver);
  if (!source) return std::nullopt;
  return collection_type(ctx, type, *source);
}

// Declares the pattern's names without restoring the scope, because the rest of the block must see
// them; `walk_block` drops them when the block ends. The definition group holds the pattern, type,
// value and `else` block in that order, and the walked rest becomes the scope.
Added walk_let(RustWalkCtx& ctx, TSNode node, const std::vector<TSNode>& statements,
               std::size_t rest, std::uint64_t depth) {
  // Each field is looked up once: a look-up scans the node's children.
  const TSNode pattern = child_field(node, "pattern");
  const TSNode type = child_field(node, "type");
  const TSNode value = child_field(node, "value");
  const TSNode alternative = child_field(node, "alternative");
  PatternBindings bound;
  if (!ts_node_is_null(pattern)) bound = pattern_bindings(ctx, pattern);
  std::vector<ir::NodeId> ids;
  // Only the shape is moved out; `bound.names` is still needed for the declaration and the binders
  // below.
  auto lit = pattern_lit(ctx, std::move(bound.shape), node);
  if (!lit) return lit;
  ids.push_back(*lit);
  // The `else` block is walked here too, before the names are declared, since it runs only when
  // the pattern did not match.
  for (const TSNode c : {type, value, alternative}) {
    if (ts_node_is_null(c)) continue;
    if (Status e = walk_expr(ctx, c, depth + 1, ids)) return base::fail(std::move(*e));
  }
  // The `collect` case is tried first because it can use the receiver's type as well as the
  // written one; the plain declared type is the fallback.
  std::optional<LocalType> chosen = collect_let_type(ctx, type, value);
  if (!chosen && !ts_node_is_null(type)) chosen = declared_local_type(ctx, type);
  std::optional<LocalType> final_type = let_binding_type(ctx, std::move(chosen), value);
  if (!ts_node_is_null(pattern)) declare_pattern_locals(ctx, pattern, bound.names, final_type);
  auto g = push_term(ctx.ctx, sequence(), node, std::move(ids));
  if (!g) return g;
  // Must follow the declaration, or the later statements would be walked without the new names.
  auto r = walk_rest(ctx, node, statements, rest, depth);
  if (!r) return r;
  return push_bind_term(ctx, "let", node, std::move(bound.names), *r, *g);
}

Added walk_local_fn(RustWalkCtx& ctx, TSNode node, std::string name,
                    const std::vector<TSNode>& statements, std::size_t rest, std::uint64_t depth) {
  // The function's own body does not see its name as a local item.
  auto f = walk_nested_fn(ctx, node, depth + 1);
  if (!f) return f;
  push_local_item(ctx, name);
  ctx.touch_scope();
  auto r = walk_rest(ctx, node, statements, rest, depth);
  if (!r) return r;
  return push_bind_term(ctx, "item", node, {std::move(name)}, *r, *f);
}

// Plain statements append side by side at the same depth, while the first binding takes all that
// follow into its own term and ends the loop. Starting at depth 5, `let a = 1; let b = 2; f();`
// walks the first `let` at 5, the second at 6 and `f();` at 7.
Status walk_statements(RustWalkCtx& ctx, const std::vector<TSNode>& statements, std::size_t from,
                       std::uint64_t depth, std::vector<ir::NodeId>& out) {
  for (std::size_t i = from; i < statements.size(); ++i) {
    const TSNode s = statements[i];
    // A function or `let` containing a syntax error binds nothing here and goes through
    // `walk_expr` like any other statement, as does a function without a name.
    const bool local_fn = node_is(s, "function_item") && !ts_node_has_error(s) &&
                          !ts_node_is_null(child_field(s, "name"));
    const bool let = node_is(s, "let_declaration") && !ts_node_has_error(s);
    if (!local_fn && !let) {
      if (Status e = walk_expr(ctx, s, depth, out)) return e;
      continue;
    }
    // Checked only for bindings, since plain statements add no nesting in this loop. The binding
    // and everything after it are collapsed together, so the recursion stops here.
    if (depth > kMaxExprDepth) {
      return collapse_nodes(ctx, std::vector<TSNode>(statements.begin() + i, statements.end()),
                            out);
    }
    Added term = local_fn ? walk_local_fn(ctx, s, std::string(ctx.text(child_field(s, "name"))),
                                          statements, i + 1, depth)
                          : walk_let(ctx, s, statements, i + 1, depth);
    if (!term) return term.error();
    out.push_back(*term);
    return {};
  }
  return {};
}

}  // namespace

Added walk_block(RustWalkCtx& ctx, TSNode node, std::uint64_t depth) {
  std::vector<TSNode> statements;
  statements.reserve(ts_node_child_count(node));
  ctx.reader.append(node, statements);
  // With the closing brace left in, `statements.back()` would be that brace, and the span
  // `walk_rest` computes would run past the last statement.
  std::erase_if(statements, [](TSNode c) {
    return !ts_node_is_named(c) && (node_is(c, "{") || node_is(c, "}"));
  });
  const ScopeMark mark = mark_scope(ctx);
  const bool saved = ctx.in_body;
  ctx.in_body = true;
  std::vector<ir::NodeId> ids;
  Status e = walk_statements(ctx, statements, 0, depth + 1, ids);
  // Put back before the error check, so `in_body` holds its earlier value on failure too.
  ctx.in_body = saved;
  if (e) return base::fail(std::move(*e));
  restore_scope(ctx, mark);
  return push_term(ctx.ctx, sequence(), node, std::move(ids));
}

Added walk_closure(RustWalkCtx& ctx, TSNode node, std::uint64_t depth,
                   const std::optional<ClosureSite>& site) {
  const ScopeMark mark = mark_scope(ctx);
  UniqueNames binders;
  std::vector<ir::NodeId> ids;
  const ScratchFrame children(ctx, node);
  // Children are visited in source order, so the parameters are bound before the body is walked.
  // The node is copied out by index because a nested closure or match opens its own frame on the
  // same `scratch` vector, which may move its storage.
  for (std::size_t i = children.begin(); i < children.end(); ++i) {
    const TSNode c = ctx.scratch[i];
    if (!node_is(c, "closure_parameters")) {
      if (Status e = walk_expr(ctx, c, depth + 1, ids)) return base::fail(std::move(*e));
      continue;
    }
    // Each parameter adds a pattern lit, then its type if one is written. `|a, (b, c): (u8, u8)|`
    // gives the lit of `a`, the lit of the tuple and the tuple's type, with binders a, b and c.
    for (ClosureParameter& p : bind_closure_parameters(ctx, c, site)) {
      for (const std::string& n : p.names) binders.add(n);
      auto lit = pattern_lit(ctx, std::move(p.shape), p.parameter);
      if (!lit) return lit;
      ids.push_back(*lit);
      const TSNode type =
          node_is(p.parameter, "parameter") ? child_field(p.parameter, "type") : TSNode{};
      if (!ts_node_is_null(type)) {
        if (Status e = walk_expr(ctx, type, depth + 1, ids)) return base::fail(std::move(*e));
      }
    }
  }
  restore_scope(ctx, mark);
  ir::NodeSpec spec(ir::NodeKind::anon("closure"), node_span(ctx.ctx, node));
  spec.with_binders(binders.take());
  return ctx.ctx.builder().add_node(std::move(spec), std::move(ids));
}

Added walk_for(RustWalkCtx& ctx, TSNode node, std::uint64_t depth) {
  const TSNode pattern = child_field(node, "pattern");
  const TSNode body = child_field(node, "body");
  if (ts_node_is_null(pattern) || ts_node_is_null(body)) return walk_generic(ctx, node, depth);
  PatternBindings bound = pattern_bindings(ctx, pattern);
  std::vector<ir::NodeId> ids;
  auto lit = pattern_lit(ctx, std::move(bound.shape), pattern);
  if (!lit) return lit;
  ids.push_back(*lit);
  std::optional<LocalType> element;
  const TSNode value = child_field(node, "value");
  if (!ts_node_is_null(value)) {
    // Walked before the names are declared, so the `x` inside `for x in x.iter()` is still the
    // outer one.
    if (Status e = walk_expr(ctx, value, depth + 1, ids)) return base::fail(std::move(*e));
    if (auto t = known_expr_type(ctx, value)) element = LocalType::item(std::move(*t));
  }
  const ScopeMark mark = mark_scope(ctx);
  declare_pattern_locals(ctx, pattern, bound.names, element);
  auto g = push_term(ctx.ctx, sequence(), node, std::move(ids));
  if (!g) return g;
  // `walk_one` reduces the body to a single id, which the bind takes as its scope; the pattern and
  // the iterated value form the definition.
  auto b = walk_one(ctx, body, depth + 1);
  if (!b) return b;
  restore_scope(ctx, mark);
  return push_bind_term(ctx, "for", node, std::move(bound.names), *b, *g);
}

Added walk_conditional(RustWalkCtx& ctx, TSNode node, std::uint64_t depth) {
  const TSNode cond = child_field(node, "condition");
  if (ts_node_is_null(cond)) return walk_generic(ctx, node, depth);
  const ScopeMark mark = mark_scope(ctx);
  // The names of the let conditions, the last condition of a chain first.
  UniqueNames unique;
  // Searches the condition with an explicit stack, popping the last child first: `if let Some(a) =
  // p && let Some(b) = q` yields b, then a. Blocks and closures are skipped because names bound
  // inside them do not reach the body, and a let condition's value is not searched.
  std::vector<TSNode> stack{cond};
  while (!stack.empty()) {
    const TSNode top = stack.back();
    stack.pop_back();
    if (node_is(top, "block") || node_is(top, "closure_expression")) continue;
    if (node_is(top, "let_condition")) {
      const TSNode pattern = child_field(top, "pattern");
      if (!ts_node_is_null(pattern)) {
        for (const std::string& n : pattern_bindings(ctx, pattern).names) unique.add(n);
      }
      continue;
    }
    ctx.reader.append(top, stack);
  }
  std::vector<std::string> names = unique.take();
  // An `if` keeps its body in the `consequence` field, a `while` in `body`.
  TSNode body = child_field(node, "consequence");
  if (ts_node_is_null(body)) body = child_field(node, "body");
  // With no names there is nothing to bind, as in `if n > 0` or `if let None = x`, so the generic
  // walk takes the whole node, including any `else`.
  if (ts_node_is_null(body) || names.empty()) {
    auto r = walk_generic(ctx, node, depth);
    restore_scope(ctx, mark);
    return r;
  }
  // The condition goes first: walking its let conditions declares the names that the body then
  // reads.
  auto c = walk_one(ctx, cond, depth + 1);
  if (!c) return c;
  auto b = walk_one(ctx, body, depth + 1);
  if (!b) return b;
  // Restored before the alternative is walked, because an `else` branch does not see the names of
  // the condition. For the same reason the alternative ends up beside the bind in a group, not
  // inside it.
  restore_scope(ctx, mark);
  auto x = push_bind_term(ctx, node_is(node, "if_expression") ? "if-let" : "while-let", node,
                          std::move(names), *b, *c);
  if (!x) return x;
  const TSNode alternative = child_field(node, "alternative");
  if (ts_node_is_null(alternative)) return x;
  auto a = walk_one(ctx, alternative, depth + 1);
  if (!a) return a;
  return push_term(ctx.ctx, sequence(), node, {*x, *a});
}

Added walk_let_condition(RustWalkCtx& ctx, TSNode node, std::uint64_t depth) {
  const TSNode pattern = child_field(node, "pattern");
  const TSNode value = child_field(node, "value");
  std::vector<ir::NodeId> ids;
  PatternBindings bound;
  if (!ts_node_is_null(pattern)) {
    bound = pattern_bindings(ctx, pattern);
    auto lit = pattern_lit(ctx, std::move(bound.shape), pattern);
    if (!lit) return lit;
    ids.push_back(*lit);
  }
  std::optional<LocalType> type;
  if (!ts_node_is_null(value)) {
    // The value precedes the declaration, so `if let Some(x) = x` reads the outer `x`, while later
    // conditions of the same chain see the new one.
    if (Status e = walk_expr(ctx, value, depth + 1, ids)) return base::fail(std::move(*e));
    if (!ts_node_is_null(pattern)) type = known_expr_type(ctx, value);
  }
  // The names stay until the enclosing conditional, arm or block closes.
  if (!ts_node_is_null(pattern)) declare_pattern_locals(ctx, pattern, bound.names, type);
  return push_term(ctx.ctx, sequence(), node, std::move(ids));
}

Added walk_match(RustWalkCtx& ctx, TSNode node, std::uint64_t depth) {
  std::vector<ir::NodeId> outer;
  std::optional<LocalType> scrutinee;
  const TSNode value = child_field(node, "value");
  if (!ts_node_is_null(value)) {
    if (Status e = walk_expr(ctx, value, depth + 1, outer)) return base::fail(std::move(*e));
    // Found once, before any arm is bound, and handed to each arm as the type its pattern is
    // matched against.
    scrutinee = known_expr_type(ctx, value);
  }
  const TSNode body = child_field(node, "body");
  if (!ts_node_is_null(body)) {
    std::vector<ir::NodeId> arms;
    const ScratchFrame children(ctx, body);
    for (std::size_t i = children.begin(); i < children.end(); ++i) {
      const TSNode c = ctx.scratch[i];
      if (!ts_node_is_named(c) && (node_is(c, "{") || node_is(c, "}"))) continue;
      // Children of the body other than arms, such as comments, become terms between the arms.
      // They sit at depth + 2, level with the arms, whose guards and values go one deeper.
      if (!node_is(c, "match_arm")) {
        if (Status e = walk_expr(ctx, c, depth + 2, arms)) return base::fail(std::move(*e));
        continue;
      }
      const TSNode pat = child_field(c, "pattern");
      const TSNode guard = ts_node_is_null(pat) ? TSNode{} : child_field(pat, "condition");
      // Every arm has its own mark, so the names of one arm are gone before the next is bound.
      // Binding comes before the guard and value because both may read them.
      const ScopeMark mark = mark_scope(ctx);
      ArmBindings bound = bind_match_arm(ctx, c, scrutinee);
      std::string joined;
      // The alternatives of an or-pattern share one lit: shapes `A` and `B` give `A | B`, and a
      // single shape stays as it is. This `i` hides the index of the arm loop.
      for (std::size_t i = 0; i < bound.shapes.size(); ++i) {
        if (i > 0) joined += " | ";
        joined += bound.shapes[i];
      }
      auto lit = pattern_lit(ctx, std::move(joined), ts_node_is_null(pat) ? c : pat);
      if (!lit) return lit;
      std::vector<ir::NodeId> inner;
      if (!ts_node_is_null(guard)) {
        if (Status e = walk_expr(ctx, guard, depth + 3, inner)) return base::fail(std::move(*e));
      }
      const TSNode arm_value = child_field(c, "value");
      if (!ts_node_is_null(arm_value)) {
        if (Status e = walk_expr(ctx, arm_value, depth + 3, inner))
          return base::fail(std::move(*e));
      }
      restore_scope(ctx, mark);
      auto g = push_term(ctx.ctx, sequence(), c, std::move(inner));
      if (!g) return g;
      // Guard and value form the scope and the pattern lit alone is the definition; the matched
      // value stays outside, as the first child of the whole match.
      auto arm = push_bind_term(ctx, "pattern", c, std::move(bound.names), *g, *lit);
      if (!arm) return arm;
      arms.push_back(*arm);
    }
    // Added even when there are no arms, so a match with an empty body still shows its body as a
    // group.
    auto g = push_term(ctx.ctx, sequence(), body, std::move(arms));
    if (!g) return g;
    outer.push_back(*g);
  }
  return push_term(ctx.ctx, sequence(), node, std::move(outer));
}

}  // namespace tolv::symbols::rust
