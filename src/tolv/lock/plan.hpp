// Applying an acknowledgement to a lock: the write side of `ack`.
//
// `rekey_lock_entry` and `record_rename` carry out a rename on the lock they are given.
// `apply_ack_plan` records the planned digests of the named entries (with `all`, of every
// entry the plan covers) into a copy of the lock and, when the lock predates this build
// and the request has `all` and a reason, migrates it, dropping what the plan no longer
// covers. Everything works on values in memory: the only writes are the caller's, whole
// files. `replay_ack` repeats a whole acknowledgement on the lock text of another tip, so
// that a commit racing another `ack` re-plans instead of dropping either one.
// Events go to the log targets `tolv_lock::file` (renames) and `tolv_lock::plan`.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tolv/base/result.hpp"
#include "tolv/lock/load.hpp"
#include "tolv/lock/render.hpp"

namespace tolv::lock {

// A symbol's current digests, as ack planning computed them.
struct PlannedSymbol {
  std::string sig;
  std::string body;
  std::string doc;
  std::string attr;
  std::string contract;
  std::vector<LockTarget> targets;
  std::optional<std::string> identity;
  bool operator==(const PlannedSymbol&) const = default;
};

// A flow's current ends.
struct PlannedFlow {
  FlowEnd producer;
  FlowEnd consumer;
  bool operator==(const PlannedFlow&) const = default;
};

// The candidates of one acknowledgement; read only here.
struct AckPlan {
  std::map<std::string, PlannedSymbol> symbols;  // by symref
  std::map<std::string, PlannedFlow> flows;      // by flow key
};

// The attestation. `at` is stored as written: whole seconds (`Stamp::display()`).
struct AckOptions {
  std::string actor;
  std::string at;
  std::optional<std::string> reason;
  bool all = false;  // every covered entry, and allow a migration
};

struct AckOutcome {
  LockFile lock;                     // the new lock
  std::vector<std::string> acked;    // names recorded, in byte order
  std::vector<StaleEntry> reattested;  // stale entries a migration kept, in staleness order
  std::vector<std::string> dropped;  // keys a migration removed, in byte order
  // The lock was migrated to the current version and scheme. A migration changes the
  // file even when it kept and acked nothing, so the caller writes whenever this is set.
  bool migrated = false;

  // Whether the new lock differs from the one planned on and has to be written.
  bool changes_lock() const { return migrated || !acked.empty() || !reattested.empty(); }
};

struct AckPlanError {
  enum class Kind { NothingToAck, MigrationRequired };

  Kind kind = Kind::NothingToAck;
  std::uint64_t entries = 0;          // MigrationRequired
  std::uint32_t file_version = 0;     // MigrationRequired
  std::uint32_t digest_scheme = 0;    // MigrationRequired

  // "E-ACK-EMPTY: ..." or "E-LOCK-REATTEST: ...".
  std::string display() const;
  bool operator==(const AckPlanError&) const = default;
};

// Moves the entry of `old_symref` to `new_symref`, points flow ends and earlier renames at
// the new symref and maps old to new in `renamed`. False, with nothing changed, when the
// new symref is taken or the old one has no entry.
bool rekey_lock_entry(LockFile& lock, std::string_view old_symref, std::string_view new_symref);

// Appends a rename record to the end of the acknowledgement log.
void record_rename(LockFile& lock, std::string_view old_anchor, std::string_view new_anchor, std::string_view actor,
                   std::string_view at, std::string_view reason);

// The new lock with `names` (symrefs or flow keys) acknowledged at the plan's digests;
// `lock` is not changed. A name the plan does not hold is passed over.
base::Result<AckOutcome, AckPlanError> apply_ack_plan(const LockFile& lock, const AckPlan& plan,
                                                      const std::vector<std::string>& names,
                                                      const AckOptions& options);

// A rename that `ack --rename` carries out before acknowledging; actor and time are the
// acknowledgement's.
struct AckRename {
  std::string old_symref;
  std::string new_symref;
  std::string reason;
};

// One whole acknowledgement, as the `ack` verb planned it.
struct AckRequest {
  // Entries re-keyed from the text a unit had before to its identity now, each carried
  // out where the lock still holds the old text and not the new; before `rename`.
  std::vector<std::pair<std::string, std::string>> rekeys;
  std::optional<AckRename> rename;
  AckPlan plan;
  std::vector<std::string> names;
  AckOptions options;
};

// The lock text that `request` gives on the lock content `tip_bytes` of another tip
// (absent: no lock there), for committing there instead; the content unchanged when the
// acknowledgement is already in it. None when it cannot be applied there (the lock
// unreadable, the rename refused, a refusal of `apply_ack_plan`), so the caller gives up
// rather than overwrite what the other writer recorded.
std::optional<std::string> replay_ack(const std::optional<std::string>& tip_bytes, const AckRequest& request,
                                      std::string_view path);

}  // namespace tolv::lock
