/*
 * Checks and builds rule ids, and maps the severity and polarity enums to fixed strings.
 * `parse_rule_id` returns either a `RuleId` or the rejected text inside the error, whose `display`
 * quotes it. `severity_from_name` compares against `severity_name`, so both directions share one
 * table of names.
 */
#include "tolv/rules/id.hpp"

namespace tolv::rules {

std::string InvalidRuleId::display() const {
  return "invalid rule id `" + text + "`: expected 2-6 uppercase letters then 3 digits (e.g. COV006)";
}

base::Result<RuleId, InvalidRuleId> parse_rule_id(std::string_view text) {
  const std::size_t n = text.size();
  bool ok = n >= 5 && n <= 9;
  for (std::size_t i = 0; ok && i < n; ++i) {
    const char c = text[i];
    // For n below 5 `ok` is already false and the loop body is never entered, so `n - 3` cannot
    // wrap. For COV006, n is 6: indexes 0 to 2 must be letters and 3 to 5 digits.
    ok = i < n - 3 ? (c >= 'A' && c <= 'Z') : (c >= '0' && c <= '9');
  }
  if (!ok) return base::fail(InvalidRuleId{std::string(text)});
  return RuleId(text);
}

std::string_view severity_label(Severity severity) {
  switch (severity) {
    case Severity::Unresolved: return "unresolved";
    case Severity::Advisory: return "advisory";
    case Severity::Warn: return "warning";
    case Severity::Error: return "error";
  }
  // Reached only for a value outside the enumerators, such as one cast from an integer.
  return "error";
}

std::string_view severity_name(Severity severity) {
  switch (severity) {
    case Severity::Unresolved: return "Unresolved";
    case Severity::Advisory: return "Advisory";
    case Severity::Warn: return "Warn";
    case Severity::Error: return "Error";
  }
  return "Error";
}

std::optional<Severity> severity_from_name(std::string_view name) {
  for (Severity s : {Severity::Unresolved, Severity::Advisory, Severity::Warn, Severity::Error}) {
    if (severity_name(s) == name) return s;
  }
  return std::nullopt;
}

std::string_view polarity_text(Polarity polarity) {
  switch (polarity) {
    case Polarity::PPlus: return "P+";
    case Polarity::PMinus: return "P-";
    case Polarity::PZero: return "P0";
    case Polarity::PN: return "Pn";
    case Polarity::PC: return "Pc";
  }
  return "P+";
}

}  // namespace tolv::rules
