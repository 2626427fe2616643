// The lock rules over a 10,000-entry lock against 100,000 live symbols: every entry
// present (the floor: one lookup and facet comparison each), and half of them gone, with
// 1,000 unacked units sharing one Body that a hundred gone entries were acked with. The
// entity rules over 1,000 entities and growing row counts, to show they stay linear.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "quorvel/bind/drift.hpp"
#include "quorvel/bind/rules.hpp"
#include "tolv/base/digest.hpp"

namespace {

using namespace quorvel::bind;

constexpr std::size_t kLive = 100000;
constexpr std::size_t kEntries = 10000;
constexpr std::size_t kSharedBody = 1000;

// 64 hex digits that differ early, as real digests do.
std::string digest(std::size_t n) {
  static const char* hex = "0123456789abcdef";
  std::uint64_t x = n + 0x9e3779b97f4a7c15ull;
  std::string out;
  while (out.size() < 64) {
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    x ^= x >> 31;
    for (int i = 0; i < 16; ++i) out += hex[(x >> (4 * i)) & 15];
  }
  return out;
}

std::string identity(std::size_t n) { return "src/m" + std::to_string(n % 997) + ".rs::unit" + std::to_string(n); }

LiveSymbols live_symbols() {
  LiveSymbols live;
  std::map<std::string, std::uint32_t> files;
  std::vector<LiveSymbols::symbols_type::value_type> entries;
  for (std::size_t i = 0; i < kLive; ++i) {
    LiveSymbol s;
    tolv::base::parse_hex_digest(digest(i), s.sig);
    tolv::base::parse_hex_digest(digest(i < kSharedBody ? 7 : 1000000 + i), s.body);
    s.doc = s.attr = s.contract = s.sig;
    s.fidelity = 3;
    const std::string path = identity(i).substr(0, identity(i).find("::"));
    const auto [at, added] = files.emplace(path, static_cast<std::uint32_t>(live.paths.size()));
    if (added) live.paths.push_back(path);
    s.file = at->second;
    entries.emplace_back(identity(i), std::move(s));
  }
  live.symbols = LiveSymbols::symbols_type::of(std::move(entries));
  return live;
}

// Entries for the live symbols from `kSharedBody` on; `gone_percent` of them name units
// that no longer exist, and a hundred of those were acked with the shared Body.
tolv::lock::LockFile lock_of(std::size_t gone_percent) {
  tolv::lock::LockFile lock;
  std::size_t gone = 0;
  for (std::size_t i = 0; i < kEntries; ++i) {
    const std::size_t n = kSharedBody + i;
    tolv::lock::SymbolEntry entry{digest(n), digest(1000000 + n), digest(n), digest(n), digest(n), "ann",
                                  "2026-01-01T00:00:00Z", {}, std::nullopt, std::nullopt};
    std::string key = identity(n);
    if (i % 100 < gone_percent) {
      key = "src/gone" + std::to_string(i % 31) + ".rs::old" + std::to_string(i);
      if (gone++ < 100) entry.body = digest(7);
    }
    lock.symbols.emplace(std::move(key), std::move(entry));
  }
  return lock;
}

void lock_rules(benchmark::State& state, std::size_t gone_percent) {
  static const LiveSymbols live = live_symbols();
  const tolv::lock::LockFile lock = lock_of(gone_percent);
  const CodeFold fold;
  const std::vector<BindingRow> rows;
  const std::map<std::string, EntityContract> contracts;
  for (auto _ : state) {
    RuleResults results = evaluate_lock_rules(fold, live, rows, lock, contracts, 0);
    benchmark::DoNotOptimize(results);
  }
}

void BM_LockRulesEveryEntryPresent(benchmark::State& state) { lock_rules(state, 0); }
BENCHMARK(BM_LockRulesEveryEntryPresent)->Unit(benchmark::kMillisecond);

void BM_LockRulesHalfTheEntriesGone(benchmark::State& state) { lock_rules(state, 50); }
BENCHMARK(BM_LockRulesHalfTheEntriesGone)->Unit(benchmark::kMillisecond);

// 1,000 entities (flows, claims, nodes, vmodels) and `range(0)` rows spread over them.
void BM_EntityRules(benchmark::State& state) {
  const std::size_t rows = static_cast<std::size_t>(state.range(0));
  std::string text = "quorvel = \"2\";\n";
  for (int i = 0; i < 250; ++i) {
    const std::string n = std::to_string(i);
    text += "node n" + n + " { owns \"src/n" + n + "/**\"; }\n";
    text += "flow f" + n + " : n" + n + " -> n" + std::to_string((i + 1) % 250) + " { }\n";
    text += "claim c" + n + " { proof L2; evidence tests \"tests/**\"; }\n";
    text += "vmodel v" + n + " { ref \"src/n" + n + "/a.rs::f\"; }\n";
  }
  quorvel::model::ModelFiles files;
  files.files.emplace("m.qvrl", text);
  const BindingModel model = model_view_for_binding(std::move(files).with_roots({"m.qvrl"}));
  Relation relation;
  const char* kinds[] = {"flow/f", "claim/c", "node/n"};
  const BindingRole roles[] = {BindingRole::Producer, BindingRole::Evidence, BindingRole::Owns};
  for (std::size_t i = 0; i < rows; ++i) {
    const std::size_t k = i % 3;
    relation.rows.push_back(BindingRow{kinds[k] + std::to_string(i % 250), "src/x.rs::u" + std::to_string(i), "fn",
                                       std::nullopt, std::nullopt, BindingStatus::May, 2, roles[k]});
  }
  for (const auto& [key, entity] : model.entities) {
    for (const BindingClause& clause : entity.clauses) {
      ClauseBinding binding;
      binding.entity = key;
      binding.id = clause.id;
      binding.role = clause.role;
      binding.files = 1;
      relation.clauses.push_back(std::move(binding));
    }
  }
  const CodeFold fold;
  const Ownership ownership;
  for (auto _ : state) {
    RuleResults results = evaluate_binding_rules(BindingRuleInputs{model, fold, relation, ownership, {}, "", false});
    benchmark::DoNotOptimize(results);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows));
}
BENCHMARK(BM_EntityRules)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
