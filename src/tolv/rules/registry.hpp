// tolv-rules: the rule catalogue and the process-wide rule registry.
//
// Every rule is declared next to the code that evaluates it, as a static `RuleDef`
// registered at start-up:
//
//   constexpr tolv::rules::RuleDef kRead001{.id = "READ001", .slug = "unreadable-file", ...};
//   namespace { const tolv::base::Registration<tolv::rules::RuleDef> kRead001Node{kRead001}; }
//
// `RuleRegistry::global()` gathers every registered record once, sorted by id bytes, and
// is read without locks afterwards. The main routine calls `validate()` before any verb
// runs: a repeated id or slug is a programming error reported as an internal failure.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tolv/base/result.hpp"
#include "tolv/rules/id.hpp"

namespace tolv::rules {

// The static, immutable catalogue record of one rule. Texts are static.
struct RuleDef {
  std::string_view id{};           // a valid rule id, e.g. READ001
  std::string_view slug{};         // kebab-case, unique across the catalogue
  std::string_view family{};       // the letters of the id
  std::string_view product{};      // "nerl" (framework) or "quorvel" (product rules)
  std::string_view summary{};      // one sentence: what a finding means
  std::string_view help{};         // the summary, an empty line, then guidance
  std::string_view version{};      // "2.0.0"
  std::string_view module_path{};  // declaring code, e.g. tolv_check::rules
  // Part of every result-cache key of the rule: raising it makes older cached results miss.
  std::uint32_t rule_version = 1;
  Polarity polarity = Polarity::PPlus;
  Severity default_severity = Severity::Error;
  // Three catalogue flag bytes carried with the record; nothing in the engine reads them.
  std::array<std::uint8_t, 3> flags{};
  // The rule must examine at least one subject; examining none is an Unresolved,
  // required finding rather than a pass.
  bool must_measure = false;
};

struct RuleRegistryError {
  enum class Kind { DuplicateId, DuplicateSlug };
  Kind kind;
  std::string name{};    // the repeated id or slug
  std::string first{};   // module path of the earlier declaration
  std::string second{};  // module path of the later one

  // "duplicate rule id X: declared in `a` and `b`" /
  // "duplicate rule slug `s`: declared in `a` and `b`"
  std::string display() const;
  // DuplicateId { id: "X", first: "a", second: "b" }
  std::string debug() const;
  friend bool operator==(const RuleRegistryError&, const RuleRegistryError&) = default;
};

class RuleRegistry {
 public:
  // Every registered record, sorted by id; built on the first call, thread-safe.
  static const RuleRegistry& global();
  // A registry over `records`, sorted stably by id bytes (records with equal ids keep
  // their given order).
  static RuleRegistry from_records(std::vector<const RuleDef*> records);

  const std::vector<const RuleDef*>& rules() const { return rules_; }
  // The record whose id equals `id` byte for byte; nullptr when there is none.
  const RuleDef* lookup(std::string_view id) const;
  // The first repeated id or slug in registry order.
  base::Result<void, RuleRegistryError> validate() const;

 private:
  explicit RuleRegistry(std::vector<const RuleDef*> rules) : rules_(std::move(rules)) {}
  std::vector<const RuleDef*> rules_;
};

}  // namespace tolv::rules
