// Python extraction over the machine's Python standard library (the directory
// `sysconfig.get_path("stdlib")` names, found with python3), extracted file by file on
// oneTBB at 1 and 8 threads, against the floor of parsing each file and visiting every
// node with a cursor. Extraction should stay within 1.5x of the floor at 8 threads.
// QUORVEL_PYTHON_STDLIB names the directory instead; skipped when there is none. The
// "worker_cpu_ms" counter is the CPU time of all threads per iteration.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "parallel_files.hpp"
#include "tolv/languages/parse.hpp"
#include "tolv/languages/tree_walk.hpp"
#include "tolv/symbols/pipeline.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tolv;

using bench::Source;

std::string stdlib_dir() {
  if (const char* dir = std::getenv("QUORVEL_PYTHON_STDLIB")) return dir;
  std::string out;
  if (FILE* p = ::popen("python3 -c 'import sysconfig; print(sysconfig.get_path(\"stdlib\"))' "
                        "2>/dev/null",
                        "r")) {
    char buf[4096];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

const std::vector<Source>& stdlib_sources() {
  static const std::vector<Source> sources = [] {
    std::vector<Source> out;
    const fs::path root = stdlib_dir();
    std::error_code ec;
    if (root.empty() || !fs::is_directory(root, ec)) return out;
    std::vector<fs::path> files;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (it->path().filename() == "site-packages") {
        it.disable_recursion_pending();
        continue;
      }
      if (it->is_regular_file(ec) && it->path().extension() == ".py") files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& f : files) {
      std::ifstream in(f, std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), {});
      if (text.size() > symbols::kExtractMaxBytes) continue;
      out.push_back({fs::relative(f, root).string(), std::move(text)});
    }
    return out;
  }();
  return sources;
}

// CPU time of the calling thread, in nanoseconds.
std::int64_t thread_cpu_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

template <class PerFile>
void run_parallel(benchmark::State& state, PerFile&& per_file) {
  std::atomic<std::int64_t> cpu_ns{0};
  bench::run_parallel(state, stdlib_sources(),
                      "no Python standard library found (python3 or QUORVEL_PYTHON_STDLIB)",
                      [&](const Source& s) {
                        const std::int64_t start = thread_cpu_ns();
                        per_file(s);
                        cpu_ns += thread_cpu_ns() - start;
                      });
  if (state.iterations() > 0)
    state.counters["worker_cpu_ms"] =
        static_cast<double>(cpu_ns.load()) / 1e6 / static_cast<double>(state.iterations());
}

void BM_PythonExtract(benchmark::State& state) {
  run_parallel(state, bench::extract_source);
}
BENCHMARK(BM_PythonExtract)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: the parse and one cursor pass over every node.
void BM_PythonParseFloor(benchmark::State& state) {
  run_parallel(state, [](const Source& s) { bench::parse_and_visit(languages::LanguageId::Python, s); });
}
BENCHMARK(BM_PythonParseFloor)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
