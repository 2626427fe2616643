/*
 * Builds a registry of rule records sorted by id, and answers lookups and duplicate checks over
 * it. Building does not reject repeated ids or slugs; that is found only by calling `validate`.
 * The registry stores pointers, so the records must outlive it.
 */
#include "tolv/rules/registry.hpp"

#include <algorithm>
#include <map>

#include "tolv/base/startup_registry.hpp"

namespace tolv::rules {

std::string RuleRegistryError::display() const {
  if (kind == Kind::DuplicateId) {
    return "duplicate rule id " + name + ": declared in `" + first + "` and `" + second + "`";
  }
  return "duplicate rule slug `" + name + "`: declared in `" + first + "` and `" + second + "`";
}

std::string RuleRegistryError::debug() const {
  const bool id = kind == Kind::DuplicateId;
  return std::string(id ? "DuplicateId { id: \"" : "DuplicateSlug { slug: \"") + name +
         "\", first: \"" + first + "\", second: \"" + second + "\" }";
}

RuleRegistry RuleRegistry::from_records(std::vector<const RuleDef*> records) {
  // Stability matters for repeated ids: the given order decides which record `lookup` returns and
  // which one `validate` names first.
  std::stable_sort(records.begin(), records.end(),
                   [](const RuleDef* a, const RuleDef* b) { return a->id < b->id; });
  return RuleRegistry(std::move(records));
}

const RuleRegistry& RuleRegistry::global() {
  // A function-local static is initialised once, and concurrent first callers wait.
  static const RuleRegistry registry = from_records(base::StartupRegistry<RuleDef>::entries());
  return registry;
}

const RuleDef* RuleRegistry::lookup(std::string_view id) const {
  // Scans from the front and stops at the first match, so a repeated id yields its earliest
  // record.
  for (const RuleDef* rule : rules_) {
    if (rule->id == id) return rule;
  }
  return nullptr;
}

base::Result<void, RuleRegistryError> RuleRegistry::validate() const {
  std::map<std::string_view, const RuleDef*> ids;
  std::map<std::string_view, const RuleDef*> slugs;
  for (const RuleDef* rule : rules_) {
    // `emplace` leaves an existing entry untouched, so on a repeat `it` still holds the earlier
    // record and `rule` is the later one. The id is tested before the slug: two records sharing
    // both are reported as DuplicateId.
    if (auto [it, fresh] = ids.emplace(rule->id, rule); !fresh) {
      return base::fail(RuleRegistryError{RuleRegistryError::Kind::DuplicateId, std::string(rule->id),
                                          std::string(it->second->module_path),
                                          std::string(rule->module_path)});
    }
    if (auto [it, fresh] = slugs.emplace(rule->slug, rule); !fresh) {
      return base::fail(RuleRegistryError{RuleRegistryError::Kind::DuplicateSlug,
                                          std::string(rule->slug),
                                          std::string(it->second->module_path),
                                          std::string(rule->module_path)});
    }
  }
  return {};
}

}  // namespace tolv::rules
