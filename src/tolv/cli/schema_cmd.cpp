/*
 * Builds the data of the `schema` verb and the root documents that describe a verb's data. The
 * entry at the end ties these together: its run operation calls `schema_data`, which gathers the
 * envelope schema and the registered config tables, while its schema operation returns a fixed
 * document describing that result. Both describing documents get their title and dialect through
 * `root_schema`.
 */
#include "tolv/cli/schema_cmd.hpp"

#include "tolv/config/describe.hpp"
#include "tolv/config/schema.hpp"
#include "tolv/diagnostics/envelope.hpp"
#include "tolv/log/event.hpp"

namespace tolv::cli {

nlohmann::json root_schema(nlohmann::json schema, std::string_view title,
                           nlohmann::json definitions) {
  // Members cannot be added to a boolean value, so `true` must first become the equally permissive
  // {}.
  if (schema.is_boolean() && schema.get<bool>()) schema = nlohmann::json::object();
  if (!schema.contains("title")) schema["title"] = std::string(title);
  schema["$schema"] = std::string(kJsonSchemaDialect);
  if (definitions.is_object() && !definitions.empty()) schema["$defs"] = std::move(definitions);
  return schema;
}

nlohmann::json any_value_schema() { return root_schema(true, "AnyValue"); }

nlohmann::json schema_data() {
  // Fetched once, so the logged count and the config schema cover the same tables.
  const auto tables = config::registered_table_descriptions();
  TOLV_DEBUG("tolv_cli::schema_cmd", "schema assembled",
             {"tables", static_cast<std::uint64_t>(tables.size())});
  nlohmann::json data = nlohmann::json::object();
  data["envelope"] = diagnostics::envelope_schema();
  data["config"] = config::config_schema(tables);
  return data;
}

nlohmann::json schema_data_schema() {
  nlohmann::json schema = {
      {"type", "object"},
      {"description", "Output of `schema`."},
      {"properties",
       {{"envelope",
         {{"$ref", "#/$defs/AnyValue"},
          {"description", "JSON Schema of the output envelope (opaque `data`)."}}},
        {"config",
         {{"$ref", "#/$defs/AnyValue"},
          {"description", "JSON Schema of every registered config table."}}}}},
      {"required", {"envelope", "config"}},
  };
  // Both `$ref` values above point at `#/$defs/AnyValue`, so that name must be defined here; the
  // schema `true` accepts any value.
  return root_schema(std::move(schema), "SchemaData", {{"AnyValue", true}});
}

VerbEntry schema_verb_entry() {
  VerbSpec spec{"schema",
                "any",
                {0, 2, 4},
                "Print the JSON schemas of the output envelope and every config table.",
                "tolv_cli::schema_cmd",
                false};
  auto run = [](const ArgMatches&, const GlobalOptions&) -> VerbResult {
    VerbOutput out;
    out.data = schema_data();
    return out;
  };
  return VerbEntry{std::move(spec), identity_augment, run, schema_data_schema};
}

}  // namespace tolv::cli
