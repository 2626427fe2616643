// Functions and methods: the unit with its parameter binders, sig children whose text
// does not depend on the names the parameters bind, the body walked as code, and the
// signature facts (self kind, arity, return type) left for the unit builder. Also the
// names and shape of a pattern, read with a work stack so that nesting costs heap.
#include "tolv/log/utf8.hpp"
#include "tolv/symbols/rust/walk_ctx.hpp"
#include "tolv/symbols/slug_tables.hpp"

namespace tolv::symbols::rust {
namespace {

// Folds a function, a method or a bodiless signature into one unit term. The fold reserves a slot
// and opens fresh scopes on the walk context, folds the signature, whose parameters declare their
// names as locals, and then walks the body, so that its records find the slot and the locals in
// place. The scopes are closed before the unit is built. Arity, self kind and return type reach
// the unit builder through pending fields on the context, so they have to be set just before that
// call.
void add_binder(std::vector<std::string>& binders, const std::string& name) {
  if (std::find(binders.begin(), binders.end(), name) == binders.end()) binders.push_back(name);
}

// `self: T` parses as a parameter whose pattern is `self`: a self parameter by value.
bool is_typed_self(TSNode param) {
  if (!node_is(param, "parameter")) return false;
  const TSNode pattern = child_field(param, "pattern");
  return !ts_node_is_null(pattern) && node_is(pattern, "self");
}

// What folding one function gathers, kept off the call stack.
struct FunctionFold {
  // Names in order of first binding, without duplicates; `self` is among them when the function
  // takes it.
  std::vector<std::string> binders;
  std::vector<ir::NodeId> sig;
  std::vector<ir::NodeId> body;
  // Counts parameters, not bound names, and leaves `self` out: `(&self, (a, b): (u8, u8), c: u8)`
  // has arity 2 and four binders.
  std::uint64_t arity = 0;
  std::uint8_t self_kind = kSelfNone;
};

// Builds one parameter term: the pattern's shape as a literal, holes from inside the pattern, the
// type's terms, then holes from the remaining tokens. Its names become binders and locals on the
// way, before the body is walked.
Status fold_parameter(RustWalkCtx& ctx, TSNode param, FunctionFold& f) {
  const TSNode pattern = child_field(param, "pattern");
  const TSNode type = child_field(param, "type");
  PatternBindings bound;
  if (!ts_node_is_null(pattern)) bound = pattern_bindings(ctx, pattern);
  std::vector<TSNode> others;
  for (TSNode c : node_children(param)) {
    // In `mut n: u32` the `mut` is a child of the parameter and not of its pattern, so it is put
    // back in front here, giving `mut _`.
    if (node_is(c, "mutable_specifier")) bound.shape = "mut " + bound.shape;
    if (!ts_node_eq(c, pattern) && !ts_node_eq(c, type)) others.push_back(c);
  }
  for (const std::string& n : bound.names) add_binder(f.binders, n);
  std::optional<LocalType> local_type;
  if (!ts_node_is_null(type)) local_type = declared_local_type(ctx, type);
  if (ts_node_is_null(pattern)) {
    declare_locals(ctx, bound.names);
  } else {
    declare_pattern_locals(ctx, pattern, bound.names, local_type);
  }
  std::vector<ir::NodeId> children;
  auto lit = push_term(ctx.ctx, ir::NodeKind::lit("pattern", std::move(bound.shape)),
                       ts_node_is_null(pattern) ? param : pattern, {});
  if (!lit) return lit.error();
  children.push_back(*lit);
  // The shape is read from the tokens: an error in the pattern or around it is kept
  // as a hole, so a broken parameter still makes the file partial.
  if (!ts_node_is_null(pattern)) {
    if (Status e = holes_below(ctx, pattern, children)) return e;
  }
  if (!ts_node_is_null(type)) {
    // The type is walked with `in_body` off, so its names become plain syntax instead of recorded
    // references. Depth 2 places it below the parameter, which itself sits at depth 1.
    if (Status e = walk_expr_as(ctx, type, 2, false, children)) return e;
  }
  // These tokens add nothing but their errors: a well-formed colon or a comment leaves no term,
  // and `mut` is already in the shape.
  for (TSNode c : others) {
    if (ts_node_is_missing(c)) {
      auto hole = hole_term(ctx, c);
      if (!hole) return hole.error();
      children.push_back(*hole);
    } else if (Status e = holes_below(ctx, c, children)) {
      return e;
    }
  }
  auto node =
      push_term(ctx.ctx, ir::NodeKind::syntax("rust", "parameter", 2), param, std::move(children));
  if (!node) return node.error();
  f.sig.push_back(*node);
  return {};
}

Status fold_parameters(RustWalkCtx& ctx, TSNode params, FunctionFold& f) {
  for (TSNode c : node_children(params)) {
    if (!ts_node_is_named(c)) {
      // Parentheses and commas leave no term; one the parser had to invent is a hole.
      if (!ts_node_is_missing(c)) continue;
      auto hole = hole_term(ctx, c);
      if (!hole) return hole.error();
      f.sig.push_back(*hole);
      continue;
    }
    if (node_is(c, "self_parameter")) {
      add_binder(f.binders, "self");
      f.self_kind = self_kind_of(squash_whitespace(ctx.text(c)));
      auto lit = push_term(
          ctx.ctx, ir::NodeKind::lit("self_parameter", squash_whitespace(ctx.text(c))), c, {});
      if (!lit) return lit.error();
      f.sig.push_back(*lit);
      if (Status e = holes_below(ctx, c, f.sig)) return e;
      continue;
    }
    if (node_is(c, "parameter")) {
      if (is_typed_self(c)) {
        // The pattern reader binds identifiers, and `self` is a node kind of its own, so the
        // binder has to be added here. The parameter is still folded below, for its type, but does
        // not count towards the arity.
        add_binder(f.binders, "self");
        f.self_kind = kSelfValue;
      } else {
        ++f.arity;
      }
      if (Status e = fold_parameter(ctx, c, f)) return e;
      continue;
    }
    // Attributes and comments between parameters also reach this walk; they add terms to the
    // signature without raising the arity.
    if (node_is(c, "variadic_parameter")) ++f.arity;
    if (Status e = walk_expr_as(ctx, c, 2, false, f.sig)) return e;
  }
  return {};
}

}  // namespace

// Looks for `mut` as a whole word after a leading `&`. In `&'a mut self` the words are `a` and
// then `mut`, which gives `kSelfRefMut`; `&'mutable self` has no such word and gives `kSelfRef`.
// Text without the `&`, including `mut self` and empty text, is by value.
std::uint8_t self_kind_of(std::string_view t) {
  if (t.empty() || t[0] != '&') return kSelfValue;
  std::string run;
  auto ends_mut = [&] { return run == "mut"; };
  std::size_t i = 0;
  while (i < t.size()) {
    const unsigned char b = static_cast<unsigned char>(t[i]);
    bool alnum = false;
    std::size_t len = 1;
    if (b < 0x80) {
      alnum = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9');
    } else {
      char32_t code = 0;
      len = log::decode_utf8(t, i, code);
      // An undecodable byte is stepped over singly; with a length of 0 the loop would not advance.
      if (len == 0) len = 1;
      alnum = is_slug_alphanumeric(code);
    }
    if (alnum) {
      run.append(t.substr(i, len));
    } else {
      if (ends_mut()) return kSelfRefMut;
      run.clear();
    }
    i += len;
  }
  // Inside the loop a word is tested only when a separator follows, so a `mut` that ends the text
  // is caught here.
  return ends_mut() ? kSelfRefMut : kSelfRef;
}

// Reads a pattern's leaves in source order into a shape, with `_` for each bound name. `Point { x,
// y: (a, _) }` gives `Point { _ , y : ( _ , _ ) }` and the names `x` and `a`: renaming a binding
// leaves the shape unchanged, and a wildcard looks the same as a name.
PatternBindings pattern_bindings(const RustWalkCtx& ctx, TSNode pattern, bool parent_scoped) {
  PatternBindings out;
  UniqueNames names;
  struct Work {
    TSNode node;
    bool parent_scoped;
  };
  std::vector<Work> stack{{pattern, parent_scoped}};
  bool first = true;
  while (!stack.empty()) {
    const Work w = stack.back();
    stack.pop_back();
    // Comments are skipped, so adding one to a pattern does not change its shape.
    if (is_comment_node(w.node)) continue;
    if (ts_node_child_count(w.node) > 0) {
      const bool scoped = node_is(w.node, "scoped_identifier");
      const std::vector<TSNode> children = node_children(w.node);
      // Children are pushed last to first, because the stack hands back the latest entry and the
      // shape needs source order.
      for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({*it, scoped});
      continue;
    }
    const std::string_view text = ctx.text(w.node);
    // An identifier with an upper-case start, such as `None`, is taken for a constant or variant,
    // and the segments of a path such as `color::red` name existing items; neither binds. A
    // shorthand field both names the field and binds it.
    const bool binds = (node_is(w.node, "identifier") && !starts_upper(text) && !w.parent_scoped) ||
                       node_is(w.node, "shorthand_field_identifier");
    if (!first) out.shape += ' ';
    first = false;
    if (binds) {
      out.shape += '_';
      names.add(text);
    } else {
      out.shape += text;
    }
  }
  out.names = names.take();
  return out;
}

ItemResult fold_function(RustWalkCtx& ctx, TSNode node, const ItemContext& context,
                         const ItemPreamble& preamble) {
  // Read once: the visibility, the where clause and the signature's parts are all found
  // among them.
  const std::vector<TSNode> children = node_children(node);
  std::optional<NamedItem> item = named_item(ctx, node, context, children);
  // Leaving here needs no clean-up, since the context's slots and scopes are still untouched.
  if (!item) return std::optional<ir::NodeId>();
  const TSNode name = item->name;
  const TSNode body = item->body;
  const TSNode params = child_field(node, "parameters");
  const char* kind = context.in_member ? "method" : "function";

  // The slot stands for the unit before it exists: calls and references met in the body store it
  // as their caller, and it is resolved to a declaration after the file is sealed.
  const std::uint64_t slot = ctx.reserve_slot();
  ctx.item_slots.push_back(slot);
  ctx.body_owner_slots.push_back(slot);
  ++ctx.body_depth;
  OuterLocals outer_locals = enter_function_locals(ctx);
  const GenericScopeMark mark = push_generic_scope(ctx, node, children);

  std::optional<TypeRecord> ret;
  const TSNode return_type = child_field(node, "return_type");
  // Read after the generic scope is pushed, so the function's own type parameters are in scope for
  // its return type.
  if (!ts_node_is_null(return_type)) ret = field_type_of(ctx, return_type);

  FunctionFold f;
  for (TSNode c : children) {
    // The name is kept out of the signature terms and goes to the unit builder separately; the
    // body waits until the loop has declared the parameters.
    if (ts_node_eq(c, name) || ts_node_eq(c, body)) continue;
    if (ts_node_eq(c, params)) {
      if (Status e = fold_parameters(ctx, c, f)) return base::fail(std::move(*e));
      continue;
    }
    if (Status e = walk_expr_as(ctx, c, 1, false, f.sig)) return base::fail(std::move(*e));
  }
  if (!ts_node_is_null(body)) {
    if (Status e = walk_expr_as(ctx, body, 1, true, f.body)) return base::fail(std::move(*e));
  }

  --ctx.body_depth;
  pop_generic_scope(ctx, mark);
  leave_function_locals(ctx, std::move(outer_locals));
  if (!ctx.body_owner_slots.empty()) ctx.body_owner_slots.pop_back();
  if (!ctx.item_slots.empty()) ctx.item_slots.pop_back();

  // These fields carry the facts of one function at a time. They are set after the body walk,
  // because functions folded inside it could overwrite them. `pending_ret` is set even when no
  // return type is written.
  ctx.pending_arity = f.arity;
  ctx.pending_self_kind = f.self_kind;
  ctx.pending_ret = PendingSignature{std::move(ret)};
  // A function without a body, such as a required trait method, becomes a `sig` unit with an empty
  // body list.
  auto unit = build_rust_unit(ctx, slot, node, kind, ts_node_is_null(body) ? "sig" : "impl",
                              std::move(item->name_text), std::nullopt,
                              UnitFacts{context.implements, item->visibility, std::move(f.binders)},
                              preamble, std::move(f.sig), std::move(f.body));
  if (!unit) return base::fail(unit.error());
  return std::optional<ir::NodeId>(*unit);
}

}  // namespace tolv::symbols::rust
