// Formatting a large, unordered model file in canonical form. The sizes step by four so
// that a formatter linear in its input (apart from sorting) shows a steady rate.
#include <benchmark/benchmark.h>

#include <string>

#include "quorvel/model/fmt.hpp"
#include "quorvel/model/parse.hpp"

namespace {

// About `bytes` of model text written in reverse order, with repeated clauses, comments
// to carry along and selector lines long enough to be re-flowed.
std::string unordered_model(std::size_t bytes) {
  std::string text = "quorvel = \"2\";\nmodule bench;\n";
  for (std::size_t n = bytes / 400 + 1; text.size() < bytes; --n) {
    const std::string id = std::to_string(n);
    text += "/// Service " + id + ".\n";
    text += "node svc" + id + " : trusted {\n";
    text += "  attr tier = [3, 1, \"gold\"]; // tiers\n";
    text += "  owns \"src/svc" + id + "/z/**\" | \"src/svc" + id + "/y/**\" | \"src/svc" + id +
            "/x/**\" | \"src/svc" + id + "/w/**\" | \"src/svc" + id + "/v/**\";\n";
    text += "  kind service; kind service;\n";
    text += "  may net.connect(\"db\",\"cache\") at \"src/svc" + id + "/io/**\" & lang(rust);\n";
    text += "}\n";
    text += "accept SYS004 on svc" + id + " because=\"legacy " + id + "\";\n";
    if (n == 0) break;
  }
  return text;
}

void BM_FormatModelFile(benchmark::State& state) {
  const std::string text = unordered_model(static_cast<std::size_t>(state.range(0)));
  const auto file = quorvel::model::parse_model_file("design/model.qvrl", text);
  for (auto _ : state) {
    auto out = quorvel::model::format_model_file(file);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_FormatModelFile)
    ->RangeMultiplier(4)
    ->Range(64 << 10, 4 << 20)
    ->Unit(benchmark::kMillisecond);

}  // namespace
