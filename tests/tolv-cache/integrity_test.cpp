// What the cache does with damage it did not write: payloads altered behind its back miss
// and heal, and a file SQLite reports damaged is set aside, only when nobody else holds it.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "raw_db.hpp"
#include "support/temp_dir.hpp"
#include "tolv/cache/cache.hpp"
#include "tolv/cache/corrupt_store.hpp"
#include "tolv/cache/payload_seal.hpp"
#include "tolv/log/receiver.hpp"

namespace tolv::cache {
namespace {

namespace fs = std::filesystem;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::size_t count_of(const std::string& text, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

void exec_on(const fs::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "") << sql;
  sqlite3_free(err);
  sqlite3_close(db);
}

using testing::root_page;
using testing::scribble_page;

TEST(PayloadSeal, OpensOnlyTheBytesSealedAtTheSameAddress) {
  const Bytes payload = bytes_of("[{\"rule\":\"SYS007\"}]");
  const Bytes stored = seal_payload({"repo_rule", "engine|graph", "SYS007"}, payload);
  ASSERT_EQ(stored.size(), kSealSize + payload.size());
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), stored.begin() + kSealSize));
  const auto opened = open_sealed({"repo_rule", "engine|graph", "SYS007"}, stored);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(Bytes(opened->begin(), opened->end()), payload);

  // Every flipped bit, in the seal or the payload, and every cut is refused.
  for (std::size_t bit = 0; bit < stored.size() * 8; ++bit) {
    Bytes flipped = stored;
    flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    EXPECT_FALSE(open_sealed({"repo_rule", "engine|graph", "SYS007"}, flipped)) << bit;
  }
  for (std::size_t size = 0; size < stored.size(); ++size) {
    EXPECT_FALSE(open_sealed({"repo_rule", "engine|graph", "SYS007"}, std::span(stored).first(size))) << size;
  }
  // Another row's address, even one that only moves a byte between its parts.
  EXPECT_FALSE(open_sealed({"repo_rule", "engine|graph", "SYS008"}, stored));
  EXPECT_FALSE(open_sealed({"repo_rule", "engine|grap", "hSYS007"}, stored));
  EXPECT_FALSE(open_sealed({"findings", "engine|graph", "SYS007"}, stored));

  // An empty payload is a seal alone.
  const Bytes empty = seal_payload({"a"}, {});
  EXPECT_EQ(empty.size(), kSealSize);
  ASSERT_TRUE(open_sealed({"a"}, empty).has_value());
  EXPECT_TRUE(open_sealed({"a"}, empty)->empty());
}

// Each table's payload is checked on read: a payload replaced, altered by one letter or
// moved from another row misses with a warn event, and the next store overwrites it.
TEST(CacheIntegrity, APayloadAlteredBehindTheCacheMissesAndTheNextStoreHeals) {
  const tolv::testing::TempDir dir;
  const fs::path file = dir.path() / "cache.sqlite";
  const FindingsKey fk{"d1", "MDL019", "side", 1};
  const FindingsKey other{"d2", "MDL019", "side", 1};
  const Bytes payload = bytes_of("[{\"rule\":\"MDL019\",\"message\":\"missing\"}]");
  struct Table {
    const char* name;
    const char* op;
    const char* column;
    const char* where;
    const char* other_where;
  } tables[] = {
      {"findings", "get_findings", "payload", "file_digest = 'd1'", "file_digest = 'd2'"},
      {"repo_rule", "get_repo_rule", "payload", "rule_id = 'SYS007'", "rule_id = 'SYS001'"},
      {"artifacts", "get_artifact", "bytes", "key = 'k1:p'", "key = 'k2:p'"},
  };
  const struct {
    const char* what;
    std::string update;  // the new value of the column, in SQL
  } damages[] = {
      {"a bare payload", "CAST('[]' AS BLOB)"},
      {"one letter changed", "CAST(replace(CAST({col} AS TEXT), 'missing', 'mussing') AS BLOB)"},
      {"cut short", "substr({col}, 1, length({col}) - 1)"},
      {"another row's payload", "(SELECT {col} FROM {table} WHERE {other})"},
  };
  ResultCache cache = open_cache(dir.path(), kBusyTimeout);
  ASSERT_TRUE(cache.connected());
  cache.set_engine("engine");
  const auto store = [&](const Table& t) {
    if (std::string(t.name) == "findings") {
      cache.put_findings(fk, payload);
      cache.put_findings(other, bytes_of("[]"));
    } else if (std::string(t.name) == "repo_rule") {
      cache.put_repo_rule("graph", "SYS007", payload);
      cache.put_repo_rule("graph", "SYS001", bytes_of("[]"));
    } else {
      cache.put_artifact({"k1", "p"}, payload);
      cache.put_artifact({"k2", "p"}, bytes_of("[]"));
    }
  };
  const auto read = [&](const Table& t) -> std::optional<Bytes> {
    if (std::string(t.name) == "findings") return cache.get_findings(fk);
    if (std::string(t.name) == "repo_rule") return cache.get_repo_rule("graph", "SYS007");
    return cache.get_artifact({"k1", "p"});
  };
  for (const Table& t : tables) {
    for (const auto& d : damages) {
      SCOPED_TRACE(std::string(t.name) + ": " + d.what);
      store(t);
      EXPECT_EQ(read(t), payload);
      std::string value = d.update;
      for (const auto& [from, to] : {std::pair<std::string, std::string>{"{col}", t.column},
                                     {"{table}", t.name}, {"{other}", t.other_where}}) {
        for (std::size_t at = value.find(from); at != std::string::npos; at = value.find(from)) value.replace(at, from.size(), to);
      }
      exec_on(file, std::string("UPDATE ") + t.name + " SET " + t.column + " = " + value + " WHERE " + t.where);
      {
        log::LogCapture capture("debug");
        EXPECT_EQ(read(t), std::nullopt);
        EXPECT_TRUE(capture.contains(std::string("cache operation failed op=\"") + t.op +
                                     "\" err=\"the stored payload does not match its seal\""))
            << capture.text();
      }
      store(t);
      EXPECT_EQ(read(t), payload);
    }
  }

  // A batch refuses the same rows, as failures its caller reports.
  exec_on(file, "UPDATE findings SET payload = CAST('[]' AS BLOB) WHERE file_digest = 'd1'");
  const FindingsKey keys[] = {fk, other};
  const std::vector<FindingsRow> rows = cache.get_findings_batch(keys);
  EXPECT_FALSE(rows[0].payload.has_value());
  EXPECT_EQ(rows[0].failure, "the stored payload does not match its seal");
  EXPECT_EQ(rows[1].payload, bytes_of("[]"));
}

// A file that is no database at all: the open sets it aside with its companions (those of
// an earlier set-aside are replaced), warns once, and goes on with a fresh file.
TEST(CorruptStore, AFileThatIsNoDatabaseIsSetAsideAndAFreshOneUsed) {
  const tolv::testing::TempDir dir;
  dir.write("cache.sqlite", std::string(8192, 'x'));
  dir.write("cache.sqlite-wal", "old log");
  dir.write("cache.sqlite.corrupt-shm", "from an earlier set-aside");
  log::LogCapture capture("debug");
  ResultCache cache = open_cache(dir.path(), kBusyTimeout);
  ASSERT_TRUE(cache.connected()) << capture.text();
  EXPECT_EQ(count_of(capture.text(), "corrupt cache database set aside"), 1u) << capture.text();
  EXPECT_TRUE(capture.contains("err=\"wal: file is not a database\"")) << capture.text();
  EXPECT_FALSE(capture.contains("null cache")) << capture.text();
  EXPECT_EQ(dir.read("cache.sqlite.corrupt"), std::string(8192, 'x'));
  EXPECT_EQ(dir.read("cache.sqlite.corrupt-wal"), "old log");
  // The shared memory SQLite made beside that log went with it.
  EXPECT_NE(dir.read("cache.sqlite.corrupt-shm"), "from an earlier set-aside");

  cache.put_repo_rule("g", "SYS007", bytes_of("[]"));
  EXPECT_EQ(cache.get_repo_rule("g", "SYS007"), bytes_of("[]"));
}

// Damage an operation meets: later operations miss without a word, the file is set aside
// when the cache is dropped, and the next open starts fresh. While another process holds
// the file, it stays where it is.
TEST(CorruptStore, DamageMetByAnOperationSetsTheFileAsideOnlyWhenNobodyElseHoldsIt) {
  const tolv::testing::TempDir dir;
  const fs::path file = dir.path() / "cache.sqlite";
  const FindingsKey fk{"d1", "SYS001", "side", 1};
  {
    ResultCache cache = open_cache(dir.path(), kBusyTimeout);
    for (int i = 0; i < 200; ++i) cache.put_findings({"d" + std::to_string(i), "SYS001", "side", 1}, bytes_of("[]"));
    cache.put_repo_rule("g", "SYS007", bytes_of("[]"));
  }
  const int page = root_page(file, "findings");
  ASSERT_GT(page, 1);
  scribble_page(file, page);

  // Another process reads the file and holds it open until told to go.
  int go[2];
  int ready[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_exec(db, "SELECT COUNT(*) FROM schema_version", nullptr, nullptr, nullptr);
    char c = 'r';
    if (write(ready[1], &c, 1) != 1) _exit(1);
    if (read(go[0], &c, 1) != 1) _exit(1);
    sqlite3_close(db);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  {
    log::LogCapture capture("debug");
    {
      ResultCache cache = open_cache(dir.path(), kBusyTimeout);
      ASSERT_TRUE(cache.connected());
      EXPECT_EQ(cache.get_findings(fk), std::nullopt);
      EXPECT_TRUE(capture.contains("op=\"get_findings\" err=\"database disk image is malformed\"")) << capture.text();
      // The rest of the run leaves the file alone.
      EXPECT_EQ(cache.get_repo_rule("g", "SYS007"), std::nullopt);
      cache.put_repo_rule("g", "SYS008", bytes_of("[]"));
      EXPECT_EQ(count_of(capture.text(), "cache operation failed"), 1u) << capture.text();
    }
    EXPECT_EQ(count_of(capture.text(), "corrupt cache database left in place while in use"), 1u) << capture.text();
    EXPECT_FALSE(fs::exists(dir.path() / "cache.sqlite.corrupt"));
  }
  ASSERT_EQ(write(go[1], "g", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  {
    log::LogCapture capture("debug");
    {
      ResultCache cache = open_cache(dir.path(), kBusyTimeout);
      EXPECT_EQ(cache.get_findings(fk), std::nullopt);
    }
    EXPECT_EQ(count_of(capture.text(), "corrupt cache database set aside"), 1u) << capture.text();
  }
  EXPECT_TRUE(fs::exists(dir.path() / "cache.sqlite.corrupt"));
  log::LogCapture capture("debug");
  ResultCache fresh = open_cache(dir.path(), kBusyTimeout);
  EXPECT_TRUE(capture.contains("cache schema migrated from=0 to=1")) << capture.text();
  EXPECT_EQ(fresh.get_findings(fk), std::nullopt);
  fresh.put_findings(fk, bytes_of("[]"));
  EXPECT_EQ(fresh.get_findings(fk), bytes_of("[]"));
  EXPECT_FALSE(capture.contains("corrupt")) << capture.text();
}

// Another connection of the same process counts as another user too, and a file whose
// name has been given to another file is never renamed.
TEST(CorruptStore, SetAsideLeavesAFileInUseOrAlreadyReplacedWhereItIs) {
  const tolv::testing::TempDir dir;
  const fs::path file = dir.path() / "cache.sqlite";
  exec_on(file, "PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES (1);");
  const auto open_read = [&](const fs::path& path) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "SELECT * FROM t", nullptr, nullptr, nullptr), SQLITE_OK);
    return db;
  };

  sqlite3* other = open_read(file);
  EXPECT_EQ(set_aside_corrupt_store(open_read(file), file).outcome, SetAsideOutcome::InUse);
  sqlite3_close(other);
  EXPECT_TRUE(fs::exists(file));

  sqlite3* db = open_read(file);
  fs::rename(file, dir.path() / "moved.sqlite");
  exec_on(file, "CREATE TABLE fresh(x)");
  EXPECT_EQ(set_aside_corrupt_store(db, file).outcome, SetAsideOutcome::Moved);
  EXPECT_TRUE(fs::exists(file));
  EXPECT_FALSE(fs::exists(set_aside_path(file)));

  EXPECT_EQ(set_aside_corrupt_store(open_read(dir.path() / "moved.sqlite"), dir.path() / "moved.sqlite").outcome,
            SetAsideOutcome::SetAside);
  EXPECT_TRUE(fs::exists(dir.path() / "moved.sqlite.corrupt"));
  EXPECT_FALSE(fs::exists(dir.path() / "moved.sqlite"));

  for (int code : {SQLITE_CORRUPT, SQLITE_NOTADB, SQLITE_CORRUPT_INDEX}) EXPECT_TRUE(reports_corrupt_store(code));
  for (int code : {SQLITE_OK, SQLITE_BUSY, SQLITE_IOERR, SQLITE_ERROR}) EXPECT_FALSE(reports_corrupt_store(code));
}

}  // namespace
}  // namespace tolv::cache
