// Python extraction over the machine's Python standard library (the directory
// `sysconfig.get_path("stdlib")` names, found with python3), extracted file by file on
// oneTBB at 1 and 8 threads, against the floor of parsing each file and visiting every
// node with a cursor. Extraction should stay within 1.5x of the floor at 8 threads.
// QUORVEL_PYTHON_STDLIB names the directory instead; skipped when there is none. The
// "worker_cpu_ms" counter is the CPU time of all threads per iteration.
#include <benchmark/benchmark.h>

#include <algorithm>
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


template <class PerFile>
void run_parallel(benchmark::State& state, PerFile&& per_file) {
  bench::run_parallel_with_cpu(state, stdlib_sources(),
                               "no Python standard library found (python3 or QUORVEL_PYTHON_STDLIB)",
                               per_file);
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
