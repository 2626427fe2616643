// One warm repository-group pass against the result cache (open an existing database,
// 35 reads with decoding, 35 single-row writes) beside the same work as bare prepared
// statements on the same file; and decoding a 1 MB findings payload beside nlohmann's
// DOM parse of it.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tolv/cache/cache.hpp"
#include "tolv/check/store.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tolv;

// Both group passes read and write the rule keys R0 to R34, so this one number sets their load.
constexpr int kRules = 35;

// Holds a temporary cache directory already filled with one row per rule, plus the payload and
// file table that the passes reuse.
struct Fixture {
  // The process id keeps two runs at the same time out of each other's directory.
  fs::path dir = fs::temp_directory_path() / ("quorvel-cache-bench-" + std::to_string(::getpid()));
  text::FileTable files;
  std::vector<std::uint8_t> payload;

  Fixture() {
    fs::create_directories(dir);
    // This must be the first file interned, since the spans below refer to it as FileId(0).
    files.intern_file("src/a.rs");
    std::vector<rules::Finding> findings;
    for (int i = 0; i < 20; ++i) {
      rules::Finding f{*rules::parse_rule_id("SYS001")};
      f.message = "unowned file number " + std::to_string(i);
      f.span = text::Span{text::FileId(0), {0, 10}};
      findings.push_back(std::move(f));
    }
    payload = check::encode_stored_findings(findings, files).bytes;
    // Opening the cache here creates the database that both passes reopen. The handle closes when
    // the constructor ends, before any timing starts.
    cache::ResultCache c = cache::open_cache(dir, cache::kBusyTimeout);
    for (int r = 0; r < kRules; ++r) c.put_repo_rule("graph", "R" + std::to_string(r), payload);
  }
  ~Fixture() { fs::remove_all(dir); }
};

// Built on the first call and shared by both group passes. The directory goes away only at normal
// program exit, when the static is destroyed.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_CacheGroupPass(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    cache::ResultCache c = cache::open_cache(f.dir, cache::kBusyTimeout);
    // A fresh copy for each pass, so nothing that decoding may add to the table carries over into
    // the next one.
    text::FileTable files = f.files;
    for (int r = 0; r < kRules; ++r) {
      auto bytes = c.get_repo_rule("graph", "R" + std::to_string(r));
      // The result is dereferenced unchecked: this relies on the fixture having stored a row for
      // every rule under the same "graph" key.
      auto decoded = check::decode_group_findings(*bytes, files);
      benchmark::DoNotOptimize(decoded);
    }
    // The same keys and payload are written again, so the next pass finds what this one found.
    for (int r = 0; r < kRules; ++r) c.put_repo_rule("graph", "R" + std::to_string(r), f.payload);
  }
}
BENCHMARK(BM_CacheGroupPass)->Unit(benchmark::kMillisecond);

void BM_BareStatementsGroupPass(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string key_prefix = cache::engine_fingerprint() + "|";
  for (auto _ : state) {
    sqlite3* db = nullptr;
    // Without SQLITE_OPEN_CREATE the database must already exist, which the call to fixture()
    // ensures. SQLITE_OPEN_NOMUTEX is allowed because one thread uses the connection.
    sqlite3_open_v2((f.dir / "cache.sqlite").c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_busy_timeout(db, 5000);
    // The synchronous setting belongs to the connection and is lost on close, so it has to be set
    // after every open.
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    // Rows of its own: the cache seals the rows it writes.
    const std::string graph = key_prefix + "bare-graph";
    for (int r = 0; r < kRules; ++r) {
      sqlite3_stmt* s = nullptr;
      sqlite3_prepare_v2(db, "SELECT payload FROM repo_rule WHERE graph_digest = ?1 AND rule_id = ?2", -1, &s, nullptr);
      const std::string rule = "R" + std::to_string(r);
      sqlite3_bind_text(s, 1, graph.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(s, 2, rule.c_str(), -1, SQLITE_TRANSIENT);
      // On the very first pass these rows do not exist yet, so nothing is parsed. The inserts
      // below supply them for later passes.
      if (sqlite3_step(s) == SQLITE_ROW) {
        // SQLite owns this memory and it ends with the statement, so the parse has to come before
        // sqlite3_finalize.
        const auto* data = static_cast<const char*>(sqlite3_column_blob(s, 0));
        auto doc = nlohmann::json::parse(data, data + sqlite3_column_bytes(s, 0));
        benchmark::DoNotOptimize(doc);
      }
      sqlite3_finalize(s);
    }
    // No transaction is opened around the loop, so each insert commits on its own: 35 commits a
    // pass.
    for (int r = 0; r < kRules; ++r) {
      sqlite3_stmt* s = nullptr;
      sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO repo_rule(graph_digest, rule_id, payload) VALUES (?1, ?2, ?3)",
                         -1, &s, nullptr);
      const std::string rule = "R" + std::to_string(r);
      sqlite3_bind_text(s, 1, graph.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(s, 2, rule.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_blob(s, 3, f.payload.data(), static_cast<int>(f.payload.size()), SQLITE_TRANSIENT);
      sqlite3_step(s);
      sqlite3_finalize(s);
    }
    // sqlite3_close refuses with SQLITE_BUSY while a statement is open, which is why both loops
    // finalize theirs each time.
    sqlite3_close(db);
  }
}
BENCHMARK(BM_BareStatementsGroupPass)->Unit(benchmark::kMillisecond);

// Builds 8,000 findings, each with a fix, over 100 file names: numbers 0 and 100 both point at
// design/part0.qvrl. The names go into the caller's table, which encoding then uses.
std::vector<std::uint8_t> megabyte_payload(text::FileTable& files) {
  std::vector<rules::Finding> findings;
  for (int i = 0; i < 8000; ++i) {
    rules::Finding f{*rules::parse_rule_id("MDL003")};
    f.message = "include cycle through file number " + std::to_string(i) + " of the model";
    const auto id = files.intern_file("design/part" + std::to_string(i % 100) + ".qvrl");
    f.span = text::Span{id, {0, 10}};
    f.fix = rules::Fix{"drop it", {{id, {0, 4}, ""}}, rules::FixKind::Manual};
    findings.push_back(std::move(f));
  }
  return check::encode_stored_findings(findings, files).bytes;
}

void BM_DecodeMegabytePayload(benchmark::State& state) {
  text::FileTable files;
  const auto payload = megabyte_payload(files);
  // Decoding gets the table that built the payload, so its file names are already interned.
  for (auto _ : state) benchmark::DoNotOptimize(check::decode_stored_findings(payload, files));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_DecodeMegabytePayload)->Unit(benchmark::kMillisecond);

// Parses the same bytes into a JSON tree and stops there, without building findings, so it serves
// as the yardstick for the decoder above.
void BM_DomParseMegabytePayload(benchmark::State& state) {
  text::FileTable files;
  const auto payload = megabyte_payload(files);
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(payload.begin(), payload.end()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_DomParseMegabytePayload)->Unit(benchmark::kMillisecond);

}  // namespace
