// Rust extractions for tests: the adapter's parse and fold, optionally with small item
// handlers for modules, impls and functions so that bodies, body owners and nested
// units can be exercised through the walk's own entry points.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "tolv/ir/print.hpp"
#include "tolv/symbols/registry.hpp"
#include "tolv/symbols/rust/walk_ctx.hpp"

namespace tolv::symbols::rust::testing {

// Runs the Rust adapter's parse and the fold over a text for the tests, and supplies simple
// handlers for modules, impls and functions. extract goes from text to result, and must unwraps a
// result that is expected to succeed. The three handlers share the walk context and keep one
// order: reserve a slot, hold it on the context's stack while the body and signature are walked,
// pop it, then build the unit from the collected parts. An item without a name, or an impl without
// a type, gives no unit.
inline constexpr std::string_view kZeroDigest =
    "0000000000000000000000000000000000000000000000000000000000000000";

// Gives a null node when the item has no such field, so callers test with ts_node_is_null before
// reading its text.
inline TSNode field(TSNode n, const char* name) {
  return ts_node_child_by_field_name(n, name, static_cast<std::uint32_t>(std::strlen(name)));
}

// A missing field gives an empty string.
inline std::string name_of(const RustWalkCtx& ctx, TSNode item, const char* f = "name") {
  TSNode n = field(item, f);
  return ts_node_is_null(n) ? std::string() : std::string(ctx.text(n));
}

// The module unit over its walked body; apart from the walk so that nested modules add
// little to the call stack.
[[gnu::noinline]] inline base::Result<std::optional<ir::NodeId>, ir::TermError> finish_module(
    RustWalkCtx& ctx, TSNode item, const ItemContext& context, const ItemPreamble& preamble,
    std::uint64_t slot, std::vector<ir::NodeId>& inner) {
  const TSNode body = field(item, "body");
  auto sig = walk_sig_parts(ctx, item, {body, field(item, "name")});
  if (!sig) return base::fail(sig.error());
  // Pops the slot that test_module pushed, so this function must be entered with the module's slot
  // on top. The signature is walked while the slot is still there.
  ctx.item_slots.pop_back();
  UnitFacts facts{context.implements,
                  item_visibility(ctx, item, context.members_public, context.forced_visibility),
                  {}};
  // `mod m;` has no body and becomes a "sig" unit; `mod m { }` becomes an "impl" unit.
  auto unit = build_rust_unit(ctx, slot, item, "module", ts_node_is_null(body) ? "sig" : "impl",
                              name_of(ctx, item), std::nullopt, std::move(facts), preamble,
                              std::move(*sig), std::move(inner));
  if (!unit) return base::fail(unit.error());
  return std::optional<ir::NodeId>(*unit);
}

// `mod m { ... }`: a module unit over the walked body.
inline base::Result<std::optional<ir::NodeId>, ir::TermError> test_module(
    RustWalkCtx& ctx, TSNode item, const ItemContext& context, const ItemPreamble& preamble) {
  // Leaves before a slot is reserved, so a nameless item uses none up.
  if (ts_node_is_null(field(item, "name"))) return std::optional<ir::NodeId>();
  const std::uint64_t slot = ctx.reserve_slot();
  ctx.item_slots.push_back(slot);
  // Held on the heap so that just a pointer stays in this frame, which is repeated for each level
  // of nested modules.
  auto inner = std::make_unique<std::vector<ir::NodeId>>();
  const TSNode body = field(item, "body");
  if (!ts_node_is_null(body)) {
    // The children get a fresh context, so the module's own settings do not pass down to them.
    auto walked = walk_items(ctx, body, ItemContext{}, true);
    if (!walked) return base::fail(walked.error());
    *inner = std::move(*walked);
  }
  return finish_module(ctx, item, context, preamble, slot, *inner);
}

// `impl T { ... }`: an impl unit named by its type, members walked as members.
inline base::Result<std::optional<ir::NodeId>, ir::TermError> test_impl(
    RustWalkCtx& ctx, TSNode item, const ItemContext&, const ItemPreamble& preamble) {
  const TSNode body = field(item, "body");
  const TSNode type = field(item, "type");
  if (ts_node_is_null(type)) return std::optional<ir::NodeId>();
  const std::uint64_t slot = ctx.reserve_slot();
  ctx.item_slots.push_back(slot);
  std::vector<ir::NodeId> inner;
  if (!ts_node_is_null(body)) {
    ItemContext members;
    // test_function reads this flag and then builds a "method" unit where it would otherwise build
    // a "function".
    members.in_member = 1;
    auto walked = walk_items(ctx, body, members, false);
    if (!walked) return base::fail(walked.error());
    inner = std::move(*walked);
  }
  auto sig = walk_sig_parts(ctx, item, {body});
  if (!sig) return base::fail(sig.error());
  ctx.item_slots.pop_back();
  // The name is the type's source text and the last string a tag beside it, so `impl A` is
  // addressed as `A[impl]`.
  auto unit = build_rust_unit(ctx, slot, item, "impl", "impl", std::string(ctx.text(type)), "impl",
                              UnitFacts{}, preamble, std::move(*sig), std::move(inner));
  if (!unit) return base::fail(unit.error());
  return std::optional<ir::NodeId>(*unit);
}

// `fn f() { ... }`: a function unit whose body is code with a body owner.
inline base::Result<std::optional<ir::NodeId>, ir::TermError> test_function(
    RustWalkCtx& ctx, TSNode item, const ItemContext& context, const ItemPreamble& preamble) {
  if (ts_node_is_null(field(item, "name"))) return std::optional<ir::NodeId>();
  const TSNode body = field(item, "body");
  const std::uint64_t slot = ctx.reserve_slot();
  ctx.item_slots.push_back(slot);
  // A function goes on both stacks, while modules and impls go on item_slots alone: code in the
  // body needs an owner as well as an enclosing item.
  ctx.body_owner_slots.push_back(slot);
  auto sig = walk_sig_parts(ctx, item, {body, field(item, "name")});
  if (!sig) return base::fail(sig.error());
  std::vector<ir::NodeId> inner;
  if (!ts_node_is_null(body)) {
    // Raised around the body alone, so the signature above was walked at the outer depth.
    ++ctx.body_depth;
    Status e = walk_expr_as(ctx, body, 1, true, inner);
    // Lowered before the error is looked at, so the depth is balanced on both ways out.
    --ctx.body_depth;
    if (e) return base::fail(*e);
  }
  ctx.body_owner_slots.pop_back();
  ctx.item_slots.pop_back();
  // Clears what this function left pending, so that it cannot carry over to the next item.
  ctx.pending_ret = PendingSignature{};
  UnitFacts facts{context.implements,
                  item_visibility(ctx, item, context.members_public, context.forced_visibility),
                  {}};
  auto unit =
      build_rust_unit(ctx, slot, item, context.in_member ? "method" : "function",
                      ts_node_is_null(body) ? "sig" : "impl", name_of(ctx, item), std::nullopt,
                      std::move(facts), preamble, std::move(*sig), std::move(inner));
  if (!unit) return base::fail(unit.error());
  return std::optional<ir::NodeId>(*unit);
}

inline const ItemHandlers& test_handlers() {
  // Built once on first use, which C++ makes thread-safe for a local static. The returned
  // reference stays valid for the whole run, and handlers not set here keep their defaults.
  static const ItemHandlers h = [] {
    ItemHandlers x;
    x.module = test_module;
    x.impl = test_impl;
    x.function = test_function;
    return x;
  }();
  return h;
}

// Returns the result unchecked, so a test can look at an error itself or pass the result on to
// must.
inline ExtractResult extract(std::string_view text, std::string_view path = "src/a.rs",
                             const ItemHandlers& handlers = kDefaultItemHandlers) {
  const ParseOutput output = rust_adapter().parse(text, languages::ParseOptions{});
  const SourceInfo info{path, kZeroDigest, static_cast<std::uint32_t>(text.size())};
  return extract_rust_with(output, info, handlers);
}

inline FileExtraction must(ExtractResult r) {
  // The message is read only when there is an error, because a successful result has none to give.
  EXPECT_TRUE(r) << (r ? "" : r.error().message());
  return std::move(*r);
}

// The canonical print of the file unit's children, one per line.
inline std::string print_children(const FileExtraction& x) {
  std::string out;
  // The root itself is left out, so the file unit's own head does not appear in the print.
  for (ir::NodeId c : x.term.node(x.term.root()).children()) {
    out += ir::print_subtree(x.term, c);
    out += '\n';
  }
  return out;
}

}  // namespace tolv::symbols::rust::testing
