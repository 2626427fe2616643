// What the result cache may change in a check's document: nothing but `elapsed_ms`,
// whether the run is cold or warm and whatever was done to the cache file in between.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixtures.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tolv::testing::ProgramRun;

ProgramRun check_in(const fs::path& dir) {
  tolv::testing::RunOptions options;
  options.cwd = dir;
  options.env = {{"NERL_LOG", std::nullopt}, {"NO_COLOR", std::nullopt}};
  return tolv::testing::run_quorvel({"--json", "check"}, options);
}

// The document with its one run-dependent number zeroed.
std::string comparable(const std::string& out) {
  static const std::regex elapsed("\"elapsed_ms\":[0-9]+");
  return std::regex_replace(out, elapsed, "\"elapsed_ms\":0");
}

fs::path cache_dir(const tolv::testing::RepoFixture& fixture, const fs::path& root) {
  return fixture.git ? root / ".git" / "nerl" / "cache" / "quorvel" : root / ".quorvel";
}

void remove_cache(const tolv::testing::RepoFixture& fixture, const fs::path& root) {
  const fs::path dir = cache_dir(fixture, root);
  for (const char* store : {"cache.sqlite", "files.sqlite"}) {
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(dir / (std::string(store) + suffix));
  }
}

// The `cached_hits` of the last telemetry line.
std::uint64_t last_cached_hits(const fs::path& root) {
  std::ifstream in(root / ".quorvel" / "telemetry.jsonl");
  std::string line;
  std::string last;
  while (std::getline(in, line)) last = line;
  if (last.empty()) return 0;
  return json::parse(last).value("cached_hits", std::uint64_t{0});
}

// Rewrites the stored value of each row of `table` that `where` selects.
void rewrite_rows(const fs::path& file, const std::string& table, const std::string& column, const std::string& where,
                  const std::function<void(std::string&)>& change) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* select = nullptr;
  const std::string sql = "SELECT rowid, " + column + " FROM " + table + " WHERE " + where;
  ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &select, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  std::vector<std::pair<sqlite3_int64, std::string>> rows;
  while (sqlite3_step(select) == SQLITE_ROW) {
    const auto* data = static_cast<const char*>(sqlite3_column_blob(select, 1));
    rows.emplace_back(sqlite3_column_int64(select, 0), std::string(data, data + sqlite3_column_bytes(select, 1)));
  }
  sqlite3_finalize(select);
  EXPECT_FALSE(rows.empty()) << sql;
  for (auto& [rowid, value] : rows) {
    change(value);
    sqlite3_stmt* update = nullptr;
    const std::string set = "UPDATE " + table + " SET " + column + " = ?1 WHERE rowid = ?2";
    ASSERT_EQ(sqlite3_prepare_v2(db, set.c_str(), -1, &update, nullptr), SQLITE_OK);
    sqlite3_bind_blob(update, 1, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(update, 2, rowid);
    EXPECT_EQ(sqlite3_step(update), SQLITE_DONE) << sqlite3_errmsg(db);
    sqlite3_finalize(update);
  }
  sqlite3_close(db);
}

TEST(ResultCache, ColdAndWarmRunsGiveTheSameDocumentOnEveryFixture) {
  for (const tolv::testing::RepoFixture& fixture : tolv::testing::repo_fixtures()) {
    SCOPED_TRACE(fixture.name);
    const auto dir = tolv::testing::build_fixture(fixture);
    remove_cache(fixture, dir->path());
    const ProgramRun cold = check_in(dir->path());
    const ProgramRun warm = check_in(dir->path());
    EXPECT_EQ(warm.exit_code, cold.exit_code) << cold.err << warm.err;
    EXPECT_EQ(comparable(warm.out), comparable(cold.out));
    // Every run that gets past its settings serves its repository groups from the cache.
    if (json::parse(cold.out).value("ok", false)) {
      EXPECT_GT(last_cached_hits(dir->path()), 0u) << "the second run was not warm";
    }
  }
}

TEST(ResultCache, ASuppressedFindingKeepsItsFingerprintFromColdToWarm) {
  const tolv::testing::RepoFixture& fixture = tolv::testing::repo_fixture("suppressed");
  const auto dir = tolv::testing::build_fixture(fixture);
  const ProgramRun cold = check_in(dir->path());
  const ProgramRun warm = check_in(dir->path());
  EXPECT_GT(last_cached_hits(dir->path()), 0u) << "the second run was not served from the cache";
  const json cold_doc = json::parse(cold.out)["data"];
  const json warm_doc = json::parse(warm.out)["data"];
  ASSERT_EQ(cold_doc["suppressed"].size(), 1u) << cold.out;
  const json& finding = cold_doc["suppressed"][0]["finding"];
  EXPECT_EQ(finding["rule"], "MDL005");
  EXPECT_EQ(finding["fingerprint"], warm_doc["suppressed"][0]["finding"]["fingerprint"]);
}

// Every file of `root` that the check may read, outside git's and the caches' folders.
std::vector<fs::path> repository_files(const fs::path& root) {
  std::vector<fs::path> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    if (it->is_directory() && (name == ".git" || name == ".quorvel")) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) out.push_back(fs::relative(it->path(), root));
  }
  std::sort(out.begin(), out.end());
  return out;
}

void append_to(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::app | std::ios::binary);
  out << text;
}

// The binding summaries a cache file holds.
int summaries_in(const fs::path& file) {
  sqlite3* db = nullptr;
  int count = -1;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    const char* sql = "SELECT COUNT(*) FROM artifacts WHERE producer LIKE 'quorvel-bind/summary%'";
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
      count = sqlite3_column_int(stmt, 0);
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return count;
}

// One change between two checks: an edited, added, removed or renamed file, or a model
// given one more selector.
std::string mutate(const fs::path& root, std::mt19937& random, int round) {
  std::vector<fs::path> files = repository_files(root);
  if (files.empty()) return "nothing to change";
  std::vector<fs::path> models;
  for (const fs::path& f : files) {
    if (f.extension() == ".qvrl") models.push_back(f);
  }
  const fs::path pick = files[random() % files.size()];
  const fs::path at = root / pick;
  switch (round % 5) {
    case 0:
      append_to(at, "\n// changed in round " + std::to_string(round) + "\n");
      return "edited " + pick.string();
    case 1: {
      const fs::path added = pick.parent_path() / ("added_" + std::to_string(round) + pick.extension().string());
      fs::copy_file(at, root / added);
      return "added " + added.string();
    }
    case 2:
      fs::remove(at);
      return "removed " + pick.string();
    case 3: {
      const fs::path renamed = pick.parent_path() / ("renamed_" + std::to_string(round) + pick.extension().string());
      fs::rename(at, root / renamed);
      return "renamed " + pick.string();
    }
    default:
      if (models.empty()) return "no model";
      append_to(root / models.front(), "\nnode added_" + std::to_string(round) + " {\n  owns \"**/*.rs\";\n}\n");
      return "model of " + models.front().string() + " got a node";
  }
}

// The per-file records that a check keeps change no document: after each change, a check
// that reuses the records of the earlier ones prints what a check without any cache
// prints.
TEST(ResultCache, AChangedRepositoryChecksAsItWouldWithoutCache) {
  std::mt19937 random(68);
  bool reused = false;
  for (const tolv::testing::RepoFixture& fixture : tolv::testing::repo_fixtures()) {
    SCOPED_TRACE(fixture.name);
    const auto dir = tolv::testing::build_fixture(fixture);
    const auto stash_dir = std::make_unique<tolv::testing::TempDir>();
    check_in(dir->path());
    for (int round = 0; round < 6; ++round) {
      const std::string change = mutate(dir->path(), random, round);
      SCOPED_TRACE(change);
      tolv::testing::RunOptions options;
      options.cwd = dir->path();
      options.env = {{"NERL_LOG", std::nullopt}, {"NO_COLOR", std::nullopt}};
      const ProgramRun incremental = tolv::testing::run_quorvel({"-v", "--json", "check"}, options);
      static const std::regex kReused("\"file records reused\",\"reused\":([0-9]+)");
      std::smatch match;
      if (std::regex_search(incremental.err, match, kReused) && std::stoul(match[1].str()) > 0) reused = true;
      // The same tree without any cache: the caches are moved aside for one run, at the
      // same path, since some messages name the root.
      const fs::path caches = cache_dir(fixture, dir->path());
      const fs::path stash = stash_dir->path() / std::to_string(round);
      const bool kept = fs::exists(caches);
      if (kept) fs::rename(caches, stash);
      const ProgramRun cold = check_in(dir->path());
      fs::remove_all(caches);
      if (kept) fs::rename(stash, caches);
      EXPECT_EQ(incremental.exit_code, cold.exit_code) << incremental.err;
      EXPECT_EQ(comparable(incremental.out), comparable(cold.out));
    }
    // Each change stored a summary; only the newest stays.
    const fs::path file = cache_dir(fixture, dir->path()) / "cache.sqlite";
    if (fs::exists(file)) {
      const int summaries = summaries_in(file);
      EXPECT_GE(summaries, 0) << "the cache file did not read";
      EXPECT_LE(summaries, 1) << "superseded binding summaries pile up";
    }
  }
  EXPECT_TRUE(reused) << "no check reused a record";
}

// The faults of a cache file found from outside; after each, the document is the one a
// run without cache gives.
class CacheFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tolv::testing::build_fixture(fixture_);
    remove_cache(fixture_, dir_->path());
    reference_ = check_in(dir_->path());
    ASSERT_EQ(reference_.exit_code, 1) << reference_.out << reference_.err;
    const json doc = json::parse(reference_.out)["data"];
    bool drift = false;
    for (const json& f : doc["findings"]) drift = drift || (f["rule"] == "SYS007" && f["severity"] == "error");
    ASSERT_TRUE(drift) << reference_.out;
    ASSERT_FALSE(doc["bindings"].empty());
  }

  fs::path file() const { return cache_dir(fixture_, dir_->path()) / "cache.sqlite"; }

  void expect_reference(const std::string& what) {
    const ProgramRun run = check_in(dir_->path());
    EXPECT_EQ(run.exit_code, reference_.exit_code) << what << "\n" << run.err;
    EXPECT_EQ(comparable(run.out), comparable(reference_.out)) << what;
  }

  const tolv::testing::RepoFixture& fixture_ = tolv::testing::repo_fixture("drift");
  std::unique_ptr<tolv::testing::TempDir> dir_;
  ProgramRun reference_;
};

TEST_F(CacheFaults, AnEmptiedDriftPayloadDoesNotPassTheGate) {
  rewrite_rows(file(), "repo_rule", "payload", "rule_id = 'SYS007'", [](std::string& v) { v = "[]"; });
  expect_reference("SYS007 payload replaced by []");
  expect_reference("the run after");
  // The same behind a seal's worth of bytes that are not its seal.
  rewrite_rows(file(), "repo_rule", "payload", "rule_id = 'SYS007'",
               [](std::string& v) { v = v.substr(0, 32) + "[]"; });
  expect_reference("SYS007 payload replaced by [] behind the old seal");
}

TEST_F(CacheFaults, OneChangedLetterInACachedFindingsPayloadIsNotReported) {
  rewrite_rows(file(), "repo_rule", "payload", "rule_id = 'SYS007'", [](std::string& v) {
    const std::size_t at = v.find("\"message\":\"");
    ASSERT_NE(at, std::string::npos);
    char& letter = v[at + 11];
    letter = letter == 'x' ? 'y' : 'x';
  });
  expect_reference("one letter of the SYS007 message changed");
}

TEST_F(CacheFaults, AFlippedBitInTheCachedBindingSummaryIsNotBelieved) {
  std::mt19937 random(71);
  for (int trial = 0; trial < 10; ++trial) {
    std::size_t flipped = 0;
    rewrite_rows(file(), "artifacts", "bytes", "1", [&](std::string& v) {
      flipped = std::uniform_int_distribution<std::size_t>(0, v.size() * 8 - 1)(random);
      v[flipped / 8] = static_cast<char>(v[flipped / 8] ^ (1 << (flipped % 8)));
    });
    expect_reference("bit " + std::to_string(flipped) + " of the binding summary flipped");
  }
}

TEST_F(CacheFaults, RandomPageDamageNeverChangesTheDocument) {
  std::mt19937 random(1);
  for (int trial = 0; trial < 20; ++trial) {
    const std::uintmax_t size = fs::file_size(file());
    const std::uintmax_t pages = size / 4096;
    ASSERT_GT(pages, 1u);
    const std::uintmax_t page = std::uniform_int_distribution<std::uintmax_t>(0, pages - 1)(random);
    {
      std::fstream f(file(), std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(static_cast<std::streamoff>(page * 4096));
      std::string junk(4096, '\0');
      for (char& c : junk) c = static_cast<char>(random());
      f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    const std::string what = "trial " + std::to_string(trial) + ", page " + std::to_string(page + 1);
    expect_reference(what);
    expect_reference(what + ", the run after");
    // A fresh cache for the next trial: the damage of this one is set aside or healed.
    remove_cache(fixture_, dir_->path());
    expect_reference(what + ", a cold run");
  }
}

}  // namespace
