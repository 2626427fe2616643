// Structs, unions and type aliases, and the type tables of a file: field types of
// struct fields, variant fields and associated consts, derived traits, aliases named
// Result or Option that do not pass their arguments through, and the declared types of
// file-level consts and statics from the pre-pass.
#include "tolv/languages/white_space.hpp"
#include "tolv/log/event.hpp"
#include "tolv/symbols/rust/walk_ctx.hpp"

namespace tolv::symbols::rust {
namespace {

// Whether `type Result<T> = ...Result<T, E>` (or Option) hands its first type
// parameter on as the target's first type argument.
bool alias_is_transparent(const RustWalkCtx& ctx, TSNode alias) {
  // Stays empty for an alias without type parameters, which then counts as not transparent.
  std::optional<std::string_view> param;
  const TSNode tp = child_field(alias, "type_parameters");
  if (!ts_node_is_null(tp)) {
    const TSNode first = first_type_generic(node_children(tp));
    if (!ts_node_is_null(first)) {
      const TSNode name = child_field(first, "name");
      param = ctx.text(ts_node_is_null(name) ? first : name);
    }
  }
  const TSNode target = child_field(alias, "type");
  // A target without type arguments, such as a plain name, has nothing to pass the parameter on
  // to.
  if (ts_node_is_null(target) || !node_is(target, "generic_type")) return false;
  const TSNode head_node = child_field(target, "type");
  if (ts_node_is_null(head_node)) return false;
  // Only the last piece of the path is compared, so `std::result::Result<T, E>` counts like
  // `Result<T, E>`.
  const std::string_view head = last_path_piece(ctx.text(head_node));
  if (head != "Result" && head != "Option") return false;
  const TSNode args = child_field(target, "type_arguments");
  if (ts_node_is_null(args)) return false;
  const TSNode first_arg = first_type_generic(node_children(args));
  if (ts_node_is_null(first_arg) || !param) return false;
  // Compared as text: `type Result<T> = Result<T, E>` gives "T" and "T" and is transparent, while
  // a target of `Result<Vec<T>, E>` gives "Vec<T>" and is not.
  return ctx.text(first_arg) == *param;
}

// Used for the trace line only; two items give "[Clone, Debug]".
std::string joined_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += items[i];
  }
  return out + "]";
}

}  // namespace

void record_field_type(RustWalkCtx& ctx, std::string owner, std::string field, TypeRecord record) {
  // The trace must come first, since the push below moves the strings out.
  TOLV_TRACE(kTarget, "field type", {"path", ctx.path}, {"owner", owner}, {"field", field},
             {"head", record.head});
  ctx.field_types.push_back(FieldTypeRecord{std::move(owner), std::move(field),
                                            std::move(record.head), std::move(record.first_arg),
                                            std::move(record.second_arg), std::move(record.tuple)});
}

// `prefix` is empty for a struct and "Variant." for an enum's variant, so both share one table
// under the type's name. A body that is neither kind of field list records nothing.
void record_field_types(RustWalkCtx& ctx, TSNode body, const std::string& owner,
                        const std::string& prefix) {
  if (node_is(body, "ordered_field_declaration_list")) {
    std::uint64_t k = 0;
    for (TSNode c : node_children(body)) {
      // A tuple field is its bare type in the list, next to its modifiers and attributes. Counting
      // those would shift the index: in `(pub u8, String)` the fields are "0" and "1".
      if (!ts_node_is_named(c) || is_comment_node(c) || node_is(c, "visibility_modifier") ||
          node_is(c, "attribute_item"))
        continue;
      if (std::optional<TypeRecord> r = field_type_of(ctx, c))
        record_field_type(ctx, owner, prefix + std::to_string(k), std::move(*r));
      // Counts fields whose type gave no record too, so the later ones keep the index that `.0` or
      // `.1` uses in code.
      ++k;
    }
    return;
  }
  if (!node_is(body, "field_declaration_list")) return;
  for (TSNode c : node_children(body)) {
    if (!node_is(c, "field_declaration")) continue;
    const TSNode name = child_field(c, "name");
    const TSNode type = child_field(c, "type");
    if (ts_node_is_null(name) || ts_node_is_null(type)) continue;
    if (std::optional<TypeRecord> r = field_type_of(ctx, type))
      record_field_type(ctx, owner, prefix + std::string(ctx.text(name)), std::move(*r));
  }
}

// Takes the text between the parentheses of a derive. "Debug, serde::Serialize," gives "Debug" and
// "Serialize": each piece is trimmed and cut to its last path piece, and the empty one after the
// trailing comma is dropped.
std::vector<std::string> derive_trait_names(std::string_view inner) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = inner.find(',', start);
    std::string_view piece = inner.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    piece.remove_prefix(languages::leading_white_space(piece));
    piece = languages::trim_trailing_white_space(piece);
    piece = last_path_piece(piece);
    if (!piece.empty()) out.emplace_back(piece);
    // The test stands after the piece is handled, so the text behind the last comma, or the whole
    // text when there is none, is still taken.
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

void record_derives(RustWalkCtx& ctx, const std::string& type_name,
                    const std::vector<TSNode>& attributes) {
  std::vector<std::string> traits;
  for (TSNode a : attributes) {
    const std::string_view text = ctx.text(a);
    // A search in the text also finds a derive wrapped in another attribute: `#[cfg_attr(test,
    // derive(Debug))]` gives "Debug", as the text is cut at the first closing parenthesis. The 7
    // below is the length of "derive(".
    const std::size_t at = text.find("derive(");
    if (at == std::string_view::npos) continue;
    std::string_view inner = text.substr(at + 7);
    const std::size_t close = inner.find(')');
    if (close != std::string_view::npos) inner = inner.substr(0, close);
    for (std::string& t : derive_trait_names(inner)) traits.push_back(std::move(t));
  }
  // The traits of several derive attributes are gathered into one record; a type that derives
  // nothing gets none.
  if (traits.empty()) return;
  TOLV_TRACE(kTarget, "type derives", {"path", ctx.path}, {"owner", type_name},
             {"traits", joined_list(traits)});
  ctx.derives.push_back(DeriveRecord{type_name, std::move(traits)});
}

namespace {

// The named item with the visibility `visibility()` finds, asked only for an item with a name.
template <class Visibility>
std::optional<NamedItem> named_item_with(const RustWalkCtx& ctx, TSNode node,
                                         Visibility visibility) {
  // The name is checked first, so `visibility()` never runs for a nameless item.
  const TSNode name = child_field(node, "name");
  if (ts_node_is_null(name)) return std::nullopt;
  // The body may be a null node, as for `struct A;`; the callers check it before use.
  return NamedItem{name, child_field(node, "body"), std::string(ctx.text(name)), visibility()};
}

}  // namespace

std::optional<NamedItem> named_item(const RustWalkCtx& ctx, TSNode node,
                                    const ItemContext& context) {
  return named_item_with(ctx, node, [&] {
    return item_visibility(ctx, node, context.members_public, context.forced_visibility);
  });
}

// For a caller that already holds the item's children: the visibility is looked up in them rather
// than from the node.
std::optional<NamedItem> named_item(const RustWalkCtx& ctx, TSNode node, const ItemContext& context,
                                    std::span<const TSNode> children) {
  return named_item_with(ctx, node, [&] {
    return item_visibility(ctx, children, context.members_public, context.forced_visibility);
  });
}

// The type tables are filled first, while `name_text` is still whole; then come the slot, the sig
// parts, the body and the unit. An item without a name gives no unit and leaves the tables alone.
ItemResult fold_type_definition(RustWalkCtx& ctx, TSNode node, const ItemContext& context,
                                const ItemPreamble& preamble) {
  std::optional<NamedItem> item = named_item(ctx, node, context);
  if (!item) return std::optional<ir::NodeId>();
  const TSNode name = item->name;
  const TSNode body = item->body;
  // Only the text is moved out of `item`; its visibility is still read when the unit is built.
  std::string name_text = std::move(item->name_text);
  const bool is_alias = node_is(node, "type_item");

  if (node_is(node, "struct_item")) {
    if (!ts_node_is_null(body)) {
      // The type's generics must be in scope while its field types are read, and are gone again
      // before the sig is walked.
      const GenericScopeMark mark = push_generic_scope(ctx, node);
      record_field_types(ctx, body, name_text, "");
      pop_generic_scope(ctx, mark);
    }
    record_derives(ctx, name_text, preamble.attributes);
  }
  // Only these two names matter here. An alias such as `type Result<T> = Result<Vec<T>, E>` is
  // noted, so that its argument is not mistaken for the one the target holds.
  if (is_alias && (name_text == "Result" || name_text == "Option") &&
      !alias_is_transparent(ctx, node)) {
    ctx.non_transparent_aliases.push_back(name_text);
  }

  const std::uint64_t slot = ctx.reserve_slot();
  ctx.item_slots.push_back(slot);
  auto sig = walk_sig_parts(ctx, node, {name, body});
  if (!sig) return base::fail(sig.error());
  std::vector<ir::NodeId> inner;
  // An alias and a unit struct have no body, so their units hold sig terms only.
  if (!ts_node_is_null(body)) {
    if (Status e = walk_expr_as(ctx, body, 1, false, inner)) return base::fail(std::move(*e));
  }
  if (!ctx.item_slots.empty()) ctx.item_slots.pop_back();
  auto unit = build_rust_unit(
      ctx, slot, node, is_alias ? "type" : "struct", "impl", std::move(name_text), std::nullopt,
      UnitFacts{context.implements, item->visibility, {}}, preamble, std::move(*sig), std::move(inner));
  if (!unit) return base::fail(unit.error());
  return std::optional<ir::NodeId>(*unit);
}

// The pre-pass over a whole file. Consts and statics outside impls go to `module_types` by bare
// name, and those inside an impl go to the field types of the impl's type. `self_types` and the
// generic scopes end as they began.
void scan_module_types(RustWalkCtx& ctx, TSNode root) {
  // A work stack in place of recursion: modules nest as deep as the file makes them.
  // Leaving an impl body puts its generic scope and self type back.
  struct Work {
    TSNode node;
    bool leave_impl = false;
    GenericScopeMark mark{};
    std::size_t owner_depth = 0;  // self types that name the owner; 0: no owner
  };
  std::vector<Work> stack;
  std::vector<TSNode> children;
  // Entries already on the stack are not this scan's; owner depths are counted from here.
  const std::size_t base_self = ctx.self_types.size();
  auto push_children = [&](TSNode node, std::size_t owner_depth) {
    children.clear();
    ctx.reader.append(node, children);
    // Pushed in reverse, so that the last-in, first-out stack yields the children in source order.
    for (auto it = children.rbegin(); it != children.rend(); ++it)
      stack.push_back(Work{*it, false, {}, owner_depth});
  };
  push_children(root, 0);
  while (!stack.empty()) {
    const Work w = stack.back();
    stack.pop_back();
    // The marker left by an impl: everything in the body has been handled by now, so its scope can
    // go.
    if (w.leave_impl) {
      ctx.self_types.pop_back();
      pop_generic_scope(ctx, w.mark);
      continue;
    }
    const TSNode n = w.node;
    if (ts_node_child_count(n) == 0) continue;
    const RustKind kind = rust_kind(n);
    if (kind == RustKind::ImplItem) {
      const TSNode type = child_field(n, "type");
      const TSNode body = child_field(n, "body");
      if (ts_node_is_null(type) || ts_node_is_null(body)) continue;
      // The name is taken before the impl's generics are pushed, and moved onto the stack after.
      std::string self = impl_type_name(ctx, type);
      const GenericScopeMark mark = push_generic_scope(ctx, n);
      ctx.self_types.push_back(std::move(self));
      // The marker goes below the body's children and so is popped after all of them. Pushed
      // later, it would close the scope before the consts that need it are read.
      stack.push_back(Work{n, true, mark, w.owner_depth});
      // For an outermost impl this is 1, which the lookup below turns into index `base_self`. The
      // depth stands in for the owner's name, so no work item carries a string.
      push_children(body, ctx.self_types.size() - base_self);
      continue;
    }
    // Consts in a function, closure, macro definition or trait are not file-level, so these
    // subtrees are not entered.
    if (kind == RustKind::TraitItem || kind == RustKind::FunctionItem ||
        kind == RustKind::MacroDefinition || kind == RustKind::ClosureExpression)
      continue;
    // Tokens of a macro and the paths of a use declaration hold no items; a subtree with
    // an error may hold anything.
    if ((kind == RustKind::TokenTree || kind == RustKind::MacroInvocation ||
         kind == RustKind::UseDeclaration) &&
        !ts_node_has_error(n))
      continue;
    if (kind == RustKind::ConstItem || kind == RustKind::StaticItem) {
      const TSNode name = child_field(n, "name");
      if (ts_node_is_null(name)) continue;
      const TSNode type = child_field(n, "type");
      std::string key(ctx.text(name));
      // An associated const: recorded as a field of the impl's type, with `Self` in its type
      // replaced, and kept out of `module_types`.
      if (w.owner_depth > 0) {
        if (ts_node_is_null(type)) continue;
        if (std::optional<TypeRecord> r = field_type_of(ctx, type)) {
          record_field_type(ctx, ctx.self_types[base_self + w.owner_depth - 1], std::move(key),
                            substitute_self(ctx, std::move(*r)));
        }
        continue;
      }
      std::optional<LocalType> t;
      if (!ts_node_is_null(type)) t = declared_local_type(ctx, type);
      // The key is the bare name without its module. Two consts `X` in different modules would
      // clash, so the second clears the type; the entry stays, and a third `X` cannot fill it
      // again.
      auto [it, fresh] = ctx.module_types.try_emplace(std::move(key), std::move(t));
      if (!fresh) it->second.reset();
      continue;
    }
    // Everything else, such as a module and its body, is searched further with the owner
    // unchanged.
    push_children(n, w.owner_depth);
  }
}

}  // namespace tolv::symbols::rust
