/*
 * Turns outcomes into the JSON line that is printed, and builds the JSON Schema for it. A Refusal,
 * or a code and a message, becomes an EnvelopeError; failure_envelope or gate_failed_envelope
 * wraps the outcome, and render_envelope_line runs to_json and then dump_compact over it. Key
 * order comes from the order of the assignments in the to_json methods, because ordered_json keeps
 * insertion order. The schemas are written by hand beside them, so a key added on one side must be
 * added on the other.
 */
#include "tolv/diagnostics/envelope.hpp"

#include "tolv/log/event.hpp"
#include "tolv/rules/required.hpp"

namespace tolv::diagnostics {

// The refusal's class shrinks to one flag here: Timeout gives retryable true, GuardNeedsAction
// gives false. The exit code is not carried over, so a caller that needs it must keep the Refusal.
EnvelopeError EnvelopeError::from_refusal(const Refusal& refusal) {
  return EnvelopeError{.code = refusal.code,
                       .message = refusal.message,
                       .remedy = refusal.remedy,
                       .retryable = refusal_class_retryable(refusal.refusal_class),
                       .requires_human = refusal.requires_human};
}

EnvelopeError EnvelopeError::of(std::string code, std::string message) {
  return EnvelopeError{.code = std::move(code), .message = std::move(message)};
}

nlohmann::ordered_json EnvelopeError::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["code"] = code;
  out["message"] = message;
  // Both branches are spelled as ordered_json because the conditional operator needs one common
  // type. An absent remedy keeps its key and prints null, unlike requires_human below.
  out["remedy"] = remedy ? nlohmann::ordered_json(*remedy) : nlohmann::ordered_json(nullptr);
  out["retryable"] = retryable;
  if (requires_human) out["requires_human"] = true;
  return out;
}

nlohmann::ordered_json Envelope::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["ok"] = ok;
  out["data"] = data ? *data : nlohmann::ordered_json(nullptr);
  // Starting from an explicit array makes a result without findings print []; a
  // default-constructed value would print null.
  nlohmann::ordered_json records = nlohmann::ordered_json::array();
  for (const auto& r : findings) records.push_back(r.to_json());
  out["findings"] = std::move(records);
  out["warnings"] = warnings;
  out["error"] = error ? error->to_json() : nlohmann::ordered_json(nullptr);
  out["schema_version"] = schema_version;
  return out;
}

Envelope failure_envelope(EnvelopeError error) {
  // The log line reads error.code, so it has to run before the move below, which may leave that
  // string empty.
  TOLV_DEBUG("tolv_diagnostics::envelope", "failure envelope built", {"code", error.code});
  Envelope envelope;
  envelope.error = std::move(error);
  return envelope;
}

Envelope gate_failed_envelope(std::optional<nlohmann::ordered_json> data, std::vector<std::string> warnings) {
  Envelope envelope;
  envelope.ok = true;
  envelope.data = std::move(data);
  envelope.warnings = std::move(warnings);
  return envelope;
}

std::string dump_compact(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string dump_compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string render_envelope_line(std::string_view verb, bool already, const Envelope& envelope) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  doc["verb"] = verb;
  doc["already"] = already;
  nlohmann::ordered_json body = envelope.to_json();
  // The envelope's keys land after the two already in doc, in to_json order. Assignment by key
  // would overwrite, so the envelope must not gain a key called "verb" or "already". Values can be
  // moved because body is a local built for this call.
  for (auto it = body.begin(); it != body.end(); ++it) doc[it.key()] = std::move(it.value());
  return dump_compact(doc) + "\n";
}

nlohmann::json EnvelopeError::json_schema() {
  return {
      {"type", "object"},
      {"description", "Error body of a failed envelope."},
      {"required", {"code", "message", "retryable"}},
      {"properties",
       {{"code", {{"type", "string"}, {"description", "Stable code such as `E-LEASE-HELD`."}}},
        {"message", {{"type", "string"}, {"description", "Human-readable explanation."}}},
        {"remedy",
         {{"type", nlohmann::json::array({"string", "null"})},
          {"description", "The exact corrected command, when one exists."}}},
        {"retryable",
         {{"type", "boolean"}, {"description", "True when the same argv may succeed later with no caller action."}}},
        {"requires_human",
         {{"type", "boolean"},
          {"description",
           "True when `remedy` is prose for a person, never a command an agent may run "
           "(see section 2.3 of SECURITY.md)."}}}}},
  };
}

nlohmann::json Envelope::json_schema() {
  return {
      {"type", "object"},
      {"description", "The envelope wrapping every result; field order is the wire order."},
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
         {{"anyOf", nlohmann::json::array({{{"$ref", "#/$defs/EnvelopeError"}}, {{"type", "null"}}})},
          {"description", "Error body when `ok` is false."}}},
        {"schema_version",
         {{"type", "integer"}, {"format", "uint32"}, {"minimum", 0}, {"description", "Envelope layout version."}}}}},
  };
}

nlohmann::json envelope_schema() {
  nlohmann::json schema = Envelope::json_schema();
  schema["$schema"] = "https://json-schema.org/draft/2020-12/schema";
  schema["title"] = "Envelope";
  // The "#/$defs/..." references start at the document root, so they resolve only once these
  // entries sit here. RequiredReason is not named by the envelope itself but by the FindingRecord
  // schema.
  schema["$defs"] = {{"EnvelopeError", EnvelopeError::json_schema()},
                     {"FindingRecord", finding_record_schema()},
                     {"RequiredReason", rules::required_reason_schema()}};
  return schema;
}

}  // namespace tolv::diagnostics
