// tolv-cache: what the SQLite stores of the cache directory share: statements with bound
// parameters, the hardening of every connection, write-ahead mode, and opening a store
// that sets a damaged file aside and starts afresh.
//
// Internal to tolv-cache.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tolv/cache/corrupt_store.hpp"

namespace tolv::cache::sqlite {

bool is_busy(int rc);

std::string db_error(sqlite3* db, int rc);

// A failed step: SQLite's result code, which tells a damaged file from other failures,
// and the error text.
struct Failure {
  int code = SQLITE_ERROR;
  std::string text;
};

// One prepared statement: a fresh one is finalised when it goes out of scope, a borrowed
// one (prepared once for the connection) is reset and its bindings cleared.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
  }
  Statement(sqlite3* db, sqlite3_stmt* borrowed, int prepare_rc)
      : db_(db), stmt_(borrowed), rc_(prepare_rc), owned_(false) {}
  ~Statement() {
    if (owned_) {
      sqlite3_finalize(stmt_);
    } else if (stmt_ != nullptr) {
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
    }
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return rc_ == SQLITE_OK || rc_ == SQLITE_ROW || rc_ == SQLITE_DONE; }
  std::string error() const { return db_error(db_, rc_); }
  int code() const { return rc_; }

  Statement& text(int index, std::string_view value) {
    if (ok()) rc_ = sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // Bound without a copy: the caller's bytes outlive the statement's use of them, which
  // ends when the statement is reset or finalised at the end of this object's scope.
  Statement& blob(int index, std::span<const std::uint8_t> value) {
    // A zero-length blob is still a blob, never NULL.
    if (ok()) rc_ = sqlite3_bind_blob64(stmt_, index, value.empty() ? "" : static_cast<const void*>(value.data()),
                                        value.size(), SQLITE_STATIC);
    return *this;
  }
  Statement& integer(int index, std::int64_t value) {
    if (ok()) rc_ = sqlite3_bind_int64(stmt_, index, value);
    return *this;
  }
  // Steps once: true for a row, false when done or failed (see ok()).
  bool step() {
    if (!ok()) return false;
    rc_ = sqlite3_step(stmt_);
    return rc_ == SQLITE_ROW;
  }
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_OK;
  bool owned_ = true;
};

int exec(sqlite3* db, const char* sql);

// The hardening every connection gets: a database file is outside input, so no schema
// object may run functions with side effects, no statement may corrupt the file on
// purpose, no extension loads.
void harden(sqlite3* db);

// Switches `db` to write-ahead mode, retrying a busy database within `busy_timeout`.
std::optional<Failure> switch_to_wal(sqlite3* db, std::chrono::milliseconds busy_timeout);

// Creates the tables of a store, or checks and migrates them, in a transaction of its own.
using SchemaStep = std::optional<Failure> (*)(sqlite3* db);

// Opens `file` into `db` and prepares it: the page size of a new file (0: SQLite's
// default), busy time-out, write-ahead mode, synchronous level, when to checkpoint, and `schema`. The failure's text carries the step's prefix; `db` stays open (or
// null) for the caller to close.
std::optional<Failure> prepare_database(const std::string& file, std::chrono::milliseconds busy_timeout,
                                        std::uint32_t page_size, SchemaStep schema, sqlite3*& db);

// A commit that leaves more than this in the write-ahead log checkpoints it.
inline constexpr std::uint64_t kCheckpointBytes = 128u << 20;

// Copies what the write-ahead log holds into the database as far as no reader or writer
// of another connection stands in the way, without waiting for them.
void checkpoint(sqlite3* db);

// Whether the name of `db`'s file now names another file (or none).
bool has_moved(sqlite3* db);

// Closes a connection whose file may not be the one its name holds: a checkpoint on close
// could delete the write-ahead log and shared memory of that other file by name.
void close_without_checkpoint(sqlite3* db);

// The one event of a damaged database: set aside, or why not.
void report_set_aside(const SetAsideResult& result, const std::string& file, const std::string& err);

// Sets the process-wide options of SQLite the stores rely on, before its first use;
// `open_store` calls it.
void configure_library();

// Opens and prepares the store `file` as `prepare_database` does; a damaged file is set aside once and the open
// starts again on a fresh one. Null with `err` set when the store cannot be opened.
sqlite3* open_store(const std::string& file, std::chrono::milliseconds busy_timeout, std::uint32_t page_size,
                    SchemaStep schema, std::string& err);

}  // namespace tolv::cache::sqlite
