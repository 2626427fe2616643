// The JSON Schema (draft 2020-12) of the whole configuration file, assembled from the
// descriptions of the registered tables: a root object whose members are the tables
// (dotted names nest), each an object whose members are its knobs with their value
// schema, description and default. No file is read.
#pragma once

#include <string_view>
#include <vector>

#include <toml++/toml.h>
#include <nlohmann/json.hpp>

#include "tolv/config/describe.hpp"

namespace tolv::config {

// The root schema of the tables, in the order given (the caller sorts them by name).
nlohmann::json config_schema(const std::vector<const TableDescription*>& tables);
nlohmann::json config_schema(const std::vector<TableDescription>& tables);

// A knob's value schema with its description and default set (when the value schema
// is an object; any other schema is returned unchanged).
nlohmann::json knob_schema(const KnobDescription& knob);

// Puts `node` into `properties` where the dotted `name` says, creating intermediate
// nodes; an old node of that name hands over the properties the new one lacks.
void place_table(nlohmann::json& properties, std::string_view name, nlohmann::json node);

// The TOML value as JSON: non-finite floats become null, dates and times their text.
nlohmann::json toml_to_json(const toml::node& node);

}  // namespace tolv::config
