// The unit builder every Rust declaration goes through, with its doc node and
// attribute terms. The layout decides what each facet of a unit digests: doc node,
// attribute terms, comments, the sig group (a second copy of the attribute terms, then
// the sig parts), then the body.
#include <cstring>

#include "tolv/languages/tree_walk.hpp"
#include "tolv/languages/white_space.hpp"
#include "tolv/log/event.hpp"
#include "tolv/symbols/rust/walk_ctx.hpp"

namespace tolv::symbols::rust {
namespace {

std::string_view trim_white(std::string_view s) {
  s.remove_prefix(languages::leading_white_space(s));
  // An ASCII byte is a whole character, so trailing ASCII white space (a line comment's
  // line feed) comes off byte by byte; a printable ASCII character before it ends the
  // trim without scanning the text from its start.
  while (!s.empty() && (s.back() == ' ' || (s.back() >= '\t' && s.back() <= '\r')))
    s.remove_suffix(1);
  if (s.empty() || is_plain_ascii(s.substr(s.size() - 1))) return s;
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

// What an attribute term is made of, read from the tree once: its path and, in order,
// the nodes that become its children. The unit builder emits each attribute twice (for
// the attr and the sig facet) from one reading.
struct AttributePart {
  enum class Kind : std::uint8_t { Lit, Hole, ErrorHole };
  Kind kind;
  TSNode node;
};
struct AttributePlan {
  TSNode item;
  std::string path;
  std::vector<AttributePart> parts;
};

// The code tokens of an attribute's argument node as lits; an error node gives one
// "parse-error" hole and a missing token a "missing" hole in place of its tokens.
void plan_arguments(RustWalkCtx& ctx, TSNode arg, std::vector<AttributePart>& out) {
  using P = AttributePart::Kind;
  std::vector<TSNode> stack{arg};
  std::vector<TSNode> children;
  while (!stack.empty()) {
    TSNode n = stack.back();
    stack.pop_back();
    if (is_comment_node(n)) {
      // A comment the parser had to close itself reports its broken part.
      if (!ts_node_has_error(n)) continue;
      TSNode broken = n;
      children.clear();
      ctx.reader.append(n, children);
      for (TSNode c : children) {
        if (ts_node_is_missing(c) || ts_node_is_error(c)) broken = c;
      }
      out.push_back({P::Hole, broken});
      continue;
    }
    if (ts_node_is_error(n) || ts_node_is_missing(n)) {
      out.push_back({P::Hole, n});
      continue;
    }
    if (ts_node_child_count(n) > 0) {
      children.clear();
      ctx.reader.append(n, children);
      stack.insert(stack.end(), children.rbegin(), children.rend());
      continue;
    }
    out.push_back({P::Lit, n});
  }
}

// One hole per error or missing node below `node`, as `holes_below` finds them.
void plan_holes_below(TSNode node, std::vector<AttributePart>& out) {
  if (!ts_node_has_error(node)) return;
  languages::walk_nodes(node, [&](TSNode n) {
    if (ts_node_is_error(n) || ts_node_is_missing(n)) {
      out.push_back({AttributePart::Kind::Hole, n});
      return false;
    }
    return ts_node_has_error(n);
  });
}

AttributePlan plan_attribute(RustWalkCtx& ctx, TSNode item) {
  AttributePlan plan{item, {}, {}};
  TSNode attribute = item;
  {
    const ScratchFrame children(ctx, item);
    for (std::size_t i = children.begin(); i < children.end(); ++i) {
      if (rust_kind(ctx.scratch[i]) == RustKind::Attribute) {
        attribute = ctx.scratch[i];
        break;
      }
    }
  }
  const ScratchFrame children(ctx, attribute);
  const TSNode first = children.size() > 0 ? ctx.scratch[children.begin()] : TSNode{};
  if (children.size() > 0 && ts_node_is_named(first) && !ts_node_is_error(first)) {
    std::vector<std::string> segments = split_path_segments(ctx.text(first));
    for (const std::string& s : segments) {
      if (!plan.path.empty()) plan.path += "::";
      plan.path += s;
    }
    if (ts_node_has_error(first)) plan.parts.push_back({AttributePart::Kind::ErrorHole, first});
    for (std::size_t i = children.begin() + 1; i < children.end(); ++i) {
      plan_arguments(ctx, ctx.scratch[i], plan.parts);
    }
  } else {
    plan.path = squash_whitespace(ctx.text(attribute));
  }
  // Broken tokens of the item around the attribute ("#[a" without "]").
  if (!ts_node_eq(attribute, item)) {
    const ScratchFrame around(ctx, item);
    for (std::size_t i = around.begin(); i < around.end(); ++i) {
      if (ts_node_eq(ctx.scratch[i], attribute)) continue;
      plan_holes_below(ctx.scratch[i], plan.parts);
    }
  }
  return plan;
}

Added emit_attribute(RustWalkCtx& ctx, const AttributePlan& plan) {
  std::vector<ir::NodeId> lits;
  lits.reserve(plan.parts.size());
  for (const AttributePart& p : plan.parts) {
    Added added =
        p.kind == AttributePart::Kind::Lit
            ? push_lit_term(ctx.ctx, ts_node_type(p.node), ctx.text(p.node), p.node)
        : p.kind == AttributePart::Kind::Hole
            ? hole_term(ctx, p.node)
            : push_term(ctx.ctx, ir::NodeKind::hole("parse-error"), p.node, {});
    if (!added) return added;
    lits.push_back(*added);
  }
  return push_term(ctx.ctx, ir::NodeKind::attr(plan.path), plan.item, std::move(lits));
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
  return emit_attribute(ctx, plan_attribute(ctx, item));
}

Added build_rust_unit(RustWalkCtx& ctx, std::uint64_t slot, TSNode item, std::string kind,
                      std::string role, std::string name, std::optional<std::string> qualifier,
                      UnitFacts facts, const ItemPreamble& preamble,
                      std::vector<ir::NodeId> sig_parts, std::vector<ir::NodeId> body) {
  std::vector<ir::NodeId> children;
  auto doc = doc_term(ctx, preamble.docs);
  if (!doc) return base::fail(doc.error());
  if (*doc) children.push_back(**doc);
  std::vector<AttributePlan> attributes;
  attributes.reserve(preamble.attributes.size());
  for (TSNode a : preamble.attributes) attributes.push_back(plan_attribute(ctx, a));
  for (const AttributePlan& a : attributes) {
    auto attr = emit_attribute(ctx, a);
    if (!attr) return attr;
    children.push_back(*attr);
  }
  for (TSNode c : preamble.comments) {
    auto comment = push_text_term(ctx.ctx, c);
    if (!comment) return comment;
    children.push_back(*comment);
  }
  std::vector<ir::NodeId> sig;
  for (const AttributePlan& a : attributes) {
    auto attr = emit_attribute(ctx, a);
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
