/*
 * Runs the complete check on temporary directories and git repositories and judges it by its
 * result, its log and the files it leaves. Log captures are opened before the run they observe,
 * because the tests read stage order, cache hits and failures from the messages. Tests on the
 * repository fixture reuse one directory and its cache, so the first run computes and a second run
 * without changes is expected to hit. Some tests also call the walk and the product stage
 * directly, to reach the cached binding without the rest of the run.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "quorvel/check/lib.hpp"
#include "quorvel/check/sibling.hpp"
#include "tolv/check/pipeline.hpp"
#include "support/temp_dir.hpp"
#include "tolv/log/receiver.hpp"

namespace quorvel::check {
namespace {

namespace fs = std::filesystem;

// The search resumes one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t count_of(std::string_view text, std::string_view needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

// The fields after `message` on its (first) log line.
std::string fields_of(const std::string& log, std::string_view message) {
  const std::size_t at = log.find(message);
  // An empty result means that the message was not logged, and `cached_run` depends on that to
  // tell a reuse from a computation.
  if (at == std::string::npos) return "";
  // If the log ends without a newline, `end` is npos and the length below becomes very large;
  // `substr` then cuts it to the rest of the text.
  const std::size_t end = log.find('\n', at);
  return log.substr(at + message.size(), end - at - message.size());
}

// Returns the names in the order the timings hold them, so a comparison also checks the sequence
// of the stages.
std::vector<std::string> stage_names(const CheckRun& run) {
  std::vector<std::string> names;
  for (const auto& timing : run.engine.stage_timings.entries()) names.push_back(timing.name);
  return names;
}

TEST(ParseOnlySelectors, AdmitsProductFamiliesAndIdsAndNamesTheFirstUnknown) {
  const auto& registry = tolv::rules::RuleRegistry::global();
  // Selectors are trimmed and upper-cased, while order and duplicates stay: " mdl " and "MDL" both
  // come out as "MDL", at the first and last position.
  const std::vector<std::string> good = {" mdl ", "sys001", "SYS", "MDL"};
  auto admitted = parse_only_selectors(good, registry);
  ASSERT_TRUE(admitted) << admitted.error().display();
  EXPECT_EQ(*admitted, (std::vector<std::string>{"MDL", "SYS001", "SYS", "MDL"}));
  EXPECT_TRUE(parse_only_selectors({}, registry)->empty());
  // Unknown words are refused, and so are ids such as READ001 that a run can report but that do
  // not belong to the product's selection. A byte that is not valid UTF-8 must come back in the
  // error unchanged.
  for (const std::string bad : {"foo", "READ001", "READ", "TOOL001", "PERF", "CI", "\xff"}) {
    // The bad selector stands between a good one and another unknown one, so the error must pass
    // over "mdl" and stop before "bar".
    const std::vector<std::string> only = {"mdl", bad, "bar"};
    auto refused = parse_only_selectors(only, registry);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().kind, CheckError::Kind::UnknownFamily);
    EXPECT_EQ(refused.error().text, bad);
  }
  auto typed = parse_only_selectors(std::vector<std::string>{" Foo "}, registry);
  // The error quotes the selector as typed, with its spaces and its case, and not the normalized
  // form used for the lookup.
  EXPECT_EQ(typed.error().display(), "E-CHECK-ONLY: ` Foo ` is neither a rule family nor a rule id");
}

TEST(RunProductCheck, TablesLoadBeforeTheSelectorsAndNothingIsWalkedOnFailure) {
  struct Case {
    const char* toml;
    std::vector<std::string> only;
    const char* expected;
  };
  // Several cases hold more than one mistake, and the expected text shows which is reported first.
  // In the first case [compute], [check] and the selector are all wrong, and [compute] must win.
  // The [check] and [perf] cases show that a bad table is reported before the unknown selector.
  // The last case has no table error, so the first unknown selector is named.
  const std::vector<Case> cases = {
      {"[compute]\nexpansion_steps = \"x\"\n[check]\nsize_cap = -1\n", {"foo"}, "[compute]"},
      {"[packs]\nenabled = 3\n[check]\nsize_cap = -1\n", {"foo"}, "[packs]"},
      {"[check]\nsize_cap = -1\n", {"foo"}, "[check]"},
      {"[perf]\nbudget_ms = \"x\"\n", {"foo"}, "[perf]"},
      {"", {"foo", "bar"}, "`foo`"},
  };
  for (const Case& c : cases) {
    const tolv::testing::TempDir dir;
    dir.write("quorvel.toml", c.toml);
    // Debug level is needed for the absence checks to mean something: the next test finds the
    // walk's "stage finished" line at this level.
    tolv::log::LogCapture capture("debug");
    CheckOptions options;
    options.only = c.only;
    auto run = run_product_check(dir.path(), options);
    ASSERT_FALSE(run) << c.toml;
    EXPECT_NE(run.error().display().find(c.expected), std::string::npos) << run.error().display();
    EXPECT_FALSE(capture.contains("stage finished")) << capture.text();
    EXPECT_FALSE(capture.contains("check finished")) << capture.text();
  }
}

TEST(RunProductCheck, ABadQuorvelTableFailsAfterTheWalkWithoutModelOrBindingTiming) {
  const tolv::testing::TempDir dir;
  // The value is a string where a boolean is expected. Unlike the tables in the previous test,
  // this one is read only after the walk, so the walk's timing is logged before the run fails.
  dir.write("quorvel.toml", "[quorvel]\nstrict = \"yes\"\n");
  tolv::log::LogCapture capture("debug");
  auto run = run_product_check(dir.path(), {});
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().kind, CheckError::Kind::Config);
  EXPECT_TRUE(capture.contains("stage finished stage=\"walk\"")) << capture.text();
  EXPECT_FALSE(capture.contains("stage=\"model\"")) << capture.text();
  EXPECT_FALSE(capture.contains("stage=\"binding\"")) << capture.text();
  EXPECT_FALSE(capture.contains("check finished")) << capture.text();
  EXPECT_FALSE(capture.contains("rule is not applicable on this model")) << capture.text();
}

// A small repository whose configuration and lock are ignored by git, so editing them
// changes the binding inputs and nothing the walk digests.
class CheckRepo : public ::testing::Test {
 protected:
  // The configuration is written before the commit but is ignored, so rewriting it later does not
  // show up as a change in git.
  void SetUp() override {
    repo.write(".gitignore", "quorvel.toml\nnerl.toml\nquorvel.lock\n");
    repo.write("design/model.qvrl", "quorvel = \"2\";\nnode app { owns \"src/**\"; }\n");
    repo.write("src/lib.rs", "pub fn run() {}\n");
    repo.write("src/other.rs", "pub fn other() {}\n");
    config("");
    repo.commit_all();
  }

  void config(std::string_view extra) {
    // The default `models` line is added unless `extra` already brings its own, because TOML does
    // not allow a key twice in one table. The test is a plain substring search; "modeled" does not
    // contain "models", so it does not switch the default off.
    const std::string models = extra.find("models") == std::string_view::npos ? "models = [\"design/model.qvrl\"]\n" : "";
    // The [quorvel] table comes last, so the lines in `extra` land in it.
    repo.write("quorvel.toml", "[check]\ntelemetry = false\n[quorvel]\n" + models + std::string(extra));
  }

  // Runs a check and answers whether the binding came from the cache; the digest and
  // rows logged by a reuse equal those of the run that computed it.
  bool cached_run() {
    tolv::log::LogCapture capture("info");
    auto run = run_product_check(repo.path(), {});
    EXPECT_TRUE(run) << run.error().display();
    if (!run) return false;
    const std::string reused = fields_of(capture.text(), "binding reused from cache");
    const std::string computed = fields_of(capture.text(), "binding computed and cached");
    // Exactly one of the two messages must appear. The comparison fails when both are missing and
    // also when both are present.
    EXPECT_NE(reused.empty(), computed.empty()) << capture.text();
    EXPECT_EQ(run->binding_cached, !reused.empty());
    // The fields are kept across calls so that a later reuse can be compared with them. A
    // computing run therefore has to come before the first reuse in a test.
    if (!computed.empty()) last_computed = computed;
    if (!reused.empty()) {
      EXPECT_EQ(reused, last_computed);
    }
    return run->binding_cached;
  }

  tolv::testing::TempGitRepo repo;
  std::string last_computed;
};

TEST_F(CheckRepo, TheBindingIsReusedUntilOneOfItsInputsChanges) {
  EXPECT_FALSE(cached_run());
  EXPECT_TRUE(cached_run());
  struct Change {
    const char* name;
    std::function<void()> apply;
  };
  // The changes build on each other in the same repository, so their order matters: the lock has
  // to be created before it can be edited, replaced or deleted. The configuration steps repeat the
  // settings reached so far and alter one thing, so a miss can be put down to that setting.
  // Swapping the two `modeled` patterns counts as a change as well.
  const std::vector<Change> changes = {
      {"walked file edited", [&] { repo.write("src/lib.rs", "pub fn run() { }\n"); }},
      {"walked file added", [&] { repo.write("src/extra.rs", "pub fn extra() {}\n"); }},
      {"walked file removed", [&] { fs::remove(repo.path() / "src/other.rs"); }},
      {"lock created", [&] { repo.write("quorvel.lock", "version = 2\n"); }},
      {"lock edited", [&] { repo.write("quorvel.lock", "version = 2\ndigest_scheme = 2\n"); }},
      {"lock unreadable", [&] {
         // A directory in place of the lock gives a path that exists but cannot be read as a file.
         // This state must differ from the edited lock before it and from the missing lock later,
         // and it must be cacheable itself.
         fs::remove(repo.path() / "quorvel.lock");
         fs::create_directory(repo.path() / "quorvel.lock");
       }},
      {"walked file renamed", [&] { fs::rename(repo.path() / "src/lib.rs", repo.path() / "src/core.rs"); }},
      {"lock deleted", [&] { fs::remove(repo.path() / "quorvel.lock"); }},
      {"models", [&] { config("models = [\"design/model.qvrl\", \"design/more.qvrl\"]\n"); }},
      {"modeled", [&] { config("models = [\"design/model.qvrl\", \"design/more.qvrl\"]\nmodeled = [\"src/**\", \"design/**\"]\n"); }},
      {"modeled order", [&] { config("models = [\"design/model.qvrl\", \"design/more.qvrl\"]\nmodeled = [\"design/**\", \"src/**\"]\n"); }},
      {"strict", [&] { config("models = [\"design/model.qvrl\", \"design/more.qvrl\"]\nmodeled = [\"design/**\", \"src/**\"]\nstrict = true\n"); }},
      {"rename_min_tokens", [&] {
         config("models = [\"design/model.qvrl\", \"design/more.qvrl\"]\nmodeled = [\"design/**\", \"src/**\"]\nstrict = true\nrename_min_tokens = 5\n");
       }},
      {"ledger directory", [&] { repo.write("nerl.toml", "[tickets]\ndir = \"ledger\"\n"); }},
  };
  for (const Change& change : changes) {
    change.apply();
    // The first run after a change must miss. The second must hit, which shows that the new state
    // was stored and that the change did not simply turn caching off.
    EXPECT_FALSE(cached_run()) << change.name;
    EXPECT_TRUE(cached_run()) << change.name;
  }
  // An edit of the configuration outside the binding's settings keeps the summary.
  repo.write("quorvel.toml", "[check]\ntelemetry = false\nfail_on = \"warn\"\n[quorvel]\nmodels = "
                             "[\"design/model.qvrl\", \"design/more.qvrl\"]\nstrict = true\nrename_min_tokens = 5\n"
                             "modeled = [\"design/**\", \"src/**\"]\n");
  // The rewritten file also moves `modeled` to the end of the table. A hit therefore shows that
  // the key depends on the settings read from the file and not on its text.
  EXPECT_TRUE(cached_run());
}

TEST_F(CheckRepo, AStoredSummaryThatDoesNotDecodeIsRecomputedOverwrittenAndThenHit) {
  ASSERT_FALSE(cached_run());
  // The digest is rebuilt here from the same walk and roots that a run uses. It has to equal the
  // run's own digest, or the bad data would be stored under a key that no run looks up and the
  // next run would hit.
  auto walked = walk_product(repo.path());
  ASSERT_TRUE(walked);
  auto roots = load_model_roots_config(repo.path());
  ASSERT_TRUE(roots);
  const std::string digest = bind_cache_digest(repo.path(), *walked, *roots);
  for (const std::string bad : {"{\"schema\":1}", "{\"schema\":2.0}", "not json"}) {
    tolv::cache::ResultCache cache = tolv::cache::select_cache_dir(repo.path(), kStateDir);
    // The engine key must be set before the artifact key is built, because `bind_cache_key` takes
    // it from the cache.
    cache.set_engine(tolv::check::engine_cache_key(tolv::cache::engine_fingerprint()));
    cache.put_artifact(bind_cache_key(digest, cache.engine_key()),
                       std::vector<std::uint8_t>(bad.begin(), bad.end()));
    // The damaged entry must count as a miss and not as an error. The hit after it shows that the
    // recomputed summary replaced the entry; the next round then damages it again.
    EXPECT_FALSE(cached_run()) << bad;
    EXPECT_TRUE(cached_run()) << bad;
  }
}

TEST_F(CheckRepo, AWarmRunGivesTheDocumentOfTheColdRun) {
  auto cold = run_product_check(repo.path(), {});
  ASSERT_TRUE(cold) << cold.error().display();
  auto warm = run_product_check(repo.path(), {});
  ASSERT_TRUE(warm) << warm.error().display();
  EXPECT_FALSE(cold->binding_cached);
  EXPECT_TRUE(warm->binding_cached);
  EXPECT_EQ(warm->bindings.size(), cold->bindings.size());
  nlohmann::json cold_doc = build_sibling_document(*cold);
  nlohmann::json warm_doc = build_sibling_document(*warm);
  // Two documents without bindings would compare equal and prove nothing. A missing "bindings" key
  // reads as null here, which also counts as empty and stops the test.
  ASSERT_FALSE(cold_doc["bindings"].empty());
  EXPECT_EQ(cold_doc["bindings"].size(), cold->bindings.size());
  // Durations differ from run to run, so the timing is removed from both documents before their
  // text is compared.
  cold_doc.erase("timing");
  warm_doc.erase("timing");
  EXPECT_EQ(warm_doc.dump(), cold_doc.dump());
}

TEST_F(CheckRepo, AnotherEngineKeyComputesTheBindingAgain) {
  auto walked = walk_product(repo.path());
  ASSERT_TRUE(walked);
  // The cache lives in its own directory, apart from the repository and from entries that a full
  // run would store there.
  const tolv::testing::TempDir cache_dir;
  // Each call opens the cache anew and starts from a fresh state, so a hit can only come from what
  // an earlier call wrote to the directory. The inputs stay the same, which leaves the engine name
  // as the only difference.
  const auto stage = [&](std::string engine) {
    tolv::cache::ResultCache cache = tolv::cache::open_cache(cache_dir.path(), tolv::cache::kBusyTimeout);
    cache.set_engine(std::move(engine));
    StageState state;
    auto out = product_stage(state, ProductStageContext{repo.path(), &*walked, &cache, 4194304});
    EXPECT_TRUE(out);
    return state.binding_cached;
  };
  EXPECT_FALSE(stage("engine-a"));
  EXPECT_TRUE(stage("engine-a"));
  // The entry stored under "engine-a" must not serve another engine. The second call with
  // "engine-b" then hits its own entry.
  EXPECT_FALSE(stage("engine-b"));
  EXPECT_TRUE(stage("engine-b"));
  // With the null cache every run computes.
  tolv::cache::ResultCache null = tolv::cache::null_cache();
  StageState state;
  ASSERT_TRUE(product_stage(state, ProductStageContext{repo.path(), &*walked, &null, 4194304}));
  EXPECT_FALSE(state.binding_cached);
}

TEST_F(CheckRepo, AnUnreadableLockFailsTheGateWarmAsItDoesCold) {
  // Other tests write a lock with version 2; this version makes the lock unreadable to the check
  // while the file itself is present.
  repo.write("quorvel.lock", "version = 3\n");
  for (int i = 0; i < 2; ++i) {
    auto run = run_product_check(repo.path(), {});
    ASSERT_TRUE(run) << run.error().display();
    // The first pass computes and the second reuses. The finding count and the gate result must be
    // the same in both, so a cached summary cannot turn a failing gate into a passing one.
    EXPECT_EQ(run->binding_cached, i == 1);
    EXPECT_EQ(tolv::check::count_required_unresolved(run->engine.findings), 1u);
    EXPECT_TRUE(run->gate_fails());
    // The summary itself keeps the finding required.
    StageState state;
    auto walked = walk_product(repo.path());
    // The cache is opened with the same directory and engine key as in the run above, so the stage
    // hits the summary that this run stored or reused.
    tolv::cache::ResultCache cache = tolv::cache::select_cache_dir(repo.path(), kStateDir);
    cache.set_engine(tolv::check::engine_cache_key(tolv::cache::engine_fingerprint()));
    auto out = product_stage(state, ProductStageContext{repo.path(), &*walked, &cache, 4194304});
    ASSERT_TRUE(out);
    EXPECT_TRUE(state.binding_cached);
    std::size_t required = 0;
    for (const auto& finding : out->summary.findings) {
      if (finding.rule == "SYS007" && finding.required) ++required;
    }
    EXPECT_EQ(required, 1u);
  }
}

TEST_F(CheckRepo, StagesRunInTheProductsOrderAndTheSelectionNarrowsThem) {
  // The file holds 300 characters and the cap set below is 200, so it is walked but not read,
  // which gives one unreadable file and a READ001 finding.
  repo.write("big.txt", std::string(300, 'x'));
  config("");
  repo.write("quorvel.toml", "[check]\ntelemetry = false\nsize_cap = 200\n[[check.tool]]\nname = \"t\"\n"
                             "command = \"true\"\n[quorvel]\nmodels = [\"design/model.qvrl\"]\n");
  tolv::log::LogCapture capture("info");
  auto all = run_product_check(repo.path(), {});
  ASSERT_TRUE(all) << all.error().display();
  // The tool stage gets its name from the configured tool "t" and runs after the repo groups. The
  // exceptions come last, once the findings of the other stages exist.
  EXPECT_EQ(stage_names(*all),
            (std::vector<std::string>{"walk", "model", "binding", "file-rules", "repo:model", "repo:binding",
                                      "repo:process", "tool:t", "exceptions"}));
  EXPECT_EQ(all->size_cap, 200u);
  EXPECT_EQ(all->engine.unreadable_counts.total, 1u);
  EXPECT_EQ(count_of(capture.text(), "READ001: file not read"), 1u);
  bool read001 = false;
  for (const auto& finding : all->engine.findings) read001 = read001 || finding.rule.text() == "READ001";
  EXPECT_TRUE(read001);
  EXPECT_TRUE(capture.contains("tolv_check::pipeline: check finished findings="));
  // The configuration turns telemetry off, so the run must not leave this file behind.
  EXPECT_FALSE(fs::exists(repo.path() / ".quorvel" / "telemetry.jsonl"));
  EXPECT_EQ(all->fidelity_input.at("qvrl"), 1u);

  CheckOptions mdl;
  mdl.only = {"MDL"};
  tolv::log::LogCapture narrowed("info");
  auto only = run_product_check(repo.path(), mdl);
  ASSERT_TRUE(only) << only.error().display();
  // The binding stage still runs for a model-only selection, but the binding group, the process
  // group and the tool are dropped.
  EXPECT_EQ(stage_names(*only),
            (std::vector<std::string>{"walk", "model", "binding", "file-rules", "repo:model", "exceptions"}));
  // The selection filters findings, not the record of what could not be read: the count and the
  // log line remain while the READ001 finding is gone.
  EXPECT_EQ(only->engine.unreadable_counts.total, 1u);
  EXPECT_TRUE(narrowed.contains("READ001: file not read"));
  for (const auto& finding : only->engine.findings) EXPECT_EQ(finding.rule.family(), "MDL");
}

// "repo:binding" reads the lock, which the walk never digests here (it is ignored), so a
// lock edit must make that group miss while "repo:model" and "repo:process" still hit.
TEST_F(CheckRepo, ALockEditMakesTheBindingGroupMissAndTheOthersHit) {
  // Returns the groups that logged a cache hit, in a fixed order, together with the findings. The
  // capture is at debug level, and the closing quote in the search text keeps a name from matching
  // as a prefix of a longer one.
  const auto groups_hit = [&] {
    tolv::log::LogCapture capture("debug");
    auto run = run_product_check(repo.path(), {});
    EXPECT_TRUE(run) << run.error().display();
    std::vector<std::string> hits;
    for (const char* group : {"repo:model", "repo:binding", "repo:process"}) {
      if (capture.contains(std::string("repo group cache hit group=\"") + group + "\"")) hits.emplace_back(group);
    }
    return std::make_pair(hits, run ? run->engine.findings : std::vector<tolv::rules::Finding>{});
  };
  const std::vector<std::string> all = {"repo:model", "repo:binding", "repo:process"};
  const auto cold = groups_hit();
  EXPECT_TRUE(cold.first.empty());
  const auto warm = groups_hit();
  EXPECT_EQ(warm.first, all);
  // Findings restored from the cache must equal the computed ones, including their order.
  EXPECT_EQ(warm.second, cold.second);

  repo.write("quorvel.lock", "version = 2\ndigest_scheme = 2\n");
  EXPECT_EQ(groups_hit().first, (std::vector<std::string>{"repo:model", "repo:process"}));
  // The run before this one stored the binding group again under the new lock, so all three groups
  // hit.
  EXPECT_EQ(groups_hit().first, all);
}

// Model exceptions reach the run: a defer inside the node whose selector matches nothing
// moves that MDL005 finding to the suppressed list under the exception's id; a selection
// that still evaluates the model group but names another rule drops the record and keeps
// its suppression entry.
TEST_F(CheckRepo, AModelExceptionSuppressesAFindingOfTheRun) {
  const std::string head = "quorvel = \"2\";\nnode app { owns \"src/**\"; }\nnode ghost { owns \"none/**\";";
  repo.write("design/model.qvrl", head + " defer MDL005 ticket=\"T-1\"; }\n");
  tolv::log::LogCapture capture("info");
  auto run = run_product_check(repo.path(), {});
  ASSERT_TRUE(run) << run.error().display();
  ASSERT_EQ(run->model_view->exceptions.size(), 1u);
  // The id is read from the model view and not written out here, because the exception in the
  // model text does not name one.
  const std::string id = run->model_view->exceptions[0].id;
  ASSERT_EQ(run->engine.suppressed.size(), 1u) << capture.text();
  const auto& record = run->engine.suppressed[0];
  EXPECT_EQ(record.finding.rule.text(), "MDL005");
  EXPECT_EQ(record.exception, id);
  // The key is built with the run's own file table, since the file id in the finding has a meaning
  // only there.
  const std::string key = tolv::check::finding_identity_key(record.finding, run->engine.file_table);
  EXPECT_EQ(run->suppressions, (std::map<std::string, std::string>{{key, id}}));
  for (const auto& finding : run->engine.findings) EXPECT_NE(finding.rule.text(), "MDL005");
  EXPECT_TRUE(capture.contains("quorvel exceptions applied suppressed=1 exceptions=1")) << capture.text();

  CheckOptions other;
  other.only = {"MDL008"};
  auto narrowed = run_product_check(repo.path(), other);
  ASSERT_TRUE(narrowed);
  EXPECT_TRUE(narrowed->engine.suppressed.empty());
  // The map must equal that of the full run, although the narrower run lists no suppressed
  // finding.
  EXPECT_EQ(narrowed->suppressions, run->suppressions);
}

TEST(RunProductCheck, NotApplicableRulesAreLoggedOnceInIdOrderBeforeTheLastEvent) {
  const tolv::testing::TempDir dir;
  // The directory holds nothing but this configuration, so there is no model for the rules to
  // examine. Enabling a pack adds the note that is expected last.
  dir.write("quorvel.toml", "[packs]\nenabled = [\"p\"]\n");
  tolv::log::LogCapture capture("info");
  auto run = run_product_check(dir.path(), {});
  ASSERT_TRUE(run) << run.error().display();
  // The loop below would pass without checking anything if the list were empty.
  ASSERT_FALSE(run->not_applicable.empty());
  const std::string& log = capture.text();
  std::size_t previous = 0;
  for (const auto& [rule, why] : run->not_applicable) {
    const std::string line = "quorvel_check: rule is not applicable on this model rule=\"" + rule + "\"";
    EXPECT_EQ(count_of(log, line), 1u) << line;
    const std::size_t at = log.find(line);
    // `previous` starts at 0 and each position must be greater than the one before, so the lines
    // have to follow the order of the list.
    EXPECT_GT(at, previous);
    previous = at;
  }
  EXPECT_GT(log.find("quorvel check finished"), previous);
  // Telemetry is not mentioned in this configuration, so the file shows that it is on by default.
  EXPECT_TRUE(fs::exists(dir.path() / ".quorvel" / "telemetry.jsonl"));
  EXPECT_EQ(run->engine.notes.back(), kPacksNotLoadedWarning);
  EXPECT_TRUE(run->config_present);
  EXPECT_TRUE(run->model_view);
  EXPECT_EQ(run->engine.fail_on, tolv::check::FailOn::Error);

  CheckOptions options;
  // The number 1 selects the advisory level, while the run above, without the option, ended with
  // the error level.
  options.fail_on = 1;
  options.base = "main";
  // An empty scope is not the same as no scope: the option has to arrive set but empty. Together
  // with the base and the gate level it must leave the number of findings unchanged.
  options.ticket_scope = std::vector<std::string>{};
  auto given = run_product_check(dir.path(), options);
  ASSERT_TRUE(given);
  EXPECT_EQ(given->engine.fail_on, tolv::check::FailOn::Advisory);
  EXPECT_EQ(given->base, "main");
  ASSERT_TRUE(given->ticket_scope);
  EXPECT_TRUE(given->ticket_scope->empty());
  EXPECT_EQ(given->engine.findings.size(), run->engine.findings.size());
}

}  // namespace
}  // namespace quorvel::check
