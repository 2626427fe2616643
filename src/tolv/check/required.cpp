#include "tolv/check/required.hpp"

#include <algorithm>

#include "tolv/log/event.hpp"
#include "tolv/log/utf8.hpp"

namespace tolv::check {

bool only_admits(std::span<const std::string> selection, std::string_view family, std::string_view id) {
  if (selection.empty()) return true;
  return std::any_of(selection.begin(), selection.end(),
                     [&](const std::string& entry) { return entry == family || entry == id; });
}

void filter_findings_by_selection(std::vector<rules::Finding>& findings, std::span<const std::string> selection) {
  if (selection.empty()) return;
  std::erase_if(findings, [&](const rules::Finding& f) {
    return !only_admits(selection, f.rule.family(), f.rule.text());
  });
}

std::vector<const rules::RuleDef*> must_measure_records(const rules::RuleRegistry& registry,
                                                        std::span<const std::string> selection) {
  std::vector<const rules::RuleDef*> out;
  for (const rules::RuleDef* rule : registry.rules()) {
    if (rule->must_measure && rule->product == "quorvel" && only_admits(selection, rule->family, rule->id)) {
      out.push_back(rule);
    }
  }
  return out;
}

std::vector<rules::Finding> check_must_measure(std::span<const rules::RuleDef* const> records,
                                               const std::map<std::string, std::uint64_t>& subjects_examined,
                                               const AppliesTest& applies) {
  constexpr std::string_view kTarget = "tolv_check::required";
  std::vector<rules::Finding> out;
  for (const rules::RuleDef* record : records) {
    auto id = rules::parse_rule_id(record->id);
    if (!id) {
      TOLV_WARN(kTarget, "must_measure names an invalid rule id", {"rule", record->id});
      continue;
    }
    const auto entry = subjects_examined.find(std::string(record->id));
    if (entry == subjects_examined.end()) {
      TOLV_DEBUG(kTarget, "rule not evaluated or not counted; ZeroSubjects not checked", {"rule", record->id});
      continue;
    }
    if (entry->second > 0) continue;
    if (applies && !applies(record->id)) {
      TOLV_DEBUG(kTarget, "must_measure rule not applicable here; no finding", {"rule", record->id});
      continue;
    }
    TOLV_WARN(kTarget, "must_measure rule examined zero subjects", {"rule", record->id});
    rules::Finding finding{std::move(*id)};
    finding.message =
        std::string(record->id) + " examined zero subjects; it is flagged must_measure, so silence is not a pass";
    finding.fingerprint = rules::finding_fingerprint(finding.rule, "zero-subjects", finding.message);
    finding.severity = rules::Severity::Unresolved;
    out.push_back(std::move(finding).with_required(rules::RequiredReason::zero_subjects(std::string(record->id))));
  }
  return out;
}

namespace {

// The first word of `text` after its leading Unicode white space; bytes that are not
// UTF-8 count as word bytes.
std::string_view first_word(std::string_view text) {
  std::size_t start = 0;
  std::size_t i = 0;
  bool in_word = false;
  while (i < text.size()) {
    char32_t code = 0;
    std::size_t len = log::decode_utf8(text, i, code);
    const bool space = len != 0 && log::is_unicode_white_space(code);
    if (len == 0) len = 1;
    if (!in_word && !space) {
      in_word = true;
      start = i;
    } else if (in_word && space) {
      return text.substr(start, i - start);
    }
    i += len;
  }
  return in_word ? text.substr(start) : std::string_view{};
}

}  // namespace

void mark_annotation_required(std::vector<rules::Finding>& findings) {
  constexpr std::string_view kPrefix = "annotation-required:";
  for (rules::Finding& f : findings) {
    if (f.severity != rules::Severity::Unresolved || f.required.has_value()) continue;
    if (!f.message.starts_with(kPrefix)) continue;
    const std::string_view rest = std::string_view(f.message).substr(kPrefix.size());
    f.required = rules::RequiredReason::annotation_required(std::string(first_word(rest)), true);
  }
}

}  // namespace tolv::check
