#include "quorvel/check/product.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <future>
#include <string_view>
#include <system_error>
#include <utility>

#include "quorvel/bind/record_keeper.hpp"
#include "quorvel/check/lib.hpp"
#include "quorvel/model/rules.hpp"
#include "tolv/cache/payload_seal.hpp"
#include "tolv/check/pipeline.hpp"
#include "tolv/check/required.hpp"
#include "tolv/log/event.hpp"
#include "tolv/walk/ledger_dir.hpp"

namespace quorvel::check {
namespace {

// Binding summaries kept per producer: the current one. The store's log holds the newest
// until the next binding run checkpoints it, so one more would keep three summaries'
// worth of pages; a switch back to an earlier input binds again, from the file records.
constexpr std::int64_t kBindSummariesKept = 1;

constexpr const char* kTarget = "quorvel_check::product";

bool same_lock(const LockContent& a, const LockContent& b) { return a.kind == b.kind && a.text == b.text; }

constexpr std::array<std::string_view, 11> kBindingRuleIds = {"SYS001", "SYS002", "SYS003", "SYS004",
                                                               "SYS005", "SYS006", "SYS007", "SYS008",
                                                               "SYS009", "SYS010", "SYS011"};

// The directive rules of model-file comments, reported by the model rule check when
// their records are registered.
constexpr std::array<std::string_view, 3> kModelDirectiveRules = {"PARSE001", "DSL001", "DSL002"};

std::vector<std::string> rule_ids(const RuleList& rules) {
  std::vector<std::string> ids;
  ids.reserve(rules.size());
  for (const tolv::rules::RuleDef* rule : rules) ids.emplace_back(rule->id);
  return ids;
}

tolv::check::RuleGroup model_group(const ProductStageOutput& output) {
  const tolv::rules::RuleRegistry& registry = tolv::rules::RuleRegistry::global();
  RuleList rules = product_mdl_rules(registry.rules());
  for (const std::string_view id : kModelDirectiveRules) {
    if (const tolv::rules::RuleDef* rule = registry.lookup(id)) rules.push_back(rule);
  }
  std::vector<std::string> ids = rule_ids(rules);
  tolv::check::RuleGroup group;
  group.name = "repo:model";
  group.rules = std::move(rules);
  group.evaluate = [&output](const tolv::check::WalkStageOutput&, tolv::text::FileTable& files) {
    // The model rules report against a table of the model files alone; their ids are
    // moved into the run's table.
    const tolv::text::FileTable model_table = output.model_files.file_table();
    // The stage's loaded models where it kept them; an output built without them loads anew.
    std::vector<tolv::rules::Finding> findings = output.models
                                                     ? model::check_model_rules(output.model_files, *output.models)
                                                     : model::check_model_rules(output.model_files);
    for (tolv::rules::Finding& finding : findings) {
      if (!finding.span) continue;
      if (const auto path = model_table.path(finding.span->file)) finding.span->file = files.intern_file(*path);
    }
    return findings;
  };
  return std::move(group).with_rule_ids(std::move(ids), [&output](const tolv::check::WalkStageOutput&) {
    return output.model_file_count == 0 ? std::nullopt : std::optional<std::uint64_t>(output.model_file_count);
  });
}

tolv::check::RuleGroup binding_group(const ProductStageOutput& output) {
  tolv::check::RuleGroup group;
  group.name = "repo:binding";
  group.rules = product_binding_rules(tolv::rules::RuleRegistry::global().rules());
  group.evaluate = [&output](const tolv::check::WalkStageOutput&, tolv::text::FileTable& files) {
    std::vector<tolv::rules::Finding> findings;
    findings.reserve(output.summary.findings.size());
    for (bind::BindFinding finding : output.summary.findings) {
      if (auto converted = std::move(finding).into_finding(files)) findings.push_back(std::move(*converted));
    }
    return findings;
  };
  group.subjects = [&output](const tolv::check::WalkStageOutput&) {
    return tolv::check::SubjectCounts(output.summary.subjects.begin(), output.summary.subjects.end());
  };
  group.side_input = [&output](const tolv::check::WalkStageOutput&) { return output.input_digest; };
  return group;
}

// Frees the rows on the worker pool, a block a task: a large relation's rows take long to
// free on one thread.
template <class Row>
void release_rows(std::vector<Row>& rows) {
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, rows.size(), 1024),
                    [&rows](const tbb::blocked_range<std::size_t>& range) {
                      for (std::size_t i = range.begin(); i != range.end(); ++i) rows[i] = Row();
                    });
  std::vector<Row>().swap(rows);
}

}  // namespace

tolv::base::Result<ProductStageOutput, tolv::check::CheckError> product_stage(StageState& state,
                                                                              const ProductStageContext& context) {
  const std::vector<tolv::walk::WalkedFile>& files = *context.files;
  std::map<std::string, std::uint64_t> counts = inventory_of(files).by_adapter;

  auto roots = load_model_roots_config(context.root);
  if (!roots) return tolv::base::fail(tolv::check::CheckError::config(std::move(roots).error()));

  ProductStageOutput out;
  out.model_files = read_model_files(context.root, files, roots->models, context.size_cap);
  out.model_file_count = out.model_files.files.size();

  tolv::check::StageTimings& timings = state.engine.timings;
  const auto model_start = std::chrono::steady_clock::now();
  out.models = std::make_shared<const std::vector<model::Model>>(model::load_models(out.model_files));
  out.model_view = std::make_shared<const ModelView>(build_model_view(out.model_files, *out.models));
  timings.record("model", std::chrono::steady_clock::now() - model_start, true);

  const auto binding_start = std::chrono::steady_clock::now();
  const std::string ledger = tolv::walk::ledger_dir(context.root);
  // The lock is read once for the digest and once more after binding: a summary is
  // stored only when binding saw the content the digest covers.
  const LockContent lock = read_lock_content(context.root);
  out.input_digest = bind_cache_digest(files, lock, *roots, ledger);
  tolv::cache::ResultCache& cache = *context.cache;
  const tolv::cache::ArtifactKey key = bind_cache_key(out.input_digest, cache.engine_key());

  bool cached = false;
  BindingRows rows;
  if (auto stored = cache.get_artifact(key)) {
    // The rows stay in the payload until the document that prints them reads them.
    if (auto decoded = decode_bind_summary_deferred(std::make_shared<const tolv::cache::Bytes>(std::move(*stored)))) {
      out.summary = std::move(decoded->summary);
      rows = std::move(decoded->rows);
      cached = true;
      TOLV_INFO(kTarget, "binding reused from cache", {"digest", out.input_digest}, {"rows", rows.size()});
    }
  }
  if (!cached) {
    // The summaries this run's will supersede are deleted while it binds: deleting a
    // payload of tens of megabytes takes as long as storing one. The log of the last
    // store is then copied into the database, which commits and closing leave to us.
    std::future<void> dropping;
    try {
      dropping = std::async(std::launch::async, [&cache, &key] {
        cache.drop_superseded_artifacts(key, kBindSummariesKept - 1);
        cache.checkpoint();
      });
    } catch (const std::system_error&) {
      // No thread to be had: the store below deletes them.
    }
    // The per-file records of earlier runs lie beside the result cache; a run without a
    // cache keeps none either.
    // The store and its keeper live on the heap, so that a run which stores its summary
    // in the background can leave the keeper's last writes running beside the rest of
    // the run too.
    struct RecordKeeping {
      explicit RecordKeeping(tolv::cache::FileStore store) : records(std::move(store)) {}
      tolv::cache::FileStore records;
      std::optional<bind::RecordKeeper> keeper;
    };
    auto keeping = std::make_shared<RecordKeeping>(
        cache.connected() ? tolv::cache::open_file_store(cache.directory(), tolv::cache::kBusyTimeout)
                          : tolv::cache::null_file_store());
    tolv::cache::FileStore& records = keeping->records;
    std::optional<bind::RecordKeeper>& keeper = keeping->keeper;
    if (records.connected()) keeper.emplace(records);
    bind::BindOutcome outcome = bind::bind(bind::BindInput{
        .root = context.root,
        .files = files,
        .models = out.model_files,
        .modeled = roots->modeled,
        .ledger_dir = ledger,
        .rename_min_tokens = roots->rename_min_tokens,
        .strict = roots->strict,
        .size_cap = context.size_cap,
        .records = bind::FoldRecordStore{&records, cache.engine_key(), keeper ? &*keeper : nullptr},
        // A check reads the rows, findings and counts alone.
        .live_in_outcome = false,
    });
    // The rows go into the payload straight from the relation's rows; their JSON values
    // are built only for a payload that cannot be stored.
    std::vector<bind::BindingRow> bound_rows = std::move(outcome.rows);
    outcome.rows.clear();
    out.summary = BindSummary::from_outcome(std::move(outcome));
    // The payload is encoded on the whole pool, leaving room for its seal in front so
    // that storing it copies nothing. Without a background store, the live symbols,
    // ownership and the fold are then freed on the pool while this thread stores the
    // payload. (Freed while it is encoded, they slowed the encoding and lowered no peak.)
    // It is sealed as it is written, so that its store does not read tens of megabytes
    // again to hash them.
    tolv::cache::PayloadSealer sealer = tolv::cache::ResultCache::artifact_sealer(key);
    EncodedBindSummary encoded = encode_bind_summary(out.summary, bound_rows, tolv::cache::kSealSize, &sealer);
    tbb::task_group release;
    if (!context.store_in_background) release.run([&outcome] { bind::release_working_values(outcome); });
    if (dropping.valid()) dropping.wait();
    if (!encoded.lossless) {
      TOLV_DEBUG(kTarget, "binding summary not cached: it would not read back unchanged",
                 {"digest", out.input_digest});
    } else if (!same_lock(lock, read_lock_content(context.root))) {
      TOLV_DEBUG(kTarget, "binding summary not cached: the lock changed while binding",
                 {"digest", out.input_digest});
    } else if (context.store_in_background) {
      // The summaries for other inputs go in the same transaction (kBindSummariesKept).
      // The payload, sealed already, is shared with the rows below; the store only reads it.
      auto payload = std::make_shared<const tolv::cache::Bytes>(std::move(encoded.bytes));
      try {
        state.summary_store =
            std::async(std::launch::async, [&cache, key, payload] {
              cache.put_artifact_superseding_sealed(key, *payload, kBindSummariesKept);
            });
      } catch (const std::system_error&) {
        // No thread to be had: the summary is stored here.
        cache.put_artifact_superseding_sealed(key, *payload, kBindSummariesKept);
      }
      encoded.bytes.clear();
      rows = BindingRows::in_payload(std::move(payload), encoded.rows_begin, encoded.rows_end, bound_rows.size(),
                                     /*printed=*/true);
    } else {
      // The summaries for other inputs go in the same transaction (kBindSummariesKept).
      cache.put_artifact_superseding_sealed(key, encoded.bytes, kBindSummariesKept);
    }
    if (keeper && context.store_in_background) {
      // The last records are written while the run goes on, and waited for, the store
      // closed, where the summary store is waited for.
      keeper->close();
      state.records_kept = std::async(std::launch::deferred, [keeping]() mutable {
        keeping->keeper->finish();
        keeping.reset();
      });
    } else if (keeper) {
      keeper->finish();
    }
    TOLV_INFO(kTarget, "binding computed and cached", {"digest", out.input_digest}, {"rows", bound_rows.size()});
    if (rows.payload()) {
      // Stored in the background: the rows already read the payload.
    } else if (encoded.lossless) {
      // The rows are printed from the payload's text, as a warm run prints them, so they
      // are never copied or printed again.
      // The encoder writes the compact dump of the rows' values.
      rows = BindingRows::in_payload(std::make_shared<const tolv::cache::Bytes>(std::move(encoded.bytes)),
                                     encoded.rows_begin, encoded.rows_end, bound_rows.size(), /*printed=*/true);
    } else {
      rows = BindingRows(bind::binding_rows_json(bound_rows));
    }
    if (context.store_in_background) {
      struct WorkingValues {
        bind::BindOutcome outcome;
        std::vector<bind::BindingRow> rows;
      };
      auto working = std::make_shared<WorkingValues>(WorkingValues{std::move(outcome), std::move(bound_rows)});
      const std::lock_guard lock_state(state.mutex);
      state.working_values = std::move(working);
    } else {
      release_rows(bound_rows);
      release.wait();
    }
  }
  timings.record("binding", std::chrono::steady_clock::now() - binding_start, true);

  {
    const std::lock_guard lock_state(state.mutex);
    state.model_view = out.model_view;
    state.fidelity_input = std::move(counts);
    state.bindings = std::move(rows);
    state.binding_cached = cached;
    state.not_applicable = out.summary.not_applicable;
  }
  return out;
}

RuleList product_must_measure_rules(std::span<const tolv::rules::RuleDef* const> rules,
                                    std::span<const std::string> selection) {
  RuleList out;
  for (const tolv::rules::RuleDef* rule : rules) {
    if (rule->must_measure && rule->product == kProductName &&
        tolv::check::only_admits(selection, rule->family, rule->id)) {
      out.push_back(rule);
    }
  }
  return out;
}

RuleList product_mdl_rules(std::span<const tolv::rules::RuleDef* const> rules) {
  RuleList out;
  for (const tolv::rules::RuleDef* rule : rules) {
    if (rule->product == kProductName && rule->family == "MDL") out.push_back(rule);
  }
  return out;
}

bool is_binding_rule(const tolv::rules::RuleDef& rule) {
  return rule.product == kProductName &&
         std::find(kBindingRuleIds.begin(), kBindingRuleIds.end(), rule.id) != kBindingRuleIds.end();
}

RuleList product_binding_rules(std::span<const tolv::rules::RuleDef* const> rules) {
  RuleList out;
  for (const tolv::rules::RuleDef* rule : rules) {
    if (is_binding_rule(*rule)) out.push_back(rule);
  }
  return out;
}

std::vector<tolv::check::RuleGroup> product_repo_groups(const ProductStageOutput& output) {
  std::vector<tolv::check::RuleGroup> groups;
  groups.push_back(model_group(output));
  groups.push_back(binding_group(output));
  return groups;
}

tolv::rules::ExceptionOutcome apply_product_exceptions(std::vector<tolv::rules::Finding> findings,
                                                       const ProductStageOutput& output,
                                                       const tolv::text::FileTable& files, StageState& state) {
  static const ModelView kEmptyView;
  const ModelView& view = output.model_view ? *output.model_view : kEmptyView;
  std::vector<tolv::rules::RuleException> matchers;
  std::vector<std::size_t> positions;  // each matcher's position in the view's list
  for (std::size_t i = 0; i < view.exceptions.size(); ++i) {
    if (!view.exceptions[i].matcher) continue;
    matchers.push_back(*view.exceptions[i].matcher);
    positions.push_back(i);
  }

  tolv::rules::ExceptionOutcome applied = tolv::rules::apply_exceptions(std::move(findings), matchers, files);
  // The winner `apply_exceptions` found is the one the run records: same rule and path,
  // the tightest enclosing range, the earlier one on a tie.
  std::vector<tolv::rules::SuppressedFinding> suppressed;
  suppressed.reserve(applied.suppressed.size());
  std::map<std::string, std::string> suppressions;
  for (tolv::rules::SuppressedFinding& record : applied.suppressed) {
    if (record.finding.severity == tolv::rules::Severity::Unresolved &&
        record.kind == tolv::rules::ExceptionKind::Accept) {
      applied.kept.push_back(std::move(record.finding));
      continue;
    }
    record.exception_index = positions[record.exception_index];
    suppressions[tolv::check::finding_identity_key(record.finding, files)] = view.exceptions[record.exception_index].id;
    suppressed.push_back(std::move(record));
  }
  TOLV_INFO(kTarget, "quorvel exceptions applied", {"suppressed", suppressed.size()},
            {"exceptions", matchers.size()});
  {
    const std::lock_guard lock(state.mutex);
    state.suppressions = std::move(suppressions);
  }
  applied.suppressed = std::move(suppressed);
  return applied;
}

void retain_admitted_suppressed(std::vector<tolv::rules::SuppressedFinding>& suppressed,
                                std::span<const std::string> selection) {
  std::erase_if(suppressed, [selection](const tolv::rules::SuppressedFinding& record) {
    return !tolv::check::only_admits(selection, record.finding.rule.family(), record.finding.rule.text());
  });
}

}  // namespace quorvel::check
