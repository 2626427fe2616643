/*
 * Builds the records that binding rules report and the fixed words, joined lists and row JSON that
 * go with them. Rules append to a vector owned by the caller, either a fired finding with its
 * finished message or an unresolved one whose message is assembled from a reason word and a
 * detail. A later step consumes each record and yields the general finding, resolving its rule id
 * and path on the way. No state is kept between calls, so the order of findings is simply the
 * order in which the rules append them.
 */
#include "quorvel/bind/types.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "tolv/log/event.hpp"
#include "tolv/walk/select.hpp"

namespace quorvel::bind {
namespace {

constexpr std::string_view kRulesTarget = "quorvel_bind::rules";
constexpr std::string_view kTypesTarget = "quorvel_bind::types";
constexpr std::size_t kJoinCap = 5;

// `Text` is an optional text: `std::optional<std::string>` or `tolv::base::Boxed<std::string>`.
template <class Text>
nlohmann::json text_or_null(const Text& text) {
  // Both arms are spelled as json because a conditional needs one common type; an absent text
  // becomes JSON null, while an empty one stays "".
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}  // namespace

// These words become part of the message, which the fingerprint covers, so rewording one changes
// the fingerprint of the findings that carry it.
std::string_view reason_word(UnresolvedReason reason) {
  switch (reason) {
    case UnresolvedReason::UnseenRemainder: return "unseen-remainder";
    case UnresolvedReason::MayOnlyOwner: return "may-only-owner";
    case UnresolvedReason::Fidelity: return "fidelity";
    case UnresolvedReason::InferenceUnavailable: return "inference-unavailable";
    case UnresolvedReason::Vacuous: return "vacuous";
    case UnresolvedReason::LockUnreadable: return "lock-unreadable";
  }
  // Reached only by a value outside the enumerators; leaving out a default case lets compilers
  // warn when a new enumerator has no word.
  return "unseen-remainder";
}

BindFinding BindFinding::unresolved(std::string_view rule, UnresolvedReason reason, std::string_view detail,
                                    std::string_view anchor, const std::optional<BindLocation>& location) {
  std::string message;
  const std::string_view word = reason_word(reason);
  // The 2 is for "] ": reason Vacuous with detail "x" needs 16 + 7 + 2 + 1 = 26 bytes, giving
  // "[sys-unresolved/vacuous] x".
  message.reserve(kUnresolvedPrefix.size() + word.size() + 2 + detail.size());
  message += kUnresolvedPrefix;
  message += word;
  message += "] ";
  message += detail;
  // The initializer is positional and must follow the member order of BindFinding. The rule is
  // kept as a view, so its text must outlive the finding.
  return BindFinding{rule, std::string(anchor), std::move(message), location, Severity::Unresolved, std::nullopt};
}

std::optional<tolv::rules::Finding> BindFinding::into_finding(tolv::text::FileTable& files) && {
  auto id = tolv::rules::parse_rule_id(rule);
  if (!id) {
    TOLV_ERROR(kTypesTarget, "binding finding names an invalid rule id", {"rule", rule},
               {"err", id.error().display()});
    return std::nullopt;
  }
  std::optional<tolv::text::Span> span;
  if (file) {
    // Interning comes after the rule id check, so a rejected finding adds no path to the table.
    const tolv::text::FileId file_id = files.intern_file(file->path);
    span = tolv::text::Span{file_id, tolv::text::TextRange::clamped_wide(file->start, file->end)};
  }
  tolv::rules::Finding finding{.rule = std::move(*id)};
  // Must run before the next statement, which moves the message away.
  finding.fingerprint = tolv::rules::finding_fingerprint(finding.rule, anchor, message);
  finding.message = std::move(message);
  finding.required = std::move(required);
  finding.span = span;
  finding.severity = severity;
  return finding;
}

void rule_fires(std::vector<BindFinding>& findings, std::string_view rule, Severity severity,
                std::string message, std::string_view anchor, const std::optional<BindLocation>& location) {
  // Logged first, since the message is moved into the finding below.
  TOLV_DEBUG(kRulesTarget, "rule fires", {"rule", rule}, {"anchor", anchor}, {"message", message});
  findings.push_back(BindFinding{rule, std::string(anchor), std::move(message), location, severity, std::nullopt});
}

void rule_unresolved(std::vector<BindFinding>& findings, std::string_view rule, UnresolvedReason reason,
                     std::string_view detail, std::string_view anchor,
                     const std::optional<BindLocation>& location) {
  TOLV_DEBUG(kRulesTarget, "rule unresolved", {"rule", rule}, {"anchor", anchor},
             {"reason", reason_word(reason)}, {"message", detail});
  findings.push_back(BindFinding::unresolved(rule, reason, detail, anchor, location));
}

std::optional<std::string_view> unresolved_reason_of(std::string_view message) {
  if (!message.starts_with(kUnresolvedPrefix)) return std::nullopt;
  const std::string_view rest = message.substr(kUnresolvedPrefix.size());
  const std::size_t close = rest.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  // A view into the argument, valid only as long as that text; "[sys-unresolved/]" gives an empty
  // word, not nothing.
  return rest.substr(0, close);
}

std::string joined(std::span<const std::string> texts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += separator;
    out += texts[i];
  }
  return out;
}

std::string join_capped(std::span<const std::string> texts) {
  std::string out;
  const std::size_t shown = std::min(texts.size(), kJoinCap);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) out += ", ";
    out += texts[i];
  }
  // Seven texts print five and then " (+2 more)"; exactly five get no suffix.
  if (texts.size() > kJoinCap) {
    out += " (+";
    out += std::to_string(texts.size() - kJoinCap);
    out += " more)";
  }
  return out;
}

std::string_view anchor_path(std::string_view anchor) {
  // When a separator is missing, find gives npos and substr keeps the whole text. "a.cpp::f#2" is
  // cut to "a.cpp::f", then to "a.cpp".
  std::string_view out = anchor.substr(0, anchor.find('#'));
  return out.substr(0, out.find("::"));
}

std::set<std::string> selected_paths(std::span<const tolv::walk::Selector> selectors,
                                     std::span<const tolv::walk::WalkedFile> files) {
  std::set<std::string> out;
  for (const tolv::walk::Selector& selector : selectors) {
    for (tolv::walk::SelectedFile& selected : tolv::walk::select_files(selector, files)) {
      out.insert(std::move(selected.path));
    }
  }
  return out;
}

std::string_view status_word(BindingStatus status) {
  switch (status) {
    case BindingStatus::Unknown: return "unknown";
    case BindingStatus::May: return "may";
    case BindingStatus::Must: return "must";
  }
  return "unknown";
}

// The row writer append_row_json in bind_cache.cpp spells out these same keys by hand, so a change
// here must be made there too.
nlohmann::json BindingRow::to_json() const {
  // nlohmann::json objects keep their keys sorted by bytes.
  nlohmann::json out = nlohmann::json::object();
  out["anchor"] = text_or_null(anchor);
  out["entity"] = entity;
  out["identity"] = text_or_null(identity);
  out["rank"] = rank;
  out["reason"] = text_or_null(reason);
  out["role"] = std::string(role_word(role));
  out["status"] = std::string(status_word(status));
  return out;
}

}  // namespace quorvel::bind
