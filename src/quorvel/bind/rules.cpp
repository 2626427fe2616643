/*
 * Judges a finished relation and ownership result against the binding rules and returns findings
 * together with the number of subjects each rule examined. `evaluate_binding_rules` builds one
 * short-lived evaluation, which indexes the relation's rows and clauses by entity and role and
 * then runs the rules one after another, appending to a shared result. The rules separate three
 * outcomes: a firm violation fires, a doubtful one is recorded as unresolved with a reason, and
 * the rest stays silent. The index holds pointers into the relation, so the inputs must stay alive
 * and unchanged while it is in use. The free functions offer the same lookups and tests to other
 * callers.
 */
#include "quorvel/bind/rules.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "quorvel/bind/identity.hpp"
#include "quorvel/bind/nerl_owned.hpp"
#include "tolv/ir/select.hpp"
#include "tolv/log/event.hpp"
#include "tolv/walk/select.hpp"

namespace quorvel::bind {
namespace {

constexpr std::string_view kTarget = "quorvel_bind::rules";

// "[1, 1, -1, 0, 0, 0]"
std::string list_form(const tolv::walk::Specificity& specificity) {
  std::string out = "[";
  for (std::size_t i = 0; i < specificity.parts.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(specificity.parts[i]);
  }
  out += ']';
  return out;
}

// The identities of the Must rows of `entity` in `role` that carry one, sorted, each once.
std::vector<std::string> must_identities(const RowIndex& rows, std::string_view entity, BindingRole role) {
  // Rows are never merged, so two clauses that select the same unit give two rows with one
  // identity. Removing the repeats matters to `ambiguous_singleton`, which would otherwise count
  // [a, a] as two identities and fire. The sort has to come first because `std::unique` drops only
  // neighbouring equals; it also fixes the order of names in messages.
  std::vector<std::string> out = must_identities_of_rows(rows.rows_in_role(entity, role));
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Takes the first clause in model order and returns a pointer into `entity.clauses`, valid as long
// as the model is. Null means that the entity declares no clause for the role, which callers use
// both as an applicability test and as the lack of a location.
const BindingClause* first_clause(const BindingEntity& entity, BindingRole role) {
  for (const BindingClause& clause : entity.clauses) {
    if (clause.role == role) return &clause;
  }
  return nullptr;
}

// The text before the last "/" of a path, "." at the root.
std::string directory_of(std::string_view path) {
  // "src/a/b.cpp" gives "src/a" and "README.md" gives "."; a slash in first place, as in "/x",
  // gives an empty string and not ".".
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string(".") : std::string(path.substr(0, slash));
}

// The kinds SYS005 measures: unclassified, function, method, struct, enum, trait, const,
// static, type and macro.
bool measured_kind(tolv::symbols::SymbolKind kind) {
  using K = tolv::symbols::SymbolKind;
  // The kinds are listed one by one, so a kind added to the enum later falls to `default` and is
  // not measured until it is named here. Unknown is on the list on purpose of the result: an
  // unclassified symbol can still have a visibility and so can be a subject of SYS005.
  switch (kind) {
    case K::Unknown:
    case K::Function:
    case K::Method:
    case K::Struct:
    case K::Enum:
    case K::Trait:
    case K::Const:
    case K::Static:
    case K::Type:
    case K::Macro: return true;
    default: return false;
  }
}

// Accepts the null that `first_clause` returns, so callers need no check of their own; the finding
// is then simply made without a location.
std::optional<BindLocation> location_of(const BindingClause* clause) {
  if (clause == nullptr) return std::nullopt;
  return BindLocation{clause->file, clause->span.start, clause->span.end};
}

// The first reason of the clause bindings, in order; `unseen-remainder` when none has one.
UnresolvedReason first_hidden_reason(std::span<const ClauseBinding* const> clauses) {
  // Serves the cases where a rank 4 row was found and a finding needs a reason. The fallback
  // covers clause bindings that recorded none, and an empty span.
  for (const ClauseBinding* clause : clauses) {
    if (!clause->reasons.empty()) return clause->reasons.front();
  }
  return UnresolvedReason::UnseenRemainder;
}

// Shared by both overloads of `clause_binding_state`, so the scanning and the indexed lookup
// cannot disagree. Rows decide first, and clauses matter only when there are no rows or when a
// reason is needed. Rows of rank 4 are the ones reported as hidden units: even at Must they do not
// bind.
RoleBindingState binding_state(std::span<const BindingRow* const> rows,
                               std::span<const ClauseBinding* const> clauses) {
  using Kind = RoleBindingState::Kind;
  if (!rows.empty()) {
    // One firm row is enough, whatever else is present: rows {May, Must at rank 2, Must at rank 4}
    // give Bound.
    if (std::any_of(rows.begin(), rows.end(),
                    [](const BindingRow* r) { return r->status == BindingStatus::Must && r->rank != 4; })) {
      return {Kind::Bound};
    }
    // No firm row is left at this point. A rank 4 row outweighs plain May rows, so {May, rank 4}
    // takes the clause's hidden reason and not `MayOnlyOwner`.
    if (std::any_of(rows.begin(), rows.end(), [](const BindingRow* r) { return r->rank == 4; })) {
      return {Kind::Uncertain, first_hidden_reason(clauses)};
    }
    return {Kind::Uncertain, UnresolvedReason::MayOnlyOwner};
  }
  // Tells a selector that reached files but found nothing from one whose path reached no file.
  // Clauses with `files` of 0 and 3 give Unbound, 0 and 0 give NoFile. With no clauses at all the
  // state is Unbound, since there is no path to blame.
  const bool reaches = std::any_of(clauses.begin(), clauses.end(), [](const ClauseBinding* c) { return c->files != 0; });
  return {clauses.empty() || reaches ? Kind::Unbound : Kind::NoFile};
}

// Turns a role into an index for the per-role arrays of `RowIndex` and `RelationIndex`. There is
// no range check, so those arrays need a slot for each enumerator value, and a new role means
// enlarging them.
std::size_t role_slot(BindingRole role) { return static_cast<std::size_t>(role); }

// The part of a path up to its last "/", then up to its first ".".
std::string_view file_stem(std::string_view path) {
  // "src/a.b/foo_test.spec.ts" gives "foo_test": the directory goes first, so dots in it do no
  // harm, and then all extensions go at once. A name without a dot is kept whole, because `substr`
  // accepts npos as a length, while ".env" gives an empty stem.
  const std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return name.substr(0, name.find('.'));
}

// Carries one evaluation from inputs to results. `in_` is read only, `index_` is built once and
// not changed, and the methods append to `out_`. `with_candidates_`, `tied_` and `conflicting_`
// are filled by `scan_units` and are empty before it runs.
class Evaluation {
 public:
  // Keeps a reference to the inputs and builds an index that points into `inputs.relation`;
  // neither is copied, so the caller's object must outlive this one.
  explicit Evaluation(const BindingRuleInputs& inputs) : in_(inputs), index_(inputs.relation) {}

  // Callable only on an rvalue because it moves `out_` away: an evaluation is good for one run.
  // The order of the calls is also the order of the findings in the result, so moving a call
  // changes the output.
  RuleResults run() && {
    // Seeds a zero so that a rule with nothing to examine still appears in `subjects`. SYS005 is
    // left out because it is opt-in; `sys005` enters it itself once modeled selectors are
    // configured.
    for (const char* rule : {"SYS001", "SYS002", "SYS003", "SYS004", "SYS009", "SYS010", "SYS011"}) {
      out_.subjects.emplace(rule, 0);
    }
    sys001();
    // Must come before `sys002` and `sys003`, which read the lists and the count it collects. Run
    // later, those two would see no ties, no directive conflicts and zero candidates, without any
    // error.
    scan_units();
    sys002();
    sys003();
    sys004_clauses();
    flow_check();
    sys005();
    sys010();
    sys011();
    TOLV_INFO(kTarget, "binding rules evaluated", {"findings", out_.findings.size()});
    return std::move(out_);
  }

 private:
  // `operator[]` creates a missing entry at zero, so even a call with `n` of 0 makes the rule
  // appear in `subjects`.
  void count(const char* rule, std::uint64_t n = 1) { out_.subjects[rule] += n; }

  // Used when SYS001 and SYS005 fire. Their unresolved findings take no severity from here, so
  // `strict` does not change those.
  Severity unowned_severity() const { return in_.strict ? Severity::Error : Severity::Warn; }

  // How SYS001 sees one walked file: not its subject (nerl-owned), owned (or under a
  // modeled selector), owned only at May, possibly owned by a hidden unit, or unowned.
  enum class FileVerdict : std::uint8_t { NotSubject, Owned, May, Unknown, Unowned };
  // Runs on several threads at once under `sys001`, so it must stay const and touch nothing but
  // the inputs. The result is ranked: any owned unit settles the file, then the modeled set, then
  // May, then Unknown, and Unowned is what remains. A file with one May and one Unknown unit is
  // therefore May.
  FileVerdict unowned_verdict(const FoldedFile& file, const std::set<std::string>& modeled) const {
    using Kind = tolv::walk::OwnerResolution::Kind;
    if (is_nerl_owned(file.path, in_.ledger_dir)) return FileVerdict::NotSubject;
    const auto entry = in_.ownership.files.find(file.path);
    if (entry == in_.ownership.files.end()) return FileVerdict::Owned;  // a subject nothing judges
    bool unknown = false;
    bool may = false;
    // When the file was not examined its units say nothing: both flags stay false and the modeled
    // set alone decides between Owned and Unowned.
    if (entry->second.examined) {
      // Once a unit is owned the file is, whatever its other units say.
      for (const tolv::base::SharedText& identity : entry->second.identities) {
        const auto unit = in_.ownership.units.find(identity);
        // An identity without an ownership entry is no evidence either way and leaves the verdict
        // as it was.
        if (unit == in_.ownership.units.end()) continue;
        const tolv::walk::OwnerResolution& owner = unit->second.verdict->owner;
        switch (owner.kind()) {
          case Kind::Must: return FileVerdict::Owned;
          case Kind::Unknown:
            // Unknown with names means that somebody owns the unit and only the choice is open, as
            // in a tie, so the file is not unowned. Without names the owner may not exist at all,
            // which is only a doubt.
            if (!owner.names().empty()) return FileVerdict::Owned;
            unknown = true;
            break;
          case Kind::May: may = true; break;
          case Kind::Foreign: break;
        }
      }
    }
    // Overrides May and Unknown: a file under a modeled selector is left to SYS005, which judges
    // it unit by unit, and is not reported here as well.
    if (modeled.contains(file.path)) return FileVerdict::Owned;
    if (may) return FileVerdict::May;
    return unknown ? FileVerdict::Unknown : FileVerdict::Unowned;
  }

  // Walked files no node owns, reported per directory: fired first, then the undecided
  // ones by reason.
  void sys001() {
    // Without a node no file can be unowned: the rule is not applicable and stays silent.
    const bool any_node = std::any_of(in_.model.entities.begin(), in_.model.entities.end(),
                                      [](const auto& entry) { return entry.second.kind == EntityKind::Node; });
    if (!any_node) return;
    // Computed once before the parallel loop and then only read, so the workers can share it
    // without a lock.
    const std::set<std::string> modeled = selected_paths(in_.modeled, in_.fold.files);
    // Ordered maps make the findings come out by directory, independent of how the work was
    // spread. Undecided files are keyed by directory and reason, so one directory can give a
    // finding for each of the three reasons that occur there.
    std::map<std::string, std::vector<std::string>> unowned;
    std::map<std::pair<std::string, std::string>, std::pair<UnresolvedReason, std::vector<std::string>>> uncertain;
    // Each file is judged on its own on the worker pool; the groups are made in file order.
    using Verdict = FileVerdict;
    // Sized in advance so that each worker writes just the slots of its own range. The elements
    // are byte-sized enum objects and not packed bits, so neighbouring writes do not collide; a
    // `vector<bool>` would not allow this.
    std::vector<Verdict> verdicts(in_.fold.folds.size(), Verdict::NotSubject);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, in_.fold.folds.size(), 64),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                        for (std::size_t f = range.begin(); f != range.end(); ++f) {
                          verdicts[f] = unowned_verdict(in_.fold.folds[f], modeled);
                        }
                      });
    std::uint64_t subjects = 0;
    for (std::size_t f = 0; f < in_.fold.folds.size(); ++f) {
      const FoldedFile& file = in_.fold.folds[f];
      const Verdict verdict = verdicts[f];
      // Owned files count as subjects too, since they were judged; only `NotSubject` files stay
      // out. This must come before the `continue` below, which skips both.
      subjects += verdict == Verdict::NotSubject ? 0 : 1;
      if (verdict == Verdict::NotSubject || verdict == Verdict::Owned) continue;
      std::string dir = directory_of(file.path);
      if (verdict == Verdict::May) {
        auto& group = uncertain[{dir, "may-only-owner"}];
        group.first = UnresolvedReason::MayOnlyOwner;
        group.second.push_back(file.path);
      } else if (verdict == Verdict::Unknown) {
        // Narrows the fold's own reason to two: fidelity stays fidelity, and anything else is
        // grouped as an unseen remainder. That bounds the number of groups a directory can have.
        const bool fidelity = fold_unresolved_reason(file) == UnresolvedReason::Fidelity;
        const UnresolvedReason reason = fidelity ? UnresolvedReason::Fidelity : UnresolvedReason::UnseenRemainder;
        auto& group = uncertain[{dir, std::string(reason_word(reason))}];
        group.first = reason;
        group.second.push_back(file.path);
      } else {
        unowned[std::move(dir)].push_back(file.path);
      }
    }
    count("SYS001", subjects);
    // Firm findings go out before the undecided ones. The directory is the anchor, so a further
    // unowned file in it changes the message but not the anchor.
    for (const auto& [dir, paths] : unowned) {
      rule_fires(out_.findings, "SYS001", unowned_severity(),
                 std::to_string(paths.size()) + " unowned file(s) in `" + dir + "`: " + join_capped(paths), dir,
                 std::nullopt);
    }
    for (const auto& [key, group] : uncertain) {
      const std::string& dir = key.first;
      rule_unresolved(out_.findings, "SYS001", group.first,
                      std::to_string(group.second.size()) + " file(s) in `" + dir +
                          "` may be unowned: " + join_capped(group.second),
                      dir, std::nullopt);
    }
  }

  // Public units under the modeled selectors that no node owns.
  void sys005() {
    // Three cases: no modeled texts leaves SYS005 out of `subjects`, texts without a parsed
    // selector enter it at zero, and parsed selectors run the check.
    if (in_.modeled.empty()) {
      // Configured texts of which none parsed: enter the rule so that its zero subjects
      // are reported rather than the opt-in rule being off in silence.
      if (in_.modeled_texts > 0) out_.subjects.emplace("SYS005", 0);
      return;
    }
    out_.subjects.emplace("SYS005", 0);
    // Spans all selectors, so a unit that two of them select is counted and reported once. It is
    // filled only after the Must test, so a May match under one selector does not hide a Must
    // match under the next.
    std::unordered_set<std::string> examined;
    std::map<std::string, std::uint64_t> no_visibility;
    std::map<std::string, std::uint64_t> only_may;
    using Kind = tolv::walk::OwnerResolution::Kind;
    for (std::size_t q = 0; q < in_.modeled.size(); ++q) {
      const tolv::walk::Selector& selector = in_.modeled[q];
      for (const tolv::walk::SelectedFile& selected : tolv::walk::select_files(selector, in_.fold.files)) {
        const auto index = in_.fold.by_path.find(selected.path);
        if (index == in_.fold.by_path.end()) continue;
        const FoldedFile& file = in_.fold.folds[index->second];
        // Without an extraction there are no units to look at. The file is noted here so that it
        // still gets an unresolved finding and does not pass in silence.
        if (!was_extracted(file)) {
          ++no_visibility[file.path];
          continue;
        }
        std::vector<ModeledUnit> computed;
        const std::vector<ModeledUnit>* units = &computed;
        // A file may carry answers prepared for the modeled selectors, looked up by the selector's
        // position `q`; they are right only if they were made from the same list in the same
        // order. Otherwise the units are worked out now. `units` points at whichever list applies,
        // which avoids copying the stored one.
        if (file.answers) {
          units = answer_at(file.answers->modeled, static_cast<std::uint32_t>(q));
          // A null answer is replaced by `computed`, which is still empty, so the loop below runs
          // zero times.
          if (units == nullptr) units = &computed;
        } else {
          computed = modeled_units_in_file(selector, file, in_.fold.files);
        }
        for (const ModeledUnit& match : *units) {
          const std::string& unit = match.identity;
          if (!match.must) {
            ++only_may[file.path];
            continue;
          }
          // Marks the unit before the fidelity test, so a unit of an F0 or F1 file adds to
          // `no_visibility` once even when several selectors match it.
          if (!examined.insert(unit).second) continue;
          if (file.fidelity < 2) {
            ++no_visibility[file.path];
            continue;
          }
          if (!match.measured) continue;
          // Counted after the kind test but before the visibility test: a private function is a
          // subject that passes, while a unit of an unmeasured kind is no subject at all.
          count("SYS005");
          if (!match.is_public) continue;
          const auto owned = in_.ownership.units.find(unit);
          if (owned == in_.ownership.units.end()) continue;
          const BindLocation at{file.path, match.start, match.end};
          const tolv::walk::OwnerResolution& owner = owned->second.verdict->owner;
          // The branches cover May, Unknown without names, and Foreign. A Must owner, or an
          // Unknown one with names, falls through without a finding because someone does own the
          // unit.
          if (owner.kind() == Kind::May) {
            rule_unresolved(out_.findings, "SYS005", UnresolvedReason::MayOnlyOwner,
                            "public unit `" + unit + "` may be unowned", unit, at);
          } else if (owner.kind() == Kind::Unknown && owner.names().empty()) {
            rule_unresolved(out_.findings, "SYS005", UnresolvedReason::UnseenRemainder,
                            "public unit `" + unit + "` may be claimed by a hidden unit", unit, at);
          } else if (owner.kind() == Kind::Foreign) {
            rule_fires(out_.findings, "SYS005", unowned_severity(),
                       "public unit `" + unit + "` is in a modeled selector and no node owns it", unit, at);
          }
        }
      }
    }
    // Per-file totals follow the per-unit findings, in path order. They are kept out of the
    // subject count, so a run in which nothing could be measured shows zero subjects next to these
    // findings.
    for (const auto& [path, n] : no_visibility) {
      rule_unresolved(out_.findings, "SYS005", UnresolvedReason::Fidelity,
                      std::to_string(n) + " unit(s) of `" + path + "` have no known visibility at this fidelity", path,
                      std::nullopt);
    }
    for (const auto& [path, n] : only_may) {
      rule_unresolved(out_.findings, "SYS005", UnresolvedReason::MayOnlyOwner,
                      std::to_string(n) + " unit(s) of `" + path + "` are in the modeled selector only at May", path,
                      std::nullopt);
    }
  }

  // Identities whose owns selectors tie, reported together per file and set of owners.
  // One walk over the owned units for SYS002 and SYS003: how many have candidates, and
  // those in a tie and those whose directives conflict, each in identity order.
  void scan_units() {
    // The lists store pointers to the map's entries and not copies, so `in_.ownership` must not
    // change while the evaluation runs. One unit can land in both lists.
    for (const auto& entry : in_.ownership.units) {
      const OwnerVerdict& verdict = *entry.second.verdict;
      if (!verdict.candidates.empty()) ++with_candidates_;
      if (verdict.tie) tied_.push_back(&entry);
      if (verdict.directive_directive || verdict.directive_selector) conflicting_.push_back(&entry);
    }
  }

  void sys002() {
    using GroupKey = std::tuple<std::string, std::vector<std::string>, bool>;
    // The Must flag is part of the key, so firm and doubtful ties of the same owners in one file
    // are kept apart: the first group fires and the second is unresolved.
    std::map<GroupKey, std::vector<std::string>> groups;
    count("SYS002", with_candidates_);
    for (const auto* entry : tied_) {
      const auto& [identity, unit] = *entry;
      const OwnerVerdict& verdict = *unit.verdict;
      std::vector<std::string> names;
      for (const TiedOwner& tied : *verdict.tie) names.push_back(tied.entity.value);
      // Makes the owners a set, so ties listed as [B, A] and [A, B] share a group, and an entity
      // that ties through two of its clauses is named once.
      std::sort(names.begin(), names.end());
      names.erase(std::unique(names.begin(), names.end()), names.end());
      groups[GroupKey{unit.path.str(), std::move(names), verdict.tie_is_must}].push_back(identity.str());
    }
    if (groups.empty()) return;
    // The owns clause anchors, only of the identities that head a group.
    std::set<std::string_view> firsts;
    // The views point at strings inside `groups`, which is not modified again. Collecting only the
    // first identities keeps the pass over the rows from storing anchors that no message uses.
    for (const auto& entry : groups) firsts.insert(entry.second.front());
    std::map<std::pair<std::string, std::string>, std::vector<std::string>> anchors;  // (identity, entity)
    for (const BindingRow& row : in_.relation.rows) {
      if (row.role == BindingRole::Owns && row.identity && row.anchor && firsts.contains(*row.identity)) {
        anchors[{row.identity->str(), row.entity.str()}].push_back(row.anchor->str());
      }
    }
    for (const auto& [key, identities] : groups) {
      const auto& [path, names, must] = key;
      const std::string& first = identities.front();
      // `at` cannot throw here: `first` came from an entry of this very map through `tied_`.
      const OwnerVerdict& verdict = *in_.ownership.units.at(first).verdict;
      // The specificity of the first tied owner stands for the whole tie, as tied owners share it.
      // The text has the form "Some([1, 1, -1, 0, 0, 0])", or "None" for an empty tie.
      const std::string spec = verdict.tie && !verdict.tie->empty()
                                   ? "Some(" + list_form(verdict.tie->front().specificity) + ")"
                                   : "None";
      std::vector<std::string> clauses;
      for (const std::string& name : names) {
        const auto found = anchors.find({first, name});
        if (found == anchors.end()) continue;
        clauses.insert(clauses.end(), found->second.begin(), found->second.end());
      }
      const std::string message = std::to_string(identities.size()) + " identity(ies) in `" + path +
                                  "` are owned equally by " + joined(names, " and ") + " (specificity " + spec +
                                  "; clauses " + joined(clauses, ", ") + "); first: " + first;
      // Built from the file and the sorted owners, for example "src/a.cpp|A|B", and not from the
      // identities, so the anchor holds when units join or leave the tie.
      const std::string anchor = path + "|" + joined(names, "|");
      if (must) {
        rule_fires(out_.findings, "SYS002", Severity::Error, message, anchor, std::nullopt);
      } else {
        rule_unresolved(out_.findings, "SYS002", UnresolvedReason::MayOnlyOwner,
                        message + "; a May row is in the tie, so it may not be one", anchor, std::nullopt);
      }
    }
  }

  // Contradicting bindings: the relation's operand findings, directive conflicts,
  // singleton roles binding several identities, flow ends owned by another node.
  void sys003() {
    // Subjects of SYS003 come from three places: the operands counted by the relation, each
    // singleton role that has a clause, and each flow end that has a clause. Directive conflicts
    // add findings but no subjects. The operand findings are complete already and are copied
    // unchanged.
    count("SYS003", in_.relation.operands);
    for (const BindFinding& finding : in_.relation.findings) out_.findings.push_back(finding);
    for (const auto* entry : conflicting_) directive_conflicts(entry->first.str(), *entry->second.verdict);
    for (const auto& [key, entity] : in_.model.entities) {
      for (const BindingRole role : {BindingRole::Shape, BindingRole::Runnable, BindingRole::Ref}) {
        ambiguous_singleton(entity, role);
      }
      if (entity.ends) {
        if (entity.ends->producer) end_owner(entity, BindingRole::Producer, *entity.ends->producer);
        if (entity.ends->consumer) end_owner(entity, BindingRole::Consumer, *entity.ends->consumer);
      }
    }
  }

  // Both conflicts can hold for one identity, and then two findings are made with the same anchor
  // and location.
  void directive_conflicts(const std::string& identity, const OwnerVerdict& verdict) {
    if (!verdict.directive_directive && !verdict.directive_selector) return;
    std::optional<BindLocation> at;
    // Locates the finding at the first directive that made an owner for the identity, in the
    // relation's order. Without such an entry the finding is still made, only without a location.
    if (const auto owners = in_.relation.directive_owners.find(identity);
        owners != in_.relation.directive_owners.end() && !owners->second.empty()) {
      const DirectiveOwner& first = owners->second.front();
      at = BindLocation{first.file, first.start, first.end};
    }
    if (verdict.directive_directive) {
      std::vector<std::string> owners;
      for (const EntityName& name : *verdict.directive_directive) owners.push_back(name.value);
      rule_fires(out_.findings, "SYS003", Severity::Error,
                 "directive-directive: directives give `" + identity + "` several owners: " + joined(owners, ", ") +
                     "; its owner is Unknown",
                 identity, at);
    }
    // The directive wins over the selectors, so this reports a contradiction and not an unknown
    // owner; the message lists the rival selectors' entities with their specificities.
    if (verdict.directive_selector) {
      const std::string& owner = verdict.directive_selector->directive_owner.value;
      std::vector<std::string> candidates;
      for (const TiedOwner& tied : verdict.directive_selector->most_specific) {
        candidates.push_back(tied.entity.value + " " + list_form(tied.specificity));
      }
      rule_fires(out_.findings, "SYS003", Severity::Error,
                 "directive-selector: a directive makes `" + owner + "` own `" + identity +
                     "` but the most specific selectors name " + joined(candidates, ", ") + "; the owner stays `" +
                     owner + "`",
                 identity, at);
    }
  }

  void ambiguous_singleton(const BindingEntity& entity, BindingRole role) {
    const BindingClause* clause = first_clause(entity, role);
    if (clause == nullptr) return;
    count("SYS003");
    // Gathers the identities of all clauses in the role, while the location is that of the first
    // clause. Two clauses naming one unit each are therefore as ambiguous as one clause naming
    // two. May and rank 4 rows are left out, and having no identity is not a matter for this
    // check.
    const std::vector<std::string> identities = must_identities(index_.rows(), entity.key, role);
    if (identities.size() < 2) return;
    const std::string word(role_word(role));
    rule_fires(out_.findings, "SYS003", Severity::Error,
               "ambiguous-singleton: " + entity.key + " `" + word + "` must name exactly one identity but names " +
                   joined(identities, ", "),
               entity.key + "/" + word, location_of(clause));
  }

  void end_owner(const BindingEntity& flow, BindingRole role, const std::string& endpoint) {
    // An external endpoint is skipped before anything is counted. An endpoint that the model does
    // not know is not skipped: its name is still compared with the owner.
    if (const auto node = in_.model.entities.find(endpoint);
        node != in_.model.entities.end() && node->second.external) {
      return;
    }
    const BindingClause* clause = first_clause(flow, role);
    // Only an end with a clause is a subject, but the loop below runs regardless, since the role
    // can have rows without a clause. Such findings have no location.
    if (clause != nullptr) count("SYS003");
    const std::optional<BindLocation> at = location_of(clause);
    const std::string word(role_word(role));
    for (const std::string& identity : must_identities(index_.rows(), flow.key, role)) {
      const auto unit = in_.ownership.units.find(identity);
      if (unit == in_.ownership.units.end()) continue;
      const tolv::walk::OwnerResolution& owner = unit->second.verdict->owner;
      const std::string anchor = flow.key + "/" + word + "|" + identity;
      using Kind = tolv::walk::OwnerResolution::Kind;
      // Reads the first name without a check, so it relies on a Must owner carrying at least one
      // name.
      if (owner.kind() == Kind::Must) {
        const std::string& other = owner.names().front().value;
        if (other == endpoint) continue;
        rule_fires(out_.findings, "SYS003", Severity::Error,
                   "end-owner: the " + word + " of " + flow.key + " is `" + identity + "`, owned by `" + other +
                       "`, not by `" + endpoint + "`",
                   anchor, at);
      } else if (owner.kind() == Kind::May || owner.kind() == Kind::Unknown) {
        // Needs a name other than the endpoint before it raises doubt. Owners {endpoint, other}
        // are unresolved; {endpoint} alone, or an Unknown owner without names, stays silent. A
        // Foreign owner matches neither branch.
        const bool someone_else = std::any_of(owner.names().begin(), owner.names().end(),
                                              [&endpoint](const EntityName& n) { return n.value != endpoint; });
        if (!someone_else) continue;
        rule_unresolved(out_.findings, "SYS003", UnresolvedReason::MayOnlyOwner,
                        "end-owner: the owner of `" + identity + "` (the " + word + " of " + flow.key +
                            ") is not known to be `" + endpoint + "`",
                        anchor, at);
      }
    }
  }

  // ---- entity rules ----

  // Owns clauses of nodes, shape clauses of contracts and evidence selectors of claims
  // that SYS010 does not judge, each against its clause binding.
  void sys004_clauses() {
    // The cases are tried in a fixed order: no file reached, a Must target, a May target or a
    // recorded reason, inference asked for, and last a plain miss. Only the last fires. The clause
    // is counted before this, so the silent cases are subjects too.
    for (const auto& [key, entity] : in_.model.entities) {
      for (const BindingClause& clause : entity.clauses) {
        if (!sys004_examines(entity, clause)) continue;
        const ClauseBinding* binding = index_.clause(clause.id);
        if (binding == nullptr) continue;
        count("SYS004");
        const BindLocation at{clause.file, clause.span.start, clause.span.end};
        const bool must = binding->must_targets > 0;
        if (binding->files == 0 && binding->reasons.empty()) {
          TOLV_DEBUG(kTarget, "selector path matches no file; MDL005 owns this", {"clause", clause.id});
        } else if (must) {
          continue;
        } else if (binding->targets > 0 || !binding->reasons.empty()) {
          // A recorded reason is more exact than the May fallback, so it is preferred. With
          // `targets` 2, `must_targets` 0 and no reasons, the result is `MayOnlyOwner`.
          const UnresolvedReason reason =
              binding->reasons.empty() ? UnresolvedReason::MayOnlyOwner : binding->reasons.front();
          rule_unresolved(out_.findings, "SYS004", reason, clause.id + " matches only May rows or hidden units",
                          clause.id, at);
        } else if (entity.infer) {
          rule_unresolved(out_.findings, "SYS004", UnresolvedReason::InferenceUnavailable,
                          clause.id + " matches no code and asked for pack inference, which cannot run yet",
                          clause.id, at);
        } else {
          rule_fires(out_.findings, "SYS004", Severity::Warn, clause.id + " matches no unit and hides none",
                     clause.id, at);
        }
      }
    }
  }

  // The claim case excludes subjects of SYS010, so a claim at L2 without evidence is not reported
  // by both rules. Evidence given without a selector is left out as well.
  static bool sys004_examines(const BindingEntity& entity, const BindingClause& clause) {
    switch (entity.kind) {
      case EntityKind::Node: return clause.role == BindingRole::Owns;
      case EntityKind::Contract: return clause.role == BindingRole::Shape;
      case EntityKind::Claim: return clause.role == BindingRole::Evidence && clause.selector && !sys010_subject(entity);
      default: return false;
    }
  }

  // Shared by `sys010` and `sys004_examines`, which keeps the two rules from overlapping. A claim
  // without a proof level is not a subject, and a caller that gets true may read `proof_level`
  // without testing it.
  static bool sys010_subject(const BindingEntity& entity) {
    return entity.kind == EntityKind::Claim && entity.proof_level && *entity.proof_level >= 2 && !entity.assumed;
  }

  // A node named by a flow end owns code when it has an owns clause and is not external.
  bool endpoint_owns_code(const std::optional<std::string>& node) const {
    // Looks at the model only: an owns clause that matches nothing still counts. An end without a
    // node, or with a node the model lacks, gives false.
    if (!node) return false;
    const auto found = in_.model.entities.find(*node);
    if (found == in_.model.entities.end() || found->second.external) return false;
    return first_clause(found->second, BindingRole::Owns) != nullptr;
  }

  // Flows judged whole (SYS004) when neither end binds, else end by end (SYS009).
  void flow_check() {
    using State = RoleBindingState::Kind;
    for (const auto& [key, flow] : in_.model.entities) {
      if (flow.kind != EntityKind::Flow) continue;
      const RoleBindingState producer = clause_binding_state(index_, key, BindingRole::Producer);
      const RoleBindingState consumer = clause_binding_state(index_, key, BindingRole::Consumer);
      const bool producer_owns = flow.ends && endpoint_owns_code(flow.ends->producer);
      const bool consumer_owns = flow.ends && endpoint_owns_code(flow.ends->consumer);
      // Each flow adds 0, 1 or 2 subjects to SYS009, one for each end whose node owns code, and
      // always one to SYS004.
      count("SYS009", static_cast<std::uint64_t>(producer_owns) + static_cast<std::uint64_t>(consumer_owns));
      count("SYS004");
      const BindLocation at{flow.file, flow.span.start, flow.span.end};
      // Uncertain does not count as empty, so a flow with one uncertain end goes on to the check
      // of each end.
      const auto none = [](const RoleBindingState& s) { return s.kind == State::Unbound || s.kind == State::NoFile; };
      if (none(producer) && none(consumer)) {
        // Requires an end that is Unbound and whose node owns code. Producer NoFile with consumer
        // Unbound and owning fires; NoFile at both ends stays silent, as no path reached a file.
        if (!(producer.kind == State::Unbound && producer_owns) && !(consumer.kind == State::Unbound && consumer_owns)) {
          continue;
        }
        if (flow.infer) {
          rule_unresolved(out_.findings, "SYS004", UnresolvedReason::InferenceUnavailable,
                          key + " has no code at either end and asked for pack inference, which cannot run yet", key,
                          at);
        } else {
          rule_fires(out_.findings, "SYS004", Severity::Warn,
                     key + " is a flow without code: neither end binds anything", key, at);
        }
        continue;
      }
      // Reached only when at least one end is Bound or Uncertain, so at most one end can be
      // reported as unbound.
      if (producer_owns) flow_end(flow, BindingRole::Producer, producer, at);
      if (consumer_owns) flow_end(flow, BindingRole::Consumer, consumer, at);
    }
  }

  // NoFile is silent here as in `flow_check`. The text "while the other end does" depends on the
  // caller having ruled out that both ends are empty; an Uncertain other end also leads here.
  void flow_end(const BindingEntity& flow, BindingRole role, const RoleBindingState& state, const BindLocation& at) {
    const std::string word(role_word(role));
    const std::string anchor = flow.key + "/" + word;
    switch (state.kind) {
      case RoleBindingState::Kind::Bound:
      case RoleBindingState::Kind::NoFile: return;
      case RoleBindingState::Kind::Uncertain:
        rule_unresolved(out_.findings, "SYS009", state.reason,
                        "the " + word + " end of " + flow.key + " binds only May rows or hidden units", anchor, at);
        return;
      case RoleBindingState::Kind::Unbound:
        if (flow.infer) {
          rule_unresolved(out_.findings, "SYS009", UnresolvedReason::InferenceUnavailable,
                          "the " + word + " end of " + flow.key +
                              " is unbound and asked for pack inference, which cannot run yet",
                          anchor, at);
        } else {
          rule_fires(out_.findings, "SYS009", Severity::Warn,
                     "the " + word + " end of " + flow.key + " binds no code while the other end does", anchor, at);
        }
        return;
    }
  }

  // Claims at L2 or above that are not assumed need Must evidence in a test unit or named
  // by an `evidence ref`.
  void sys010() {
    for (const auto& [key, claim] : in_.model.entities) {
      if (!sys010_subject(claim)) continue;
      count("SYS010");
      // The finding points at the first evidence clause when there is one, and otherwise at the
      // claim itself, so it has a location in both cases.
      const BindingClause* evidence = first_clause(claim, BindingRole::Evidence);
      const BindLocation at = evidence != nullptr ? BindLocation{evidence->file, evidence->span.start, evidence->span.end}
                                                  : BindLocation{claim.file, claim.span.start, claim.span.end};
      const std::span<const BindingRow* const> rows = index_.rows().rows_in_role(key, BindingRole::Evidence);
      // Matches a row to the claim's clauses by anchor and accepts only a clause with `text`. A
      // unit named that way counts as evidence even if it does not look like a test; a unit
      // reached through a selector has to pass `is_test_identity`.
      const auto names_ref = [&claim = claim](const std::optional<tolv::base::SharedText>& anchor) {
        if (!anchor) return false;
        return std::any_of(claim.clauses.begin(), claim.clauses.end(),
                           [&anchor](const BindingClause& c) { return c.text && c.id == *anchor; });
      };
      const bool proven = std::any_of(rows.begin(), rows.end(), [&](const BindingRow* row) {
        return row->status == BindingStatus::Must && row->rank != 4 &&
               (names_ref(row->anchor) || (row->identity && is_test_identity(*row->identity)));
      });
      if (proven) continue;
      // Tried before the rank 4 case, so a claim with both a May test row and hidden rows is
      // reported as May only.
      const bool test_at_may = std::any_of(rows.begin(), rows.end(), [](const BindingRow* row) {
        return row->status == BindingStatus::May && row->identity && is_test_identity(*row->identity);
      });
      if (test_at_may) {
        rule_unresolved(out_.findings, "SYS010", UnresolvedReason::MayOnlyOwner,
                        key + " has test evidence only at May", key, at);
        continue;
      }
      // The reason is searched in all clauses of the claim, whatever their role, and not just in
      // the evidence ones.
      if (std::any_of(rows.begin(), rows.end(), [](const BindingRow* row) { return row->rank == 4; })) {
        rule_unresolved(out_.findings, "SYS010", first_hidden_reason(index_.clauses_of(key)),
                        key + " has evidence in files that hide units", key, at);
        continue;
      }
      // Reached with no rows, or with rows that prove nothing: a claim at L2 whose one Must row is
      // "src/a.cpp::run", picked by a selector, fires here.
      rule_fires(out_.findings, "SYS010", Severity::Warn,
                 key + " is a claim at proof level L" + std::to_string(*claim.proof_level) + " with no test evidence",
                 key, at);
    }
  }

  // Every ref and runnable of a vmodel resolves to one unit, a runnable to a test unit.
  void sys011() {
    for (const auto& [key, vmodel] : in_.model.entities) {
      if (vmodel.kind != EntityKind::Vmodel) continue;
      for (const BindingClause& clause : vmodel.clauses) {
        if (clause.role != BindingRole::Ref && clause.role != BindingRole::Runnable) continue;
        const ClauseBinding* binding = index_.clause(clause.id);
        if (binding == nullptr) continue;
        count("SYS011");
        const bool runnable = clause.role == BindingRole::Runnable;
        const BindLocation at{clause.file, clause.span.start, clause.span.end};
        // A runnable is held to test targets only. With `targets` 3, `must_targets` 2 and
        // `must_test_targets` 0 it is not good, and since 3 > 2 it ends as unresolved; with
        // `targets` 2 it fires as selecting no test unit.
        const bool good = (runnable ? binding->must_test_targets : binding->must_targets) > 0;
        const bool not_must = binding->targets > binding->must_targets;
        if (good) continue;
        // Reasons are looked at first because hidden units could still supply the match; firing
        // before this test would state as fact what is only unseen.
        if (!binding->reasons.empty()) {
          rule_unresolved(out_.findings, "SYS011", binding->reasons.front(),
                          clause.id + " may point into units its file hides", clause.id, at);
        } else if (not_must) {
          rule_unresolved(out_.findings, "SYS011", UnresolvedReason::MayOnlyOwner, clause.id + " resolves only at May",
                          clause.id, at);
        } else if (binding->files == 0) {
          TOLV_DEBUG(kTarget, "link target file is not in the walk; no finding", {"clause", clause.id});
        } else if (runnable && binding->targets > 0) {
          rule_fires(out_.findings, "SYS011", Severity::Error, clause.id + " selects no test unit", clause.id, at);
        } else {
          rule_fires(out_.findings, "SYS011", Severity::Error,
                     clause.id + " resolves to nothing although its file is in the walk", clause.id, at);
        }
      }
    }
  }

  const BindingRuleInputs& in_;
  // Built once in the constructor, which replaces a scan of all rows for each entity and role with
  // a lookup. It points into the relation held by the inputs.
  const RelationIndex index_;
  RuleResults out_;
  std::uint64_t with_candidates_ = 0;
  std::vector<const Ownership::units_type::value_type*> tied_;
  std::vector<const Ownership::units_type::value_type*> conflicting_;
};

}  // namespace

// Unlike the internal `must_identities`, this keeps the order of the rows and any repeats, so a
// caller that counts distinct identities has to remove duplicates first.
std::vector<std::string> must_identities_in_role(const std::vector<BindingRow>& rows, std::string_view entity,
                                                 BindingRole role) {
  return must_identities_of_rows(rows_in_role(rows, entity, role));
}

// Scans all rows on each call, which suits a single question; `RowIndex` is the choice for many.
// The result points into the storage behind `rows`, which must outlive it.
std::vector<const BindingRow*> rows_in_role(std::span<const BindingRow> rows, std::string_view entity,
                                            BindingRole role) {
  std::vector<const BindingRow*> out;
  for (const BindingRow& row : rows) {
    if (row.role == role && row.entity == entity) out.push_back(&row);
  }
  return out;
}

std::vector<std::string> must_identities_of_rows(std::span<const BindingRow* const> rows) {
  std::vector<std::string> out;
  for (const BindingRow* row : rows) {
    // All three conditions are needed: May rows are not certain, rank 4 rows stand for hidden
    // units even at Must, and a row can lack an identity, so the last test guards the dereference.
    if (row->status == BindingStatus::Must && row->rank != 4 && row->identity) out.push_back(row->identity->str());
  }
  return out;
}

// Stores pointers to the rows in their given order, so the underlying rows must outlive the index
// and must not be moved, for instance by growing their vector.
RowIndex::RowIndex(std::span<const BindingRow> rows) {
  // A clause's rows are consecutive, so most rows go to the bucket of the row before;
  // they share its entity's text, which compares without reading the bytes.
  Buckets* last = nullptr;
  const tolv::base::SharedText* last_entity = nullptr;
  for (const BindingRow& row : rows) {
    // `last` is used only while the entity stays the same, and it is set again after each
    // `emplace`, so an insertion cannot leave it stale. Rows of one entity that are not
    // consecutive still end in one bucket, through the lookup.
    if (last == nullptr || *last_entity != row.entity) {
      auto found = buckets_.find(row.entity.view());
      if (found == buckets_.end()) found = buckets_.emplace(row.entity.str(), Buckets{}).first;
      last = &found->second;
      last_entity = &row.entity;
    }
    (*last)[role_slot(row.role)].push_back(&row);
  }
}

// An unknown entity gives an empty span, so callers need no separate test. Otherwise the span
// views the index's own bucket and is valid as long as the index is.
std::span<const BindingRow* const> RowIndex::rows_in_role(std::string_view entity, BindingRole role) const {
  const auto found = buckets_.find(entity);
  if (found == buckets_.end()) return {};
  return found->second[role_slot(role)];
}

std::vector<const ClauseBinding*> clauses_in_role(std::span<const ClauseBinding> clauses, std::string_view entity,
                                                  BindingRole role) {
  std::vector<const ClauseBinding*> out;
  for (const ClauseBinding& clause : clauses) {
    if (clause.role == role && clause.entity == entity) out.push_back(&clause);
  }
  return out;
}

// Files each clause three ways: by id, by entity, and by entity and role. The lists keep the
// relation's order, on which `first_hidden_reason` depends for its choice. The pointers refer to
// `relation.clauses`, which must stay in place.
RelationIndex::RelationIndex(const Relation& relation) : rows_(relation.rows) {
  for (const ClauseBinding& clause : relation.clauses) {
    by_id_.emplace(clause.id, &clause);
    auto found = by_entity_.find(clause.entity);
    if (found == by_entity_.end()) found = by_entity_.emplace(clause.entity, EntityClauses{}).first;
    found->second.all.push_back(&clause);
    found->second.by_role[role_slot(clause.role)].push_back(&clause);
  }
}

// Null means that no binding has this id; the rules then skip the clause before counting it as a
// subject.
const ClauseBinding* RelationIndex::clause(std::string_view id) const {
  const auto found = by_id_.find(id);
  return found == by_id_.end() ? nullptr : found->second;
}

std::span<const ClauseBinding* const> RelationIndex::clauses_in_role(std::string_view entity,
                                                                      BindingRole role) const {
  const auto found = by_entity_.find(entity);
  if (found == by_entity_.end()) return {};
  return found->second.by_role[role_slot(role)];
}

std::span<const ClauseBinding* const> RelationIndex::clauses_of(std::string_view entity) const {
  const auto found = by_entity_.find(entity);
  if (found == by_entity_.end()) return {};
  return found->second.all;
}

// For a single question without an index. The two temporary vectors live until `binding_state`
// returns, and the state it gives back holds no pointer to them.
RoleBindingState clause_binding_state(const Relation& relation, std::string_view entity, BindingRole role) {
  return binding_state(rows_in_role(relation.rows, entity, role), clauses_in_role(relation.clauses, entity, role));
}

RoleBindingState clause_binding_state(const RelationIndex& relation, std::string_view entity, BindingRole role) {
  return binding_state(relation.rows().rows_in_role(entity, role), relation.clauses_in_role(entity, role));
}

// Works on names alone, in three steps: a tests directory, then the file stem, then the qualified
// name. "tests/util.cpp::f", "src/foo_test.cpp::f" and "src/a.cpp::tests.adds" are tests, while
// "src/a.cpp::testing.adds" is not, because segments must match whole. The comparison is
// case-sensitive.
bool is_test_identity(std::string_view identity) {
  const std::string_view path = anchor_path(identity);
  if (path.starts_with("tests/") || path.find("/tests/") != std::string_view::npos) return true;
  const std::string_view stem = file_stem(path);
  if (stem.size() >= 5 && (stem.ends_with("_test") || stem.starts_with("test_"))) return true;
  // Without "::" there is no qualified name to examine, so a bare path that failed the tests above
  // is not a test unit.
  const std::size_t sep = identity.find("::");
  if (sep == std::string_view::npos) return false;
  std::string_view names = identity.substr(sep + 2);
  // Walks the name segment by segment: "a.tests.b" gives "a", then "tests", and stops. The last
  // segment has no dot after it, so it is compared before the npos test ends the loop.
  while (true) {
    const std::size_t dot = names.find('.');
    const std::string_view segment = names.substr(0, dot);
    if (segment == "test" || segment == "tests") return true;
    if (dot == std::string_view::npos) return false;
    names.remove_prefix(dot + 1);
  }
}

std::vector<ModeledUnit> modeled_units_in_file(const tolv::walk::Selector& selector, const FoldedFile& file,
                                               std::span<const tolv::walk::WalkedFile> files) {
  std::vector<ModeledUnit> out;
  if (!file.extraction) return out;
  const tolv::ir::UnitNodeSelection selection =
      tolv::ir::select_unit_nodes(selector, file.extraction->term, file.extraction->scopes, files);
  // Returns early so that the identity table of the file is built only when there is a match to
  // name.
  if (selection.matches.empty()) return out;
  const UnitIdentities identities(file);
  out.reserve(selection.matches.size());
  for (const tolv::ir::UnitNodeMatch& match : selection.matches) {
    ModeledUnit unit;
    unit.identity = identities.of(match.node);
    unit.must = match.certainty == tolv::ir::Certainty::Must;
    // A May match keeps just its identity, with `measured` false and no span, because `sys005`
    // does no more than count it. A Must match without a symbol, or of an unmeasured kind, is left
    // the same way and is skipped there without being counted.
    if (unit.must) {
      const tolv::symbols::ViewSymbol* symbol = identities.symbol(match.node);
      if (symbol != nullptr && measured_kind(symbol->kind)) {
        unit.measured = true;
        unit.is_public = symbol->visibility == tolv::symbols::Visibility::Public;
        unit.start = symbol->span.start();
        unit.end = symbol->span.end();
      }
    }
    out.push_back(std::move(unit));
  }
  return out;
}

// Creates a fresh evaluation for each call, so no state passes from one run to the next, and the
// inputs are referenced only until the call returns.
RuleResults evaluate_binding_rules(const BindingRuleInputs& inputs) { return Evaluation(inputs).run(); }

}  // namespace quorvel::bind
