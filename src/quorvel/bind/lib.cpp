#include "quorvel/bind/lib.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include <exception>
#include <system_error>
#include <utility>

#include "quorvel/bind/answers.hpp"
#include "quorvel/bind/drift.hpp"
#include "quorvel/bind/record_keeper.hpp"
#include "tolv/log/event.hpp"
#include "tolv/walk/select.hpp"

namespace quorvel::bind {
namespace {

constexpr std::string_view kTarget = "quorvel_bind";
constexpr std::string_view kLockName = "quorvel.lock";

void merge_results(RuleResults& into, RuleResults&& from) {
  for (BindFinding& finding : from.findings) into.findings.push_back(std::move(finding));
  for (const auto& [rule, count] : from.subjects) into.subjects[rule] += count;
}

bool has_role(const BindingEntity& entity, BindingRole role) {
  for (const BindingClause& clause : entity.clauses) {
    if (clause.role == role) return true;
  }
  return false;
}

bool has_selector_role(const BindingEntity& entity, BindingRole role) {
  for (const BindingClause& clause : entity.clauses) {
    if (clause.role == role && clause.selector) return true;
  }
  return false;
}

template <class Pred>
bool any_entity(const BindingModel& model, Pred pred) {
  for (const auto& [key, entity] : model.entities) {
    if (pred(entity)) return true;
  }
  return false;
}

bool sys001_vacuous(const BindingModel& model, const Relation&, const LockLoad&) {
  return !any_entity(model, [](const BindingEntity& e) { return e.kind == EntityKind::Node; });
}

bool sys002_vacuous(const BindingModel&, const Relation& relation, const LockLoad&) {
  if (!relation.directive_owners.empty()) return false;
  for (const BindingRow& row : relation.rows) {
    if (row.role == BindingRole::Owns) return false;
  }
  return true;
}

bool sys003_vacuous(const BindingModel& model, const Relation& relation, const LockLoad&) {
  if (!relation.directive_owners.empty() || relation.operands != 0) return false;
  return !any_entity(model, [](const BindingEntity& e) {
    for (const BindingClause& clause : e.clauses) {
      switch (clause.role) {
        case BindingRole::Producer:
        case BindingRole::Consumer:
        case BindingRole::Shape:
        case BindingRole::Runnable:
        case BindingRole::Ref: return true;
        case BindingRole::Owns:
        case BindingRole::Evidence: break;
      }
    }
    return false;
  });
}

bool sys004_vacuous(const BindingModel& model, const Relation&, const LockLoad&) {
  return !any_entity(model, [](const BindingEntity& e) {
    switch (e.kind) {
      case EntityKind::Flow: return true;
      case EntityKind::Node: return has_role(e, BindingRole::Owns);
      case EntityKind::Contract: return has_role(e, BindingRole::Shape);
      case EntityKind::Claim: {
        // A claim at L2 or above that is not assumed is SYS010's, whatever its clauses.
        const bool low = !e.proof_level || e.assumed || *e.proof_level <= 1;
        return low && has_selector_role(e, BindingRole::Evidence);
      }
      case EntityKind::Vmodel:
      case EntityKind::Boundary:
      case EntityKind::Pack: return false;
    }
    return false;
  });
}

bool sys008_vacuous(const BindingModel&, const Relation&, const LockLoad& lock) {
  return lock.has_value() && lock->symbols.empty();
}

bool sys009_vacuous(const BindingModel& model, const Relation&, const LockLoad&) {
  const auto owning_endpoint = [&model](const std::optional<std::string>& end) {
    if (!end) return false;
    const auto found = model.entities.find(*end);
    return found != model.entities.end() && !found->second.external &&
           has_role(found->second, BindingRole::Owns);
  };
  return !any_entity(model, [&](const BindingEntity& e) {
    return e.kind == EntityKind::Flow && e.ends &&
           (owning_endpoint(e.ends->producer) || owning_endpoint(e.ends->consumer));
  });
}

bool sys010_vacuous(const BindingModel& model, const Relation&, const LockLoad&) {
  return !any_entity(model, [](const BindingEntity& e) {
    return e.kind == EntityKind::Claim && e.proof_level && *e.proof_level >= 2 && !e.assumed;
  });
}

bool sys011_vacuous(const BindingModel& model, const Relation&, const LockLoad&) {
  return !any_entity(model, [](const BindingEntity& e) {
    return e.kind == EntityKind::Vmodel && (has_role(e, BindingRole::Runnable) || has_role(e, BindingRole::Ref));
  });
}

struct VacuityTest {
  std::string_view rule;
  std::string_view why;
  bool (*vacuous)(const BindingModel&, const Relation&, const LockLoad&);
};

// In the order the tests run and log.
constexpr VacuityTest kVacuityTests[] = {
    {"SYS001", "the model declares no node, so no file can be unowned", sys001_vacuous},
    {"SYS002", "no `owns` clause matches an identity and no directive names an owner, so no ownership can tie",
     sys002_vacuous},
    {"SYS003",
     "the model has no operand, directive owner, shape, ref, runnable, producer or consumer clause to examine",
     sys003_vacuous},
    {"SYS004", "the model has no node owns, contract shape, claim evidence selector or flow to check for code",
     sys004_vacuous},
    {"SYS008", "quorvel.lock is absent or records no symbol anchor, so no rename can be paired", sys008_vacuous},
    {"SYS009", "the model declares no flow whose endpoint node owns code", sys009_vacuous},
    {"SYS010", "the model declares no claim above proof level L1 that is not assumed", sys010_vacuous},
    {"SYS011", "the model declares no vmodel ref or runnable clause", sys011_vacuous},
};

}  // namespace

std::vector<nlohmann::json> binding_rows_json(std::span<const BindingRow> rows) {
  std::vector<nlohmann::json> out(rows.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, rows.size(), 256),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      for (std::size_t i = range.begin(); i != range.end(); ++i) out[i] = rows[i].to_json();
                    });
  return out;
}

std::string syntax_errors_debug(const tolv::walk::SyntaxErrors& errors) {
  std::string out = "[";
  for (std::size_t i = 0; i < errors.size(); ++i) {
    if (i > 0) out += ", ";
    out += "SyntaxError { span: Span { start: ";
    out += std::to_string(errors[i].span.start());
    out += ", end: ";
    out += std::to_string(errors[i].span.end());
    out += " }, message: ";
    tolv::log::append_quoted(out, errors[i].message);
    out += " }";
  }
  out += ']';
  return out;
}

std::vector<tolv::walk::Selector> parse_modeled_selectors(std::span<const std::string> texts) {
  std::vector<tolv::walk::Selector> out;
  for (const std::string& text : texts) {
    auto parsed = tolv::walk::Selector::parse(text);
    if (parsed) {
      out.push_back(std::move(*parsed));
      continue;
    }
    TOLV_WARN(kTarget, "modeled selector does not parse; ignored", {"selector", text},
              {"err", syntax_errors_debug(parsed.error())});
  }
  return out;
}

std::set<std::string> collect_anchored_paths(const Relation& relation,
                                             std::span<const tolv::walk::Selector> modeled,
                                             const CodeFold& fold) {
  std::set<std::string> out = collect_anchor_paths(relation.directive_owners);
  for (const BindingRow& row : relation.rows) {
    if ((row.role == BindingRole::Producer || row.role == BindingRole::Consumer) && row.identity) {
      out.emplace(anchor_path(*row.identity));
    }
  }
  for (const tolv::walk::Selector& selector : modeled) {
    for (tolv::walk::SelectedFile& selected : tolv::walk::select_files(selector, fold.files)) {
      out.insert(std::move(selected.path));
    }
  }
  return out;
}

std::map<std::string, EntityContract> collect_entity_contracts(const BindingModel& model) {
  std::map<std::string, EntityContract> out;
  for (const auto& [key, entity] : model.entities) {
    if (!entity.contract) continue;
    EntityContract contract{*entity.contract, std::nullopt};
    if (const auto named = model.entities.find(*entity.contract); named != model.entities.end()) {
      contract.compat = named->second.compat;
    }
    out.emplace(key, std::move(contract));
  }
  return out;
}

LockLoad load_binding_lock(const std::filesystem::path& root) {
  const std::filesystem::path path = root / tolv::lock::lock_file_name("quorvel");
  try {
    return tolv::lock::load_lock(path);
  } catch (const std::exception&) {
    // Loading reports its failures as values; anything thrown all the same (memory) makes
    // the lock unreadable rather than ending the run.
    return tolv::base::fail(
        tolv::lock::LockError::io("read", path.string(), std::make_error_code(std::errc::io_error)));
  }
}

BindFinding lock_unreadable_finding(const tolv::lock::LockError& error) {
  const std::string display = error.display();
  std::vector<BindFinding> findings;
  rule_unresolved(findings, "SYS007", UnresolvedReason::LockUnreadable,
                  std::string(kLockName) + " cannot be read: " + display, kLockName,
                  BindLocation{std::string(kLockName), 0, 0});
  BindFinding finding = std::move(findings.back());
  // Without a required reason the finding would pass the gate under the default policy,
  // switching the lock rules off in silence.
  finding.required = tolv::rules::RequiredReason::evaluation_failed("SYS007", display);
  return finding;
}

std::map<std::string, std::string> rule_applicability(const BindingModel& model, const Relation& relation,
                                                      const LockLoad& lock) {
  std::map<std::string, std::string> out;
  for (const VacuityTest& test : kVacuityTests) {
    if (!test.vacuous(model, relation, lock)) continue;
    TOLV_INFO(kTarget, "rule is not applicable on this model", {"rule", test.rule}, {"why", test.why});
    out.emplace(test.rule, test.why);
  }
  return out;
}

void remove_not_applicable(SubjectCounts& subjects, const std::map<std::string, std::string>& not_applicable) {
  for (const auto& [rule, why] : not_applicable) subjects.erase(rule);
}

BindOutcome bind(const BindInput& input) {
  // 1. The binding view of the model.
  BindingModel model = model_view_for_binding(input.models);

  // 2. The lock; a failure is held for step 13 and does not stop the run.
  const LockLoad lock = load_binding_lock(input.root);

  // 3. Without entities there is nothing to bind: no file is read, no lock rule runs.
  if (model.entities.empty()) {
    TOLV_INFO(kTarget, "no model entities; binding skipped");
    BindOutcome outcome;
    outcome.not_applicable = rule_applicability(model, Relation{}, lock);
    return outcome;
  }

  // 4. The code fold, on the worker pool: each file's task answers what the later steps ask
  // of that file and frees its extraction. The modeled selectors are among the questions.
  const std::vector<tolv::walk::Selector> modeled = parse_modeled_selectors(input.modeled);
  FoldQuestions questions(model, modeled, lock ? &*lock : nullptr);
  // Only a lock's symbol and flow entries make the lock rules read live symbols.
  questions.live_read = input.live_in_outcome || (lock && (!lock->symbols.empty() || !lock->flows.empty()));
  // Files whose record an earlier run kept are not folded again; the records this fold
  // adds are stored on the keeper's thread while the fold and the later steps run.
  std::optional<RecordKeeper> own_keeper;
  RecordKeeper* keeper = input.records.keeper;
  const bool keeps_records = input.records.store != nullptr && input.records.store->connected();
  if (keeps_records && keeper == nullptr) keeper = &own_keeper.emplace(*input.records.store);
  CodeFold fold = keeps_records ? fold_code_for_binding(input.root, input.files, input.size_cap, questions,
                                                        input.records, *keeper)
                                : fold_code_for_binding(input.root, input.files, input.size_cap, questions);

  // Steps 5 to 10 read every file's answers but its live symbols, and step 11 reads only
  // those: the live symbols are taken on the pool while the other steps run.
  std::vector<BindsDirective> directives;
  Relation relation;
  std::set<std::string> anchored;
  Ownership ownership;
  std::map<std::string, std::string> not_applicable;
  RuleResults results;
  LiveSymbols live;
  tbb::parallel_invoke(
      [&] {
        // 5. `quorvel:binds` directives in code.
        directives = scan_binds_directives(fold);

        // 6. The relation.
        relation = build_relation(model, fold, directives);

        // 7. The anchored paths.
        anchored = collect_anchored_paths(relation, modeled, fold);

        // 8. Ownership.
        ownership = compute_ownership(owns_clauses(model), fold, relation, anchored);

        // 9. Rule applicability.
        not_applicable = rule_applicability(model, relation, lock);

        // 10. The binding rules.
        results = evaluate_binding_rules(BindingRuleInputs{model, fold, relation, ownership, modeled, input.ledger_dir,
                                                           input.strict, input.modeled.size()});
      },
      // 11. The live symbols.
      [&] {
        if (questions.live_read) live = take_live_symbols(fold);
      });

  // 12. The contracts the entities name.
  std::map<std::string, EntityContract> contracts = collect_entity_contracts(model);

  // 13. The lock rules, or the one finding of a lock that cannot be read.
  if (lock) {
    merge_results(results, evaluate_lock_rules(fold, live, relation.rows, *lock, contracts,
                                               input.rename_min_tokens));
  } else {
    TOLV_ERROR(kTarget, "quorvel.lock is unreadable; SYS006 to SYS008 cannot run",
               {"err", lock.error().display()});
    results.findings.push_back(lock_unreadable_finding(lock.error()));
  }

  // 14. Rules that are not applicable count no subjects.
  remove_not_applicable(results.subjects, not_applicable);


  // 15. The outcome; the other working values end here.
  BindOutcome outcome;
  outcome.rows = std::move(relation.rows);
  outcome.findings = std::move(results.findings);
  outcome.edges = std::move(relation.edges);
  outcome.live = std::move(live);
  outcome.subjects = std::move(results.subjects);
  outcome.ownership = std::move(ownership);
  outcome.contracts = std::move(contracts);
  outcome.not_applicable = std::move(not_applicable);
  // The fold is the largest working value: it goes with the outcome, for the caller to
  // free on the pool when it can (`release_working_values`), rather than here.
  outcome.leftover.fold = std::make_shared<CodeFold>(std::move(fold));
  return outcome;
}

namespace {

// Empties `table`, freeing its runs on the worker pool: each run (mostly one file's,
// made by one thread) is freed whole by one task.
template <class V>
void release_table(SortedTable<V>& table) {
  std::vector<typename SortedTable<V>::Run> runs = std::move(table).release();
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, runs.size(), 64),
                    [&runs](const tbb::blocked_range<std::size_t>& range) {
                      for (std::size_t i = range.begin(); i != range.end(); ++i) typename SortedTable<V>::Run().swap(runs[i]);
                    });
}

}  // namespace

void release_working_values(BindOutcome& outcome) {
  release_table(outcome.live.symbols);
  release_table(outcome.ownership.units);
  tbb::parallel_invoke([&outcome] { outcome.live = LiveSymbols{}; },
                       [&outcome] {
                         if (outcome.leftover.fold) release_code_fold(*outcome.leftover.fold);
                         outcome.leftover.fold.reset();
                       },
                       [&outcome] { outcome.ownership.files = FileTable{}; },
                       [&outcome] {
                         outcome.edges = {};
                         outcome.contracts = {};
                       });
}

}  // namespace quorvel::bind
