// The per-file stage against a real findings cache, driven by a test rule object with two
// declared rules, a per-path side input and a rule whose side input reads the text.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "stage_fixture.hpp"
#include "support/temp_dir.hpp"
#include "tolv/check/filecheck.hpp"
#include "tolv/check/store.hpp"
#include "tolv/log/receiver.hpp"

namespace tolv::check {
namespace {

namespace fs = std::filesystem;
using rules::Finding;

constexpr rules::RuleDef kTfa{.id = "TFA001", .family = "TFA", .product = "test"};
constexpr rules::RuleDef kTfb{.id = "TFB001", .family = "TFB", .product = "test"};
// Has the same id as kTfb and differs only in rule_version, so swapping it into `declared` shows
// that the version is part of the cache key.
constexpr rules::RuleDef kTfbV2{
    .id = "TFB001", .family = "TFB", .product = "test", .rule_version = 2};

// Lines "A:…" and "B:…" give findings of the two declared rules, "X:…" one of a rule it
// does not declare and "R:…" a required Unresolved one. TFA001 examines every ".txt"
// file and keys on a per-path setting; TFB001 examines paths holding "b" and keys on the
// file's first line.
class LineRule final : public PerFileRule {
 public:
  // The order matters: a probe looks up its rows in this order and stops at the first miss.
  // Replace the list only between runs, since the stage reads it from several threads.
  std::vector<const rules::RuleDef*> declared{&kTfa, &kTfb};
  // Maps a path to its setting. A path without an entry yields an empty side input, the same as an
  // entry holding an empty string.
  std::map<std::string, std::string> settings;
  // Mutable because evaluate() is const, and atomic because the stage may evaluate files on
  // several threads at once.
  mutable std::atomic<int> evaluations{0};

  std::vector<const rules::RuleDef*> declared_rules() const override { return declared; }
  bool applies_to(const FileCheckContext&, std::string_view path) const override {
    return path.ends_with(".txt");
  }
  // Decides which rules count a file as a subject; evaluate() does not consult it. The ".txt"
  // paths used in these tests hold no 'b', so `subjects` lists only TFA001 even where "B:" lines
  // give TFB001 findings.
  bool rule_applies(const FileCheckContext&, const rules::RuleDef& rule,
                    std::string_view path) const override {
    return rule.id == "TFA001" || path.find('b') != std::string_view::npos;
  }
  std::string side_input(const FileCheckContext&, const rules::RuleDef& rule, std::string_view path,
                         std::string_view text) const override {
    // With no newline, find() returns npos and substr() takes the whole text. For "A:one\nB:two\n"
    // the side input is "A:one", so an edit to the first line changes the TFB001 key through the
    // side input too.
    if (rule.id == "TFB001") return std::string(text.substr(0, text.find('\n')));
    const auto it = settings.find(std::string(path));
    return it == settings.end() ? "" : it->second;
  }
  // Must stay in step with side_input(): only the TFB001 branch there looks at the text.
  bool needs_text(const rules::RuleDef& rule) const override { return rule.id == "TFB001"; }
  // Scans the text line by line and returns findings in line order, which the tests rely on. Spans
  // are byte offsets that cover the prefix but not the newline, while the message drops the
  // two-byte prefix. In "A:one\nB:two\n" the second line gives message "two" and span 6 to 11.
  std::vector<Finding> evaluate(const FileCheckContext&, text::FileId file, std::string_view,
                                std::string_view text) const override {
    ++evaluations;
    std::vector<Finding> out;
    std::uint32_t at = 0;
    while (at < text.size()) {
      const std::size_t nl = text.find('\n', at);
      // A last line without a newline ends at the text size; `at` then becomes size + 1 and the
      // loop stops.
      const std::uint32_t end = nl == std::string_view::npos ? text.size() : nl;
      const std::string_view line = text.substr(at, end - at);
      const std::string rule = line.starts_with("A:")   ? "TFA001"
                               : line.starts_with("B:") ? "TFB001"
                               : line.starts_with("X:") ? "TFX001"
                               : line.starts_with("R:") ? "TFA001"
                                                        : "";
      if (!rule.empty()) {
        Finding f{*rules::parse_rule_id(rule)};
        f.message = std::string(line.substr(2));
        f.span = text::Span{file, text::TextRange(at, end)};
        f.severity = rules::Severity::Warn;
        // "R:" shares the id TFA001 with "A:", so both kinds of finding belong to the same stored
        // row. That lets a test show what a required finding does to its neighbours.
        if (line.starts_with("R:")) {
          f.severity = rules::Severity::Unresolved;
          f = std::move(f).with_required(rules::RequiredReason::zero_subjects("TFA001"));
        }
        out.push_back(std::move(f));
      }
      at = end + 1;
    }
    return out;
  }
};

struct StageRun {
  FileRulesOutcome outcome;
  // Calls to evaluate() during this run alone, not the running total kept by the rule.
  int evaluations = 0;
};

// GoogleTest builds a new fixture for each test, so the repository, the cache and the evaluation
// counter start fresh every time.
class FileChecks : public ::testing::Test {
 protected:
  tolv::testing::TempDir repo;
  fixture::Cache cache;
  LineRule rule;

  // Walks the repository anew on each call, so files written between two runs are picked up, while
  // the cache and the rule's settings carry over. That is how a test gets a cold run followed by a
  // warm one.
  StageRun run(std::size_t threads = 4) {
    const WalkStageOutput walked = fixture::walk(repo.path());
    std::vector<std::string> paths;
    for (const auto& f : walked.files) paths.push_back(f.path);
    const PerFileRule* rules[] = {&rule};
    // The counter is never reset, so the run's own count is the difference between its values
    // before and after.
    const int before = rule.evaluations;
    StageRun out;
    // The arena caps how many threads the stage's parallel work can use. execute() returns only
    // when the lambda is done, so capturing locals by reference is fine.
    tbb::task_arena arena(static_cast<int>(threads));
    arena.execute([&] { out.outcome = run_file_checks(walked, cache.cache, rules, paths); });
    out.evaluations = rule.evaluations - before;
    return out;
  }

  // The stored payload of one declared rule of a walked file, as text.
  std::string row(std::string_view path, const rules::RuleDef& def) {
    // The key is rebuilt from the file's present content and the rule's present settings. After
    // either changes, this looks up the new key and no longer finds the old row.
    const WalkStageOutput walked = fixture::walk(repo.path());
    const std::string content = repo.read(path);
    const FileCheckContext ctx{repo.path(), &walked, nullptr, {}};
    // Passing a single definition makes keys[0] the key of that rule.
    const rules::RuleDef* declared[] = {&def};
    const auto keys = findings_keys_for_file(ctx, rule, declared, path,
                                             walked.path_digests.at(std::string(path)), content);
    return fixture::text_of(cache.cache.get_findings(keys[0]));
  }
};

std::vector<std::string> messages(const std::vector<Finding>& findings) {
  std::vector<std::string> out;
  for (const Finding& f : findings) out.push_back(std::string(f.rule.text()) + " " + f.message);
  return out;
}

std::vector<std::string> spans(const std::vector<Finding>& findings) {
  std::vector<std::string> out;
  for (const Finding& f : findings) {
    out.push_back(f.span ? f.span->file.to_string() + ":" + std::to_string(f.span->range.start()) +
                               "-" + std::to_string(f.span->range.end())
                         : "-");
  }
  return out;
}

TEST(HashSideInput, PathZeroByteAndSideInput) {
  // The pinned digest catches any change in how path and side input are joined or hashed, even one
  // that would still keep different inputs apart.
  EXPECT_EQ(hash_side_input("src/a.rs", "side"),
            "4c4751f3a5095cf431a8210bbe01fbe01a48ae1fab60de1bab72540800b73e44");
  EXPECT_NE(hash_side_input("a", "b"), hash_side_input("a\0b", ""));
}

TEST_F(FileChecks, ProbesComeInWalkOrderAtOneAndEightThreadsAndComeBackFromTheCache) {
  // Files are created in an order that differs from path order: f001 goes to d1 before f007 goes
  // to d0. Findings in creation order would therefore fail the comparison below.
  for (int i = 0; i < 120; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "d%d/f%03d.txt", i % 7, i);
    repo.write(name, std::string("A:") + name + "\nB:second\n");
  }
  // applies_to() rejects this path. Its "A:" line would otherwise add a finding and raise the
  // count above 120.
  repo.write("skipped.rs", "A:not a txt file\n");

  const StageRun one = run(1);
  EXPECT_EQ(one.evaluations, 120);
  EXPECT_EQ(one.outcome.hits, 0u);
  // Files come in walk order (path order); inside one file the evaluator's order holds.
  const std::vector<std::string> got = messages(one.outcome.findings);
  ASSERT_EQ(got.size(), 240u);
  // Each file gives an "A:" finding and then a "B:" one, hence the step of two. The "A:" message
  // is the file's own name, so comparing got[i - 2] with got[i] compares the paths of neighbouring
  // files.
  for (std::size_t i = 0; i < got.size(); i += 2) {
    EXPECT_TRUE(got[i].starts_with("TFA001 ")) << got[i];
    EXPECT_EQ(got[i + 1], "TFB001 second");
    if (i > 0) {
      EXPECT_LT(got[i - 2], got[i]);
    }
  }
  EXPECT_EQ(one.outcome.subjects, (std::map<std::string, std::uint64_t>{{"TFA001", 120}}));

  fixture::Cache fresh;
  // An empty cache forces the eight-thread run to evaluate everything again. Only the cache handle
  // is swapped, not the directory beside it, so `cache.dir` does not match `cache.cache` until the
  // swap at the end.
  std::swap(cache.cache, fresh.cache);
  const StageRun eight = run(8);
  EXPECT_EQ(eight.evaluations, 120);
  EXPECT_TRUE(eight.outcome.findings == one.outcome.findings);

  const StageRun warm = run(8);
  EXPECT_EQ(warm.evaluations, 0);
  EXPECT_EQ(warm.outcome.hits, 120u);
  // Read back: the same rules, messages and spans (fingerprints are recomputed).
  EXPECT_EQ(spans(warm.outcome.findings), spans(one.outcome.findings));
  EXPECT_EQ(messages(warm.outcome.findings), messages(one.outcome.findings));
  EXPECT_EQ(warm.outcome.subjects, one.outcome.subjects);
  std::swap(cache.cache, fresh.cache);
}

TEST_F(FileChecks, ACleanRuleStoresTheEmptyListAndHitsNextRun) {
  repo.write("clean.txt", "nothing here\n");
  const StageRun cold = run();
  EXPECT_TRUE(cold.outcome.findings.empty());
  EXPECT_EQ(cold.outcome.hits, 0u);
  // A stored empty list records that the rule ran and found nothing. Without it, a file with no
  // findings would look the same as one never examined and would miss on every run.
  EXPECT_EQ(row("clean.txt", kTfa), "[]");
  EXPECT_EQ(row("clean.txt", kTfb), "[]");

  const StageRun warm = run();
  // Hits count files, not rows: two rules have rows for this file, yet it is one hit.
  EXPECT_EQ(warm.outcome.hits, 1u);
  EXPECT_EQ(warm.evaluations, 0);
  EXPECT_EQ(warm.outcome.subjects, (std::map<std::string, std::uint64_t>{{"TFA001", 1}}));
}

// Changes the cache behind its back.
void cache_sql(const std::filesystem::path& dir, const char* sql) {
  sqlite3* db = nullptr;
  // ASSERT_EQ needs a void function and on failure leaves only this helper, so the calling test
  // goes on.
  ASSERT_EQ(sqlite3_open((dir / "cache.sqlite").c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// The number of rows a query counts.
std::int64_t cache_count(const std::filesystem::path& dir, const char* sql) {
  sqlite3* db = nullptr;
  // Stays -1 if the database cannot be opened or the query fails, so a failure cannot pass for a
  // real count.
  std::int64_t n = -1;
  if (sqlite3_open((dir / "cache.sqlite").c_str(), &db) == SQLITE_OK) {
    // SQLite hands each column over as text. The query must return a non-null number in its first
    // column, as COUNT(*) does; returning 0 lets the query continue.
    sqlite3_exec(
        db, sql, [](void* out, int, char** values, char**) {
          *static_cast<std::int64_t*>(out) = std::stoll(values[0]);
          return 0;
        },
        &n, nullptr);
  }
  sqlite3_close(db);
  return n;
}

// A warm run is served by the chunks' summary rows; the per-file rows answer only where a
// summary is missing, as in a cache an older build wrote.
constexpr const char* kForgetSummaries = "DELETE FROM findings WHERE rule_id = '~chunk'";

TEST_F(FileChecks, OneMissingOrUndecodableRowMissesTheProbeAndRewritesEveryRow) {
  repo.write("a.txt", "A:one\nB:two\n");
  repo.write("c.txt", "A:three\n");
  const StageRun cold = run();
  ASSERT_EQ(cold.evaluations, 2);
  const std::string tfb_row = row("a.txt", kTfb);
  // "A:one" takes bytes 0 to 4 and its newline byte 5, so "B:two" runs from 6 up to, but not
  // including, 11.
  EXPECT_EQ(
      tfb_row,
      R"([{"rule":"TFB001","severity":"Warn","span":["a.txt",6,11],"message":"two","fix":null}])");

  // Undecodable: the other row of the probe is present, yet the probe is evaluated again.
  {
    const WalkStageOutput walked = fixture::walk(repo.path());
    const FileCheckContext ctx{repo.path(), &walked, nullptr, {}};
    const rules::RuleDef* declared[] = {&kTfb};
    const auto keys = findings_keys_for_file(ctx, rule, declared, "a.txt",
                                             walked.path_digests.at("a.txt"), "A:one\nB:two\n");
    // The key is built from the same text and digest as in the stage, so this replaces the row the
    // next run will look up.
    cache.cache.put_findings(keys[0], fixture::bytes_of("{\"not\":\"a list\"}"));
  }
  // Without this the chunk's summary would answer and the damaged row would never be read.
  cache_sql(cache.dir.path(), kForgetSummaries);
  tolv::log::LogCapture log("warn");
  const StageRun broken = run();
  EXPECT_EQ(broken.evaluations, 1);
  EXPECT_EQ(broken.outcome.hits, 1u);
  EXPECT_EQ(messages(broken.outcome.findings), messages(cold.outcome.findings));
  EXPECT_TRUE(log.contains("cached findings undecodable")) << log.text();
  EXPECT_EQ(row("a.txt", kTfb), tfb_row);

  // Missing: a new version of one declared rule has no rows; every file misses once and
  // the new rows are written.
  rule.declared = {&kTfa, &kTfbV2};
  const StageRun bumped = run();
  EXPECT_EQ(bumped.evaluations, 2);
  EXPECT_EQ(bumped.outcome.hits, 0u);
  // The payload does not carry the rule version, so the text equals that of the old row; only the
  // key differs.
  EXPECT_EQ(row("a.txt", kTfbV2), tfb_row);
  EXPECT_EQ(run().outcome.hits, 2u);
}

TEST_F(FileChecks, ARowAfterAProbesFirstMissIsNotUsedSoItsFailureIsNotLogged) {
  repo.write("a.txt", "A:one\nB:two\n");
  ASSERT_EQ(run().evaluations, 1);
  // A quoted literal is stored as TEXT, which makes the read itself fail as a cache operation.
  // That differs from readable bytes with the wrong content, which are reported as undecodable.
  const char* spoil_tfb = "UPDATE findings SET payload = 'text' WHERE rule_id = 'TFB001'";
  cache_sql(cache.dir.path(), spoil_tfb);
  // TFA001 is declared first, so its missing row settles the probe before the spoilt TFB001 row
  // matters.
  cache_sql(cache.dir.path(), "DELETE FROM findings WHERE rule_id = 'TFA001'");
  cache_sql(cache.dir.path(), kForgetSummaries);
  {
    tolv::log::LogCapture log("warn");
    EXPECT_EQ(run().evaluations, 1);
    EXPECT_FALSE(log.contains("cache operation failed")) << log.text();
  }
  // Both rows were rewritten; with only the second one spoilt, its failure is logged.
  cache_sql(cache.dir.path(), spoil_tfb);
  cache_sql(cache.dir.path(), kForgetSummaries);
  tolv::log::LogCapture log("warn");
  EXPECT_EQ(run().evaluations, 1);
  EXPECT_TRUE(log.contains("cache operation failed op=\"get_findings\"")) << log.text();
  EXPECT_EQ(run().outcome.hits, 1u);
}

TEST_F(FileChecks, SummaryRowsServeAWarmRunAndAnyChangeFallsBackToTheRows) {
  // Enough files for several chunks; every fifth file has findings of both rules.
  for (int i = 0; i < 700; ++i) {
    char name[24];
    std::snprintf(name, sizeof name, "d%d/f%03d.txt", i % 9, i);
    repo.write(name, i % 5 == 0 ? std::string("A:") + name + "\nB:b" + std::to_string(i) + "\n" : "clean\n");
  }
  rule.settings = {{"d1/f001.txt", "one"}};
  const StageRun cold = run();
  ASSERT_EQ(cold.evaluations, 700);
  // More than one chunk is needed for the checks further down: with a single chunk, one edit would
  // send all 700 files back to evaluation once the per-file rows are gone.
  EXPECT_GT(cache_count(cache.dir.path(), "SELECT COUNT(*) FROM findings WHERE rule_id = '~chunk'"), 1);

  // The per-file rows alone give the reference outcome.
  cache_sql(cache.dir.path(), kForgetSummaries);
  // This run also writes the summaries again, which the next step needs when it deletes every
  // per-file row.
  const StageRun rows = run();
  ASSERT_EQ(rows.evaluations, 0);
  ASSERT_EQ(rows.outcome.hits, 700u);

  // Served by the summaries only: with every per-file row gone, nothing is evaluated and
  // the outcome is the same, finding for finding.
  cache_sql(cache.dir.path(), "DELETE FROM findings WHERE rule_id <> '~chunk'");
  tolv::log::LogCapture log("trace");
  const StageRun warm = run(8);
  EXPECT_EQ(warm.evaluations, 0);
  EXPECT_EQ(warm.outcome.hits, 700u);
  // Both outcomes were read back from the cache, so whole findings can be compared, not just
  // messages and spans.
  EXPECT_TRUE(warm.outcome.findings == rows.outcome.findings);
  EXPECT_EQ(warm.outcome.subjects, rows.outcome.subjects);
  EXPECT_EQ(warm.outcome.subjects, cold.outcome.subjects);
  for (const char* target : {"tolv_check::filecheck", "tolv_check::store", "tolv_cache"})
    EXPECT_FALSE(log.contains(target)) << log.text();

  // A changed file, side input or rule version misses its chunk's summary, and only
  // those probes whose rows are gone are evaluated again.
  repo.write("d0/f000.txt", "A:edited\n");
  const StageRun edited = run();
  // The edited file's whole chunk loses its summary, and its per-file rows were deleted, so its
  // neighbours are evaluated too. The number depends on the chunk size, so the test only sets
  // bounds.
  EXPECT_GE(edited.evaluations, 1);
  EXPECT_LT(edited.evaluations, 700);
  EXPECT_EQ(edited.outcome.hits, 700u - static_cast<unsigned>(edited.evaluations));
  EXPECT_EQ(messages(edited.outcome.findings)[0], "TFA001 edited");

  // Only the setting changes; the text and its digest stay the same. Whether neighbours are
  // evaluated too depends on whether the previous run already restored their rows, and the bounds
  // allow for both.
  rule.settings["d1/f001.txt"] = "two";
  const StageRun side = run();
  EXPECT_GE(side.evaluations, 1);
  EXPECT_LT(side.evaluations, 700);

  // Another engine key reads neither summaries nor rows.
  cache.cache.set_engine("another engine");
  // The first run under the new engine key finds nothing and evaluates all files; the second is
  // served by what the first one wrote.
  EXPECT_EQ(run().evaluations, 700);
  EXPECT_EQ(run().evaluations, 0);
}

TEST_F(FileChecks, AnUndecodableSummaryFallsBackToTheRowsWithoutAWordAndIsRewritten) {
  repo.write("a.txt", "A:one\nB:two\n");
  repo.write("c.txt", "A:three\n");
  const StageRun cold = run();
  ASSERT_EQ(cold.evaluations, 2);
  // The cast keeps the payload a BLOB, so the read succeeds and only decoding fails. Unlike a
  // damaged per-file row, this must leave no log line even at trace level.
  cache_sql(cache.dir.path(), "UPDATE findings SET payload = CAST('{' AS BLOB) WHERE rule_id = '~chunk'");
  {
    tolv::log::LogCapture log("trace");
    const StageRun spoilt = run();
    EXPECT_EQ(spoilt.evaluations, 0);
    EXPECT_EQ(spoilt.outcome.hits, 2u);
    EXPECT_EQ(messages(spoilt.outcome.findings), messages(cold.outcome.findings));
    for (const char* target : {"tolv_check::filecheck", "tolv_check::store", "tolv_cache"})
      EXPECT_FALSE(log.contains(target)) << log.text();
  }
  // With the per-file rows gone, only a summary rewritten by the previous run can answer here.
  cache_sql(cache.dir.path(), "DELETE FROM findings WHERE rule_id <> '~chunk'");
  const StageRun summary = run();
  EXPECT_EQ(summary.evaluations, 0);
  EXPECT_EQ(messages(summary.outcome.findings), messages(cold.outcome.findings));
}

TEST_F(FileChecks, AChangedSideInputMissesOnlyThatFile) {
  for (const char* name : {"a.txt", "c.txt", "d.txt"}) repo.write(name, "A:x\n");
  rule.settings = {{"a.txt", "one"}, {"c.txt", "one"}};
  ASSERT_EQ(run().evaluations, 3);
  // c.txt gets a new TFA001 key while its text is unchanged. The other two files still hit through
  // their own rows, and all three findings are reported.
  rule.settings["c.txt"] = "two";
  const StageRun changed = run();
  EXPECT_EQ(changed.evaluations, 1);
  EXPECT_EQ(changed.outcome.hits, 2u);
  EXPECT_EQ(changed.outcome.findings.size(), 3u);
}

TEST_F(FileChecks, AFindingOfAnUndeclaredRuleIsReportedNotStoredWithOneWarning) {
  repo.write("x.txt", "X:boom\nA:kept\nX:again\n");
  tolv::log::LogCapture log("warn");
  const StageRun cold = run();
  EXPECT_EQ(messages(cold.outcome.findings),
            (std::vector<std::string>{"TFX001 boom", "TFA001 kept", "TFX001 again"}));
  // The two "X:" findings share one warning that carries their count.
  EXPECT_TRUE(log.contains(
      "tolv_check::filecheck: finding of an undeclared rule is not cached rule=\"TFX001\" count=2"))
      << log.text();
  const StageRun warm = run();
  // The file still hits, because the rows of its declared rules are complete. The "X:" findings
  // were never stored, so a warm run returns only the "A:" one.
  EXPECT_EQ(warm.outcome.hits, 1u);
  EXPECT_EQ(messages(warm.outcome.findings), (std::vector<std::string>{"TFA001 kept"}));
}

TEST_F(FileChecks, AFileUnreadableAtEvaluationIsSkippedWithAWarningAndStoresNothing) {
  repo.write("gone.txt", "A:x\n");
  const WalkStageOutput walked = fixture::walk(repo.path());
  // Removed after the walk, so the stage still has the path and its digest but fails when it reads
  // the content.
  fs::remove(repo.path() / "gone.txt");
  const PerFileRule* rules[] = {&rule};
  const std::vector<std::string> paths{"gone.txt"};
  tolv::log::LogCapture log("warn");
  const FileRulesOutcome outcome = run_file_checks(walked, cache.cache, rules, paths);
  EXPECT_TRUE(log.contains("unreadable file skipped by per-file rules path=\"gone.txt\""))
      << log.text();
  EXPECT_TRUE(outcome.findings.empty());
  EXPECT_EQ(outcome.hits, 0u);
  // The file still counts as a subject, although it was skipped and evaluate() never ran.
  EXPECT_EQ(outcome.subjects, (std::map<std::string, std::uint64_t>{{"TFA001", 1}}));
  EXPECT_EQ(rule.evaluations.load(), 0);
  // Keys were built over the empty text; no row holds them.
  const FileCheckContext ctx{repo.path(), &walked, nullptr, {}};
  const rules::RuleDef* declared[] = {&kTfa, &kTfb};
  for (const auto& key : findings_keys_for_file(ctx, rule, declared, "gone.txt",
                                                walked.path_digests.at("gone.txt"), "")) {
    EXPECT_FALSE(cache.cache.get_findings(key).has_value()) << key.rule_id;
  }
}

TEST_F(FileChecks, WithoutRulesThereIsNoProbeNoReadAndNoCacheCall) {
  repo.write("a.txt", "A:x\n");
  const WalkStageOutput walked = fixture::walk(repo.path());
  // With the file gone, an attempt to read it would show up as a warning; the empty trace log
  // further down rules that out.
  fs::remove(repo.path() / "a.txt");
  const std::vector<std::string> paths{"a.txt"};
  tolv::log::LogCapture log("trace");
  const FileRulesOutcome outcome = run_file_checks(walked, cache.cache, {}, paths);
  EXPECT_TRUE(outcome.findings.empty());
  EXPECT_TRUE(outcome.subjects.empty());
  EXPECT_EQ(outcome.hits, 0u);
  EXPECT_EQ(log.text(), "");
}

TEST_F(FileChecks, AFindingWithARequiredReasonIsReportedAndNeverServedFromTheCache) {
  repo.write("r.txt", "R:must measure\nA:plain\n");
  const StageRun cold = run();
  ASSERT_EQ(cold.outcome.findings.size(), 2u);
  EXPECT_TRUE(cold.outcome.findings[0].required.has_value());
  // The required finding keeps the whole TFA001 row from being written, including the plain "A:"
  // finding beside it. The probe therefore misses on every run and the file is evaluated each
  // time.
  EXPECT_EQ(row("r.txt", kTfa), "<none>");
  const StageRun again = run();
  EXPECT_EQ(again.evaluations, 1);
  EXPECT_EQ(again.outcome.hits, 0u);
  EXPECT_TRUE(again.outcome.findings == cold.outcome.findings);
}

TEST_F(FileChecks, TheRunStepKeepsAdmittedRulesTimesItselfAndFillsTheRunState) {
  repo.write("a.txt", "A:x\n");
  const WalkStageOutput walked = fixture::walk(repo.path());
  const PerFileRule* rules[] = {&rule};
  RunState state;
  // Starts above zero to show that the step adds to the counts already there instead of replacing
  // them.
  state.subjects_examined["TFA001"] = 2;

  // Matches no declared rule, so the rule object is left out: no evaluation, no findings and no
  // new subjects.
  const std::vector<std::string> other{"SYS"};
  EXPECT_TRUE(
      run_file_rules_stage(walked, cache.cache, rules, other, CheckConfig{}, state).empty());
  EXPECT_EQ(rule.evaluations.load(), 0);
  EXPECT_EQ(state.subjects_examined.at("TFA001"), 2u);

  // Admitting one declared rule runs the whole rule object. The single finding returned is a
  // TFA001 one, although only TFB001 was named.
  const std::vector<std::string> admitted{"TFB001"};
  EXPECT_EQ(run_file_rules_stage(walked, cache.cache, rules, admitted, CheckConfig{}, state).size(),
            1u);
  // An empty list admits every rule. This call is served from the cache and gives the one hit
  // checked below.
  EXPECT_EQ(run_file_rules_stage(walked, cache.cache, rules, {}, CheckConfig{}, state).size(), 1u);
  // The preset 2, nothing from the call that admitted no rule, and one from each of the other two
  // calls, the cached one included.
  EXPECT_EQ(state.subjects_examined.at("TFA001"), 4u);
  EXPECT_EQ(state.stats.file_cache_hits, 1u);
  // One entry for each of the three calls, so the step is timed even when no rule is admitted.
  ASSERT_EQ(state.timings.entries().size(), 3u);
  EXPECT_EQ(state.timings.entries()[0].name, "file-rules");
  EXPECT_TRUE(state.timings.entries()[0].budgeted);
}

}  // namespace
}  // namespace tolv::check
