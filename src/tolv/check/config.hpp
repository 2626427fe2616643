// tolv-check: the settings of the check engine in `quorvel.toml`.
//
// `[check]` holds the gate threshold and unresolved policy, the walk's excludes and size
// cap, telemetry, the crates allowed to spawn processes and the external tool stages
// (`[[check.tool]]`), plus six knobs that are read and type-checked but steer nothing.
// `[perf]` holds the time budget of the built-in stages. Both tables register with the
// configuration table registry at start-up and load through the generic table loader;
// a bad table fails the load whole, with the reader's message and the key path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <toml++/toml.h>

#include "tolv/config/load.hpp"
#include "tolv/diagnostics/required.hpp"

namespace tolv::check {

using config::ConfigResult;
using config::ReadResult;
using config::TableDescription;

enum class FailOn : std::uint8_t { None = 0, Advisory = 1, Warn = 2, Error = 3 };

// "none", "advisory", "warn", "error"
std::string_view fail_on_text(FailOn value);
std::optional<FailOn> parse_fail_on(std::string_view text);
// "oneOf" of the four texts with their descriptions; the schema named "FailOn".
nlohmann::json fail_on_schema();

enum class ToolParser : std::uint8_t { None = 0, ZizmorJsonV1 = 1, ActionlintJson = 2 };

// "none", "zizmor-json-v1", "actionlint-json"
std::string_view tool_parser_text(ToolParser parser);
// A text or the one-entry table form; any other text is an "unknown variant" error.
ReadResult<ToolParser> tool_parser_from_name(const toml::node& node);
nlohmann::json tool_parser_schema();

struct ToolStage {
  std::string name;
  std::string command;
  std::vector<std::string> args;
  std::uint64_t timeout_secs = 300;
  bool fail_on_nonzero = true;
  ToolParser parser = ToolParser::None;
  std::vector<std::string> labels;
  std::map<std::string, std::string> id_map;
  std::optional<std::string> min_version;
  std::optional<std::string> max_version;
  std::optional<std::vector<std::string>> version_args;
  bool optional = false;

  bool operator==(const ToolStage&) const = default;
};

// One entry, in table form (keys in byte order, unknown ones refused) or positional form
// (the fields in declaration order, at least name and command).
ReadResult<ToolStage> read_tool_stage(const toml::node& node);
// The `tool` value: an array of entries in file order.
ReadResult<std::vector<ToolStage>> read_tool_stages(const toml::node& node);
nlohmann::json tool_stage_schema();
// The entry as a TOML table (keys in byte order; absent optional keys left out).
toml::table write_tool_stage(const ToolStage& stage);
toml::array write_tool_stages(const std::vector<ToolStage>& stages);

struct CheckConfig {
  FailOn fail_on = FailOn::Error;
  diagnostics::UnresolvedPolicy fail_on_unresolved = diagnostics::UnresolvedPolicy::Required;
  std::vector<std::string> exclude;
  std::uint64_t size_cap = 4194304;
  std::uint32_t ticket_hops = 1;
  bool telemetry = true;
  bool fix_requires_scope = false;
  std::string base = "main";
  std::vector<ToolStage> tool;
  std::uint64_t sibling_timeout_secs = 120;
  bool require_siblings = true;
  std::vector<std::string> process_spawners;
  std::uint64_t output_cap_bytes = 67108864;

  static TableDescription describe();
  ReadResult<void> read_entries(const toml::table& entries);

  bool operator==(const CheckConfig&) const = default;
};

struct PerfConfig {
  bool enforce = false;
  std::uint64_t budget_ms = 2000;

  static TableDescription describe();
  ReadResult<void> read_entries(const toml::table& entries);

  bool operator==(const PerfConfig&) const = default;
};

// The `[check]` / `[perf]` table of "{product}.toml" at `root` (never `nerl.toml`).
ConfigResult<CheckConfig> load_check_config(const std::filesystem::path& root, std::string_view product);
ConfigResult<PerfConfig> load_perf_config(const std::filesystem::path& root, std::string_view product);

}  // namespace tolv::check
