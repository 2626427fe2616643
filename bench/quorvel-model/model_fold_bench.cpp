// Folding model files into the term IR, against the floor of parsing the same bytes: the
// parse bench's comment-heavy model, and a file of deeply nested alternating `&` / `|`
// selectors beside a flat file of the same size.
#include <benchmark/benchmark.h>

#include <string>

#include "quorvel/model/fold.hpp"
#include "quorvel/model/parse.hpp"

namespace {

// Appends whole entity blocks until the text reaches `bytes`, so the result runs past the target
// by less than one block. The counter `n` gives each block its own entity name and paths.
std::string comment_heavy_model(std::size_t bytes) {
  std::string text =
      "// Generated model for the fold benchmark.\nquorvel = \"2\";\nmodule bench;\n\n";
  std::size_t n = 0;
  while (text.size() < bytes) {
    const std::string id = std::to_string(n++);
    text += "/// The service " + id + " handles one part of the checkout path.\n";
    text += "/* Review note " + id + ": keep the surface small; /* nested */ remarks stay. */\n";
    text += "node svc" + id + " : trusted { // owned by team " + id + "\n";
    text += "  kind service; // a long-running process\n";
    text += "  owns \"src/svc" + id + "/**\" & lang(rs); // all of its code\n";
    text += "  may net.connect(\"db\", \"cache\") at \"src/svc" + id + "/io/**\";\n";
    text += "  rate 10 req/s; age 30 d; attr tier = [1, 2, \"gold\"];\n";
    text += "}\n\n";
  }
  return text;
}

// `depth` levels of alternating all-of and any-of, each level with a glob beside the
// nested operand.
std::string nested_selector(int depth, std::size_t seed) {
  // Builds from the inside out: the leaf comes first and each pass wraps it once more. Depth 2
  // with seed 7 gives `("g1" | ("g0" & "leaf7"))`; depth 0 gives the bare leaf.
  std::string inner = "\"leaf" + std::to_string(seed) + "\"";
  for (int d = 0; d < depth; ++d) {
    // Even levels join with `&`, odd ones with `|`, and the parentheses keep each level a group of
    // its own.
    inner = "(\"g" + std::to_string(d) + "\" " + (d % 2 ? "|" : "&") + " " + inner + ")";
  }
  return inner;
}

std::string model_of_selectors(std::size_t bytes, int depth) {
  std::string text = "quorvel = \"2\";\nmodule bench;\n";
  std::size_t n = 0;
  while (text.size() < bytes) {
    // Only the node name and the leaf vary with `n`; the globs `g0`, `g1` and so on repeat in
    // every node.
    text += "node n" + std::to_string(n) + " { owns " + nested_selector(depth, n) + "; }\n";
    ++n;
  }
  return text;
}

void fold_bench(benchmark::State& state, const std::string& text) {
  // Parsed once outside the timed loop, so the measured time is folding alone.
  const auto parsed = quorvel::model::parse_model_file("design/model.qvrl", text);
  for (auto _ : state) {
    auto folded = quorvel::model::fold_model_file(parsed, "");
    benchmark::DoNotOptimize(folded);
  }
  // The rate counts source bytes, as in `parse_bench`, which makes the two directly comparable.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void parse_bench(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto parsed = quorvel::model::parse_model_file("design/model.qvrl", text);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_FoldModel1MiB(benchmark::State& state) { fold_bench(state, comment_heavy_model(1 << 20)); }
void BM_ParseModel1MiBFloor(benchmark::State& state) {
  parse_bench(state, comment_heavy_model(1 << 20));
}
void BM_FoldDeepSelectors2MiB(benchmark::State& state) {
  fold_bench(state, model_of_selectors(2 << 20, 128));
}
void BM_ParseDeepSelectors2MiBFloor(benchmark::State& state) {
  parse_bench(state, model_of_selectors(2 << 20, 128));
}
// Depth 1 leaves a single `&` group per node, so the same byte target is filled with many more,
// shallower nodes than at depth 128.
void BM_FoldFlatSelectors2MiB(benchmark::State& state) {
  fold_bench(state, model_of_selectors(2 << 20, 1));
}

BENCHMARK(BM_FoldModel1MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseModel1MiBFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FoldDeepSelectors2MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseDeepSelectors2MiBFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FoldFlatSelectors2MiB)->Unit(benchmark::kMillisecond);

}  // namespace
