/*
 * Flattens findings into records of plain strings and numbers, and describes that shape as a
 * schema. build_finding_record copies what the finding holds, then asks the SourceLookup for path
 * and position and the RuleRegistry for the slug. A lookup that yields nothing leaves its field
 * empty, which to_json later prints as null.
 */
#include "tolv/diagnostics/record.hpp"

#include "tolv/log/event.hpp"

namespace tolv::diagnostics {

namespace {
// Keeps the key in the output when the value is absent. T must be convertible to JSON by the
// library; `required` below goes through its own to_json instead.
template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}
}  // namespace

nlohmann::ordered_json FindingRecord::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["rule"] = rule;
  out["slug"] = or_null(slug);
  out["severity"] = severity;
  out["file"] = or_null(file);
  out["line"] = or_null(line);
  out["column"] = or_null(column);
  out["message"] = message;
  out["fingerprint"] = fingerprint;
  out["fix"] = or_null(fix);
  out["required"] = required ? required->to_json() : nlohmann::ordered_json(nullptr);
  return out;
}

// The members named here can be filled from the finding alone; the optional ones start empty and
// are set below as each lookup succeeds.
FindingRecord build_finding_record(const rules::Finding& finding, const SourceLookup& lookup,
                                   const rules::RuleRegistry& rules) {
  FindingRecord record{.rule = finding.rule.str(),
                       .severity = std::string(rules::severity_label(finding.severity)),
                       .message = finding.message,
                       .fingerprint = finding.fingerprint.to_hex()};
  if (finding.span) {
    // Path and position are looked up separately, so a record can carry a file name and still have
    // null line and column.
    if (const auto path = lookup.path(finding.span->file)) record.file = std::string(*path);
    // Stays empty both when the file has no source text and when line_col finds no position, so
    // one warning below covers the two cases. A finding without a span skips this block and logs
    // nothing.
    std::optional<text::LineCol> at;
    if (const text::SourceText* source = lookup.line_index(finding.span->file)) {
      at = source->line_col(finding.span->range.start());
    }
    if (at) {
      record.line = at->line;
      record.column = at->column;
    } else {
      TOLV_WARN("tolv_diagnostics::record", "span did not resolve to a line", {"rule", finding.rule.text()});
    }
  }
  if (const rules::RuleDef* def = rules.lookup(finding.rule.text())) record.slug = std::string(def->slug);
  // Only the title survives; the rest of the fix does not reach the JSON.
  if (finding.fix) record.fix = finding.fix->title;
  record.required = finding.required;
  return record;
}

std::vector<FindingRecord> finding_records_of(std::span<const rules::Finding> findings, const SourceLookup& lookup,
                                              const rules::RuleRegistry& rules) {
  std::vector<FindingRecord> out;
  out.reserve(findings.size());
  for (const auto& f : findings) out.push_back(build_finding_record(f, lookup, rules));
  return out;
}

nlohmann::json finding_record_schema() {
  const auto prop = [](nlohmann::json type, const char* description) {
    return nlohmann::json{{"type", std::move(type)}, {"description", description}};
  };
  // For line and column. The minimum does not reject null, since JSON Schema applies it to numbers
  // only.
  const auto count = [](const char* description) {
    return nlohmann::json{{"type", nlohmann::json::array({"integer", "null"})}, {"format", "uint32"}, {"minimum", 0},
                          {"description", description}};
  };
  nlohmann::json properties = {
      {"rule", prop("string", "Rule id such as `COV006`.")},
      {"slug", prop(nlohmann::json::array({"string", "null"}), "Kebab-case slug when the registry knows the rule.")},
      {"severity", prop("string", "Lowercase severity label.")},
      {"file", prop(nlohmann::json::array({"string", "null"}), "File path when the finding has a resolvable location.")},
      {"line", count("1-based line of the span start.")},
      {"column", count("1-based column of the span start.")},
      {"message", prop("string", "Human-readable message.")},
      {"fingerprint", prop("string", "Stable fingerprint, lowercase hex.")},
      {"fix", prop(nlohmann::json::array({"string", "null"}), "Title of the attached fix, if any.")},
      {"required",
       {{"anyOf", {{{"$ref", "#/$defs/RequiredReason"}}, {{"type", "null"}}}},
        {"description", "Why this Unresolved finding fails the gate under `required`, if it does."}}},
  };
  // The required list names just the members that are not optional in FindingRecord. The other six
  // are always written too, but may be null, as their property types allow.
  return {{"type", "object"},
          {"description",
           "A finding flattened for JSON (the source-text types of tolv-text carry no serialisation support "
           "of their own)."},
          {"required", {"rule", "severity", "message", "fingerprint"}},
          {"properties", std::move(properties)}};
}

}  // namespace tolv::diagnostics
