// quorvel-bind: ack planning, the deciding half of `quorvel ack`.
//
// `plan_ack` takes the binding outcome of one run and the verb's request: it checks the
// reason, loads `quorvel.lock`, carries out `--rename` pairs, decides for every target
// whether it is bound at Must and digested exactly enough to be acknowledged, re-attests
// what the lock records under `--all`, and hands the plan to the lock's `apply_ack_plan`.
// It writes nothing: the changed lock comes back in memory, and any failure discards all
// of it. Rows and live symbols are indexed once per call (`AckIndex`), so `--all` over a
// large lock costs what the rows of each entry cost. Events go to "quorvel_bind::ack".
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "quorvel/bind/drift.hpp"
#include "quorvel/bind/lib.hpp"
#include "quorvel/bind/live.hpp"
#include "quorvel/bind/model.hpp"
#include "quorvel/bind/types.hpp"
#include "tolv/base/result.hpp"
#include "tolv/lock/load.hpp"
#include "tolv/lock/plan.hpp"
#include "tolv/lock/render.hpp"

namespace quorvel::bind {

// A `--rename OLD NEW` pair: the old anchor, then the new one.
using AckRename = std::pair<std::string, std::string>;

// What the `ack` verb asks for; the repository root is passed beside it.
struct AckRequest {
  std::vector<std::string> targets;  // entity keys or names, symrefs or paths, as typed
  std::vector<AckRename> renames;    // in command-line order
  std::string acked_by;
  std::string acked_at;  // "%Y-%m-%dT%H:%M:%SZ"
  std::optional<std::string> reason;  // recorded untrimmed
  bool all = false;
};

struct AckOutcome {
  tolv::lock::LockFile lock;  // the lock to write
  std::vector<std::string> acked;
  std::vector<tolv::lock::StaleEntry> reattested;
  std::vector<std::string> dropped;
  // The request's pairs, in order, then the entries moved from the text their unit had
  // before to its identity now (their migration keeps the digests).
  std::vector<AckRename> renamed;
  // The lock was migrated to the current format, or entries moved to their unit's identity:
  // it changed even when nothing was acked.
  bool migrated = false;
  // The lock file's bytes as planned on (none: there was no file), and the whole
  // acknowledgement, so that a commit racing another writer can replay it on their lock.
  std::optional<std::string> planned_on;
  tolv::lock::AckRequest replay;
};

// The planner's one error; `display()` is what the verb prints.
struct AckError {
  enum class Kind { Lock, Plan, ReasonRequired, Resolve, Refused, Rename };

  Kind kind = Kind::ReasonRequired;
  tolv::lock::LockError lock;     // Lock
  tolv::lock::AckPlanError plan;  // Plan
  std::string input;              // Resolve: the target as typed
  std::string target;             // Refused: the target as typed
  std::vector<std::string> lines;  // Refused: one or more
  std::string old_anchor;          // Rename
  std::string new_anchor;          // Rename
  std::string why;                 // Resolve, Rename

  static AckError of_lock(tolv::lock::LockError error);
  static AckError of_plan(tolv::lock::AckPlanError error);
  static AckError reason_required();
  static AckError resolve(std::string input, std::string why);
  static AckError refused(std::string target, std::vector<std::string> lines);
  static AckError rename(std::string old_anchor, std::string new_anchor, std::string why);

  // The lock's or the plan's own text for `Lock` and `Plan`; "E-ACK-REASON: ...",
  // "E-ACK-RESOLVE: `{input}`: {why}", "E-ACK-REFUSED: {target} cannot be acked:" with
  // each line after "\n  ", "E-ACK-RENAME: {old} -> {new}: {why}".
  std::string display() const;
  // The underlying cause: only a `Lock` failure of an input or output operation has one.
  std::optional<std::error_code> source() const;

  bool operator==(const AckError&) const = default;
};

template <class T>
using AckResult = tolv::base::Result<T, AckError>;

// The binding outcome with its rows and live symbols indexed for planning: rows by the
// live identity of the unit they bind, by entity, and by entity and role (for flow
// ends); live identities by file path. Each list keeps row (or identity) order. Borrows
// the outcome, which must outlive it.
class AckIndex {
 public:
  explicit AckIndex(const BindOutcome& outcome);

  const BindOutcome& outcome() const { return outcome_; }
  const RowIndex& row_index() const { return row_index_; }
  std::span<const BindingRow* const> rows_with_identity(std::string_view identity) const;
  std::span<const BindingRow* const> rows_of_entity(std::string_view entity) const;
  std::span<const std::string> live_symbols_of_path(std::string_view path) const;
  const LiveSymbol* live_symbol(std::string_view identity) const;

 private:
  const BindOutcome& outcome_;
  RowIndex row_index_;
  std::map<std::string, std::vector<const BindingRow*>, std::less<>> by_identity_;
  std::map<std::string, std::vector<const BindingRow*>, std::less<>> by_entity_;
  std::map<std::string, std::vector<std::string>, std::less<>> by_path_;
};

// The plan's result for one flow end.
struct AckedEnd {
  tolv::lock::FlowEnd end;  // without shape digest
  const LiveSymbol* live = nullptr;
};

AckResult<AckOutcome> plan_ack(const BindOutcome& outcome, const std::filesystem::path& root,
                               const AckRequest& request);

// The live symbol of `symref` when it may be acked: a key of the live symbols, bound by
// a Must row that is not a hidden unit (rank 4), of fidelity F2 or more with every facet
// Exact. Else `Refused` {target, lines}, the first failing check deciding the lines.
AckResult<const LiveSymbol*> ack_symbol(const AckIndex& index, std::string_view symref, std::string_view target);

// Resolves both ends and the shape digest of a flow and puts both end symbols and the
// flow into `plan`, replacing earlier values. `recorded` is the lock's entry when
// re-attesting, else null. Gives the planned flow, or the first end's refusal.
AckResult<tolv::lock::PlannedFlow> ack_flow(const AckIndex& index, std::string_view flow_key,
                                            const tolv::lock::FlowEntry* recorded, std::string_view target,
                                            tolv::lock::AckPlan& plan);

// One end of a flow; `preferred` is the identity the lock records for it, if any.
AckResult<AckedEnd> ack_flow_end(const AckIndex& index, std::string_view flow_key, BindingRole role,
                                 const std::optional<std::string>& preferred, std::string_view target);

// ---- plain scans, the reference the index answers like ------------------------------

// The identities of the live symbols whose file path equals `path`, in identity order.
std::vector<std::string> live_symbols_of_path(const LiveSymbols& live, std::string_view path);

// The rows whose identity, taken as a live identity, equals `identity`, in row order.
std::vector<const BindingRow*> rows_with_identity(std::span<const BindingRow> rows, std::string_view identity);

// The rows of `contract_key` in role shape at status must and a rank other than 4.
std::vector<const BindingRow*> must_shape_rows(std::span<const BindingRow* const> rows,
                                               std::string_view contract_key);

// "{entity} {role} {identity|-} {status}[ ({reason})]"
std::string row_refusal_line(const BindingRow& row);

tolv::lock::PlannedSymbol planned_symbol_of(const LiveSymbol& live);

}  // namespace quorvel::bind
