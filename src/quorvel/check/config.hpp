// quorvel-check: the product's own configuration tables in `quorvel.toml`.
//
// `[quorvel]` holds the model roots and the binding policy; `[packs]` declares the data
// packs a repository enables (configuration only: this build loads no pack). Both
// register with the configuration table registry at start-up and load through the
// generic table loader.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tolv/config/load.hpp"

namespace quorvel::check {

using tolv::config::ConfigResult;
using tolv::config::ReadResult;
using tolv::config::TableDescription;

// A new list holding the default model root.
std::vector<std::string> default_models();

struct ModelRootsConfig {
  // Root model files, relative to the repository root, as written.
  std::vector<std::string> models = default_models();
  // Selector expressions whose public units must have an owner.
  std::vector<std::string> modeled;
  // SYS001 and SYS005 report at Error instead of Warn.
  bool strict = false;
  // Least number of canonical body tokens of a rename candidate.
  std::uint64_t rename_min_tokens = 12;

  static TableDescription describe();
  ReadResult<void> read_entries(const toml::table& entries);

  bool operator==(const ModelRootsConfig&) const = default;
};

ConfigResult<ModelRootsConfig> load_model_roots_config(const std::filesystem::path& root);

// One `[[packs.external]]` entry.
struct ExternalPack {
  std::string id;
  std::string url;
  std::string digest;

  // JSON Schema of one entry (the definition "ExternalPack").
  static nlohmann::json entry_schema();
  // The entry as a TOML inline table with the keys id, url, digest.
  std::string to_toml() const;

  bool operator==(const ExternalPack&) const = default;
};

// An entry from a table (keys id, url, digest, nothing else) or an array of three texts.
ReadResult<ExternalPack> read_external_pack(const toml::node& node);
// The `external` array, entry by entry; the first bad entry ends the read.
ReadResult<std::vector<ExternalPack>> read_external_packs(const toml::node& node);

struct PacksConfig {
  std::vector<std::string> enabled;
  std::string lock = "quorvel.packs.lock";
  std::vector<ExternalPack> external;
  // Severity overrides by atom, then rule.
  std::map<std::string, std::map<std::string, std::string>> severity;

  static TableDescription describe();
  ReadResult<void> read_entries(const toml::table& entries);

  // Packs are configured when some pack is enabled or declared external.
  bool configured() const { return !enabled.empty() || !external.empty(); }

  bool operator==(const PacksConfig&) const = default;
};

ConfigResult<PacksConfig> load_packs_config(const std::filesystem::path& root);

// Warning and run note shown while packs are configured but not loaded by this build.
inline constexpr const char* kPacksNotLoadedWarning =
    "packs are enabled in quorvel.toml but this build does not load packs yet; PACK rules "
    "and pack atoms are not evaluated";

}  // namespace quorvel::check
