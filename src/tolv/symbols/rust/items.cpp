// The item walk: the children of a file, module, impl, trait or enum body in order.
// Outer doc comments, attributes and other comments wait for the next item and travel
// with it; inner doc comments and inner attributes belong to the body.
#include <cstring>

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

base::Result<std::vector<ir::NodeId>, ir::TermError> walk_items(RustWalkCtx& ctx, TSNode body,
                                                                const ItemContext& context,
                                                                bool collect_inner_docs) {
  std::vector<ir::NodeId> out;
  if (ctx.item_nesting >= kMaxItemNesting) {
    if (Status e = collapse_body(ctx, body, out)) return base::fail(*e);
    return out;
  }
  ++ctx.item_nesting;
  struct Leave {
    RustWalkCtx& ctx;
    ~Leave() { --ctx.item_nesting; }
  } leave{ctx};

  ItemPreamble pending;
  std::vector<TSNode> inner_docs;
  for (TSNode child : node_children(body)) {
    const char* kind = ts_node_type(child);
    if (is(kind, ",") || is(kind, "{") || is(kind, "}")) {
      // A token the parser had to invent still tells that the file is broken.
      if (ts_node_is_missing(child)) {
        auto hole = hole_term(ctx, child);
        if (!hole) return base::fail(hole.error());
        out.push_back(*hole);
      }
      continue;
    }
    if (is(kind, "line_comment") || is(kind, "block_comment")) {
      const CommentClass c = classify_comment(ctx.text(child));
      if (c == CommentClass::InnerDoc && collect_inner_docs) {
        inner_docs.push_back(child);
      } else if (c == CommentClass::OuterDoc) {
        pending.docs.push_back(child);
      } else {
        pending.comments.insert(pending.comments.end(), pending.docs.begin(), pending.docs.end());
        pending.docs.clear();
        pending.comments.push_back(child);
      }
      continue;
    }
    if (is(kind, "attribute_item")) {
      pending.attributes.push_back(child);
      continue;
    }
    if (is(kind, "inner_attribute_item")) {
      const bool saved = ctx.in_body;
      ctx.in_body = false;
      auto attr = attribute_term(ctx, child);
      ctx.in_body = saved;
      if (!attr) return base::fail(attr.error());
      out.push_back(*attr);
      continue;
    }
    ItemPreamble preamble = std::move(pending);
    pending = ItemPreamble{};
    if (is(kind, "use_declaration")) {
      auto use = fold_use_declaration(ctx, child);
      if (!use) return base::fail(use.error());
      out.push_back(*use);
      continue;
    }
    if (ItemHandler handler = handler_for(*ctx.handlers, kind)) {
      auto folded = handler(ctx, child, context, preamble);
      if (!folded) return base::fail(folded.error());
      if (*folded) {
        out.push_back(**folded);
        continue;
      }
    }
    if (Status e = fallback(ctx, child, preamble, out)) return base::fail(*e);
  }
  for (const auto* list : {&pending.docs, &pending.comments}) {
    for (TSNode c : *list) {
      auto comment = push_text_term(ctx.ctx, c);
      if (!comment) return base::fail(comment.error());
      out.push_back(*comment);
    }
  }
  for (TSNode a : pending.attributes) {
    if (Status e = walk_expr_as(ctx, a, 1, false, out)) return base::fail(*e);
  }
  if (!inner_docs.empty()) {
    auto doc = doc_term(ctx, inner_docs);
    if (!doc) return base::fail(doc.error());
    out.insert(out.begin(), **doc);
  }
  return out;
}

std::uint8_t item_visibility(const RustWalkCtx& ctx, TSNode item, std::uint8_t members_public,
                             std::uint8_t forced_visibility) {
  for (TSNode c : node_children(item)) {
    if (!is(ts_node_type(c), "visibility_modifier")) continue;
    std::string text = squash_whitespace(ctx.text(c));
    if (text == "pub") return kPublic;
    std::erase(text, ' ');
    return text == "pub(self)" ? kPrivate : kCrate;
  }
  if (forced_visibility != kNoVisibility) return forced_visibility;
  return members_public == 1 ? kPublic : kPrivate;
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
