// Name resolution over pass-on chains: N references spread over the leaves of chains of
// K scopes that only pass lookups on, resolved cold (caches just invalidated) and warm,
// by 1 to 8 threads sharing one graph. Cold runs show the shared (name, scope) cache
// letting later references skip the chains; no search holds the cache mutex, so threads
// should not serialise.
#include <benchmark/benchmark.h>

#include <string>
#include <thread>
#include <vector>

#include "tolv/ir/scope.hpp"

namespace {

using namespace tolv::ir;

constexpr int kNames = 64;
constexpr int kChains = 64;

struct Fixture {
  ScopeGraph graph;
  ScopeId scratch;
};

Fixture make_graph(int refs, int chain_length) {
  Fixture fx;
  ScopeGraph& g = fx.graph;
  const ScopeId root = g.add_scope(std::nullopt);
  for (int n = 0; n < kNames; ++n) {
    g.declare(root, "name" + std::to_string(n), std::nullopt, DeclKind::Declared, Certainty::Must,
              std::nullopt);
  }
  std::vector<ScopeId> leaves;
  for (int c = 0; c < kChains; ++c) {
    ScopeId prev = root;
    for (int k = 0; k < chain_length; ++k) {
      const ScopeId s = g.add_scope(std::nullopt);
      g.add_edge(s, EdgeLabel::Kind::Lexical, prev, Certainty::Must);
      prev = s;
    }
    leaves.push_back(prev);
  }
  for (int r = 0; r < refs; ++r) {
    // Every 16th reference names something declared nowhere.
    const std::string name = r % 16 == 15 ? "missing" : "name" + std::to_string(r % kNames);
    g.add_reference(leaves[static_cast<std::size_t>(r) % leaves.size()], name, std::nullopt);
  }
  fx.scratch = g.add_scope(std::nullopt);
  return fx;
}

void resolve_all(const ScopeGraph& g, int threads) {
  const std::uint32_t n = g.ref_count();
  auto slice = [&](int t) {
    const std::uint32_t from = n * static_cast<std::uint32_t>(t) / static_cast<std::uint32_t>(threads);
    const std::uint32_t to = n * static_cast<std::uint32_t>(t + 1) / static_cast<std::uint32_t>(threads);
    for (std::uint32_t r = from; r < to; ++r) benchmark::DoNotOptimize(g.resolve(RefId{r}));
  };
  if (threads == 1) {
    slice(0);
    return;
  }
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) pool.emplace_back(slice, t);
  for (auto& th : pool) th.join();
}

void BM_ResolveCold(benchmark::State& state) {
  Fixture fx = make_graph(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const int threads = static_cast<int>(state.range(2));
  for (auto _ : state) {
    state.PauseTiming();
    // A declaration empties both caches once they hold answers.
    fx.graph.declare(fx.scratch, "scratch", std::nullopt, DeclKind::Declared, Certainty::Must,
                     std::nullopt);
    state.ResumeTiming();
    resolve_all(fx.graph, threads);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_ResolveWarm(benchmark::State& state) {
  Fixture fx = make_graph(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const int threads = static_cast<int>(state.range(2));
  resolve_all(fx.graph, 1);
  for (auto _ : state) resolve_all(fx.graph, threads);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void Shapes(benchmark::internal::Benchmark* b) {
  for (int refs : {10'000, 100'000}) {
    for (int k : {4, 64}) {
      for (int threads : {1, 2, 4, 8}) b->Args({refs, k, threads});
    }
  }
  b->ArgNames({"refs", "chain", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

BENCHMARK(BM_ResolveCold)->Apply(Shapes);
BENCHMARK(BM_ResolveWarm)->Apply(Shapes);
