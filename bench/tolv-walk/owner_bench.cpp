// Owner resolution runs once per walked file against every owns clause of the model:
// 100k paths against 200 selectors is a large repository with a detailed model.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tolv/walk/owner.hpp"

namespace {

using namespace tolv::walk;

std::vector<std::string> repository_paths(std::size_t count) {
  // Three of the six slots are "rs", so about half of the paths are Rust files.
  static const char* const kExt[] = {"rs", "md", "toml", "py", "rs", "rs"};
  std::vector<std::string> paths;
  paths.reserve(count);
  for (std::size_t i = 0; paths.size() < count; ++i) {
    // The crate changes with every file and the module after every 40, so a pair of the two
    // returns after 1000 files. File 85 becomes crates/c5/src/m2/deep/f85.md.
    const std::size_t krate = i % 40;
    const std::size_t module = (i / 40) % 25;
    // Seven is tested first, so a multiple of 77 goes to tests, not benches.
    const char* area = (i % 7 == 0) ? "tests" : (i % 11 == 0 ? "benches" : "src");
    paths.push_back("crates/c" + std::to_string(krate) + "/" + area + "/m" + std::to_string(module) +
                    "/deep/f" + std::to_string(i) + "." + kExt[i % 6]);
  }
  return paths;
}

std::vector<OwnsClause> owns_clauses(std::size_t count) {
  std::vector<OwnsClause> out;
  for (std::size_t i = 0; out.size() < count; ++i) {
    const std::string krate = "c" + std::to_string(i % 40);
    const std::string module = "m" + std::to_string(i % 25);
    std::string text;
    switch (i % 8) {
      case 0: text = "\"crates/" + krate + "/**\""; break;
      case 1: text = "\"crates/" + krate + "/src/" + module + "/\""; break;
      case 2: text = "\"crates/" + krate + "/{src,tests}/" + module + "/**/*.rs\""; break;
      case 3: text = "\"crates/" + krate + "/src/" + module + "/deep/f" + std::to_string(i) + ".rs\""; break;
      case 4: text = "\"crates/*/tests/**\" & lang(rust)"; break;
      case 5: text = "\"**/*.md\" | \"crates/" + krate + "/**/*.toml\""; break;
      case 6: text = "\"crates/" + krate + "/src/**\" & !\"**/deep/f1*\""; break;
      default: text = "\"crates/" + krate + "/src/" + module + "/**::**\""; break;
    }
    auto sel = Selector::parse(text);
    if (!sel) continue;
    out.emplace_back(EntityName{"node" + std::to_string(i)}, std::move(*sel));
  }
  return out;
}

void BM_OwnerOfPath100kPaths200Selectors(benchmark::State& state) {
  // Both inputs are built ahead of the timed loop, so only resolution is measured.
  const auto paths = repository_paths(100000);
  const auto clauses = owns_clauses(200);
  if (clauses.size() != 200) {
    state.SkipWithError("an owns selector did not parse");
    return;
  }
  for (auto _ : state) {
    std::size_t owned = 0;
    for (const std::string& path : paths) {
      const ResolvedOwner r = owner_of_path(path, clauses, false);
      owned += r.resolution.kind() == OwnerResolution::Kind::Must;
    }
    // Without a use of the sum the optimizer could drop the calls that produce it.
    benchmark::DoNotOptimize(owned);
  }
  // An item is one path, not one path and selector pair; the factor has to follow the count passed
  // to repository_paths.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 100000);
}
BENCHMARK(BM_OwnerOfPath100kPaths200Selectors)->Unit(benchmark::kMillisecond);

void BM_GlobMatchesPath(benchmark::State& state) {
  const auto paths = repository_paths(10000);
  // Of the modules, m1 and m10 to m19 fit m1*, while benches and other extensions miss, so the run
  // mixes hits with misses.
  auto glob = compile_glob("crates/*/{src,tests}/m1*/**/*.rs");
  for (auto _ : state) {
    std::size_t hits = 0;
    for (const std::string& path : paths) hits += glob->matches_path(path);
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 10000);
}
BENCHMARK(BM_GlobMatchesPath);

// A pattern on which backtracking matchers take exponential time.
void BM_GlobAdversarial(benchmark::State& state) {
  // The path holds nothing but 'a', so the closing b cannot match and the matcher has to rule out
  // every way to place the stars.
  auto glob = compile_glob("*a*a*a*a*a*a*a*a*a*a*a*a*b");
  const std::string path(static_cast<std::size_t>(state.range(0)), 'a');
  for (auto _ : state) benchmark::DoNotOptimize(glob->matches_path(path));
}
// The second path is 16 times as long as the first, so comparing the two times shows how the cost
// grows with length.
BENCHMARK(BM_GlobAdversarial)->Arg(64)->Arg(1024);

}  // namespace
