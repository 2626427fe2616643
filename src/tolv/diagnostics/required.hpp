// tolv-diagnostics: which Unresolved findings fail the gate.
//
// `UnresolvedPolicy` is the `[check] fail_on_unresolved` knob: `required` (the default)
// fails on Unresolved findings that carry a required reason, `never` on none, `all` on
// every one. Decided findings are judged by the severity threshold instead (exit.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tolv::diagnostics {

enum class UnresolvedPolicy : std::uint8_t { Required = 0, Never = 1, All = 2 };

// "required", "never", "all"
std::string_view unresolved_policy_text(UnresolvedPolicy policy);
// Exact match of the text form; nothing for any other text.
std::optional<UnresolvedPolicy> parse_unresolved_policy(std::string_view text);

// Registered under the schema name "UnresolvedPolicy".
inline constexpr std::string_view kUnresolvedPolicySchemaName = "UnresolvedPolicy";
inline constexpr std::string_view kUnresolvedPolicySchemaId = "tolv_diagnostics::required::UnresolvedPolicy";
// {"description": ..., "oneOf": [three string consts]}
nlohmann::json unresolved_policy_schema();

}  // namespace tolv::diagnostics
