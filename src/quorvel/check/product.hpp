// quorvel-check: the product stage of a check run and the state the product's stages share.
//
// `product_stage` runs once per check, after the walk: it counts the walked files per
// language adapter, reads `[quorvel]` and the model files, builds the model view (timed
// "model") and obtains the binding (timed "binding") from the result cache when a summary
// stored under the same input digest decodes, else by running `bind` and storing the
// summary of its outcome. It reports no findings itself; the later stages read its output.
// The product's fields of `StageState` are replaced under its one mutex, once, after both
// timings are recorded. Events go to `quorvel_check::product`.
#pragma once

#include <cstdint>
#include <filesystem>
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
#include "tolv/check/run_state.hpp"
#include "tolv/walk/walk.hpp"

namespace quorvel::check {

// What the stages of one run share. `engine` (timings, subjects, counters) is written by
// the stage runner's thread only; the product's fields are replaced under `mutex`.
struct StageState {
  tolv::check::RunState engine;

  std::mutex mutex;
  std::vector<nlohmann::json> bindings;
  std::shared_ptr<const ModelView> model_view;  // absent until the product stage sets it
  std::map<std::string, std::uint64_t> fidelity_input;
  std::map<std::string, std::string> suppressions;  // finding identity to exception id
  std::map<std::string, std::string> not_applicable;
  bool binding_cached = false;
};

struct ProductStageContext {
  std::filesystem::path root;
  const std::vector<tolv::walk::WalkedFile>* files = nullptr;  // the walk's files, in walk order
  tolv::cache::ResultCache* cache = nullptr;
  // `[check] size_cap`: no model file or code file is read past it.
  std::uint64_t size_cap = tolv::walk::kDefaultSizeCap;
};

struct ProductStageOutput {
  model::ModelFiles model_files;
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

}  // namespace quorvel::check
