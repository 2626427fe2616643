// Holes for syntax errors, and the flat token lists of signatures, decorator arguments
// and imports. Parts of a definition that become flat tokens or plain texts are never
// walked, so their errors are found here; every search keeps its own stack.
#include "tolv/languages/tree_walk.hpp"
#include "tolv/log/event.hpp"
#include "tolv/symbols/python/walk_ctx.hpp"

namespace tolv::symbols::python {

Added hole_term(PyWalkCtx& ctx, TSNode node) {
  const char* reason = ts_node_is_missing(node) ? "missing" : "parse-error";
  TOLV_DEBUG(kTarget, "python hole", {"path", ctx.path}, {"kind", reason},
             {"at", static_cast<std::uint64_t>(ts_node_start_byte(node))});
  return push_op(ctx, ir::Op::Hole, reason, node);
}

Status holes_below(PyWalkCtx& ctx, TSNode node, std::vector<ir::NodeId>& out, TSNode skip) {
  if (!ts_node_has_error(node) && !is_broken(node)) return {};
  Status failed;
  languages::walk_nodes(node, [&](TSNode n) {
    if (failed) return false;
    if (!ts_node_is_null(skip) && ts_node_eq(n, skip)) return false;
    if (is_broken(n)) {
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

Status holes_beside(PyWalkCtx& ctx, TSNode node, std::initializer_list<TSNode> covered,
                    std::vector<ir::NodeId>& out) {
  if (!ts_node_has_error(node)) return {};
  const ScratchFrame children(ctx, node);
  for (std::size_t i = children.begin(); i < children.end(); ++i) {
    const TSNode c = children[i];
    bool is_covered = false;
    for (TSNode k : covered) {
      if (!ts_node_is_null(k) && ts_node_eq(c, k)) is_covered = true;
    }
    if (is_covered) continue;
    if (Status e = holes_below(ctx, c, out)) return e;
  }
  return {};
}

Status flat_leaves(PyWalkCtx& ctx, TSNode node, std::vector<ir::NodeId>& out) {
  // The scratch stack above `base` is this search's own.
  std::vector<TSNode>& stack = ctx.scratch;
  const std::size_t base = stack.size();
  stack.push_back(node);
  while (stack.size() > base) {
    const TSNode n = stack.back();
    stack.pop_back();
    if (ctx.kind(n) == Kind::Comment) continue;
    Added added = ir::NodeId{};
    if (is_broken(n)) {
      added = hole_term(ctx, n);
    } else if (ts_node_child_count(n) > 0) {
      push_children_reversed(ctx, stack, n);
      continue;
    } else {
      added = push_lit_term(ctx.ctx, ctx.type_name(n), ctx.text(n), n);
    }
    if (!added) {
      stack.resize(base);
      return added.error();
    }
    out.push_back(*added);
  }
  return {};
}

}  // namespace tolv::symbols::python
