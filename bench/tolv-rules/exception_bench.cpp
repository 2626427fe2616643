// Matching 10k findings against 1k exceptions spread over rules and files.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tolv/rules/exception.hpp"

namespace {

using namespace tolv;

void BM_ApplyExceptions(benchmark::State& state) {
  text::FileTable files;
  std::vector<text::FileId> ids;
  for (int i = 0; i < 200; ++i) ids.push_back(files.intern_file("src/file" + std::to_string(i) + ".rs"));
  const char* rules[] = {"SYS001", "SYS003", "SYS004", "MDL005", "CI001"};

  std::vector<rules::RuleException> exceptions;
  for (int i = 0; i < 1000; ++i) {
    rules::RuleException e{.rule = rules[i % 5], .path = "src/file" + std::to_string(i % 200) + ".rs"};
    if (i % 3 != 0) e.range = rules::ExceptionRange{static_cast<std::uint64_t>(i % 50) * 10, 2000};
    exceptions.push_back(std::move(e));
  }
  std::vector<rules::Finding> findings;
  for (int i = 0; i < 10000; ++i) {
    const auto start = static_cast<std::uint32_t>(i % 700);
    findings.push_back(rules::Finding{.rule = *rules::parse_rule_id(rules[i % 5]),
                                      .message = "m",
                                      .span = text::Span{ids[static_cast<std::size_t>(i) % 200],
                                                         text::TextRange(start, start + 10)}});
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto input = findings;
    state.ResumeTiming();
    auto out = rules::apply_exceptions(std::move(input), exceptions, files);
    benchmark::DoNotOptimize(out.suppressed.data());
    state.PauseTiming();  // freeing the outcome is not part of matching
    out = {};
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_ApplyExceptions)->Unit(benchmark::kMillisecond);

}  // namespace
