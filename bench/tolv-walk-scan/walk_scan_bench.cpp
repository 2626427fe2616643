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
#include <dirent.h>
#include <sys/resource.h>
#include <tbb/global_control.h>
#include <tbb/task_group.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unordered_set>

#include "tolv/base/digest.hpp"
#include "tolv/git/handles.hpp"
#include "tolv/platform/file_read.hpp"
#include "tolv/walk/walk.hpp"
#include "walk_tree.hpp"

namespace {

namespace fs = std::filesystem;
using walk_bench::build_tree;

double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// "VmHWM" or "VmRSS" of this process, in KiB.
long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  }
  return 0;
}

void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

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

// The floor: every directory listed in parallel, and the raw bytes of each admitted
// file hashed.
void floor_walk(const Tree& t, const std::string& rel, tbb::task_group& group, std::atomic<std::size_t>& count) {
  const fs::path dir = rel.empty() ? t.root : t.root / rel;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  while (dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == ".." || name == ".git") continue;
    std::string child = rel.empty() ? std::string(name) : rel + "/" + std::string(name);
    if (e->d_type == DT_DIR) {
      group.run([&t, child = std::move(child), &group, &count] { floor_walk(t, child, group, count); });
    } else if (e->d_type == DT_REG && t.admitted.count(child) != 0) {
      if (auto bytes = tolv::platform::read_file_bounded(t.root / child)) {
        benchmark::DoNotOptimize(tolv::base::blake3(bytes->bytes));
        count.fetch_add(1, std::memory_order_relaxed);
      }
    }
  }
  ::closedir(d);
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
    std::atomic<std::size_t> count{0};
    const double floor_cpu0 = cpu_seconds();
    const auto floor_start = std::chrono::steady_clock::now();
    {
      tbb::task_group group;
      group.run([&] { floor_walk(t, std::string(), group, count); });
      group.wait();
    }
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
    if (files != count.load()) {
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
