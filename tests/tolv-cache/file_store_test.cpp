// The per-file record store: records read back by key, growth bounded by generation,
// damage and unusable directories are misses, and several stores share one file.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "raw_db.hpp"
#include "support/temp_dir.hpp"
#include "tolv/cache/cache.hpp"
#include "tolv/cache/file_store.hpp"
#include "tolv/log/receiver.hpp"

namespace tolv::cache {
namespace {

namespace fs = std::filesystem;
using testing::Raw;
using Record = std::pair<std::string, FileStore::Bytes>;

FileStore::Bytes bytes_of(std::string_view text) { return FileStore::Bytes(text.begin(), text.end()); }

// The record every test stores under `key`: its own key, so a record read under another
// key shows.
Record record(const std::string& key) { return {key, bytes_of("record of " + key)}; }

std::vector<std::optional<FileStore::Bytes>> get(const FileStore& store, std::vector<std::string> keys) {
  return store.get(keys);
}

TEST(FileStore, RecordsReadBackByKeyAcrossOpensAndUnknownKeysMiss) {
  const tolv::testing::TempDir dir;
  FileStore::Bytes large(300 * 1024);
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 131 + i / 4096);
  {
    FileStore store = open_file_store(dir.path(), kBusyTimeout);
    ASSERT_TRUE(store.connected());
    EXPECT_EQ(store.next_generation(), 1);
    const std::vector<Record> records = {record("a"), {"empty", {}}, {"large", large}, {"zero", {0, 0, 0}}};
    ASSERT_TRUE(store.put(records, 1));
    EXPECT_EQ(get(store, {"a", "unknown", "empty", "large", "zero", "a"}),
              (std::vector<std::optional<FileStore::Bytes>>{record("a").second, std::nullopt, FileStore::Bytes{},
                                                            large, FileStore::Bytes{0, 0, 0}, record("a").second}));
    EXPECT_TRUE(store.get({}).empty());
    // A put replaces the record of its key.
    const std::vector<Record> again = {{"a", bytes_of("newer")}};
    ASSERT_TRUE(store.put(again, 1));
    EXPECT_EQ(get(store, {"a"})[0], bytes_of("newer"));
    EXPECT_EQ(store.row_count(), 4);
    // A record sealed by its maker reads back as one the store sealed; sealed under
    // another key, it misses.
    const auto sealed = [](const std::string& key, std::string_view text) {
      FileStore::Bytes stored(kSealSize);
      stored.insert(stored.end(), text.begin(), text.end());
      FileStore::seal_in_place(key, stored);
      return stored;
    };
    const std::vector<Record> made = {{"m", sealed("m", "made")}, {"w", sealed("m", "wrong key")}};
    ASSERT_TRUE(store.put_sealed(made, 1));
    EXPECT_EQ(get(store, {"m", "w"}), (std::vector<std::optional<FileStore::Bytes>>{bytes_of("made"), std::nullopt}));
  }
  // The rows outlive the store, and the result cache's file is left alone.
  EXPECT_FALSE(fs::exists(dir.path() / "cache.sqlite"));
  const FileStore store = open_file_store(dir.path(), kBusyTimeout);
  EXPECT_EQ(get(store, {"large", "a", "A"}),
            (std::vector<std::optional<FileStore::Bytes>>{large, bytes_of("newer"), std::nullopt}));
}

TEST(FileStore, NextGenerationIsNewerThanEveryStoredOrRenewedRow) {
  const tolv::testing::TempDir dir;
  FileStore store = open_file_store(dir.path(), kBusyTimeout);
  const std::vector<Record> records = {record("a"), record("b")};
  const std::vector<std::string> renewed = {"a"};
  const std::vector<std::string> none;
  EXPECT_EQ(store.next_generation(), 1);
  ASSERT_TRUE(store.put(records, 1));
  EXPECT_EQ(store.next_generation(), 2);
  ASSERT_TRUE(store.put(records, 5));
  EXPECT_EQ(store.next_generation(), 6);
  ASSERT_TRUE(store.renew(renewed, 9));
  EXPECT_EQ(store.next_generation(), 10);
  EXPECT_TRUE(store.renew(none, 20));
  EXPECT_EQ(store.next_generation(), 10);
  // Another store on the file sees the same.
  FileStore other = open_file_store(dir.path(), kBusyTimeout);
  EXPECT_EQ(other.next_generation(), 10);
  // A renewed row keeps its record.
  EXPECT_EQ(get(store, {"a"})[0], record("a").second);
}

// A snapshot reads as of its first look-up, and a renewed one sees what was stored since.
// While a snapshot that began before a store is open, a checkpoint cannot copy that
// store's pages into the database file; once it is renewed, it can.
TEST(FileStore, ARenewedSnapshotSeesLaterRecordsAndLetsACheckpointCopyThem) {
  const tolv::testing::TempDir dir;
  FileStore store = open_file_store(dir.path(), kBusyTimeout);
  ASSERT_TRUE(store.put(std::vector<Record>{record("a")}, 1));
  store.checkpoint();
  FileStore::Snapshot reads = store.snapshot();
  EXPECT_EQ(reads.get("a"), record("a").second);
  const FileStore::Bytes large(1u << 20, 7);
  ASSERT_TRUE(store.put(std::vector<Record>{{"large", large}}, 1));
  EXPECT_EQ(reads.get("large"), std::nullopt);
  const auto file_size = [&] { return fs::file_size(dir.path() / kFileStoreName); };
  const std::uintmax_t before = file_size();
  store.checkpoint();
  EXPECT_EQ(file_size(), before);
  reads.renew();
  EXPECT_EQ(reads.get("large"), large);
  EXPECT_EQ(reads.get("a"), record("a").second);
  store.checkpoint();
  EXPECT_GE(file_size(), before + large.size());
}

// One row per generation 1-4 from earlier runs, the current run (5) stored one row and
// renewed one of run 1, and a run that began later (6) stored one: a trim keeps the rows
// of the current and later runs and the newest `keep_older` of the rest, and deletes the
// records of the rows it drops.
TEST(FileStoreGrowth, TrimKeepsTheCurrentRunsRowsAndTheNewestOlderOnes) {
  const struct {
    std::int64_t keep_older;
    std::set<std::string> kept;
  } cases[] = {
      {0, {"current", "renewed", "later"}},
      {1, {"current", "renewed", "later", "run4"}},
      {3, {"current", "renewed", "later", "run4", "run3", "run2"}},
      {10, {"current", "renewed", "later", "run4", "run3", "run2"}},
  };
  const std::vector<std::string> all = {"renewed", "run2", "run3", "run4", "current", "later"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keep_older);
    const tolv::testing::TempDir dir;
    FileStore store = open_file_store(dir.path(), kBusyTimeout);
    for (std::int64_t generation = 1; generation <= 6; ++generation) {
      const std::string key = generation == 1   ? "renewed"
                              : generation == 5 ? "current"
                              : generation == 6 ? "later"
                                                : "run" + std::to_string(generation);
      const std::vector<Record> records = {record(key)};
      ASSERT_TRUE(store.put(records, generation));
    }
    const std::vector<std::string> renewed = {"renewed"};
    ASSERT_TRUE(store.renew(renewed, 5));
    ASSERT_TRUE(store.trim(5, c.keep_older));

    const auto got = store.get(all);
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (c.kept.contains(all[i])) {
        EXPECT_EQ(got[i], record(all[i]).second) << all[i];
      } else {
        EXPECT_EQ(got[i], std::nullopt) << all[i];
      }
    }
    EXPECT_EQ(store.row_count(), static_cast<std::int64_t>(c.kept.size()));
    Raw raw(dir.path() / kFileStoreName);
    const std::vector<std::string> keys = raw.column("SELECT key FROM records");
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), c.kept);
    const std::vector<std::string> payloads = raw.column("SELECT key FROM payloads");
    EXPECT_EQ(std::set<std::string>(payloads.begin(), payloads.end()), c.kept);
  }
}

// A record is read only with its seal: bytes altered, cut or moved behind the store's
// back miss, the other rows still serve, and the next put heals the row.
TEST(FileStoreIntegrity, ARecordAlteredOnDiskMissesAndTheNextPutHeals) {
  const tolv::testing::TempDir dir;
  FileStore store = open_file_store(dir.path(), kBusyTimeout);
  const std::vector<Record> records = {record("a"), record("b")};
  // Flips one byte of the stored value of "a", counted from its start (or end, if negative).
  const auto flip = [&](int at) {
    return [&dir, at] {
      Raw raw(dir.path() / kFileStoreName);
      const std::string rowid = raw.column("SELECT rowid FROM payloads WHERE key = 'a'").at(0);
      sqlite3_blob* blob = nullptr;
      ASSERT_EQ(sqlite3_blob_open(raw.get(), "main", "payloads", "payload", std::stoll(rowid), 1, &blob), SQLITE_OK);
      const int offset = at >= 0 ? at : sqlite3_blob_bytes(blob) + at;
      unsigned char byte = 0;
      ASSERT_EQ(sqlite3_blob_read(blob, &byte, 1, offset), SQLITE_OK);
      byte ^= 0x01;
      ASSERT_EQ(sqlite3_blob_write(blob, &byte, 1, offset), SQLITE_OK);
      sqlite3_blob_close(blob);
    };
  };
  const auto update = [&](std::string value) {
    return [&dir, value] {
      Raw(dir.path() / kFileStoreName).exec("UPDATE payloads SET payload = " + value + " WHERE key = 'a'");
    };
  };
  const std::vector<std::pair<const char*, std::function<void()>>> damages = {
      {"a byte of the seal", flip(0)},
      {"a byte of the record", flip(-1)},
      {"cut short", update("substr(payload, 1, length(payload) - 1)")},
      {"the seal alone", update("substr(payload, 1, 32)")},
      {"empty", update("x''")},
      {"another key's value", update("(SELECT payload FROM payloads WHERE key = 'b')")},
      {"a text", update("'record of a'")},
      {"a number", update("42")},
  };
  for (const auto& [what, damage] : damages) {
    SCOPED_TRACE(what);
    ASSERT_TRUE(store.put(records, 1));
    damage();
    EXPECT_EQ(get(store, {"a", "b"}),
              (std::vector<std::optional<FileStore::Bytes>>{std::nullopt, record("b").second}));
    ASSERT_TRUE(store.put(records, 1));
    EXPECT_EQ(get(store, {"a"})[0], record("a").second);
  }
}

// A file that is no database is set aside when the store opens and a fresh one serves;
// damage an operation meets makes the rest of the run miss, and the file is set aside
// when the store goes.
TEST(FileStoreIntegrity, ADamagedFileIsSetAsideAndAFreshStoreServes) {
  const tolv::testing::TempDir dir;
  const fs::path file = dir.path() / kFileStoreName;
  const std::vector<Record> records = {record("a")};
  dir.write(kFileStoreName, std::string(8192, 'x'));
  {
    log::LogCapture capture("debug");
    FileStore store = open_file_store(dir.path(), kBusyTimeout);
    ASSERT_TRUE(store.connected()) << capture.text();
    EXPECT_TRUE(capture.contains("corrupt cache database set aside")) << capture.text();
    EXPECT_FALSE(capture.contains("null store")) << capture.text();
    EXPECT_EQ(dir.read("files.sqlite.corrupt"), std::string(8192, 'x'));
    EXPECT_EQ(get(store, {"a"})[0], std::nullopt);
    ASSERT_TRUE(store.put(records, store.next_generation()));
    EXPECT_EQ(get(store, {"a"})[0], record("a").second);
  }

  {
    FileStore store = open_file_store(dir.path(), kBusyTimeout);
    std::vector<Record> many;
    for (int i = 0; i < 300; ++i) many.push_back(record("k" + std::to_string(i)));
    ASSERT_TRUE(store.put(many, 2));
  }
  const int page = testing::root_page(file, "payloads");
  ASSERT_GT(page, 1);
  testing::scribble_page(file, page);
  {
    log::LogCapture capture("debug");
    {
      FileStore store = open_file_store(dir.path(), kBusyTimeout);
      ASSERT_TRUE(store.connected());
      EXPECT_EQ(get(store, {"k1", "a"}), (std::vector<std::optional<FileStore::Bytes>>(2)));
      EXPECT_TRUE(capture.contains("file store operation failed op=\"get\" err=\"database disk image is malformed\""))
          << capture.text();
      EXPECT_FALSE(store.put(records, 3));
      EXPECT_EQ(store.row_count(), std::nullopt);
    }
    EXPECT_TRUE(capture.contains("corrupt cache database set aside")) << capture.text();
  }
  FileStore fresh = open_file_store(dir.path(), kBusyTimeout);
  EXPECT_EQ(fresh.row_count(), 0);
  ASSERT_TRUE(fresh.put(records, fresh.next_generation()));
  EXPECT_EQ(get(fresh, {"a"})[0], record("a").second);
}

// Whatever stops the open, the store is the null store: reads miss, writes do nothing and
// say so, and nothing throws.
TEST(FileStoreOpen, ADirectoryItCannotUseGivesTheNullStore) {
  const tolv::testing::TempDir dir;
  dir.write("file", "x");
  fs::create_directories(dir.path() / "elsewhere");
  fs::create_directories(dir.path() / "linked");
  fs::create_symlink(dir.path() / "elsewhere/files.sqlite", dir.path() / "linked/files.sqlite");
  fs::create_directories(dir.path() / "store-is-a-dir/files.sqlite");
  std::vector<fs::path> unusable = {dir.path() / "file/sub", dir.path() / "missing", dir.path() / "linked",
                                    dir.path() / "store-is-a-dir"};
  if (::geteuid() != 0) {
    fs::create_directories(dir.path() / "ro");
    fs::permissions(dir.path() / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    unusable.push_back(dir.path() / "ro");
  }
  const std::vector<Record> records = {record("a")};
  const std::vector<std::string> keys = {"a", "b"};
  const auto expect_null = [&](FileStore& store) {
    EXPECT_FALSE(store.connected());
    EXPECT_EQ(store.get(keys), (std::vector<std::optional<FileStore::Bytes>>(2)));
    EXPECT_FALSE(store.put(records, 1));
    EXPECT_FALSE(store.renew(keys, 1));
    EXPECT_FALSE(store.trim(1, 0));
    EXPECT_EQ(store.next_generation(), 1);
    EXPECT_EQ(store.row_count(), std::nullopt);
  };
  for (const fs::path& where : unusable) {
    SCOPED_TRACE(where.string());
    log::LogCapture capture("debug");
    FileStore store = open_file_store(where, kBusyTimeout);
    expect_null(store);
    EXPECT_TRUE(capture.contains("file store unavailable; using null store dir=\"" + where.string() + "\""))
        << capture.text();
  }
  EXPECT_FALSE(fs::exists(dir.path() / "elsewhere/files.sqlite"));
  FileStore null = null_file_store();
  expect_null(null);
  FileStore from = open_file_store(dir.path(), kBusyTimeout);
  ASSERT_TRUE(from.connected());
  FileStore to = std::move(from);
  expect_null(from);  // NOLINT(bugprone-use-after-move): a moved-from store is the null store
  EXPECT_TRUE(to.connected());
}

// Two stores on one file, as two checks from two worktrees, each run taking a generation,
// storing, renewing and trimming while readers on other threads read: every write lands,
// every read is a record of its own key or a miss, and every row is present after.
TEST(FileStoreConcurrency, TwoStoresWritingAtOnceWithReadersLoseNoRow) {
  const tolv::testing::TempDir dir;
  FileStore a = open_file_store(dir.path(), kBusyTimeout);
  FileStore b = open_file_store(dir.path(), kBusyTimeout);
  ASSERT_TRUE(a.connected() && b.connected());
  constexpr int kRuns = 30;
  constexpr int kPerRun = 20;
  const auto key_of = [](char tag, int run, int i) {
    return std::string(1, tag) + "/" + std::to_string(run) + "/" + std::to_string(i);
  };
  const auto payload_of = [](const std::string& key) {
    FileStore::Bytes bytes = bytes_of(key);
    bytes.resize(2048, static_cast<std::uint8_t>(key.size()));
    return bytes;
  };
  log::LogCapture capture("warn");
  std::atomic<int> failed_writes{0};
  std::atomic<int> wrong_reads{0};
  std::atomic<bool> writing{true};
  const auto writer = [&](FileStore& store, char tag) {
    for (int run = 0; run < kRuns; ++run) {
      const std::int64_t generation = store.next_generation();
      std::vector<Record> records;
      std::vector<std::string> keys;
      for (int i = 0; i < kPerRun; ++i) {
        records.emplace_back(key_of(tag, run, i), payload_of(key_of(tag, run, i)));
        if (run > 0) keys.push_back(key_of(tag, run - 1, i));
      }
      if (!store.put(records, generation)) ++failed_writes;
      if (!store.renew(keys, generation)) ++failed_writes;
      // Nothing either writer stored is old enough to go.
      if (!store.trim(generation, 2 * kRuns * kPerRun)) ++failed_writes;
    }
  };
  const auto reader = [&](const FileStore& store) {
    std::vector<std::string> keys;
    for (const char tag : {'a', 'b'}) {
      for (int run = 0; run < kRuns; ++run) keys.push_back(key_of(tag, run, run % kPerRun));
    }
    do {
      const auto got = store.get(keys);
      for (std::size_t i = 0; i < keys.size(); ++i) {
        if (got[i] && *got[i] != payload_of(keys[i])) ++wrong_reads;
      }
    } while (writing.load());
  };
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) readers.emplace_back(reader, std::cref(i % 2 == 0 ? a : b));
  std::thread ta(writer, std::ref(a), 'a');
  std::thread tb(writer, std::ref(b), 'b');
  ta.join();
  tb.join();
  writing = false;
  for (std::thread& t : readers) t.join();

  EXPECT_EQ(failed_writes.load(), 0);
  EXPECT_EQ(wrong_reads.load(), 0);
  EXPECT_EQ(capture.text(), "");
  EXPECT_EQ(a.row_count(), 2 * kRuns * kPerRun);
  std::vector<std::string> every;
  for (const char tag : {'a', 'b'}) {
    for (int run = 0; run < kRuns; ++run) {
      for (int i = 0; i < kPerRun; ++i) every.push_back(key_of(tag, run, i));
    }
  }
  const auto got = b.get(every);
  for (std::size_t i = 0; i < every.size(); ++i) EXPECT_EQ(got[i], payload_of(every[i])) << every[i];
}

}  // namespace
}  // namespace tolv::cache
