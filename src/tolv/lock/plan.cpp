/*
 * Applies acks and renames to a lock in memory. `apply_ack_plan` works on a copy: it first brings
 * a lock of another version or scheme to the current one, then rewrites the wanted entries whose
 * digests differ from the plan. `rekey_lock_entry` and `record_rename` change the lock they are
 * given, the first moving an entry to its new key and the second logging who did it. `replay_ack`
 * runs the whole path on file content: parse, re-key, apply the plan, render.
 */
#include "tolv/lock/plan.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "tolv/log/event.hpp"

namespace tolv::lock {
namespace {

constexpr const char* kFileTarget = "tolv_lock::file";
constexpr const char* kPlanTarget = "tolv_lock::plan";

// Gives targets one order and one entry per `ref`, so that `same_digests` does not depend on the
// order in the plan. The sort must be stable for the first of equals to survive: b:1, a:2, b:3
// becomes a:2, b:1.
std::vector<LockTarget> sorted_targets(std::vector<LockTarget> targets) {
  std::stable_sort(targets.begin(), targets.end(),
                   [](const LockTarget& a, const LockTarget& b) { return a.ref < b.ref; });
  // The first target of each `ref` stays, whatever its digest.
  targets.erase(std::unique(targets.begin(), targets.end(),
                            [](const LockTarget& a, const LockTarget& b) { return a.ref == b.ref; }),
                targets.end());
  return targets;
}

SymbolEntry entry_of(const std::string& name, const PlannedSymbol& planned, const AckOptions& options) {
  SymbolEntry entry;
  entry.sig = planned.sig;
  entry.body = planned.body;
  entry.doc = planned.doc;
  entry.attr = planned.attr;
  entry.contract = planned.contract;
  entry.acked_by = options.actor;
  entry.acked_at = options.at;
  entry.targets = sorted_targets(planned.targets);
  // Left empty when it equals the key, the same form `from_v2` loads; otherwise an unchanged
  // symbol would compare as different.
  if (planned.identity && *planned.identity != name) entry.identity = planned.identity;
  entry.reason = options.reason;
  return entry;
}

// Leaves out who acked, when and why, so a new actor, time or reason alone does not count as a
// change.
bool same_digests(const SymbolEntry& a, const SymbolEntry& b) {
  return a.identity == b.identity && a.sig == b.sig && a.body == b.body && a.doc == b.doc && a.attr == b.attr &&
         a.contract == b.contract && a.targets == b.targets;
}

bool same_end(const FlowEnd& a, const FlowEnd& b) {
  return a.identity == b.identity && a.contract == b.contract && a.shape_contract == b.shape_contract;
}

}  // namespace

std::string AckPlanError::display() const {
  switch (kind) {
    case Kind::NothingToAck:
      return "E-ACK-EMPTY: name a symref or path, or pass --all";
    case Kind::MigrationRequired:
      return "E-LOCK-REATTEST: the lock has " + std::to_string(entries) + " entries recorded under file version " +
             std::to_string(file_version) + " / digest scheme " + std::to_string(digest_scheme) +
             " (this build: scheme " + std::to_string(kCurrentDigestScheme) +
             "); re-attest them all with `ack --all --reason ...`";
  }
  return {};
}

// Returns false with the lock untouched when the new key is taken or the old one is missing; both
// tests come before the first lasting change. The views must not point into the lock, since they
// are read again after its keys and identities have been overwritten.
bool rekey_lock_entry(LockFile& lock, std::string_view old_symref, std::string_view new_symref) {
  const std::string new_key(new_symref);
  if (lock.symbols.contains(new_key)) return false;
  // Taking the node out lets its key be changed and the entry be put back without copying it.
  auto node = lock.symbols.extract(std::string(old_symref));
  if (node.empty()) return false;
  node.key() = new_key;
  // A stored identity never equals its key: one equal to the new symref is left implied.
  if (node.mapped().identity == new_key) node.mapped().identity.reset();
  lock.symbols.insert(std::move(node));

  for (auto& [key, flow] : lock.flows) {
    if (flow.producer.identity == old_symref) flow.producer.identity = new_key;
    if (flow.consumer.identity == old_symref) flow.consumer.identity = new_key;
  }
  // Earlier renames follow to the newest anchor. One that now leads back to its own key
  // (A to B, then B to A) would be a loop for anything following the chain: it goes.
  for (auto it = lock.renamed.begin(); it != lock.renamed.end();) {
    // With A to B stored, renaming B to C turns it into A to C, and B to C is added after the
    // loop.
    if (it->second == old_symref) it->second = new_key;
    // `erase` returns the next iterator, so the loop advances exactly once on either path.
    it = it->first == it->second ? lock.renamed.erase(it) : std::next(it);
  }
  lock.renamed.insert_or_assign(std::string(old_symref), new_key);
  TOLV_INFO(kFileTarget, "lock entry re-keyed by rename", {"old", old_symref}, {"new", new_symref});
  return true;
}

void record_rename(LockFile& lock, std::string_view old_anchor, std::string_view new_anchor, std::string_view actor,
                   std::string_view at, std::string_view reason) {
  lock.ack_log.push_back(AckLogEntry{AckLogKind::Rename, std::string(old_anchor), std::string(new_anchor),
                                     std::string(actor), std::string(at), std::string(reason)});
  TOLV_INFO(kFileTarget, "rename recorded in the ack log", {"old", old_anchor}, {"new", new_anchor},
            {"actor", actor});
}

base::Result<AckOutcome, AckPlanError> apply_ack_plan(const LockFile& lock, const AckPlan& plan,
                                                      const std::vector<std::string>& names,
                                                      const AckOptions& options) {
  std::vector<StaleEntry> stale = lock_staleness(lock);
  // A stale lock is accepted only with both `all` and a reason, so an ack of a few names cannot
  // migrate the rest unnoticed.
  if (!stale.empty() && !(options.all && options.reason)) {
    AckPlanError error;
    error.kind = AckPlanError::Kind::MigrationRequired;
    error.entries = stale.size();
    error.file_version = lock.version;
    error.digest_scheme = lock.digest_scheme;
    return base::fail(error);
  }

  // Views into `names` and the input lock, which outlive the call.
  std::set<std::string_view> wanted(names.begin(), names.end());
  if (options.all) {
    // Adds only keys found in both lock and plan. A planned symbol the lock does not hold yet has
    // to be named explicitly.
    for (const auto& [symref, entry] : lock.symbols) {
      if (plan.symbols.contains(symref)) wanted.insert(symref);
    }
    for (const auto& [key, entry] : lock.flows) {
      if (plan.flows.contains(key)) wanted.insert(key);
    }
  }
  // Stale entries alone are enough to go on: those whose keys have left the plan still need
  // dropping.
  if (wanted.empty() && stale.empty()) return base::fail(AckPlanError{});

  AckOutcome outcome;
  outcome.lock = lock;
  LockFile& copy = outcome.lock;
  // Taken from the input lock, so it stays false in the loop below after the copy's numbers are
  // raised. That turns off the "already acked" shortcuts, and each wanted entry found in the plan
  // is written anew.
  const bool current = lock.version == kCurrentVersion && lock.digest_scheme == kCurrentDigestScheme;
  if (!current) {
    for (const StaleEntry& entry : stale) {
      if (plan.symbols.contains(entry.key) || plan.flows.contains(entry.key)) {
        // Only listed here; the entry itself is rewritten in the loop below, because `all` put its
        // key in `wanted`.
        outcome.reattested.push_back(entry);
      } else {
        // The key may belong to either map, and erasing an absent key does nothing. `wanted` views
        // the input lock, not this copy, so its names stay valid.
        copy.symbols.erase(entry.key);
        copy.flows.erase(entry.key);
        outcome.dropped.push_back(entry.key);
      }
    }
    copy.version = kCurrentVersion;
    copy.digest_scheme = kCurrentDigestScheme;
    outcome.migrated = true;
    TOLV_WARN(kPlanTarget, "lock migrated to the current format and digest scheme",
              {"reattested", static_cast<std::uint64_t>(outcome.reattested.size())},
              {"dropped", static_cast<std::uint64_t>(outcome.dropped.size())});
  }

  for (std::string_view name_view : wanted) {
    const std::string name(name_view);
    // Symbols are looked up first, so a name in both maps is acked as a symbol. A name in neither
    // is passed over without an error and does not appear in `acked`.
    if (auto planned = plan.symbols.find(name); planned != plan.symbols.end()) {
      SymbolEntry entry = entry_of(name, planned->second, options);
      auto held = copy.symbols.find(name);
      if (current && held != copy.symbols.end() && same_digests(held->second, entry)) {
        TOLV_DEBUG(kPlanTarget, "already acked at these digests", {"symref", name});
        continue;
      }
      TOLV_INFO(kPlanTarget, "ack recorded", {"symref", name});
      // `held` is the existing entry or `end()`; both are valid hints.
      copy.symbols.insert_or_assign(held, name, std::move(entry));
      outcome.acked.push_back(name);
    } else if (auto flow = plan.flows.find(name); flow != plan.flows.end()) {
      auto held = copy.flows.find(name);
      if (current && held != copy.flows.end() && same_end(held->second.producer, flow->second.producer) &&
          same_end(held->second.consumer, flow->second.consumer)) {
        TOLV_DEBUG(kPlanTarget, "already acked at these contracts", {"flow", name});
        continue;
      }
      TOLV_INFO(kPlanTarget, "flow ack recorded", {"flow", name});
      copy.flows.insert_or_assign(
          held, name, FlowEntry{flow->second.producer, flow->second.consumer, options.actor, options.at, options.reason});
      outcome.acked.push_back(name);
    }
  }
  std::sort(outcome.dropped.begin(), outcome.dropped.end());
  return outcome;
}

// Gives nullopt when the tip does not parse, the rename does not apply, the plan is refused or
// rendering fails. Without tip bytes it starts from an empty lock.
std::optional<std::string> replay_ack(const std::optional<std::string>& tip_bytes, const AckRequest& request,
                                      std::string_view path) {
  LockFile lock;
  if (tip_bytes) {
    auto parsed = parse_lock(*tip_bytes, path);
    if (!parsed) return std::nullopt;
    lock = std::move(*parsed);
  }
  const AckOptions& options = request.options;
  bool rekeyed = false;
  // The call stands left of `||` so that it runs for every pair; the other way round, the first
  // success would skip the rest. A pair that does not apply is ignored, unlike the rename below.
  for (const auto& [old_key, new_key] : request.rekeys) rekeyed = rekey_lock_entry(lock, old_key, new_key) || rekeyed;
  if (request.rename) {
    const AckRename& rename = *request.rename;
    if (!rekey_lock_entry(lock, rename.old_symref, rename.new_symref)) return std::nullopt;
    record_rename(lock, rename.old_symref, rename.new_symref, options.actor, options.at, rename.reason);
  }
  auto outcome = apply_ack_plan(lock, request.plan, request.names, options);
  if (!outcome) return std::nullopt;
  // An ack that changes nothing returns the tip's own bytes instead of a fresh rendering, which
  // could differ in layout.
  if (tip_bytes && !request.rename && !rekeyed && !outcome->changes_lock()) return *tip_bytes;
  auto text = render_lock(outcome->lock);
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace tolv::lock
