// tolv-cache: the result cache of check runs, one SQLite database shared by every
// worktree of a repository.
//
// `ResultCache` stores per-file findings of one rule on one file, the findings of one
// rule of a repository rule group, and opaque artifacts addressed by a digest and a
// producer. Payloads are bytes to it. The database "cache.sqlite" lies below the git
// common directory ("nerl/cache/<product>"), else in the state directory at the root.
//
// It never fails a run: an open that cannot complete gives the null cache (every read
// misses, every write does nothing), and an operation that fails is a warn event and a
// miss. A crafted or corrupt database can only cause misses: it is opened without
// following links, in defensive mode, with untrusted schema objects and no extensions,
// and only the fixed statements run, with bound parameters. Every payload is stored
// behind a seal over the payload and its row's key (`payload_seal.hpp`), and a payload
// whose seal does not match is a miss, so the caller computes it again and overwrites
// the row. A file SQLite reports damaged is set aside (`corrupt_store.hpp`): at once when
// the open meets it, and the open goes on with a fresh file; when an operation meets it,
// every later operation of the cache misses and the file is set aside when the cache is
// discarded. Rows beyond a cap per table are dropped, oldest first, when a cache that
// stored rows is discarded.
//
// One connection per cache, serialised by the cache's own mutex (SQLite's per-connection
// mutex is off); several processes share the file through SQLite's locking in
// write-ahead mode with a busy time-out. Depends on tolv-platform, tolv-log, tolv-time and
// tolv-exec.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tolv/cache/payload_seal.hpp"
#include "tolv/time/clock.hpp"

namespace tolv::cache {

using Bytes = std::vector<std::uint8_t>;

struct ArtifactKey {
  std::string digest;
  std::string producer;
};

struct FindingsKey {
  std::string file_digest;
  std::string rule_id;
  std::string side_input_digest;
  std::uint32_t rule_version = 1;
};

// One row of a batched findings read: its payload, or nothing for a miss, with the
// reason when the read failed (a missing row is no failure).
struct FindingsRow {
  std::optional<Bytes> payload;
  std::optional<std::string> failure;
};

// The most rows each table keeps after a run that stored rows (newest writes survive:
// insert-or-replace renews a row's rowid).
inline constexpr std::int64_t kArtifactRowCap = 64;
inline constexpr std::int64_t kRepoRuleRowCap = 20'000;
inline constexpr std::int64_t kFindingsRowCap = 500'000;

inline constexpr std::chrono::milliseconds kBusyTimeout{5000};

class ResultCache {
 public:
  ResultCache(ResultCache&&) noexcept;
  ResultCache& operator=(ResultCache&&) noexcept;
  ~ResultCache();

  // Whether a database is behind the cache (false for the null cache).
  bool connected() const;

  // Replaces the engine key mixed into findings and repository-rule keys; logs debug
  // "cache engine set" {engine}.
  void set_engine(std::string engine);
  const std::string& engine_key() const;
  // The source of artifacts' `created_at`; a `SystemClock` unless replaced.
  void set_clock(std::shared_ptr<const time::Clock> clock);

  // The directory the database lies in; empty for the null cache. Other stores of the
  // run (`file_store.hpp`) live beside it.
  const std::filesystem::path& directory() const;

  std::optional<Bytes> get_artifact(const ArtifactKey& key) const;
  void put_artifact(const ArtifactKey& key, std::span<const std::uint8_t> bytes);
  // As `put_artifact`, and in the same transaction removes the artifacts of the same
  // producer but the `keep` - 1 newest others, so that artifacts which supersede each
  // other (one per input digest) do not pile up to the table's cap.
  void put_artifact_superseding(const ArtifactKey& key, std::span<const std::uint8_t> bytes, std::int64_t keep);
  // The same for a payload that `room` holds past its first kSealSize bytes: the seal is
  // written into those bytes, so that a payload of tens of megabytes is not copied to be
  // sealed. Nothing else of `room` is written.
  void put_artifact_superseding_in_place(const ArtifactKey& key, std::span<std::uint8_t> room, std::int64_t keep);
  // The sealer of `key`'s payload, for a writer that makes the payload in pieces to seal
  // it as it goes; the stored form it gives (the seal, then the payload) goes to
  // `put_artifact_superseding_sealed`, which stores it as `put_artifact_superseding`
  // would the payload.
  static PayloadSealer artifact_sealer(const ArtifactKey& key);
  void put_artifact_superseding_sealed(const ArtifactKey& key, std::span<const std::uint8_t> stored, std::int64_t keep);
  // Removes, in a transaction of its own, the artifacts of `key`'s producer other than
  // `key` but the `keep_others` newest of them: what `put_artifact_superseding` removes,
  // ahead of the store, so that the store that follows finds nothing more to remove.
  void drop_superseded_artifacts(const ArtifactKey& key, std::int64_t keep_others);
  // Copies the write-ahead log into the database as far as others allow, without waiting
  // for them. Commits leave the log until it passes a bound and closing leaves it
  // (sqlite_store.hpp): a writer calls this off the run's path, ahead of its next store.
  void checkpoint();
  std::optional<Bytes> get_findings(const FindingsKey& key) const;
  // The rows of many keys, in key order, read under one hold of the mutex and in one
  // read transaction, so a stage looking up many keys takes the database's read lock
  // once. Nothing is logged here: a caller that relies on a failed row calls
  // `report_failure` for it, so that exactly the failures `get_findings` would have met
  // one key at a time are logged.
  std::vector<FindingsRow> get_findings_batch(std::span<const FindingsKey> keys) const;
  // Logs the failure of a row of `get_findings_batch` as `get_findings` does.
  void report_failure(const FindingsRow& row) const;
  // True when the row was stored.
  bool put_findings(const FindingsKey& key, std::span<const std::uint8_t> payload);
  // The same without an event, for rows a caller keeps beside the per-file rows only to
  // answer faster: their absence costs time and never changes a result, so a failed
  // store is not reported either.
  bool put_findings_quietly(const FindingsKey& key, std::span<const std::uint8_t> payload);
  std::optional<Bytes> get_repo_rule(std::string_view graph_digest, std::string_view rule_id) const;
  void put_repo_rule(std::string_view graph_digest, std::string_view rule_id,
                     std::span<const std::uint8_t> payload);

  struct Impl;

 private:
  explicit ResultCache(std::unique_ptr<Impl> impl);
  friend ResultCache open_cache(const std::filesystem::path& dir, std::chrono::milliseconds busy_timeout);
  friend ResultCache null_cache();

  // Stores the sealed form of `key`'s artifact (address `text`) and removes what it
  // supersedes, in one transaction; false when it failed, with the warn event.
  bool store_superseding(const ArtifactKey& key, const std::string& text, std::span<const std::uint8_t> sealed,
                         std::int64_t keep);

  std::unique_ptr<Impl> impl_;
};

// The cache of a run at `root`: below the git common directory as "nerl/cache/" plus the
// state directory name without its dots and slashes, else the state directory itself
// (never when that is a symbolic link: then the null cache). Opens with `kBusyTimeout`.
ResultCache select_cache_dir(const std::filesystem::path& root, std::string_view state_dir);

// Creates and prepares "cache.sqlite" in `dir`; the null cache when any step fails, with
// warn "cache unavailable; using null cache" {dir, err}.
ResultCache open_cache(const std::filesystem::path& dir, std::chrono::milliseconds busy_timeout);

ResultCache null_cache();

// "tolv-cache/0.532.0/rows-v2/exe:{size}-{mtime ns}", or "exe:unknown"; computed once per
// process. "rows-v2" names the sealed form of the rows.
const std::string& engine_fingerprint();

// The canonical git common directory of the repository at `root`: `.git` itself when a
// directory, else the `gitdir:` a `.git` file names and its `commondir`.
std::optional<std::filesystem::path> git_common_dir(const std::filesystem::path& root);

// The schema script of migration 1, exactly as executed.
std::string_view migration_1_script();

}  // namespace tolv::cache
