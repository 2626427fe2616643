// quorvel-bind: the binding run.
//
// `bind` is the one entry point of binding, called by a check when its cached binding
// summary does not match and by `ack` before planning. It binds the model's entities to
// the walked code and judges the result with the rules SYS001 to SYS011, in fifteen
// steps of fixed order (see lib.cpp): the binding view of the model, the lock, the code
// fold with the modeled selectors, the directives in code, the relation, the anchored paths,
// ownership, rule applicability, the binding rules, the live symbols, the entity
// contracts, the lock rules, and the outcome. Each step reads only what earlier steps
// produced; only the code fold runs on the worker pool.
//
// `bind` never fails: an unreadable lock becomes one required Unresolved SYS007
// finding, a model without entities an outcome holding only the rules that are not
// applicable, a selector that does not parse a warning. Every map of the outcome is
// ordered by its key bytes, so two runs over the same inputs give equal outcomes.
// Events of the run and of applicability go to "quorvel_bind".
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvel/bind/code.hpp"
#include "quorvel/bind/live.hpp"
#include "quorvel/bind/model.hpp"
#include "quorvel/bind/owner.hpp"
#include "quorvel/bind/relation.hpp"
#include "quorvel/bind/rules.hpp"
#include "quorvel/bind/types.hpp"
#include "quorvel/model/model.hpp"
#include "tolv/lock/load.hpp"
#include "tolv/walk/selector/parse.hpp"
#include "tolv/walk/walk.hpp"

namespace quorvel::bind {

// The walk's default size cap, for callers that pass none.
inline constexpr std::uint64_t kDefaultSizeCap = 4194304;

// Borrowed views of what one run binds; `bind` keeps nothing of it.
struct BindInput {
  std::filesystem::path root{};  // the lock file and every walked file are read below it
  std::span<const tolv::walk::WalkedFile> files{};
  const model::ModelFiles& models;
  std::span<const std::string> modeled{};  // `[quorvel] modeled`, in table order
  std::string ledger_dir{};              // the sibling product's ticket ledger directory
  std::uint64_t rename_min_tokens = 12;
  bool strict = false;
  std::uint64_t size_cap = kDefaultSizeCap;  // `[check] size_cap`: no larger file is read
  // The per-file records of earlier runs, reused where a file's key is unchanged and
  // renewed after the fold; none when `records.store` is null.
  FoldRecordStore records{};
  // Whether the caller reads the outcome's live symbols. One that reads only the rows,
  // findings and counts (a check) says no: the live symbols are then collected only
  // when the lock rules read them, for a lock with symbol or flow entries.
  bool live_in_outcome = true;
};

struct BindOutcome {
  std::vector<BindingRow> rows;
  // The binding rules' findings, then the lock rules' (or the one lock-unreadable finding).
  std::vector<BindFinding> findings;
  std::vector<RelationEdge> edges;
  LiveSymbols live;  // empty when neither `BindInput::live_in_outcome` nor the lock rules need them
  SubjectCounts subjects;  // never a key for a rule that is not applicable
  Ownership ownership;
  std::map<std::string, EntityContract> contracts;    // by entity key
  std::map<std::string, std::string> not_applicable;  // rule id to its vacuity text
  // What is left of the code fold, handed over so that `release_working_values` frees it
  // on the pool, off the caller's path; no part of the outcome's value.
  struct Leftover {
    std::shared_ptr<CodeFold> fold;
    bool operator==(const Leftover&) const { return true; }
  };
  Leftover leftover;
  bool operator==(const BindOutcome&) const = default;
};

using LockLoad = tolv::lock::LockResult<tolv::lock::LockFile>;

BindOutcome bind(const BindInput& input);

// Empties the outcome's live symbols, ownership, edges, contracts and what is left of the
// fold, freeing them on the worker pool: a large repository's maps hold millions of
// strings, which take long to free on one thread. For a caller that keeps only the rows,
// findings and counts.
void release_working_values(BindOutcome& outcome);

// ---- the steps' own operations ------------------------------------------------------

// `BindingRow::to_json` of every row, in row order.
std::vector<nlohmann::json> binding_rows_json(std::span<const BindingRow> rows);

// The texts that parse, in order; each other text is dropped with a warning.
std::vector<tolv::walk::Selector> parse_modeled_selectors(std::span<const std::string> texts);

// "[SyntaxError { span: Span { start: 0, end: 1 }, message: \"...\" }, ...]"
std::string syntax_errors_debug(const tolv::walk::SyntaxErrors& errors);

// The `anchor_path` of every key of a map keyed by identity, sorted and without repeats.
template <class Map>
std::set<std::string> collect_anchor_paths(const Map& by_identity) {
  std::set<std::string> out;
  for (const auto& entry : by_identity) out.emplace(anchor_path(entry.first));
  return out;
}

// The files ownership examines whatever the owns clauses say: those directives name an
// owner for, those of producer and consumer rows, and those a modeled selector selects.
std::set<std::string> collect_anchored_paths(const Relation& relation,
                                             std::span<const tolv::walk::Selector> modeled,
                                             const CodeFold& fold);

// Entity key to the contract it names, for every entity that names one.
std::map<std::string, EntityContract> collect_entity_contracts(const BindingModel& model);

// `quorvel.lock` under `root`; an absent file is an empty lock.
LockLoad load_binding_lock(const std::filesystem::path& root);

// The one finding of a lock that cannot be read: SYS007 Unresolved at quorvel.lock
// 0..0, required to fail the gate as an evaluation failure.
BindFinding lock_unreadable_finding(const tolv::lock::LockError& error);

// The rules vacuous on this model (SYS001 to SYS004 and SYS008 to SYS011), each with its
// fixed reason; logs one info event per rule, in rule order.
std::map<std::string, std::string> rule_applicability(const BindingModel& model, const Relation& relation,
                                                      const LockLoad& lock);

// Removes from `subjects` every rule that is not applicable.
void remove_not_applicable(SubjectCounts& subjects, const std::map<std::string, std::string>& not_applicable);

}  // namespace quorvel::bind
