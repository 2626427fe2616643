// Lexing and parsing a large, comment-heavy model file. The file sizes step by four so
// that a linear front end shows a constant rate in bytes per second.
#include <benchmark/benchmark.h>

#include <string>

#include "quorvel/model/lex.hpp"
#include "quorvel/model/parse.hpp"

namespace {

// About `bytes` of model text in which comments outweigh the declarations.
std::string comment_heavy_model(std::size_t bytes) {
  // The header is written once, so a target smaller than it gives a valid model with no nodes at
  // all.
  std::string text =
      "// Generated model for the parser benchmark.\nquorvel = \"2\";\nmodule bench;\n\n";
  std::size_t n = 0;
  // The size is tested only between nodes, so the text ends on a whole node and may pass `bytes`
  // by up to one node's length.
  while (text.size() < bytes) {
    const std::string id = std::to_string(n++);
    text += "/// The service " + id + " handles one part of the checkout path.\n";
    text += "/// It owns its sources and talks to the database through the pool.\n";
    // Block comments nest here: a lexer that stopped at the first closing mark would read "remarks
    // stay." as model code.
    text += "/* Review note " + id + ": keep the surface small; /* nested */ remarks stay. */\n";
    text += "node svc" + id + " : trusted { // owned by team " + id + "\n";
    text += "  // what the node is\n";
    text += "  kind service; // a long-running process\n";
    // The slash and stars inside the quotes belong to the glob, so the lexer must not open a block
    // comment there.
    text += "  owns \"src/svc" + id + "/**\" & lang(rs); // all of its code\n";
    text += "  may net.connect(\"db\", \"cache\") at \"src/svc" + id + "/io/**\";\n";
    text += "  rate 10 req/s; age 30 d; attr tier = [1, 2, \"gold\"];\n";
    text += "  // closing remarks for svc" + id + "\n";
    text += "}\n\n";
  }
  return text;
}

void BM_LexModel(benchmark::State& state) {
  const std::string text = comment_heavy_model(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto out = quorvel::model::lex_model(text);
    benchmark::DoNotOptimize(out);
  }
  // The rate uses the real length of the text, which is a little above the size asked for.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
// Three sizes come out of this range: 256 KiB, 1 MiB and 4 MiB.
BENCHMARK(BM_LexModel)
    ->RangeMultiplier(4)
    ->Range(256 << 10, 4 << 20)
    ->Unit(benchmark::kMillisecond);

void BM_ParseModelFile(benchmark::State& state) {
  const std::string text = comment_heavy_model(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto file = quorvel::model::parse_model_file("design/model.qvrl", text);
    benchmark::DoNotOptimize(file);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
// These are the sizes of BM_LexModel on the same generated text, so the two rates can be compared
// row by row.
BENCHMARK(BM_ParseModelFile)
    ->RangeMultiplier(4)
    ->Range(256 << 10, 4 << 20)
    ->Unit(benchmark::kMillisecond);

}  // namespace
