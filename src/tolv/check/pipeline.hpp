// tolv-check: the final fingerprints and the one stable order of a run's findings.
//
// When the stages are done, every kept finding is fingerprinted over its rule, its file
// path (empty when unlocated) and its message, whatever anchor its rule used, and the
// findings are sorted: located before unlocated, then by path, span start, rule id,
// message and finally their position, so the order is total and independent of threads,
// cache and stage order.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tolv/rules/finding.hpp"
#include "tolv/text/file.hpp"

namespace tolv::check {

void assign_fingerprints(std::vector<rules::Finding>& findings, const text::FileTable& files);

struct FindingSortKey {
  std::string rule;
  std::optional<std::string> path;  // absent without a span or for an id outside the table
  std::optional<std::uint32_t> span_start;
  bool unlocated = false;
  std::string message;
  std::size_t index = 0;
};

std::vector<FindingSortKey> finding_sort_key(std::span<const rules::Finding> findings, const text::FileTable& files);
// Whether `a` comes before `b`.
bool compare_findings(const FindingSortKey& a, const FindingSortKey& b);
void sort_findings(std::vector<rules::Finding>& findings, const text::FileTable& files);

// "{rule}|{path}|{start}|{message}": the identity by which suppressions and rule rows
// count findings; empty path and start 0 without a span (or for an id outside the table).
std::string finding_identity_key(const rules::Finding& finding, const text::FileTable& files);

}  // namespace tolv::check
