// Ignore-rule matching: an ordinary ignore file against the paths of a tree, and the
// hostile lines that used to cost seconds or gigabytes per match.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "tolv/walk/ignore.hpp"

namespace {

using tolv::walk::IgnoreGlob;
using tolv::walk::IgnoreList;

std::vector<std::string> tree_paths() {
  std::vector<std::string> out;
  const char* dirs[] = {"src", "src/app", "src/app/model", "tests/unit", "docs/guide", "build/out", "node_modules/pkg/lib"};
  const char* files[] = {"main.rs", "lib.py", "Program.cs", "README.md", "config.toml", "data.yaml", "x.o", "a.log", "notes.tmp"};
  for (int i = 0; i < 200; ++i) {
    for (const char* d : dirs) {
      for (const char* f : files) out.push_back(std::string(d) + "/m" + std::to_string(i) + "/" + f);
    }
  }
  return out;
}

void BM_OrdinaryIgnoreFile(benchmark::State& state) {
  IgnoreList list;
  list.add_file_text(
      "# build output\n/build/\n*.o\n*.log\n!keep.log\nnode_modules/\n**/tmp/**\n*.tmp\n"
      "docs/**/draft-*\n.DS_Store\n[Bb]in/\n*~\n");
  const auto paths = tree_paths();
  for (auto _ : state) {
    std::size_t ignored = 0;
    for (const auto& p : paths) ignored += list.match(p, false) == tolv::walk::IgnoreMatch::Ignore;
    benchmark::DoNotOptimize(ignored);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * paths.size()));
}
BENCHMARK(BM_OrdinaryIgnoreFile);

std::string repeat(std::string_view piece, std::size_t size) {
  std::string out;
  while (out.size() < size) out += piece;
  return out;
}

// Compiles a glob the benchmark expects to be accepted; a refused one skips the case.
bool compile_or_skip(benchmark::State& state, const std::string& text, std::optional<IgnoreGlob>& out) {
  auto glob = IgnoreGlob::compile(text);
  if (!glob) {
    state.SkipWithError(("glob refused: " + glob.error()).c_str());
    return false;
  }
  out.emplace(std::move(*glob));
  return true;
}

// A 4 kB line of "**/a/" against a 4 kB path of "a/" components that fails at its end.
void BM_RecursiveLine(benchmark::State& state) {
  std::optional<IgnoreGlob> glob;
  if (!compile_or_skip(state, repeat("**/a/", 4096) + "c", glob)) return;
  const std::string path = repeat("a/", 4096) + "b";
  for (auto _ : state) benchmark::DoNotOptimize(glob->matches(path));
}
BENCHMARK(BM_RecursiveLine)->Unit(benchmark::kMicrosecond);

// A 1 MB line of "a*" needs more path than any path has: compiling it is refused, at a cost
// bounded by the longest path and not by the line.
void BM_StarLineRefused(benchmark::State& state) {
  const std::string line = repeat("a*", std::size_t{1} << 20);
  for (auto _ : state) {
    auto glob = IgnoreGlob::compile(line);
    benchmark::DoNotOptimize(glob.has_value());
  }
}
BENCHMARK(BM_StarLineRefused)->Unit(benchmark::kMicrosecond);

// The longest "a*" line still accepted, against a 4 kB path.
void BM_StarLine(benchmark::State& state) {
  std::optional<IgnoreGlob> glob;
  if (!compile_or_skip(state, repeat("a*", tolv::walk::kMaxIgnorePathBytes), glob)) return;
  const std::string path = std::string(4096, 'a');
  for (auto _ : state) benchmark::DoNotOptimize(glob->matches(path));
}
BENCHMARK(BM_StarLine)->Unit(benchmark::kMicrosecond);

// Star-heavy globs against a 100 kB path.
void BM_LongPath(benchmark::State& state) {
  std::optional<IgnoreGlob> glob;
  if (!compile_or_skip(state, "**/a*a*a*b/**/x", glob)) return;
  const std::string path = std::string(100000, 'a') + "/x";
  for (auto _ : state) benchmark::DoNotOptimize(glob->matches(path));
}
BENCHMARK(BM_LongPath)->Unit(benchmark::kMicrosecond);

// The worst case of the resume scheme: every star resumed at every character.
void BM_WorstCaseComponent(benchmark::State& state) {
  std::optional<IgnoreGlob> glob;
  if (!compile_or_skip(state, repeat("*a", 4096) + "b", glob)) return;
  const std::string path = std::string(4096, 'a');
  for (auto _ : state) benchmark::DoNotOptimize(glob->matches(path));
}
BENCHMARK(BM_WorstCaseComponent)->Unit(benchmark::kMicrosecond);

}  // namespace
