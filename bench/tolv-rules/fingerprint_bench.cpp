// Fingerprinting a million findings: normalisation plus BLAKE3 per finding.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tolv/rules/finding.hpp"

namespace {

void BM_FingerprintMillion(benchmark::State& state) {
  std::vector<std::string> messages;
  for (int i = 0; i < 1000; ++i) {
    messages.push_back("line " + std::to_string(i) + ":  unowned symbol `crate::m" + std::to_string(i % 17) +
                       "::f` has\t" + std::to_string(i * 7) + " callers");
  }
  const auto rule = *tolv::rules::parse_rule_id("SYS001");
  for (auto _ : state) {
    for (int i = 0; i < 1000000; ++i) {
      benchmark::DoNotOptimize(
          tolv::rules::finding_fingerprint(rule, "src/module/file.rs", messages[static_cast<std::size_t>(i) % 1000]));
    }
  }
  state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_FingerprintMillion)->Unit(benchmark::kMillisecond);

}  // namespace
