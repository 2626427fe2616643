// The unit builder every Rust declaration goes through, with its doc node and
// attribute terms. The layout decides what each facet of a unit digests: doc node,
// attribute terms, comments, the sig group (a second copy of the attribute terms, then
// the sig parts), then the body.
#include <cstring>

#include "tolv/languages/white_space.hpp"
#include "tolv/log/event.hpp"
#include "tolv/symbols/rust/walk_ctx.hpp"

namespace tolv::symbols::rust {
namespace {

std::string_view trim_white(std::string_view s) {
  s.remove_prefix(languages::leading_white_space(s));
  return languages::trim_trailing_white_space(s);
}

std::optional<std::string> doc_line(std::string_view text) {
  if (text.starts_with("/**")) {
    while (text.starts_with("/**")) text.remove_prefix(3);
    while (text.ends_with("*/")) text.remove_suffix(2);
    return squash_whitespace(text);
  }
  if (text.starts_with("///") || text.starts_with("//!")) {
    return std::string(trim_white(text.substr(3)));
  }
  return std::nullopt;
}

// The code tokens of an attribute's argument node as lits; an error node gives one
// "parse-error" hole and a missing token a "missing" hole in place of its tokens.
Status argument_terms(RustWalkCtx& ctx, TSNode arg, std::vector<ir::NodeId>& out) {
  std::vector<TSNode> stack{arg};
  while (!stack.empty()) {
    TSNode n = stack.back();
    stack.pop_back();
    const char* kind = ts_node_type(n);
    if (std::strcmp(kind, "line_comment") == 0 || std::strcmp(kind, "block_comment") == 0) {
      if (Status e = broken_comment_hole(ctx, n, out)) return e;
      continue;
    }
    Added added =
        ts_node_is_error(n) || ts_node_is_missing(n) ? hole_term(ctx, n) : Added(ir::NodeId{});
    if (!(ts_node_is_error(n) || ts_node_is_missing(n))) {
      if (ts_node_child_count(n) > 0) {
        std::vector<TSNode> children = node_children(n);
        stack.insert(stack.end(), children.rbegin(), children.rend());
        continue;
      }
      added = push_lit_term(ctx.ctx, kind, std::string(ctx.text(n)), n);
    }
    if (!added) return added.error();
    out.push_back(*added);
  }
  return {};
}

}  // namespace

base::Result<std::optional<ir::NodeId>, ir::TermError> doc_term(
    RustWalkCtx& ctx, const std::vector<TSNode>& comments) {
  if (comments.empty()) return std::optional<ir::NodeId>();
  std::string text;
  bool first = true;
  for (TSNode c : comments) {
    std::optional<std::string> line = doc_line(ctx.text(c));
    if (!line) continue;
    if (!first) text += '\n';
    text += *line;
    first = false;
  }
  auto lit = push_term(ctx.ctx, ir::NodeKind::lit("str", std::move(text)), comments.front(), {});
  if (!lit) return base::fail(lit.error());
  auto attr = push_term(ctx.ctx, ir::NodeKind::attr("doc"), comments.front(), {*lit});
  if (!attr) return base::fail(attr.error());
  return std::optional<ir::NodeId>(*attr);
}

Added attribute_term(RustWalkCtx& ctx, TSNode item) {
  TSNode attribute = item;
  for (TSNode c : node_children(item)) {
    if (std::strcmp(ts_node_type(c), "attribute") == 0) {
      attribute = c;
      break;
    }
  }
  std::vector<TSNode> children = node_children(attribute);
  std::string path;
  std::vector<ir::NodeId> lits;
  if (!children.empty() && ts_node_is_named(children[0]) && !ts_node_is_error(children[0])) {
    std::vector<std::string> segments = split_path_segments(ctx.text(children[0]));
    for (const std::string& s : segments) {
      if (!path.empty()) path += "::";
      path += s;
    }
    if (ts_node_has_error(children[0])) {
      auto hole = push_term(ctx.ctx, ir::NodeKind::hole("parse-error"), children[0], {});
      if (!hole) return hole;
      lits.push_back(*hole);
    }
    for (std::size_t i = 1; i < children.size(); ++i) {
      if (Status e = argument_terms(ctx, children[i], lits)) return base::fail(*e);
    }
  } else {
    path = squash_whitespace(ctx.text(attribute));
  }
  // Broken tokens of the item around the attribute ("#[a" without "]").
  if (!ts_node_eq(attribute, item)) {
    for (TSNode c : node_children(item)) {
      if (ts_node_eq(c, attribute)) continue;
      if (Status e = holes_below(ctx, c, lits)) return base::fail(*e);
    }
  }
  return push_term(ctx.ctx, ir::NodeKind::attr(std::move(path)), item, std::move(lits));
}

Added build_rust_unit(RustWalkCtx& ctx, std::uint64_t slot, TSNode item, std::string kind,
                      std::string role, std::string name, std::optional<std::string> qualifier,
                      UnitFacts facts, const ItemPreamble& preamble,
                      std::vector<ir::NodeId> sig_parts, std::vector<ir::NodeId> body) {
  std::vector<ir::NodeId> children;
  auto doc = doc_term(ctx, preamble.docs);
  if (!doc) return base::fail(doc.error());
  if (*doc) children.push_back(**doc);
  for (TSNode a : preamble.attributes) {
    auto attr = attribute_term(ctx, a);
    if (!attr) return attr;
    children.push_back(*attr);
  }
  for (TSNode c : preamble.comments) {
    auto comment = push_text_term(ctx.ctx, c);
    if (!comment) return comment;
    children.push_back(*comment);
  }
  std::vector<ir::NodeId> sig;
  for (TSNode a : preamble.attributes) {
    auto attr = attribute_term(ctx, a);
    if (!attr) return attr;
    sig.push_back(*attr);
  }
  sig.insert(sig.end(), sig_parts.begin(), sig_parts.end());
  auto group = ctx.ctx.builder().add_node(
      with_str_attr(ir::NodeSpec(ir::NodeKind::group(ir::GroupOrder::Kind::Sequence),
                                 node_span(ctx.ctx, item)),
                    "ir.facet", "sig"),
      std::move(sig));
  if (!group) return group;
  children.push_back(*group);
  children.insert(children.end(), body.begin(), body.end());

  ir::NodeSpec spec(ir::NodeKind::unit(kind, std::move(role)), node_span(ctx.ctx, item));
  spec.with_declared_name(name).with_binders(std::move(facts.binders));
  if (qualifier) set_str_attr(spec.attributes, "ir.qualifier", std::move(*qualifier));
  if (facts.visibility != kNoVisibility) {
    static const char* const kWords[] = {"public", "crate", "private"};
    set_str_attr(spec.attributes, "visibility",
                 kWords[facts.visibility < 3 ? facts.visibility : 2]);
  }
  if (facts.implements) set_str_attr(spec.attributes, "implements", std::move(*facts.implements));
  if (ctx.pending_ret) {
    std::optional<TypeRecord> ret = std::move(ctx.pending_ret->ret);
    ctx.pending_ret.reset();
    static const char* const kSelfKinds[] = {"none", "ref", "refmut", "value"};
    set_str_attr(spec.attributes, "self_kind",
                 kSelfKinds[ctx.pending_self_kind < 4 ? ctx.pending_self_kind : 0]);
    set_str_attr(spec.attributes, "arity", std::to_string(ctx.pending_arity));
    if (ret) {
      set_str_attr(spec.attributes, "ret", ret->head);
      if (ret->first_arg) set_str_attr(spec.attributes, "ret_arg", *ret->first_arg);
      if (ret->second_arg) set_str_attr(spec.attributes, "ret_arg2", *ret->second_arg);
      if (ret->tuple) {
        std::string joined;
        for (std::size_t i = 0; i < ret->tuple->size(); ++i) {
          if (i > 0) joined += ',';
          joined += (*ret->tuple)[i] ? *(*ret->tuple)[i] : std::string("_");
        }
        set_str_attr(spec.attributes, "ret_tuple", std::move(joined));
      }
    }
  }
  auto unit = ctx.ctx.builder().add_node(std::move(spec), std::move(children));
  if (!unit) return unit;
  ctx.unit_slots[slot] = *unit;
  TOLV_TRACE(kTarget, "rust unit", {"path", ctx.path}, {"kind", kind}, {"name", name});
  return unit;
}

}  // namespace tolv::symbols::rust
