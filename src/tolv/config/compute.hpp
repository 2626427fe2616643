// The `[compute]` knobs every product of the family reads, from the sibling product's
// `nerl.toml` when that file exists at the repository root and from the product's own
// file otherwise; their canonical JSON text and digest.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tolv/config/load.hpp"

namespace tolv::config {

struct ComputeKnobs {
  std::string public_signatures = "warn-unresolved";
  std::string effects = "warn-unresolved";
  std::string dynamic_calls = "warn-unresolved";
  std::uint64_t expansion_steps = 1000;
  std::string normalization = "warn-unresolved";
  std::string notebook_order = "warn-unresolved";

  static TableDescription describe();
  ReadResult<void> read_entries(const toml::table& entries);

  // Compact JSON object with the keys in byte order.
  std::string canonical_json() const;
  // "blake3:" and the hex BLAKE3 of `canonical_json`.
  std::string digest() const;
  // The same object as a JSON value; its compact dump equals `canonical_json`.
  nlohmann::json to_json_value() const;

  bool operator==(const ComputeKnobs&) const = default;
};

struct LoadedCompute {
  ComputeKnobs knobs;
  // The product whose file the knobs come from: "nerl", or the caller's product.
  std::string source;
};

// Loads `[compute]` from `root/nerl.toml` when that names a regular file (links
// followed), else from the file of `product`. The other file is never consulted.
ConfigResult<LoadedCompute> load_compute(const std::filesystem::path& root,
                                         std::string_view product);

// "blake3:" and the 64 lower-case hex digits of the BLAKE3 hash of `bytes`.
std::string blake3_text_digest(std::string_view bytes);

// A text as a compact JSON string (quotes, backslashes and control characters escaped,
// everything else copied as UTF-8).
std::string json_string(std::string_view text);

}  // namespace tolv::config
