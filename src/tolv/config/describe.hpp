// tolv-config: the configuration tables of the product file (`quorvel.toml`).
//
// Every table describes itself: its name, a text, and per knob the key, a text, the
// default written as one TOML inline value and the JSON Schema of the value. The loader
// uses the names and keys, the configuration schema the texts and schemas, and the
// writing of missing knobs everything. Tables register a `ConfigTableEntry` at start-up
// next to the code that reads them; no central list names them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tolv/base/startup_registry.hpp"

namespace tolv::config {

struct KnobDescription {
  // One TOML key inside the table (snake_case, no dot).
  std::string key;
  // What the knob does; may span several lines or be empty.
  std::string description;
  // The default as one TOML inline value; reads back as that value.
  std::string default_toml;
  // JSON Schema (draft 2020-12) of the value; named types appear as "$ref".
  nlohmann::json schema;
  // The definitions the schema refers to, by name (an object; empty when none).
  nlohmann::json definitions = nlohmann::json::object();
  // Whether writing missing knobs adds this knob.
  bool materialize = false;
};

struct TableDescription {
  // Table name; dots designate nested tables.
  std::string name;
  std::string description;
  // In the declaration order of the table's fields.
  std::vector<KnobDescription> knobs;
  // Whether writing missing knobs considers the table at all.
  bool materialize = false;
};

// Start-up registration of one table. `describe` builds a fresh description per call.
struct ConfigTableEntry {
  TableDescription (*describe)();
};

using ConfigTableRegistration = tolv::base::Registration<ConfigTableEntry>;

// Every registered entry, newest first (as stored).
std::vector<const ConfigTableEntry*> registered_config_tables();
// A fresh description of every registered table, stably sorted by name in byte order.
std::vector<TableDescription> registered_table_descriptions();

// Default texts: a knob's default written as a TOML inline value.
std::string default_toml_text(std::string_view text);
std::string default_toml_text(const char* text);
std::string default_toml_text(std::uint64_t number);
std::string default_toml_text(bool flag);
std::string default_toml_text(const std::vector<std::string>& list);
// A map of texts to values with a TOML form (nested maps included), as an inline table.
template <class V>
std::string default_toml_text(const std::map<std::string, V>& map);

// TOML key text: bare when it consists of ASCII letters, digits, '_' and '-', else a
// basic string.
std::string toml_key_text(std::string_view key);

// Value schemas of the shapes the tables use.
nlohmann::json string_schema();
nlohmann::json uint64_schema();
nlohmann::json boolean_schema();
nlohmann::json array_schema(nlohmann::json items);
nlohmann::json map_schema(nlohmann::json values);
// A reference to the definition `name` under the root's "$defs".
nlohmann::json ref_schema(std::string_view name);

template <class V>
std::string default_toml_text(const std::map<std::string, V>& map) {
  if (map.empty()) return "{}";
  std::string out = "{ ";
  bool first = true;
  for (const auto& [key, value] : map) {
    if (!first) out += ", ";
    first = false;
    out += toml_key_text(key);
    out += " = ";
    out += default_toml_text(value);
  }
  out += " }";
  return out;
}

}  // namespace tolv::config
