// Loading models and building their name tables, against the floor of parsing every
// reached file once. Two shapes: a few hundred files of many entities reached through
// glob includes, and many small directories whose files each glob their own directory.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "quorvel/model/model.hpp"
#include "quorvel/model/parse.hpp"

namespace {

using quorvel::model::ModelFiles;

std::string entities(std::size_t count, std::size_t file) {
  std::string text;
  for (std::size_t e = 0; e < count; ++e) {
    const std::string id = std::to_string(file) + "_" + std::to_string(e);
    text += "node n" + id + " : trusted { alias a" + id + "; kind service; owns \"src/" + id +
            "/**\"; }\n";
  }
  return text;
}

// A root including "parts/*.qvrl"; each part includes its own "sub/*.qvrl".
ModelFiles wide_model(std::size_t files) {
  ModelFiles out;
  out.files["root.qvrl"] = "quorvel = \"2\";\nmodule bench;\ninclude \"parts/*.qvrl\";\n";
  for (std::size_t i = 0; i < files; ++i) {
    const bool top = i % 2 == 0;
    const std::string path = top ? "parts/p" + std::to_string(i) + ".qvrl"
                                 : "parts/sub/s" + std::to_string(i) + ".qvrl";
    std::string text = "quorvel = \"2\";\n";
    if (top) text += "include \"sub/s" + std::to_string(i + 1) + ".qvrl\";\n";
    out.files[path] = text + entities(50, i);
  }
  return std::move(out).with_roots({"root.qvrl"});
}

// Many directories of two files; the root includes each directory's first file, which
// globs the other files of its own directory.
ModelFiles many_directories(std::size_t dirs) {
  ModelFiles out;
  std::string root = "quorvel = \"2\";\nmodule bench;\n";
  for (std::size_t d = 0; d < dirs; ++d) {
    const std::string dir = "d" + std::to_string(d) + "/";
    root += "include \"" + dir + "a.qvrl\" as m" + std::to_string(d) + ";\n";
    out.files[dir + "a.qvrl"] = "quorvel = \"2\";\ninclude \"[b-z]*.qvrl\";\n" + entities(1, d);
    out.files[dir + "b.qvrl"] = "quorvel = \"2\";\n" + entities(1, d + dirs);
  }
  out.files["root.qvrl"] = root;
  return std::move(out).with_roots({"root.qvrl"});
}

void load_and_name(benchmark::State& state, const ModelFiles& files) {
  for (auto _ : state) {
    auto models = quorvel::model::load_models(files);
    for (const auto& model : models) {
      auto table = quorvel::model::build_name_table(model);
      benchmark::DoNotOptimize(table);
    }
    benchmark::DoNotOptimize(models);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * files.files.size()));
}

void parse_floor(benchmark::State& state, const ModelFiles& files) {
  // Loading keeps every parse, so the floor keeps them too.
  for (auto _ : state) {
    std::vector<quorvel::model::ParsedFile> parsed;
    for (const auto& [path, bytes] : files.files) {
      parsed.push_back(quorvel::model::parse_model_file(path, bytes));
    }
    benchmark::DoNotOptimize(parsed);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * files.files.size()));
}

void BM_LoadWideModel(benchmark::State& state) {
  load_and_name(state, wide_model(static_cast<std::size_t>(state.range(0))));
}
void BM_ParseWideModelFloor(benchmark::State& state) {
  parse_floor(state, wide_model(static_cast<std::size_t>(state.range(0))));
}
void BM_LoadManyDirectories(benchmark::State& state) {
  load_and_name(state, many_directories(static_cast<std::size_t>(state.range(0))));
}
void BM_ParseManyDirectoriesFloor(benchmark::State& state) {
  parse_floor(state, many_directories(static_cast<std::size_t>(state.range(0))));
}

BENCHMARK(BM_LoadWideModel)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseWideModelFloor)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadManyDirectories)->Arg(2500)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseManyDirectoriesFloor)->Arg(2500)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
