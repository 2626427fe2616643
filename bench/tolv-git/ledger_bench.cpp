// One ledger commit by a lone writer in a large repository: the commit, the update of
// the current checkout and the sync of one linked worktree of the same branch. The
// repository (QUORVEL_BENCH_FILES files, 50000 by default, plus `quorvel.lock` at the
// top) is built once with the git program and reused by later runs.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tolv/git/ledger.hpp"

namespace {

namespace fs = std::filesystem;

std::size_t file_count() {
  const char* env = std::getenv("QUORVEL_BENCH_FILES");
  return env != nullptr ? std::strtoull(env, nullptr, 10) : 50000;
}

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

void write(const fs::path& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

struct BenchRepo {
  fs::path main;
  fs::path linked;
};

// 50 files per directory; a marker written last makes an interrupted build start over.
BenchRepo build_repo() {
  const std::size_t total = file_count();
  const std::string stem = "quorvel-ledger-bench-" + std::to_string(total);
  const fs::path base = fs::temp_directory_path() / stem;
  const fs::path marker = fs::temp_directory_path() / (stem + ".done");
  BenchRepo repo{base / "main", base / "linked"};
  if (fs::exists(marker)) return repo;
  fs::remove_all(base);
  fs::create_directories(repo.main);
  for (std::size_t i = 0; i < total; ++i) {
    const fs::path dir = repo.main / ("d" + std::to_string(i / 50 / 50)) / ("e" + std::to_string(i / 50 % 50));
    if (i % 50 == 0) fs::create_directories(dir);
    write(dir / ("f" + std::to_string(i % 50) + ".rs"), "fn f" + std::to_string(i) + "() {}\n");
  }
  write(repo.main / "quorvel.lock", "version = 1\n");
  const std::string git = "git -C '" + repo.main.string() + "' ";
  const std::string quiet = " >/dev/null 2>&1";
  if (!run(git + "init -q -b main" + quiet) || !run(git + "add -A" + quiet) ||
      !run(git + "-c user.name=bench -c user.email=bench@example.invalid commit -q -m base" + quiet) ||
      !run(git + "worktree add -q -f '" + repo.linked.string() + "' main" + quiet)) {
    return {};
  }
  write(marker, "");
  return repo;
}

void BM_LedgerCommitLoneWriterWithSync(benchmark::State& state) {
  static const BenchRepo paths = build_repo();
  if (paths.main.empty()) {
    state.SkipWithError("could not build the benchmark repository with git");
    return;
  }
  auto repo = tolv::git::discover_repo(paths.main);
  if (!repo) {
    state.SkipWithError(repo.error().display().c_str());
    return;
  }
  tolv::git::CommitOptions options;
  options.identity = tolv::git::GitIdentity{"bench", "bench@example.invalid"};
  options.retries = 5;
  std::uint64_t serial = 0;
  const std::string stamp = std::to_string(std::time(nullptr));
  for (auto _ : state) {
    const std::string content = "version = 1\nrun = " + stamp + "\nserial = " + std::to_string(serial++) + "\n";
    auto done = tolv::git::commit_ledger(*repo, "main", {{"quorvel.lock", content}}, "ack", options);
    if (!done || !done->stale_checkouts.empty()) {
      state.SkipWithError(done ? "a checkout was left stale" : done.error().display().c_str());
      return;
    }
    benchmark::DoNotOptimize(done->commit);
  }
}
BENCHMARK(BM_LedgerCommitLoneWriterWithSync)->Unit(benchmark::kMillisecond);

}  // namespace
