/*
 * Gathers the health report in one pass: a product walk yields the inventory, each model file in
 * it is read and parsed into a row, each adapter gets a row with its file count, and
 * `config_state` adds the configuration last. The `to_json` overloads then shape `DoctorData` for
 * output through `to_verb_result`. A model file that cannot be read turns into a warning and a
 * configuration error into a status text, so the report still comes out.
 */
#include "doctor.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "failure.hpp"
#include "quorvel/check/config.hpp"
#include "quorvel/check/fidelity.hpp"
#include "quorvel/check/lib.hpp"
#include "tolv/config/compute.hpp"
#include "tolv/log/event.hpp"
#include "tolv/platform/file_read.hpp"
#include "tolv/symbols/registry.hpp"
#include "tolv/walk/paths.hpp"
#include "verb_run.hpp"
#include "workspace.hpp"

namespace quorvel::app {
namespace {

// The defaults double as the answer after a failed load: when `status` is not "ok", the fields
// below it are unset, not known to be empty.
struct ConfigRow {
  bool present = false;
  std::string status = "ok";
  std::optional<std::string> compute_source;
  std::optional<std::string> compute_digest;
  std::vector<std::string> packs_enabled;
  bool packs_unloaded = false;
};

struct LanguageRow {
  std::string language;
  std::string adapter;
  std::string fidelity;
  std::uint64_t files = 0;
  std::map<std::string, std::string> capabilities;
};

struct DoctorData {
  std::string root;
  ConfigRow config;
  std::vector<check::ModelRow> model;
  std::vector<LanguageRow> languages;
};

// Absent text becomes an explicit null, so the key stays in the output.
nlohmann::json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

void to_json(nlohmann::json& j, const ConfigRow& r) {
  j = {{"present", r.present},
       {"status", r.status},
       {"compute_source", optional_text(r.compute_source)},
       {"compute_digest", optional_text(r.compute_digest)},
       {"packs_enabled", r.packs_enabled},
       {"packs_unloaded", r.packs_unloaded}};
}

void to_json(nlohmann::json& j, const LanguageRow& r) {
  j = {{"language", r.language},
       {"adapter", r.adapter},
       {"fidelity", r.fidelity},
       {"files", r.files},
       {"capabilities", r.capabilities}};
}

// A named function rather than a `to_json` overload: nlohmann finds overloads by
// argument-dependent lookup, and `ModelRow` belongs to `check`, so an overload in this namespace
// would not be found.
nlohmann::json model_row_json(const check::ModelRow& r) {
  return {{"path", r.path}, {"status", r.status}, {"reason", optional_text(r.reason)}, {"holes", r.holes}};
}

void to_json(nlohmann::json& j, const DoctorData& d) {
  nlohmann::json model = nlohmann::json::array();
  for (const check::ModelRow& row : d.model) model.push_back(model_row_json(row));
  j = {{"root", d.root}, {"config", d.config}, {"model", std::move(model)}, {"languages", d.languages}};
}

// Loads the compute settings first, then the packs, and stops at the first error. The remaining
// fields are filled only after both loads succeed, so an error in the packs also leaves
// `compute_source` and `compute_digest` null.
ConfigRow config_state(const std::filesystem::path& root) {
  ConfigRow row;
  std::error_code ec;
  // The `error_code` overload makes a missing or unreachable file read as false instead of
  // throwing. The loads below run either way, so `present` and `status` are independent.
  row.present = std::filesystem::is_regular_file(root / "quorvel.toml", ec);
  auto compute = tolv::config::load_compute(root, check::kProductName);
  if (!compute) {
    row.status = compute.error().display();
    return row;
  }
  auto packs = check::load_packs_config(root);
  if (!packs) {
    row.status = packs.error().display();
    return row;
  }
  row.compute_source = compute->source;
  row.compute_digest = compute->knobs.digest();
  row.packs_enabled = packs->enabled;
  row.packs_unloaded = packs->configured();
  return row;
}

HandlerResult<DoctorData> doctor(const tolv::cli::GlobalOptions& globals) {
  const std::filesystem::path root = locate_root(globals.cwd);
  // One walk gives the model files and the size cap they are read back under.
  auto walked = check::walk_product_with_settings(root);
  if (!walked) return tolv::base::fail(check_error_failure(std::move(walked).error()));
  const auto inventory = check::inventory_of(walked->files);
  const std::uint64_t size_cap = walked->settings.size_cap;

  VerbReply<DoctorData> reply{DoctorData{root.string(), {}, {}, {}}};
  for (const std::string& path : inventory.model_files) {
    // Bounded, no link followed, never blocked on a FIFO; a file that cannot be read is
    // parsed as empty content and its error shown as a warning.
    auto read = tolv::platform::read_file_bounded(tolv::walk::walked_file_path(root, path), size_cap);
    // Stays empty on both failure branches, and parsing still runs below, so every model file of
    // the inventory gets a row.
    std::string bytes;
    if (!read) {
      reply.warnings.push_back(path + ": cannot read: " + read.error().message());
    } else if (read->over_limit) {
      reply.warnings.push_back(path + ": cannot read: larger than the size cap of " + std::to_string(size_cap) +
                               " bytes");
    } else {
      bytes = std::move(read->bytes);
    }
    reply.data.model.push_back(check::model_parse_fidelity(path, bytes));
  }
  for (const tolv::symbols::AdapterRow& adapter : tolv::symbols::describe_adapters()) {
    LanguageRow row;
    row.language = adapter.name;
    row.adapter = adapter.version;
    row.fidelity = adapter.fidelity.text();
    const auto counted = inventory.by_adapter.find(adapter.name);
    // An adapter without an entry claimed no walked file and is still listed, with a count of 0.
    row.files = counted == inventory.by_adapter.end() ? 0 : counted->second;
    row.capabilities = check::adapter_capability_words(adapter.name);
    reply.data.languages.push_back(std::move(row));
  }
  reply.data.config = config_state(root);
  // Added after the per-file warnings, as it depends on the configuration row just filled in.
  if (reply.data.config.packs_unloaded) reply.warnings.push_back(check::kPacksNotLoadedWarning);
  TOLV_INFO("quorvel::doctor", "doctor finished");
  return reply;
}

}  // namespace

tolv::cli::VerbResult run_doctor(const tolv::cli::ArgMatches&, const tolv::cli::GlobalOptions& globals) {
  return to_verb_result(doctor(globals));
}

}  // namespace quorvel::app
