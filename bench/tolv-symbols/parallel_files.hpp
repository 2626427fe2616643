// A set of source files read once per benchmark program, and the loop that runs a
// per-file job over all of them on a oneTBB arena of `state.range(0)` threads,
// reporting bytes per second and the file count.
#pragma once

#include <benchmark/benchmark.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <cstdint>
#include <string>
#include <vector>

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

}  // namespace tolv::bench
