// quorvel-check: the "tolv.sibling/1" document of a check run.
//
// `build_sibling_document` turns a finished `CheckRun` into the one JSON object that
// automation reads: the product and its compute knobs, how the check was invoked, the
// fidelity rows, one row per rule that examined subjects, the findings and suppressed
// findings (finding records with rule facts and an unresolved reason), the model's
// exceptions with their suppression counts, its entities and the binding rows. Every
// object, at every depth, lists its keys in byte order.
//
// Positions are computed on the files' current contents: each file a finding points into
// is read once, regular files only, bounded by the run's size cap, and decoded with
// U+FFFD for invalid bytes. A file that is gone, unreadable, a link, a special file or
// over the cap leaves the positions of its findings null; building never fails. Runs on
// the calling thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvel/check/lib.hpp"
#include "quorvel/check/model_view.hpp"
#include "tolv/diagnostics/record.hpp"
#include "tolv/diagnostics/source.hpp"
#include "tolv/rules/finding.hpp"
#include "tolv/rules/required.hpp"

namespace quorvel::check {

inline constexpr const char* kSiblingSchema = "tolv.sibling/1";
inline constexpr const char* kProductVersion = "0.532.0";

nlohmann::json build_sibling_document(const CheckRun& run);

// The same document for printing. When the run's rows were never read (a warm run) and
// their stored text is already what printing them gives, "bindings" is left null and
// `bindings_text` holds that text, kept alive by `bindings_owner`: printing the text in
// place of the null gives the text of `build_sibling_document`, without reading the rows.
struct PrintableSiblingDocument {
  nlohmann::json value;
  std::string_view bindings_text;
  std::shared_ptr<const void> bindings_owner;
};
PrintableSiblingDocument build_printable_sibling_document(const CheckRun& run);

// The document's `exceptions` array, shared with `exceptions list`.
std::vector<nlohmann::json> exceptions_json(const CheckRun& run);

// One exception with the number of suppressions recorded per exception id.
nlohmann::json exception_record_json(const ViewException& exception,
                                     const std::map<std::string, std::uint64_t>& suppressions_per_id);

// The finding's record with the eight keys the document adds (eighteen in all).
nlohmann::json sibling_finding_json(const CheckRun& run, const tolv::diagnostics::SourceLookup& sources,
                                    const tolv::rules::Finding& finding);

// One row per rule of the run's subjects that is applicable, in rule id order.
std::vector<nlohmann::json> sibling_rule_rows(const CheckRun& run);

// The record's ten keys, absent values as null.
nlohmann::json finding_record_json(const tolv::diagnostics::FindingRecord& record);
nlohmann::json required_reason_json(const tolv::rules::RequiredReason& reason);

// "incompatible", "annotation-required", "vacuous", "evaluation-failed", "tool-failed" for
// a required Unresolved finding, the binding's reason word of its message, else
// "fidelity"; nothing for a decided finding.
std::optional<std::string> unresolved_reason(const tolv::rules::Finding& finding);

// The texts of the files the run's findings (then its suppressed findings) point into,
// each read at most once under the run's size cap.
tolv::diagnostics::SourceRegistry register_finding_sources(const CheckRun& run);

}  // namespace quorvel::check
