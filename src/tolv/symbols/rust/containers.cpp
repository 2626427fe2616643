// Modules, impls, traits, enums and their variants, consts, statics and `macro_rules!`.
// Modules, impls, traits and enums walk their bodies as items, so their handlers lie on
// the path of nested bodies: each keeps its state on the heap and does its work in
// helpers outside that path, so a nested body adds little to the call stack.
#include <memory>

#include "tolv/symbols/rust/walk_ctx.hpp"

namespace tolv::symbols::rust {
namespace {

// An item whose body is walked as items, between entering and building its unit.
struct OpenBody {
  // Starts as the whole item; `open_body` walks its sig parts and `close_body` builds the unit
  // from it, so it stays set for the life of the struct.
  TSNode node{};
  TSNode body{};
  std::string name;
  // Only `impl_body` fills this, with the trait's text or the word "impl"; for modules, traits and
  // enums it stays empty.
  std::optional<std::string> qualifier;
  // The trait this item's own unit is recorded under. What its members get is
  // `members.implements`, a separate value.
  std::optional<std::string> implements;
  // Set by `open_body` before the body is walked and used by `close_body` once the body is done,
  // so the item takes its slot ahead of the items nested in it.
  std::uint64_t slot = 0;
  std::uint8_t visibility = kNoVisibility;
  std::vector<ir::NodeId> sig;
  // The context `walk_items` gets for the body: what the members inherit, not what holds for this
  // item.
  ItemContext members;
  bool collect_inner_docs = false;
  bool scoped = false;  // generics pushed (and for an impl, its self type)
  bool self_type = false;
  // Meaningful only while `scoped` is true; `close_body` hands it back to `pop_generic_scope`.
  GenericScopeMark mark{};
};

using Opened = base::Result<std::unique_ptr<OpenBody>, ir::TermError>;

// Reserves the slot and walks the sig parts leaving out `excluded`.
[[gnu::noinline]] Opened open_body(RustWalkCtx& ctx, std::unique_ptr<OpenBody> open,
                                   const std::vector<TSNode>& excluded) {
  // The slot must be reserved and pushed before the sig parts are walked, so that whatever they
  // contain sees this item on top of `item_slots`. The matching pop is in `close_body`.
  open->slot = ctx.reserve_slot();
  ctx.item_slots.push_back(open->slot);
  auto sig = walk_sig_parts(ctx, open->node, excluded);
  if (!sig) return base::fail(sig.error());
  open->sig = std::move(*sig);
  return open;
}

// Runs after `open_body` and only for an item with a body. It sets `scoped`, which tells
// `close_body` that there is something to undo. The self type is a copy of the name, since
// `close_body` still needs `open.name` for the unit.
[[gnu::noinline]] void enter_scope(RustWalkCtx& ctx, OpenBody& open) {
  open.mark = push_generic_scope(ctx, open.node);
  open.scoped = true;
  if (open.self_type) ctx.self_types.push_back(open.name);
}

[[gnu::noinline]] ItemResult close_body(RustWalkCtx& ctx, OpenBody& open, const char* kind,
                                        const char* role, std::vector<ir::NodeId> inner,
                                        const ItemPreamble& preamble) {
  // Undoes `enter_scope` in reverse order. An item without a body never entered a scope, so
  // nothing is popped for it and the enclosing item's generics and self type stay in place.
  if (open.scoped) {
    if (open.self_type && !ctx.self_types.empty()) ctx.self_types.pop_back();
    pop_generic_scope(ctx, open.mark);
  }
  // The item leaves the stack before its unit is built, so the enclosing item is on top again by
  // then.
  if (!ctx.item_slots.empty()) ctx.item_slots.pop_back();
  // The name, qualifier, trait and sig are moved out here, so `open` is spent afterwards and must
  // not be read again.
  auto unit = build_rust_unit(ctx, open.slot, open.node, kind, role, std::move(open.name),
                              std::move(open.qualifier),
                              UnitFacts{std::move(open.implements), open.visibility, {}}, preamble,
                              std::move(open.sig), std::move(inner));
  if (!unit) return base::fail(unit.error());
  return std::optional<ir::NodeId>(*unit);
}

// Walks the open item's body as items, inside its scope when it has one, and builds
// the unit. The only frame of a nested body besides the item walk's own.
ItemResult walk_open_body(RustWalkCtx& ctx, std::unique_ptr<OpenBody> open, const char* kind,
                          const char* role, bool with_scope, const ItemPreamble& preamble) {
  // Stays empty for an item without a body, such as `mod a;`, which still gets its unit.
  std::vector<ir::NodeId> inner;
  if (!ts_node_is_null(open->body)) {
    if (with_scope) enter_scope(ctx, *open);
    auto walked = walk_items(ctx, open->body, open->members, open->collect_inner_docs);
    if (!walked) return base::fail(walked.error());
    inner = std::move(*walked);
  }
  return close_body(ctx, *open, kind, role, std::move(inner), preamble);
}

// Gives null for an item without a name; the callers turn that into an empty result, so no unit
// and no slot come from it.
[[gnu::noinline]] std::unique_ptr<OpenBody> named_body(RustWalkCtx& ctx, TSNode node,
                                                       const ItemContext& context) {
  std::optional<NamedItem> item = named_item(ctx, node, context);
  if (!item) return nullptr;
  auto open = std::make_unique<OpenBody>();
  open->node = node;
  open->body = item->body;
  open->name = std::move(item->name_text);
  // An item met inside an impl of a trait carries that trait on from its context.
  open->implements = context.implements;
  open->visibility = item->visibility;
  return open;
}

// An impl has no name of its own, so its unit is named after the type it is for. Without a type
// node the result is null and `fold_impl` yields no unit.
[[gnu::noinline]] std::unique_ptr<OpenBody> impl_body(RustWalkCtx& ctx, TSNode node) {
  const TSNode type = child_field(node, "type");
  if (ts_node_is_null(type)) return nullptr;
  auto open = std::make_unique<OpenBody>();
  open->node = node;
  open->body = child_field(node, "body");
  open->name = impl_type_name(ctx, type);
  const TSNode trait = child_field(node, "trait");
  if (!ts_node_is_null(trait)) open->implements = strip_whitespace(ctx.text(trait));
  // For `impl Display for Foo` the qualifier is "Display"; for `impl Foo` it is "impl". This tells
  // apart the units of several impls of one type.
  open->qualifier = open->implements ? *open->implements : std::string("impl");
  open->members.implements = open->implements;
  open->members.in_member = 1;
  // Members of a trait impl cannot carry `pub` in Rust, so the context marks them public; in an
  // inherent impl the flag stays 0.
  open->members.members_public = open->implements ? 1 : 0;
  // Makes `enter_scope` push the name, so that the type is known as the self type while the
  // members are walked.
  open->self_type = true;
  return open;
}

// Field types of the variants: a unit variant of a non-generic enum is a field of its
// enum's type.
[[gnu::noinline]] void record_variant_fields(RustWalkCtx& ctx, const OpenBody& open) {
  // A scope just for the field types: it is popped again below, and `enter_scope` pushes the
  // enum's generics anew for the body. It must be open before the loop, which asks whether any
  // generic names are in scope.
  const GenericScopeMark mark = push_generic_scope(ctx, open.node);
  for (TSNode v : node_children(open.body)) {
    if (!node_is(v, "enum_variant")) continue;
    const TSNode name = child_field(v, "name");
    if (ts_node_is_null(name)) continue;
    const std::string variant(ctx.text(name));
    const TSNode fields = child_field(v, "body");
    if (!ts_node_is_null(fields)) {
      // For `enum E { A(u8), C { x: u8 } }` the prefixes are "A." and "C.", so the fields of owner
      // `E` are named "A.0" and "C.x".
      record_field_types(ctx, fields, open.name, variant + ".");
    } else if (ctx.generic_names.empty()) {
      // For `enum E { B }` the field "B" of owner `E` gets the head `E` and no arguments. With
      // generics in scope nothing is recorded, as the arguments of the type are not known from the
      // variant alone.
      record_field_type(ctx, open.name, variant,
                        TypeRecord{open.name, std::nullopt, std::nullopt, std::nullopt});
    }
  }
  pop_generic_scope(ctx, mark);
}

// One item that walks no nested items: reserve, sig parts, body code, unit.
struct Leaf {
  const char* kind;
  std::string name;
  std::uint8_t visibility = kNoVisibility;
  std::optional<std::string> implements;
  bool owns_body = false;  // a body owner: calls in its code are its own
};

// Shared by variants, consts and statics. `excluded` names the children kept out of the sig, and
// `code` those walked as the body; the callers pass the same nodes in both so that nothing is
// walked twice.
ItemResult fold_leaf(RustWalkCtx& ctx, TSNode node, Leaf leaf, const ItemPreamble& preamble,
                     const std::vector<TSNode>& excluded, const std::vector<TSNode>& code,
                     bool in_body) {
  const std::uint64_t slot = ctx.reserve_slot();
  ctx.item_slots.push_back(slot);
  // Pushed before the sig parts too, so a call in the type of a const, say in an array length, is
  // recorded under this slot as well.
  if (leaf.owns_body) ctx.body_owner_slots.push_back(slot);
  auto sig = walk_sig_parts(ctx, node, excluded);
  if (!sig) return base::fail(sig.error());
  std::vector<ir::NodeId> body;
  for (TSNode c : code) {
    // Callers pass optional children unchecked; a variant without a value or a const without one
    // gives a null node here.
    if (ts_node_is_null(c)) continue;
    if (Status e = walk_expr_as(ctx, c, 1, in_body, body)) return base::fail(std::move(*e));
  }
  // Both stacks are popped before the unit is built, and the body owner only when this leaf pushed
  // one.
  if (leaf.owns_body && !ctx.body_owner_slots.empty()) ctx.body_owner_slots.pop_back();
  if (!ctx.item_slots.empty()) ctx.item_slots.pop_back();
  auto unit =
      build_rust_unit(ctx, slot, node, leaf.kind, "impl", std::move(leaf.name), std::nullopt,
                      UnitFacts{std::move(leaf.implements), leaf.visibility, {}}, preamble,
                      std::move(*sig), std::move(body));
  if (!unit) return base::fail(unit.error());
  return std::optional<ir::NodeId>(*unit);
}

}  // namespace

ItemResult fold_module(RustWalkCtx& ctx, TSNode node, const ItemContext& context,
                       const ItemPreamble& preamble) {
  std::unique_ptr<OpenBody> open = named_body(ctx, node, context);
  if (!open) return std::optional<ir::NodeId>();
  open->collect_inner_docs = true;
  const TSNode name = child_field(node, "name");
  // The name and body are left out of the sig: the name goes into the unit itself and the body is
  // walked as items.
  auto opened = open_body(ctx, std::move(open), {name, child_field(node, "body")});
  if (!opened) return base::fail(opened.error());
  // `mod a;` only declares the module and gets the role "sig"; `mod a { }` gets "impl". This reads
  // the body through `opened`, since `open` has been moved from.
  const char* role = ts_node_is_null((*opened)->body) ? "sig" : "impl";
  // No scope is entered, because a Rust module has no generic parameters and no self type.
  return walk_open_body(ctx, std::move(*opened), "module", role, false, preamble);
}

ItemResult fold_impl(RustWalkCtx& ctx, TSNode node, const ItemContext&,
                     const ItemPreamble& preamble) {
  std::unique_ptr<OpenBody> open = impl_body(ctx, node);
  if (!open) return std::optional<ir::NodeId>();
  // Only the body is excluded, so the type and the trait of the impl remain part of its sig.
  auto opened = open_body(ctx, std::move(open), {child_field(node, "body")});
  if (!opened) return base::fail(opened.error());
  (*opened)->visibility = kNoVisibility;
  return walk_open_body(ctx, std::move(*opened), "impl", "impl", true, preamble);
}

ItemResult fold_trait(RustWalkCtx& ctx, TSNode node, const ItemContext& context,
                      const ItemPreamble& preamble) {
  std::unique_ptr<OpenBody> open = named_body(ctx, node, context);
  if (!open) return std::optional<ir::NodeId>();
  open->members.in_member = 1;
  // Trait members have no visibility of their own in Rust and take the trait's. It must be copied
  // before `open` is moved into `open_body`.
  open->members.forced_visibility = open->visibility;
  auto opened =
      open_body(ctx, std::move(open), {child_field(node, "name"), child_field(node, "body")});
  if (!opened) return base::fail(opened.error());
  return walk_open_body(ctx, std::move(*opened), "trait", "impl", true, preamble);
}

ItemResult fold_enum(RustWalkCtx& ctx, TSNode node, const ItemContext& context,
                     const ItemPreamble& preamble) {
  std::unique_ptr<OpenBody> open = named_body(ctx, node, context);
  if (!open) return std::optional<ir::NodeId>();
  // Both tables need `open->name`, so they are filled before `open` is moved away and before the
  // name goes into the unit.
  if (!ts_node_is_null(open->body)) record_variant_fields(ctx, *open);
  record_derives(ctx, open->name, preamble.attributes);
  // Variants are as visible as their enum; `fold_variant` reads this value from its context.
  open->members.forced_visibility = open->visibility;
  auto opened =
      open_body(ctx, std::move(open), {child_field(node, "name"), child_field(node, "body")});
  if (!opened) return base::fail(opened.error());
  return walk_open_body(ctx, std::move(*opened), "enum", "impl", true, preamble);
}

ItemResult fold_variant(RustWalkCtx& ctx, TSNode node, const ItemContext& context,
                        const ItemPreamble& preamble) {
  const TSNode name = child_field(node, "name");
  if (ts_node_is_null(name)) return std::optional<ir::NodeId>();
  const TSNode body = child_field(node, "body");
  const TSNode value = child_field(node, "value");
  // The visibility comes from the enum through the context, and falls back to private when none
  // was forced.
  Leaf leaf{"variant", std::string(ctx.text(name)),
            context.forced_visibility != kNoVisibility ? context.forced_visibility : kPrivate,
            std::nullopt, false};
  // The body holds the variant's fields and the value its discriminant, as the 3 in `A = 3`. The
  // leaf is no body owner, so a call in the discriminant goes to the enclosing owner, if there is
  // one.
  return fold_leaf(ctx, node, std::move(leaf), preamble, {name, body, value}, {body, value}, false);
}

ItemResult fold_const_or_static(RustWalkCtx& ctx, TSNode node, const ItemContext& context,
                                const ItemPreamble& preamble) {
  const TSNode name = child_field(node, "name");
  if (ts_node_is_null(name)) return std::optional<ir::NodeId>();
  const TSNode value = child_field(node, "value");
  // As a body owner, the item is the caller in the records of calls made in its value.
  Leaf leaf{node_is(node, "static_item") ? "static" : "const", std::string(ctx.text(name)),
            item_visibility(ctx, node, context.members_public, context.forced_visibility),
            context.implements, true};
  // The type is not excluded and so belongs to the sig; a change of the value alone touches only
  // the body.
  return fold_leaf(ctx, node, std::move(leaf), preamble, {name, value}, {value}, true);
}

ItemResult fold_macro_definition(RustWalkCtx& ctx, TSNode node, const ItemContext&,
                                 const ItemPreamble& preamble) {
  const TSNode name = child_field(node, "name");
  if (ts_node_is_null(name)) return std::optional<ir::NodeId>();
  std::uint8_t visibility = kPrivate;
  for (TSNode a : preamble.attributes) {
    // The attribute's text decides, not the context: `#[macro_export]` makes the macro public, and
    // without it the macro is private.
    if (ctx.text(a).find("macro_export") != std::string_view::npos) visibility = kPublic;
  }
  const std::uint64_t slot = ctx.reserve_slot();
  ctx.item_slots.push_back(slot);
  // The sig is this one fixed term, so it does not vary with the macro's rules or its name.
  auto keyword = push_term(ctx.ctx, ir::NodeKind::lit("keyword", "macro_rules!"), node, {});
  if (!keyword) return base::fail(keyword.error());
  std::vector<ir::NodeId> body;
  const std::uint32_t name_end = ts_node_end_byte(name);
  for (TSNode c : node_children(node)) {
    // Skips the keyword, the `!` and the name. In `macro_rules! m { }` at byte 0 the name ends at
    // byte 14, so the tokens at 0, 11 and 13 are passed over and the brace at 15 is walked.
    if (ts_node_start_byte(c) < name_end || ts_node_eq(c, name)) continue;
    if (Status e = walk_expr_as(ctx, c, 1, false, body)) return base::fail(std::move(*e));
  }
  if (!ctx.item_slots.empty()) ctx.item_slots.pop_back();
  auto unit = build_rust_unit(ctx, slot, node, "macro", "impl", std::string(ctx.text(name)),
                              std::nullopt, UnitFacts{std::nullopt, visibility, {}}, preamble,
                              {*keyword}, std::move(body));
  if (!unit) return base::fail(unit.error());
  return std::optional<ir::NodeId>(*unit);
}

}  // namespace tolv::symbols::rust
