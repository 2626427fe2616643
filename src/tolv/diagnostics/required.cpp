/*
 * Converts the unresolved-findings policy to and from its text form and describes the accepted
 * texts as a schema.
 */
#include "tolv/diagnostics/required.hpp"

#include <nlohmann/json.hpp>

namespace tolv::diagnostics {

std::string_view unresolved_policy_text(UnresolvedPolicy policy) {
  switch (policy) {
    case UnresolvedPolicy::Required: return "required";
    case UnresolvedPolicy::Never: return "never";
    case UnresolvedPolicy::All: return "all";
  }
  return "required";
}

// Comparing against unresolved_policy_text keeps parsing and printing in step. Case counts:
// "never" gives Never, while "Never" and an empty text give nothing. A new policy must be added to
// this list to be parsed.
std::optional<UnresolvedPolicy> parse_unresolved_policy(std::string_view text) {
  for (auto p : {UnresolvedPolicy::Required, UnresolvedPolicy::Never, UnresolvedPolicy::All}) {
    if (unresolved_policy_text(p) == text) return p;
  }
  return std::nullopt;
}

nlohmann::json unresolved_policy_schema() {
  const auto value = [](const char* text, const char* description) {
    return nlohmann::json{{"type", "string"}, {"const", text}, {"description", description}};
  };
  // These strings are written out separately from unresolved_policy_text, so both must change
  // together.
  return {{"oneOf",
           {value("required", "Only Unresolved findings carrying a required reason fail."),
            value("never", "No Unresolved finding fails."), value("all", "Every Unresolved finding fails.")}},
          {"description", "Which Unresolved findings fail the gate (`[check] fail_on_unresolved`)."}};
}

}  // namespace tolv::diagnostics
