// Ownership and the owner rules at scale.
//
// `compute_ownership` over 10, 100 and 1000 owns clauses on 10k and 50k files, of which
// only the hundred files under src/d0 are matched (by the first clause), the others
// starting with "lib" or with a wildcard segment (`<true>`), against the floor:
// `match_selector` of every clause on every file. Ownership runs on 1, 2 and 8 threads
// and shows the CPU time of all threads, so that its 1-thread CPU time compares with the
// floor's and the others show the pool's cost beside their real time. And the binding
// rules on one file of 1k and 5k public functions under a modeled selector, against the
// same rules without the modeled selector (SYS005 skipped): SYS005 should grow linearly
// in units.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quorvel/bind/owner.hpp"
#include "quorvel/bind/rules.hpp"
#include "tolv/symbols/pipeline.hpp"
#include "tolv/walk/lang_tag.hpp"
#include "tolv/walk/select.hpp"

namespace {

using namespace quorvel::bind;

std::string file_path(std::size_t i) { return "src/d" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".rs"; }

tolv::symbols::FileExtraction extraction_of(const std::string& path, const std::string& text) {
  const tolv::walk::WalkedFile walked{path, tolv::walk::lang_tag_of_path(path), text.size(), {}};
  return std::move(*tolv::symbols::extract_file(walked, text));
}

FoldedFile folded(const std::string& path, std::optional<std::string> text) {
  FoldedFile file;
  file.path = path;
  file.lang = tolv::walk::lang_tag_of_path(path);
  if (text) {
    file.extraction = extraction_of(path, *text);
    file.fidelity = file.extraction->file_symbols.fidelity.level;
  }
  return file;
}

// `files` Rust files in path order, as a fold holds them; those the first clause matches
// are extracted, the others are not read.
CodeFold fold_of(std::size_t files) {
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < files; ++i) paths.push_back(file_path(i));
  std::sort(paths.begin(), paths.end());
  CodeFold fold;
  for (const std::string& path : paths) {
    std::optional<std::string> text;
    if (path.starts_with("src/d0/")) text = "pub fn run() {}\npub struct S;\n";
    fold.by_path.emplace(path, fold.folds.size());
    fold.folds.push_back(folded(path, std::move(text)));
    fold.files.push_back(tolv::walk::WalkedFile{path, fold.folds.back().lang, 0, {}});
  }
  return fold;
}

// The clauses after the first start with "lib", or, when `Wild`, with a `*` segment
// that the clause index cannot list under a first component.
template <bool Wild>
std::vector<OwnsClause> clauses_of(std::size_t n) {
  std::vector<OwnsClause> out;
  out.emplace_back(EntityName{"node/n0"}, *tolv::walk::Selector::parse("\"src/d0/**\""));
  for (std::size_t k = 1; k < n; ++k) {
    out.emplace_back(EntityName{"node/n" + std::to_string(k)},
                     *tolv::walk::Selector::parse(std::string(Wild ? "\"*" : "\"lib") + "/c" + std::to_string(k) +
                                                  "/**\""));
  }
  return out;
}

const CodeFold& fold_cached(std::size_t files) {
  static const CodeFold small = fold_of(10000);
  static const CodeFold large = fold_of(50000);
  return files == 10000 ? small : large;
}

template <bool Wild>
void BM_ComputeOwnership(benchmark::State& state) {
  const std::vector<OwnsClause> clauses = clauses_of<Wild>(static_cast<std::size_t>(state.range(0)));
  const CodeFold& fold = fold_cached(static_cast<std::size_t>(state.range(1)));
  const Relation relation;
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(2)));
  for (auto _ : state) {
    Ownership ownership = compute_ownership(clauses, fold, relation, {});
    benchmark::DoNotOptimize(ownership);
  }
}

template <bool Wild>
void BM_OwnershipFloor(benchmark::State& state) {
  const std::vector<OwnsClause> clauses = clauses_of<Wild>(static_cast<std::size_t>(state.range(0)));
  const CodeFold& fold = fold_cached(static_cast<std::size_t>(state.range(1)));
  for (auto _ : state) {
    std::size_t matched = 0;
    for (const FoldedFile& file : fold.folds) {
      for (const OwnsClause& clause : clauses) {
        matched += tolv::walk::match_selector(clause.second, tolv::walk::MatchTarget{file.path, file.lang, false})
                       .level() != 0;
      }
    }
    benchmark::DoNotOptimize(matched);
  }
}

void clause_args(benchmark::internal::Benchmark* b) {
  for (const std::int64_t files : {10000, 50000}) {
    for (const std::int64_t clauses : {10, 100, 1000}) b->Args({clauses, files});
  }
  b->ArgNames({"clauses", "files"})->Unit(benchmark::kMillisecond);
}
void thread_args(benchmark::internal::Benchmark* b) {
  for (const std::int64_t files : {10000, 50000}) {
    for (const std::int64_t clauses : {10, 100, 1000}) {
      for (const std::int64_t threads : {1, 2, 8}) b->Args({clauses, files, threads});
    }
  }
  b->ArgNames({"clauses", "files", "threads"})->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
}
BENCHMARK(BM_ComputeOwnership<false>)->Apply(thread_args);
BENCHMARK(BM_OwnershipFloor<false>)->Apply(clause_args);
BENCHMARK(BM_ComputeOwnership<true>)->Apply(thread_args);
BENCHMARK(BM_OwnershipFloor<true>)->Apply(clause_args);

// One Rust file of `units` public functions, owned by one node.
struct UnitsFixture {
  BindingModel model;
  CodeFold fold;
  Ownership ownership;
  std::vector<tolv::walk::Selector> modeled;

  explicit UnitsFixture(std::size_t units) {
    BindingEntity node;
    node.key = "node/lib";
    node.kind = EntityKind::Node;
    BindingClause clause;
    clause.id = "node/lib/owns[0]";
    clause.file = "design/m.qvrl";
    clause.role = BindingRole::Owns;
    clause.selector = *tolv::walk::Selector::parse("\"lib/**\"");
    node.clauses.push_back(std::move(clause));
    model.entities.emplace(node.key, std::move(node));
    std::string text;
    for (std::size_t i = 0; i < units; ++i) text += "pub fn f" + std::to_string(i) + "() {}\n";
    fold.folds.push_back(folded("lib/units.rs", text));
    fold.files.push_back(tolv::walk::WalkedFile{"lib/units.rs", fold.folds.back().lang, text.size(), {}});
    fold.by_path.emplace("lib/units.rs", 0);
    ownership = compute_ownership(owns_clauses(model), fold, Relation{}, {"lib/units.rs"});
    modeled.push_back(*tolv::walk::Selector::parse("\"lib/**\""));
  }
};

template <bool Modeled>
void BM_BindingRulesOnUnits(benchmark::State& state) {
  const UnitsFixture fixture(static_cast<std::size_t>(state.range(0)));
  const Relation relation;
  const std::span<const tolv::walk::Selector> modeled =
      Modeled ? std::span<const tolv::walk::Selector>(fixture.modeled) : std::span<const tolv::walk::Selector>();
  for (auto _ : state) {
    RuleResults results = evaluate_binding_rules(
        BindingRuleInputs{fixture.model, fixture.fold, relation, fixture.ownership, modeled, "", false, modeled.size()});
    benchmark::DoNotOptimize(results);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_BindingRulesOnUnits<true>)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_BindingRulesOnUnits<false>)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace
