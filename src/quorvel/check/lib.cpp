/*
 * Runs a whole check of a repository and offers the smaller walks, counts and bindings that other
 * verbs need. The helpers build on one another: the settings-aware walk feeds the plain walk, the
 * language counts and the binding for acknowledgement. The full run takes its own path: it loads
 * the configuration, then hands one shared state object to the staged pipeline, which leaves its
 * binding, view and counts there. Once the stages return, those values are moved out of the state
 * into the run record, next to the fingerprinted and sorted findings. Errors travel back as
 * results, and the first one ends the call.
 */
#include "quorvel/check/lib.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "quorvel/check/config.hpp"
#include "tolv/cache/cache.hpp"
#include "tolv/check/core.hpp"
#include "tolv/check/filecheck.hpp"
#include "tolv/check/groups.hpp"
#include "tolv/check/pipeline.hpp"
#include "tolv/check/required.hpp"
#include "tolv/check/status.hpp"
#include "tolv/check/telemetry.hpp"
#include "tolv/check/tools.hpp"
#include "tolv/log/event.hpp"
#include "tolv/log/utf8.hpp"
#include "tolv/platform/file_read.hpp"
#include "tolv/symbols/fold.hpp"
#include "tolv/symbols/registry.hpp"
#include "tolv/time/clock.hpp"
#include "tolv/walk/ledger_dir.hpp"
#include "tolv/walk/paths.hpp"

namespace quorvel::check {
namespace {

// Log target of the product's own events; the "check finished" line names the pipeline's target
// instead.
constexpr const char* kTarget = "quorvel_check";

}  // namespace

// The two fixed entries are added whatever the configuration says, so a user's list can extend
// them but not replace them. With "gen/" configured the result is "/.quorvel/", "/target/",
// "gen/"; with nothing configured it is the first two.
std::vector<std::string> product_excludes(const std::vector<std::string>& configured) {
  std::vector<std::string> out;
  out.reserve(configured.size() + 2);
  out.push_back(std::string("/") + kStateDir + "/");
  out.push_back("/target/");
  out.insert(out.end(), configured.begin(), configured.end());
  return out;
}

// Loads `[check]` first because the walk takes its excludes and size cap from it; a table that
// does not load therefore ends the call before any directory is visited.
tolv::base::Result<ProductWalk, CheckError> walk_product_with_settings(const std::filesystem::path& root) {
  auto settings = tolv::check::load_check_config(root, kProductName);
  if (!settings) return tolv::base::fail(CheckError::config(std::move(settings).error()));
  tolv::walk::WalkOptions options;
  options.excludes = product_excludes(settings->exclude);
  options.size_cap = settings->size_cap;
  options.follow_symlinks = false;
  auto walk = tolv::walk::walk_repository(root, options);
  if (!walk) return tolv::base::fail(CheckError::walk(std::move(walk).error()));
  // The settings are moved out only here, after the walk options have been filled from them.
  return ProductWalk{std::move(walk->files), std::move(*settings)};
}

tolv::base::Result<std::vector<tolv::walk::WalkedFile>, CheckError> walk_product(const std::filesystem::path& root) {
  auto walked = walk_product_with_settings(root);
  if (!walked) return tolv::base::fail(std::move(walked).error());
  return std::move(walked->files);
}

// Works in one pass over the walk: each path is noted, and model files are read as well. A failed
// read costs only that file's content, so the call itself has no error to return.
model::ModelFiles read_model_files(const std::filesystem::path& root, const std::vector<tolv::walk::WalkedFile>& walked,
                                   std::vector<std::string> declared_roots, std::uint64_t size_cap) {
  model::ModelFiles files;
  std::vector<std::string> paths;
  paths.reserve(walked.size());
  for (const tolv::walk::WalkedFile& file : walked) {
    // Noted before the suffix test and the read, so `walked_paths` also holds files of other kinds
    // and model files that could not be read.
    paths.push_back(file.path);
    const std::string_view path = file.path;
    // The length test must come first: for a four-byte path `size() - 5` would wrap to a huge
    // position and `substr` would throw. A path that is just ".qvrl" passes.
    if (path.size() < 5 || path.substr(path.size() - 5) != ".qvrl") continue;
    // Bounded, without following a link and without blocking on a FIFO: the file may
    // have changed since the walk listed it.
    auto read = tolv::platform::read_file_bounded(tolv::walk::walked_file_path(root, path), size_cap);
    // `over_limit` may be looked at only when the read succeeded, hence the order of the two
    // tests; the message below is chosen in the same order.
    if (!read || read->over_limit) {
      const std::string err = !read ? read.error().message()
                                    : "larger than the size cap of " + std::to_string(size_cap) + " bytes";
      TOLV_WARN(kTarget, "model file unreadable; skipped", {"path", file.path}, {"err", err});
      continue;
    }
    TOLV_DEBUG(kTarget, "model file read", {"path", file.path}, {"bytes", read->bytes.size()});
    files.files.emplace(file.path, std::move(read->bytes));
  }
  files.walked_paths = std::move(paths);
  // The text for the log is put together before `declared_roots` is moved into the result. Roots
  // "a" and "b" give ["a", "b"], and no roots give [].
  std::string roots_text = "[";
  for (std::size_t i = 0; i < declared_roots.size(); ++i) {
    if (i > 0) roots_text += ", ";
    roots_text += "\"" + declared_roots[i] + "\"";
  }
  roots_text += "]";
  TOLV_INFO(kTarget, "model roots declared", {"roots", roots_text}, {"files", files.files.size()});
  return std::move(files).with_roots(std::move(declared_roots));
}

// For paths with the extensions rs, rs, qvrl, rs there are three runs and three lookups, and the
// two rs runs add up under one adapter name, 2 + 1 = 3. The counts do not depend on the order of
// the walk; only the number of lookups does.
LanguageInventory inventory_of(const std::vector<tolv::walk::WalkedFile>& walked) {
  LanguageInventory inventory;
  // A file's adapter follows from its extension alone, and neighbouring files mostly
  // share one: each run of one extension is looked up and counted once.
  std::optional<std::string> run_extension;
  std::string_view run_name;
  std::uint64_t run_length = 0;
  // Adds the finished run to its adapter's total. The length test matters at the first file and
  // for an empty walk, where `run_name` is still empty and would otherwise create an entry with an
  // empty name.
  const auto count_run = [&] {
    if (run_length > 0) inventory.by_adapter[std::string(run_name)] += run_length;
    run_length = 0;
  };
  for (const tolv::walk::WalkedFile& file : walked) {
    std::string extension = tolv::symbols::extension_tag(file.path);
    // `run_extension` starts without a value, which differs even from an empty extension, so the
    // first file always gets a lookup.
    if (extension != run_extension) {
      // The old run must be counted before `run_name` changes, or its files would be credited to
      // the next adapter.
      count_run();
      const tolv::symbols::LanguageAdapter* adapter = tolv::symbols::adapter_for_path(file.path);
      run_name = adapter != nullptr ? adapter->name() : std::string_view("opaque");
      run_extension = std::move(extension);
    }
    ++run_length;
    if (run_name == "qvrl") inventory.model_files.push_back(file.path);
  }
  // The loop counts a run only when the next one begins, so the last run is still open here.
  count_run();
  std::stable_sort(inventory.model_files.begin(), inventory.model_files.end());
  return inventory;
}

tolv::base::Result<LanguageInventory, CheckError> language_inventory(const std::filesystem::path& root) {
  auto walked = walk_product(root);
  if (!walked) return tolv::base::fail(std::move(walked).error());
  return inventory_of(*walked);
}

// Configuration is loaded in two steps, `[check]` with the walk and the binding settings after it,
// so a walk error is reported ahead of a bad `[quorvel]` table. The locals passed to the binding
// live until it returns.
tolv::base::Result<bind::BindOutcome, CheckError> bind_for_ack(const std::filesystem::path& root) {
  auto walked = walk_product_with_settings(root);
  if (!walked) return tolv::base::fail(std::move(walked).error());
  auto roots = load_model_roots_config(root);
  if (!roots) return tolv::base::fail(CheckError::config(std::move(roots).error()));
  const std::uint64_t size_cap = walked->settings.size_cap;
  const model::ModelFiles models = read_model_files(root, walked->files, roots->models, size_cap);
  return bind::bind(bind::BindInput{
      .root = root,
      .files = walked->files,
      .models = models,
      .modeled = roots->modeled,
      .ledger_dir = tolv::walk::ledger_dir(root),
      .rename_min_tokens = roots->rename_min_tokens,
      .strict = roots->strict,
      .size_cap = size_cap,
  });
}

// Stops at the first selector that matches no rule and returns no partial list. Order and
// duplicates are kept, and an empty input gives an empty list.
tolv::base::Result<std::vector<std::string>, CheckError> parse_only_selectors(std::span<const std::string> only,
                                                                                const tolv::rules::RuleRegistry& registry) {
  std::vector<std::string> admitted;
  admitted.reserve(only.size());
  for (const std::string& selector : only) {
    // A text that is not UTF-8 names no rule; trimming needs well-formed text.
    std::string upper(tolv::log::is_valid_utf8(selector) ? tolv::log::trim_unicode_whitespace(selector)
                                                           : std::string_view(selector));
    // Only ASCII letters are raised, so " ab1 " is compared as "AB1" while other bytes stay as
    // they are.
    for (char& c : upper) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    // The product test keeps out rules that other products have put in the same registry, even
    // when their family or id equals the selector.
    const bool known = std::any_of(registry.rules().begin(), registry.rules().end(), [&](const tolv::rules::RuleDef* rule) {
      return rule->product == kProductName && (rule->family == upper || rule->id == upper);
    });
    // The error carries the selector as typed, not the trimmed and raised form.
    if (!known) return tolv::base::fail(CheckError::unknown_family(selector));
    admitted.push_back(std::move(upper));
  }
  return admitted;
}

// Findings from the stages are gathered in one list, so that exceptions and the final filter see
// them together. The order of the stages is part of the result: later ones read timings, counts
// and tables that earlier ones were given to fill.
tolv::base::Result<tolv::check::CheckRun, CheckError> run_stages(const std::filesystem::path& root, StageState& state,
                                                                 const PipelineOptions& options,
                                                                 const tolv::check::CheckConfig& check,
                                                                 const tolv::check::PerfConfig& perf,
                                                                 std::span<const std::string> selection) {
  using tolv::rules::Finding;
  tolv::check::RunState& engine = state.engine;

  // 1. The result cache; it closes when this function returns, whichever way.
  tolv::cache::ResultCache cache = tolv::cache::select_cache_dir(root, kStateDir);
  // The engine key is set before any stage is handed the cache.
  cache.set_engine(tolv::check::engine_cache_key(tolv::cache::engine_fingerprint()));

  // 2. The walk.
  auto walked = tolv::check::walk_stage(root, check, kStateDir, engine.timings, engine.stats.files);
  if (!walked) return tolv::base::fail(std::move(walked).error());
  tolv::check::WalkStageOutput& walk = *walked;

  // 3. The product stage. Its binding summary and per-file records are stored while the
  // run goes on; the stores are waited for before the cache closes, whichever way this
  // function returns.
  struct StoreWait {
    // A reference to the caller's state, which outlives this function and so also this guard.
    StageState& state;
    // `valid()` is asked first because a store may not have been started. `wait()` is used rather
    // than `get()`, which would rethrow a store's exception inside a destructor and end the
    // program.
    ~StoreWait() {
      // A store that failed leaves the summary uncached; the next run computes it again.
      if (state.summary_store.valid()) state.summary_store.wait();
      if (state.records_kept.valid()) state.records_kept.wait();
    }
  } store_wait{state};
  // Called after the guard above exists, so that stores already started are waited for even when
  // the stage returns an error.
  auto product = product_stage(state, ProductStageContext{root, &walk.files, &cache, check.size_cap, true});
  if (!product) return tolv::base::fail(std::move(product).error());

  // 4. Per-file rules: the product declares none.
  std::vector<Finding> findings =
      tolv::check::run_file_rules_stage(walk, cache, {}, selection, check, engine);

  // 5. Repository rule groups: "repo:model", "repo:binding", then the engine's "repo:process".
  std::vector<Finding> group_findings = tolv::check::run_repo_groups(walk, walk.file_table, cache, selection, engine,
                                                                     check, product_repo_groups(*product));
  findings.insert(findings.end(), std::make_move_iterator(group_findings.begin()),
                  std::make_move_iterator(group_findings.end()));

  // Created this early because the next step writes its counts of unreadable files straight into
  // it.
  tolv::check::CheckRun run;
  // 6. Unreadable files.
  std::vector<Finding> unread =
      tolv::check::read001_step(walk.unreadable, selection, walk.path_ids, run.unreadable_counts);
  findings.insert(findings.end(), std::make_move_iterator(unread.begin()), std::make_move_iterator(unread.end()));

  // 7. Must-measure rules that examined nothing, unless not applicable on this model.
  const std::map<std::string, std::string>& not_applicable = product->summary.not_applicable;
  // Reads `subjects_examined`, so it has to follow the file rules and the repository groups, which
  // receive the same engine state. A rule listed in `not_applicable` is left out by the callback.
  std::vector<Finding> required = tolv::check::check_must_measure(
      product_must_measure_rules(tolv::rules::RuleRegistry::global().rules(), selection), engine.subjects_examined,
      [&not_applicable](std::string_view rule) { return !not_applicable.contains(std::string(rule)); });
  tolv::check::filter_findings_by_selection(required, selection);
  findings.insert(findings.end(), std::make_move_iterator(required.begin()), std::make_move_iterator(required.end()));

  // 8. Tool stages, outside the budget.
  std::vector<Finding> tools = tolv::check::run_tool_stages(root, selection, check, engine.timings, walk.file_table);
  findings.insert(findings.end(), std::make_move_iterator(tools.begin()), std::make_move_iterator(tools.end()));

  // 9. The model's exceptions, then the selection's final filter over both lists.
  const auto exceptions_start = std::chrono::steady_clock::now();
  // Takes the findings of every stage so far, tool stages included, and splits them into kept and
  // suppressed ones.
  tolv::rules::ExceptionOutcome applied = apply_product_exceptions(std::move(findings), *product, walk.file_table, state);
  findings = std::move(applied.kept);
  tolv::check::filter_findings_by_selection(findings, selection);
  retain_admitted_suppressed(applied.suppressed, selection);
  // The raw pointer stays good because `product` keeps the view alive to the end of this function.
  const ModelView* view = product->model_view.get();
  run.suppressed.reserve(applied.suppressed.size());
  // `exception_index` is a position in this view's `exceptions`, so that list must not be
  // reordered between the matching and this lookup. The record stores the exception's id instead,
  // which has meaning without the view.
  for (tolv::rules::SuppressedFinding& record : applied.suppressed) {
    run.suppressed.push_back({std::move(record.finding), view->exceptions[record.exception_index].id});
  }
  // Recorded before the budget check, so that the timings it reads include this step.
  engine.timings.record("exceptions", std::chrono::steady_clock::now() - exceptions_start, true);

  // 10. The time budget.
  if (auto perf001 = tolv::check::check_perf001(perf, engine.timings, selection)) {
    // The budget finding joins after the exceptions were applied, so they do not suppress it here;
    // the selection is honoured by the check itself. The note is added only together with the
    // finding.
    run.notes.push_back("PERF001: time budget exceeded");
    findings.push_back(std::move(*perf001));
  }

  run.findings = std::move(findings);
  // Moved last, since the groups, the tool stages and the exceptions still read the table from the
  // walk.
  run.file_table = std::move(walk.file_table);
  run.stage_timings = engine.timings;
  run.counters = engine.stats;
  run.subjects_examined = engine.subjects_examined;
  // A value from 0 to 3 on the command line overrides the configuration. Any larger one, such as
  // the 255 that stands for not given, falls back to `[check]`.
  run.fail_on = options.fail_on <= 3 ? static_cast<tolv::check::FailOn>(options.fail_on) : check.fail_on;
  run.unresolved_policy = check.fail_on_unresolved;
  return run;
}

// Configuration and selectors are settled before the stages start, so a mistake in either ends the
// run before the walk. `[compute]` and `[packs]` are loaded early for that reason, although their
// values are only used at the end.
tolv::base::Result<CheckRun, CheckError> run_product_check(const std::filesystem::path& root,
                                                           const CheckOptions& options) {
  const auto start = std::chrono::steady_clock::now();
  auto compute = tolv::config::load_compute(root, kProductName);
  if (!compute) return tolv::base::fail(CheckError::config(std::move(compute).error()));
  auto packs = load_packs_config(root);
  if (!packs) return tolv::base::fail(CheckError::config(std::move(packs).error()));
  // Lives here rather than in `run_stages`, because its contents are collected after the stages
  // have returned.
  StageState state;
  const PipelineOptions pipeline{options.only, options.fail_on};
  auto check = tolv::check::load_check_config(root, kProductName);
  if (!check) return tolv::base::fail(CheckError::config(std::move(check).error()));
  auto perf = tolv::check::load_perf_config(root, kProductName);
  if (!perf) return tolv::base::fail(CheckError::config(std::move(perf).error()));
  auto selection = parse_only_selectors(options.only, tolv::rules::RuleRegistry::global());
  if (!selection) return tolv::base::fail(std::move(selection).error());

  auto staged = run_stages(root, state, pipeline, *check, *perf, *selection);
  if (!staged) return tolv::base::fail(std::move(staged).error());

  CheckRun run;
  run.root = root;
  run.engine = std::move(*staged);
  tolv::check::CheckRun& engine = run.engine;
  // Fingerprints and sorting both need the file table, which by now belongs to the engine record.
  tolv::check::assign_fingerprints(engine.findings, engine.file_table);
  // A suppressed finding read from the cache has the fingerprint of this formula; one its
  // rule computed may have another anchor, so both are given the same one here.
  tolv::check::assign_fingerprints(engine.suppressed, engine.file_table);
  tolv::check::mark_annotation_required(engine.findings);
  tolv::check::sort_findings(engine.findings, engine.file_table);

  // Runs once the findings are in their final form, but before the packs note is added below.
  tolv::check::append_run_telemetry(*check, tolv::time::SystemClock{}, root, kStateDir, engine);
  TOLV_INFO("tolv_check::pipeline", "check finished", {"findings", engine.findings.size()},
            {"budget_ms", engine.stage_timings.budgeted_ms()}, {"tools_ms", engine.stage_timings.tools_ms()});

  {
    // The state is emptied under its mutex, and the block releases the lock before the logging and
    // timing that follow.
    const std::lock_guard lock(state.mutex);
    run.bindings = std::move(state.bindings);
    // A run that left no view gets an empty one, so readers can dereference the pointer without a
    // test.
    run.model_view = state.model_view ? std::move(state.model_view) : std::make_shared<const ModelView>();
    run.fidelity_input = std::move(state.fidelity_input);
    run.suppressions = std::move(state.suppressions);
    run.not_applicable = std::move(state.not_applicable);
    run.binding_cached = state.binding_cached;
    run.working_values = std::move(state.working_values);
  }
  // Has to be asked before `packs` is moved into the run record.
  if (packs->configured()) engine.notes.push_back(kPacksNotLoadedWarning);

  for (const auto& [rule, why] : run.not_applicable) {
    TOLV_INFO(kTarget, "rule is not applicable on this model", {"rule", rule}, {"why", why});
  }

  const auto elapsed = std::chrono::steady_clock::now() - start;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
  // Splits the time into whole seconds and the rest: 1,500,000,000 ns becomes 1 s and 500,000,000
  // ns. The rest is below 1,000,000,000 and so fits in 32 bits. A zero or negative duration gives
  // 0.
  run.elapsed_ms = ns <= 0 ? 0
                           : tolv::check::duration_ms(static_cast<std::uint64_t>(ns) / 1'000'000'000,
                                                      static_cast<std::uint32_t>(ns % 1'000'000'000));
  TOLV_INFO(kTarget, "quorvel check finished", {"findings", engine.findings.size()},
            {"suppressed", engine.suppressed.size()}, {"elapsed_ms", run.elapsed_ms});

  run.compute = std::move(compute->knobs);
  run.compute_source = std::move(compute->source);
  run.packs = std::move(*packs);
  run.ticket_scope = options.ticket_scope;
  run.base = options.base;
  run.size_cap = check->size_cap;
  // With an error code the test does not throw on a file system error; a missing file, a directory
  // of that name or a failed lookup gives false.
  std::error_code ec;
  run.config_present = std::filesystem::is_regular_file(root / (std::string(kProductName) + ".toml"), ec);
  return run;
}

}  // namespace quorvel::check
