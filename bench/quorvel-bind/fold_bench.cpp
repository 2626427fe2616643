// The code fold over Markdown and YAML trees of about 20 units a file, a tenth of them
// with no adapter and 1% holding the binds marker, at 1 and 2 threads, against the floor:
// a plain parallel loop of one bounded read and one extraction per file. Peak RSS is
// reported so that a large tree shows only marker files keep their text. Sizes come from
// QUORVEL_BENCH_SIZES (default 2000 files; the targets are read at 10000 and 50000).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "quorvel/bind/code.hpp"
#include "tolv/platform/file_read.hpp"
#include "tolv/symbols/pipeline.hpp"
#include "tolv/symbols/registry.hpp"
#include "tolv/walk/lang_tag.hpp"
#include "tolv/walk/paths.hpp"

#include "../tolv-walk-scan/walk_tree.hpp"

namespace {

namespace fs = std::filesystem;
using quorvel::bind::CodeFold;

constexpr std::uint64_t kCap = 4194304;

std::vector<std::int64_t> sizes() { return walk_bench::bench_sizes({2000}); }

std::string markdown(std::size_t n, bool marker) {
  std::string out;
  for (int s = 0; s < 20; ++s) {
    out += "# Section " + std::to_string(n) + " " + std::to_string(s) + "\n\nSome text about part " +
           std::to_string(s) + " of the guide.\n\n";
  }
  if (marker) out += "<!-- quorvel:binds design:node/docs -->\n";
  return out;
}

std::string yaml(std::size_t n, bool marker) {
  std::string out;
  if (marker) out += "# quorvel:binds design:node/ci\n";
  for (int k = 0; k < 20; ++k) out += "key" + std::to_string(k) + ": value " + std::to_string(n) + "\n";
  return out;
}

struct Tree {
  fs::path root;
  std::vector<tolv::walk::WalkedFile> files;
  ~Tree() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

// One tree per size, written once and removed at exit.
const Tree& tree(std::size_t count) {
  static std::map<std::size_t, std::unique_ptr<Tree>> trees;
  std::unique_ptr<Tree>& slot = trees[count];
  if (slot) return *slot;
  slot = std::make_unique<Tree>();
  slot->root = fs::temp_directory_path() / ("quorvel-fold-bench-" + std::to_string(::getpid()) + "-" +
                                            std::to_string(count));
  for (std::size_t i = 0; i < count; ++i) {
    const bool marker = i % 100 == 7;
    const std::string dir = "d" + std::to_string(i % 97);
    std::string path;
    std::string text;
    if (i % 10 == 3) {
      path = dir + "/blob" + std::to_string(i) + ".bin";
      text = "binary-ish";
    } else if (i % 2 == 0) {
      path = dir + "/doc" + std::to_string(i) + ".md";
      text = markdown(i, marker);
    } else {
      path = dir + "/conf" + std::to_string(i) + ".yaml";
      text = yaml(i, marker);
    }
    fs::create_directories(slot->root / dir);
    std::ofstream(slot->root / path, std::ios::binary) << text;
    slot->files.push_back(tolv::walk::WalkedFile{path, tolv::walk::lang_tag_of_path(path), text.size(), {}});
  }
  return *slot;
}

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_CodeFold(benchmark::State& state) {
  const Tree& t = tree(static_cast<std::size_t>(state.range(0)));
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(1)));
  std::size_t kept = 0;
  for (auto _ : state) {
    CodeFold fold = quorvel::bind::fold_code_for_binding(t.root, t.files, kCap);
    kept = 0;
    for (const auto& f : fold.folds) kept += f.text ? 1 : 0;
    benchmark::DoNotOptimize(fold);
    // Freed as binding frees it, on the pool: the floor frees each file in its own task.
    quorvel::bind::release_code_fold(fold);
  }
  state.counters["kept_texts"] = static_cast<double>(kept);
  state.counters["peak_rss_mib"] = peak_rss_mib();
}

// The floor: read and extract every file in parallel, keeping nothing.
void BM_ReadAndExtractFloor(benchmark::State& state) {
  const Tree& t = tree(static_cast<std::size_t>(state.range(0)));
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(1)));
  for (auto _ : state) {
    std::atomic<std::size_t> units{0};
    tbb::parallel_for(std::size_t{0}, t.files.size(), [&](std::size_t i) {
      const tolv::walk::WalkedFile& file = t.files[i];
      std::string text;
      if (tolv::symbols::adapter_for(file.lang) != nullptr) {
        auto read = tolv::platform::read_file_bounded(tolv::walk::walked_file_path(t.root, file.path), kCap);
        if (read) text = std::move(read->bytes);
      }
      auto extraction = tolv::symbols::extract_file(file, text);
      if (extraction) units += extraction->file_symbols.symbols.size();
    });
    benchmark::DoNotOptimize(units.load());
  }
  state.counters["peak_rss_mib"] = peak_rss_mib();
}

void args(benchmark::internal::Benchmark* b) {
  for (std::int64_t n : sizes()) {
    for (std::int64_t threads : {1, 2}) b->Args({n, threads});
  }
  b->ArgNames({"files", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_ReadAndExtractFloor)->Apply(args);
BENCHMARK(BM_CodeFold)->Apply(args);

}  // namespace
