// The repository walk over real git repositories (every file added and committed, so
// the walk's readers load a real index) of 10k, 50k and 100k files, and over the same
// files outside git, at 1, 2 and 8 threads. Each iteration first runs the floor (a
// parallel listing plus BLAKE3 of every byte of the files the walk admits, at the same
// thread count) and then the walk; the reported time is the walk's, with the counters
// "walk/floor" (wall time), "cpu_us/file" and "floor_cpu_us/file" (process CPU time
// per file) and "peak_MiB" (growth of the resident set while the walk ran).
//
// The trees are built once with the git program and kept below the temporary
// directory for later runs. QUORVEL_BENCH_SIZES (for example "10000,50000") picks
// the tree sizes. Run: walk_scan_bench [--benchmark_filter=...].
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unordered_set>

#include "tolv/git/handles.hpp"
#include "tolv/walk/walk.hpp"
#include "walk_tree.hpp"

namespace {

namespace fs = std::filesystem;
using walk_bench::build_tree;
using walk_bench::cpu_seconds;
using walk_bench::reset_peak_rss;
using walk_bench::status_kib;

struct Tree {
  fs::path root;
  std::unordered_set<std::string> admitted;  // the walk's file set, for the floor
};

const Tree& tree(std::size_t files, bool with_git) {
  static std::map<std::pair<std::size_t, bool>, Tree> trees;
  auto [it, fresh] = trees.try_emplace({files, with_git});
  if (fresh) {
    it->second.root = build_tree(files, with_git);
    if (auto walk = tolv::walk::walk_repository(it->second.root)) {
      for (const auto& f : walk->files) it->second.admitted.insert(f.path);
    }
  }
  return it->second;
}

double wall_seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Arguments: files, threads, inside git (1) or not (0).
void BM_WalkAgainstFloor(benchmark::State& state) {
  tolv::git::ensure_git_library();
  const Tree& t = tree(static_cast<std::size_t>(state.range(0)), state.range(2) != 0);
  if (t.root.empty() || t.admitted.empty()) {
    state.SkipWithError("could not build the tree");
    return;
  }
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(1)));
  double floor_wall = 0, floor_cpu = 0, walk_wall = 0, walk_cpu = 0;
  long peak_kib = 0;
  std::size_t files = 0;
  for (auto _ : state) {
    const double floor_cpu0 = cpu_seconds();
    const auto floor_start = std::chrono::steady_clock::now();
    const std::size_t hashed = walk_bench::list_and_hash(t.root, t.admitted);
    floor_wall += wall_seconds(floor_start);
    floor_cpu += cpu_seconds() - floor_cpu0;

    const long rss0 = status_kib("VmRSS");
    reset_peak_rss();
    const double walk_cpu0 = cpu_seconds();
    const auto walk_start = std::chrono::steady_clock::now();
    auto walk = tolv::walk::walk_repository(t.root);
    const double wall = wall_seconds(walk_start);
    walk_cpu += cpu_seconds() - walk_cpu0;
    peak_kib = std::max(peak_kib, status_kib("VmHWM") - rss0);
    if (!walk) {
      state.SkipWithError(walk.error().display().c_str());
      return;
    }
    files = walk->files.size();
    if (files != hashed) {
      state.SkipWithError("the floor and the walk saw different files");
      return;
    }
    walk_wall += wall;
    state.SetIterationTime(wall);
  }
  const double n = static_cast<double>(state.iterations()) * static_cast<double>(files);
  state.counters["files"] = static_cast<double>(files);
  state.counters["walk/floor"] = walk_wall / floor_wall;
  state.counters["cpu_us/file"] = walk_cpu / n * 1e6;
  state.counters["floor_cpu_us/file"] = floor_cpu / n * 1e6;
  state.counters["peak_MiB"] = static_cast<double>(peak_kib) / 1024.0;
}

std::vector<std::int64_t> sizes() { return walk_bench::bench_sizes({10000, 50000, 100000}); }

BENCHMARK(BM_WalkAgainstFloor)
    ->ArgsProduct({sizes(), {1, 2, 8}, {1, 0}})
    ->ArgNames({"files", "threads", "git"})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace
