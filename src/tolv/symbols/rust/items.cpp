// The item walk: the children of a file, module, impl, trait or enum body in order.
// Outer doc comments, attributes and other comments wait for the next item and travel
// with it; inner doc comments and inner attributes belong to the body.
#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>

#include "tolv/symbols/rust/walk_ctx.hpp"

namespace tolv::symbols::rust {
namespace {

bool is(const char* kind, const char* want) { return std::strcmp(kind, want) == 0; }

enum class CommentClass : std::uint8_t { Other, OuterDoc, InnerDoc };

CommentClass classify_comment(std::string_view t) {
  if (t.size() <= 2) return CommentClass::Other;
  if (t.starts_with("///") && (t.size() == 3 || t[3] != '/')) return CommentClass::OuterDoc;
  if (t.starts_with("/**") && !t.starts_with("/***") && t != "/**/") return CommentClass::OuterDoc;
  if (t.starts_with("//!") || t.starts_with("/*!")) return CommentClass::InnerDoc;
  return CommentClass::Other;
}

ItemHandler handler_for(const ItemHandlers& h, const char* kind) {
  struct Row {
    const char* kind;
    ItemHandler ItemHandlers::*handler;
  };
  static const Row kRows[] = {
      {"mod_item", &ItemHandlers::module},
      {"impl_item", &ItemHandlers::impl},
      {"trait_item", &ItemHandlers::trait},
      {"enum_item", &ItemHandlers::enum_item},
      {"enum_variant", &ItemHandlers::variant},
      {"const_item", &ItemHandlers::const_item},
      {"static_item", &ItemHandlers::static_item},
      {"macro_definition", &ItemHandlers::macro_definition},
      {"struct_item", &ItemHandlers::struct_item},
      {"union_item", &ItemHandlers::struct_item},
      {"type_item", &ItemHandlers::type_item},
      {"function_item", &ItemHandlers::function},
      {"function_signature_item", &ItemHandlers::function},
  };
  for (const Row& r : kRows) {
    if (is(kind, r.kind)) return h.*r.handler;
  }
  return nullptr;
}

// The terms of attributes and comments that no item took, then of the node itself.
Status fallback(RustWalkCtx& ctx, TSNode node, const ItemPreamble& preamble,
                std::vector<ir::NodeId>& out) {
  for (TSNode a : preamble.attributes) {
    if (Status e = walk_expr_as(ctx, a, 1, false, out)) return e;
  }
  for (const auto* list : {&preamble.docs, &preamble.comments}) {
    for (TSNode c : *list) {
      auto comment = push_text_term(ctx.ctx, c);
      if (!comment) return comment.error();
      out.push_back(*comment);
    }
  }
  return walk_expr(ctx, node, 1, out);
}

// A body nested too deep is kept as code text beside an "unmodelled" hole.
Status collapse_body(RustWalkCtx& ctx, TSNode body, std::vector<ir::NodeId>& out) {
  std::vector<TSNode> inner;
  for (TSNode c : node_children(body)) {
    const char* kind = ts_node_type(c);
    if (!is(kind, "{") && !is(kind, "}")) inner.push_back(c);
  }
  if (inner.empty()) inner.push_back(body);
  if (Status e = collapse_nodes(ctx, inner, out)) return e;
  auto hole = push_term(ctx.ctx, ir::NodeKind::hole("unmodelled"), body, {});
  if (!hole) return hole.error();
  out.push_back(*hole);
  return {};
}

}  // namespace

namespace {

// The state of one body's walk lives on the heap, and every branch that does not recurse
// is a function of its own, so the frame that a nested body adds to the call stack stays
// small: bodies nest up to `kMaxItemNesting` deep on small worker stacks.
struct BodyState {
  const ItemContext& context;
  bool collect_inner_docs;
  std::vector<ir::NodeId> out;
  ItemPreamble pending;
  ItemPreamble preamble;  // of the item being folded
  std::vector<TSNode> inner_docs;
};

[[gnu::noinline]] Status take_token(RustWalkCtx& ctx, BodyState& st, TSNode child) {
  // A token the parser had to invent still tells that the file is broken.
  if (!ts_node_is_missing(child)) return {};
  auto hole = hole_term(ctx, child);
  if (!hole) return hole.error();
  st.out.push_back(*hole);
  return {};
}

[[gnu::noinline]] Status take_comment(RustWalkCtx& ctx, BodyState& st, TSNode child) {
  if (Status e = broken_comment_hole(ctx, child, st.out)) return e;
  const CommentClass c = classify_comment(ctx.text(child));
  if (c == CommentClass::InnerDoc && st.collect_inner_docs) {
    st.inner_docs.push_back(child);
  } else if (c == CommentClass::OuterDoc) {
    st.pending.docs.push_back(child);
  } else {
    st.pending.comments.insert(st.pending.comments.end(), st.pending.docs.begin(),
                               st.pending.docs.end());
    st.pending.docs.clear();
    st.pending.comments.push_back(child);
  }
  return {};
}

[[gnu::noinline]] Status take_inner_attribute(RustWalkCtx& ctx, BodyState& st, TSNode child) {
  const bool saved = ctx.in_body;
  ctx.in_body = false;
  auto attr = attribute_term(ctx, child);
  ctx.in_body = saved;
  if (!attr) return attr.error();
  st.out.push_back(*attr);
  return {};
}

[[gnu::noinline]] Status take_use(RustWalkCtx& ctx, BodyState& st, TSNode child) {
  // The preamble leaves no term; only its broken parts are kept, as holes.
  for (TSNode a : st.preamble.attributes) {
    if (Status e = holes_below(ctx, a, st.out)) return e;
  }
  auto use = fold_use_declaration(ctx, child);
  if (!use) return use.error();
  st.out.push_back(*use);
  return {};
}

[[gnu::noinline]] Status take_fallback(RustWalkCtx& ctx, BodyState& st, TSNode child) {
  return fallback(ctx, child, st.preamble, st.out);
}

[[gnu::noinline]] Status finish_body(RustWalkCtx& ctx, BodyState& st) {
  for (const auto* list : {&st.pending.docs, &st.pending.comments}) {
    for (TSNode c : *list) {
      auto comment = push_text_term(ctx.ctx, c);
      if (!comment) return comment.error();
      st.out.push_back(*comment);
    }
  }
  for (TSNode a : st.pending.attributes) {
    if (Status e = walk_expr_as(ctx, a, 1, false, st.out)) return e;
  }
  if (!st.inner_docs.empty()) {
    auto doc = doc_term(ctx, st.inner_docs);
    if (!doc) return doc.error();
    st.out.insert(st.out.begin(), **doc);
  }
  return {};
}

// The lengths of the stacks and scopes an item handler pushes and pops in pairs.
struct ScopeLengths {
  std::size_t generic_names, generic_bounds, self_types, item_slots, body_owner_slots, locals;
  std::uint64_t body_depth;
  bool pending_ret;
  friend bool operator==(const ScopeLengths&, const ScopeLengths&) = default;
};

[[maybe_unused]] [[gnu::noinline]] ScopeLengths scope_lengths(const RustWalkCtx& ctx) {
  return {ctx.generic_names.size(), ctx.generic_bounds.size(),   ctx.self_types.size(),
          ctx.item_slots.size(),    ctx.body_owner_slots.size(), ctx.locals.size(),
          ctx.body_depth,           ctx.pending_ret.has_value()};
}

// The only branch on the path of a nested body: the item's handler.
Status take_item(RustWalkCtx& ctx, BodyState& st, TSNode child, const char* kind) {
  st.preamble = std::move(st.pending);
  st.pending = ItemPreamble{};
  if (is(kind, "use_declaration")) return take_use(ctx, st, child);
  if (ItemHandler handler = handler_for(*ctx.handlers, kind)) {
#ifndef NDEBUG
    const ScopeLengths before = scope_lengths(ctx);
#endif
    auto folded = handler(ctx, child, st.context, st.preamble);
    if (!folded) return folded.error();
    // A handler that returns normally leaves every stack it pushed as it found it.
    assert(scope_lengths(ctx) == before);
    if (*folded) {
      st.out.push_back(**folded);
      return {};
    }
  }
  return take_fallback(ctx, st, child);
}

Status take_child(RustWalkCtx& ctx, BodyState& st, TSNode child) {
  switch (rust_kind(child)) {
    case RustKind::Comma:
    case RustKind::OpenBrace:
    case RustKind::CloseBrace:
      return take_token(ctx, st, child);
    case RustKind::LineComment:
    case RustKind::BlockComment:
      return take_comment(ctx, st, child);
    case RustKind::AttributeItem:
      st.pending.attributes.push_back(child);
      return {};
    case RustKind::InnerAttributeItem:
      return take_inner_attribute(ctx, st, child);
    default:
      return take_item(ctx, st, child, ts_node_type(child));
  }
}

}  // namespace

base::Result<std::vector<ir::NodeId>, ir::TermError> walk_items(RustWalkCtx& ctx, TSNode body,
                                                                const ItemContext& context,
                                                                bool collect_inner_docs) {
  if (ctx.item_nesting >= kMaxItemNesting) {
    std::vector<ir::NodeId> out;
    if (Status e = collapse_body(ctx, body, out)) return base::fail(*e);
    return out;
  }
  ++ctx.item_nesting;
  struct Leave {
    RustWalkCtx& ctx;
    ~Leave() { --ctx.item_nesting; }
  } leave{ctx};
  auto st = std::make_unique<BodyState>(BodyState{context, collect_inner_docs, {}, {}, {}, {}});
  const auto children = std::make_unique<std::vector<TSNode>>(node_children(body));
  for (TSNode child : *children) {
    if (Status e = take_child(ctx, *st, child)) return base::fail(std::move(*e));
  }
  if (Status e = finish_body(ctx, *st)) return base::fail(std::move(*e));
  return std::move(st->out);
}

namespace {

bool is_visibility_modifier(TSNode node) { return is(ts_node_type(node), "visibility_modifier"); }

// An item's visibility given its visibility modifier (a null node when it has none).
std::uint8_t visibility_of(const RustWalkCtx& ctx, TSNode modifier, std::uint8_t members_public,
                           std::uint8_t forced_visibility) {
  if (!ts_node_is_null(modifier)) {
    std::string text = squash_whitespace(ctx.text(modifier));
    if (text == "pub") return kPublic;
    std::erase(text, ' ');
    return text == "pub(self)" ? kPrivate : kCrate;
  }
  if (forced_visibility != kNoVisibility) return forced_visibility;
  return members_public == 1 ? kPublic : kPrivate;
}

}  // namespace

std::uint8_t item_visibility(const RustWalkCtx& ctx, TSNode item, std::uint8_t members_public,
                             std::uint8_t forced_visibility) {
  return item_visibility(ctx, node_children(item), members_public, forced_visibility);
}

std::uint8_t item_visibility(const RustWalkCtx& ctx, std::span<const TSNode> children,
                             std::uint8_t members_public, std::uint8_t forced_visibility) {
  const auto modifier = std::find_if(children.begin(), children.end(), is_visibility_modifier);
  return visibility_of(ctx, modifier == children.end() ? TSNode{} : *modifier, members_public,
                       forced_visibility);
}

base::Result<std::vector<ir::NodeId>, ir::TermError> walk_sig_parts(
    RustWalkCtx& ctx, TSNode item, const std::vector<TSNode>& excluded) {
  std::vector<ir::NodeId> out;
  for (TSNode c : node_children(item)) {
    bool skip = false;
    for (TSNode x : excluded) skip = skip || (!ts_node_is_null(x) && ts_node_eq(c, x));
    if (skip) continue;
    if (Status e = walk_expr_as(ctx, c, 1, false, out)) return base::fail(*e);
  }
  return out;
}

}  // namespace tolv::symbols::rust
