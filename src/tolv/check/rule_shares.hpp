// tolv-check: an evaluated result split into the shares the cache stores, one per
// declared rule, and the findings of rules the evaluator did not declare (reported, never
// stored).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tolv/rules/finding.hpp"

namespace tolv::check {

struct RuleShares {
  // One list per declared rule id, in the given order; a rule without findings has an
  // empty one.
  std::vector<std::vector<rules::Finding>> shares;
  // Each other rule id with its number of findings, in the order of its first finding.
  std::vector<std::pair<std::string, std::uint64_t>> undeclared;
  // Whether some finding carries a required reason.
  bool required = false;
};

// Copies of `found`, each into the share of its rule; findings of an id declared twice go
// to its first share.
RuleShares split_by_rule(const std::vector<rules::Finding>& found,
                         std::span<const std::string_view> declared);

}  // namespace tolv::check
