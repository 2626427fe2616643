// The model rules of one check run: every model loaded and checked, the checks that
// look across models (MDL021 no usable root, MDL019 orphan files, MDL011 two roots of
// one module), then one sorted, de-duplicated finding list.
#include <algorithm>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "quorvel/model/print.hpp"
#include "quorvel/model/rules.hpp"
#include "quorvel/model/rules_text.hpp"
#include "tolv/log/event.hpp"
#include "tolv/rules/registry.hpp"

namespace quorvel::model {
namespace {

// Gathers findings from two sides into one vector: root and orphan checks compare the file set
// with the loaded models, then a loop gives each model its own name table and context, runs
// check_model on it and moves the context's findings out. The file table is created once and
// shared, so file ids agree across models and the sort can compare them. Root checks go first
// because orphans mean little without a root, and sorting comes before de-duplication so that
// equal findings stand side by side.
constexpr std::string_view kTarget = "quorvel_model::rules";

using tolv::rules::Finding;

// Unlocated findings first, then file id, start, end, rule and message.
bool finding_before(const Finding& a, const Finding& b) {
  // When just one side has a span, the side without it sorts first. Past this line either both
  // have spans or neither has, which is what lets key dereference both.
  if (a.span.has_value() != b.span.has_value()) return !a.span.has_value();
  if (a.span) {
    const auto key = [](const Finding& f) {
      return std::make_tuple(f.span->file, f.span->range.start(), f.span->range.end());
    };
    if (key(a) != key(b)) return key(a) < key(b);
  }
  if (a.rule != b.rule) return a.rule.text() < b.rule.text();
  return a.message < b.message;
}

// Joins the registry's ids with those the caller supplies in additional_rule_ids; check_exception
// looks exception rule ids up in this set. An id present in both sources is stored once.
std::set<std::string, std::less<>> known_rule_ids(const ModelFiles& files) {
  std::set<std::string, std::less<>> known;
  for (const tolv::rules::RuleDef* def : tolv::rules::RuleRegistry::global().rules()) {
    known.emplace(def->id);
  }
  known.insert(files.additional_rule_ids.begin(), files.additional_rule_ids.end());
  return known;
}

void check_orphans(const ModelFiles& files, const std::vector<Model>& models,
                   tolv::text::FileTable& table, std::vector<Finding>& findings) {
  auto rule = tolv::rules::parse_rule_id("MDL019");
  if (!rule) return;
  // Holds views into the paths of models, which outlive this set. One model reaching a file is
  // enough to keep it from being an orphan.
  std::unordered_set<std::string_view> reached;
  for (const Model& model : models) {
    for (const LoadedFile& file : model.files) reached.insert(file.parsed.path);
  }
  for (const auto& entry : files.files) {
    const std::string& path = entry.first;
    if (reached.contains(path)) continue;
    TOLV_DEBUG(kTarget, "orphan model file", {"path", path});
    Finding finding{*rule};
    finding.message = backquoted(path) +
                      " is reachable from no model root; include it from a root, list it under "
                      "`[quorvel] models`, or exclude it in `[check] exclude`";
    finding.fingerprint = tolv::rules::finding_fingerprint(finding.rule, path, finding.message);
    // The finding concerns the file as a whole, so it points at the empty range 0..0.
    finding.span = tolv::text::Span{table.intern_file(path), tolv::text::TextRange(0, 0)};
    finding.severity = tolv::rules::Severity::Warn;
    findings.push_back(std::move(finding));
  }
}

// Whether the root checks found a usable root list; reports MDL021 otherwise and for
// every declared root that is not a model file.
bool check_roots(const ModelFiles& files, const std::vector<Model>& models,
                 std::vector<Finding>& findings) {
  std::vector<std::string_view> roots;
  // A root list that is declared but empty stays empty here and leads to MDL021; falling back to
  // the loaded models is for projects that declared nothing.
  if (files.roots_declared || !files.roots.empty()) {
    roots.assign(files.roots.begin(), files.roots.end());
  } else {
    // Without declared roots every file that declares `module` is a root, and each of
    // them loaded.
    for (const Model& model : models) roots.push_back(model.root);
  }
  if (roots.empty()) {
    check_model_roots(findings, std::to_string(files.files.size()) +
                                    " .qvrl file(s) found but no model root is declared; list "
                                    "the entry file under `[quorvel] models` in quorvel.toml "
                                    "(`quorvel init` writes `design/model.qvrl`)");
    return false;
  }
  for (const std::string_view root : roots) {
    if (files.files.contains(root)) continue;
    check_model_roots(findings, "declared model root " + backquoted(root) +
                                    " is not a .qvrl file of the walk; fix `[quorvel] models` "
                                    "in quorvel.toml");
  }
  // A declared root that is missing does not fail the check: the list still has entries, so the
  // orphan check goes on.
  return true;
}

}  // namespace

void check_model_roots(std::vector<Finding>& findings, std::string message) {
  TOLV_WARN(kTarget, "no usable model root", {"msg", message});
  auto rule = tolv::rules::parse_rule_id("MDL021");
  if (!rule) return;
  Finding finding{std::move(*rule)};
  // The fingerprint needs the message text, so it is computed before the message is moved into the
  // finding.
  finding.fingerprint = tolv::rules::finding_fingerprint(finding.rule, "model-root", message);
  finding.message = std::move(message);
  finding.severity = tolv::rules::Severity::Unresolved;
  findings.push_back(
      std::move(finding).with_required(tolv::rules::RequiredReason::zero_subjects("MDL021")));
}

std::vector<Finding> check_model_rules(const ModelFiles& files) { return check_model_rules(files, load_models(files)); }

std::vector<Finding> check_model_rules(const ModelFiles& files, const std::vector<Model>& models) {
  tolv::text::FileTable table = files.file_table();
  std::vector<Finding> findings;
  // An empty file set skips both checks. With files but no root list the orphan check is skipped
  // too, because reachability has no starting point.
  if (!files.files.empty() && check_roots(files, models, findings)) {
    check_orphans(files, models, table, findings);
  }
  const std::set<std::string, std::less<>> known_rules = known_rule_ids(files);
  // (module name, root path) of every earlier root that declares `module`.
  std::unordered_map<std::string_view, std::string_view> modules;
  for (const Model& model : models) {
    const NameTable names = build_name_table(model);
    ModelCheckContext ctx(names, files, model, table, known_rules);
    check_model(ctx);
    const ParsedFile& root = model.files.front().parsed;
    if (root.module && !root.module->part_of) {
      const std::string& module = root.module->name;
      // Keeps the first root of a module name, so later ones are reported against it: roots A, B
      // and C declaring the same module give two findings, both naming A.
      const auto [earlier, first] = modules.try_emplace(module, model.root);
      if (!first) {
        emit_mdl_finding(ctx, "MDL011", false, 0, root.module->name_span.start,
                         root.module->name_span.end,
                         "root " + backquoted(model.root) + " declares module " +
                             backquoted(module) + " which root " + backquoted(earlier->second) +
                             " already declares",
                         "file");
      }
    }
    // MDL011 above goes into the context as well, so this move has to come after it.
    std::move(ctx.findings.begin(), ctx.findings.end(), std::back_inserter(findings));
  }
  // Findings that tie on all the compared fields keep the order in which they were emitted.
  std::stable_sort(findings.begin(), findings.end(), finding_before);
  dedup_mdl_findings(findings);
  TOLV_INFO(kTarget, "model checked", {"findings", findings.size()}, {"roots", models.size()});
  return findings;
}

}  // namespace quorvel::model
