/*
 * Works out what an acknowledgement changes in the lock and returns the result in memory, along
 * with what is needed to replay it. Two kinds of change are kept apart: identity moves and renames
 * edit the loaded lock directly, while targets and `--all` only collect symbols and flows in a
 * plan that is applied at the end. Symbols named directly, by path or through a contract pass
 * `ack_symbol`, and flows pass `ack_flow`; both look things up in one index built over the binding
 * outcome. The moves must come first, because the later steps look entries up by their present
 * identity.
 */
#include "quorvel/bind/ack.hpp"

#include <set>
#include <utility>
#include <variant>

#include "quorvel/bind/drift.hpp"
#include "tolv/log/event.hpp"
#include "tolv/log/utf8.hpp"

namespace quorvel::bind {
namespace {

namespace lock = tolv::lock;
using tolv::base::fail;

constexpr std::string_view kTarget = "quorvel_bind::ack";
// The bound is inclusive: a symbol of fidelity 2 passes and one of fidelity 1 is refused.
constexpr std::uint8_t kMinFidelity = 2;
constexpr std::uint8_t kHiddenRank = 4;

// The trim needs well-formed UTF-8; a reason that is not could not be stored in the lock
// either, so it is no usable reason.
bool usable_reason(const std::optional<std::string>& reason) {
  if (!reason || !tolv::log::is_valid_utf8(*reason)) return false;
  // A reason made only of whitespace trims to nothing and counts as missing.
  return !tolv::log::trim_unicode_whitespace(*reason).empty();
}

// Must alone is not enough: a symbol whose one Must row has the hidden rank is refused by
// `ack_symbol`, and such a row does not count as a contract's shape either.
bool binds_at_must(const BindingRow& row) {
  return row.status == BindingStatus::Must && row.rank != kHiddenRank;
}

// A missing key gives an empty span, so callers test for emptiness and need no separate "not
// found" case. The span views the vector inside the map and holds only while that list stays
// unchanged; `AckIndex` fills its maps in the constructor alone.
template <class Map>
std::span<const typename Map::mapped_type::value_type> find_list(const Map& map, std::string_view key) {
  auto at = map.find(key);
  if (at == map.end()) return {};
  return at->second;
}

std::string not_exact_line(std::string_view symref, UnresolvedReason reason) {
  return std::string(symref) + ": facets are not Exact (" + std::string(reason_word(reason)) + ")";
}

// `entries` is the number of stale entries found, not the size of the lock.
lock::AckPlanError migration_required(const lock::LockFile& file, std::size_t entries) {
  lock::AckPlanError error;
  error.kind = lock::AckPlanError::Kind::MigrationRequired;
  error.entries = entries;
  error.file_version = file.version;
  error.digest_scheme = file.digest_scheme;
  return error;
}

// Without a lock file `bytes` is unset and `lock` is a default `LockFile`, so a first
// acknowledgement takes the same path as a later one.
struct LoadedLock {
  lock::LockFile lock;
  std::optional<std::string> bytes;
};

// `load_lock`, keeping the bytes it decoded for the caller's commit.
lock::LockResult<LoadedLock> load_with_bytes(const std::filesystem::path& path) {
  auto bytes = lock::read_lock_bytes(path);
  if (!bytes) return fail(std::move(bytes).error());
  LoadedLock out;
  // There are two layers: the result tells whether reading failed, the optional inside it whether
  // there was a file. An absent file is no error.
  if (*bytes) {
    auto parsed = lock::parse_lock(**bytes, path.string());
    if (!parsed) return fail(std::move(parsed).error());
    out.lock = std::move(*parsed);
    // The bytes move out only now because `parse_lock` reads them above.
    out.bytes = std::move(*bytes);
  }
  return out;
}

// Carries out one rename on `file`, or says why it cannot be.
AckResult<void> carry_out_rename(const AckIndex& index, lock::LockFile& file, const AckRename& rename,
                                 const AckRequest& request) {
  // Five checks run before the lock is changed: the old entry exists, the old anchor is gone from
  // the walk, the new one has no entry yet, the new one may be acked by itself, and the Bodies
  // agree. The first that fails gives the message.
  const auto& [old_anchor, new_anchor] = rename;
  auto refuse = [&old_anchor = old_anchor, &new_anchor = new_anchor](std::string why) { return fail(AckError::rename(old_anchor, new_anchor, std::move(why))); };
  auto held = file.symbols.find(old_anchor);
  if (held == file.symbols.end()) return refuse("the lock has no entry for the old anchor");
  if (index.live_symbol(old_anchor) != nullptr) return refuse("the old anchor still exists, so this is not a rename");
  if (file.symbols.contains(new_anchor)) return refuse("the new anchor already has an entry");
  auto live = ack_symbol(index, new_anchor, new_anchor);
  // The inner refusal is embedded whole, so the user sees both layers: "E-ACK-RENAME: a -> b:
  // E-ACK-REFUSED: b cannot be acked:" and then the indented detail lines.
  if (!live) return refuse(live.error().display());
  // Only the Body has to match; the signature, doc and other facets may differ between the old and
  // the new anchor. This is also the last use of `held`, which must not be read once the entry has
  // been re-keyed.
  if (!is_digest_text(held->second.body, (*live)->body)) return refuse("the Body of the new anchor differs from the acked Body");
  if (!lock::rekey_lock_entry(file, old_anchor, new_anchor)) return refuse("the lock refused the re-key");
  // The dereference relies on `plan_ack` having rejected a request without a usable reason before
  // any rename runs.
  lock::record_rename(file, old_anchor, new_anchor, request.acked_by, request.acked_at, *request.reason);
  return {};
}

// Re-keys every entry the lock holds under the text its unit had before names were made
// whole segments to the unit's identity now, keeping its digests; gives the pairs.
std::vector<AckRename> migrate_old_identities(const LiveSymbols& live, lock::LockFile& file) {
  std::vector<AckRename> out;
  // The pairs are collected first and applied in a second loop, because re-keying changes the very
  // map this loop walks.
  for (const auto& held : file.symbols) {
    const LiveEntry* found = live_of_lock_entry(live, file, held.first);
    // No live match leaves the entry under its old key, where a `--rename` pair can still pick it
    // up.
    if (found != nullptr && found->first != held.first) out.emplace_back(held.first, found->first);
  }
  for (const auto& [old_key, new_key] : out) {
    if (lock::rekey_lock_entry(file, old_key, new_key)) {
      TOLV_INFO(kTarget, "lock entry moved to the identity of its unit", {"old", old_key}, {"new", new_key});
    }
  }
  return out;
}

// The first of t, "flow/"+t and "contract/"+t that some row names as its entity.
std::optional<std::string> entity_key_of(const AckIndex& index, std::string_view t) {
  // The text as typed is tried first, so a full key is always taken literally. If both
  // `flow/login` and `contract/login` have rows, `login` means the flow, and the contract has to
  // be typed as `contract/login`.
  for (std::string_view prefix : {std::string_view{}, std::string_view{"flow/"}, std::string_view{"contract/"}}) {
    std::string key = std::string(prefix) + std::string(t);
    if (!index.rows_of_entity(key).empty()) return key;
  }
  return std::nullopt;
}

// A document anchor "path#slug" whose file the walk saw names that section's symbol.
bool is_walked_anchor(const AckIndex& index, std::string_view t) {
  if (t.find('#') == std::string_view::npos) return false;
  const std::string_view path = anchor_path(t);
  if (!index.live_symbols_of_path(path).empty()) return true;
  // A file the walk could not read counts as well. Its anchors then go on to `ack_symbol` and are
  // refused as symbols missing from the walk, instead of being mistaken for a path.
  for (const std::string& unseen : index.outcome().live.unreadable) {
    if (unseen == path) return true;
  }
  return false;
}

// Plans one target; the names it acks join `names`.
AckResult<void> plan_target(const AckIndex& index, std::string_view t, lock::AckPlan& plan,
                            std::set<std::string>& names) {
  // The readings are tried in a fixed order: entity, then symref or document anchor, then file
  // path. A target that matches an entity never reaches the later ones.
  if (std::optional<std::string> key = entity_key_of(index, t)) {
    if (key->starts_with("flow/")) {
      // The null stands for "no recorded entry": a flow named as a target is resolved without
      // preferring the ends the lock holds.
      auto flow = ack_flow(index, *key, nullptr, t, plan);
      if (!flow) return fail(std::move(flow).error());
      names.insert(*key);
      // Both ends are named beside the flow, since `ack_flow` has put their symbols into the plan
      // too.
      names.insert(flow->producer.identity);
      names.insert(flow->consumer.identity);
      return {};
    }
    if (key->starts_with("contract/")) {
      const std::vector<const BindingRow*> shapes = must_shape_rows(index.rows_of_entity(*key), *key);
      // A contract is acked through the one symbol that gives its shape. None and several are
      // refused alike, for example "contract/x has 2 Must shape rows, need one".
      if (shapes.size() != 1) {
        return fail(AckError::refused(
            std::string(t), {*key + " has " + std::to_string(shapes.size()) + " Must shape rows, need one"}));
      }
      const std::string identity = shapes[0]->identity ? live_identity(*shapes[0]->identity) : std::string();
      // The lookup uses the shape's identity, while the error names the target the user typed.
      auto live = ack_symbol(index, identity, t);
      if (!live) return fail(std::move(live).error());
      // The entry is filed under the shape symbol's identity, and that identity, not the contract
      // key, joins the names.
      plan.symbols.insert_or_assign(identity, planned_symbol_of(**live));
      names.insert(identity);
      return {};
    }
    return fail(AckError::resolve(std::string(t),
                                  "a node or claim is not digest-locked wholesale; ack a flow, a contract or a symref"));
  }
  // Here the typed text itself is the lookup key, so a symref must match a live identity exactly.
  if (t.find("::") != std::string_view::npos || is_walked_anchor(index, t)) {
    auto live = ack_symbol(index, t, t);
    if (!live) return fail(std::move(live).error());
    plan.symbols.insert_or_assign(std::string(t), planned_symbol_of(**live));
    names.emplace(t);
    return {};
  }
  const std::span<const std::string> identities = index.live_symbols_of_path(t);
  if (identities.empty()) {
    return fail(AckError::resolve(std::string(t), "not a bound entity anchor, a symref or a path with symbols"));
  }
  // Holds views into the index's own strings, which outlive this call.
  std::vector<std::string_view> noted;
  for (const std::string& identity : identities) {
    auto live = ack_symbol(index, identity, t);
    // A path is more lenient than a symref: symbols that do not qualify are skipped with a debug
    // event. Of three symbols in a file with one bound at Must, that one is acked and the target
    // succeeds; it fails only when none qualifies.
    if (!live) {
      TOLV_DEBUG(kTarget, "path ack skips a symbol that is not Must and Exact", {"symref", identity},
                 {"err", live.error().display()});
      continue;
    }
    plan.symbols.insert_or_assign(identity, planned_symbol_of(**live));
    noted.push_back(identity);
  }
  if (noted.empty()) {
    return fail(AckError::refused(std::string(t), {"no symbol of the file is bound at Must with Exact facets"}));
  }
  for (std::string_view identity : noted) names.emplace(identity);
  return {};
}

// Re-plans everything the lock records; what cannot be re-attested is left to the lock.
void plan_all(const AckIndex& index, const lock::LockFile& file, lock::AckPlan& plan) {
  // The lock has already been through identity moves and renames, so its keys are the ones to look
  // up. A symbol that no longer qualifies is warned about and left out of the plan instead of
  // failing the run, unlike a target.
  for (const auto& [identity, entry] : file.symbols) {
    auto live = ack_symbol(index, identity, identity);
    if (!live) {
      TOLV_WARN(kTarget, "acked symbol is not Must and Exact now; --all leaves it alone", {"symref", identity});
      continue;
    }
    plan.symbols.insert_or_assign(identity, planned_symbol_of(**live));
  }
  for (const auto& [key, entry] : file.flows) {
    // Passing the entry makes its two recorded identities the preferred ends. Both end symbols
    // join the plan as well, even if the symbol loop above did not add them.
    auto flow = ack_flow(index, key, &entry, key, plan);
    if (!flow) {
      TOLV_WARN(kTarget, "acked flow cannot be re-attested now; --all leaves it alone", {"flow", key},
                {"err", flow.error().display()});
    }
  }
}

}  // namespace

// ---- AckError ---------------------------------------------------------------------

AckError AckError::of_lock(lock::LockError error) {
  // The factories set the kind and the fields `display` reads for it, leaving the others at their
  // defaults, so two errors built from equal parts compare equal.
  AckError out;
  out.kind = Kind::Lock;
  out.lock = std::move(error);
  return out;
}

AckError AckError::of_plan(lock::AckPlanError error) {
  AckError out;
  out.kind = Kind::Plan;
  out.plan = error;
  return out;
}

// ReasonRequired is the default kind, so a default-made error already is this one. Changing that
// default would change what this returns.
AckError AckError::reason_required() { return AckError{}; }

AckError AckError::resolve(std::string input, std::string why) {
  AckError out;
  out.kind = Kind::Resolve;
  out.input = std::move(input);
  out.why = std::move(why);
  return out;
}

AckError AckError::refused(std::string target, std::vector<std::string> lines) {
  AckError out;
  out.kind = Kind::Refused;
  out.target = std::move(target);
  out.lines = std::move(lines);
  return out;
}

AckError AckError::rename(std::string old_anchor, std::string new_anchor, std::string why) {
  AckError out;
  out.kind = Kind::Rename;
  out.old_anchor = std::move(old_anchor);
  out.new_anchor = std::move(new_anchor);
  out.why = std::move(why);
  return out;
}

std::string AckError::display() const {
  switch (kind) {
    case Kind::Lock:
      return lock.display();
    case Kind::Plan:
      return plan.display();
    case Kind::ReasonRequired:
      return "E-ACK-REASON: quorvel ack needs a reason; rerun with --reason \"why the current state is acknowledged\"";
    case Kind::Resolve:
      return "E-ACK-RESOLVE: `" + input + "`: " + why;
    case Kind::Refused: {
      std::string out = "E-ACK-REFUSED: " + target + " cannot be acked:";
      for (const std::string& line : lines) out += "\n  " + line;
      return out;
    }
    case Kind::Rename:
      return "E-ACK-RENAME: " + old_anchor + " -> " + new_anchor + ": " + why;
  }
  // Reached only if `kind` holds none of the enumerators above, since each of the six cases
  // returns.
  return {};
}

std::optional<std::error_code> AckError::source() const {
  if (kind == Kind::Lock && lock.kind == lock::LockError::Kind::Io) return lock.source;
  return std::nullopt;
}

// ---- AckIndex -----------------------------------------------------------------------

AckIndex::AckIndex(const BindOutcome& outcome) : outcome_(outcome), row_index_(outcome.rows) {
  // The maps keep pointers to these rows, so the outcome's row list must not grow or be replaced
  // while the index is in use.
  for (const BindingRow& row : outcome.rows) {
    // A row without an identity is missing from this map but still goes into the entity map below,
    // so an entity with only unresolved rows can still be recognised as a target.
    if (row.identity) by_identity_[live_identity(*row.identity)].push_back(&row);
    // Looking up first means an empty list is made only for the first row of an entity.
    auto at = by_entity_.find(row.entity);
    if (at == by_entity_.end()) at = by_entity_.emplace(row.entity, std::vector<const BindingRow*>{}).first;
    at->second.push_back(&row);
  }
  for (const auto& [identity, symbol] : outcome.live.symbols) by_path_[outcome.live.path_of(symbol)].push_back(identity.str());
}

std::span<const BindingRow* const> AckIndex::rows_with_identity(std::string_view identity) const {
  return find_list(by_identity_, identity);
}

std::span<const BindingRow* const> AckIndex::rows_of_entity(std::string_view entity) const {
  return find_list(by_entity_, entity);
}

std::span<const std::string> AckIndex::live_symbols_of_path(std::string_view path) const {
  return find_list(by_path_, path);
}

const LiveSymbol* AckIndex::live_symbol(std::string_view identity) const {
  // The key must match exactly. The pointer leads into the outcome's own map, and null means the
  // walk holds no such identity.
  auto at = outcome_.live.symbols.find(std::string(identity));
  return at == outcome_.live.symbols.end() ? nullptr : &at->second;
}

// ---- planning -------------------------------------------------------------------------

AckResult<AckOutcome> plan_ack(const BindOutcome& outcome, const std::filesystem::path& root,
                               const AckRequest& request) {
  // Comes before the disk is read, and the later dereferences of the reason depend on it.
  if (!usable_reason(request.reason)) return fail(AckError::reason_required());
  auto loaded = load_with_bytes(root / lock::lock_file_name("quorvel"));
  if (!loaded) return fail(AckError::of_lock(std::move(loaded).error()));
  lock::LockFile file = std::move(loaded->lock);
  // Runs before renames and `--all`, so both find an entry under the identity its unit has now. An
  // old anchor whose entry was moved here is no longer a key of the lock.
  const std::vector<AckRename> migrations = migrate_old_identities(outcome.live, file);

  if (!request.renames.empty()) {
    // Renames compare an acked Body digest with a live one, so they are refused while the lock
    // holds any stale entry. A request without renames skips this check.
    const std::vector<lock::StaleEntry> stale = lock::lock_staleness(file);
    if (!stale.empty()) return fail(AckError::of_plan(migration_required(file, stale.size())));
  }

  const AckIndex index(outcome);
  // Each pair sees the lock as the pairs before it left it. A chain such as A to B, then B to C
  // cannot pass: the first needs B to be live and the second needs it to be gone.
  for (const AckRename& rename : request.renames) {
    auto done = carry_out_rename(index, file, rename, request);
    if (!done) return fail(std::move(done).error());
  }

  lock::AckPlan plan;
  // As a set it names a symbol reached through two targets once and passes the names on in sorted
  // order.
  std::set<std::string> names;
  for (const std::string& t : request.targets) {
    auto planned = plan_target(index, t, plan, names);
    if (!planned) return fail(std::move(planned).error());
  }
  if (request.all) plan_all(index, file, plan);

  const lock::AckOptions stamp{request.acked_by, request.acked_at, request.reason, request.all};
  std::vector<std::string> acked_names(names.begin(), names.end());

  AckOutcome out;
  // A request of renames alone has nothing planned, so the re-keyed lock is the result and the new
  // anchors are reported as acked. With a target or `--all` beside the renames, the acked list
  // comes from `apply_ack_plan` instead.
  if (!request.renames.empty() && acked_names.empty() && !request.all) {
    out.lock = std::move(file);
    for (const auto& [old_anchor, new_anchor] : request.renames) out.acked.push_back(new_anchor);
  } else {
    auto applied = lock::apply_ack_plan(file, plan, acked_names, stamp);
    if (!applied) return fail(AckError::of_plan(applied.error()));
    out.lock = std::move(applied->lock);
    out.acked = std::move(applied->acked);
    out.reattested = std::move(applied->reattested);
    out.dropped = std::move(applied->dropped);
    out.migrated = applied->migrated;
  }
  TOLV_INFO(kTarget, "ack planned", {"acked", static_cast<std::uint64_t>(out.acked.size())},
            {"renamed", static_cast<std::uint64_t>(request.renames.size())});

  out.renamed = request.renames;
  out.renamed.insert(out.renamed.end(), migrations.begin(), migrations.end());
  out.migrated = out.migrated || !migrations.empty();
  // Only the `lock` member of `loaded` was moved from earlier, so its bytes are still intact here.
  out.planned_on = std::move(loaded->bytes);
  out.replay.rekeys = migrations;
  // The plan and the names are given away only now, after `apply_ack_plan` has used them.
  out.replay.plan = std::move(plan);
  out.replay.names = std::move(acked_names);
  out.replay.options = stamp;
  if (request.renames.size() == 1) {
    out.replay.rename = lock::AckRename{request.renames[0].first, request.renames[0].second, *request.reason};
  }
  return out;
}

AckResult<const LiveSymbol*> ack_symbol(const AckIndex& index, std::string_view symref, std::string_view target) {
  auto refuse = [&](std::vector<std::string> lines) {
    return fail(AckError::refused(std::string(target), std::move(lines)));
  };
  // `symref` is what gets looked up and `target` is only what the error names; the two differ when
  // a path, flow or contract led here.
  const LiveSymbol* live = index.live_symbol(symref);
  if (live == nullptr) return refuse({std::string(symref) + ": no such symbol in the walk"});
  const std::span<const BindingRow* const> rows = index.rows_with_identity(symref);
  bool must = false;
  // One qualifying row is enough; weaker rows for the same symbol do not block it.
  for (const BindingRow* row : rows) must = must || binds_at_must(*row);
  if (!must) {
    // The refusal tells a symbol no row mentions from one whose rows all fall short; the latter
    // gets one line per row, with its status and reason.
    if (rows.empty()) return refuse({std::string(symref) + ": bound by no entity"});
    std::vector<std::string> lines;
    lines.reserve(rows.size());
    for (const BindingRow* row : rows) lines.push_back(row_refusal_line(*row));
    return refuse(std::move(lines));
  }
  if (live->fidelity < kMinFidelity) return refuse({not_exact_line(symref, UnresolvedReason::Fidelity)});
  // Any nonzero value refuses the symbol, however high its fidelity.
  if (live->inexact != 0) return refuse({not_exact_line(symref, UnresolvedReason::UnseenRemainder)});
  return live;
}

AckResult<AckedEnd> ack_flow_end(const AckIndex& index, std::string_view flow_key, BindingRole role,
                                 const std::optional<std::string>& preferred, std::string_view target) {
  // The state has three forms: no row for this role, a row that could not be resolved, or a bound
  // end. The first two become one refusal line each.
  const FlowEndState state = flow_end_state(index.row_index(), index.outcome().live, flow_key, role, preferred);
  std::string line;
  if (std::holds_alternative<EndNotBound>(state)) {
    line = std::string(flow_key) + " has no " + std::string(role_word(role)) + " row";
  } else if (const auto* unresolved = std::get_if<DriftUnresolved>(&state)) {
    line = unresolved->message + " (" + std::string(reason_word(unresolved->reason)) + ")";
  } else {
    const EndBound& bound = std::get<EndBound>(state);
    // The shape digest stays unset because it belongs to the flow's contract and not to one end;
    // `ack_flow` fills it in for both.
    return AckedEnd{lock::FlowEnd{bound.identity, bound.contract, std::nullopt}, bound.symbol};
  }
  return fail(AckError::refused(std::string(target), {std::move(line)}));
}

AckResult<lock::PlannedFlow> ack_flow(const AckIndex& index, std::string_view flow_key,
                                      const lock::FlowEntry* recorded, std::string_view target, lock::AckPlan& plan) {
  // The producer is resolved first, so when both ends fail the error speaks of the producer.
  auto producer = ack_flow_end(index, flow_key, BindingRole::Producer,
                               recorded ? std::optional<std::string>(recorded->producer.identity) : std::nullopt, target);
  if (!producer) return fail(std::move(producer).error());
  auto consumer = ack_flow_end(index, flow_key, BindingRole::Consumer,
                               recorded ? std::optional<std::string>(recorded->consumer.identity) : std::nullopt, target);
  if (!consumer) return fail(std::move(consumer).error());

  lock::PlannedFlow flow{producer->end, consumer->end};
  const BindOutcome& outcome = index.outcome();
  // A flow without a named contract is acked with no shape digest on either end.
  if (auto named = outcome.contracts.find(std::string(flow_key)); named != outcome.contracts.end()) {
    const ContractShapeState shape = shape_contract_digest(index.row_index(), outcome.live, named->second.contract);
    if (const auto* digest = std::get_if<ShapeDigest>(&shape)) {
      flow.producer.shape_contract = digest->contract;
      flow.consumer.shape_contract = digest->contract;
    } else {
      // An inexact shape does not refuse the flow; it only leaves the digest out.
      TOLV_WARN(kTarget, "contract shape is not Exact; the ack records no shape digest", {"flow", flow_key},
                {"contract", named->second.contract});
    }
  }
  // The plan is written only after both ends have resolved, so a flow that `--all` has to leave
  // alone adds neither of its ends.
  plan.symbols.insert_or_assign(flow.producer.identity, planned_symbol_of(*producer->live));
  plan.symbols.insert_or_assign(flow.consumer.identity, planned_symbol_of(*consumer->live));
  plan.flows.insert_or_assign(std::string(flow_key), flow);
  return flow;
}

// ---- plain scans ------------------------------------------------------------------

std::vector<std::string> live_symbols_of_path(const LiveSymbols& live, std::string_view path) {
  std::vector<std::string> out;
  for (const auto& [identity, symbol] : live.symbols) {
    if (live.path_of(symbol) == path) out.push_back(identity.str());
  }
  return out;
}

std::vector<const BindingRow*> rows_with_identity(std::span<const BindingRow> rows, std::string_view identity) {
  std::vector<const BindingRow*> out;
  for (const BindingRow& row : rows) {
    if (row.identity && live_identity(*row.identity) == identity) out.push_back(&row);
  }
  return out;
}

std::vector<const BindingRow*> must_shape_rows(std::span<const BindingRow* const> rows,
                                               std::string_view contract_key) {
  // The entity is checked again here, so a caller may pass rows of several entities and still get
  // only those of `contract_key`.
  std::vector<const BindingRow*> out;
  for (const BindingRow* row : rows) {
    if (row->entity == contract_key && row->role == BindingRole::Shape && binds_at_must(*row)) out.push_back(row);
  }
  return out;
}

std::string row_refusal_line(const BindingRow& row) {
  std::string out = row.entity.str();
  out += ' ';
  out += role_word(row.role);
  out += ' ';
  // The dash keeps the field in place when a row has no identity, so the status is still the
  // fourth word.
  out += row.identity ? *row.identity : std::string("-");
  out += ' ';
  out += status_word(row.status);
  if (row.reason) out += " (" + *row.reason + ")";
  return out;
}

lock::PlannedSymbol planned_symbol_of(const LiveSymbol& live) {
  // Digests are stored as text, and `carry_out_rename` compares a live Body with the recorded
  // text. All five facets are copied, so a new ack replaces the whole record of the symbol.
  lock::PlannedSymbol out;
  out.sig = digest_text(live.sig);
  out.body = digest_text(live.body);
  out.doc = digest_text(live.doc);
  out.attr = digest_text(live.attr);
  out.contract = digest_text(live.contract);
  return out;
}

}  // namespace quorvel::bind
