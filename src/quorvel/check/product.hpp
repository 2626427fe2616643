// quorvel-check: the product stage of a check run and the state the product's stages share.
//
// `product_stage` runs once per check, after the walk: it counts the walked files per
// language adapter, reads `[quorvel]` and the model files, builds the model view (timed
// "model") and obtains the binding (timed "binding") from the result cache when a summary
// stored under the same input digest decodes, else by running `bind` and storing the
// summary of its outcome. It reports no findings itself; the later stages read its output.
// The product's fields of `StageState` are replaced under its one mutex, once, after both
// timings are recorded. Events go to `quorvel_check::product`.
//
// The product's rules reach the run through two repository groups: "repo:model" (the
// model rules and the directive rules of model-file comments) and "repo:binding" (SYS001
// to SYS011, taken from the binding summary). `apply_product_exceptions` then applies
// the model's `accept`, `defer` and `hotfix` items to every finding gathered and records
// which exception suppressed each; an `accept` never hides an Unresolved finding.
#pragma once

#include <cstdint>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvel/check/bind_cache.hpp"
#include "quorvel/check/model_view.hpp"
#include "quorvel/model/model.hpp"
#include "tolv/base/result.hpp"
#include "tolv/cache/cache.hpp"
#include "tolv/check/error.hpp"
#include "tolv/check/groups.hpp"
#include "tolv/check/run_state.hpp"
#include "tolv/rules/exception.hpp"
#include "tolv/rules/registry.hpp"
#include "tolv/walk/walk.hpp"

namespace quorvel::check {

// What the stages of one run share. `engine` (timings, subjects, counters) is written by
// the stage runner's thread only; the product's fields are replaced under `mutex`.
struct StageState {
  tolv::check::RunState engine;

  std::mutex mutex;
  BindingRows bindings;
  std::shared_ptr<const ModelView> model_view;  // absent until the product stage sets it
  std::map<std::string, std::uint64_t> fidelity_input;
  std::map<std::string, std::string> suppressions;  // finding identity to exception id
  std::map<std::string, std::string> not_applicable;
  bool binding_cached = false;
  // The store of a computed binding summary left running while the run goes on
  // (`ProductStageContext::store_in_background`); whoever asked for it waits for it
  // before the cache closes.
  std::future<void> summary_store;
  // The per-file records of that binding still being written, likewise left running and
  // waited for (a deferred future: the wait finishes the writer and closes its store).
  std::future<void> records_kept;
  // What a computed binding worked with and no later step reads (the fold's answers, live
  // symbols, ownership, the relation's rows): with `ProductStageContext::store_in_background`
  // it is left here for the run's owner to free or to keep until the process ends, since
  // freeing it takes a large repository's binding about a fifth of its time.
  std::shared_ptr<void> working_values;
};

struct ProductStageContext {
  std::filesystem::path root;
  const std::vector<tolv::walk::WalkedFile>* files = nullptr;  // the walk's files, in walk order
  tolv::cache::ResultCache* cache = nullptr;
  // `[check] size_cap`: no model file or code file is read past it.
  std::uint64_t size_cap = tolv::walk::kDefaultSizeCap;
  // Store the summary on a thread of its own and leave the wait for it in
  // `StageState::summary_store`, and the one for the per-file records in
  // `StageState::records_kept`, so that the rest of the run overlaps the writes; and leave
  // the binding's working values in `StageState::working_values`, unfreed.
  bool store_in_background = false;
};

struct ProductStageOutput {
  model::ModelFiles model_files;
  // The models of `model_files`, loaded once for the view and the model rules.
  std::shared_ptr<const std::vector<model::Model>> models;
  // Its `bindings` are left empty: the rows go to the state's `bindings`, which carries
  // them to the run.
  BindSummary summary;
  std::shared_ptr<const ModelView> model_view;
  std::uint64_t model_file_count = 0;
  // The binding's input digest, for the side input of the binding rule group.
  std::string input_digest;
};

// `Config` when `[quorvel]` does not load; then no timing is recorded and the state is
// left as it was.
tolv::base::Result<ProductStageOutput, tolv::check::CheckError> product_stage(StageState& state,
                                                                              const ProductStageContext& context);

// ---- rule selection, repository groups and exceptions ----------------------------------
//
// Every selection keeps the registry's (id byte) order.
using RuleList = std::vector<const tolv::rules::RuleDef*>;

// The must-measure rules of product "quorvel" that the selection admits by family or id.
RuleList product_must_measure_rules(std::span<const tolv::rules::RuleDef* const> rules,
                                    std::span<const std::string> selection);
// The rules of product "quorvel" whose family is MDL.
RuleList product_mdl_rules(std::span<const tolv::rules::RuleDef* const> rules);
// Product "quorvel" and an id of exactly SYS001 to SYS011; the family is not consulted.
bool is_binding_rule(const tolv::rules::RuleDef& rule);
RuleList product_binding_rules(std::span<const tolv::rules::RuleDef* const> rules);

// "repo:model" then "repo:binding" over the global registry. The groups read `output`,
// which must outlive them. "repo:binding" carries the binding's input digest as its side
// input: it also depends on the lock, the binding settings and the ledger directory,
// which need not be walked.
std::vector<tolv::check::RuleGroup> product_repo_groups(const ProductStageOutput& output);

// Splits `findings` into the kept ones (an Unresolved finding an `accept` matched is
// appended last) and the suppressed records, and replaces `state.suppressions` with the
// identity key of each suppressed finding mapped to the id of its exception. A record's
// `exception_index` is its exception's position in the model view's list.
tolv::rules::ExceptionOutcome apply_product_exceptions(std::vector<tolv::rules::Finding> findings,
                                                       const ProductStageOutput& output,
                                                       const tolv::text::FileTable& files, StageState& state);

// Keeps, in order, the records whose finding's rule family or id the selection admits.
void retain_admitted_suppressed(std::vector<tolv::rules::SuppressedFinding>& suppressed,
                                std::span<const std::string> selection);

}  // namespace quorvel::check
