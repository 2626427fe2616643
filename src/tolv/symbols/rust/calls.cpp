// Call collection: every call in a body becomes an `apply` term and, unless it
// constructs a value, a call record with the callee's name, path, receiver type,
// argument count, display text and line. The records of calls nested in the receiver
// or the arguments come first, since those are walked before the record is made.
#include <algorithm>
#include <limits>

#include "tolv/log/utf8.hpp"
#include "tolv/symbols/rust/macros.hpp"
#include "tolv/symbols/rust/walk_ctx.hpp"

namespace tolv::symbols::rust {
namespace {

std::uint32_t line_of(TSNode node) {
  const std::uint64_t row = ts_node_start_point(node).row;
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(row + 1, std::numeric_limits<std::uint32_t>::max()));
}

// `arity`: the count of `argument_count`, when the caller has already counted.
RustCallRecord call_record(RustWalkCtx& ctx, TSNode call, TSNode function, CalleeInfo info,
                           std::optional<std::uint64_t> arity = std::nullopt) {
  RustCallRecord r;
  r.arity = arity ? *arity : argument_count(call);
  r.name = std::move(info.name);
  r.path_segments = std::move(info.path_segments);
  r.bounds = std::move(info.bounds);
  r.display = bounded_call_display(ctx.text(function));
  r.qualifier = std::move(info.qualifier);
  if (info.receiver) {
    ctx.largest_receiver = std::max(ctx.largest_receiver, info.receiver->logical_size());
  }
  r.receiver = std::move(info.receiver);
  r.caller_slot = ctx.body_owner_slots.back();
  r.line = line_of(call);
  r.kind = info.is_method ? kRecordMethod : kRecordCall;
  r.generic_qualifier = info.generic_qualifier;
  return r;
}

std::string joined_path(std::string_view text) {
  std::string out;
  for (const std::string& s : split_path_segments(text)) {
    if (!out.empty()) out += "::";
    out += s;
  }
  return out;
}

}  // namespace

// `call_display` reads only the first 80 characters of the squashed callee, yet the
// callee of a chain's outer call is the whole chain: a growing prefix is squashed until
// it holds enough characters, so a chain costs what its display shows. The squashed
// prefix is a prefix of the whole squashed callee but for its last bytes, where the cut
// may split a character (a white-space character among them) or leave a word's end
// unread; without its last four bytes it is a true prefix, whose first 80 characters
// are then the whole text's.
std::string bounded_call_display(std::string_view callee) {
  constexpr std::size_t kShown = 80;
  constexpr std::size_t kTail = 4;
  // Most callees are short printable ASCII: nothing to squash, one byte a character.
  if (const std::string_view head = callee.substr(0, kShown + 1); is_plain_ascii(head)) {
    std::string text(head.substr(0, kShown));
    if (head.size() > kShown) text += "...";
    text += "(..)";
    return text;
  }
  for (std::size_t prefix = 2 * kShown; prefix < callee.size(); prefix *= 2) {
    std::string text = squash_whitespace(callee.substr(0, prefix));
    text.resize(text.size() > kTail ? text.size() - kTail : 0);
    // A character cut by the resize counts as up to four; past them the cut at 80 falls
    // among whole characters.
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size() && chars <= kShown + kTail; ++chars) {
      char32_t code = 0;
      const std::size_t len = log::decode_utf8(text, i, code);
      i += len == 0 ? 1 : len;
    }
    if (chars > kShown + kTail) return call_display(text);
  }
  return call_display(callee);
}

Added collect_call(RustWalkCtx& ctx, TSNode node, std::uint64_t depth) {
  const TSNode function = child_field(node, "function");
  if (ts_node_is_null(function)) return walk_generic(ctx, node, depth);
  TSNode callee = function;
  TSNode type_args{};
  if (node_is(function, "generic_function")) {
    const TSNode inner = child_field(function, "function");
    if (!ts_node_is_null(inner)) callee = inner;
    type_args = child_field(function, "type_arguments");
  }
  CalleeInfo info = analyze_callee(ctx, callee);
  const char* label = info.is_construct ? "construct" : info.is_method ? "method" : "call";

  std::vector<ir::NodeId> children;
  if (info.is_complex) {
    if (Status e = walk_expr(ctx, callee, depth + 1, children)) return base::fail(std::move(*e));
  } else {
    Added ref = [&]() -> Added {
      if (info.is_method) {
        const TSNode field = child_field(callee, "field");
        return push_term(ctx.ctx, ir::NodeKind::ref("." + info.name),
                         ts_node_is_null(field) ? callee : field, {});
      }
      if (node_is(callee, "scoped_identifier")) {
        return push_term(ctx.ctx, ir::NodeKind::ref(joined_path(ctx.text(callee))), callee, {});
      }
      return push_term(ctx.ctx, ir::NodeKind::ref(std::string(ctx.text(callee))), callee, {});
    }();
    if (!ref) return ref;
    children.push_back(*ref);
  }
  const std::optional<ir::NodeId> callee_term =
      children.empty() ? std::nullopt : std::optional<ir::NodeId>(children.front());
  if (info.is_method) {
    const TSNode value = child_field(callee, "value");
    if (!ts_node_is_null(value)) {
      if (Status e = walk_expr(ctx, value, depth + 1, children)) return base::fail(std::move(*e));
    }
  }
  if (!ts_node_is_null(type_args)) {
    if (Status e = walk_expr(ctx, type_args, depth + 1, children)) return base::fail(std::move(*e));
  }
  const TSNode args = child_field(node, "arguments");
  std::uint64_t arity = 0;
  if (!ts_node_is_null(args)) {
    // The arity is the count of named code arguments, which is where `position` ends.
    std::size_t position = 0;
    const ScratchFrame arg_nodes(ctx, args);
    for (std::size_t i = arg_nodes.begin(); i < arg_nodes.end(); ++i) {
      const TSNode c = ctx.scratch[i];
      if (!ts_node_is_named(c)) continue;
      // A closure argument learns its call from here: the adaptor table types its
      // parameters by the call's method and the closure's position.
      if (node_is(c, "closure_expression")) ctx.closure_site = ClosureSite{c, node, position};
      Status e = walk_expr(ctx, c, depth + 1, children);
      ctx.closure_site.reset();
      if (e) return base::fail(std::move(*e));
      if (!is_comment_node(c)) ++position;
    }
    arity = position;
  }
  // What the fields above leave out is not walked: a broken token beside them (the `$`
  // of `t$()`) or inside a callee taken as a name becomes its hole, so that the unit
  // holding the call is not taken as complete.
  if (ts_node_has_error(node)) {
    // The parts walked above give their own holes.
    auto walked = [&](TSNode c) {
      if (ts_node_eq(c, args) || (info.is_complex && ts_node_eq(c, callee))) return true;
      if (!ts_node_is_null(type_args) && ts_node_eq(c, type_args)) return true;
      const TSNode value = info.is_method ? child_field(callee, "value") : TSNode{};
      return !ts_node_is_null(value) && ts_node_eq(c, value);
    };
    std::vector<TSNode> stack{node};
    while (!stack.empty()) {
      const TSNode top = stack.back();
      stack.pop_back();
      for (const TSNode c : node_children(top)) {
        if (walked(c)) continue;
        // Only the call and its callee's wrappers are looked into; the rest is searched whole.
        const bool wrapper = ts_node_eq(c, function) || ts_node_eq(c, callee);
        if (wrapper && !ts_node_is_error(c) && !ts_node_is_missing(c)) {
          stack.push_back(c);
        } else if (Status e = holes_below(ctx, c, children)) {
          return base::fail(std::move(*e));
        }
      }
    }
  }
  if (!info.is_construct && !ctx.body_owner_slots.empty()) {
    const bool local_item = is_local_item(ctx, info.name);
    RustCallRecord r = call_record(ctx, node, function, std::move(info), arity);
    r.callee_term = callee_term;
    r.local_item = local_item;
    ctx.call_records.push_back(std::move(r));
  }
  return push_term(ctx.ctx, ir::NodeKind::apply(label), node, std::move(children));
}

void scan_collapsed_calls(RustWalkCtx& ctx, const std::vector<TSNode>& nodes) {
  if (ctx.body_owner_slots.empty()) return;
  std::vector<TSNode> stack;
  for (TSNode n : nodes) {
    stack.push_back(n);
    while (!stack.empty()) {
      const TSNode top = stack.back();
      stack.pop_back();
      // Macro arguments are not code to this scan: their calls come from the macro's own.
      if (node_is(top, "macro_invocation")) {
        scan_macro_arguments(ctx, top, ctx.body_owner_slots.back());
        continue;
      }
      if (node_is(top, "call_expression")) {
        const TSNode function = child_field(top, "function");
        if (!ts_node_is_null(function)) {
          CalleeInfo info = analyze_callee(ctx, function);
          if (!info.is_construct)
            ctx.call_records.push_back(call_record(ctx, top, function, std::move(info)));
        }
      }
      for (TSNode c : node_children(top)) stack.push_back(c);
    }
  }
}

}  // namespace tolv::symbols::rust
