/*
 * Builds the JSON Schema for the envelope around a verb's result, as one nlohmann JSON value made
 * afresh on each call. The error body is built first and then placed under `$defs`, where the
 * envelope's `error` member refers to it by name.
 */
#include "tolv/cli/envelope_schema.hpp"

namespace tolv::cli {

// The envelope and its error body. Finding records are described by the diagnostics
// component; until its schema is linked here the envelope refers to an open record.
nlohmann::json envelope_schema() {
  // `remedy` and `requires_human` are left out of `required`, so an error body without them is
  // valid; `remedy` may also be null.
  nlohmann::json error = {
      {"type", "object"},
      {"description", "Error body of a failed envelope."},
      {"required", {"code", "message", "retryable"}},
      {"properties",
       {{"code", {{"type", "string"}, {"description", "Stable code such as `E-LEASE-HELD`."}}},
        {"message", {{"type", "string"}, {"description", "Human-readable explanation."}}},
        {"remedy",
         {{"type", {"string", "null"}},
          {"description", "The exact corrected command, when one exists."}}},
        {"retryable",
         {{"type", "boolean"},
          {"description", "True when the same argv may succeed later with no caller action."}}},
        {"requires_human",
         {{"type", "boolean"},
          {"description",
           "True when `remedy` is prose for a person, never a command an agent may run "
           "(see section 2.3 of SECURITY.md)."}}}}},
  };
  // The names in the `$ref` strings must match the keys under `$defs`. `data` and `error` are
  // optional. No limit on additional properties is set, so the `verb` and `already` members that
  // `envelope_text` writes are accepted as well. Object keys are stored sorted, so reordering them
  // here does not change the printed schema.
  nlohmann::json schema = {
      {"$schema", "https://json-schema.org/draft/2020-12/schema"},
      {"title", "Envelope"},
      {"description", "The envelope wrapping every result; field order is the wire order."},
      {"type", "object"},
      {"required", {"ok", "findings", "warnings", "schema_version"}},
      {"properties",
       {{"ok", {{"type", "boolean"}, {"description", "True when the verb did what was asked."}}},
        {"data", {{"description", "Verb-specific payload."}}},
        {"findings",
         {{"type", "array"},
          {"items", {{"$ref", "#/$defs/FindingRecord"}}},
          {"description", "Findings produced by the verb."}}},
        {"warnings",
         {{"type", "array"}, {"items", {{"type", "string"}}}, {"description", "Non-fatal notices."}}},
        {"error",
         {{"anyOf", {{{"$ref", "#/$defs/EnvelopeError"}}, {{"type", "null"}}}},
          {"description", "Error body when `ok` is false."}}},
        {"schema_version",
         {{"type", "integer"},
          {"format", "uint32"},
          {"minimum", 0},
          {"description", "Envelope layout version."}}}}},
      {"$defs",
       {{"EnvelopeError", error},
        {"FindingRecord", {{"type", "object"}, {"description", "A finding flattened for JSON."}}}}},
  };
  return schema;
}

}  // namespace tolv::cli
