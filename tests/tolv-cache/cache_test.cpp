/*
 * Checks the result cache against real SQLite files in temporary directories. Most tests write
 * through a ResultCache and then read or alter the same file over a second, raw connection, so
 * that both the answers and the stored rows are compared. Failures come back as misses or as an
 * unconnected cache, so a LogCapture around the calls shows which step failed. Block scopes
 * matter: they decide when a cache closes, and closing is what trims the tables.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "raw_db.hpp"
#include "support/temp_dir.hpp"
#include "tolv/base/digest.hpp"
#include "tolv/cache/cache.hpp"
#include "tolv/cache/payload_seal.hpp"
#include "tolv/log/receiver.hpp"

namespace tolv::cache {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

using testing::Raw;

TEST(CacheLocation, SharedBelowTheGitCommonDirectoryElseTheStateDirectory) {
  const tolv::testing::TempGitRepo repo;
  repo.write("a.txt", "a");
  repo.commit_all();
  // Resolved first because git_common_dir returns a resolved path; a temporary directory reached
  // through a link would otherwise compare unequal.
  const fs::path common = fs::canonical(repo.path() / ".git");
  EXPECT_EQ(git_common_dir(repo.path()), common);

  // A linked worktree: `.git` is a file naming its git directory, whose commondir points back.
  const fs::path linked = repo.path().parent_path() / (repo.path().filename().string() + "-linked");
  repo.git({"worktree", "add", "-q", linked.string()});
  EXPECT_EQ(git_common_dir(linked), common);
  {
    // This cache stays open while the linked worktree's cache opens, so the row is read over a
    // second connection to the same file.
    ResultCache main_cache = select_cache_dir(repo.path(), ".quorvel");
    ASSERT_TRUE(main_cache.connected());
    main_cache.put_repo_rule("g", "MDL001", bytes_of("[]"));
    const ResultCache linked_cache = select_cache_dir(linked, ".quorvel");
    EXPECT_EQ(linked_cache.get_repo_rule("g", "MDL001"), bytes_of("[]"));
  }
  EXPECT_TRUE(fs::exists(common / "nerl/cache/quorvel/cache.sqlite"));
  EXPECT_FALSE(fs::exists(linked / ".quorvel"));
  // The worktree lies beside the repository, not inside it, so the fixture's own cleanup would
  // leave it behind.
  fs::remove_all(linked);

  // A relative gitdir without commondir: that git directory is the common one.
  const tolv::testing::TempDir dir;
  fs::create_directories(dir.path() / "store/gd");
  // The spaces and the newline around the path must be trimmed, and the relative path starts at
  // the directory holding `.git`: wt/../store/gd is store/gd.
  dir.write("wt/.git", "  gitdir: ../store/gd \n");
  EXPECT_EQ(git_common_dir(dir.path() / "wt"), fs::canonical(dir.path() / "store/gd"));
  // No prefix, a missing target, no `.git`: the state directory.
  dir.write("np/.git", "../store/gd\n");
  dir.write("gone/.git", "gitdir: ../nowhere\n");
  for (const char* root : {"np", "gone", "store"}) {
    EXPECT_EQ(git_common_dir(dir.path() / root), std::nullopt) << root;
    const ResultCache cache = select_cache_dir(dir.path() / root, ".quorvel");
    EXPECT_TRUE(cache.connected());
    EXPECT_TRUE(fs::exists(dir.path() / root / ".quorvel/cache.sqlite")) << root;
  }
}

TEST(CacheOpen, AFreshDatabaseIsMigratedOnceAndAHigherVersionIsUsedAsIs) {
  // Pins the migration text by its length and first character, so an edit that changes its size
  // fails here.
  EXPECT_EQ(migration_1_script().size(), 627u);
  EXPECT_EQ(migration_1_script().front(), '\n');
  const tolv::testing::TempDir dir;
  {
    log::LogCapture capture("debug");
    const ResultCache cache = open_cache(dir.path(), kBusyTimeout);
    ASSERT_TRUE(cache.connected());
    EXPECT_TRUE(capture.contains("tolv_cache: cache schema migrated from=0 to=1")) << capture.text();
    EXPECT_TRUE(capture.contains("tolv_cache: cache opened dir=")) << capture.text();
  }
  Raw raw(dir.path() / "cache.sqlite");
  EXPECT_EQ(raw.column("SELECT version FROM schema_version"), std::vector<std::string>{"1"});
  EXPECT_EQ(raw.column("PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  // The second argument picks the result column: table_info puts the column's name at index 1,
  // after its number.
  EXPECT_EQ(raw.column("PRAGMA table_info(artifacts)", 1),
            (std::vector<std::string>{"key", "producer", "bytes", "created_at"}));
  EXPECT_EQ(raw.column("PRAGMA table_info(findings)", 1),
            (std::vector<std::string>{"file_digest", "rule_id", "rule_version", "side_input_digest", "payload"}));
  EXPECT_EQ(raw.column("PRAGMA table_info(repo_rule)", 1),
            (std::vector<std::string>{"graph_digest", "rule_id", "payload"}));
  {
    log::LogCapture capture("debug");
    EXPECT_TRUE(open_cache(dir.path(), kBusyTimeout).connected());
    EXPECT_FALSE(capture.contains("migrated")) << capture.text();
  }
  // Imitates a file left by a newer schema. Opening it must neither migrate nor refuse it, so the
  // version has to read 2 again at the end, and the missing table has to surface only when an
  // operation needs it.
  raw.exec("UPDATE schema_version SET version = 2; DROP TABLE repo_rule;");
  {
    log::LogCapture capture("debug");
    ResultCache cache = open_cache(dir.path(), kBusyTimeout);
    EXPECT_TRUE(cache.connected());
    EXPECT_FALSE(capture.contains("migrated"));
    // The table a newer schema dropped is simply a failing operation.
    EXPECT_EQ(cache.get_repo_rule("g", "SYS001"), std::nullopt);
    EXPECT_TRUE(capture.contains("cache operation failed op=\"get_repo_rule\" err=\"no such table: repo_rule\""))
        << capture.text();
  }
  EXPECT_EQ(raw.column("SELECT version FROM schema_version"), std::vector<std::string>{"2"});
}

TEST(CacheOpen, EveryFailingStepGivesTheNullCacheWithItsPrefix) {
  const tolv::testing::TempDir dir;
  // A regular file where a parent directory is expected makes "file/sub" impossible to create.
  dir.write("file", "x");
  dir.write("garbage/cache.sqlite", std::string(4096, 'g'));
  fs::create_directories(dir.path() / "elsewhere");
  fs::create_directories(dir.path() / "linked");
  // The link's target does not exist, so an open that followed the link would create
  // elsewhere/real.sqlite. The check after the loop shows that it did not.
  fs::create_symlink(dir.path() / "elsewhere/real.sqlite", dir.path() / "linked/cache.sqlite");
  const std::vector<std::pair<fs::path, std::string>> cases = {
      {dir.path() / "file/sub", "create dir: "},
      {dir.path() / "linked", "open: "},
  };
  for (const auto& [where, prefix] : cases) {
    log::LogCapture capture("debug");
    ResultCache cache = open_cache(where, kBusyTimeout);
    EXPECT_FALSE(cache.connected()) << where;
    EXPECT_TRUE(capture.contains("cache unavailable; using null cache dir=\"" + where.string() + "\" err=\"" +
                                 prefix))
        << capture.text();
    // Even the null cache carries an engine key, the fingerprint of the running program, so
    // callers can build keys without asking whether the cache is connected.
    EXPECT_EQ(cache.engine_key(), engine_fingerprint());
  }
  EXPECT_FALSE(fs::exists(dir.path() / "elsewhere/real.sqlite"));
  // A file that is no database fails the "wal" step, and is then set aside for a fresh
  // one rather than given up on.
  {
    log::LogCapture capture("debug");
    EXPECT_TRUE(open_cache(dir.path() / "garbage", kBusyTimeout).connected());
    EXPECT_TRUE(capture.contains("err=\"wal: file is not a database\"")) << capture.text();
  }
  EXPECT_EQ(dir.read("garbage/cache.sqlite.corrupt"), std::string(4096, 'g'));

  // A state directory that is a link is never used.
  fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "repo-state");
  fs::create_directories(dir.path() / "repo");
  // Renaming moves the link itself, not the directory it points to, so repo/.quorvel becomes a
  // link to "elsewhere". The directory "repo" has no `.git`, which leads the selection to this
  // state directory.
  fs::rename(dir.path() / "repo-state", dir.path() / "repo/.quorvel");
  EXPECT_FALSE(select_cache_dir(dir.path() / "repo", ".quorvel").connected());
  EXPECT_TRUE(fs::is_empty(dir.path() / "elsewhere"));

  // Root is not held back by permission bits, so for root the directory would still be writable
  // and the open would succeed.
  if (::geteuid() != 0) {
    fs::create_directories(dir.path() / "ro");
    fs::permissions(dir.path() / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(open_cache(dir.path() / "ro", kBusyTimeout).connected());
  }
}

TEST(CacheOpen, ALockedDatabaseIsRetriedThenGivenUp) {
  const tolv::testing::TempDir dir;
  Raw holder(dir.path() / "cache.sqlite");
  // The exclusive transaction keeps other connections from switching the file to write-ahead
  // logging. The open below therefore retries within its 200 ms and then gives up in the "wal"
  // step. A busy file is not set aside as a damaged one would be, and the holder can still commit.
  holder.exec("CREATE TABLE t(x); BEGIN EXCLUSIVE; INSERT INTO t VALUES (1);");
  log::LogCapture capture("debug");
  const ResultCache cache = open_cache(dir.path(), 200ms);
  EXPECT_FALSE(cache.connected());
  EXPECT_TRUE(capture.contains("tolv_cache: cache database busy; retrying")) << capture.text();
  EXPECT_TRUE(capture.contains("err=\"wal: ")) << capture.text();
  holder.exec("COMMIT");
}

TEST(CacheOperations, KeysCarryTheEngineAndTheNewestWriteWins) {
  const tolv::testing::TempDir dir;
  ResultCache cache = open_cache(dir.path(), kBusyTimeout);
  ASSERT_TRUE(cache.connected());
  // A fixed clock makes created_at predictable; the raw query below expects exactly 1700000000.
  cache.set_clock(std::make_shared<time::FixedClock>(time::Stamp{1700000000, 0}));
  cache.set_engine("engine-a");
  const FindingsKey fk{"d1", "SYS001", "side", 1};
  cache.put_findings(fk, bytes_of("first"));
  cache.put_findings(fk, bytes_of("second"));
  cache.put_artifact({"abc", "bind/1"}, bytes_of(""));
  cache.put_repo_rule("graph", "MDL003", bytes_of("[]"));
  EXPECT_EQ(cache.get_findings(fk), bytes_of("second"));
  // An empty payload is a hit with no bytes, which callers must keep apart from the nullopt of a
  // miss.
  EXPECT_EQ(cache.get_artifact({"abc", "bind/1"}), Bytes{});
  EXPECT_EQ(cache.get_artifact({"abc", "bind/2"}), std::nullopt);
  EXPECT_EQ(cache.get_findings({"d1", "SYS001", "side", 2}), std::nullopt);

  // Changing the engine deletes nothing. The rows of engine-a stay in the file and merely stop
  // matching, because the lookup now asks for "engine-b|side".
  cache.set_engine("engine-b");
  EXPECT_EQ(cache.get_findings(fk), std::nullopt);
  EXPECT_EQ(cache.get_repo_rule("graph", "MDL003"), std::nullopt);

  Raw raw(dir.path() / "cache.sqlite");
  // One row for two stores shows that the second replaced the first. The engine is joined to the
  // side input with '|'.
  EXPECT_EQ(raw.column("SELECT side_input_digest FROM findings"), std::vector<std::string>{"engine-a|side"});
  EXPECT_EQ(raw.column("SELECT graph_digest FROM repo_rule"), std::vector<std::string>{"engine-a|graph"});
  // An artifact's key is its digest and producer joined by ':'; unlike the other two tables, it
  // has no engine in it.
  EXPECT_EQ(raw.column("SELECT key || ' ' || created_at FROM artifacts"),
            std::vector<std::string>{"abc:bind/1 1700000000"});
  // A value of another type in a crafted file is a logged miss.
  raw.exec("UPDATE findings SET payload = 'text'");
  // Back to the engine that wrote the row; under engine-b the lookup would miss before reaching
  // the altered payload, and nothing would be logged.
  cache.set_engine("engine-a");
  log::LogCapture capture("debug");
  EXPECT_EQ(cache.get_findings(fk), std::nullopt);
  EXPECT_TRUE(capture.contains("cache operation failed op=\"get_findings\"")) << capture.text();
}

// An artifact spans many overflow pages and reads back byte for byte; a value of another
// type in a crafted file is a logged miss, and an absent row a silent one.
TEST(CacheOperations, ArtifactsReadBackWholeAndCraftedValuesMiss) {
  const tolv::testing::TempDir dir;
  ResultCache cache = open_cache(dir.path(), kBusyTimeout);
  ASSERT_TRUE(cache.connected());
  Bytes large(5 * 1024 * 1024 + 17);
  // The first term repeats every 256 bytes; the second adds one for each 4096 bytes. Byte 0 is 0
  // and byte 4096 is 1, so neighbouring 4096-byte stretches differ and swapping them would show.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 131 + i / 4096);
  cache.put_artifact({"big", "bind/1"}, large);
  EXPECT_EQ(cache.get_artifact({"big", "bind/1"}), large);

  Raw raw(dir.path() / "cache.sqlite");
  // A value as SQL: the bytes sealed for the row "a:p", as the cache stores them.
  const auto sealed = [](const Bytes& bytes) {
    std::string hex = "x'" + base::to_hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return hex + "'";
  };
  // The seal covers the table and the row key as well as the bytes. That is why the case sealed
  // for "b:p" must fail when it is stored in row "a:p".
  const auto sealed_for_row = [&](const Bytes& bytes) { return sealed(seal_payload({"artifacts", "a:p"}, bytes)); };
  // The type is judged before the seal: text and a number report "not bytes", while blobs without
  // a matching seal, even an empty one, report the mismatch. The sealed empty and all-zero
  // payloads must still read back, so neither may be taken for a missing value.
  const struct {
    std::string value;  // SQL of the stored value
    Bytes bytes;
    const char* err;  // nullptr: read back as `bytes`
  } cases[] = {
      {sealed_for_row(Bytes{0x00, 0xff}), Bytes{0x00, 0xff}, nullptr},
      {sealed_for_row(Bytes(3, 0)), Bytes(3, 0), nullptr},
      {sealed_for_row(Bytes{}), Bytes{}, nullptr},
      {sealed(seal_payload({"artifacts", "b:p"}, Bytes{1})), {}, "the stored payload does not match its seal"},
      {"x'00ff'", {}, "the stored payload does not match its seal"},
      {"zeroblob(3)", {}, "the stored payload does not match its seal"},
      {"x''", {}, "the stored payload does not match its seal"},
      {"'text'", {}, "the stored value is not bytes"},
      {"42", {}, "the stored value is not bytes"},
  };
  for (const auto& c : cases) {
    // Replaces the same row for each case from outside the cache, so the next read has to fetch
    // the value from the file.
    raw.exec("INSERT OR REPLACE INTO artifacts VALUES ('a:p', 'p', " + c.value + ", 0)");
    log::LogCapture capture("debug");
    const std::optional<Bytes> got = cache.get_artifact({"a", "p"});
    if (c.err == nullptr) {
      EXPECT_EQ(got, c.bytes) << c.value;
      EXPECT_EQ(capture.text(), "") << c.value;
    } else {
      EXPECT_EQ(got, std::nullopt) << c.value;
      EXPECT_TRUE(capture.contains(std::string("cache operation failed op=\"get_artifact\" err=\"") + c.err + "\""))
          << c.value << capture.text();
    }
  }
  log::LogCapture capture("debug");
  EXPECT_EQ(cache.get_artifact({"none", "p"}), std::nullopt);
  EXPECT_EQ(capture.text(), "");
}

TEST(CacheOperations, ABatchReadsEveryKeyAsOneReadWouldAndLogsAFailureOnlyWhenReported) {
  const tolv::testing::TempDir dir;
  ResultCache cache = open_cache(dir.path(), kBusyTimeout);
  ASSERT_TRUE(cache.connected());
  const FindingsKey one{"d1", "SYS001", "s", 1};
  const FindingsKey two{"d2", "SYS001", "s", 1};
  const FindingsKey text{"d3", "SYS001", "s", 1};
  const FindingsKey missing{"d4", "SYS001", "s", 1};
  cache.put_findings(one, bytes_of("[1]"));
  cache.put_findings(two, bytes_of(""));
  cache.put_findings(text, bytes_of("x"));
  Raw raw(dir.path() / "cache.sqlite");
  raw.exec("UPDATE findings SET payload = 'text' WHERE file_digest = 'd3'");

  log::LogCapture capture("debug");
  // Hits, misses and the altered row are mixed, which shows that results keep the order of the
  // keys. The last key differs from the first only in its version and must miss.
  const FindingsKey keys[] = {one, missing, text, two, {"d1", "SYS001", "s", 2}};
  const std::vector<FindingsRow> rows = cache.get_findings_batch(keys);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].payload, bytes_of("[1]"));
  EXPECT_EQ(rows[3].payload, Bytes{});
  // A row has three outcomes: a payload for a hit, neither field for a miss (1 and 4), and a
  // failure without payload for an unreadable value (2).
  for (std::size_t i : {1u, 2u, 4u}) EXPECT_FALSE(rows[i].payload.has_value()) << i;
  for (std::size_t i : {0u, 1u, 3u, 4u}) EXPECT_FALSE(rows[i].failure.has_value()) << i;
  EXPECT_EQ(rows[2].failure, "the stored value is not bytes");
  EXPECT_EQ(capture.text(), "");
  // A plain miss has no failure, so reporting it logs nothing. The batch itself stays silent and
  // leaves it to the caller to report a row, under the same operation name as a single read.
  cache.report_failure(rows[1]);
  EXPECT_EQ(capture.text(), "");
  cache.report_failure(rows[2]);
  EXPECT_TRUE(capture.contains("cache operation failed op=\"get_findings\" err=\"the stored value is not bytes\""))
      << capture.text();

  // The batch's read transaction has ended: a store lands at once for other connections.
  cache.put_findings(missing, bytes_of("[]"));
  EXPECT_EQ(raw.column("SELECT COUNT(*) FROM findings WHERE file_digest = 'd4'"), std::vector<std::string>{"1"});
  EXPECT_EQ(cache.get_findings_batch({}).size(), 0u);

  ResultCache null = null_cache();
  // The null cache still returns one row per key, so callers may index the result by key position.
  const std::vector<FindingsRow> none = null.get_findings_batch(keys);
  ASSERT_EQ(none.size(), 5u);
  for (const FindingsRow& row : none) EXPECT_FALSE(row.payload || row.failure);
}

TEST(CacheOperations, BatchesFromManyThreadsAtOnceEachSeeEveryStoredRowAndLaterStores) {
  const tolv::testing::TempDir dir;
  ResultCache cache = open_cache(dir.path(), kBusyTimeout);
  ASSERT_TRUE(cache.connected());
  cache.set_engine("engine-b");
  std::vector<FindingsKey> keys;
  for (int i = 0; i < 300; ++i) {
    keys.push_back({"d" + std::to_string(i), "SYS001", "s" + std::to_string(i % 7), 1});
    // Leaves out every third key: 200 of the 300 rows are stored and 100 must miss.
    if (i % 3 != 0) cache.put_findings(keys.back(), bytes_of("[" + std::to_string(i) + "]"));
  }
  const auto check_rows = [&](const std::vector<FindingsRow>& rows, int stored_every) {
    // A fatal assertion returns from this lambda only, which is enough to keep the loop from
    // indexing a result that is too short.
    ASSERT_EQ(rows.size(), keys.size());
    for (int i = 0; i < 300; ++i) {
      EXPECT_FALSE(rows[i].failure.has_value()) << i;
      if (i % stored_every != 0) {
        EXPECT_EQ(rows[i].payload, bytes_of("[" + std::to_string(i) + "]")) << i;
      } else {
        EXPECT_FALSE(rows[i].payload.has_value()) << i;
      }
    }
  };
  log::LogCapture capture("warn");
  // Sized before the threads start, so the references they capture stay valid, and each thread
  // writes only its own element.
  std::vector<std::vector<FindingsRow>> results(8);
  std::vector<std::thread> threads;
  for (auto& result : results) {
    threads.emplace_back([&cache, &keys, &result] {
      for (int round = 0; round < 5; ++round) result = cache.get_findings_batch(keys);
    });
  }
  for (std::thread& t : threads) t.join();
  for (const auto& rows : results) check_rows(rows, 3);

  // The connections that served those batches see rows stored after them, and a key of
  // another engine or version still misses.
  for (int i = 0; i < 300; i += 3) {
    // Adds the odd multiples of three. Row 3 is now stored while row 6 still misses, which is the
    // condition tested below.
    if (i % 2 != 0) cache.put_findings(keys[i], bytes_of("[" + std::to_string(i) + "]"));
  }
  std::vector<FindingsRow> later = cache.get_findings_batch(keys);
  for (int i = 0; i < 300; ++i) {
    const bool stored = i % 3 != 0 || i % 2 != 0;
    EXPECT_EQ(later[i].payload.has_value(), stored) << i;
  }
  cache.set_engine("engine-c");
  for (const FindingsRow& row : cache.get_findings_batch(keys)) EXPECT_FALSE(row.payload.has_value());
  cache.set_engine("engine-b");
  // Matches the stored key number 1 in everything but the version, since 1 % 7 gives "s1".
  const FindingsKey other_version{"d1", "SYS001", "s1", 2};
  EXPECT_FALSE(cache.get_findings_batch(std::span(&other_version, 1))[0].payload.has_value());
  EXPECT_EQ(capture.text(), "");
}

TEST(CacheOperations, TheNullCacheMissesAndLogsNothing) {
  ResultCache cache = null_cache();
  log::LogCapture capture("trace");
  cache.put_artifact({"a", "p"}, bytes_of("x"));
  cache.put_findings({"d", "R", "s", 1}, bytes_of("x"));
  cache.put_repo_rule("g", "R", bytes_of("x"));
  EXPECT_EQ(cache.get_artifact({"a", "p"}), std::nullopt);
  EXPECT_EQ(cache.get_findings({"d", "R", "s", 1}), std::nullopt);
  EXPECT_EQ(cache.get_repo_rule("g", "R"), std::nullopt);
  EXPECT_EQ(capture.text(), "");
}

TEST(CacheOperations, TwoConnectionsWritingAtOnceBothLand) {
  const tolv::testing::TempDir dir;
  ResultCache a = open_cache(dir.path(), kBusyTimeout);
  ResultCache b = open_cache(dir.path(), kBusyTimeout);
  const auto writer = [](ResultCache& cache, char tag) {
    // The two writers use different keys, a0 to a49 and b0 to b49. A failed store does not reach
    // the caller, so the count of 100 rows is what proves that no write was lost to the other
    // connection's lock.
    for (int i = 0; i < 50; ++i) cache.put_repo_rule(std::string(1, tag) + std::to_string(i), "R", bytes_of("[]"));
  };
  std::thread ta(writer, std::ref(a), 'a');
  std::thread tb(writer, std::ref(b), 'b');
  ta.join();
  tb.join();
  Raw raw(dir.path() / "cache.sqlite");
  EXPECT_EQ(raw.column("SELECT COUNT(*) FROM repo_rule"), std::vector<std::string>{"100"});
}

TEST(CacheGrowth, ADiscardedCacheKeepsOnlyTheNewestRowsPerTable) {
  const tolv::testing::TempDir dir;
  {
    ResultCache cache = open_cache(dir.path(), kBusyTimeout);
    // Stores ten rows more than the cap. Key 0 is then written again and becomes the newest, so
    // when the cache closes the ten oldest are keys 1 to 10. The cap counts per table, which
    // leaves the single repo_rule row alone.
    for (int i = 0; i < kArtifactRowCap + 10; ++i) cache.put_artifact({std::to_string(i), "p"}, bytes_of("x"));
    // Rewriting an old key renews it: it survives the trim.
    cache.put_artifact({"0", "p"}, bytes_of("y"));
    cache.put_repo_rule("g", "R", bytes_of("[]"));
  }
  Raw raw(dir.path() / "cache.sqlite");
  EXPECT_EQ(raw.column("SELECT COUNT(*) FROM artifacts"), std::vector<std::string>{std::to_string(kArtifactRowCap)});
  EXPECT_EQ(raw.column("SELECT COUNT(*) FROM artifacts WHERE key = '0:p'"), std::vector<std::string>{"1"});
  EXPECT_EQ(raw.column("SELECT COUNT(*) FROM artifacts WHERE key = '1:p'"), std::vector<std::string>{"0"});
  EXPECT_EQ(raw.column("SELECT COUNT(*) FROM repo_rule"), std::vector<std::string>{"1"});
}

// Each store supersedes the artifacts of its producer but the newest `keep` (itself
// included); an existing key is replaced and becomes the newest; other producers' rows
// stay.
TEST(CacheGrowth, ASupersedingStoreKeepsTheNewestArtifactsOfItsProducer) {
  const tolv::testing::TempDir dir;
  ResultCache cache = open_cache(dir.path(), kBusyTimeout);
  ASSERT_TRUE(cache.connected());
  EXPECT_EQ(cache.directory(), dir.path());
  EXPECT_EQ(null_cache().directory(), fs::path());
  cache.put_artifact({"o1", "other"}, bytes_of("o"));
  // Each step builds on the rows left by the one before. Storing d2 again moves it behind d3 and
  // d4, so d5 with keep 3 pushes out d3, not d2. Keep 0 still leaves the artifact just stored.
  const struct {
    const char* digest;
    std::int64_t keep;
    std::vector<std::string> kept;  // of producer "bind", oldest first
  } steps[] = {
      {"d1", 3, {"d1"}},
      {"d2", 3, {"d1", "d2"}},
      {"d3", 3, {"d1", "d2", "d3"}},
      {"d4", 3, {"d2", "d3", "d4"}},
      {"d2", 3, {"d3", "d4", "d2"}},
      {"d5", 3, {"d4", "d2", "d5"}},
      {"d6", 2, {"d5", "d6"}},
      {"d6", 2, {"d5", "d6"}},
      {"d7", 1, {"d7"}},
      {"d8", 0, {"d8"}},
  };
  Raw raw(dir.path() / "cache.sqlite");
  int stored = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string(step.digest) + " keep " + std::to_string(step.keep));
    const Bytes bytes = bytes_of("bytes " + std::to_string(++stored));
    // Takes turns between the three ways to store, starting with the in-place one at 1, then the
    // sealed one at 2 and the plain one at 3. All must leave the same rows and read back the same
    // bytes.
    if (stored % 3 == 0) {
      cache.put_artifact_superseding({step.digest, "bind"}, bytes, step.keep);
    } else if (stored % 3 == 1) {
      // Sealed in the room in front of the payload, which stays as it was.
      Bytes room(kSealSize + bytes.size(), 0);
      std::copy(bytes.begin(), bytes.end(), room.begin() + kSealSize);
      cache.put_artifact_superseding_in_place({step.digest, "bind"}, room, step.keep);
      EXPECT_EQ(Bytes(room.begin() + kSealSize, room.end()), bytes);
    } else {
      // Sealed by its writer, in two pieces.
      PayloadSealer sealer = ResultCache::artifact_sealer({step.digest, "bind"});
      const std::size_t half = bytes.size() / 2;
      // Feeding the payload in two pieces must give the same seal as feeding it whole, or the read
      // below would miss. The stored form is the seal followed by the payload.
      sealer.update(std::span(bytes).first(half)).update(std::span(bytes).subspan(half));
      const base::Digest32 seal = sealer.finish();
      Bytes sealed(seal.begin(), seal.end());
      sealed.insert(sealed.end(), bytes.begin(), bytes.end());
      cache.put_artifact_superseding_sealed({step.digest, "bind"}, sealed, step.keep);
    }
    EXPECT_EQ(cache.get_artifact({step.digest, "bind"}), bytes);
    std::vector<std::string> kept;
    // Ordering by rowid lists the rows from the oldest write to the newest, because a replaced row
    // gets a new, higher rowid. The key "d1:bind" is cut at the colon to give "d1".
    for (const std::string& key : raw.column("SELECT key FROM artifacts WHERE producer = 'bind' ORDER BY rowid")) {
      kept.push_back(key.substr(0, key.find(':')));
    }
    EXPECT_EQ(kept, step.kept);
    EXPECT_EQ(cache.get_artifact({"o1", "other"}), bytes_of("o"));
  }
  // Dropped ahead of a store: the others but the newest one go, the key itself and other
  // producers stay, and the store that follows has nothing left to drop.
  cache.put_artifact_superseding({"d9", "bind"}, bytes_of("9"), 3);
  cache.put_artifact_superseding({"d10", "bind"}, bytes_of("10"), 3);
  // The rows are now d8, d9 and d10. Apart from d10 itself only the newest other one stays, so d8
  // goes.
  cache.drop_superseded_artifacts({"d10", "bind"}, 1);
  EXPECT_EQ(raw.column("SELECT key FROM artifacts WHERE producer = 'bind' ORDER BY rowid").size(), 2u);
  EXPECT_EQ(cache.get_artifact({"d9", "bind"}), bytes_of("9"));
  // d11 is not stored yet, so d9 and d10 both count as others and only d10 stays. The store of d11
  // with keep 2 then finds just the one row it may keep.
  cache.drop_superseded_artifacts({"d11", "bind"}, 1);
  EXPECT_EQ(cache.get_artifact({"d9", "bind"}), std::nullopt);
  EXPECT_EQ(cache.get_artifact({"d10", "bind"}), bytes_of("10"));
  cache.put_artifact_superseding({"d11", "bind"}, bytes_of("11"), 2);
  EXPECT_EQ(raw.column("SELECT key FROM artifacts WHERE producer = 'bind' ORDER BY rowid").size(), 2u);
  EXPECT_EQ(cache.get_artifact({"o1", "other"}), bytes_of("o"));
  // A payload sealed for another key is stored but never read back.
  {
    const base::Digest32 seal = ResultCache::artifact_sealer({"d13", "bind"}).update(bytes_of("13")).finish();
    Bytes sealed(seal.begin(), seal.end());
    const Bytes payload = bytes_of("13");
    sealed.insert(sealed.end(), payload.begin(), payload.end());
    cache.put_artifact_superseding_sealed({"d14", "bind"}, sealed, 3);
    EXPECT_EQ(cache.get_artifact({"d14", "bind"}), std::nullopt);
    // The same bytes read back once they are stored under the key they were sealed for, so the
    // miss above came from the key alone.
    cache.put_artifact_superseding_sealed({"d13", "bind"}, sealed, 3);
    EXPECT_EQ(cache.get_artifact({"d13", "bind"}), payload);
  }
  // A room shorter than a seal holds no payload: nothing is stored.
  Bytes short_room(kSealSize - 1, 0);
  cache.put_artifact_superseding_in_place({"d12", "bind"}, short_room, 2);
  EXPECT_EQ(cache.get_artifact({"d12", "bind"}), std::nullopt);
  // Had the short store gone through with keep 2, d11 would have been pushed out. Reading it shows
  // that the refused store dropped nothing either.
  EXPECT_EQ(cache.get_artifact({"d11", "bind"}), bytes_of("11"));
  // The null cache stores nothing.
  ResultCache null = null_cache();
  null.put_artifact_superseding({"d1", "bind"}, bytes_of("x"), 3);
  null.drop_superseded_artifacts({"d1", "bind"}, 1);
  EXPECT_EQ(null.get_artifact({"d1", "bind"}), std::nullopt);
}

// A large store neither checkpoints at its commit nor when the cache closes: the log
// holds it until the next writer's checkpoint, and readers read it there.
TEST(CacheGrowth, ALargeStoreStaysInTheLogUntilACheckpoint) {
  const tolv::testing::TempDir dir;
  const fs::path db = dir.path() / "cache.sqlite";
  const fs::path log = dir.path() / "cache.sqlite-wal";
  const Bytes big(8u << 20, 'x');
  {
    ResultCache cache = open_cache(dir.path(), kBusyTimeout);
    ASSERT_TRUE(cache.connected());
    cache.put_artifact_superseding({"d1", "bind"}, big, 2);
  }
  ASSERT_TRUE(fs::exists(log));
  // The cache is closed here, and SQLite would normally empty the log when the last connection
  // closes. A log larger than the payload beside a smaller database file shows that the bytes were
  // not moved.
  EXPECT_GT(fs::file_size(log), big.size());
  EXPECT_LT(fs::file_size(db), big.size());
  ResultCache cache = open_cache(dir.path(), kBusyTimeout);
  EXPECT_EQ(cache.get_artifact({"d1", "bind"}), big);
  // Copies the logged pages into the database file, which only now grows past 8 MiB; the artifact
  // must read the same before and after.
  cache.checkpoint();
  EXPECT_GT(fs::file_size(db), big.size());
  EXPECT_EQ(cache.get_artifact({"d1", "bind"}), big);
  null_cache().checkpoint();
}

TEST(EngineFingerprint, NamesTheExecutableSizeAndModificationTime) {
  const std::string& fp = engine_fingerprint();
  // Equal addresses show that both calls return the same string, not one built anew.
  EXPECT_EQ(&fp, &engine_fingerprint());
  ASSERT_EQ(fp.rfind("tolv-cache/0.532.0/rows-v2/exe:", 0), 0u) << fp;
  // What follows the fixed prefix starts with the executable's size and a dash. A program of
  // another size thus gets another default engine key, and findings stored under the old one miss.
  const std::string variable = fp.substr(std::string("tolv-cache/0.532.0/rows-v2/exe:").size());
  const auto size = fs::file_size("/proc/self/exe");
  EXPECT_EQ(variable.rfind(std::to_string(size) + "-", 0), 0u) << fp;
}

}  // namespace
}  // namespace tolv::cache
