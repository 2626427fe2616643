// Rust macro invocations: extraction of one file holding n `println!` calls (1k, 10k,
// 20k), whose time should grow linearly with n since each re-parse covers only its own
// arguments; and extraction of the Rust crates of the product corpus (re-parses
// included) at 1 and 8 threads against the floor of parsing each file and visiting
// every node, which it should stay within 1.5x of at 8 threads. The corpus is read
// from QUORVEL_BENCH_CORPUS, else /tmp/quorvel-bench-corpus-v1; skipped when absent.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "parallel_files.hpp"
#include "rust_bench_jobs.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tolv;

std::string println_file(std::size_t n) {
  std::string text = "// generated\n";
  for (std::size_t i = 0; i < n; ++i) {
    if (i % 50 == 0) text += "fn f" + std::to_string(i) + "(a: &str, b: u32) {\n";
    text += "    println!(\"{} {}\", a.len(), g(b, " + std::to_string(i) + "));\n";
    if (i % 50 == 49 || i + 1 == n) text += "}\n";
  }
  return text;
}

void BM_RustPrintlnFile(benchmark::State& state) {
  const std::string text = println_file(static_cast<std::size_t>(state.range(0)));
  std::size_t calls = 0;
  for (auto _ : state) {
    auto r = bench::extract_text("src/p.rs", text);
    if (r) calls = r->file_symbols.calls.size();
    benchmark::DoNotOptimize(r);
  }
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
  state.counters["calls"] = static_cast<double>(calls);
}
BENCHMARK(BM_RustPrintlnFile)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

const std::vector<bench::Source>& corpus_rust_sources() {
  static const std::vector<bench::Source> sources = [] {
    std::vector<bench::Source> out;
    const char* env = std::getenv("QUORVEL_BENCH_CORPUS");
    const fs::path root = env != nullptr ? env : "/tmp/quorvel-bench-corpus-v1";
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return out;
    std::vector<fs::path> paths;
    for (const auto& entry : fs::recursive_directory_iterator(root, ec)) {
      if (entry.is_regular_file() && entry.path().extension() == ".rs") paths.push_back(entry.path());
    }
    std::sort(paths.begin(), paths.end());
    for (const fs::path& p : paths) {
      std::ifstream in(p, std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), {});
      if (text.size() > symbols::kExtractMaxBytes) continue;
      out.push_back({fs::relative(p, root).string(), std::move(text)});
    }
    return out;
  }();
  return sources;
}

constexpr const char* kNoCorpus = "no Rust files in the product corpus";

void BM_RustCorpusExtract(benchmark::State& state) {
  bench::run_parallel(state, corpus_rust_sources(), kNoCorpus, bench::extract_source);
}
BENCHMARK(BM_RustCorpusExtract)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RustCorpusFloor(benchmark::State& state) {
  bench::run_parallel(state, corpus_rust_sources(), kNoCorpus, [](const bench::Source& s) {
    bench::parse_and_visit(languages::LanguageId::Rust, s);
  });
}
BENCHMARK(BM_RustCorpusFloor)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
