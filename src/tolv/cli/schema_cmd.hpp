// The built-in `schema` verb, which prints the JSON Schema of the output envelope and of
// every registered configuration table, and the helpers that turn a record's schema
// into the root document printed by `--schema`.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "tolv/cli/verb.hpp"

namespace tolv::cli {

inline constexpr std::string_view kJsonSchemaDialect = "https://json-schema.org/draft/2020-12/schema";

// The root document of a data schema: the boolean schema `true` becomes {}, "title" is
// set unless present, "$schema" is the draft 2020-12 meta-schema, and "$defs" is added
// when `definitions` has members.
nlohmann::json root_schema(nlohmann::json schema, std::string_view title,
                           nlohmann::json definitions = nlohmann::json::object());

// The `--schema` document of a verb whose data is any JSON value.
nlohmann::json any_value_schema();

// The schema verb's data: "envelope" and "config". Logs "schema assembled" {tables}.
nlohmann::json schema_data();
// The `--schema` document of `SchemaData`.
nlohmann::json schema_data_schema();

// The built-in entry, registered first by `cli_new`.
VerbEntry schema_verb_entry();

}  // namespace tolv::cli
