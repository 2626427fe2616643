// The model rules against their floors. `check_selector` of 1,000 glob selectors (a
// fifth matching nothing) over 50,000 sorted walked paths, against one pass of one glob
// over every path (target: all 1,000 within 20x). `check_model_rules` over 200 files of
// 50 entities of 10 clauses with those selectors and paths, against loading the models
// and building their name tables (target: within 2.5x). Peak RSS is reported as the
// counter "peak_rss_mib".
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "quorvel/model/model.hpp"
#include "quorvel/model/parse.hpp"
#include "quorvel/model/rules.hpp"
#include "tolv/walk/selector/glob.hpp"

namespace {

using quorvel::model::ModelFiles;

// Keep this a multiple of 100: walked_paths builds kPaths / 100 whole modules, and a remainder
// would be dropped by the division.
constexpr std::size_t kPaths = 50000;
constexpr std::size_t kSelectors = 1000;

// src/mNNN/fNNN.rs: 500 modules of 100 files, sorted.
std::vector<std::string> walked_paths() {
  std::vector<std::string> paths;
  for (std::size_t m = 0; m < kPaths / 100; ++m) {
    for (std::size_t f = 0; f < 100; ++f) {
      // Numbering from 1000 keeps four digits in every name (m1000 to m1499, f1000 to f1099), so
      // text order and number order agree.
      paths.push_back("src/m" + std::to_string(1000 + m) + "/f" + std::to_string(1000 + f) + ".rs");
    }
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Selector i: a module's files, or (every fifth) a module that does not exist.
std::string selector_text(std::size_t i) {
  // 7 shares no factor with 500, so any 500 selectors in a row name each module once and the full
  // 1,000 name each twice. Selector 3 gives 1000 + 21, module m1021.
  const std::size_t module = 1000 + (i * 7) % (kPaths / 100);
  if (i % 5 == 4) return "\"lib/m" + std::to_string(module) + "/**\"";
  if (i % 10 == 3) return "\"src/m" + std::to_string(module) + "/*.rs\"";
  return "\"src/m" + std::to_string(module) + "/**\" & lang(rust)";
}

// Builds a root that includes its parts by glob, then one part per file. With 200 files of 50
// entities that is 10,000 nodes, and each of the 1,000 selectors is used ten times.
ModelFiles rules_model(std::size_t files, std::size_t entities) {
  ModelFiles out;
  std::string root = "quorvel = \"2\";\nmodule bench;\ninclude \"parts/*.qvrl\";\n";
  out.files["design/model.qvrl"] = root;
  std::size_t selector = 0;
  for (std::size_t i = 0; i < files; ++i) {
    std::string text = "quorvel = \"2\";\npart of bench;\n";
    for (std::size_t e = 0; e < entities; ++e) {
      // The underscore keeps names unique: file 1, entity 11 gives 1_11 and file 11, entity 1
      // gives 11_1, which would both be 111 without it.
      const std::string id = std::to_string(i) + "_" + std::to_string(e);
      text += "node n" + id + " : trusted {\n  alias a" + id + ";\n  kind component;\n";
      // The counter runs on across files, so the selectors start over at file 20 (20 * 50 =
      // 1,000).
      text += "  owns " + selector_text(selector++ % kSelectors) + ";\n";
      text += "  attr tier = " + std::to_string(e) + ";\n  attr load = 5 req/s;\n";
      text += "  clearance Internal;\n  may fs.read;\n  accept MDL005 because=\"x\";\n";
      // This path is among the walked ones as long as `entities` is at most 500, the number of
      // modules.
      text += "  surface \"src/m" + std::to_string(1000 + e) + "/f1000.rs\";\n";
      text += "  renamed_from old" + id + ";\n}\n";
    }
    char name[32];
    std::snprintf(name, sizeof name, "design/parts/p%03zu.qvrl", i);
    out.files[name] = text;
  }
  out.walked_paths = walked_paths();
  // The roots are named last, once the files and walked paths are in place. `out` is moved from
  // here, so only the returned value may be used.
  return std::move(out).with_roots({"design/model.qvrl"});
}

void report_peak_rss(benchmark::State& state) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Linux gives ru_maxrss in KiB, hence the division. It is a high-water mark of the whole process
  // and never falls, so run a benchmark alone to see its own peak.
  state.counters["peak_rss_mib"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The floor of the selector check: one glob matched against every path.
void BM_OneGlobOverEveryPath(benchmark::State& state) {
  const std::vector<std::string> paths = walked_paths();
  // Compiled outside the timed loop, so only matching is measured. No walked path starts with
  // "lib/", so every path is a miss.
  const auto glob = tolv::walk::compile_glob("lib/m1000/**");
  for (auto _ : state) {
    std::size_t hits = 0;
    for (const std::string& path : paths) hits += glob->matches_path(path) ? 1 : 0;
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(BM_OneGlobOverEveryPath)->Unit(benchmark::kMillisecond);

void BM_CheckThousandSelectors(benchmark::State& state) {
  ModelFiles files;
  std::string text = "quorvel = \"2\";\nmodule bench;\nnode n : trusted {\n";
  for (std::size_t i = 0; i < kSelectors; ++i) text += "  owns " + selector_text(i) + ";\n";
  text += "}\n";
  files.files["design/model.qvrl"] = text;
  files.walked_paths = walked_paths();
  files = std::move(files).with_roots({"design/model.qvrl"});
  const auto model = quorvel::model::load_model_root(files, "design/model.qvrl");
  const auto names = quorvel::model::build_name_table(*model);
  const std::set<std::string, std::less<>> known;
  // The model holds the single node `n`, so the front entity has all 1,000 clauses. The reference
  // is used throughout the loop, so `names` and `model` must stay alive.
  const auto& clauses = names.entities.front().entity->clauses;
  std::size_t findings = 0;
  for (auto _ : state) {
    // The file table and context are made anew in each iteration, so findings do not pile up from
    // one to the next. Their construction is part of the measured time.
    tolv::text::FileTable table = files.file_table();
    quorvel::model::ModelCheckContext ctx(names, files, *model, table, known);
    for (const auto& clause : clauses) {
      // std::get throws on any other clause kind, so the text above may hold nothing but `owns`
      // clauses in this node.
      const auto& owns = std::get<quorvel::model::OwnsClause>(clause.body);
      quorvel::model::check_selector(ctx, 0, owns.selector, "node/n");
    }
    findings = ctx.findings.size();
    benchmark::DoNotOptimize(ctx.findings);
  }
  state.counters["findings"] = static_cast<double>(findings);
}
BENCHMARK(BM_CheckThousandSelectors)->Unit(benchmark::kMillisecond);

void BM_LoadAndNameFloor(benchmark::State& state) {
  // The same arguments as in BM_CheckModelRules: change both together, or the ratio between the
  // two times loses its meaning.
  const ModelFiles files = rules_model(200, 50);
  for (auto _ : state) {
    auto models = quorvel::model::load_models(files);
    for (const auto& model : models) {
      auto table = quorvel::model::build_name_table(model);
      benchmark::DoNotOptimize(table);
    }
    benchmark::DoNotOptimize(models);
  }
  report_peak_rss(state);
}
BENCHMARK(BM_LoadAndNameFloor)->Unit(benchmark::kMillisecond);

void BM_CheckModelRules(benchmark::State& state) {
  const ModelFiles files = rules_model(200, 50);
  std::size_t findings = 0;
  for (auto _ : state) {
    auto result = quorvel::model::check_model_rules(files);
    // Each iteration overwrites the count, so the counter shows one run's findings and not their
    // sum.
    findings = result.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["findings"] = static_cast<double>(findings);
  report_peak_rss(state);
}
BENCHMARK(BM_CheckModelRules)->Unit(benchmark::kMillisecond);

}  // namespace
