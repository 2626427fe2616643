// The repository walk or its floor alone, for back-to-back runs of two builds under
// `perf stat`, callgrind or strace, and a dump of a walk's entries for comparing builds.
//
//   walk_probe walk|floor FILES THREADS RUNS   one line per run: wall, user and system ms
//   walk_probe dump DIR THREADS 1              every entry: path, size, digest, disk digest
//
// FILES names one of the git benchmark trees of walk_scan_bench (built when missing).
#include <sys/resource.h>
#include <tbb/global_control.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_set>

#include "tolv/git/handles.hpp"
#include "tolv/walk/walk.hpp"
#include "walk_tree.hpp"

namespace {

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; }

int dump(const char* dir) {
  auto walk = tolv::walk::walk_repository(dir);
  if (!walk) {
    std::fprintf(stderr, "%s\n", walk.error().display().c_str());
    return 1;
  }
  for (const auto& f : walk->files) {
    std::printf("F %s %llu %s %s\n", f.path.c_str(), static_cast<unsigned long long>(f.size), f.digest.hex().c_str(),
                f.disk_digest ? f.disk_digest->hex().c_str() : "-");
  }
  for (const auto& f : walk->oversized) std::printf("O %s %llu\n", f.path.c_str(), static_cast<unsigned long long>(f.size));
  for (const auto& f : walk->unreadable) {
    std::printf("U %s %d %s\n", f.path.c_str(), static_cast<int>(f.failure), f.error.c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: walk_probe walk|floor FILES THREADS RUNS | dump DIR THREADS 1\n");
    return 2;
  }
  const std::string what = argv[1];
  const auto threads = static_cast<std::size_t>(std::strtoull(argv[3], nullptr, 10));
  const int runs = std::atoi(argv[4]);
  tolv::git::ensure_git_library();
  if (what == "dump") {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    return dump(argv[2]);
  }
  const auto root = walk_bench::build_tree(static_cast<std::size_t>(std::strtoull(argv[2], nullptr, 10)), true);
  std::unordered_set<std::string> admitted;
  if (auto walk = tolv::walk::walk_repository(root)) {
    for (const auto& f : walk->files) admitted.insert(f.path);
  }
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
  for (int r = 0; r < runs; ++r) {
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    std::size_t files = 0;
    if (what == "floor") {
      files = walk_bench::list_and_hash(root, admitted);
    } else if (auto walk = tolv::walk::walk_repository(root)) {
      files = walk->files.size();
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::getrusage(RUSAGE_SELF, &after);
    std::printf("%s files=%zu threads=%zu wall_ms=%.1f user_ms=%.1f sys_ms=%.1f\n", what.c_str(), files, threads,
                wall * 1e3, (seconds(after.ru_utime) - seconds(before.ru_utime)) * 1e3,
                (seconds(after.ru_stime) - seconds(before.ru_stime)) * 1e3);
  }
  return 0;
}
