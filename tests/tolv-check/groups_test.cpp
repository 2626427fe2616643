// Repository rule groups against a real result cache: keys, hits, misses, what is stored
// and what is not, the selection, and the engine's "repo:process" group.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "stage_fixture.hpp"
#include "support/temp_dir.hpp"
#include "tolv/base/digest.hpp"
#include "tolv/check/groups.hpp"
#include "tolv/log/receiver.hpp"

namespace tolv::check {
namespace {

namespace fs = std::filesystem;
using rules::Finding;

constexpr rules::RuleDef kGra1{.id = "GRA001", .family = "GRA", .product = "test"};
constexpr rules::RuleDef kGra2{.id = "GRA002", .family = "GRA", .product = "test"};
// Same id as kGra2 with a higher version. The version is part of the row's key, so a result stored
// for kGra2 is not found through this definition.
constexpr rules::RuleDef kGra2V2{
    .id = "GRA002", .family = "GRA", .product = "test", .rule_version = 2};
constexpr rules::RuleDef kGrb{.id = "GRB001", .family = "GRB", .product = "test"};

// Dereferences the parsed id unchecked, so `rule` must be well formed. With a file, the finding
// covers the fixed range 1 to 4; without one it has no span.
Finding finding(std::string_view rule, std::string message,
                std::optional<text::FileId> file = std::nullopt) {
  Finding f{*rules::parse_rule_id(rule)};
  f.message = std::move(message);
  f.severity = rules::Severity::Warn;
  if (file) f.span = text::Span{*file, text::TextRange(1, 4)};
  return f;
}

// Renders findings as "RULE message @path", which compares paths instead of file ids. `files` must
// be the table the spans were interned in; an id without a path prints as "?".
std::vector<std::string> texts(const std::vector<Finding>& findings, const text::FileTable& files) {
  std::vector<std::string> out;
  for (const Finding& f : findings) {
    std::string t = std::string(f.rule.text()) + " " + f.message;
    if (f.span) t += " @" + std::string(files.path(f.span->file).value_or("?"));
    out.push_back(std::move(t));
  }
  return out;
}

// The cache and `evaluations` last for a whole test, while run() replaces `walked` and `state`.
// That lets a second run() meet the rows of the first with fresh statistics.
class Groups : public ::testing::Test {
 protected:
  tolv::testing::TempDir repo;
  fixture::Cache cache;
  RunState state;
  WalkStageOutput walked;
  // Cumulative over the run() calls of a test: an unchanged value after another run means that no
  // evaluator was called.
  int evaluations = 0;

  void SetUp() override { repo.write("src/a.rs", "fn a() {}\n"); }

  // A group whose evaluator counts its calls and gives `make`'s findings; its subjects
  // pair its first rule with 3.
  RuleGroup group(std::string name, std::vector<const rules::RuleDef*> rules,
                  std::function<std::vector<Finding>(text::FileTable&)> make) {
    RuleGroup g;
    g.name = std::move(name);
    g.rules = std::move(rules);
    // Captures the fixture by pointer, so a group must not outlive its test. `make` is copied and
    // can be called again.
    g.evaluate = [this, make](const WalkStageOutput&, text::FileTable& files) {
      ++evaluations;
      return make(files);
    };
    // Copied out now, so replacing g.rules later does not change the subjects. The check for an
    // empty list is needed because front() on an empty vector is undefined.
    const std::string first = g.rules.empty() ? "" : std::string(g.rules.front()->id);
    g.subjects = [first](const WalkStageOutput&) { return SubjectCounts{{first, 3}}; };
    return g;
  }

  // The findings of GRA001 stand on both sides of the one of GRA002, so evaluation order differs
  // from the rule-by-rule order of a cached result. The path gen/out.rs is not on disk, so the
  // walk cannot have interned it.
  RuleGroup pair_group() {
    return group("repo:test", {&kGra1, &kGra2}, [](text::FileTable& files) {
      return std::vector<Finding>{
          finding("GRA001", "located", files.intern_file("src/a.rs")),
          finding("GRA002", "unlocated"),
          finding("GRA001", "also, outside the walk", files.intern_file("gen/out.rs"))};
    });
  }

  std::vector<Finding> run(std::vector<RuleGroup> groups, std::vector<std::string> selection = {},
                           const CheckConfig& check = {}) {
    // Walks again on each call, so edits made between runs count. The old file table goes away
    // here, so findings of an earlier run must be rendered before the next one.
    walked = fixture::walk(repo.path(), check);
    state = RunState{};
    return run_repo_groups(walked, walked.file_table, cache.cache, selection, state, check,
                           std::move(groups));
  }

  std::string row(const rules::RuleDef& rule) {
    return fixture::text_of(cache.cache.get_repo_rule(
        repo_rule_key(repository_digest(walked.files), rule.rule_version), rule.id));
  }
};

// The literal hashes pin the key layout. Any change to the hashed bytes would turn existing rows
// into misses, and this test makes such a change visible.
TEST(RepoRuleKey, DigestAndKeyMatchTheDocumentedBytes) {
  const tolv::testing::TempDir dir;
  dir.write("a.rs", "fn main() {}\n");
  dir.write("b/c.md", "# t\n");
  const WalkStageOutput walked = fixture::walk(dir.path());
  const std::string digest = repository_digest(walked.files);
  EXPECT_EQ(digest, "85ad666135ed9de32eb85cdb76afb10d7a3c02003305bac2efed9a4a357abf2d");
  EXPECT_EQ(repo_rule_key(digest, 1),
            "252d82572427dda678e27905d4882162769bec82ef2e3c34c182424258994748");
  EXPECT_EQ(repo_rule_key(digest, 2),
            "34c5900868d9111d4f104f2c30efa840e60562778224d3fb4de9bba2146c0c7e");
  // A side input follows the version bytes.
  EXPECT_EQ(repo_rule_key(digest, 1, "side"),
            base::to_hex(base::blake3(digest + std::string("\x01\0\0\0", 4) + "side")));
  // With no files, only the fixed prefix is hashed.
  EXPECT_EQ(repository_digest({}), base::to_hex(base::blake3("quorvel/model/1")));
}

TEST_F(Groups, AllRowsPresentIsOneHitWithoutEvaluationAndStillRecordsSubjectsAndTiming) {
  const std::vector<Finding> cold = run({pair_group()});
  EXPECT_EQ(evaluations, 1);
  EXPECT_EQ(state.stats.group_cache_hits, 0u);
  EXPECT_EQ(
      row(kGra2),
      R"([{"rule":"GRA002","severity":"Warn","span":null,"message":"unlocated","fix":null}])");
  // Rendered before the second run, which replaces the file table that these spans refer to.
  const std::vector<std::string> cold_texts = texts(cold, walked.file_table);

  tolv::log::LogCapture log("debug");
  const std::vector<Finding> warm = run({pair_group()});
  EXPECT_EQ(evaluations, 1);
  EXPECT_EQ(state.stats.group_cache_hits, 2u);  // with "repo:process", whose spawner list is empty
  EXPECT_TRUE(log.contains("tolv_check::repo: repo group cache hit group=\"repo:test\" findings=3"))
      << log.text();
  EXPECT_TRUE(log.contains("subjects examined rule=\"GRA001\" subjects=3 group=\"repo:test\""));
  // Rule by rule in group order; a path outside the walk is interned again.
  EXPECT_EQ(
      texts(warm, walked.file_table),
      (std::vector<std::string>{"GRA001 located @src/a.rs",
                                "GRA001 also, outside the walk @gen/out.rs", "GRA002 unlocated"}));
  EXPECT_EQ(cold_texts.size(), 3u);
  // The state was reset by the second run, so this count was recorded on the hit itself, without
  // an evaluation.
  EXPECT_EQ(state.subjects_examined, (std::map<std::string, std::uint64_t>{{"GRA001", 3}}));
  ASSERT_EQ(state.timings.entries().size(), 2u);
  EXPECT_EQ(state.timings.entries()[0].name, "repo:test");
  EXPECT_TRUE(state.timings.entries()[0].budgeted);
  EXPECT_EQ(state.timings.entries()[1].name, "repo:process");
}

// The rowid of a repo_rule row: insert-or-replace gives a rewritten row a new one.
std::int64_t rowid(const fs::path& dir, std::string_view rule) {
  // Opens a second connection to the database file, beside the one the cache under test holds.
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open((dir / "cache.sqlite").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  const std::string sql =
      "SELECT MAX(rowid) FROM repo_rule WHERE rule_id = '" + std::string(rule) + "'";
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK);
  // MAX yields one row even when nothing matches; its NULL then reads as 0. The value -1 stands
  // for a failed step.
  const std::int64_t id = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return id;
}

TEST_F(Groups, AMissingSecondRowDropsTheFirstRowsFindingsAndRewritesBoth) {
  run({pair_group()});
  const std::int64_t first_before = rowid(cache.dir.path(), "GRA001");
  RuleGroup bumped = pair_group();
  // GRA001 keeps its version, so its row is still found, while GRA002 at version 2 has none. A
  // group is a hit only if every rule has its row.
  bumped.rules = {&kGra1, &kGra2V2};
  const std::vector<Finding> found = run({std::move(bumped)});
  EXPECT_EQ(evaluations, 2);
  // The one hit is "repo:process"; the test group missed.
  EXPECT_EQ(state.stats.group_cache_hits, 1u);
  // Three, not five: the two findings already read from GRA001's row must be dropped before the
  // evaluator gives all three again.
  EXPECT_EQ(found.size(), 3u);
  EXPECT_NE(row(kGra1), "<none>");
  // A higher rowid shows that GRA001's row was written again, although it was present and valid.
  EXPECT_GT(rowid(cache.dir.path(), "GRA001"), first_before);
  EXPECT_EQ(
      row(kGra2V2),
      R"([{"rule":"GRA002","severity":"Warn","span":null,"message":"unlocated","fix":null}])");
}

TEST_F(Groups, AResultWithARequiredReasonIsReportedAndNotStored) {
  struct Case {
    rules::RequiredReason reason;
    bool warns;
  };
  // Both reasons prevent storing, but only a failed evaluation is worth a warning.
  const std::vector<Case> cases = {
      {rules::RequiredReason::evaluation_failed("GRA002", "boom"), true},
      {rules::RequiredReason::zero_subjects("GRA002"), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.reason.kind()));
    const auto make = [&c](text::FileTable&) {
      Finding failed = finding("GRA002", "could not run");
      failed.severity = rules::Severity::Unresolved;
      // GRA001's finding carries no reason of its own. Its row must stay absent all the same,
      // since the reason on GRA002 holds back the whole group.
      return std::vector<Finding>{finding("GRA001", "fine"),
                                  std::move(failed).with_required(c.reason)};
    };
    fixture::Cache fresh;
    // Each case starts from an empty cache, so rows of the case before cannot affect it.
    std::swap(cache.cache, fresh.cache);
    evaluations = 0;
    tolv::log::LogCapture log("warn");
    const std::vector<Finding> first = run({group("repo:fail", {&kGra1, &kGra2}, make)});
    EXPECT_EQ(first.size(), 2u);
    EXPECT_EQ(first[1].required, c.reason);
    EXPECT_EQ(
        log.contains(
            "tolv_check::repo: evaluation failed; group result not cached group=\"repo:fail\""),
        c.warns)
        << log.text();
    EXPECT_EQ(row(kGra1), "<none>");
    EXPECT_EQ(row(kGra2), "<none>");
    const std::vector<Finding> again = run({group("repo:fail", {&kGra1, &kGra2}, make)});
    // Nothing was stored, so the second run evaluates again and gives the reason anew: one call
    // per run, two in all.
    EXPECT_EQ(evaluations, 2);
    EXPECT_EQ(again[1].required, c.reason);
    // Swapped back so that each cache is again beside the directory that holds its database when
    // `fresh` is destroyed.
    std::swap(cache.cache, fresh.cache);
  }
}

TEST_F(Groups, AFindingOfARuleOutsideTheGroupIsReportedWithOneWarningAndNotStored) {
  const auto make = [](text::FileTable&) {
    return std::vector<Finding>{finding("GRB001", "stray"), finding("GRA001", "mine"),
                                finding("GRB001", "stray 2")};
  };
  tolv::log::LogCapture log("warn");
  // The run that evaluates reports all three findings, including the two of the undeclared rule.
  EXPECT_EQ(run({group("repo:test", {&kGra1}, make)}).size(), 3u);
  EXPECT_TRUE(
      log.contains("tolv_check::repo: finding of an undeclared rule is not cached rule=\"GRB001\" "
                   "count=2 group=\"repo:test\""))
      << log.text();
  // The second run is served from GRA001's row alone, so the strays are gone; the evaluation count
  // below confirms that it was a hit.
  EXPECT_EQ(texts(run({group("repo:test", {&kGra1}, make)}), walked.file_table),
            (std::vector<std::string>{"GRA001 mine"}));
  EXPECT_EQ(evaluations, 1);
}

TEST_F(Groups, AGroupWithNoAdmittedRuleIsSkippedWithoutTimingOrSubjects) {
  const auto none = [](text::FileTable&) { return std::vector<Finding>{}; };
  tolv::log::LogCapture log("debug");
  // The selection names a family. One admitted rule is enough to run a group, so "repo:b" runs
  // through GRB001 although GRA002 is not selected; a group without rules has nothing to admit.
  run({group("repo:a", {&kGra1}, none), group("repo:b", {&kGra2, &kGrb}, none),
       group("repo:empty", {}, none)},
      {"GRB"});
  EXPECT_TRUE(log.contains("repo group skipped by --only group=\"repo:a\"")) << log.text();
  EXPECT_TRUE(log.contains("repo group skipped by --only group=\"repo:empty\""));
  EXPECT_TRUE(log.contains("repo group skipped by --only group=\"repo:process\""));
  EXPECT_EQ(evaluations, 1);
  ASSERT_EQ(state.timings.entries().size(), 1u);
  EXPECT_EQ(state.timings.entries()[0].name, "repo:b");
  // Subjects are recorded as the group's function gives them, here for GRA002, without filtering
  // by the selection.
  EXPECT_EQ(state.subjects_examined, (std::map<std::string, std::uint64_t>{{"GRA002", 3}}));
  EXPECT_EQ(state.stats.group_cache_hits, 0u);
}

TEST_F(Groups, EditingAnyWalkedFileMakesEveryGroupMiss) {
  const auto none = [](text::FileTable&) { return std::vector<Finding>{}; };
  // Builds new groups for each call because run() takes them by value and moves them on.
  const auto groups = [&] {
    return std::vector<RuleGroup>{group("repo:a", {&kGra1}, none), group("repo:b", {&kGrb}, none)};
  };
  run(groups());
  EXPECT_EQ(state.stats.group_cache_hits, 0u);
  run(groups());
  // Three hits: the two test groups and "repo:process".
  EXPECT_EQ(state.stats.group_cache_hits, 3u);
  EXPECT_EQ(evaluations, 2);
  // The key covers the digest of the whole walk, not the files a rule reads, so even an unrelated
  // new file makes all three groups miss. The two evaluators run once more, 2 + 2 = 4.
  repo.write("docs/unrelated.md", "no rule reads this\n");
  run(groups());
  EXPECT_EQ(state.stats.group_cache_hits, 0u);
  EXPECT_EQ(evaluations, 4);
  run(groups());
  EXPECT_EQ(state.stats.group_cache_hits, 3u);
}

TEST_F(Groups, WithRuleIdsPairsEveryIdWithTheRunCountOrGivesNothing) {
  std::optional<std::uint64_t> count = 7;
  RuleGroup g = group("repo:model", {&kGra1, &kGra2},
                      [](text::FileTable&) { return std::vector<Finding>{}; });
  // The count is captured by reference, so the reset below reaches the stored function. PARSE001
  // is paired too, although it is not among the group's rules.
  g = std::move(g).with_rule_ids({"GRA001", "GRA002", "PARSE001"},
                                 [&count](const WalkStageOutput&) { return count; });
  const WalkStageOutput any = fixture::walk(repo.path());
  EXPECT_EQ(g.subjects(any), (SubjectCounts{{"GRA001", 7}, {"GRA002", 7}, {"PARSE001", 7}}));
  count.reset();
  EXPECT_TRUE(g.subjects(any).empty());
}

TEST_F(Groups, ProcessGroupMissesWhenAnUnwalkedSourceOrTheSpawnerListChanges) {
  repo.write("crates/cli/src/main.rs", "use std::process::Command;\n");
  repo.write("crates/hidden/src/lib.rs", "fn f() {}\n");
  repo.write("crates/exec/src/lib.rs", "use std::process::Command;\n");
  CheckConfig check;
  check.process_spawners = {"exec"};
  check.exclude = {"/crates/hidden/"};

  // Only `cli` is reported: `exec` is a listed spawner and the excluded crate does not spawn
  // anything yet.
  EXPECT_EQ(texts(run({}, {}, check), walked.file_table).size(), 1u);
  EXPECT_FALSE(walked.path_digests.contains("crates/hidden/src/lib.rs"));
  // The single unwalked source is the excluded crate's file. It has to enter the key separately,
  // since the repository digest covers walked files only.
  EXPECT_EQ(unwalked_spawn_sources(walked, check.process_spawners, check.size_cap).size(), 1u);
  run({}, {}, check);
  EXPECT_EQ(state.stats.group_cache_hits, 1u);

  // The walk does not see the excluded crate, yet its edit must not serve stale findings.
  repo.write("crates/hidden/src/lib.rs", "fn f() { std::process::Command::new(\"x\"); }\n");
  const std::vector<Finding> edited = run({}, {}, check);
  // The walked files are unchanged since the hit above, so this miss can only come from the edited
  // file outside the walk.
  EXPECT_EQ(state.stats.group_cache_hits, 0u);
  std::vector<std::string> edited_texts = texts(edited, walked.file_table);
  std::sort(edited_texts.begin(), edited_texts.end());  // the scan's order is the directory order
  EXPECT_EQ(
      edited_texts,
      (std::vector<std::string>{
          "PROC001 `cli` uses a process-spawning API outside exec; spawn through tolv_exec::Runner "
          "@crates/cli/src/main.rs",
          "PROC001 `hidden` uses a process-spawning API outside exec; spawn through "
          "tolv_exec::Runner "
          "@crates/hidden/src/lib.rs"}));

  // No file changes here, only the list. The key must change with it, or the finding about `cli`
  // would be served although that crate may now spawn; only the one about `hidden` remains.
  check.process_spawners = {"exec", "cli"};
  EXPECT_EQ(run({}, {}, check).size(), 1u);
  EXPECT_EQ(state.stats.group_cache_hits, 0u);
  run({}, {}, check);
  EXPECT_EQ(state.stats.group_cache_hits, 1u);

  // Without spawners the scan is off and the key is the plain one.
  EXPECT_FALSE(proc001_group({}, check.size_cap).side_input);
}

}  // namespace
}  // namespace tolv::check
