/*
 * Covers the changes made to a loaded LockFile: moving an entry to a new symref, logging that
 * rename, and acknowledging planned digests. rekey_lock_entry and record_rename edit the lock in
 * place, while apply_ack_plan leaves its input alone and returns an outcome with a new lock and
 * lists of what was acked, re-attested or dropped. replay_ack chains parsing, an optional rename,
 * the acknowledgement and rendering, so that one request can be repeated on another lock's text.
 * The helpers take a character that stands for a set of digests: equal characters mean nothing has
 * changed, different ones mean a new acknowledgement is due.
 */
#include "tolv/lock/plan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.hpp"
#include "tolv/log/receiver.hpp"

namespace tolv::lock {
namespace {

using testing::digest;

// Actor, time and reason all differ from those in stored(), so any fresh stamp is visible. The
// final false is `all`; tests that need it copy these options and switch it on.
const AckOptions kNew{"New Actor <new@example.com>", "2026-02-01T10:00:00Z", "reviewed", false};

// Sets the five digests that stored() also sets, so planned('1') matches stored('1') and differs
// from stored('2').
PlannedSymbol planned(char c) {
  PlannedSymbol p;
  p.sig = p.body = p.doc = p.attr = p.contract = digest(c);
  return p;
}

SymbolEntry stored(char c) {
  SymbolEntry e;
  e.sig = e.body = e.doc = e.attr = e.contract = digest(c);
  e.acked_by = "Old Actor <old@example.com>";
  e.acked_at = "2025-01-01T00:00:00Z";
  e.reason = "first review";
  return e;
}

// Both ends share the contract digest, but the producer alone has a shape contract, which lets a
// case remove it and test that difference by itself.
PlannedFlow planned_flow(char c) {
  return PlannedFlow{{"src/a.rs::f", digest(c), digest('s')}, {"src/b.rs::g", digest(c), std::nullopt}};
}

FlowEntry stored_flow(char c) {
  // Built from the planned flow, so the same character gives equal contracts on both sides.
  const PlannedFlow p = planned_flow(c);
  return FlowEntry{p.producer, p.consumer, "Old Actor <old@example.com>", "2025-01-01T00:00:00Z", "first review"};
}

// A stale lock of three symbol entries, as loaded from a version-1 file.
LockFile version_one_lock() {
  LockFile lock;
  // Both numbers must be set, because a default LockFile is already current and would not count as
  // stale.
  lock.version = 1;
  lock.digest_scheme = 1;
  lock.symbols["a"] = stored('1');
  lock.symbols["b"] = stored('2');
  lock.symbols["c"] = stored('3');
  return lock;
}

TEST(RekeyLockEntry, MovesTheEntryAndEveryReferenceToIt) {
  LockFile lock;
  lock.symbols["A"] = stored('1');
  // This flow names the entry at both ends, so each end has to be rewritten. The next one uses
  // `AA` to show that identities are compared whole and not by prefix.
  lock.flows["f"] = FlowEntry{{"A", digest('p'), std::nullopt}, {"A", digest('c'), std::nullopt}, "me", "t", {}};
  lock.flows["g"] = FlowEntry{{"Z", digest('p'), std::nullopt}, {"AA", digest('c'), std::nullopt}, "me", "t", {}};
  lock.renamed["X"] = "A";
  tolv::log::LogCapture capture("info");
  ASSERT_TRUE(rekey_lock_entry(lock, "A", "B"));
  EXPECT_FALSE(lock.symbols.contains("A"));
  EXPECT_EQ(lock.symbols.at("B"), stored('1'));
  EXPECT_EQ(lock.flows.at("f").producer.identity, "B");
  EXPECT_EQ(lock.flows.at("f").consumer.identity, "B");
  EXPECT_EQ(lock.flows.at("g").producer.identity, "Z");
  EXPECT_EQ(lock.flows.at("g").consumer.identity, "AA");
  // The older rename from X is redirected to B as well, so each recorded name leads to the current
  // one in a single step.
  EXPECT_EQ(lock.renamed, (std::map<std::string, std::string>{{"A", "B"}, {"X", "B"}}));
  EXPECT_TRUE(capture.contains("lock entry re-keyed by rename")) << capture.text();
  EXPECT_TRUE(capture.contains("old=\"A\"") || capture.contains("old=A")) << capture.text();

  // The snapshot is taken after the successful move. Both refused calls below must leave the lock
  // equal to it, once the helper entry C is removed again.
  const LockFile before = lock;
  EXPECT_FALSE(rekey_lock_entry(lock, "A", "B"));  // source gone
  lock.symbols["C"] = stored('2');
  EXPECT_FALSE(rekey_lock_entry(lock, "C", "B"));  // target taken
  lock.symbols.erase("C");
  EXPECT_EQ(lock, before);
}

TEST(RekeyLockEntry, RenamingBackLeavesNoLoop) {
  LockFile lock;
  lock.symbols["A"] = stored('1');
  ASSERT_TRUE(rekey_lock_entry(lock, "A", "B"));
  ASSERT_TRUE(rekey_lock_entry(lock, "B", "A"));
  // After the first move the map holds A to B. Redirecting that entry on the way back would make A
  // point at itself, so it is gone and only B to A remains.
  EXPECT_EQ(lock.renamed, (std::map<std::string, std::string>{{"B", "A"}}));
  EXPECT_TRUE(lock.symbols.contains("A"));
}

TEST(RekeyLockEntry, IdentityEqualToTheNewSymrefIsLeftImplied) {
  LockFile lock;
  lock.symbols["old"] = stored('1');
  // The stored identity differs from the old key but equals the new one. Once the entry has moved,
  // it says nothing the key does not, and is cleared.
  lock.symbols["old"].identity = "src/new.rs::f";
  ASSERT_TRUE(rekey_lock_entry(lock, "old", "src/new.rs::f"));
  EXPECT_FALSE(lock.symbols.at("src/new.rs::f").identity.has_value());

  // The moved entry is then already acked at the same digests, not stamped anew.
  AckPlan plan;
  plan.symbols["src/new.rs::f"] = planned('1');
  // An identity equal to its own key counts as implied in the plan too, so it matches the cleared
  // field and the entry keeps its earlier stamp.
  plan.symbols["src/new.rs::f"].identity = "src/new.rs::f";
  auto outcome = apply_ack_plan(lock, plan, {"src/new.rs::f"}, kNew);
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->acked.empty());
  EXPECT_EQ(outcome->lock, lock);
}

TEST(RecordRename, AppendsAfterTheExistingRecords) {
  LockFile lock;
  const AckLogEntry first{AckLogKind::Rename, "x", "y", "me", "t0", "earlier"};
  lock.ack_log.push_back(first);
  tolv::log::LogCapture capture("info");
  // The lock holds no entry A or B here: record_rename appends to the log without looking at the
  // symbols. Moving the entry is left to rekey_lock_entry.
  record_rename(lock, "A", "B", "Ada <ada@example.com>", "2026-02-01T10:00:00Z", "moved");
  ASSERT_EQ(lock.ack_log.size(), 2u);
  EXPECT_EQ(lock.ack_log[0], first);
  EXPECT_EQ(lock.ack_log[1],
            (AckLogEntry{AckLogKind::Rename, "A", "B", "Ada <ada@example.com>", "2026-02-01T10:00:00Z", "moved"}));
  EXPECT_TRUE(capture.contains("rename recorded in the ack log")) << capture.text();
  EXPECT_TRUE(capture.contains("Ada <ada@example.com>")) << capture.text();
}

TEST(AckPlanError, DisplayTexts) {
  // A default error is the one for an empty request, which is why other tests can compare against
  // AckPlanError{}.
  EXPECT_EQ(AckPlanError{}.display(), "E-ACK-EMPTY: name a symref or path, or pass --all");
  // The 3 is the number of entries; the two ones are the file version and digest scheme they were
  // recorded under.
  AckPlanError migration{AckPlanError::Kind::MigrationRequired, 3, 1, 1};
  EXPECT_EQ(migration.display(),
            "E-LOCK-REATTEST: the lock has 3 entries recorded under file version 1 / digest scheme 1 "
            "(this build: scheme 2); re-attest them all with `ack --all --reason ...`");
}

// The cases of one acknowledgement on a current lock.
TEST(ApplyAckPlan, CurrentLockCases) {
  struct Case {
    const char* name;
    LockFile lock;
    AckPlan plan;
    std::vector<std::string> names;
    // `acked` and `events` are expectations: the keys that must be acknowledged, in order, and
    // messages that must appear in the log.
    AckOptions options;
    std::vector<std::string> acked;
    std::vector<std::string> events;
  };
  LockFile one;
  one.symbols["a"] = stored('1');
  one.flows["f"] = stored_flow('1');
  AckPlan same;
  same.symbols["a"] = planned('1');
  same.flows["f"] = planned_flow('1');
  AckPlan changed = same;
  changed.symbols["a"].body = digest('9');
  AckPlan shape_dropped = same;
  // Losing an optional contract counts as a change just like a different digest, so the flow has
  // to be acknowledged again.
  shape_dropped.flows["f"].producer.shape_contract.reset();
  AckOptions all = kNew;
  all.all = true;
  AckPlan both = same;
  both.symbols["b"] = planned('2');

  // Names are sorted and taken once each, so b, a, b gives a, b. A name found in neither map is no
  // error and acknowledges nothing. With `all` and no names, the plan's extra entry b is not
  // added, since the lock does not hold it.
  const Case cases[] = {
      {"already acked", one, same, {"a", "f"}, kNew, {}, {"already acked at these digests", "already acked at these contracts"}},
      {"all at the planned digests", one, same, {}, all, {}, {"already acked at these digests"}},
      {"changed digest", one, changed, {"a"}, kNew, {"a"}, {"ack recorded"}},
      {"shape contract gone from the plan", one, shape_dropped, {"f"}, kNew, {"f"}, {"flow ack recorded"}},
      {"repeats once each, in byte order", LockFile{}, both, {"b", "a", "b"}, kNew, {"a", "b"}, {"ack recorded"}},
      {"name in neither map", one, same, {"nowhere"}, kNew, {}, {}},
      {"all adds only what the lock holds", one, both, {}, all, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The copy lets the test prove that the lock passed in is unchanged afterwards.
    const LockFile input = c.lock;
    tolv::log::LogCapture capture("debug");
    auto outcome = apply_ack_plan(c.lock, c.plan, c.names, c.options);
    ASSERT_TRUE(outcome) << outcome.error().display();
    EXPECT_EQ(c.lock, input);
    EXPECT_EQ(outcome->acked, c.acked);
    EXPECT_FALSE(outcome->migrated);
    EXPECT_TRUE(outcome->dropped.empty());
    EXPECT_TRUE(outcome->reattested.empty());
    for (const std::string& event : c.events) EXPECT_TRUE(capture.contains(event)) << event << "\n" << capture.text();
    // Walks the entries the lock already had: an acknowledged one carries the new stamp and
    // planned body, and the others must be untouched, down to the old actor and time.
    for (const auto& [key, entry] : c.lock.symbols) {
      const bool acked = std::find(c.acked.begin(), c.acked.end(), key) != c.acked.end();
      const SymbolEntry& now = outcome->lock.symbols.at(key);
      if (acked) {
        EXPECT_EQ(now.acked_by, kNew.actor);
        EXPECT_EQ(now.acked_at, kNew.at);
        EXPECT_EQ(now.reason, kNew.reason);
        EXPECT_EQ(now.body, c.plan.symbols.at(key).body);
      } else {
        EXPECT_EQ(now, entry);
      }
    }
    if (c.acked.empty()) {
      EXPECT_EQ(outcome->lock, c.lock);
    }
    // None of these cases migrates, so the lock changes exactly when something was acknowledged.
    EXPECT_EQ(outcome->changes_lock(), !c.acked.empty());
  }
}

TEST(ApplyAckPlan, NewEntryTakesSortedTargetsAndImpliedIdentity) {
  AckPlan plan;
  plan.symbols["s"] = planned('1');
  // Unsorted, with ref `a` given twice. The entry ends up with one target per ref in ref order: of
  // a/y and a/z, a/y stays.
  plan.symbols["s"].targets = {{"b", "x"}, {"a", "y"}, {"a", "z"}};
  plan.symbols["s"].identity = "s";
  plan.symbols["t"] = planned('2');
  plan.symbols["t"].identity = "src/t.rs::T";
  tolv::log::LogCapture capture("info");
  auto outcome = apply_ack_plan(LockFile{}, plan, {"s", "t"}, kNew);
  ASSERT_TRUE(outcome) << outcome.error().display();
  const SymbolEntry& s = outcome->lock.symbols.at("s");
  EXPECT_EQ(s.targets, (std::vector<LockTarget>{{"a", "y"}, {"b", "x"}}));
  EXPECT_FALSE(s.identity.has_value());
  EXPECT_EQ(outcome->lock.symbols.at("t").identity, "src/t.rs::T");
  EXPECT_TRUE(capture.contains("ack recorded")) << capture.text();
  auto text = render_lock(outcome->lock);
  ASSERT_TRUE(text);
  // The identity is not stored when it equals the key, but the written row still needs the field,
  // so rendering fills it in from the symref.
  EXPECT_NE(text->find("identity = \"s\"\nsymref = \"s\"\n"), std::string::npos) << *text;
}

TEST(ApplyAckPlan, NothingNamedIsRefused) {
  // The lock holds only a and the plan only b, so no key is common to both.
  LockFile lock;
  lock.symbols["a"] = stored('1');
  AckPlan plan;
  plan.symbols["b"] = planned('1');
  auto none = apply_ack_plan(lock, plan, {}, kNew);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "E-ACK-EMPTY: name a symref or path, or pass --all");
  // `--all` adds only entries both the lock and the plan hold: here none.
  AckOptions all = kNew;
  all.all = true;
  EXPECT_EQ(apply_ack_plan(lock, plan, {}, all).error(), AckPlanError{});
  // A stale lock without entries has nothing to migrate either.
  LockFile empty_v1;
  empty_v1.version = 1;
  EXPECT_EQ(apply_ack_plan(empty_v1, plan, {}, all).error(), AckPlanError{});
}

TEST(ApplyAckPlan, StaleLockNeedsAllAndAReason) {
  const LockFile lock = version_one_lock();
  AckPlan plan;
  plan.symbols["a"] = planned('4');
  const std::string expected =
      "E-LOCK-REATTEST: the lock has 3 entries recorded under file version 1 / digest scheme 1 "
      "(this build: scheme 2); re-attest them all with `ack --all --reason ...`";
  // One set of options lacks `all` and the other lacks the reason. Both are refused, so a lock
  // with stale entries needs the two together, even though the plan covers the named entry.
  AckOptions no_reason = kNew;
  no_reason.all = true;
  no_reason.reason.reset();
  for (const AckOptions& options : {kNew, no_reason}) {
    auto refused = apply_ack_plan(lock, plan, {"a"}, options);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), expected);
    EXPECT_EQ(refused.error(), (AckPlanError{AckPlanError::Kind::MigrationRequired, 3, 1, 1}));
  }
}

TEST(ApplyAckPlan, MigrationReattestsWhatThePlanCoversAndDropsTheRest) {
  LockFile lock = version_one_lock();
  lock.renamed["old"] = "a";
  lock.ack_log.push_back(AckLogEntry{AckLogKind::Rename, "old", "a", "me", "t", "why"});
  const LockFile input = lock;
  // The plan covers a and c but not b. So a and c are re-attested, while b is dropped, because its
  // old digests cannot be carried into the new scheme.
  AckPlan plan;
  plan.symbols["a"] = planned('1');  // same digests: re-attested all the same
  plan.symbols["c"] = planned('7');
  AckOptions options = kNew;
  options.all = true;
  tolv::log::LogCapture capture("debug");
  auto outcome = apply_ack_plan(lock, plan, {}, options);
  ASSERT_TRUE(outcome) << outcome.error().display();
  EXPECT_EQ(lock, input);
  EXPECT_TRUE(outcome->migrated);
  EXPECT_EQ(outcome->dropped, (std::vector<std::string>{"b"}));
  // Each record keeps the file version and digest scheme its entry had before the migration.
  EXPECT_EQ(outcome->reattested,
            (std::vector<StaleEntry>{{"a", 1, 1, StaleKind::Symbol}, {"c", 1, 1, StaleKind::Symbol}}));
  EXPECT_EQ(outcome->acked, (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(outcome->lock.version, 2u);
  EXPECT_EQ(outcome->lock.digest_scheme, 2u);
  EXPECT_FALSE(outcome->lock.symbols.contains("b"));
  for (const char* key : {"a", "c"}) {
    EXPECT_EQ(outcome->lock.symbols.at(key).acked_by, kNew.actor);
    EXPECT_EQ(outcome->lock.symbols.at(key).reason, kNew.reason);
  }
  // Renames and log records hold no digests, so they pass through a migration unchanged.
  EXPECT_EQ(outcome->lock.renamed, input.renamed);
  EXPECT_EQ(outcome->lock.ack_log, input.ack_log);
  EXPECT_TRUE(capture.contains("lock migrated to the current format and digest scheme")) << capture.text();
  EXPECT_TRUE(capture.contains("reattested=2")) << capture.text();
  EXPECT_TRUE(capture.contains("dropped=1")) << capture.text();
  // Equal digests do not spare an entry here: a gets the new stamp although its characters match,
  // and the message for unchanged entries must not appear.
  EXPECT_FALSE(capture.contains("already acked")) << capture.text();
  EXPECT_TRUE(render_lock(outcome->lock));
}

TEST(ApplyAckPlan, MigrationOfVanishedEntriesStillChangesTheLock) {
  LockFile lock = version_one_lock();
  // The file version is current, so the old digest scheme alone is enough to make this lock stale.
  lock.version = 2;  // scheme 1 with a flow as well
  lock.flows["f"] = stored_flow('1');
  AckOptions options = kNew;
  options.all = true;
  auto outcome = apply_ack_plan(lock, AckPlan{}, {}, options);
  ASSERT_TRUE(outcome) << outcome.error().display();
  EXPECT_TRUE(outcome->acked.empty());
  EXPECT_TRUE(outcome->reattested.empty());
  // The plan is empty, so every entry goes. Symbols and flows are reported together in one list.
  EXPECT_EQ(outcome->dropped, (std::vector<std::string>{"a", "b", "c", "f"}));
  EXPECT_TRUE(outcome->migrated);
  // Nothing was acknowledged, yet the lock must be written, because the migration itself altered
  // it. A check of `acked` alone would miss this.
  EXPECT_TRUE(outcome->changes_lock());
  EXPECT_EQ(render_lock(outcome->lock).value(), "version = 2\ndigest_scheme = 2\n");
}

TEST(ApplyAckPlan, EmptyStaleLockMigratesWhenSomethingIsNamed) {
  LockFile lock;
  lock.version = 1;
  lock.digest_scheme = 1;
  AckPlan plan;
  plan.symbols["a"] = planned('1');
  tolv::log::LogCapture capture("warn");
  // Neither `all` nor a migration of entries is needed, as there is nothing old to re-attest. The
  // same call on a stale lock with entries would be refused.
  auto outcome = apply_ack_plan(lock, plan, {"a"}, kNew);
  ASSERT_TRUE(outcome) << outcome.error().display();
  EXPECT_TRUE(outcome->migrated);
  EXPECT_EQ(outcome->acked, (std::vector<std::string>{"a"}));
  EXPECT_EQ(outcome->lock.version, 2u);
  EXPECT_TRUE(capture.contains("reattested=0")) << capture.text();
  EXPECT_TRUE(capture.contains("dropped=0")) << capture.text();
}

// Each event of an acknowledgement under its target, with its fields.
TEST(ApplyAckPlan, EventsNameTheirTargetAndFields) {
  LockFile lock;
  // With scheme 1 the first acknowledgement is a migration: B is covered by the plan and `gone` is
  // not, hence one re-attested and one dropped. The flow f is new and gets in because it is named.
  lock.digest_scheme = 1;
  lock.symbols["A"] = stored('1');
  lock.symbols["gone"] = stored('2');
  tolv::log::LogCapture capture("debug");
  ASSERT_TRUE(rekey_lock_entry(lock, "A", "B"));
  record_rename(lock, "A", "B", "Ada", "t", "moved");
  AckPlan plan;
  plan.symbols["B"] = planned('1');
  plan.flows["f"] = planned_flow('1');
  AckOptions options = kNew;
  options.all = true;
  auto migrated = apply_ack_plan(lock, plan, {"f"}, options);
  ASSERT_TRUE(migrated) << migrated.error().display();
  // Repeating the request on the returned lock finds equal digests and contracts, which brings out
  // the two messages for unchanged entries. `all` is not needed, since that lock is now current.
  auto again = apply_ack_plan(migrated->lock, plan, {"B", "f"}, kNew);
  ASSERT_TRUE(again) << again.error().display();
  for (const char* line : {
           "tolv_lock::file: lock entry re-keyed by rename old=\"A\" new=\"B\"",
           "tolv_lock::file: rename recorded in the ack log old=\"A\" new=\"B\" actor=\"Ada\"",
           "tolv_lock::plan: lock migrated to the current format and digest scheme reattested=1 dropped=1",
           "tolv_lock::plan: ack recorded symref=\"B\"",
           "tolv_lock::plan: flow ack recorded flow=\"f\"",
           "tolv_lock::plan: already acked at these digests symref=\"B\"",
           "tolv_lock::plan: already acked at these contracts flow=\"f\"",
       }) {
    EXPECT_TRUE(capture.contains(line)) << line << "\n" << capture.text();
  }
}

TEST(ReplayAck, RepeatsTheAcknowledgementOnAnotherTipsLock) {
  // A request carries all that is needed to repeat the acknowledgement: plan, names, options and,
  // if there was one, the rename.
  AckRequest request;
  request.plan.symbols["b"] = planned('2');
  request.names = {"b"};
  request.options = kNew;

  LockFile theirs;
  theirs.symbols["a"] = stored('1');
  const std::string their_text = render_lock(theirs).value();
  auto replayed = replay_ack(their_text, request, "quorvel.lock");
  ASSERT_TRUE(replayed);
  auto lock = parse_lock(*replayed, "quorvel.lock").value();
  // The other lock's own entry survives with its old stamp, and only b is added from the request.
  EXPECT_EQ(lock.symbols.at("a"), stored('1'));
  EXPECT_EQ(lock.symbols.at("b").acked_by, kNew.actor);

  // Already there: the other tip's bytes come back as they are.
  EXPECT_EQ(replay_ack(*replayed, request, "quorvel.lock"), replayed);
  // No lock at the tip: the acknowledgement alone.
  auto fresh = replay_ack(std::nullopt, request, "quorvel.lock");
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(parse_lock(*fresh, "quorvel.lock").value().symbols.contains("b"));

  // Where it cannot apply, it gives up rather than overwrite.
  EXPECT_FALSE(replay_ack(std::string("version = 7\n"), request, "quorvel.lock"));
  LockFile stale = theirs;
  // The entry a makes this lock stale with something to re-attest, and the request does not set
  // `all`, so the acknowledgement is refused and there is no text to return.
  stale.digest_scheme = 1;
  EXPECT_FALSE(replay_ack(render_lock(stale).value(), request, "quorvel.lock"));
  AckRequest rename = request;
  // The lock has no entry called `missing`, so the re-keying fails and the whole replay is given
  // up, even though b alone could have been acknowledged.
  rename.rename = AckRename{"missing", "b2", "moved"};
  EXPECT_FALSE(replay_ack(their_text, rename, "quorvel.lock"));
}

TEST(ReplayAck, CarriesTheRenameIntoTheNewLock) {
  AckRequest request;
  // The rename must be applied before the acknowledgement. In the reverse order a2 would be
  // created with a new stamp, and moving a onto it would then be refused because the target is
  // taken.
  request.rename = AckRename{"a", "a2", "moved"};
  request.plan.symbols["a2"] = planned('1');
  request.names = {"a2"};
  request.options = kNew;
  LockFile theirs;
  theirs.symbols["a"] = stored('1');
  auto replayed = replay_ack(render_lock(theirs).value(), request, "quorvel.lock");
  ASSERT_TRUE(replayed);
  auto lock = parse_lock(*replayed, "quorvel.lock").value();
  EXPECT_FALSE(lock.symbols.contains("a"));
  // Same digests under the new key: the moved entry keeps its attestation.
  EXPECT_EQ(lock.symbols.at("a2"), stored('1'));
  EXPECT_EQ(lock.renamed.at("a"), "a2");
  ASSERT_EQ(lock.ack_log.size(), 1u);
  // Actor and time come from the request's options, but the reason comes from the rename: "moved",
  // not the "reviewed" of the acknowledgement.
  EXPECT_EQ(lock.ack_log[0], (AckLogEntry{AckLogKind::Rename, "a", "a2", kNew.actor, kNew.at, "moved"}));
}

}  // namespace
}  // namespace tolv::lock
