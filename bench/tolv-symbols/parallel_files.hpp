// A set of source files read once per benchmark program, and the loop that runs a
// per-file job over all of them on a oneTBB arena of `state.range(0)` threads,
// reporting bytes per second and the file count; also the two per-file jobs the
// extraction benchmarks compare: extraction, and its floor.
#pragma once

#include <benchmark/benchmark.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "tolv/languages/parse.hpp"
#include "tolv/languages/tree_walk.hpp"
#include "tolv/symbols/pipeline.hpp"
#include "tolv/walk/walk.hpp"

namespace tolv::bench {

struct Source {
  std::string path;
  std::string text;
};

inline std::int64_t total_bytes(const std::vector<Source>& sources) {
  std::int64_t n = 0;
  for (const Source& s : sources) n += static_cast<std::int64_t>(s.text.size());
  return n;
}

// Skips the benchmark with `missing` when there are no sources.
template <class PerFile>
void run_parallel(benchmark::State& state, const std::vector<Source>& sources, const char* missing,
                  PerFile&& per_file) {
  if (sources.empty()) {
    state.SkipWithError(missing);
    return;
  }
  tbb::task_arena arena(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    arena.execute([&] {
      tbb::parallel_for(std::size_t{0}, sources.size(),
                        [&](std::size_t i) { per_file(sources[i]); });
    });
  }
  state.SetBytesProcessed(state.iterations() * total_bytes(sources));
  state.counters["files"] = static_cast<double>(sources.size());
}

// Extraction of one file, as the binding fold runs it.
inline void extract_source(const Source& s) {
  const walk::WalkedFile file{s.path, walk::lang_tag_of_path(s.path), s.text.size(), {}};
  auto r = symbols::extract_file(file, s.text);
  benchmark::DoNotOptimize(r);
}

// The floor of extraction: the parse and one cursor pass over every node.
inline void parse_and_visit(languages::LanguageId language, const Source& s,
                            const languages::ParseOptions& options = symbols::extraction_options()) {
  auto tree = languages::parse_source(language, s.text, options);
  if (!tree) return;
  std::size_t nodes = 0;
  languages::walk_nodes(tree->root_node(), [&](TSNode) {
    ++nodes;
    return true;
  });
  benchmark::DoNotOptimize(nodes);
}

// CPU time of the calling thread, in nanoseconds.
inline std::int64_t thread_cpu_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// `run_parallel` that also reports the worker threads' summed CPU time per iteration
// ("worker_cpu_ms"), which a loaded machine disturbs far less than wall time.
template <class PerFile>
void run_parallel_with_cpu(benchmark::State& state, const std::vector<Source>& sources,
                           const char* missing, PerFile&& per_file) {
  std::atomic<std::int64_t> cpu_ns{0};
  run_parallel(state, sources, missing, [&](const Source& s) {
    const std::int64_t start = thread_cpu_ns();
    per_file(s);
    cpu_ns += thread_cpu_ns() - start;
  });
  if (state.iterations() > 0)
    state.counters["worker_cpu_ms"] =
        static_cast<double>(cpu_ns.load()) / 1e6 / static_cast<double>(state.iterations());
}

}  // namespace tolv::bench
