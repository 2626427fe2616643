// Redaction of 64 MiB of tool output (one line in twenty holding a secret), against one
// RE2 scan of the same text with the secret-assignment rule (the costliest of the five).
// The adversarial text mixes in the shapes that used to cost one search per character: a
// long run of key characters after a word character that is not one, and refused
// candidates whose value runs on. BM_RedactSecrets reports "vs_one_scan": its time over
// that of the one scan, timed on the same text in the same run (the target is 2 or less).
#include <benchmark/benchmark.h>
#include <re2/re2.h>

#include <chrono>
#include <random>
#include <string>

#include "tolv/log/redact.hpp"

namespace {

constexpr std::size_t kSize = std::size_t{64} << 20;

std::string tool_output(bool adversarial) {
  static const char* kPlain[] = {
      "src/app/main.rs:12:5: warning: unused variable `x`\n",
      "   Compiling quorvel-fixture v0.1.0 (/home/ci/work/fixture)\n",
      "test tests::parses_the_model ... ok\n",
      "2026-12-16T02:00:00Z INFO resolved 412 packages in 1.2s (r\xC3\xA9sum\xC3\xA9)\n",
      "\t  at io.example.Service.call(Service.java:87)\n",
      "  --> see https://docs.example.com/errors/E0382 for more information\n",
  };
  static const char* kSecret[] = {
      "Fetching https://user:hunter2@example.com/repo.git\n",
      "Authorization: Bearer abc.DEF-123\n",
      "export API_TOKEN=\"s3cr3t value\" DB_PASSWORD=pw\n",
      "key AKIAABCDEFGHIJKLMNOP and ghp_aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n",
  };
  std::mt19937 random(7);
  std::uniform_int_distribution<int> percent(0, 99);
  std::uniform_int_distribution<std::size_t> plain(0, sizeof kPlain / sizeof kPlain[0] - 1);
  std::uniform_int_distribution<std::size_t> secret(0, sizeof kSecret / sizeof kSecret[0] - 1);
  std::string out;
  out.reserve(kSize + 4096);
  while (out.size() < kSize) {
    const int roll = percent(random);
    if (adversarial && roll == 0) {
      out += "\xC3\xA9" + std::string(4096, 'a') + "TOKEN=";
      for (int i = 0; i < 64; ++i) out += "\xC3\xA9" "aTOKEN=";
      out += '\n';
    } else if (roll < 5) {
      out += kSecret[secret(random)];
    } else {
      out += kPlain[plain(random)];
    }
  }
  return out;
}

std::size_t one_re2_scan(const std::string& text) {
  const re2::RE2& rule = *tolv::log::redaction_patterns().back().regex;
  re2::StringPiece rest(text);
  std::size_t found = 0;
  while (re2::RE2::FindAndConsume(&rest, rule)) ++found;
  return found;
}

void BM_RedactSecrets(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const std::string text = tool_output(state.range(0) != 0);
  Clock::duration redacting{};
  for (auto _ : state) {
    state.PauseTiming();
    std::string copy = text;
    state.ResumeTiming();
    const auto start = Clock::now();
    benchmark::DoNotOptimize(tolv::log::redact_secrets(std::move(copy)));
    redacting += Clock::now() - start;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  Clock::duration scanning{};
  for (benchmark::IterationCount i = 0; i < state.iterations(); ++i) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(one_re2_scan(text));
    scanning += Clock::now() - start;
  }
  state.counters["vs_one_scan"] = std::chrono::duration<double>(redacting).count() /
                                  std::chrono::duration<double>(scanning).count();
}
BENCHMARK(BM_RedactSecrets)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_OneRe2Scan(benchmark::State& state) {
  const std::string text = tool_output(state.range(0) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(one_re2_scan(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_OneRe2Scan)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
