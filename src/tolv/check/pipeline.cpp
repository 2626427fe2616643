#include "tolv/check/pipeline.hpp"

#include <algorithm>

namespace tolv::check {

namespace {

// The path of a finding's file, when it has a span whose id the table issued.
std::optional<std::string_view> finding_path(const rules::Finding& finding, const text::FileTable& files) {
  if (!finding.span) return std::nullopt;
  return files.path(finding.span->file);
}

}  // namespace

void assign_fingerprints(std::vector<rules::Finding>& findings, const text::FileTable& files) {
  for (rules::Finding& f : findings) {
    f.fingerprint = rules::finding_fingerprint(f.rule, finding_path(f, files).value_or(""), f.message);
  }
}

std::vector<FindingSortKey> finding_sort_key(std::span<const rules::Finding> findings, const text::FileTable& files) {
  std::vector<FindingSortKey> keys;
  keys.reserve(findings.size());
  for (std::size_t i = 0; i < findings.size(); ++i) {
    const rules::Finding& f = findings[i];
    FindingSortKey key;
    key.rule = f.rule.str();
    if (auto path = finding_path(f, files)) key.path = std::string(*path);
    if (f.span) key.span_start = f.span->range.start();
    key.unlocated = !f.span.has_value();
    key.message = f.message;
    key.index = i;
    keys.push_back(std::move(key));
  }
  return keys;
}

bool compare_findings(const FindingSortKey& a, const FindingSortKey& b) {
  if (a.unlocated != b.unlocated) return !a.unlocated;
  // std::optional orders an absent value first, as the order wants.
  if (a.path != b.path) return a.path < b.path;
  if (a.span_start != b.span_start) return a.span_start < b.span_start;
  if (int c = a.rule.compare(b.rule); c != 0) return c < 0;
  if (int c = a.message.compare(b.message); c != 0) return c < 0;
  return a.index < b.index;
}

void sort_findings(std::vector<rules::Finding>& findings, const text::FileTable& files) {
  if (findings.size() < 2) return;
  std::vector<FindingSortKey> keys = finding_sort_key(findings, files);
  std::stable_sort(keys.begin(), keys.end(), compare_findings);
  // Each finding moves once, into its place in the sorted order.
  std::vector<rules::Finding> sorted;
  sorted.reserve(findings.size());
  for (const FindingSortKey& key : keys) sorted.push_back(std::move(findings[key.index]));
  findings = std::move(sorted);
}

std::string finding_identity_key(const rules::Finding& finding, const text::FileTable& files) {
  std::string key = finding.rule.str();
  key += '|';
  key += finding_path(finding, files).value_or("");
  key += '|';
  key += std::to_string(finding.span ? finding.span->range.start() : 0);
  key += '|';
  key += finding.message;
  return key;
}

}  // namespace tolv::check
