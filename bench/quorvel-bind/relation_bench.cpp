// The relation over 10, 100 and 1000 owns clauses with 0, 1k and 10k code directives on a
// fold of 1000 Markdown files of 20 sections, against the floor: the clauses'
// `select_files` and `select_units` calls alone (and, beside it, with `select_unit_nodes`,
// which the relation calls). Each directive names a section by its
// anchor, so resolving stays linear only when a file's declared units are indexed once.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <string>
#include <vector>

#include "quorvel/bind/relation.hpp"
#include "tolv/ir/select.hpp"
#include "tolv/walk/lang_tag.hpp"
#include "tolv/walk/select.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorvel::bind;

constexpr std::size_t kFiles = 1000;
constexpr int kSections = 20;

std::string doc_path(std::size_t i) { return "docs/d" + std::to_string(i) + ".md"; }

// Folded once from a temporary tree, which is removed right after.
const CodeFold& fold() {
  static const CodeFold folded = [] {
    const fs::path root = fs::temp_directory_path() / ("quorvel-relation-bench-" + std::to_string(::getpid()));
    fs::create_directories(root / "docs");
    std::vector<tolv::walk::WalkedFile> files;
    for (std::size_t i = 0; i < kFiles; ++i) {
      std::string text;
      for (int s = 0; s < kSections; ++s) text += "# S" + std::to_string(s) + "\n\nText.\n\n";
      std::ofstream(root / doc_path(i), std::ios::binary) << text;
      files.push_back(tolv::walk::WalkedFile{doc_path(i), tolv::walk::lang_tag_of_path(doc_path(i)), text.size(), {}});
    }
    CodeFold out = fold_code_for_binding(root, files, 4194304);
    std::error_code ec;
    fs::remove_all(root, ec);
    return out;
  }();
  return folded;
}

BindingModel model_of(std::size_t clauses) {
  BindingModel model;
  for (std::size_t i = 0; i < clauses; ++i) {
    BindingEntity entity;
    entity.key = "node/n" + std::to_string(i);
    entity.kind = EntityKind::Node;
    BindingClause clause;
    clause.id = entity.key + "/owns[0]";
    clause.file = "design/m.qvrl";
    clause.role = BindingRole::Owns;
    clause.selector = *tolv::walk::Selector::parse("\"docs/d" + std::to_string(i % kFiles) + ".md\"");
    entity.clauses.push_back(std::move(clause));
    model.entities.emplace(entity.key, std::move(entity));
  }
  return model;
}

std::vector<BindsDirective> directives_of(std::size_t count) {
  std::vector<BindsDirective> out;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string file = doc_path(i % kFiles);
    out.push_back(BindsDirective{file, file, doc_path((i * 7) % kFiles) + "#s" + std::to_string(i % kSections),
                                 std::nullopt, std::nullopt, i, i + 10});
  }
  return out;
}

void BM_BuildRelation(benchmark::State& state) {
  const CodeFold& f = fold();
  const BindingModel model = model_of(static_cast<std::size_t>(state.range(0)));
  const std::vector<BindsDirective> directives = directives_of(static_cast<std::size_t>(state.range(1)));
  for (auto _ : state) {
    Relation relation = build_relation(model, f, directives);
    benchmark::DoNotOptimize(relation);
  }
}

// The clauses' file and unit selections alone: with `select_units` (which also digests
// each unit's body), or with `select_unit_nodes`, the call the relation makes.
template <bool kNodes>
void selection_floor(benchmark::State& state) {
  const CodeFold& f = fold();
  const BindingModel model = model_of(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::size_t units = 0;
    for (const auto& [key, entity] : model.entities) {
      for (const BindingClause& clause : entity.clauses) {
        for (const tolv::walk::SelectedFile& selected : tolv::walk::select_files(*clause.selector, f.files)) {
          const FoldedFile& file = f.folds[f.by_path.at(selected.path)];
          const tolv::ir::Term& term = file.extraction->term;
          if constexpr (kNodes) {
            units += tolv::ir::select_unit_nodes(*clause.selector, term, file.extraction->scopes, f.files).matches.size();
          } else {
            units += tolv::ir::select_units(*clause.selector, term, file.extraction->scopes, f.files).matches.size();
          }
        }
      }
    }
    benchmark::DoNotOptimize(units);
  }
}

void BM_SelectionFloor(benchmark::State& state) { selection_floor<false>(state); }
void BM_SelectionFloorUnitNodes(benchmark::State& state) { selection_floor<true>(state); }

BENCHMARK(BM_SelectionFloor)->ArgsProduct({{10, 100, 1000}, {0}})->ArgNames({"clauses", "directives"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectionFloorUnitNodes)->ArgsProduct({{10, 100, 1000}, {0}})->ArgNames({"clauses", "directives"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildRelation)->ArgsProduct({{10, 100, 1000}, {0, 1000, 10000}})->ArgNames({"clauses", "directives"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
