// tolv-cache: the per-file record store, a second SQLite database beside the result cache.
//
// `FileStore` keeps opaque per-file records under a key text the caller derives from
// everything a record depends on, so that a later run finds a record again only when
// none of it changed. It lives in "files.sqlite" in the result cache's directory, in
// write-ahead mode, shared by the worktrees of a repository exactly like "cache.sqlite",
// whose schema and rows it leaves alone.
//
// It never fails a run: a store that cannot be opened is the null store (every read
// misses, every write does nothing), and an operation that fails is a warn event and a
// miss. A crafted or corrupt file can only cause misses: it is opened hardened, without
// following links, only fixed statements with bound parameters run, and every record is
// sealed with its key (`payload_seal.hpp`). A file SQLite reports damaged is set aside
// (`corrupt_store.hpp`), at once when the open meets it and otherwise when the store is
// discarded.
//
// Growth is bounded: a run takes a generation newer than any stored, stamps the rows it
// stores or reuses with it, and at its end deletes the rows of earlier generations beyond
// as many as it touched itself, newest kept. So the store holds at most twice the
// records of its largest recent run, and a run's own rows are present after it. A row's
// generation lives apart from its payload, so renewing it never rewrites the payload.
// Several processes write through SQLite's locking with a busy time-out, each
// transaction short, so a long fold never holds the write lock.
//
// `get` and `snapshot` are safe on many threads at once (each takes a read-only
// connection of its own); a snapshot is used by one thread at a time, and the writing
// calls are made from one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tolv/cache/payload_seal.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace tolv::cache {

inline constexpr const char* kFileStoreName = "files.sqlite";

class FileStore {
 public:
  using Bytes = std::vector<std::uint8_t>;
  struct Impl;

  FileStore(FileStore&&) noexcept;
  FileStore& operator=(FileStore&&) noexcept;
  ~FileStore();

  // Whether a database is behind the store (false for the null store).
  bool connected() const;

  // The records of `keys`, in order, read in one transaction; nothing for a miss or a
  // record that does not open with its seal.
  std::vector<std::optional<Bytes>> get(std::span<const std::string> keys) const;

  // One read transaction over the store for look-ups from one thread in turn: one
  // snapshot, one read lock and one prepared statement for all of them, where a batch per
  // look-up would have many threads begin transactions against each other.
  class Snapshot {
   public:
    Snapshot(Snapshot&& other) noexcept;
    Snapshot& operator=(Snapshot&&) = delete;
    ~Snapshot();
    // The record of `key`; nothing for a miss or a record that does not open with its seal.
    std::optional<Bytes> get(const std::string& key);
    // The record of `key` as stored, behind its seal, for `unseal` to open on another
    // thread; nothing for a miss.
    std::optional<Bytes> get_sealed(const std::string& key);
    // Ends the read transaction and begins another, which sees what was stored since.
    // While a transaction is open, a checkpoint cannot copy the log's later pages into
    // the database: a long run of look-ups renews it now and then.
    void renew();

   private:
    friend class FileStore;
    explicit Snapshot(const Impl* impl);
    const Impl* impl_ = nullptr;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    bool began_ = false;
  };
  Snapshot snapshot() const;
  // The record inside `stored` (from `Snapshot::get_sealed` of `key`), or nothing when
  // its seal does not match.
  static std::optional<std::span<const std::uint8_t>> unseal(const std::string& key,
                                                             std::span<const std::uint8_t> stored);

  // A generation newer than every stored one, for the rows of this run.
  std::int64_t next_generation();
  // Stores `records` (key, payload) under `generation`, in one transaction.
  bool put(std::span<const std::pair<std::string, Bytes>> records, std::int64_t generation);
  // The same for records sealed already (`seal_in_place`): the writer, one thread for
  // the whole store, then neither hashes nor copies them.
  bool put_sealed(std::span<const std::pair<std::string, Bytes>> records, std::int64_t generation);
  // Writes the seal of `key`'s record, which `stored` holds past its first kSealSize
  // bytes, into those bytes; `stored` is at least kSealSize bytes long.
  static void seal_in_place(const std::string& key, std::span<std::uint8_t> stored);
  // Stamps the rows of `keys` with `generation`, in one transaction.
  bool renew(std::span<const std::string> keys, std::int64_t generation);
  // Deletes the rows older than `generation` but the newest `keep_older` of them.
  bool trim(std::int64_t generation, std::int64_t keep_older);
  // Copies the write-ahead log into the database as far as others allow, without
  // waiting for them (commits and closing leave the log; sqlite_store.hpp).
  void checkpoint();

  // The number of rows, or nothing when the store cannot answer (for tests and benches).
  std::optional<std::int64_t> row_count() const;

 private:
  explicit FileStore(std::unique_ptr<Impl> impl);
  friend FileStore open_file_store(const std::filesystem::path& dir, std::chrono::milliseconds busy_timeout);
  friend FileStore null_file_store();

  std::unique_ptr<Impl> impl_;
};

// Opens or creates "files.sqlite" in `dir` (which must exist); the null store when any
// step fails, with warn "file store unavailable; using null store" {dir, err}.
FileStore open_file_store(const std::filesystem::path& dir, std::chrono::milliseconds busy_timeout);

FileStore null_file_store();

// The schema of the store, exactly as executed.
std::string_view file_store_schema();

}  // namespace tolv::cache
