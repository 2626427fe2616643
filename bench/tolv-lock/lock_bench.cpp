// Binding loads the lock on every check and `ack` rewrites it: a large lock of 10,000
// symbols (two targets each) and 5,000 flows, read and written. The floors are one
// toml++ parse of the same text (reading) and one pre-sized string appending the same
// key and value lines without choosing string styles (writing).
#include <benchmark/benchmark.h>

#include <string>
#include <toml++/toml.h>

#include "large_lock.hpp"
#include "tolv/lock/file.hpp"
#include "tolv/lock/load.hpp"

namespace {

using namespace tolv::lock;
using tolv::lock::bench::large_file;

const FileV2& fixture() {
  static const FileV2 file = large_file();
  return file;
}

const std::string& fixture_text() {
  static const std::string text = *write_file_v2(fixture());
  return text;
}

void BM_TomlParseFloor(benchmark::State& state) {
  const std::string& text = fixture_text();
  for (auto _ : state) {
    toml::table root = toml::parse(text);
    benchmark::DoNotOptimize(root);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TomlParseFloor)->Unit(benchmark::kMillisecond);

void BM_ParseLock(benchmark::State& state) {
  const std::string& text = fixture_text();
  for (auto _ : state) {
    auto lock = parse_lock(text, "quorvel.lock");
    if (!lock) state.SkipWithError("the lock did not load");
    benchmark::DoNotOptimize(lock);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseLock)->Unit(benchmark::kMillisecond);

// The same lines, every value in double quotes, into a string reserved up front.
std::string append_floor(const FileV2& file, std::size_t size) {
  std::string out;
  out.reserve(size);
  auto line = [&out](std::string_view key, std::string_view value) {
    out += key;
    out += " = \"";
    out += value;
    out += "\"\n";
  };
  out += "version = 2\ndigest_scheme = 2\n";
  for (const auto& row : file.symbol) {
    out += "\n[[symbol]]\n";
    line("identity", row.identity);
    line("symref", row.symref);
    line("sig", row.sig);
    line("body", row.body);
    line("doc", row.doc);
    line("attr", row.attr);
    line("contract", row.contract);
    line("acked_by", row.acked_by);
    line("acked_at", row.acked_at);
    if (row.reason) line("reason", *row.reason);
    for (const auto& target : row.targets) {
      out += "\n[[symbol.targets]]\n";
      line("ref", target.ref);
      line("digest", target.digest);
    }
  }
  for (const auto& row : file.flow) {
    out += "\n[[flow]]\n";
    line("key", row.key);
    line("acked_by", row.acked_by);
    line("acked_at", row.acked_at);
    if (row.reason) line("reason", *row.reason);
    for (const auto* end : {&row.producer, &row.consumer}) {
      out += end == &row.producer ? "\n[flow.producer]\n" : "\n[flow.consumer]\n";
      line("identity", end->identity);
      line("contract", end->contract);
      if (end->shape_contract) line("shape_contract", *end->shape_contract);
    }
  }
  return out;
}

void BM_AppendFloor(benchmark::State& state) {
  const FileV2& file = fixture();
  const std::size_t size = fixture_text().size();
  for (auto _ : state) {
    std::string text = append_floor(file, size);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_AppendFloor)->Unit(benchmark::kMillisecond);

void BM_WriteFileV2(benchmark::State& state) {
  const FileV2& file = fixture();
  for (auto _ : state) {
    auto text = write_file_v2(file);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_WriteFileV2)->Unit(benchmark::kMillisecond);

}  // namespace
