#include "tolv/check/status.hpp"

#include <algorithm>

#include "tolv/check/repo.hpp"
#include "tolv/check/required.hpp"
#include "tolv/check/rules.hpp"
#include "tolv/log/event.hpp"

namespace tolv::check {

std::string_view unread_reason_name(UnreadReason reason) {
  switch (reason) {
    case UnreadReason::Encoding: return "encoding";
    case UnreadReason::Permission: return "permission";
    case UnreadReason::Io: return "io";
    case UnreadReason::Size: return "size";
  }
  return "io";
}

rules::Finding status_finding(const rules::RuleDef& rule, bool located, text::FileId file, std::string_view path,
                              std::string_view message) {
  rules::Finding finding{rule_id_of(rule)};
  finding.message = std::string(rule.id) + ": " + std::string(message) + ": " + std::string(path);
  finding.fingerprint =
      rules::finding_fingerprint(finding.rule, "fidelity:" + std::string(path), finding.message);
  if (located) finding.span = text::Span{file, text::TextRange::empty_at(0)};
  finding.severity = rules::Severity::Unresolved;
  return finding;
}

rules::Finding read001_finding(const rules::RuleDef& rule, bool located, text::FileId file,
                               const UnreadableFile& record) {
  const std::string message =
      "file not read (" + std::string(unread_reason_name(record.reason)) + ": " + record.detail + "); no rule examined it";
  return status_finding(rule, located, file, record.path, message)
      .with_required(rules::RequiredReason::zero_subjects(std::string(rule.id)));
}

std::vector<rules::Finding> read001_findings(std::span<const UnreadableFile> records, bool admitted,
                                             const PathIds& path_ids, UnreadableCounts& counts) {
  std::vector<rules::Finding> out;
  for (const UnreadableFile& record : records) {
    const std::string_view kind = unread_reason_name(record.reason);
    TOLV_WARN("tolv_check::pipeline", "READ001: file not read", {"path", record.path}, {"kind", kind},
              {"detail", record.detail});
    ++counts.total;
    ++counts.by_reason[std::string(kind)];
    if (!admitted) continue;
    const auto id = path_ids.find(record.path);
    const bool located = id != path_ids.end();
    out.push_back(read001_finding(kRead001, located, located ? id->second : text::FileId{}, record));
  }
  return out;
}

std::vector<rules::Finding> read001_step(std::vector<UnreadableFile> records, std::span<const std::string> selection,
                                         const PathIds& path_ids, UnreadableCounts& counts) {
  std::erase_if(records, [](const UnreadableFile& r) { return opaque_file_kind(r.path, {}); });
  std::stable_sort(records.begin(), records.end(),
                   [](const UnreadableFile& a, const UnreadableFile& b) { return a.path < b.path; });
  records.erase(std::unique(records.begin(), records.end(),
                            [](const UnreadableFile& a, const UnreadableFile& b) { return a.path == b.path; }),
                records.end());
  return read001_findings(records, only_admits(selection, kRead001.family, kRead001.id), path_ids, counts);
}

}  // namespace tolv::check
