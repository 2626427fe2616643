#include "tolv/check/rule_shares.hpp"

#include <unordered_map>

namespace tolv::check {

RuleShares split_by_rule(const std::vector<rules::Finding>& found,
                         std::span<const std::string_view> declared) {
  RuleShares out;
  out.shares.resize(declared.size());
  std::unordered_map<std::string_view, std::size_t> share_of;
  for (std::size_t i = 0; i < declared.size(); ++i) share_of.emplace(declared[i], i);
  std::unordered_map<std::string_view, std::size_t> undeclared_of;
  for (const rules::Finding& f : found) {
    out.required = out.required || f.required.has_value();
    const std::string_view rule = f.rule.text();
    if (const auto it = share_of.find(rule); it != share_of.end()) {
      out.shares[it->second].push_back(f);
      continue;
    }
    const auto [it, fresh] = undeclared_of.emplace(rule, out.undeclared.size());
    if (fresh) out.undeclared.emplace_back(std::string(rule), 0);
    ++out.undeclared[it->second].second;
  }
  return out;
}

}  // namespace tolv::check
