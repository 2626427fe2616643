// tolv-rules: rule ids, severities and polarities.
//
// A rule id is two to six ASCII upper-case letters followed by three ASCII digits
// (COV006, CI001, PARSE001); `parse_rule_id` is the only way to make one. Severities are
// ordered Unresolved < Advisory < Warn < Error; `Unresolved` marks a finding a rule could
// not decide. These are the names every rule producer and consumer shares.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tolv/base/result.hpp"

namespace tolv::rules {

// A text that is not a rule id; keeps a copy of it.
struct InvalidRuleId {
  std::string text;
  // "invalid rule id `x`: expected 2-6 uppercase letters then 3 digits (e.g. COV006)"
  std::string display() const;
  friend bool operator==(const InvalidRuleId&, const InvalidRuleId&) = default;
};

class RuleId {
 public:
  std::string_view text() const { return text_; }
  const std::string& str() const { return text_; }
  // The letters of the id: COV006 gives COV.
  std::string_view family() const { return std::string_view(text_).substr(0, text_.size() - 3); }

  friend bool operator==(const RuleId&, const RuleId&) = default;
  friend auto operator<=>(const RuleId&, const RuleId&) = default;

 private:
  friend base::Result<RuleId, InvalidRuleId> parse_rule_id(std::string_view text);
  explicit RuleId(std::string_view text) : text_(text) {}
  std::string text_;
};

// Accepts exactly 2-6 letters A-Z then 3 digits 0-9; no trimming or case folding.
base::Result<RuleId, InvalidRuleId> parse_rule_id(std::string_view text);

enum class Severity : std::uint8_t { Unresolved = 0, Advisory = 1, Warn = 2, Error = 3 };

// "unresolved", "advisory", "warning", "error": the word records and reports print.
std::string_view severity_label(Severity severity);
// "Unresolved", "Advisory", "Warn", "Error": the form stored in cached payloads.
std::string_view severity_name(Severity severity);
// The inverse of `severity_name`; nothing for any other text.
std::optional<Severity> severity_from_name(std::string_view name);

// A rule's polarity, written "P+", "P-", "P0", "Pn", "Pc".
enum class Polarity : std::uint8_t { PPlus = 0, PMinus = 1, PZero = 2, PN = 3, PC = 4 };

std::string_view polarity_text(Polarity polarity);

}  // namespace tolv::rules

template <>
struct std::hash<tolv::rules::RuleId> {
  std::size_t operator()(const tolv::rules::RuleId& id) const noexcept {
    return std::hash<std::string_view>{}(id.text());
  }
};
