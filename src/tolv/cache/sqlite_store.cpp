#include "tolv/cache/sqlite_store.hpp"

#include <mutex>
#include <thread>

#include "tolv/log/event.hpp"

namespace tolv::cache::sqlite {
namespace {

constexpr const char* kTarget = "tolv_cache";

}  // namespace

bool is_busy(int rc) {
  const int primary = rc & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

std::string db_error(sqlite3* db, int rc) {
  if (db != nullptr && sqlite3_errcode(db) == rc) return sqlite3_errmsg(db);
  return sqlite3_errstr(rc);
}

int exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

void harden(sqlite3* db) {
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
}

// The journal mode is answered as a row; a refused switch names another mode. The
// switch retries every 5 ms itself, so SQLite's busy handler is off meanwhile: it would
// otherwise absorb the whole time-out in the first attempt.
std::optional<Failure> switch_to_wal(sqlite3* db, std::chrono::milliseconds busy_timeout) {
  sqlite3_busy_timeout(db, 0);
  struct Restore {
    sqlite3* db;
    int ms;
    ~Restore() { sqlite3_busy_timeout(db, ms); }
  } restore{db, static_cast<int>(busy_timeout.count())};
  const auto start = std::chrono::steady_clock::now();
  while (true) {
    Statement pragma(db, "PRAGMA journal_mode=WAL");
    if (pragma.step()) {
      const unsigned char* mode = sqlite3_column_text(pragma.get(), 0);
      const std::string text = mode != nullptr ? reinterpret_cast<const char*>(mode) : "";
      if (text == "wal") return std::nullopt;
      return Failure{SQLITE_ERROR, "journal mode stayed " + text};
    }
    const int rc = sqlite3_errcode(db);
    if (is_busy(rc) && std::chrono::steady_clock::now() - start < busy_timeout) {
      TOLV_DEBUG(kTarget, "cache database busy; retrying");
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    return Failure{pragma.code(), pragma.error()};
  }
}

std::optional<Failure> prepare_database(const std::string& file, std::chrono::milliseconds busy_timeout,
                                        std::uint32_t page_size, SchemaStep schema, sqlite3*& db) {
  // No link is followed to the database, and SQLite's own mutex is off: the cache's
  // mutex serialises the one connection.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX |
                    SQLITE_OPEN_NOFOLLOW;
  int rc = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) return Failure{rc, "open: " + db_error(db, rc)};
  harden(db);

  rc = sqlite3_busy_timeout(db, static_cast<int>(busy_timeout.count()));
  if (rc != SQLITE_OK) return Failure{rc, "busy_timeout: " + db_error(db, rc)};
  // Only a file without pages takes it; write-ahead mode then keeps it.
  if (page_size != 0) {
    const std::string pragma = "PRAGMA page_size=" + std::to_string(page_size);
    rc = exec(db, pragma.c_str());
    if (rc != SQLITE_OK) return Failure{rc, "page_size: " + db_error(db, rc)};
  }
  if (auto failed = switch_to_wal(db, busy_timeout)) return Failure{failed->code, "wal: " + failed->text};
  rc = exec(db, "PRAGMA synchronous=NORMAL");
  if (rc != SQLITE_OK) return Failure{rc, "synchronous: " + db_error(db, rc)};
  // A large write leaves the write-ahead log at its size until it is cut back after a
  // checkpoint: a log of a few artifacts' size would otherwise stay for good.
  rc = exec(db, "PRAGMA journal_size_limit=16777216");
  if (rc != SQLITE_OK) return Failure{rc, "journal_size_limit: " + db_error(db, rc)};
  // A checkpoint copies the log into the database and syncs both: after each commit of
  // a few MiB (SQLite's default) and on closing, it put that on every run's path. The log
  // is left to the owner's `checkpoint` calls, off that path, and to the commit that
  // finds it past kCheckpointBytes; closing leaves it (a reader reads through it).
  // Read-only connections never checkpoint.
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  {
    Statement size(db, "PRAGMA page_size");
    const std::int64_t bytes = size.step() ? sqlite3_column_int64(size.get(), 0) : 0;
    const std::int64_t pages = static_cast<std::int64_t>(kCheckpointBytes) / (bytes > 0 ? bytes : 4096);
    rc = sqlite3_wal_autocheckpoint(db, static_cast<int>(pages));
    if (rc != SQLITE_OK) return Failure{rc, "wal_autocheckpoint: " + db_error(db, rc)};
  }
  if (auto failed = schema(db)) return Failure{failed->code, "migrate: " + failed->text};
  return std::nullopt;
}

void checkpoint(sqlite3* db) {
  // A busy or failed checkpoint leaves the log for the next one; nothing is lost.
  sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

bool has_moved(sqlite3* db) {
  int moved = 0;
  return sqlite3_file_control(db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved != 0;
}

void close_without_checkpoint(sqlite3* db) {
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_close_v2(db);
}

void report_set_aside(const SetAsideResult& result, const std::string& file, const std::string& err) {
  switch (result.outcome) {
    case SetAsideOutcome::SetAside:
      TOLV_WARN(kTarget, "corrupt cache database set aside", {"file", file},
                {"to", set_aside_path(file).string()}, {"err", err});
      break;
    case SetAsideOutcome::InUse:
      TOLV_WARN(kTarget, "corrupt cache database left in place while in use", {"file", file}, {"err", err});
      break;
    case SetAsideOutcome::Moved:
      TOLV_DEBUG(kTarget, "corrupt cache database already replaced", {"file", file});
      break;
    case SetAsideOutcome::Failed:
      TOLV_WARN(kTarget, "corrupt cache database could not be set aside", {"file", file}, {"err", err},
                {"detail", result.detail});
      break;
  }
}

void configure_library() {
  // SQLite counts every allocation under one process-wide mutex unless told otherwise,
  // which serialises readers on many threads. It can be told only before it starts; if
  // something started it already, the refusal changes nothing.
  static std::once_flag once;
  std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

sqlite3* open_store(const std::string& file, std::chrono::milliseconds busy_timeout, std::uint32_t page_size,
                    SchemaStep schema, std::string& err) {
  configure_library();
  for (bool first = true;; first = false) {
    sqlite3* db = nullptr;
    const std::optional<Failure> failed = prepare_database(file, busy_timeout, page_size, schema, db);
    if (!failed) {
      // A file set aside by another process between this open and its first lock is the
      // old one under the new one's name: start again on what the name holds now.
      if (first && has_moved(db)) {
        close_without_checkpoint(db);
        continue;
      }
      return db;
    }
    if (first && db != nullptr && reports_corrupt_store(failed->code)) {
      const SetAsideResult result = set_aside_corrupt_store(db, file);
      report_set_aside(result, file, failed->text);
      if (result.outcome == SetAsideOutcome::SetAside || result.outcome == SetAsideOutcome::Moved) continue;
      err = failed->text;
      return nullptr;
    }
    if (db != nullptr) sqlite3_close_v2(db);
    err = failed->text;
    return nullptr;
  }
}

}  // namespace tolv::cache::sqlite
