// Content digests sit on the walk's hot path: one BLAKE3 pass per walked file.
#include <benchmark/benchmark.h>

#include <string>

#include "tolv/base/digest.hpp"

static void BM_Blake3(benchmark::State& state) {
  std::string data(static_cast<std::size_t>(state.range(0)), 'q');
  for (auto _ : state) benchmark::DoNotOptimize(tolv::base::blake3(data));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Blake3)->Arg(64)->Arg(4096)->Arg(1 << 20);
