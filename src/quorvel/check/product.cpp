#include "quorvel/check/product.hpp"

#include <chrono>
#include <utility>

#include "quorvel/check/lib.hpp"
#include "tolv/log/event.hpp"
#include "tolv/walk/ledger_dir.hpp"

namespace quorvel::check {
namespace {

constexpr const char* kTarget = "quorvel_check::product";

bool same_lock(const LockContent& a, const LockContent& b) { return a.kind == b.kind && a.text == b.text; }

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
  out.model_view = std::make_shared<const ModelView>(build_model_view(out.model_files));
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
  if (auto stored = cache.get_artifact(key)) {
    if (auto summary = decode_bind_summary(*stored)) {
      out.summary = std::move(*summary);
      cached = true;
      TOLV_INFO(kTarget, "binding reused from cache", {"digest", out.input_digest},
                {"rows", out.summary.bindings.size()});
    }
  }
  if (!cached) {
    bind::BindOutcome outcome = bind::bind(bind::BindInput{
        .root = context.root,
        .files = files,
        .models = out.model_files,
        .modeled = roots->modeled,
        .ledger_dir = ledger,
        .rename_min_tokens = roots->rename_min_tokens,
        .strict = roots->strict,
        .size_cap = context.size_cap,
    });
    out.summary = BindSummary::from_outcome(std::move(outcome));
    const EncodedBindSummary encoded = encode_bind_summary(out.summary);
    if (!encoded.lossless) {
      TOLV_DEBUG(kTarget, "binding summary not cached: it would not read back unchanged",
                 {"digest", out.input_digest});
    } else if (!same_lock(lock, read_lock_content(context.root))) {
      TOLV_DEBUG(kTarget, "binding summary not cached: the lock changed while binding",
                 {"digest", out.input_digest});
    } else {
      cache.put_artifact(key, encoded.bytes);
    }
    TOLV_INFO(kTarget, "binding computed and cached", {"digest", out.input_digest},
              {"rows", out.summary.bindings.size()});
  }
  timings.record("binding", std::chrono::steady_clock::now() - binding_start, true);

  {
    const std::lock_guard lock_state(state.mutex);
    state.model_view = out.model_view;
    state.fidelity_input = std::move(counts);
    state.bindings = out.summary.bindings;
    state.binding_cached = cached;
    state.not_applicable = out.summary.not_applicable;
  }
  return out;
}

}  // namespace quorvel::check
