// `ack --all` over a large lock (10,000 symbols, 5,000 flows): applying the plan and
// rendering the new lock, each against the floor of copying the `LockFile`. A tenth of
// the planned symbols and flows carry new digests, so both the "already acked" test and
// the replacement run.
#include <benchmark/benchmark.h>

#include <string>

#include "large_lock.hpp"
#include "tolv/lock/plan.hpp"

namespace {

using namespace tolv::lock;

const LockFile& fixture_lock() {
  static const LockFile lock = *parse_lock(*write_file_v2(bench::large_file()), "quorvel.lock");
  return lock;
}

const AckPlan& fixture_plan() {
  static const AckPlan plan = [] {
    AckPlan out;
    std::size_t i = 0;
    for (const auto& [symref, entry] : fixture_lock().symbols) {
      PlannedSymbol& planned = out.symbols[symref];
      planned = PlannedSymbol{entry.sig, entry.body, entry.doc, entry.attr, entry.contract, entry.targets,
                              entry.identity};
      if (i++ % 10 == 0) planned.body = bench::hex_digest(i + 900000);
    }
    i = 0;
    for (const auto& [key, entry] : fixture_lock().flows) {
      PlannedFlow& planned = out.flows[key];
      planned = PlannedFlow{entry.producer, entry.consumer};
      if (i++ % 10 == 0) planned.consumer.contract = bench::hex_digest(i + 950000);
    }
    return out;
  }();
  return plan;
}

void BM_CopyLockFloor(benchmark::State& state) {
  const LockFile& lock = fixture_lock();
  for (auto _ : state) {
    LockFile copy = lock;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_CopyLockFloor)->Unit(benchmark::kMillisecond);

void BM_ApplyAckPlanAll(benchmark::State& state) {
  const LockFile& lock = fixture_lock();
  const AckPlan& plan = fixture_plan();
  const AckOptions options{"Ada Lovelace <ada@example.com>", "2026-02-01T10:00:00Z", "re-reviewed", true};
  for (auto _ : state) {
    auto outcome = apply_ack_plan(lock, plan, {}, options);
    if (!outcome || outcome->acked.size() != 1500) state.SkipWithError("unexpected outcome");
    benchmark::DoNotOptimize(outcome);
  }
}
BENCHMARK(BM_ApplyAckPlanAll)->Unit(benchmark::kMillisecond);

void BM_RenderLock(benchmark::State& state) {
  const LockFile& lock = fixture_lock();
  for (auto _ : state) {
    auto text = render_lock(lock);
    if (!text) state.SkipWithError("render failed");
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_RenderLock)->Unit(benchmark::kMillisecond);

// A copy and one re-key: the flow ends and `renamed` are rewritten in one pass each.
void BM_CopyAndRekey(benchmark::State& state) {
  const LockFile& lock = fixture_lock();
  const std::string old_symref = lock.symbols.begin()->first;
  for (auto _ : state) {
    LockFile copy = lock;
    if (!rekey_lock_entry(copy, old_symref, "src/moved.rs::Item.run")) state.SkipWithError("re-key refused");
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_CopyAndRekey)->Unit(benchmark::kMillisecond);

}  // namespace
