// quorvel-check: the product's own walk and what other verbs share with a check run.
//
// `walk_product` walks the repository as the product does outside a full check: the
// `[check]` excludes and size cap, with the state directory and "/target/" never walked.
// `read_model_files` takes the `.qvrl` files out of a walk and reads their bytes, bounded
// by the size cap, through the walk's own path spelling. `language_inventory` counts the
// walked files per language adapter and lists the model files. `bind_for_ack` binds the
// model to the code for `ack` as a check would, without the result cache. All run on the
// calling thread; the walk and the code fold use their worker threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quorvel/bind/lib.hpp"
#include "quorvel/check/config.hpp"
#include "quorvel/check/product.hpp"
#include "quorvel/model/model.hpp"
#include "tolv/base/result.hpp"
#include "tolv/check/config.hpp"
#include "tolv/check/error.hpp"
#include "tolv/check/report.hpp"
#include "tolv/config/compute.hpp"
#include "tolv/rules/registry.hpp"
#include "tolv/walk/walk.hpp"

namespace quorvel::check {

using tolv::check::CheckError;

inline constexpr const char* kProductName = "quorvel";
inline constexpr const char* kStateDir = ".quorvel";

// The walked files of `root`, sorted by path; files over the size cap are simply absent.
// `Config` when `[check]` does not load, `Walk` when the walk fails.
tolv::base::Result<std::vector<tolv::walk::WalkedFile>, CheckError> walk_product(const std::filesystem::path& root);

// The same walk with the `[check]` table it was made with, for callers that read the
// walked files again under its size cap.
struct ProductWalk {
  std::vector<tolv::walk::WalkedFile> files;
  tolv::check::CheckConfig settings;
};
tolv::base::Result<ProductWalk, CheckError> walk_product_with_settings(const std::filesystem::path& root);

// The walk's exclude list: the state directory, "/target/", then `[check] exclude`.
std::vector<std::string> product_excludes(const std::vector<std::string>& configured);

// The model files among `walked` (a path of five bytes or more ending in ".qvrl", case
// counting), read as bytes; a file that cannot be read, or holds more than `size_cap`
// bytes by now, is skipped with a warning. The roots are marked declared, even empty.
model::ModelFiles read_model_files(const std::filesystem::path& root, const std::vector<tolv::walk::WalkedFile>& walked,
                                   std::vector<std::string> declared_roots, std::uint64_t size_cap);

struct LanguageInventory {
  // Walked files per adapter name ("opaque" for files no adapter takes), byte order.
  std::map<std::string, std::uint64_t> by_adapter;
  // The walked paths the model-file adapter "qvrl" takes, in byte order.
  std::vector<std::string> model_files;

  bool operator==(const LanguageInventory&) const = default;
};

LanguageInventory inventory_of(const std::vector<tolv::walk::WalkedFile>& walked);
tolv::base::Result<LanguageInventory, CheckError> language_inventory(const std::filesystem::path& root);

// The binding of the repository at `root` for `ack`: the product walk, the model files
// read under its size cap and `[quorvel]`'s binding settings. Nothing is read from or
// stored in the result cache. The errors of `walk_product`, and `Config` when
// `[quorvel]` does not load.
tolv::base::Result<bind::BindOutcome, CheckError> bind_for_ack(const std::filesystem::path& root);

// ---- the product check run ------------------------------------------------------------
//
// `run_product_check` is one whole check of `root`: `[compute]`, `[packs]`, `[check]` and
// `[perf]` load in that order, the `--only` selectors become the admitted list, and
// `run_stages` runs the engine's stages in the product's order (result cache, walk, product
// stage, per-file rules, the repository groups "repo:model", "repo:binding" and
// "repo:process", READ001, must-measure checks, tool stages, the model's exceptions with
// the selection filter, PERF001). The findings are then fingerprinted, marked and sorted, the
// telemetry line appended, and the run's record assembled. It writes nothing but the
// result cache and the telemetry line.

// `CheckOptions::fail_on` when the command line gave none.
inline constexpr std::uint8_t kFailOnNotGiven = 255;

struct CheckOptions {
  std::vector<std::string> only;  // as given, already split at commas
  std::optional<std::string> base;
  std::optional<std::vector<std::string>> ticket_scope;
  std::uint8_t fail_on = kFailOnNotGiven;  // `FailOn` byte, or 255
};

struct PipelineOptions {
  std::vector<std::string> only;
  std::uint8_t fail_on = kFailOnNotGiven;
};

// The product's run record: the engine's record and what the product adds to it.
struct CheckRun {
  std::filesystem::path root;
  tolv::check::CheckRun engine;
  tolv::config::ComputeKnobs compute;
  std::string compute_source;  // "nerl" or "quorvel"
  PacksConfig packs;
  BindingRows bindings;
  std::optional<std::vector<std::string>> ticket_scope;
  std::optional<std::string> base;
  std::shared_ptr<const ModelView> model_view;  // never null
  std::map<std::string, std::string> suppressions;
  std::map<std::string, std::uint64_t> fidelity_input;
  std::map<std::string, std::string> not_applicable;
  // `[check] size_cap`: every later read of a walked file is bounded by it.
  std::uint64_t size_cap = tolv::walk::kDefaultSizeCap;
  std::uint64_t elapsed_ms = 0;
  bool config_present = false;  // "quorvel.toml" is a regular file at the root
  bool binding_cached = false;
  // A computed binding's working values, which nothing here reads: freed with the run,
  // or kept by a program that is about to end (`tolv::platform::keep_until_exit`).
  std::shared_ptr<void> working_values;

  bool gate_fails() const { return engine.gate_fails(); }
};

// The admitted selector list: each selector trimmed and upper-cased, kept when it equals
// the family or id of a rule of product "quorvel"; `UnknownFamily` with the first other
// selector as given.
tolv::base::Result<std::vector<std::string>, CheckError> parse_only_selectors(std::span<const std::string> only,
                                                                                const tolv::rules::RuleRegistry& registry);

// The stage runner, once per run. The result cache is opened here and closed on every
// way out. A failing walk or product stage ends it with that error.
tolv::base::Result<tolv::check::CheckRun, CheckError> run_stages(const std::filesystem::path& root, StageState& state,
                                                                 const PipelineOptions& options,
                                                                 const tolv::check::CheckConfig& check,
                                                                 const tolv::check::PerfConfig& perf,
                                                                 std::span<const std::string> selection);

tolv::base::Result<CheckRun, CheckError> run_product_check(const std::filesystem::path& root,
                                                           const CheckOptions& options);

}  // namespace quorvel::check
