// Rust extraction over real crates: the sources of syn, tokio and regex as Debian ships
// them (librust-syn-dev, librust-tokio-dev, librust-regex-dev), extracted file by file on
// oneTBB at 1 and 8 threads, against the floor of parsing each file and visiting every
// node with a cursor. Extraction should stay within 1.5x of the floor at 8 threads.
// QUORVEL_BENCH_NO_DEADLINE=1 lifts the parse deadline from both, for runs under
// valgrind, where a large file would otherwise pass it and drop out.
// Skipped when none of the crates is installed; QUORVEL_BENCH_ALL_CRATES=1 takes every
// crate of the registry instead.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "parallel_files.hpp"
#include "rust_bench_jobs.hpp"
#include "tolv/languages/parse.hpp"
#include "tolv/languages/tree_walk.hpp"
#include "tolv/symbols/pipeline.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tolv;

using bench::Source;
using bench::extract_text;
using bench::parse_options;
using bench::thread_cpu_ns;

void extract_job(const Source& s) {
  auto r = extract_text(s.path, s.text);
  benchmark::DoNotOptimize(r);
}

void floor_job(const Source& s) {
  bench::parse_and_visit(languages::LanguageId::Rust, s, parse_options());
}

const std::vector<Source>& crate_sources() {
  static const std::vector<Source> sources = [] {
    std::vector<Source> out;
    const fs::path registry = "/usr/share/cargo/registry";
    std::error_code ec;
    if (!fs::is_directory(registry, ec)) return out;
    std::vector<fs::path> crates;
    const bool all = std::getenv("QUORVEL_BENCH_ALL_CRATES") != nullptr;
    for (const auto& entry : fs::directory_iterator(registry, ec)) {
      const std::string name = entry.path().filename().string();
      if (all) {
        crates.push_back(entry.path());
        continue;
      }
      for (const char* want : {"syn-", "tokio-", "regex-"}) {
        const std::string w = want;
        if (name.starts_with(w) && name.size() > w.size() && name[w.size()] >= '0' &&
            name[w.size()] <= '9') {
          crates.push_back(entry.path());
        }
      }
    }
    std::sort(crates.begin(), crates.end());
    for (const fs::path& crate : crates) {
      for (const auto& entry : fs::recursive_directory_iterator(crate, ec)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".rs") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        if (text.size() > symbols::kExtractMaxBytes) continue;
        out.push_back({fs::relative(entry.path(), registry).string(), std::move(text)});
      }
    }
    return out;
  }();
  return sources;
}

template <class PerFile>
void run_parallel(benchmark::State& state, PerFile&& per_file) {
  bench::run_parallel(state, crate_sources(),
                      "no crate sources of syn, tokio or regex under /usr/share/cargo/registry",
                      per_file);
}

void BM_RustExtract(benchmark::State& state) {
  run_parallel(state, extract_job);
}
BENCHMARK(BM_RustExtract)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: the parse and one cursor pass over every node.
void BM_RustParseFloor(benchmark::State& state) {
  run_parallel(state, floor_job);
}
BENCHMARK(BM_RustParseFloor)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();


// Extraction against its floor in one run: every iteration passes over the corpus with the
// floor and then with extraction, so both see the same machine load. Counters: the ratio
// of the worker threads' summed CPU time ("cpu_ratio", steady on a shared machine), the
// ratio of wall times ("wall_ratio", which on a loaded machine measures the load as much
// as the code), and each pass's summed CPU and wall per iteration in milliseconds.
void BM_RustExtractAgainstFloor(benchmark::State& state) {
  const std::vector<Source>& sources = crate_sources();
  if (sources.empty()) {
    state.SkipWithError("no crate sources of syn, tokio or regex under /usr/share/cargo/registry");
    return;
  }
  tbb::task_arena arena(static_cast<int>(state.range(0)));
  auto pass = [&](auto&& per_file, std::int64_t& cpu_ns, double& wall_s) {
    std::atomic<std::int64_t> cpu{0};
    const auto start = std::chrono::steady_clock::now();
    arena.execute([&] {
      tbb::parallel_for(std::size_t{0}, sources.size(), [&](std::size_t i) {
        const std::int64_t before = thread_cpu_ns();
        per_file(sources[i]);
        cpu.fetch_add(thread_cpu_ns() - before, std::memory_order_relaxed);
      });
    });
    wall_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu_ns += cpu.load();
  };
  std::int64_t floor_cpu = 0, extract_cpu = 0;
  double floor_wall = 0, extract_wall = 0;
  // Files whose extraction failed (a parse past its deadline): their walk is not counted.
  std::atomic<std::int64_t> failed{0};
  auto extract_counted = [&](const Source& s) {
    auto r = extract_text(s.path, s.text);
    if (!r) failed.fetch_add(1, std::memory_order_relaxed);
    benchmark::DoNotOptimize(r);
  };
  for (auto _ : state) {
    pass(floor_job, floor_cpu, floor_wall);
    pass(extract_counted, extract_cpu, extract_wall);
  }
  state.counters["failed"] = static_cast<double>(failed.load());
  const double n = static_cast<double>(state.iterations());
  state.counters["cpu_ratio"] = static_cast<double>(extract_cpu) / static_cast<double>(floor_cpu);
  state.counters["wall_ratio"] = extract_wall / floor_wall;
  state.counters["extract_cpu_ms"] = static_cast<double>(extract_cpu) / 1e6 / n;
  state.counters["floor_cpu_ms"] = static_cast<double>(floor_cpu) / 1e6 / n;
  state.counters["extract_wall_ms"] = extract_wall * 1e3 / n;
  state.counters["floor_wall_ms"] = floor_wall * 1e3 / n;
  state.counters["files"] = static_cast<double>(sources.size());
}
BENCHMARK(BM_RustExtractAgainstFloor)
    ->Arg(1)
    ->Arg(2)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Types nested n deep in every place a type is reduced (field, parameter, return, const
// and impl types): extraction time should grow linearly with n.
std::string deep_type_file(std::size_t n) {
  auto repeat = [](std::string_view s, std::size_t k) {
    std::string out;
    for (std::size_t i = 0; i < k; ++i) out += s;
    return out;
  };
  const std::string boxes = repeat("Box<", n) + "u8" + repeat(">", n);
  const std::string cows = repeat("Cow<", n) + "str" + repeat(">", n);
  const std::string refs = repeat("& ", n) + "T";
  return "struct S { f: " + boxes + ", g: (" + cows + ", u8) }\nfn f(x: " + refs + ") -> " + boxes +
         " {}\nconst C: " + cows + " = 1;\nimpl Tr for " + refs + " {}\n";
}

void BM_RustDeepTypes(benchmark::State& state) {
  const std::string text = deep_type_file(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto r = extract_text("src/deep.rs", text);
    benchmark::DoNotOptimize(r);
  }
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_RustDeepTypes)
    ->RangeMultiplier(4)
    ->Range(256, 16384)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// Bodies that stress receiver inference: a method chain of n links, a chain of n
// `.map(|x| ...)` adaptors, and n names bound by one tuple pattern, each then used as a
// receiver. Time and peak memory should grow linearly with n.
std::string method_chain_file(std::size_t n) {
  std::string text = "fn f(v: Vec<String>) { v";
  for (std::size_t i = 0; i < n; ++i) text += ".m" + std::to_string(i) + "()";
  return text + "; }\n";
}

std::string map_chain_file(std::size_t n) {
  std::string text = "fn f(v: Vec<String>) { v.iter()";
  for (std::size_t i = 0; i < n; ++i) text += ".map(|x| x.len())";
  return text + ".count(); }\n";
}

std::string wide_tuple_file(std::size_t n) {
  std::string names, calls;
  for (std::size_t i = 0; i < n; ++i) {
    names += i ? ", a" : "a";
    names += std::to_string(i);
    calls += "a" + std::to_string(i) + ".m();\n";
  }
  return "fn f(t: T) { let (" + names + ") = t;\n" + calls + "}\n";
}

template <std::string (*Make)(std::size_t)>
void BM_RustBody(benchmark::State& state) {
  const std::string text = Make(static_cast<std::size_t>(state.range(0)));
  std::uint64_t largest = 0;
  for (auto _ : state) {
    auto r = extract_text("src/body.rs", text);
    if (r) {
      for (const symbols::CallRecord& c : r->file_symbols.calls) {
        if (c.receiver) largest = std::max(largest, c.receiver->logical_size());
      }
    }
    benchmark::DoNotOptimize(r);
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_mib"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  state.counters["largest_receiver"] = static_cast<double>(largest);
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_RustBody<method_chain_file>)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(3000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_RustBody<map_chain_file>)
    ->Arg(5)
    ->Arg(30)
    ->Arg(100)
    ->Arg(300)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_RustBody<wide_tuple_file>)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace
