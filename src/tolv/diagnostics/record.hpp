// tolv-diagnostics: a finding flattened for JSON.
//
// A `FindingRecord` carries what readers of the JSON output want: the path, 1-based line
// and byte column of the span start, the rule's slug, the severity label and the
// fingerprint in hex. It serialises with its ten keys in declaration order, every key
// present (null when absent). Locations resolve through a `SourceLookup`.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tolv/diagnostics/source.hpp"
#include "tolv/rules/finding.hpp"
#include "tolv/rules/registry.hpp"

namespace tolv::diagnostics {

struct FindingRecord {
  std::string rule;
  std::optional<std::string> slug{};
  std::string severity;
  std::optional<std::string> file{};
  std::optional<std::uint32_t> line{};
  std::optional<std::uint32_t> column{};
  std::string message;
  std::string fingerprint;
  std::optional<std::string> fix{};
  std::optional<rules::RequiredReason> required{};

  nlohmann::ordered_json to_json() const;
  friend bool operator==(const FindingRecord&, const FindingRecord&) = default;
};

// Never fails: an unknown file or an offset past its text leaves the location null and
// logs the warning "span did not resolve to a line"; an unknown rule leaves the slug null.
FindingRecord build_finding_record(const rules::Finding& finding, const SourceLookup& lookup,
                                   const rules::RuleRegistry& rules);
// Records of `findings`, in their order.
std::vector<FindingRecord> finding_records_of(std::span<const rules::Finding> findings, const SourceLookup& lookup,
                                              const rules::RuleRegistry& rules);

// The "$defs" entry "FindingRecord"; refers to "#/$defs/RequiredReason".
nlohmann::json finding_record_schema();

}  // namespace tolv::diagnostics
