// Building the model view of one large model file (about 5 entities and 10 exceptions per
// KiB), against the floor of loading the model and building its name table, and against
// the product's walk of the benchmark corpus (bench/make-corpus), which every check run
// does first. The view is built on every check run, warm ones too. With a `nerl`
// directive on every entity the file is folded for its directive attachments; without
// any it is not. A second case builds the view over models loaded beforehand. Times are
// wall times with the process CPU beside them, since the walk uses worker threads.
//
// QUORVEL_BENCH_CORPUS names the corpus; without it the walk case looks for the one the
// product check benchmark makes below the temporary directory, and skips when there is
// none.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "quorvel/check/lib.hpp"
#include "quorvel/check/model_view.hpp"

namespace {

std::string large_model(std::size_t bytes, bool directives) {
  std::string text = "quorvel = \"2\";\nmodule bench;\n\n";
  std::size_t n = 0;
  while (text.size() < bytes) {
    const std::string id = std::to_string(n++);
    text += "namespace area" + id + " {\n";
    if (directives) text += "  // nerl:tests suite_" + id + "\n";
    text += "  node svc" + id + " { renamed_from old" + id + "; accept SYS00" + std::to_string(n % 9 + 1) +
            " because=\"legacy\"; }\n";
    text += "  accept SYS004 on svc" + id + " because=\"reviewed\" until=2030-01-01;\n";
    text += "}\n";
  }
  return text;
}

quorvel::model::ModelFiles files_of(std::size_t bytes, bool directives = true) {
  quorvel::model::ModelFiles files;
  files.files.emplace("design/model.qvrl", large_model(bytes, directives));
  return std::move(files).with_roots({"design/model.qvrl"});
}

void view_bench(benchmark::State& state) {
  const quorvel::model::ModelFiles files =
      files_of(static_cast<std::size_t>(state.range(0)) << 20, state.range(1) != 0);
  std::size_t entities = 0;
  std::size_t exceptions = 0;
  for (auto _ : state) {
    const quorvel::check::ModelView view = quorvel::check::build_model_view(files);
    entities = view.entities.size();
    exceptions = view.exceptions.size();
    benchmark::DoNotOptimize(view);
  }
  state.counters["entities"] = static_cast<double>(entities);
  state.counters["exceptions"] = static_cast<double>(exceptions);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * files.files.begin()->second.size()));
}

// The view over models loaded beforehand, as a run that loads its models once for the
// view, binding and the model rules builds it: the view's own cost.
void view_of_loaded_bench(benchmark::State& state) {
  const quorvel::model::ModelFiles files =
      files_of(static_cast<std::size_t>(state.range(0)) << 20, state.range(1) != 0);
  const std::vector<quorvel::model::Model> models = quorvel::model::load_models(files);
  for (auto _ : state) {
    const quorvel::check::ModelView view = quorvel::check::build_model_view(files, models);
    benchmark::DoNotOptimize(view);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * files.files.begin()->second.size()));
}

void name_table_floor(benchmark::State& state) {
  const quorvel::model::ModelFiles files = files_of(static_cast<std::size_t>(state.range(0)) << 20);
  for (auto _ : state) {
    const auto models = quorvel::model::load_models(files);
    for (const auto& model : models) {
      auto table = quorvel::model::build_name_table(model);
      benchmark::DoNotOptimize(table);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * files.files.begin()->second.size()));
}

void corpus_walk(benchmark::State& state) {
  std::filesystem::path root;
  if (const char* env = std::getenv("QUORVEL_BENCH_CORPUS")) {
    root = env;
  } else {
    root = std::filesystem::temp_directory_path() / "quorvel-bench-corpus-v1";
  }
  if (!std::filesystem::exists(root / "quorvel.toml")) {
    state.SkipWithError("no corpus: set QUORVEL_BENCH_CORPUS or run the product check benchmark once");
    return;
  }
  std::size_t walked = 0;
  for (auto _ : state) {
    auto walk = quorvel::check::walk_product(root);
    if (!walk) {
      state.SkipWithError("the corpus walk failed");
      return;
    }
    walked = walk->size();
    benchmark::DoNotOptimize(walk);
  }
  state.counters["files"] = static_cast<double>(walked);
}

// Arguments: MiB, whether entities carry directives.
void view_cases(benchmark::internal::Benchmark* bench) {
  bench->Args({1, 1})->Args({4, 1})->Args({4, 0})->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);
}
BENCHMARK(view_bench)->Name("BM_BuildModelView")->Apply(view_cases);
BENCHMARK(view_of_loaded_bench)->Name("BM_BuildModelViewOfLoadedModels")->Apply(view_cases);
BENCHMARK(name_table_floor)
    ->Name("BM_LoadAndNameTableFloor")
    ->Arg(1)
    ->Arg(4)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(corpus_walk)->Name("BM_CorpusWalk")->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
