/*
 * Flattens a finished run into JSON values, reading from disk only the files that findings point
 * into. `document_without_rows` does the shared work: it loads those sources first, then passes
 * them to `sibling_finding_json` for both the kept and the suppressed findings, and adds the rule,
 * exception and entity parts from the run. The two public builders differ only in how "bindings"
 * is filled: one decodes the rows, the other hands over their stored text when it can be printed
 * unchanged. The run is taken as const throughout, so the helpers can also be called on their own.
 */
#include "quorvel/check/sibling.hpp"

#include <unordered_set>
#include <utility>
#include <variant>

#include "quorvel/bind/types.hpp"
#include "quorvel/check/fidelity.hpp"
#include "tolv/check/pipeline.hpp"
#include "tolv/config/compute.hpp"
#include "tolv/diagnostics/compact_json.hpp"
#include "tolv/log/event.hpp"
#include "tolv/platform/file_read.hpp"
#include "tolv/text/source.hpp"
#include "tolv/walk/paths.hpp"

namespace quorvel::check {
namespace {

constexpr const char* kTarget = "quorvel_check::sibling";

using nlohmann::json;

json optional_text(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

// A rule id the global registry does not know reads as "P+", so its row or finding is still
// written.
std::string_view polarity_word(std::string_view rule) {
  const tolv::rules::RuleDef* def = tolv::rules::RuleRegistry::global().lookup(rule);
  return def == nullptr ? "P+" : tolv::rules::polarity_text(def->polarity);
}

// Reads one file for its positions. Anything but a regular file within the cap gives
// nothing: the file may have been replaced since the walk.
std::optional<tolv::text::SharedSource> read_source(const CheckRun& run, std::string_view path) {
  auto read = tolv::platform::read_file_bounded(tolv::walk::walked_file_path(run.root, path), run.size_cap);
  if (!read) {
    TOLV_DEBUG(kTarget, "finding file not read", {"path", path}, {"err", read.error().message()});
    return std::nullopt;
  }
  // Being over the cap is not an error of the read: it comes back as a successful result with this
  // flag set, so it needs its own check before the bytes are used.
  if (read->over_limit) {
    TOLV_DEBUG(kTarget, "finding file not read", {"path", path}, {"err", "larger than the size cap"});
    return std::nullopt;
  }
  // Invalid bytes are replaced before the source is created. A source that still cannot be created
  // gives nothing, this time without an event.
  auto source = tolv::text::SourceText::create(tolv::walk::lossy_text(read->bytes));
  if (!source) return std::nullopt;
  return std::move(*source);
}

}  // namespace

tolv::diagnostics::SourceRegistry register_finding_sources(const CheckRun& run) {
  tolv::diagnostics::SourceRegistry registry;
  const tolv::text::FileTable& table = run.engine.file_table;
  // A file is marked before it is read, so one that cannot be read is not tried again for its
  // later findings.
  std::unordered_set<std::uint32_t> seen;
  const auto visit = [&](const tolv::rules::Finding& finding) {
    if (!finding.span) return;
    const tolv::text::FileId file = finding.span->file;
    // The bound is tested first: an id outside this run's table would index past the end of
    // `paths()` below.
    if (file.index() >= table.size() || !seen.insert(file.index()).second) return;
    const std::string_view path = table.paths()[file.index()];
    if (auto source = read_source(run, path)) registry.register_source(file, path, std::move(*source));
  };
  for (const tolv::rules::Finding& finding : run.engine.findings) visit(finding);
  for (const tolv::check::SuppressedFinding& record : run.engine.suppressed) visit(record.finding);
  return registry;
}

json required_reason_json(const tolv::rules::RequiredReason& reason) { return json(reason.to_json()); }

json finding_record_json(const tolv::diagnostics::FindingRecord& record) {
  json out(record.to_json());
  // Set for both cases, so the key is present as null when the finding carries no required reason.
  out["required"] = record.required ? required_reason_json(*record.required) : json(nullptr);
  return out;
}

// The typed reason wins over the message: the message is searched for a binding word only when
// `required` is absent, and "fidelity" is what remains when neither gives a word.
std::optional<std::string> unresolved_reason(const tolv::rules::Finding& finding) {
  if (finding.severity != tolv::rules::Severity::Unresolved) return std::nullopt;
  if (finding.required) {
    // There is no catch-all overload, so a new kind of required reason does not compile here until
    // it is given a word.
    struct Word {
      std::string operator()(const tolv::rules::SiblingMissing&) const { return "incompatible"; }
      std::string operator()(const tolv::rules::AnnotationRequired&) const { return "annotation-required"; }
      std::string operator()(const tolv::rules::ZeroSubjects&) const { return "vacuous"; }
      std::string operator()(const tolv::rules::EvaluationFailed&) const { return "evaluation-failed"; }
      std::string operator()(const tolv::rules::ToolFailed&) const { return "tool-failed"; }
    };
    return std::visit(Word{}, finding.required->value());
  }
  if (const auto word = bind::unresolved_reason_of(finding.message)) return std::string(*word);
  return "fidelity";
}

json sibling_finding_json(const CheckRun& run, const tolv::diagnostics::SourceLookup& sources,
                          const tolv::rules::Finding& finding) {
  json out = finding_record_json(
      tolv::diagnostics::build_finding_record(finding, sources, tolv::rules::RuleRegistry::global()));
  out["polarity"] = polarity_word(finding.rule.text());
  const auto subjects = run.engine.subjects_examined.find(finding.rule.str());
  // A rule without an entry among the examined subjects counts as 0 here, although it has a
  // finding.
  out["subjects_examined"] = subjects == run.engine.subjects_examined.end() ? 0 : subjects->second;
  out["reason"] = optional_text(unresolved_reason(finding));
  out["maybe"] = json::array();
  out["anchor"] = nullptr;
  out["entity"] = nullptr;
  out["remedy"] = nullptr;
  // These are the byte offsets of the span itself and need no file text, so they are present even
  // when the file could not be read and its positions are null.
  out["range"] = finding.span ? json{{"end", finding.span->range.end()}, {"start", finding.span->range.start()}}
                              : json(nullptr);
  return out;
}

// The rows follow the examined subjects, not the counts: a rule with subjects and no finding gets
// a row of zeros, and a rule with findings but no subjects entry gets no row. Suppressed findings
// are counted apart, so 3 kept findings, 1 of them Unresolved, plus 2 suppressed ones give
// findings 3, unresolved 1, suppressed 2.
std::vector<json> sibling_rule_rows(const CheckRun& run) {
  // One pass over each list gives every rule's counts.
  struct Counts {
    std::uint64_t findings = 0;
    std::uint64_t unresolved = 0;
    std::uint64_t suppressed = 0;
  };
  // The keys are views and own no text, so this map must not outlive the run's lists.
  std::map<std::string_view, Counts> counts;
  for (const tolv::rules::Finding& finding : run.engine.findings) {
    Counts& c = counts[finding.rule.text()];
    ++c.findings;
    if (finding.severity == tolv::rules::Severity::Unresolved) ++c.unresolved;
  }
  for (const tolv::check::SuppressedFinding& record : run.engine.suppressed) ++counts[record.finding.rule.text()].suppressed;

  std::vector<json> rows;
  for (const auto& [rule, subjects] : run.engine.subjects_examined) {
    if (run.not_applicable.contains(rule)) continue;
    const auto found = counts.find(rule);
    const Counts c = found == counts.end() ? Counts{} : found->second;
    rows.push_back(json{{"findings", c.findings},
                        {"polarity", polarity_word(rule)},
                        {"rule", rule},
                        {"subjects_examined", subjects},
                        {"suppressed", c.suppressed},
                        {"unresolved", c.unresolved}});
  }
  return rows;
}

// The exit state depends on the ticket alone: with one it is "unresolved_exit" whatever `until`
// holds. An id missing from the counts has suppressed nothing and gets 0.
json exception_record_json(const ViewException& exception,
                           const std::map<std::string, std::uint64_t>& suppressions_per_id) {
  const auto counted = suppressions_per_id.find(exception.id);
  return json{{"because", exception.because},
              {"exit_state", exception.ticket ? "unresolved_exit" : "evaluated"},
              {"file", exception.file},
              {"id", exception.id},
              {"kind", exception.kind},
              {"line", exception.line},
              {"on", exception.on},
              {"rule", exception.rule},
              {"status", nullptr},
              {"suppresses", counted == suppressions_per_id.end() ? 0 : counted->second},
              {"ticket", optional_text(exception.ticket)},
              {"until", optional_text(exception.until)}};
}

std::vector<json> exceptions_json(const CheckRun& run) {
  std::map<std::string, std::uint64_t> per_id;
  // The map goes from finding identity to exception id, so its values are what is counted: two
  // identities under one id and one under another give 2 and 1.
  for (const auto& [identity, id] : run.suppressions) ++per_id[id];
  std::vector<json> out;
  // Exceptions come from the model view, so without one the list is empty even if suppressions
  // were recorded.
  if (!run.model_view) return out;
  out.reserve(run.model_view->exceptions.size());
  for (const ViewException& exception : run.model_view->exceptions) out.push_back(exception_record_json(exception, per_id));
  return out;
}

namespace {

// The document with its "bindings" member left for the caller.
json document_without_rows(const CheckRun& run) {
  // Loaded once for both lists below. It covers the suppressed findings too, which would otherwise
  // lose their positions.
  const tolv::diagnostics::SourceRegistry sources = register_finding_sources(run);

  json findings = json::array();
  for (const tolv::rules::Finding& finding : run.engine.findings) findings.push_back(sibling_finding_json(run, sources, finding));
  json suppressed = json::array();
  for (const tolv::check::SuppressedFinding& record : run.engine.suppressed) {
    // The key is computed with the run's own file table. A record whose key has no entry is still
    // listed, with an empty exception string rather than null.
    const auto id = run.suppressions.find(tolv::check::finding_identity_key(record.finding, run.engine.file_table));
    suppressed.push_back(json{{"exception", id == run.suppressions.end() ? std::string() : id->second},
                              {"finding", sibling_finding_json(run, sources, record.finding)}});
  }

  std::vector<std::string> not_applicable;
  not_applicable.reserve(run.not_applicable.size());
  for (const auto& [rule, why] : run.not_applicable) not_applicable.push_back(rule);

  // The json object sorts its keys itself, so the order of these assignments does not affect the
  // output, and "bindings" can be added last by the caller.
  json doc = json::object();
  doc["schema_version"] = kSiblingSchema;
  doc["product"] = kProductName;
  doc["product_version"] = kProductVersion;
  doc["compute_digest"] = run.compute.digest();
  doc["compute"] = run.compute.to_json_value();
  doc["invocation"] = json{{"base", optional_text(run.base)},
                           {"root", "."},
                           {"ticket_scope", run.ticket_scope ? json(*run.ticket_scope) : json(nullptr)},
                           {"verb", "check"}};
  doc["fidelity"] = fidelity_report(run.fidelity_input, not_applicable);
  doc["rules"] = sibling_rule_rows(run);
  doc["findings"] = std::move(findings);
  doc["suppressed"] = std::move(suppressed);
  doc["exceptions"] = exceptions_json(run);
  doc["entities"] = run.model_view ? json(entities_json(run.model_view->entities)) : json::array();
  doc["timing"] = json{{"elapsed_ms", run.elapsed_ms}};
  if (run.config_present) {
    doc["packs"] = json::array();
    // The digest is taken over "[]", the compact text of the empty `packs` array above, so the two
    // belong together.
    doc["packs_digest"] = tolv::config::blake3_text_digest("[]");
  }
  return doc;
}

}  // namespace

json build_sibling_document(const CheckRun& run) {
  json doc = document_without_rows(run);
  doc["bindings"] = run.bindings.to_json();
  return doc;
}

PrintableSiblingDocument build_printable_sibling_document(const CheckRun& run) {
  PrintableSiblingDocument out;
  out.value = document_without_rows(run);
  // A view into the stored payload, valid only while that payload lives. This is why the owner is
  // handed out next to it.
  const std::string_view text = run.bindings.payload_text();
  // Rows stored at most this deep in their payload; deeper ones never decode.
  constexpr std::size_t kRowsDepth = 15;
  // `printed()` is asked first, so the text is scanned only when that does not settle it.
  if (run.bindings.payload() != nullptr &&
      (run.bindings.printed() || tolv::diagnostics::is_compact_dump(text, kRowsDepth))) {
    // The shared part leaves this key out, so it is added here to give the printer a null to
    // replace at the right place in the key order.
    out.value["bindings"] = nullptr;
    out.bindings_text = text;
    out.bindings_owner = run.bindings.payload();
  } else {
    // The text and its owner stay empty on this path, and `value` is complete as it stands.
    out.value["bindings"] = run.bindings.to_json();
  }
  return out;
}

}  // namespace quorvel::check
