// The expression walk: every syntax node below an item that the item walk does not
// model becomes one term. The walk keeps its own stack of open nodes, so a deeply
// nested expression costs heap, not call stack; below depth 160 it collapses nodes into
// opaque terms.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <span>

#include "tolv/languages/tree_walk.hpp"
#include "tolv/log/event.hpp"
#include "tolv/log/utf8.hpp"
#include "tolv/symbols/rust/macros.hpp"
#include "tolv/symbols/rust/walk_ctx.hpp"
#include "tolv/symbols/slug_tables.hpp"

namespace tolv::symbols::rust {
namespace {

bool is(const char* kind, const char* want) { return std::strcmp(kind, want) == 0; }

void record_reference(RustWalkCtx& ctx, std::string name, std::optional<std::string> qualifier,
                      ir::NodeId ref) {
  if (ctx.body_owner_slots.empty()) return;
  RustCallRecord r;
  r.local_item = is_local_item(ctx, name);
  r.name = std::move(name);
  r.qualifier = std::move(qualifier);
  r.caller_slot = ctx.body_owner_slots.back();
  r.callee_term = ref;
  r.kind = kRecordReference;
  ctx.call_records.push_back(std::move(r));
}

Added walk_identifier(RustWalkCtx& ctx, TSNode node) {
  const std::string_view text = ctx.text(node);
  auto ref = ctx.ctx.builder().add_node(ir::NodeKindView::op_texts(ir::Op::Ref, text),
                                        node_span(ctx.ctx, node), {});
  if (!ref) return ref;
  if (!starts_upper(text)) record_reference(ctx, std::string(text), std::nullopt, *ref);
  return ref;
}

Added walk_scoped_identifier(RustWalkCtx& ctx, TSNode node) {
  std::vector<std::string> segments = split_path_segments(ctx.text(node));
  std::string joined;
  for (const std::string& s : segments) {
    if (!joined.empty()) joined += "::";
    joined += s;
  }
  auto ref = push_term(ctx.ctx, ir::NodeKind::ref(std::move(joined)), node, {});
  if (!ref || segments.empty() || starts_upper(segments.back())) return ref;
  std::optional<std::string> qualifier;
  if (segments.size() > 1) qualifier = segments[segments.size() - 2];
  record_reference(ctx, std::move(segments.back()), std::move(qualifier), *ref);
  return ref;
}

// A node whose children are being walked. Its children lie on the context's scratch
// stack from `begin` to `end`, and the terms of those walked so far on the walk's term
// stack from `ids` on: a node opened later lies above both, and is closed first.
struct Open {
  enum class Shape : std::uint8_t { Syntax, Region, NestedFn };
  TSNode node;
  std::uint64_t depth;
  Shape shape;
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t next = 0;  // scratch position of the next child
  std::size_t ids = 0;   // term stack position of the first child's term
  bool saved_in_body;
  // NestedFn: the body child, and the scope state to put back.
  TSNode body{};
  std::size_t local_items = 0;
  std::unique_ptr<OuterLocals> outer_locals;
};

// The open nodes and the term stack of one walk. Walks nest (a block inside an
// expression starts a walk of its own), so each takes a pair from a per-thread pool and
// gives it back empty, keeping the storage for the next walk.
struct WalkStacks {
  std::vector<Open> open;
  std::vector<ir::NodeId> ids;
};

class StackPool {
 public:
  std::unique_ptr<WalkStacks> take() {
    if (free_.empty()) return std::make_unique<WalkStacks>();
    std::unique_ptr<WalkStacks> s = std::move(free_.back());
    free_.pop_back();
    return s;
  }
  void give(std::unique_ptr<WalkStacks> s) {
    s->open.clear();
    s->ids.clear();
    // A very wide node's term list is not kept for later walks.
    if (s->ids.capacity() > kKeptIds) s->ids.shrink_to_fit();
    free_.push_back(std::move(s));
  }

 private:
  static constexpr std::size_t kKeptIds = 4096;
  std::vector<std::unique_ptr<WalkStacks>> free_;
};

StackPool& stack_pool() {
  thread_local StackPool pool;
  return pool;
}

class ExprWalk {
 public:
  explicit ExprWalk(RustWalkCtx& ctx)
      : ctx_(ctx), base_(ctx.scratch.size()), stacks_(stack_pool().take()),
        open_(stacks_->open), ids_(stacks_->ids) {}
  ExprWalk(const ExprWalk&) = delete;
  ExprWalk& operator=(const ExprWalk&) = delete;
  // A walk stopped by an error leaves no children of its open nodes behind.
  ~ExprWalk() {
    ctx_.scratch.resize(base_);
    stack_pool().give(std::move(stacks_));
  }

  Status run(TSNode root, std::uint64_t depth, std::vector<ir::NodeId>& out) {
    if (Status e = visit(root, depth, out)) return e;
    return drain(out);
  }

  // Walks `node` itself as a raw syntax node (or a leaf), or as a nested function.
  Added run_as(TSNode node, std::uint64_t depth, Open::Shape shape) {
    std::vector<ir::NodeId> out;
    if (shape == Open::Shape::Syntax && ts_node_child_count(node) == 0) {
      return push_lit_term(ctx_.ctx, ts_node_type(node), ctx_.text(node), node);
    }
    open(node, depth, shape, ctx_.in_body);
    if (Status e = drain(out)) return base::fail(std::move(*e));
    return out.front();
  }

 private:
  Status drain(std::vector<ir::NodeId>& out) {
    while (!open_.empty()) {
      Open& top = open_.back();
      if (top.next < top.end) {
        TSNode child = ctx_.scratch[top.next++];
        if (top.shape == Open::Shape::NestedFn) ctx_.in_body = ts_node_eq(child, top.body);
        // A visit either appends the child's terms to the term stack, where this
        // node's list ends, or opens the child, whose term reaches this node's list
        // when the child closes; nested walks keep stacks of their own.
        if (Status e = visit(child, top.depth + 1, ids_)) return e;
        continue;
      }
      if (Status e = close(out)) return e;
    }
    return {};
  }

  Status close(std::vector<ir::NodeId>& out) {
    Open top = std::move(open_.back());
    open_.pop_back();
    ctx_.scratch.resize(top.begin);
    ir::NodeKindView kind = ir::NodeKindView::syntax("rust", ts_node_type(top.node), 2);
    if (top.shape == Open::Shape::Region) {
      kind = ir::NodeKindView::op_texts(ir::Op::Region, "unsafe");
    } else if (top.shape == Open::Shape::NestedFn) {
      kind = ir::NodeKindView::op_texts(ir::Op::Anon, "fn");
      truncate_local_items(ctx_, top.local_items);
      leave_function_locals(ctx_, std::move(*top.outer_locals));
    }
    ctx_.in_body = top.saved_in_body;
    auto id = ctx_.ctx.builder().add_node(
        kind, node_span(ctx_.ctx, top.node),
        std::span<const ir::NodeId>(ids_.data() + top.ids, ids_.size() - top.ids));
    if (!id) return id.error();
    ids_.resize(top.ids);
    (open_.empty() ? out : ids_).push_back(*id);
    return {};
  }

  void open(TSNode node, std::uint64_t depth, Open::Shape shape, bool saved_in_body) {
    std::vector<TSNode>& stack = ctx_.scratch;
    Open o{node,          depth, shape, stack.size(), 0, stack.size(), ids_.size(),
           saved_in_body, {},    0,     nullptr};
    ctx_.reader.append(node, stack);
    if (shape == Open::Shape::NestedFn) {
      const TSNode name = ts_node_child_by_field_name(node, "name", 4);
      o.body = ts_node_child_by_field_name(node, "body", 4);
      if (!ts_node_is_null(name)) {
        stack.erase(std::remove_if(stack.begin() + static_cast<std::ptrdiff_t>(o.begin),
                                   stack.end(), [&](TSNode c) { return ts_node_eq(c, name); }),
                    stack.end());
      }
      o.local_items = ctx_.local_items.size();
      o.outer_locals = std::make_unique<OuterLocals>(enter_function_locals(ctx_));
    }
    o.end = stack.size();
    open_.push_back(std::move(o));
  }

  // Walks `node` at `depth`: appends its term to `out`, or opens it for its children.
  Status visit(TSNode node, std::uint64_t depth, std::vector<ir::NodeId>& out) {
    if (depth > kMaxExprDepth) return collapse_nodes(ctx_, {node}, out);
    const RustKindInfo info = rust_kind_info(node);
    using K = RustKind;
    if (info.kind == K::LineComment || info.kind == K::BlockComment) {
      if (Status e = push(push_text_term(ctx_.ctx, node), out)) return e;
      return broken_comment_hole(ctx_, node, out);
    }
    if (ts_node_is_error(node) || ts_node_is_missing(node)) return push(hole_term(ctx_, node), out);
    // A name read from its text must not hide an error inside it: a broken one is
    // walked as syntax, down to its holes.
    if (ctx_.in_body &&
        (info.kind == K::Self || info.kind == K::Identifier || info.kind == K::ScopedIdentifier) &&
        !ts_node_has_error(node)) {
      if (info.kind == K::Self)
        return push(push_term(ctx_.ctx, ir::NodeKind::ref("self"), node, {}), out);
      if (info.kind == K::Identifier) return push(walk_identifier(ctx_, node), out);
      return push(walk_scoped_identifier(ctx_, node), out);
    }
    switch (info.kind) {
      case K::MacroInvocation:
        return push(walk_macro_invocation(ctx_, node), out);
      case K::CallExpression:
        if (ctx_.in_body) return push(collect_call(ctx_, node, depth), out);
        break;
      case K::Block:
        return push(walk_block(ctx_, node, depth), out);
      case K::IfExpression:
      case K::WhileExpression:
        return push(walk_conditional(ctx_, node, depth), out);
      case K::LetCondition:
        return push(walk_let_condition(ctx_, node, depth), out);
      case K::ForExpression:
        return push(walk_for(ctx_, node, depth), out);
      case K::MatchExpression:
        return push(walk_match(ctx_, node, depth), out);
      case K::ClosureExpression:
        return push(walk_closure(ctx_, node, depth, site_of(node)), out);
      case K::UnsafeBlock:
        open(node, depth, Open::Shape::Region, ctx_.in_body);
        return {};
      case K::FunctionItem:
        open(node, depth, Open::Shape::NestedFn, ctx_.in_body);
        return {};
      case K::UseDeclaration:
        return push(fold_use_declaration(ctx_, node), out);
      default:
        break;
    }
    const bool saved = ctx_.in_body;
    if (info.type_like) ctx_.in_body = false;
    if (ts_node_child_count(node) == 0) {
      auto lit = push_lit_term(ctx_.ctx, ts_node_type(node), ctx_.text(node), node);
      ctx_.in_body = saved;
      return push(std::move(lit), out);
    }
    open(node, depth, Open::Shape::Syntax, saved);
    return {};
  }

  // The call a closure is handed to: from the call walker, or from the open nodes when
  // the call is walked as plain syntax.
  std::optional<ClosureSite> site_of(TSNode closure) const {
    if (ctx_.closure_site && ts_node_eq(ctx_.closure_site->closure, closure))
      return ctx_.closure_site;
    if (open_.size() < 2) return std::nullopt;
    const Open& args = open_.back();
    const Open& call = open_[open_.size() - 2];
    if (!is(ts_node_type(args.node), "arguments") ||
        !is(ts_node_type(call.node), "call_expression"))
      return std::nullopt;
    std::size_t position = 0;
    for (std::size_t i = args.begin; i + 1 < args.next; ++i) {
      const TSNode c = ctx_.scratch[i];
      if (ts_node_is_named(c) && !is_comment_node(c)) ++position;
    }
    return ClosureSite{closure, call.node, position};
  }

  static Status push(Added added, std::vector<ir::NodeId>& out) {
    if (!added) return added.error();
    out.push_back(*added);
    return {};
  }

  RustWalkCtx& ctx_;
  std::size_t base_;
  std::unique_ptr<WalkStacks> stacks_;
  std::vector<Open>& open_;
  std::vector<ir::NodeId>& ids_;
};

}  // namespace

bool starts_upper(std::string_view text) {
  if (text.empty()) return false;
  const unsigned char first = static_cast<unsigned char>(text[0]);
  if (first < 0x80) return first >= 'A' && first <= 'Z';
  char32_t code = 0;
  if (log::decode_utf8(text, 0, code) == 0 || code < 0xC0) return false;
  // A character that lowers to another one: the upper-case letters and symbols.
  return lower_mapping(code) != nullptr;
}

Added hole_term(RustWalkCtx& ctx, TSNode node) {
  const char* reason = ts_node_is_missing(node) ? "missing" : "parse-error";
  TOLV_DEBUG(kTarget, "rust hole", {"path", ctx.path}, {"kind", reason},
             {"at", static_cast<std::uint64_t>(ts_node_start_byte(node))});
  return push_term(ctx.ctx, ir::NodeKind::hole(reason), node, {});
}

Status broken_comment_hole(RustWalkCtx& ctx, TSNode comment, std::vector<ir::NodeId>& out) {
  if (!ts_node_has_error(comment)) return {};
  TSNode broken = comment;
  for (TSNode c : node_children(comment)) {
    if (ts_node_is_missing(c) || ts_node_is_error(c)) broken = c;
  }
  auto hole = hole_term(ctx, broken);
  if (!hole) return hole.error();
  out.push_back(*hole);
  return {};
}

Status holes_below(RustWalkCtx& ctx, TSNode node, std::vector<ir::NodeId>& out) {
  if (!ts_node_has_error(node)) return {};
  Status failed;
  languages::walk_nodes(node, [&](TSNode n) {
    if (failed) return false;
    if (ts_node_is_error(n) || ts_node_is_missing(n)) {
      auto hole = hole_term(ctx, n);
      if (!hole) {
        failed = hole.error();
      } else {
        out.push_back(*hole);
      }
      return false;
    }
    return ts_node_has_error(n);
  });
  return failed;
}

Status walk_expr(RustWalkCtx& ctx, TSNode node, std::uint64_t depth, std::vector<ir::NodeId>& out) {
  return ExprWalk(ctx).run(node, depth, out);
}

Added walk_generic(RustWalkCtx& ctx, TSNode node, std::uint64_t depth) {
  return ExprWalk(ctx).run_as(node, depth, Open::Shape::Syntax);
}

Added walk_nested_fn(RustWalkCtx& ctx, TSNode node, std::uint64_t depth) {
  return ExprWalk(ctx).run_as(node, depth, Open::Shape::NestedFn);
}

Status walk_expr_as(RustWalkCtx& ctx, TSNode node, std::uint64_t depth, bool in_body,
                    std::vector<ir::NodeId>& out) {
  const bool saved = ctx.in_body;
  ctx.in_body = in_body;
  Status e = walk_expr(ctx, node, depth, out);
  ctx.in_body = saved;
  return e;
}

Status collapse_nodes(RustWalkCtx& ctx, const std::vector<TSNode>& nodes,
                      std::vector<ir::NodeId>& out) {
  std::string code;
  bool broken = false;
  for (TSNode n : nodes) {
    broken = broken || ts_node_has_error(n);
    rust_code_leaves(n, [&](TSNode leaf) {
      if (!code.empty()) code += ' ';
      code += ctx.text(leaf);
    });
  }
  const std::uint64_t start = ts_node_start_byte(nodes.front());
  const std::uint64_t end = ts_node_end_byte(nodes.back());
  // The calls inside still reach the file's calls, without terms of their own.
  scan_collapsed_calls(ctx, nodes);
  TOLV_DEBUG(kTarget, "depth limit: subtree collapsed", {"path", ctx.path}, {"start", start},
             {"end", end});
  const ir::Origin span = ctx.ctx.span(start, end);
  auto opaque = ctx.ctx.builder().add_node(
      ir::NodeSpec(ir::NodeKind::opaque("depth-limit", std::move(code)), span), {});
  if (!opaque) return opaque.error();
  out.push_back(*opaque);
  // The collapsed code is not modelled, so an error inside it would go unseen: it is
  // reported by a hole beside the collapse.
  if (broken) {
    auto hole =
        ctx.ctx.builder().add_node(ir::NodeSpec(ir::NodeKind::hole("parse-error"), span), {});
    if (!hole) return hole.error();
    out.push_back(*hole);
  }
  return {};
}

}  // namespace tolv::symbols::rust
