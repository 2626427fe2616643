// The repository walk over a synthetic tree of many small files with ignore files in
// about one directory of two, inside a git repository with `* text=auto` and outside
// any repository, at 1, 2 and 8 threads; against the floor of a plain parallel listing
// with BLAKE3 of the raw bytes. Run: walk_scan_bench [--benchmark_filter=...]; the tree
// size comes from QUORVEL_BENCH_FILES (default 100000).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/stat.h>
#include <tbb/global_control.h>
#include <tbb/task_group.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tolv/base/digest.hpp"
#include "tolv/git/handles.hpp"
#include "tolv/platform/file_read.hpp"
#include "tolv/walk/walk.hpp"

namespace {

namespace fs = std::filesystem;

std::size_t file_count() {
  const char* env = std::getenv("QUORVEL_BENCH_FILES");
  return env != nullptr ? std::strtoull(env, nullptr, 10) : 100000;
}

void write(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// 50 files per directory in a tree of fan-out 10; every second directory has a
// .gitignore. A tenth of the files are ignored; one file in five uses CR LF (the
// files that the check-in conversion must look at), the others LF.
fs::path build_tree(const std::string& name, bool with_git) {
  const std::size_t total = file_count();
  const fs::path root = fs::temp_directory_path() / ("quorvel-walk-bench-v2-" + name + "-" + std::to_string(total));
  // A tree left by an earlier run is reused; the marker is written last.
  const fs::path marker = fs::temp_directory_path() / ("quorvel-walk-bench-v2-" + name + "-" + std::to_string(total) + ".done");
  if (fs::exists(marker)) return root;
  fs::remove_all(root);
  fs::create_directories(root);
  const std::size_t dirs = (total + 49) / 50;
  for (std::size_t d = 0; d < dirs; ++d) {
    std::string rel;
    for (std::size_t x = d; x > 0; x /= 10) rel = "d" + std::to_string(x % 10) + (rel.empty() ? "" : "/" + rel);
    const fs::path dir = root / rel;
    fs::create_directories(dir);
    if (d % 2 == 0) write(dir / ".gitignore", "*.o\nbuild/\n!keep.o\n/local-" + std::to_string(d) + "\n");
    for (std::size_t f = 0; f < 50 && d * 50 + f < total; ++f) {
      const std::string file = f % 10 == 0 ? "obj" + std::to_string(f) + ".o" : "src" + std::to_string(f) + ".rs";
      std::string body;
      const char* eol = f % 5 == 1 ? "\r\n" : "\n";
      for (int line = 0; line < 20; ++line) body += "fn item_" + std::to_string(line) + "() {}" + eol;
      write(dir / file, body);
    }
  }
  if (with_git) {
    fs::create_directories(root / ".git");
    // A minimal repository: enough for the library to open it and read attributes.
    write(root / ".git/HEAD", "ref: refs/heads/main\n");
    fs::create_directories(root / ".git/objects");
    fs::create_directories(root / ".git/refs/heads");
    write(root / ".git/config", "[core]\n\trepositoryformatversion = 0\n\tbare = false\n");
    write(root / ".gitattributes", "* text=auto\n");
  }
  write(marker, "");
  return root;
}

const fs::path& tree(bool with_git) {
  static const fs::path in_git = build_tree("git", true);
  static const fs::path plain = build_tree("plain", false);
  return with_git ? in_git : plain;
}

// The floor: every regular file listed in parallel and its raw bytes hashed.
void floor_walk(const fs::path& dir, tbb::task_group& group, std::atomic<std::size_t>& count) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == ".." || name == ".git") continue;
    fs::path child = dir / name;
    if (e->d_type == DT_DIR) {
      group.run([child, &group, &count] { floor_walk(child, group, count); });
    } else if (e->d_type == DT_REG) {
      if (auto bytes = tolv::platform::read_file_bounded(child)) {
        benchmark::DoNotOptimize(tolv::base::blake3(bytes->bytes));
        count.fetch_add(1, std::memory_order_relaxed);
      }
    }
  }
  ::closedir(d);
}

void BM_Floor(benchmark::State& state) {
  const fs::path& root = tree(state.range(1) != 0);
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(0)));
  std::size_t files = 0;
  for (auto _ : state) {
    std::atomic<std::size_t> count{0};
    tbb::task_group group;
    group.run([&] { floor_walk(root, group, count); });
    group.wait();
    files = count.load();
  }
  state.counters["files/s"] = benchmark::Counter(static_cast<double>(files), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Walk(benchmark::State& state) {
  const fs::path& root = tree(state.range(1) != 0);
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(0)));
  tolv::git::ensure_git_library();
  std::size_t files = 0;
  for (auto _ : state) {
    auto walk = tolv::walk::walk_repository(root);
    if (!walk) {
      state.SkipWithError(walk.error().display().c_str());
      return;
    }
    files = walk->files.size();
  }
  state.counters["files/s"] = benchmark::Counter(static_cast<double>(files), benchmark::Counter::kIsIterationInvariantRate);
}

// Arguments: threads, inside git (1) or not (0).
#define WALK_ARGS ArgsProduct({{1, 2, 8}, {0, 1}})->ArgNames({"threads", "git"})->Unit(benchmark::kMillisecond)->UseRealTime()
BENCHMARK(BM_Floor)->WALK_ARGS;
BENCHMARK(BM_Walk)->WALK_ARGS;

}  // namespace
