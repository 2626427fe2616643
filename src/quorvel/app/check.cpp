#include "check.hpp"

#include <utility>

#include "failure.hpp"
#include "quorvel/check/lib.hpp"
#include "quorvel/check/sibling.hpp"
#include "tolv/check/report.hpp"
#include "tolv/diagnostics/escape.hpp"
#include "tolv/git/ledger.hpp"
#include "tolv/platform/allocator.hpp"
#include "workspace.hpp"

namespace quorvel::app {
namespace {

using nlohmann::json;

struct SeverityCounts {
  std::uint64_t error = 0;
  std::uint64_t warn = 0;
  std::uint64_t advisory = 0;
  std::uint64_t unresolved = 0;
};

SeverityCounts count_severities(const std::vector<tolv::rules::Finding>& findings) {
  SeverityCounts counts;
  for (const tolv::rules::Finding& finding : findings) {
    switch (finding.severity) {
      case tolv::rules::Severity::Unresolved: ++counts.unresolved; break;
      case tolv::rules::Severity::Advisory: ++counts.advisory; break;
      case tolv::rules::Severity::Error: ++counts.error; break;
      default: ++counts.warn; break;
    }
  }
  return counts;
}

std::string text_of(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool is_position(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && (it->is_number_unsigned() || (it->is_number_integer() && it->get<std::int64_t>() >= 0));
}

std::string join_lines(const std::vector<std::string>& rows) {
  std::string out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) out += '\n';
    out += rows[i];
  }
  return out;
}

}  // namespace

CheckArgs CheckArgs::from_arg_matches(const tolv::cli::ArgMatches& args) {
  CheckArgs out;
  out.only = args.values("only");
  if (const auto word = args.value("fail_on")) {
    if (*word == "none") out.fail_on = 0;
    else if (*word == "advisory") out.fail_on = 1;
    else if (*word == "warn") out.fail_on = 2;
    else if (*word == "error") out.fail_on = 3;
  }
  out.base = args.value("base");
  if (args.contains("ticket_scope")) out.ticket_scope = args.values("ticket_scope");
  return out;
}

// A row is one line of the text view: the file and the message, outside text both, have
// their line feeds escaped with the other dangerous characters.
std::string check_text_row(const json& finding) {
  if (!finding.is_object()) return "  ";
  std::string row;
  const auto file = finding.find("file");
  if (file != finding.end() && file->is_string()) {
    row = tolv::diagnostics::escape_inline(file->get_ref<const std::string&>()).view();
    if (is_position(finding, "line") && is_position(finding, "column")) {
      row += ":" + finding["line"].dump() + ":" + finding["column"].dump();
    }
    row += ": ";
  }
  row += text_of(finding, "severity") + " " + text_of(finding, "rule") + " " +
         std::string(tolv::diagnostics::escape_inline(text_of(finding, "message")).view());
  return row;
}

std::vector<std::string> check_text_rows(const json& findings) {
  std::vector<std::string> rows;
  if (!findings.is_array()) return rows;
  rows.reserve(findings.size());
  for (const json& finding : findings) rows.push_back(check_text_row(finding));
  return rows;
}

tolv::cli::VerbResult check_verb_result(const check::CheckRun& run, bool json_output) {
  // Printed from the stored rows' text where it can be, so a warm run never reads its rows.
  check::PrintableSiblingDocument document = check::build_printable_sibling_document(run);
  const SeverityCounts counts = count_severities(run.engine.findings);
  std::vector<std::string> rows = check_text_rows(document.value["findings"]);
  json data;
  std::vector<tolv::cli::RawDataMember> raw;
  if (json_output) {
    data = std::move(document.value);
    if (document.bindings_owner != nullptr) {
      // The sibling document took the stored text only after checking its printed form.
      raw.push_back({"bindings", document.bindings_text, std::move(document.bindings_owner), /*printed=*/true});
    }
  } else {
    data = json{{"counts",
                 {{"advisory", counts.advisory}, {"error", counts.error}, {"unresolved", counts.unresolved},
                  {"warn", counts.warn}}},
                {"lines", rows},
                {"suppressed", run.engine.suppressed.size()}};
  }

  if (run.gate_fails()) {
    const std::size_t required = tolv::check::count_required_unresolved(run.engine.findings);
    std::string summary = std::to_string(counts.error) + " error(s), " + std::to_string(counts.warn) +
                          " warning(s), " + std::to_string(counts.advisory) + " advisory, " +
                          std::to_string(counts.unresolved) + " unresolved (" + std::to_string(required) +
                          " required):\n" + join_lines(rows);
    return tolv::base::fail(
        tolv::cli::VerbFailure::gate_failed(std::move(data), std::move(summary), run.engine.notes, std::move(raw)));
  }
  tolv::cli::VerbOutput out;
  out.data = std::move(data);
  out.raw_members = std::move(raw);
  out.warnings = run.engine.notes;
  return out;
}

tolv::cli::VerbResult run_check_verb(const tolv::cli::ArgMatches& args, const tolv::cli::GlobalOptions& globals) {
  const CheckArgs parsed = CheckArgs::from_arg_matches(args);
  const std::filesystem::path root = locate_root(globals.cwd);
  // An ack killed mid-commit may have left locks, temporary files or a checkout behind
  // the branch; they are repaired before the lock file is read, unless another writer is
  // at work or the repository cannot be written.
  if (auto repo = tolv::git::discover_repo(root)) tolv::git::repair_ledger(*repo);
  check::CheckOptions options;
  options.only = parsed.only;
  options.base = parsed.base;
  options.ticket_scope = parsed.ticket_scope;
  options.fail_on = parsed.fail_on;
  auto run = check::run_product_check(root, options);
  if (!run) return tolv::base::fail(check_error_failure(std::move(run).error()));
  // The process ends after this command: freeing the binding's working values one block
  // at a time would only delay that.
  tolv::platform::keep_until_exit(std::move(run->working_values));
  return check_verb_result(*run, globals.json);
}

}  // namespace quorvel::app
