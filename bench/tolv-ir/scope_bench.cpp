// Name resolution over pass-on chains: N references spread over the leaves of chains of
// K scopes that only pass lookups on, resolved cold (caches just invalidated) and warm,
// by 1 to 8 threads sharing one graph (a pool started once, so thread start-up is not
// timed). Cold runs show the shared (name, scope) cache letting later references skip
// the chains; each thread reads shared answers through its own cache and warm answers
// are lock-free cells, so more threads should never be slower than one. "cpu_ns/ref" is
// the CPU time of all resolving threads together per reference: work that contention
// adds shows there even when a busy machine hides it in wall time.
#include <benchmark/benchmark.h>

#include <time.h>

#include <barrier>
#include <functional>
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

// Runs `work(t)` for t in [0, threads) at once on a pool kept for the whole benchmark,
// the calling thread taking t = 0, so that starting threads is not timed.
class Pool {
 public:
  explicit Pool(int threads)
      : start_(threads), done_(threads) {
    for (int t = 1; t < threads; ++t) {
      workers_.emplace_back([this, t] {
        for (;;) {
          start_.arrive_and_wait();
          if (stop_) return;
          work_(t);
          done_.arrive_and_wait();
        }
      });
    }
  }
  ~Pool() {
    stop_ = true;
    start_.arrive_and_wait();
    for (auto& w : workers_) w.join();
  }
  void run(const std::function<void(int)>& work) {
    work_ = work;
    start_.arrive_and_wait();
    work_(0);
    done_.arrive_and_wait();
  }

 private:
  std::barrier<> start_;
  std::barrier<> done_;
  std::function<void(int)> work_;
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

double thread_cpu_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Resolves every reference, each thread a slice; returns the CPU time the threads spent
// resolving, summed. On a loaded machine the threads' wall time says more about the
// scheduler than about the graph, while contention (lock hand-offs, cache lines moving
// between cores) shows in this sum growing with the thread count.
double resolve_all(const ScopeGraph& g, Pool& pool, int threads) {
  const std::uint32_t n = g.ref_count();
  std::vector<double> cpu(static_cast<std::size_t>(threads), 0.0);
  pool.run([&](int t) {
    const double cpu0 = thread_cpu_seconds();
    const std::uint32_t from = n * static_cast<std::uint32_t>(t) / static_cast<std::uint32_t>(threads);
    const std::uint32_t to = n * static_cast<std::uint32_t>(t + 1) / static_cast<std::uint32_t>(threads);
    for (std::uint32_t r = from; r < to; ++r) benchmark::DoNotOptimize(g.resolve(RefId{r}));
    cpu[static_cast<std::size_t>(t)] = thread_cpu_seconds() - cpu0;
  });
  double sum = 0;
  for (double c : cpu) sum += c;
  return sum;
}

// "cpu_ns/ref": resolving CPU time of all threads together per reference.
void report_cpu(benchmark::State& state, double cpu) {
  const double refs = static_cast<double>(state.iterations()) * static_cast<double>(state.range(0));
  state.counters["cpu_ns/ref"] = refs > 0 ? cpu * 1e9 / refs : 0.0;
}

void BM_ResolveCold(benchmark::State& state) {
  Fixture fx = make_graph(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const int threads = static_cast<int>(state.range(2));
  Pool pool(threads);
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A declaration empties both caches once they hold answers.
    fx.graph.declare(fx.scratch, "scratch", std::nullopt, DeclKind::Declared, Certainty::Must,
                     std::nullopt);
    state.ResumeTiming();
    cpu += resolve_all(fx.graph, pool, threads);
  }
  report_cpu(state, cpu);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_ResolveWarm(benchmark::State& state) {
  Fixture fx = make_graph(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const int threads = static_cast<int>(state.range(2));
  Pool pool(threads);
  resolve_all(fx.graph, pool, threads);
  double cpu = 0;
  for (auto _ : state) cpu += resolve_all(fx.graph, pool, threads);
  report_cpu(state, cpu);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// N sibling scopes under the root, each referring to its own name declared at the root:
// every reference searches the root once, so the time per reference must not grow with
// the number of scopes.
void BM_ResolveDistinctNames(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  ScopeGraph g;
  const ScopeId root = g.add_scope(std::nullopt);
  for (int i = 0; i < n; ++i) {
    const std::string name = "name" + std::to_string(i);
    g.declare(root, name, std::nullopt, DeclKind::Declared, Certainty::Must, std::nullopt);
    const ScopeId s = g.add_scope(std::nullopt);
    g.add_edge(s, EdgeLabel::Kind::Lexical, root, Certainty::Must);
    g.add_reference(s, name, std::nullopt);
  }
  const ScopeId scratch = g.add_scope(std::nullopt);
  for (auto _ : state) {
    state.PauseTiming();
    g.declare(scratch, "scratch", std::nullopt, DeclKind::Declared, Certainty::Must, std::nullopt);
    state.ResumeTiming();
    for (std::uint32_t r = 0; r < g.ref_count(); ++r) benchmark::DoNotOptimize(g.resolve(RefId{r}));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * n);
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
BENCHMARK(BM_ResolveDistinctNames)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
