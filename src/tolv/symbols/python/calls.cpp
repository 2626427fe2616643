// Calls: one classification of the callee feeds both the `apply` term and the call
// record. Records land in the order the walk completes calls (a call inside the callee,
// the receiver or the arguments first), each call's argument references right before
// it. Decorators are read like callees, into `attr` nodes that record nothing.
#include <algorithm>

#include "tolv/log/event.hpp"
#include "tolv/symbols/python/walk_ctx.hpp"

namespace tolv::symbols::python {
namespace {

bool is_self_name(std::string_view name) { return name == "self" || name == "cls"; }

// Whether `text` holds only printable ASCII other than the blank: squashing white space
// leaves it as it is, and each byte is one character. Most callees are such names.
bool is_plain_ascii(std::string_view text) {
  for (const char c : text) {
    if (c <= ' ' || c > '~') return false;
  }
  return true;
}

// `call_display`, without its character scan for a plain ASCII text.
std::string display_of(std::string_view callee) {
  constexpr std::size_t kMaxChars = 80;
  if (!is_plain_ascii(callee)) return call_display(callee);
  std::string out;
  out.reserve(std::min(callee.size(), kMaxChars) + 7);
  out.append(callee.substr(0, kMaxChars));
  if (callee.size() > kMaxChars) out += "...";
  out += "(..)";
  return out;
}

void record_classified(PyWalkCtx& ctx, TSNode call, TSNode callee_node, PyCallee callee,
                       std::optional<ir::NodeId> callee_term) {
  const std::uint64_t slot = ctx.current_slot();
  const TSNode arguments = ctx.field(call, Field::Arguments);
  // The named arguments other than comments.
  std::uint64_t arg_count = 0;
  const ScratchFrame children(ctx, arguments);
  for (std::size_t i = children.begin(); i < children.end(); ++i) {
    TSNode arg = children[i];
    if (!ts_node_is_named(arg) || ctx.kind(arg) == Kind::Comment) continue;
    ++arg_count;
    if (ctx.kind(arg) == Kind::KeywordArgument) {
      arg = ctx.field(arg, Field::Value);
      if (ts_node_is_null(arg)) continue;
    }
    if (ctx.kind(arg) != Kind::Identifier || ts_node_is_missing(arg)) continue;
    const std::string_view name = ctx.text(arg);
    if (ctx.in_scope(name)) continue;
    PyCallRecord r;
    r.name = std::string(name);
    r.caller_slot = slot;
    r.line = line_of(arg);
    r.is_reference = true;
    ctx.call_records.push_back(std::move(r));
  }
  TOLV_TRACE(kTarget, "python call", {"path", ctx.path}, {"callee", callee.name});
  PyCallRecord r;
  r.arity = !ts_node_is_null(arguments) && ctx.kind(arguments) == Kind::GeneratorExpression
                ? 1
                : arg_count;
  r.display = display_of(ctx.text(callee_node));
  if (!callee.is_complex) r.callee_term = callee_term;
  r.name = std::move(callee.name);
  r.path_segments = std::move(callee.path_segments);
  r.qualifier = std::move(callee.qualifier);
  r.receiver = std::move(callee.receiver);
  r.is_method = callee.is_method;
  r.caller_slot = slot;
  r.line = line_of(call);
  ctx.call_records.push_back(std::move(r));
}

PyCallee method_call(std::string name, LocalType receiver) {
  PyCallee c;
  c.name = std::move(name);
  c.receiver = std::move(receiver);
  c.is_method = true;
  return c;
}

}  // namespace

PyCallee classify_py_callee(const PyWalkCtx& ctx, TSNode callee) {
  const Kind kind = ctx.kind(callee);
  if (kind == Kind::Identifier && !ts_node_is_missing(callee)) {
    PyCallee c;
    c.name = std::string(ctx.text(callee));
    return c;
  }
  const TSNode attribute = kind == Kind::Attribute ? ctx.field(callee, Field::Attribute) : TSNode{};
  if (absent(attribute)) {
    PyCallee c;
    c.is_complex = true;
    return c;
  }
  std::string name(ctx.text(attribute));
  // The receiver chain, innermost name first; broken at anything but names and
  // attributes (a call, a subscript, a literal, a parenthesised expression).
  std::vector<std::string> segments;
  bool complete = false;
  TSNode at = ctx.field(callee, Field::Object);
  while (!absent(at)) {
    const Kind k = ctx.kind(at);
    if (k == Kind::Identifier) {
      segments.emplace_back(ctx.text(at));
      complete = true;
      break;
    }
    if (k != Kind::Attribute) break;
    const TSNode piece = ctx.field(at, Field::Attribute);
    if (absent(piece)) break;
    segments.emplace_back(ctx.text(piece));
    at = ctx.field(at, Field::Object);
  }
  if (!complete) return method_call(std::move(name), LocalType::unknown());
  std::reverse(segments.begin(), segments.end());
  if (is_self_name(segments.front())) {
    return method_call(std::move(name),
                       segments.size() == 1 ? LocalType::self_value() : LocalType::unknown());
  }
  if (ctx.in_scope(segments.front())) return method_call(std::move(name), LocalType::unknown());
  PyCallee c;
  c.name = std::move(name);
  c.qualifier = segments.back();
  c.path_segments = std::move(segments);
  return c;
}

void record_call(PyWalkCtx& ctx, TSNode call, std::optional<ir::NodeId> callee_term) {
  const TSNode callee = ctx.field(call, Field::Function);
  if (ts_node_is_null(callee)) return;
  record_classified(ctx, call, callee, classify_py_callee(ctx, callee), callee_term);
}

Added build_call_term(PyWalkCtx& ctx, TSNode call, std::uint64_t depth) {
  const TSNode callee_node = ctx.field(call, Field::Function);
  if (ts_node_is_null(callee_node)) return walk_generic(ctx, call, depth);
  PyCallee callee = classify_py_callee(ctx, callee_node);
  IdFrame children(ctx);
  Added callee_term = ir::NodeId{};
  TSNode walked_object{};
  if (callee.is_complex) {
    callee_term = walk_statement(ctx, callee_node, depth + 1);
  } else if (callee.is_method) {
    const TSNode attribute = ctx.field(callee_node, Field::Attribute);
    callee_term = push_op(ctx, ir::Op::Ref, "." + callee.name,
                          ts_node_is_null(attribute) ? callee_node : attribute);
  } else {
    const std::string_view text = ctx.text(callee_node);
    callee_term = is_plain_ascii(text) ? push_op(ctx, ir::Op::Ref, text, callee_node)
                                       : push_op(ctx, ir::Op::Ref, squash_whitespace(text), callee_node);
  }
  if (!callee_term) return callee_term;
  children.push(*callee_term);
  if (callee.is_method && callee.receiver && callee.receiver->kind() == LocalType::Kind::Unknown) {
    walked_object = ctx.field(callee_node, Field::Object);
    if (!ts_node_is_null(walked_object)) {
      auto object = walk_statement(ctx, walked_object, depth + 1);
      if (!object) return object;
      children.push(*object);
    }
  }
  // The callee's text stands for it: errors inside it show as holes.
  if (!callee.is_complex) {
    if (Status e = holes_below(ctx, callee_node, children.stack(), walked_object))
      return base::fail(*e);
  }
  const TSNode arguments = ctx.field(call, Field::Arguments);
  if (!ts_node_is_null(arguments)) {
    if (ctx.kind(arguments) == Kind::ArgumentList) {
      const ScratchFrame args(ctx, arguments);
      for (std::size_t i = args.begin(); i < args.end(); ++i) {
        const TSNode a = args[i];
        // Punctuation is skipped, unless the parser had to invent it.
        if (!ts_node_is_named(a) && !ts_node_is_missing(a)) continue;
        auto walked = walk_statement(ctx, a, depth + 1);
        if (!walked) return walked;
        children.push(*walked);
      }
    } else {
      auto walked = walk_statement(ctx, arguments, depth + 1);
      if (!walked) return walked;
      children.push(*walked);
    }
  }
  if (Status e = holes_beside(ctx, call, {callee_node, arguments}, children.stack()))
    return base::fail(*e);
  const bool is_method = callee.is_method;
  record_classified(ctx, call, callee_node, std::move(callee), *callee_term);
  return push_op(ctx, ir::Op::Apply, is_method ? "method" : "call", call, children.ids());
}

Added build_decorator_attr(PyWalkCtx& ctx, TSNode decorator) {
  TSNode expression{};
  for (TSNode c : node_children(decorator)) {
    if (ts_node_is_named(c) && ctx.kind(c) != Kind::Comment) {
      expression = c;
      break;
    }
  }
  std::string_view text;
  TSNode arguments{};
  if (!ts_node_is_null(expression)) {
    if (ctx.kind(expression) == Kind::Call) {
      const TSNode function = ctx.field(expression, Field::Function);
      if (!ts_node_is_null(function)) text = ctx.text(function);
      arguments = ctx.field(expression, Field::Arguments);
    } else {
      text = ctx.text(expression);
    }
  }
  std::vector<ir::NodeId> children;
  if (!ts_node_is_null(arguments)) {
    if (Status e = flat_leaves(ctx, arguments, children)) return base::fail(*e);
  }
  // Only the arguments become tokens: errors elsewhere in the decorator show as holes.
  if (Status e = holes_below(ctx, decorator, children, arguments)) return base::fail(*e);
  return push_term(ctx.ctx, ir::NodeKind::attr(strip_whitespace(text)), decorator,
                   std::move(children));
}

}  // namespace tolv::symbols::python
