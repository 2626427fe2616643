/*
 * Seals records and stores them in SQLite through a single writing connection, and reads them back
 * through a pool of read-only ones. A batch of writes runs as a callback inside one transaction,
 * under the writer's mutex; a Snapshot borrows a reader, keeps a transaction and a prepared
 * look-up on it, and hands it back when destroyed. A damage code latches a flag both sides check:
 * look-ups then miss, no new write transaction begins, and the file is set aside when the Impl is
 * destroyed. A run takes a generation first, writes under it and trims last.
 */
#include "tolv/cache/file_store.hpp"

#include <atomic>
#include <mutex>

#include "tolv/cache/corrupt_store.hpp"
#include "tolv/cache/payload_seal.hpp"
#include "tolv/cache/sqlite_store.hpp"
#include "tolv/log/event.hpp"

namespace tolv::cache {
namespace {

using sqlite::db_error;
using sqlite::exec;
using sqlite::Failure;
using sqlite::Statement;

constexpr const char* kTarget = "tolv_cache";
// Part of the sealed address as well as a table name: put, seal_in_place and unseal hash it with
// the key, so changing it turns the records already stored into misses.
constexpr const char* kTable = "records";

constexpr std::string_view kSchema = R"(
    CREATE TABLE IF NOT EXISTS records(
        key TEXT PRIMARY KEY,
        generation INTEGER NOT NULL
    ) WITHOUT ROWID;
    CREATE INDEX IF NOT EXISTS records_generation ON records(generation);
    CREATE TABLE IF NOT EXISTS payloads(
        key TEXT PRIMARY KEY,
        payload BLOB NOT NULL
    );
)";

constexpr const char* kGet = "SELECT payload FROM payloads WHERE key = ?1";
// With 6 as the newest stored generation this gives 7; on an empty table MAX is null, COALESCE
// makes it 0, and the first run gets 1.
constexpr const char* kNextGeneration = "SELECT COALESCE(MAX(generation), 0) + 1 FROM records";
constexpr const char* kPutPayload = "INSERT OR REPLACE INTO payloads(key, payload) VALUES (?1, ?2)";
constexpr const char* kStamp = "INSERT OR REPLACE INTO records(key, generation) VALUES (?1, ?2)";
// The rows of earlier runs but the newest ?2 of them, then the payloads of no row.
constexpr const char* kTrimRecords =
    "DELETE FROM records WHERE generation < ?1 AND key NOT IN\n"
    "                 (SELECT key FROM records WHERE generation < ?1\n"
    "                  ORDER BY generation DESC LIMIT ?2)";
constexpr const char* kTrimPayloads = "DELETE FROM payloads WHERE key NOT IN (SELECT key FROM records)";
constexpr const char* kCount = "SELECT COUNT(*) FROM records";
// Records are a few to some tens of KiB: on pages this large most fit a page of their
// own or share one, where 4 KiB pages would chain several overflow pages for each.
constexpr std::uint32_t kPageSize = 65536;
// At most this much page cache per reader (a negative size is in KiB).
constexpr const char* kReaderCacheSize = "PRAGMA cache_size=-8192";
// The writer's page cache holds about the pages one batch of records touches (the
// keeper's batches are 16 MiB), so that a transaction writes most pages to the log once,
// at its commit. With the default 2 MiB (some thirty pages of this size) pages were
// spilled to the log while a batch was stored and read back from it: storing the 146 MB
// of records of a 20,000-file tree wrote about 560 MB to the log and read 940 MB back,
// where it now writes about 180 MB and reads 14 MB.
constexpr const char* kWriterCacheSize = "PRAGMA cache_size=-16384";

// Runs at each open, which IF NOT EXISTS makes harmless for a file that has the tables. It also
// means that an edited table definition does not reach files created earlier.
std::optional<Failure> create_schema(sqlite3* db) {
  const std::string script(kSchema);
  const int rc = exec(db, script.c_str());
  if (rc != SQLITE_OK) return Failure{rc, db_error(db, rc)};
  return std::nullopt;
}

}  // namespace

struct FileStore::Impl {
  sqlite3* db = nullptr;
  std::string file;
  std::chrono::milliseconds busy_timeout{0};
  mutable std::mutex mutex;
  // Read-only connections not in use, under `readers_mutex`.
  mutable std::mutex readers_mutex;
  // Grows to the largest number of snapshots alive at once, since a reader that opened is closed
  // only in the destructor.
  mutable std::vector<sqlite3*> idle_readers;
  mutable std::atomic<bool> damaged{false};
  mutable std::mutex damage_mutex;
  mutable std::string damage;  // the first damage met, under `damage_mutex`

  ~Impl() {
    if (db == nullptr) return;
    // Readers go first, because set_aside_corrupt_store counts any other open connection as
    // another user and would leave the file in place. A snapshot still alive holds a reader
    // missing from this list and a pointer to this Impl, so snapshots must be destroyed before
    // their store.
    for (sqlite3* reader : idle_readers) {
      if (damaged.load()) sqlite3_db_config(reader, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
      sqlite3_close_v2(reader);
    }
    if (!damaged.load()) {
      sqlite3_close_v2(db);
      return;
    }
    sqlite::report_set_aside(set_aside_corrupt_store(db, file), file, damage);
  }

  bool usable() const { return db != nullptr && !damaged.load(std::memory_order_relaxed); }

  // Remembers a damaged file when `code` says so.
  void note(int code, const std::string& err) const {
    // The exchange lets only the first caller past, so the text kept belongs to the damage that
    // latched the flag.
    if (!reports_corrupt_store(code) || damaged.exchange(true)) return;
    const std::lock_guard lock(damage_mutex);
    damage = err;
  }

  // An idle reader, else a new one; null when none opens.
  sqlite3* take_reader() const {
    {
      // The lock covers the pool alone, so threads that find it empty can open their connections
      // in parallel.
      const std::lock_guard lock(readers_mutex);
      if (!idle_readers.empty()) {
        sqlite3* reader = idle_readers.back();
        idle_readers.pop_back();
        return reader;
      }
    }
    sqlite3* reader = nullptr;
    const int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
    if (sqlite3_open_v2(file.c_str(), &reader, flags, nullptr) != SQLITE_OK ||
        (sqlite::harden(reader), sqlite3_busy_timeout(reader, static_cast<int>(busy_timeout.count()))) != SQLITE_OK ||
        exec(reader, kReaderCacheSize) != SQLITE_OK) {
      // SQLite usually hands back a handle even when the open fails, so it is closed here too;
      // closing null does nothing.
      sqlite3_close_v2(reader);
      return nullptr;
    }
    return reader;
  }

  void return_reader(sqlite3* reader) const {
    const std::lock_guard lock(readers_mutex);
    idle_readers.push_back(reader);
  }

  // Runs `body` in one write transaction; false (after a warn event) when it failed.
  template <class Body>
  bool write(const char* op, Body body) {
    if (!usable()) return false;
    const std::lock_guard lock(mutex);
    // IMMEDIATE takes the write lock up front, so waiting for another process happens here, under
    // the busy time-out, and not halfway through the batch.
    if (const int rc = exec(db, "BEGIN IMMEDIATE"); rc != SQLITE_OK) {
      warn(op, rc, db_error(db, rc));
      return false;
    }
    std::optional<Failure> failed = body(db);
    if (!failed) {
      const int rc = exec(db, "COMMIT");
      if (rc == SQLITE_OK) return true;
      failed = Failure{rc, db_error(db, rc)};
    }
    warn(op, failed->code, failed->text);
    // Some errors make SQLite roll back by itself; a ROLLBACK is due only while the transaction is
    // still open, as after a COMMIT that found the database busy.
    if (sqlite3_get_autocommit(db) == 0) exec(db, "ROLLBACK");
    return false;
  }

  void warn(const char* op, int code, const std::string& err) const {
    note(code, err);
    TOLV_WARN(kTarget, "file store operation failed", {"op", op}, {"err", err});
  }
};

FileStore::FileStore(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// A moved-from store has no Impl, hence the null tests in the methods. The Impl itself keeps its
// address, so snapshots taken before the move stay valid.
FileStore::FileStore(FileStore&&) noexcept = default;
FileStore& FileStore::operator=(FileStore&&) noexcept = default;
FileStore::~FileStore() = default;

bool FileStore::connected() const { return impl_ && impl_->db != nullptr; }

FileStore::Snapshot::Snapshot(const Impl* impl) : impl_(impl) {
  // Each early return leaves stmt_ null, which get_sealed answers with a miss.
  if (impl_ == nullptr || !impl_->usable()) return;
  db_ = impl_->take_reader();
  if (db_ == nullptr) return;
  // This BEGIN is deferred: the first SELECT fixes the view of the database, not this line. If it
  // fails, look-ups still run, each in a transaction of its own.
  began_ = exec(db_, "BEGIN") == SQLITE_OK;
  if (sqlite3_prepare_v2(db_, kGet, -1, &stmt_, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
  }
}

FileStore::Snapshot::Snapshot(Snapshot&& other) noexcept
    : impl_(other.impl_), db_(other.db_), stmt_(other.stmt_), began_(other.began_) {
  // Without this the moved-from destructor would return the same reader again, and two snapshots
  // could share a connection opened without SQLite's mutex.
  other.db_ = nullptr;
  other.stmt_ = nullptr;
  other.began_ = false;
}

FileStore::Snapshot::~Snapshot() {
  if (db_ == nullptr) return;
  sqlite3_finalize(stmt_);
  // The reader must go back with no transaction open, or the next snapshot's BEGIN on it would
  // fail.
  if (began_ && sqlite3_get_autocommit(db_) == 0) exec(db_, "COMMIT");
  impl_->return_reader(db_);
}

std::optional<FileStore::Bytes> FileStore::Snapshot::get_sealed(const std::string& key) {
  if (stmt_ == nullptr || !impl_->usable()) return std::nullopt;
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  std::optional<Bytes> out;
  // SQLITE_STATIC keeps the caller's pointer without a copy. The key outlives the step below, and
  // the next call clears the binding before it steps again.
  int rc = sqlite3_bind_text(stmt_, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
  if (rc == SQLITE_OK) rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) {
    if (sqlite3_column_type(stmt_, 0) == SQLITE_BLOB) {
      const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, 0));
      out = Bytes(data, data + sqlite3_column_bytes(stmt_, 0));
    }
  } else if (rc != SQLITE_DONE) {
    impl_->warn("get", rc, db_error(db_, rc));
    // A failed step may end the transaction: later look-ups of this snapshot miss.
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
  }
  // Ends the SELECT, which would otherwise hold the read transaction open past the COMMIT in
  // renew. After a failure stmt_ is null and this does nothing.
  sqlite3_reset(stmt_);
  return out;
}

// A look-up statement dropped after a failure is not prepared again, so such a snapshot keeps
// missing. When the new BEGIN fails, began_ turns false and later calls return at once.
void FileStore::Snapshot::renew() {
  if (db_ == nullptr || !began_) return;
  if (stmt_ != nullptr) sqlite3_reset(stmt_);
  if (sqlite3_get_autocommit(db_) == 0) exec(db_, "COMMIT");
  began_ = exec(db_, "BEGIN") == SQLITE_OK;
}

std::optional<FileStore::Bytes> FileStore::Snapshot::get(const std::string& key) {
  std::optional<Bytes> stored = get_sealed(key);
  if (!stored) return std::nullopt;
  const auto payload = unseal(key, *stored);
  if (!payload) return std::nullopt;
  // The payload is a view into `stored`, so its bytes are copied out before that buffer goes away.
  return Bytes(payload->begin(), payload->end());
}

std::optional<std::span<const std::uint8_t>> FileStore::unseal(const std::string& key,
                                                               std::span<const std::uint8_t> stored) {
  return open_sealed({kTable, key}, stored);
}

FileStore::Snapshot FileStore::snapshot() const { return Snapshot(impl_.get()); }

std::vector<std::optional<FileStore::Bytes>> FileStore::get(std::span<const std::string> keys) const {
  std::vector<std::optional<Bytes>> out(keys.size());
  if (keys.empty()) return out;
  Snapshot reads = snapshot();
  for (std::size_t i = 0; i < keys.size(); ++i) out[i] = reads.get(keys[i]);
  return out;
}

std::int64_t FileStore::next_generation() {
  if (!impl_ || !impl_->usable()) return 1;
  const std::lock_guard lock(impl_->mutex);
  Statement next(impl_->db, kNextGeneration);
  if (next.step()) return sqlite3_column_int64(next.get(), 0);
  impl_->warn("generation", next.code(), next.error());
  return 1;
}

void FileStore::checkpoint() {
  if (!impl_ || !impl_->usable()) return;
  const std::lock_guard lock(impl_->mutex);
  sqlite::checkpoint(impl_->db);
}

void FileStore::seal_in_place(const std::string& key, std::span<std::uint8_t> stored) {
  // Qualified because the member of the same name hides the free function.
  tolv::cache::seal_in_place({kTable, key}, stored);
}

bool FileStore::put(std::span<const std::pair<std::string, Bytes>> records, std::int64_t generation) {
  std::vector<std::pair<std::string, Bytes>> sealed;
  sealed.reserve(records.size());
  // Sealing happens before the transaction begins, so hashing does not lengthen the time the write
  // lock is held.
  for (const auto& [key, bytes] : records) sealed.emplace_back(key, seal_payload({kTable, key}, bytes));
  return put_sealed(sealed, generation);
}

// An empty batch succeeds even on the null store. Otherwise payloads and stamps commit together:
// if the third record fails, the first two are rolled back as well.
bool FileStore::put_sealed(std::span<const std::pair<std::string, Bytes>> records, std::int64_t generation) {
  if (records.empty()) return true;
  return impl_ && impl_->write("put", [&](sqlite3* db) -> std::optional<Failure> {
    Statement payload(db, kPutPayload);
    Statement stamp(db, kStamp);
    for (const auto& [key, sealed] : records) {
      payload.text(1, key).blob(2, sealed).step();
      if (!payload.ok()) return Failure{payload.code(), payload.error()};
      stamp.text(1, key).integer(2, generation).step();
      if (!stamp.ok()) return Failure{stamp.code(), stamp.error()};
      // A stepped statement refuses new bindings until it is reset, so both are made ready for the
      // next record.
      for (sqlite3_stmt* stmt : {payload.get(), stamp.get()}) {
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
      }
    }
    return std::nullopt;
  });
}

bool FileStore::renew(std::span<const std::string> keys, std::int64_t generation) {
  if (keys.empty()) return true;
  return impl_ && impl_->write("renew", [&](sqlite3* db) -> std::optional<Failure> {
    Statement stamp(db, kStamp);
    for (const std::string& key : keys) {
      stamp.text(1, key).integer(2, generation).step();
      if (!stamp.ok()) return Failure{stamp.code(), stamp.error()};
      sqlite3_reset(stamp.get());
      sqlite3_clear_bindings(stamp.get());
    }
    return std::nullopt;
  });
}

// With generation 7, keep_older 2 and rows of generations 3, 4, 5 and 7, the rows of 5 and 4 are
// kept and that of 3 goes. Rows at or above 7 are not touched, including those of a run that took
// a later generation.
bool FileStore::trim(std::int64_t generation, std::int64_t keep_older) {
  return impl_ && impl_->write("trim", [&](sqlite3* db) -> std::optional<Failure> {
    Statement records(db, kTrimRecords);
    records.integer(1, generation).integer(2, keep_older).step();
    if (!records.ok()) return Failure{records.code(), records.error()};
    // Has to follow the first delete: payloads are dropped for lacking a row in records.
    Statement payloads(db, kTrimPayloads);
    payloads.step();
    if (!payloads.ok()) return Failure{payloads.code(), payloads.error()};
    return std::nullopt;
  });
}

std::optional<std::int64_t> FileStore::row_count() const {
  if (!impl_ || !impl_->usable()) return std::nullopt;
  const std::lock_guard lock(impl_->mutex);
  Statement count(impl_->db, kCount);
  if (!count.step()) return std::nullopt;
  return sqlite3_column_int64(count.get(), 0);
}

// The default Impl has a null db, so usable() is false and no call gets as far as SQLite.
FileStore null_file_store() { return FileStore(std::make_unique<FileStore::Impl>()); }

FileStore open_file_store(const std::filesystem::path& dir, std::chrono::milliseconds busy_timeout) {
  const std::string file = (dir / kFileStoreName).string();
  std::string err;
  sqlite3* db = sqlite::open_store(file, busy_timeout, kPageSize, create_schema, err);
  if (db == nullptr) {
    TOLV_WARN(kTarget, "file store unavailable; using null store", {"dir", dir.string()}, {"err", err});
    return null_file_store();
  }
  // A failure only leaves the default cache.
  exec(db, kWriterCacheSize);
  auto impl = std::make_unique<FileStore::Impl>();
  impl->db = db;
  impl->file = file;
  impl->busy_timeout = busy_timeout;
  return FileStore(std::move(impl));
}

std::string_view file_store_schema() { return kSchema; }

}  // namespace tolv::cache
