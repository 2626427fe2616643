// The check engine's own share of a run. The walk stage against `walk_repository` alone
// with the same options, on the trees of the walk benchmark (10k and 100k files inside
// git): the stage adds the sort, the `FileTable`, the two maps and the directory set,
// reported as the counter "stage/walk". And 100k findings given their final fingerprints
// and sorted, against the fingerprints alone: the counters "total/fingerprints" (wall
// time) and "cpu_total/fingerprints" (the thread's CPU time).
//
// QUORVEL_BENCH_SIZES (for example "10000") picks the tree sizes.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "../tolv-walk-scan/walk_tree.hpp"
#include "tolv/check/core.hpp"
#include "tolv/check/pipeline.hpp"
#include "tolv/git/handles.hpp"

namespace {

double seconds_since(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// CPU time of the calling thread, in seconds: steadier than wall time on a loaded machine.
double thread_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Arguments: files. The reported time is the stage's.
void BM_WalkStageAgainstWalk(benchmark::State& state) {
  tolv::git::ensure_git_library();
  const auto root = walk_bench::build_tree(static_cast<std::size_t>(state.range(0)), true);
  if (root.empty()) {
    state.SkipWithError("could not build the tree");
    return;
  }
  const tolv::check::CheckConfig check;
  tolv::walk::WalkOptions options;
  options.excludes = tolv::check::walk_excludes(check, ".quorvel");
  options.size_cap = check.size_cap;
  double walk_total = 0;
  double stage_total = 0;
  std::uint64_t files = 0;
  for (auto _ : state) {
    const auto walk_start = std::chrono::steady_clock::now();
    auto walk = tolv::walk::walk_repository(root, options);
    walk_total += seconds_since(walk_start);
    benchmark::DoNotOptimize(walk);

    tolv::check::StageTimings timings;
    const auto stage_start = std::chrono::steady_clock::now();
    auto stage = tolv::check::walk_stage(root, check, ".quorvel", timings, files);
    const double elapsed = seconds_since(stage_start);
    if (!stage) {
      state.SkipWithError(stage.error().display().c_str());
      return;
    }
    stage_total += elapsed;
    state.SetIterationTime(elapsed);
  }
  state.counters["files"] = static_cast<double>(files);
  state.counters["stage/walk"] = stage_total / walk_total;
}

// 100k findings over 1000 files: a quarter unlocated, five rules, messages with numbers.
std::vector<tolv::rules::Finding> many_findings(tolv::text::FileTable& files) {
  for (int f = 0; f < 1000; ++f) files.intern_file("crates/c" + std::to_string(f % 37) + "/src/m" + std::to_string(f) + ".rs");
  const char* rules[] = {"SYS001", "SYS004", "MDL005", "READ001", "TOOL001"};
  std::vector<tolv::rules::Finding> out;
  out.reserve(100000);
  std::uint64_t x = 88172645463325252ull;  // xorshift: the same findings every run
  for (int i = 0; i < 100000; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    tolv::rules::Finding finding{*tolv::rules::parse_rule_id(rules[x % 5])};
    finding.message = "symbol `crate::m" + std::to_string(x % 211) + "::f` has " + std::to_string(x % 97) + " callers";
    if (x % 4 != 0) {
      const auto start = static_cast<std::uint32_t>(x % 5000);
      finding.span = tolv::text::Span{tolv::text::FileId(static_cast<std::uint32_t>(x % 1000)),
                                      tolv::text::TextRange(start, start + 10)};
    }
    out.push_back(std::move(finding));
  }
  return out;
}

void BM_FingerprintAndSort100k(benchmark::State& state) {
  tolv::text::FileTable files;
  const std::vector<tolv::rules::Finding> findings = many_findings(files);
  double fingerprints_total = 0;
  double total = 0;
  double fingerprints_cpu = 0;
  double total_cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<tolv::rules::Finding> alone = findings;
    std::vector<tolv::rules::Finding> run = findings;
    state.ResumeTiming();
    const auto alone_start = std::chrono::steady_clock::now();
    const double alone_cpu = thread_cpu_seconds();
    tolv::check::assign_fingerprints(alone, files);
    fingerprints_cpu += thread_cpu_seconds() - alone_cpu;
    fingerprints_total += seconds_since(alone_start);
    benchmark::DoNotOptimize(alone);

    const auto start = std::chrono::steady_clock::now();
    const double run_cpu = thread_cpu_seconds();
    tolv::check::assign_fingerprints(run, files);
    tolv::check::sort_findings(run, files);
    total_cpu += thread_cpu_seconds() - run_cpu;
    const double elapsed = seconds_since(start);
    total += elapsed;
    state.SetIterationTime(elapsed);
    benchmark::DoNotOptimize(run);
  }
  state.counters["total/fingerprints"] = total / fingerprints_total;
  state.counters["cpu_total/fingerprints"] = total_cpu / fingerprints_cpu;
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(findings.size()));
}

std::vector<std::int64_t> sizes() { return walk_bench::bench_sizes({10000, 100000}); }

void walk_args(benchmark::internal::Benchmark* bench) {
  for (const std::int64_t files : sizes()) bench->Arg(files);
}

BENCHMARK(BM_WalkStageAgainstWalk)->Apply(walk_args)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FingerprintAndSort100k)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
