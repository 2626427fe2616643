// Canonical printing and facet digests over large terms: both must stay linear in the
// node count, for wide terms (one unit with many children) and deep ones (long chains
// of nested syntax, which must not recurse).
#include <benchmark/benchmark.h>

#include <string>

#include "tolv/ir/print.hpp"

namespace {

using namespace tolv::ir;

// One unit whose children are N/4 small calls, each `apply` of a ref and a literal,
// with every 16th call in the signature and every 64th wrapped in a doc attribute.
Term wide_term(std::uint32_t nodes) {
  TermBuilder b("src/wide.rs", "rust");
  std::vector<NodeId> kids;
  for (std::uint32_t i = 0; i + 4 < nodes; i += 4) {
    NodeId head = *b.add_node(NodeSpec(NodeKind::ref(i % 2 ? "x" : "callee")), {});
    NodeId arg = *b.add_node(NodeSpec(NodeKind::lit("string", "arg \"q\" é")), {});
    NodeSpec call(NodeKind::apply("call"));
    if (i % 64 == 0) call.attributes.emplace("ir.facet", AttrValue::string("sig"));
    NodeId c = *b.add_node(std::move(call), {head, arg});
    NodeKind wrap = i % 256 == 0 ? NodeKind::attr(i % 512 ? "doc" : "cfg") : NodeKind::region("r");
    kids.push_back(*b.add_node(NodeSpec(std::move(wrap)), {c}));
  }
  NodeSpec unit = NodeSpec(NodeKind::unit("fn", "declaration")).with_declared_name("f");
  unit.binders = {"x"};
  unit.attributes.emplace("vis", AttrValue::string("pub"));
  NodeId root = *b.add_node(std::move(unit), std::move(kids));
  return std::move(*seal_term(std::move(b), root));
}

// A chain: a ref at the bottom, then alternating regions and one-child `apply`s up to a
// unit that binds the ref's name.
Term deep_term(std::uint32_t nodes) {
  TermBuilder b("src/deep.rs", "rust");
  NodeId cur = *b.add_node(NodeSpec(NodeKind::ref("x")), {});
  for (std::uint32_t i = 2; i < nodes; ++i) {
    NodeKind k = i % 2 ? NodeKind::region("r") : NodeKind::apply("call");
    cur = *b.add_node(NodeSpec(std::move(k)), {cur});
  }
  NodeId root = *b.add_node(
      NodeSpec(NodeKind::unit("fn", "declaration")).with_declared_name("f").with_binders({"x"}),
      {cur});
  return std::move(*seal_term(std::move(b), root));
}

void run(benchmark::State& state, const Term& term) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = print_subtree(term, term.root());
    bytes += text.size();
    benchmark::DoNotOptimize(text);
    for (Facet f : kAllFacets) benchmark::DoNotOptimize(facet_digest(term, term.root(), f));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * term.node_count());
  state.counters["text_bytes"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}

void BM_PrintAndDigestWide(benchmark::State& state) {
  const Term term = wide_term(static_cast<std::uint32_t>(state.range(0)));
  run(state, term);
}

void BM_PrintAndDigestDeep(benchmark::State& state) {
  const Term term = deep_term(static_cast<std::uint32_t>(state.range(0)));
  run(state, term);
}

void BM_BuildAndSealDeep(benchmark::State& state) {
  for (auto _ : state) {
    Term t = deep_term(static_cast<std::uint32_t>(state.range(0)));
    benchmark::DoNotOptimize(t.node_count());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK(BM_PrintAndDigestWide)->RangeMultiplier(10)->Range(100'000, 1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrintAndDigestDeep)->RangeMultiplier(10)->Range(100'000, 1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildAndSealDeep)->RangeMultiplier(10)->Range(100'000, 1'000'000)->Unit(benchmark::kMillisecond);
