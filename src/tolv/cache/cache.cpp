#include "cache.hpp"

#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "tolv/cache/corrupt_store.hpp"
#include "tolv/cache/payload_seal.hpp"
#include "tolv/cache/sqlite_store.hpp"
#include "tolv/exec/path.hpp"
#include "tolv/log/event.hpp"
#include "tolv/log/utf8.hpp"
#include "tolv/platform/environment.hpp"
#include "tolv/platform/file_read.hpp"

namespace tolv::cache {
namespace {

namespace fs = std::filesystem;
using sqlite::exec;
using sqlite::Failure;
using sqlite::Statement;
using sqlite::db_error;
using sqlite::harden;
using sqlite::report_set_aside;

constexpr const char* kTarget = "tolv_cache";
constexpr const char* kDatabaseFile = "cache.sqlite";
// Pages of a new database: a binding summary of tens of megabytes is a chain of overflow
// pages, and 64 KiB pages make it a sixteenth as many pages and log frames to write as
// the default 4 KiB. A database made before keeps its own page size.
constexpr std::uint32_t kPageSize = 65536;
// The form of the rows this build writes, in the engine fingerprint: 2 puts a seal in front
// of every payload (`payload_seal.hpp`), so no build that wrote or reads bare payloads
// meets these rows.
constexpr const char* kRowForm = "rows-v2";
constexpr const char* kSealMismatch = "the stored payload does not match its seal";
// A `.git` file or a `commondir` file is one short line; anything larger is not one.
constexpr std::uint64_t kPointerFileLimit = 64 * 1024;

constexpr std::string_view kMigration1 = R"(
    CREATE TABLE artifacts(
        key TEXT PRIMARY KEY,
        producer TEXT NOT NULL,
        bytes BLOB NOT NULL,
        created_at INTEGER NOT NULL
    );
    CREATE TABLE findings(
        file_digest TEXT NOT NULL,
        rule_id TEXT NOT NULL,
        rule_version INTEGER NOT NULL,
        side_input_digest TEXT NOT NULL,
        payload BLOB NOT NULL,
        PRIMARY KEY (file_digest, rule_id, rule_version, side_input_digest)
    );
    CREATE TABLE repo_rule(
        graph_digest TEXT NOT NULL,
        rule_id TEXT NOT NULL,
        payload BLOB NOT NULL,
        PRIMARY KEY (graph_digest, rule_id)
    );
)";

// The artifact's row and what its value is; the bytes themselves are read by
// `Impl::fetch_artifact`.
constexpr const char* kGetArtifact = "SELECT rowid, typeof(bytes), length(bytes) FROM artifacts WHERE key = ?1";
constexpr const char* kPutArtifact =
    "INSERT OR REPLACE INTO artifacts(key, producer, bytes, created_at)\n"
    "                 VALUES (?1, ?2, ?3, ?4)";
constexpr const char* kGetFindings =
    "SELECT payload FROM findings WHERE file_digest = ?1 AND rule_id = ?2\n"
    "                 AND rule_version = ?3 AND side_input_digest = ?4";
constexpr const char* kPutFindings =
    "INSERT OR REPLACE INTO findings(file_digest, rule_id, rule_version,\n"
    "                 side_input_digest, payload) VALUES (?1, ?2, ?3, ?4, ?5)";
constexpr const char* kGetRepoRule = "SELECT payload FROM repo_rule WHERE graph_digest = ?1 AND rule_id = ?2";
constexpr const char* kPutRepoRule =
    "INSERT OR REPLACE INTO repo_rule(graph_digest, rule_id, payload)\n"
    "                 VALUES (?1, ?2, ?3)";

// Removes the artifacts of producer ?1 other than key ?2 but the newest ?3 of them.
constexpr const char* kSupersedeArtifacts =
    "DELETE FROM artifacts WHERE producer = ?1 AND key <> ?2 AND rowid NOT IN\n"
    "                 (SELECT rowid FROM artifacts WHERE producer = ?1 AND key <> ?2\n"
    "                  ORDER BY rowid DESC LIMIT ?3)";

// Keeps the newest `cap` rowids of a table.
constexpr const char* kTrimArtifacts =
    "DELETE FROM artifacts WHERE rowid <= (SELECT MAX(rowid) FROM artifacts) - ?1";
constexpr const char* kTrimFindings =
    "DELETE FROM findings WHERE rowid <= (SELECT MAX(rowid) FROM findings) - ?1";
constexpr const char* kTrimRepoRule =
    "DELETE FROM repo_rule WHERE rowid <= (SELECT MAX(rowid) FROM repo_rule) - ?1";





// The statements every lookup and store runs, prepared once per connection: a warm run
// makes one lookup per file and rule, and preparing each anew cost more than the lookup.
enum Query : std::size_t { kGetArtifactQ, kPutArtifactQ, kGetFindingsQ, kPutFindingsQ, kGetRepoRuleQ, kPutRepoRuleQ, kQueryCount };
constexpr const char* kQuerySql[kQueryCount] = {kGetArtifact, kPutArtifact, kGetFindings,
                                                kPutFindings, kGetRepoRule, kPutRepoRule};



// An artifact's row key, and the address its payload is sealed under: "digest:producer".
std::string artifact_text(const ArtifactKey& key) { return key.digest + ":" + key.producer; }

// A short UTF-8 text file, links followed, never a FIFO or device.
std::optional<std::string> read_pointer_file(const fs::path& path) {
  auto real = exec::canonicalize_path(path);
  if (!real) return std::nullopt;
  auto read = platform::read_file_bounded(*real, kPointerFileLimit);
  if (!read || read->over_limit || !log::is_valid_utf8(read->bytes)) return std::nullopt;
  return std::move(read->bytes);
}

// Runs migration 1 when the stored version is below 1; the whole step in one transaction.
std::optional<Failure> migrate_cache_schema(sqlite3* db) {
  int rc = exec(db, "BEGIN IMMEDIATE");
  if (rc != SQLITE_OK) return Failure{rc, db_error(db, rc)};
  const auto fail = [db](int code) {
    Failure failure{code, db_error(db, code)};
    if (!sqlite3_get_autocommit(db)) exec(db, "ROLLBACK");
    return failure;
  };
  rc = exec(db, "CREATE TABLE IF NOT EXISTS schema_version(version INTEGER NOT NULL);");
  if (rc != SQLITE_OK) return fail(rc);
  std::int64_t current = 0;
  {
    Statement max(db, "SELECT MAX(version) FROM schema_version");
    if (max.step()) {
      current = sqlite3_column_int64(max.get(), 0);  // NULL reads as 0
    } else if (!max.ok()) {
      return fail(max.code());
    }
  }
  const std::string_view migrations[] = {kMigration1};
  for (std::int64_t number = 1; number <= static_cast<std::int64_t>(std::size(migrations)); ++number) {
    if (number <= current) continue;
    const std::string script(migrations[number - 1]);
    if ((rc = exec(db, script.c_str())) != SQLITE_OK) return fail(rc);
    if ((rc = exec(db, "DELETE FROM schema_version")) != SQLITE_OK) return fail(rc);
    Statement insert(db, "INSERT INTO schema_version(version) VALUES (?1)");
    insert.integer(1, number).step();
    if (!insert.ok()) return fail(insert.code());
    TOLV_INFO(kTarget, "cache schema migrated", {"from", number - 1}, {"to", number});
  }
  rc = exec(db, "COMMIT");
  if (rc != SQLITE_OK) return fail(rc);
  return std::nullopt;
}


// Asks for huge pages behind the whole 2 MiB blocks of a fresh buffer before it is first
// touched: a large artifact then faults in a page a block instead of 512. Only a hint;
// a refusal changes nothing.
void advise_huge_pages(void* data, std::size_t size) {
  constexpr std::uintptr_t kHugePage = 2u << 20;
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kHugePage - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// A read-only connection of its own for batched look-ups, so that threads reading at
// once do not queue for the main connection: write-ahead mode lets readers run beside
// each other and beside the writer.
struct Reader {
  sqlite3* db = nullptr;
  sqlite3_stmt* get_findings = nullptr;

  // A reader of a damaged file closes without the checkpoint a close may run.
  void close(bool damaged = false) {
    sqlite3_finalize(get_findings);
    if (damaged && db != nullptr) sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_close_v2(db);
  }
};


// At most this much page cache per reader (a negative size is in KiB).
constexpr const char* kReaderCacheSize = "PRAGMA cache_size=-16384";

// Opens a reader on `file`, or nothing when any step fails (the caller then reads
// through the main connection).
std::optional<Reader> open_reader(const std::string& file, std::chrono::milliseconds busy_timeout) {
  Reader reader;
  const int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
  if (sqlite3_open_v2(file.c_str(), &reader.db, flags, nullptr) != SQLITE_OK) {
    reader.close();
    return std::nullopt;
  }
  harden(reader.db);
  // A batch's keys are spread over the whole index: a page cache that holds it lets
  // each reader fetch a page from the file once instead of once per look-up.
  if (sqlite3_busy_timeout(reader.db, static_cast<int>(busy_timeout.count())) != SQLITE_OK ||
      exec(reader.db, kReaderCacheSize) != SQLITE_OK ||
      sqlite3_prepare_v3(reader.db, kGetFindings, -1, SQLITE_PREPARE_PERSISTENT, &reader.get_findings,
                         nullptr) != SQLITE_OK) {
    reader.close();
    return std::nullopt;
  }
  return reader;
}





}  // namespace

struct ResultCache::Impl {
  sqlite3* db = nullptr;
  std::string engine;
  std::string file;  // the database file, which readers open
  fs::path dir;      // the directory it lies in
  std::chrono::milliseconds busy_timeout{0};
  // Set by the first operation SQLite answers with a damaged file: every later one
  // misses or skips without a word, and the file is set aside when the cache is dropped,
  // once no reader of the run holds it any more.
  mutable std::atomic<bool> damaged{false};
  mutable std::mutex damage_mutex;
  mutable std::string damage;  // the first such error, under `damage_mutex`
  std::shared_ptr<const time::Clock> clock = std::make_shared<time::SystemClock>();
  mutable std::mutex mutex;
  bool stored_artifact = false;
  bool stored_findings = false;
  bool stored_repo_rule = false;

  // Prepared on first use, under `mutex` like every use.
  mutable std::array<sqlite3_stmt*, kQueryCount> prepared{};

  // Readers not in use, under `readers_mutex`; a batch takes one or opens one.
  mutable std::mutex readers_mutex;
  mutable std::vector<Reader> idle_readers;

  ~Impl() {
    if (db == nullptr) return;
    const bool set_aside = damaged.load();
    for (Reader& reader : idle_readers) reader.close(set_aside);
    if (!set_aside) trim();
    for (sqlite3_stmt* stmt : prepared) sqlite3_finalize(stmt);
    if (!set_aside) {
      sqlite3_close_v2(db);
      return;
    }
    std::string err;
    {
      const std::lock_guard lock(damage_mutex);
      err = damage;
    }
    report_set_aside(set_aside_corrupt_store(db, file), file, err);
  }

  // Whether operations still reach the database.
  bool usable() const { return db != nullptr && !damaged.load(std::memory_order_relaxed); }

  // Remembers a damaged file when `code` says so.
  void note(int code, const std::string& err) const {
    if (!reports_corrupt_store(code) || damaged.exchange(true)) return;
    const std::lock_guard lock(damage_mutex);
    damage = err;
  }

  // The caller holds `mutex`.
  Statement statement(Query query) const {
    int rc = SQLITE_OK;
    if (prepared[query] == nullptr) {
      rc = sqlite3_prepare_v3(db, kQuerySql[query], -1, SQLITE_PREPARE_PERSISTENT, &prepared[query], nullptr);
      if (rc != SQLITE_OK) {
        sqlite3_finalize(prepared[query]);
        prepared[query] = nullptr;
      }
    }
    return Statement(db, prepared[query], rc);
  }

  void trim() {
    const std::lock_guard lock(mutex);
    const struct {
      bool stored;
      const char* sql;
      std::int64_t cap;
    } tables[] = {{stored_artifact, kTrimArtifacts, kArtifactRowCap},
                  {stored_findings, kTrimFindings, kFindingsRowCap},
                  {stored_repo_rule, kTrimRepoRule, kRepoRuleRowCap}};
    for (const auto& t : tables) {
      if (!t.stored) continue;
      Statement trim(db, t.sql);
      trim.integer(1, t.cap).step();
      if (!trim.ok()) TOLV_WARN(kTarget, "cache operation failed", {"op", "trim"}, {"err", trim.error()});
    }
  }

  // The payload in the first row's first column, opened with the seal of `address`, or
  // the reason the read failed.
  FindingsRow fetch(Statement& stmt, std::initializer_list<std::string_view> address) const {
    FindingsRow row;
    if (stmt.step()) {
      sqlite3_stmt* s = stmt.get();
      if (sqlite3_column_type(s, 0) != SQLITE_BLOB) {
        row.failure = "the stored value is not bytes";
        return row;
      }
      const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(s, 0));
      const int size = sqlite3_column_bytes(s, 0);
      const auto payload = open_sealed(address, {data, static_cast<std::size_t>(size)});
      if (!payload) {
        row.failure = kSealMismatch;
        return row;
      }
      row.payload = Bytes(payload->begin(), payload->end());
      return row;
    }
    if (!stmt.ok()) {
      row.failure = stmt.error();
      note(stmt.code(), *row.failure);
    }
    return row;
  }

  // The payload of the artifact row that `stmt` (the artifact look-up of `key`) finds, or
  // the reason the read failed. The seal and the payload are read from the table straight
  // into their own buffers: selecting the column would have SQLite build the value in a
  // buffer of its own, and an artifact can be tens of megabytes. `length` and `typeof`
  // leave the value unread. The statement stays on its row meanwhile, so the read sees
  // the same snapshot.
  FindingsRow fetch_artifact(Statement& stmt, std::string_view key) const {
    FindingsRow row;
    if (!stmt.step()) {
      if (!stmt.ok()) {
        row.failure = stmt.error();
        note(stmt.code(), *row.failure);
      }
      return row;
    }
    sqlite3_stmt* s = stmt.get();
    const auto* type = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
    if (type == nullptr || std::string_view(type) != "blob") {
      row.failure = "the stored value is not bytes";
      return row;
    }
    const sqlite3_int64 rowid = sqlite3_column_int64(s, 0);
    const sqlite3_int64 size = sqlite3_column_int64(s, 2);
    // The bound SQLite puts on any value it reads.
    if (size < 0 || size > sqlite3_limit(db, SQLITE_LIMIT_LENGTH, -1)) {
      row.failure = sqlite3_errstr(SQLITE_TOOBIG);
      return row;
    }
    if (size < static_cast<sqlite3_int64>(kSealSize)) {
      row.failure = kSealMismatch;
      return row;
    }
    sqlite3_blob* blob = nullptr;
    int rc = sqlite3_blob_open(db, "main", "artifacts", "bytes", rowid, /*flags=read-only*/ 0, &blob);
    std::array<std::uint8_t, kSealSize> seal{};
    Bytes bytes;
    if (rc == SQLITE_OK) {
      if (sqlite3_blob_bytes(blob) != size) {
        // Only a damaged or crafted file makes the row the handle opens another than the one found.
        rc = SQLITE_CORRUPT;
      } else {
        const auto payload_size = static_cast<std::size_t>(size) - kSealSize;
        bytes.reserve(payload_size);
        advise_huge_pages(bytes.data(), bytes.capacity());
        bytes.resize(payload_size);
        rc = sqlite3_blob_read(blob, seal.data(), static_cast<int>(kSealSize), 0);
        if (rc == SQLITE_OK && payload_size > 0) {
          rc = sqlite3_blob_read(blob, bytes.data(), static_cast<int>(payload_size), static_cast<int>(kSealSize));
        }
      }
    }
    if (rc != SQLITE_OK) {
      row.failure = rc == SQLITE_CORRUPT ? std::string(sqlite3_errstr(rc)) : db_error(db, rc);
      note(rc, *row.failure);
    }
    sqlite3_blob_close(blob);
    if (row.failure) return row;
    if (!seal_matches({"artifacts", key}, seal, bytes)) {
      row.failure = kSealMismatch;
      return row;
    }
    row.payload = std::move(bytes);
    return row;
  }

  std::optional<Bytes> reported(const char* op, FindingsRow row) const {
    if (row.failure) TOLV_WARN(kTarget, "cache operation failed", {"op", op}, {"err", *row.failure});
    return std::move(row.payload);
  }

  // The caller holds `mutex`.
  FindingsRow get_findings(const FindingsKey& key) const {
    Statement stmt = statement(kGetFindingsQ);
    const std::string side = keyed(key.side_input_digest);
    const std::string version = std::to_string(key.rule_version);
    stmt.text(1, key.file_digest).text(2, key.rule_id).integer(3, key.rule_version).text(4, side);
    return fetch(stmt, {"findings", key.file_digest, key.rule_id, version, side});
  }

  // Reads the rows of `keys` with the look-up statement `stmt` of `conn` (the caller owns
  // both for the call) in one read transaction. Without it each look-up would be its
  // own, taking and releasing the read lock; one that cannot begin only loses that
  // saving.
  void read_batch(sqlite3* conn, sqlite3_stmt* stmt, int prepare_rc, std::span<const FindingsKey> keys,
                  std::vector<FindingsRow>& rows) const {
    const bool began = sqlite3_get_autocommit(conn) != 0 && exec(conn, "BEGIN") == SQLITE_OK;
    std::string side = engine + "|";
    const std::size_t prefix = side.size();
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const FindingsKey& key = keys[i];
      side.resize(prefix);
      side += key.side_input_digest;
      Statement lookup(conn, stmt, prepare_rc);
      lookup.text(1, key.file_digest).text(2, key.rule_id).integer(3, key.rule_version).text(4, side);
      const std::string version = std::to_string(key.rule_version);
      rows[i] = fetch(lookup, {"findings", key.file_digest, key.rule_id, version, side});
    }
    // A failed statement may have ended the transaction already.
    if (began && sqlite3_get_autocommit(conn) == 0 && exec(conn, "COMMIT") != SQLITE_OK) exec(conn, "ROLLBACK");
  }

  // An idle reader, else a new one; nothing when none opens.
  std::optional<Reader> take_reader() const {
    {
      const std::lock_guard lock(readers_mutex);
      if (!idle_readers.empty()) {
        Reader reader = idle_readers.back();
        idle_readers.pop_back();
        return reader;
      }
    }
    return open_reader(file, busy_timeout);
  }

  void return_reader(Reader reader) const {
    const std::lock_guard lock(readers_mutex);
    idle_readers.push_back(reader);
  }

  // Steps a store; false when it failed, with the warn event unless `quiet`.
  bool write(const char* op, Statement& stmt, bool quiet = false) const {
    stmt.step();
    if (stmt.ok()) return true;
    const std::string err = stmt.error();
    note(stmt.code(), err);
    if (!quiet) TOLV_WARN(kTarget, "cache operation failed", {"op", op}, {"err", err});
    return false;
  }

  std::string keyed(std::string_view digest) const { return engine + "|" + std::string(digest); }

  // Binds a row of the findings table, sealed, to the store statement; `sealed` keeps the
  // bytes the statement refers to. A findings row's seal covers the table's name and
  // every column of its key, the side input as stored (behind the engine key).
  void bind_findings(Statement& stmt, const FindingsKey& key, std::span<const std::uint8_t> payload,
                     Bytes& sealed) const {
    const std::string side = keyed(key.side_input_digest);
    const std::string version = std::to_string(key.rule_version);
    sealed = seal_payload({"findings", key.file_digest, key.rule_id, version, side}, payload);
    stmt.text(1, key.file_digest).text(2, key.rule_id).integer(3, key.rule_version).text(4, side).blob(5, sealed);
  }
};

ResultCache::ResultCache(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ResultCache::ResultCache(ResultCache&&) noexcept = default;
ResultCache& ResultCache::operator=(ResultCache&&) noexcept = default;
ResultCache::~ResultCache() = default;

bool ResultCache::connected() const { return impl_ && impl_->db != nullptr; }

void ResultCache::set_engine(std::string engine) {
  TOLV_DEBUG(kTarget, "cache engine set", {"engine", engine});
  impl_->engine = std::move(engine);
}

const std::string& ResultCache::engine_key() const { return impl_->engine; }

void ResultCache::set_clock(std::shared_ptr<const time::Clock> clock) { impl_->clock = std::move(clock); }

const std::filesystem::path& ResultCache::directory() const {
  static const std::filesystem::path kNone;
  return impl_ ? impl_->dir : kNone;
}

std::optional<Bytes> ResultCache::get_artifact(const ArtifactKey& key) const {
  if (!impl_ || !impl_->usable()) return std::nullopt;
  const std::lock_guard lock(impl_->mutex);
  Statement stmt = impl_->statement(kGetArtifactQ);
  const std::string text = artifact_text(key);
  stmt.text(1, text);
  return impl_->reported("get_artifact", impl_->fetch_artifact(stmt, text));
}

void ResultCache::put_artifact(const ArtifactKey& key, std::span<const std::uint8_t> bytes) {
  if (!impl_ || !impl_->usable()) return;
  const std::string text = artifact_text(key);
  {
    const Bytes sealed = seal_payload({"artifacts", text}, bytes);
    const std::lock_guard lock(impl_->mutex);
    Statement stmt = impl_->statement(kPutArtifactQ);
    stmt.text(1, text).text(2, key.producer).blob(3, sealed).integer(4, impl_->clock->now().seconds);
    if (!impl_->write("put_artifact", stmt)) return;
    impl_->stored_artifact = true;
  }
  TOLV_DEBUG(kTarget, "artifact stored", {"key", text}, {"len", bytes.size()});
}

void ResultCache::put_artifact_superseding(const ArtifactKey& key, std::span<const std::uint8_t> bytes,
                                           std::int64_t keep) {
  if (!impl_ || !impl_->usable()) return;
  const std::string text = artifact_text(key);
  const Bytes sealed = seal_payload({"artifacts", text}, bytes);
  if (store_superseding(key, text, sealed, keep)) {
    TOLV_DEBUG(kTarget, "artifact stored", {"key", text}, {"len", bytes.size()});
  }
}

void ResultCache::put_artifact_superseding_in_place(const ArtifactKey& key, std::span<std::uint8_t> room,
                                                    std::int64_t keep) {
  if (!impl_ || !impl_->usable() || room.size() < kSealSize) return;
  seal_in_place({"artifacts", artifact_text(key)}, room);
  put_artifact_superseding_sealed(key, room, keep);
}

PayloadSealer ResultCache::artifact_sealer(const ArtifactKey& key) {
  return PayloadSealer({"artifacts", artifact_text(key)});
}

void ResultCache::put_artifact_superseding_sealed(const ArtifactKey& key, std::span<const std::uint8_t> stored,
                                                  std::int64_t keep) {
  if (!impl_ || !impl_->usable() || stored.size() < kSealSize) return;
  const std::string text = artifact_text(key);
  if (store_superseding(key, text, stored, keep)) {
    TOLV_DEBUG(kTarget, "artifact stored", {"key", text}, {"len", stored.size() - kSealSize});
  }
}

bool ResultCache::store_superseding(const ArtifactKey& key, const std::string& text,
                                    std::span<const std::uint8_t> sealed, std::int64_t keep) {
  const std::lock_guard lock(impl_->mutex);
  sqlite3* db = impl_->db;
  const int began = exec(db, "BEGIN IMMEDIATE");
  if (began != SQLITE_OK) {
    impl_->note(began, db_error(db, began));
    TOLV_WARN(kTarget, "cache operation failed", {"op", "put_artifact"}, {"err", db_error(db, began)});
    return false;
  }
  Statement supersede(db, kSupersedeArtifacts);
  supersede.text(1, key.producer).text(2, text).integer(3, keep > 1 ? keep - 1 : 0);
  bool ok = impl_->write("put_artifact", supersede);
  if (ok) {
    Statement stmt = impl_->statement(kPutArtifactQ);
    stmt.text(1, text).text(2, key.producer).blob(3, sealed).integer(4, impl_->clock->now().seconds);
    ok = impl_->write("put_artifact", stmt);
  }
  if (ok) {
    const int committed = exec(db, "COMMIT");
    if (committed != SQLITE_OK) {
      impl_->note(committed, db_error(db, committed));
      TOLV_WARN(kTarget, "cache operation failed", {"op", "put_artifact"}, {"err", db_error(db, committed)});
      ok = false;
    }
  }
  if (!ok) {
    if (sqlite3_get_autocommit(db) == 0) exec(db, "ROLLBACK");
    return false;
  }
  impl_->stored_artifact = true;
  return true;
}

void ResultCache::drop_superseded_artifacts(const ArtifactKey& key, std::int64_t keep_others) {
  if (!impl_ || !impl_->usable()) return;
  const std::string text = artifact_text(key);
  const std::lock_guard lock(impl_->mutex);
  Statement supersede(impl_->db, kSupersedeArtifacts);
  supersede.text(1, key.producer).text(2, text).integer(3, keep_others > 0 ? keep_others : 0);
  impl_->write("drop_artifacts", supersede);
}

void ResultCache::checkpoint() {
  if (!impl_ || !impl_->usable()) return;
  const std::lock_guard lock(impl_->mutex);
  sqlite::checkpoint(impl_->db);
}

std::optional<Bytes> ResultCache::get_findings(const FindingsKey& key) const {
  if (!impl_ || !impl_->usable()) return std::nullopt;
  FindingsRow row;
  {
    const std::lock_guard lock(impl_->mutex);
    row = impl_->get_findings(key);
    if (row.failure) report_failure(row);
  }
  return std::move(row.payload);
}

std::vector<FindingsRow> ResultCache::get_findings_batch(std::span<const FindingsKey> keys) const {
  std::vector<FindingsRow> rows(keys.size());
  if (!impl_ || !impl_->usable() || keys.empty()) return rows;
  if (std::optional<Reader> reader = impl_->take_reader()) {
    impl_->read_batch(reader->db, reader->get_findings, SQLITE_OK, keys, rows);
    impl_->return_reader(*reader);
    return rows;
  }
  const std::lock_guard lock(impl_->mutex);
  const Statement stmt = impl_->statement(kGetFindingsQ);
  impl_->read_batch(impl_->db, stmt.get(), stmt.code(), keys, rows);
  return rows;
}

void ResultCache::report_failure(const FindingsRow& row) const {
  if (row.failure) TOLV_WARN(kTarget, "cache operation failed", {"op", "get_findings"}, {"err", *row.failure});
}

bool ResultCache::put_findings(const FindingsKey& key, std::span<const std::uint8_t> payload) {
  if (!impl_ || !impl_->usable()) return false;
  {
    Bytes sealed;
    const std::lock_guard lock(impl_->mutex);
    Statement stmt = impl_->statement(kPutFindingsQ);
    impl_->bind_findings(stmt, key, payload, sealed);
    if (!impl_->write("put_findings", stmt)) return false;
    impl_->stored_findings = true;
  }
  TOLV_DEBUG(kTarget, "findings stored", {"rule", key.rule_id}, {"len", payload.size()});
  return true;
}

bool ResultCache::put_findings_quietly(const FindingsKey& key, std::span<const std::uint8_t> payload) {
  if (!impl_ || !impl_->usable()) return false;
  Bytes sealed;
  const std::lock_guard lock(impl_->mutex);
  Statement stmt = impl_->statement(kPutFindingsQ);
  impl_->bind_findings(stmt, key, payload, sealed);
  if (!impl_->write("put_findings", stmt, /*quiet=*/true)) return false;
  impl_->stored_findings = true;
  return true;
}

std::optional<Bytes> ResultCache::get_repo_rule(std::string_view graph_digest, std::string_view rule_id) const {
  if (!impl_ || !impl_->usable()) return std::nullopt;
  const std::lock_guard lock(impl_->mutex);
  Statement stmt = impl_->statement(kGetRepoRuleQ);
  const std::string graph = impl_->keyed(graph_digest);
  stmt.text(1, graph).text(2, rule_id);
  return impl_->reported("get_repo_rule", impl_->fetch(stmt, {"repo_rule", graph, rule_id}));
}

void ResultCache::put_repo_rule(std::string_view graph_digest, std::string_view rule_id,
                                std::span<const std::uint8_t> payload) {
  if (!impl_ || !impl_->usable()) return;
  {
    const std::string graph = impl_->keyed(graph_digest);
    const Bytes sealed = seal_payload({"repo_rule", graph, rule_id}, payload);
    const std::lock_guard lock(impl_->mutex);
    Statement stmt = impl_->statement(kPutRepoRuleQ);
    stmt.text(1, graph).text(2, rule_id).blob(3, sealed);
    if (!impl_->write("put_repo_rule", stmt)) return;
    impl_->stored_repo_rule = true;
  }
  TOLV_DEBUG(kTarget, "repo rule stored", {"rule", rule_id}, {"len", payload.size()});
}

ResultCache null_cache() {
  auto impl = std::make_unique<ResultCache::Impl>();
  impl->engine = engine_fingerprint();
  return ResultCache(std::move(impl));
}

ResultCache open_cache(const fs::path& dir, std::chrono::milliseconds busy_timeout) {
  const std::string dir_text = dir.string();
  const auto give_up = [&](sqlite3* db, const std::string& err) {
    if (db != nullptr) sqlite3_close_v2(db);
    TOLV_WARN(kTarget, "cache unavailable; using null cache", {"dir", dir_text}, {"err", err});
    return null_cache();
  };

  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return give_up(nullptr, "create dir: " + ec.message());

  const std::string file = (dir / kDatabaseFile).string();
  std::string err;
  sqlite3* db = sqlite::open_store(file, busy_timeout, kPageSize, migrate_cache_schema, err);
  if (db == nullptr) return give_up(nullptr, err);
  TOLV_DEBUG(kTarget, "cache opened", {"dir", dir_text});
  auto impl = std::make_unique<ResultCache::Impl>();
  impl->db = db;
  impl->engine = engine_fingerprint();
  impl->file = file;
  impl->dir = dir;
  impl->busy_timeout = busy_timeout;
  return ResultCache(std::move(impl));
}

std::optional<fs::path> git_common_dir(const fs::path& root) {
  const fs::path dot_git = root / ".git";
  std::error_code ec;
  const fs::file_status status = fs::status(dot_git, ec);
  if (ec || !fs::exists(status)) return std::nullopt;
  if (fs::is_directory(status)) {
    auto canonical = exec::canonicalize_path(dot_git);
    if (!canonical) return std::nullopt;
    return *canonical;
  }
  const auto text = read_pointer_file(dot_git);
  if (!text) return std::nullopt;
  const std::string_view line = log::trim_unicode_whitespace(*text);
  constexpr std::string_view kPrefix = "gitdir:";
  if (line.compare(0, kPrefix.size(), kPrefix) != 0) return std::nullopt;
  fs::path git_dir = std::string(log::trim_unicode_whitespace(line.substr(kPrefix.size())));
  if (!git_dir.is_absolute()) git_dir = root / git_dir;
  fs::path common = git_dir;
  if (const auto commondir = read_pointer_file(git_dir / "commondir")) {
    common = git_dir / std::string(log::trim_unicode_whitespace(*commondir));  // an absolute text replaces the base
  }
  auto canonical = exec::canonicalize_path(common);
  if (!canonical) return std::nullopt;
  return *canonical;
}

ResultCache select_cache_dir(const fs::path& root, std::string_view state_dir) {
  if (const auto common = git_common_dir(root)) {
    std::string_view folder = state_dir;
    while (!folder.empty() && (folder.front() == '.' || folder.front() == '/')) folder.remove_prefix(1);
    while (!folder.empty() && (folder.back() == '.' || folder.back() == '/')) folder.remove_suffix(1);
    const fs::path dir = *common / "nerl" / "cache" / std::string(folder);
    TOLV_DEBUG(kTarget, "shared cache selected", {"dir", dir.string()});
    return open_cache(dir, kBusyTimeout);
  }
  const fs::path dir = root / std::string(state_dir);
  std::error_code ec;
  // A state directory that is a link could put the database anywhere the link points.
  if (fs::is_symlink(fs::symlink_status(dir, ec))) {
    TOLV_WARN(kTarget, "cache unavailable; using null cache", {"dir", dir.string()},
              {"err", "create dir: the state directory is a symbolic link"});
    return null_cache();
  }
  return open_cache(dir, kBusyTimeout);
}

const std::string& engine_fingerprint() {
  static const std::string fingerprint = [] {
    std::string variable = "unknown";
    if (const auto exe = platform::current_exe()) {
      struct stat st {};
      if (::stat(exe->c_str(), &st) == 0) {
        const std::int64_t ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
        variable = std::to_string(st.st_size) + "-" + std::to_string(ns < 0 ? 0 : ns);
      }
    }
    std::string out = std::string("tolv-cache/0.532.0/") + kRowForm + "/exe:" + variable;
    TOLV_DEBUG(kTarget, "default engine fingerprint", {"engine", out});
    return out;
  }();
  return fingerprint;
}

std::string_view migration_1_script() { return kMigration1; }

}  // namespace tolv::cache
