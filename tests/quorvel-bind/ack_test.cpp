/*
 * Exercises the planning of an ack: plan_ack takes a bind outcome, the directory of quorvel.lock
 * and a request, and returns either a new lock with a replayable plan or an AckError. Most tests
 * share the outcome built by shop() and vary the request, the lock on disk or a few symbols.
 * Digests come from single letters, so an expected digest shows which symbol and facet it was
 * taken from. Planning leaves the lock on disk as it was; a test that needs a lock writes it
 * itself. The last tests compare AckIndex with plain scans and run a full round of bind, ack, edit
 * and bind.
 */
#include "quorvel/bind/ack.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "tolv/base/digest.hpp"
#include "tolv/lock/render.hpp"
#include "tolv/log/receiver.hpp"

namespace quorvel::bind {
namespace {

namespace lock = tolv::lock;
using Kind = AckError::Kind;

const std::string kActor = "Ada <ada@example.com>";
const std::string kAt = "2026-03-01T10:00:00Z";

// The digest a character stands for, and its text.
FacetDigest digest(char c) { return tolv::base::blake3(std::string_view(&c, 1)); }
std::string dg(char c) { return digest_text(digest(c)); }

// A symbol in `path` of `live`.
LiveSymbol sym(LiveSymbols& live, std::string_view path, char body = 'b', std::uint8_t fidelity = 3,
               std::vector<std::string> inexact = {}, char contract = 'c') {
  // Only Body, contract, fidelity, the Body hole and the file vary between calls; sig, doc and
  // attr get the same letters for every symbol.
  LiveSymbol s;
  s.sig = digest('s');
  s.body = digest(body);
  s.doc = digest('d');
  s.attr = digest('a');
  s.contract = digest(contract);
  for (const std::string& word : inexact) {
    // Other words are ignored, so a symbol can be made inexact here only through its Body.
    if (word == "body") s.set_hole(LiveFacet::Body);
  }
  // The file reference comes from add_path on `live`, so the symbol belongs in that same table.
  s.file = live.add_path(path);
  s.fidelity = fidelity;
  return s;
}

// The lock entry acked with the symbol's digests; where it lives is not recorded.
lock::SymbolEntry entry_of(const LiveSymbol& s);
// The path does not reach the entry, since only digests are copied: two calls with the same body
// letter give equal entries whatever their paths. The rename tests build on this, as an entry made
// for src/old.rs with 'r' has the Body of the live f2.
lock::SymbolEntry entry_of(std::string_view path, char body = 'b') {
  LiveSymbols scratch;
  return entry_of(sym(scratch, path, body));
}

// The defaults describe a row that can be acked: Must, rank 2, no reason. A test states only what
// departs from that.
BindingRow row(std::string entity, BindingRole role, std::optional<std::string> identity,
               BindingStatus status = BindingStatus::Must, std::uint8_t rank = 2,
               std::optional<std::string> reason = std::nullopt) {
  BindingRow r;
  r.entity = std::move(entity);
  r.role = role;
  r.identity = std::move(identity);
  r.status = status;
  r.rank = rank;
  r.reason = std::move(reason);
  return r;
}

using R = BindingRole;
using S = BindingStatus;

// A small repository's binding: symbols at every strength, a flow with a contract and
// its shape, contracts with no and two Must shapes, a name that is both a flow and a
// contract, and a Markdown section.
BindOutcome shop() {
  BindOutcome o;
  auto& live = o.live.symbols;
  // f keeps the default letters, 'b' for Body and 'c' for contract. The other Body letters differ
  // from it and from one another, so a rename between two of these symbols fails the Body check.
  live["src/a.rs::f"] = sym(o.live, "src/a.rs");
  live["src/a.rs::g"] = sym(o.live, "src/a.rs", 'g');
  // h is live but no row below names it, so a path ack has to skip it.
  live["src/a.rs::h"] = sym(o.live, "src/a.rs", 'h');
  live["src/a.rs::hole"] = sym(o.live, "src/a.rs", 'o', 3, {"body"});
  // The contract letters C, D and W are used once each, which lets the flow tests tell c, c2 and
  // Wire apart by digest alone.
  live["src/b.rs::c"] = sym(o.live, "src/b.rs", 'k', 3, {}, 'C');
  live["src/b.rs::c2"] = sym(o.live, "src/b.rs", 'l', 3, {}, 'D');
  live["src/w.rs::Wire"] = sym(o.live, "src/w.rs", 'w', 3, {}, 'W');
  // Fidelity 1 is too low for Exact facets, so p is refused although its row is Must.
  live["src/py.py::p"] = sym(o.live, "src/py.py", 'p', 1);
  live["src/z.rs::lone"] = sym(o.live, "src/z.rs", 'z');
  // The live key joins file and section with #, while the row for node/docs says docs/g.md::setup.
  // Acking the section works only if the lookup treats the two spellings as one identity.
  live["docs/g.md#setup"] = sym(o.live, "docs/g.md", 'm', 4);
  // Most flows here differ from flow/checkout in one respect: nocons lacks a consumer, twice has
  // two Must consumers, bare names no contract and shapeless names one that has no shape row. The
  // May shape of contract/none does not count towards its Must rows.
  o.rows = {
      row("node/core", R::Owns, "src/a.rs::f"),
      row("node/core", R::Owns, "src/a.rs::g", S::May),
      row("node/edge", R::Ref, "src/a.rs::g", S::Unknown),
      row("node/core", R::Owns, "src/a.rs::hole"),
      row("node/core", R::Owns, "src/py.py::p"),
      row("node/core", R::Owns, "src/z.rs::lone", S::Must, 4, "unseen-remainder"),
      row("flow/checkout", R::Producer, "src/a.rs::f"),
      row("flow/checkout", R::Consumer, "src/b.rs::c"),
      row("contract/wire", R::Shape, "src/w.rs::Wire"),
      row("contract/two", R::Shape, "src/w.rs::Wire"),
      row("contract/two", R::Shape, "src/b.rs::c"),
      row("contract/none", R::Shape, "src/w.rs::Wire", S::May),
      row("flow/dual", R::Producer, "src/a.rs::f"),
      row("flow/dual", R::Consumer, "src/b.rs::c"),
      row("contract/dual", R::Shape, "src/w.rs::Wire"),
      row("flow/bare", R::Producer, "src/a.rs::f"),
      row("flow/bare", R::Consumer, "src/b.rs::c"),
      row("flow/nocons", R::Producer, "src/a.rs::f"),
      row("flow/twice", R::Producer, "src/a.rs::f"),
      row("flow/twice", R::Consumer, "src/b.rs::c"),
      row("flow/twice", R::Consumer, "src/b.rs::c2"),
      row("flow/shapeless", R::Producer, "src/a.rs::f"),
      row("flow/shapeless", R::Consumer, "src/b.rs::c"),
      row("node/docs", R::Owns, "docs/g.md::setup"),
  };
  // flow/bare is left out on purpose of the test data: a flow without a contract and a flow whose
  // contract has no shape must behave differently in the log.
  o.contracts["flow/checkout"] = EntityContract{"contract/wire", std::nullopt};
  o.contracts["flow/dual"] = EntityContract{"contract/wire", std::nullopt};
  o.contracts["flow/twice"] = EntityContract{"contract/wire", std::nullopt};
  o.contracts["flow/shapeless"] = EntityContract{"contract/ghost", std::nullopt};
  return o;
}

// Renames and `all` keep their defaults; tests that need them set them on the returned request.
AckRequest request(std::vector<std::string> targets, std::optional<std::string> reason = "reviewed") {
  AckRequest r;
  r.targets = std::move(targets);
  r.acked_by = kActor;
  r.acked_at = kAt;
  r.reason = std::move(reason);
  return r;
}

lock::SymbolEntry entry_of(const LiveSymbol& s) {
  lock::SymbolEntry e;
  e.sig = digest_text(s.sig);
  e.body = digest_text(s.body);
  e.doc = digest_text(s.doc);
  e.attr = digest_text(s.attr);
  e.contract = digest_text(s.contract);
  // Actor, time and reason differ from what request() supplies, so an entry that was acked again
  // can be told from one that was merely kept or moved.
  e.acked_by = "Old <old@example.com>";
  e.acked_at = "2025-01-01T00:00:00Z";
  e.reason = "first";
  return e;
}

// ASSERT needs a function returning void, which is why this is a helper even for the RenameFixture
// constructor. A failure leaves only this function; the caller runs on.
void write_lock(const tolv::testing::TempDir& dir, const lock::LockFile& file) {
  auto text = lock::render_lock(file);
  ASSERT_TRUE(text.has_value()) << text.error().display();
  dir.write("quorvel.lock", *text);
}

// Keys come out in the map's iteration order, so the expected lists in the tests are written in
// ascending order.
std::vector<std::string> keys_of(const auto& map) {
  std::vector<std::string> out;
  for (const auto& entry : map) out.push_back(entry.first);
  return out;
}

// Gives the refusal as text, for the places where it is compared as a message or nested as the
// `why` of a rename error.
std::string refused(std::string_view target, std::vector<std::string> lines) {
  return AckError::refused(std::string(target), std::move(lines)).display();
}

TEST(AckError, DisplaysTheStableTextsAndOnlyAnIoLockErrorHasASource) {
  const lock::LockError io = lock::LockError::io("read", "quorvel.lock", std::make_error_code(std::errc::io_error));
  const lock::LockError parse = lock::LockError::parse("quorvel.lock", "bad");
  // A default plan error is the one for a request that names nothing, as the last case shows.
  lock::AckPlanError empty;
  struct Case {
    AckError error;
    std::string display;
  };
  const std::vector<Case> cases = {
      {AckError::reason_required(),
       "E-ACK-REASON: quorvel ack needs a reason; rerun with --reason \"why the current state is acknowledged\""},
      {AckError::resolve("x/y", "no way"), "E-ACK-RESOLVE: `x/y`: no way"},
      {AckError::refused("t", {"one", "two"}), "E-ACK-REFUSED: t cannot be acked:\n  one\n  two"},
      {AckError::rename("a::x", "a::y", "why"), "E-ACK-RENAME: a::x -> a::y: why"},
      {AckError::of_lock(io), io.display()},
      {AckError::of_lock(parse), parse.display()},
      {AckError::of_plan(empty), "E-ACK-EMPTY: name a symref or path, or pass --all"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    // A source is expected only for a lock error that wraps an I/O failure. The parse case has
    // Kind::Lock too, but its inner kind differs from that of `io`, so it must report none.
    EXPECT_EQ(c.error.source().has_value(), c.error.kind == Kind::Lock && c.error.lock.kind == io.kind)
        << c.display;
  }
  EXPECT_EQ(AckError::of_lock(io).source(), std::make_error_code(std::errc::io_error));
}

TEST(PlanAck, ANoUsableReasonIsRefusedBeforeTheLockIsRead) {
  const tolv::testing::TempDir dir;
  // With an unreadable lock in place, a reason check that ran after loading would surface as
  // Kind::Lock instead of ReasonRequired.
  dir.write("quorvel.lock", "this is not a lock ]]");
  const BindOutcome outcome = shop();
  // Blank means more than ASCII blanks: U+3000 and U+00A0 are Unicode spaces, and the last value
  // is a pair of bytes that is not valid UTF-8.
  const std::vector<std::optional<std::string>> reasons = {
      std::nullopt, "", " \t\n ", "\u3000", "\u3000 \u00a0", std::string("\xff\xfe", 2)};
  for (const auto& reason : reasons) {
    AckRequest r = request({"src/a.rs::f"}, reason);
    // The rename would be refused as well, so this also puts the reason check ahead of the rename
    // checks.
    r.renames = {{"src/old.rs::f", "src/a.rs::f"}};
    auto planned = plan_ack(outcome, dir.path(), r);
    ASSERT_FALSE(planned.has_value());
    EXPECT_EQ(planned.error().kind, Kind::ReasonRequired) << reason.value_or("(none)");
  }
  // The counterpart to the loop: with a usable reason the same directory does fail on its lock,
  // which shows that the loop really stopped earlier.
  auto planned = plan_ack(outcome, dir.path(), request({"src/a.rs::f"}, "ok"));
  ASSERT_FALSE(planned.has_value());
  EXPECT_EQ(planned.error().kind, Kind::Lock);
  EXPECT_TRUE(planned.error().display().starts_with("E-LOCK-PARSE: ")) << planned.error().display();
  EXPECT_FALSE(planned.error().source().has_value());
}

TEST(PlanAck, TheReasonIsRecordedUntrimmed) {
  const tolv::testing::TempDir dir;
  // Leading blanks, quotes, a line break and a trailing U+3000 must all survive. Blanks matter
  // only when deciding whether a reason is usable, not when storing it.
  const std::string reason = "  \"checked\"\nby hand \u3000";
  auto planned = plan_ack(shop(), dir.path(), request({"src/a.rs::f"}, reason));
  ASSERT_TRUE(planned.has_value()) << planned.error().display();
  EXPECT_EQ(planned->lock.symbols.at("src/a.rs::f").reason, reason);
  EXPECT_EQ(planned->replay.options.reason, reason);
  EXPECT_EQ(planned->replay.options.actor, kActor);
  EXPECT_EQ(planned->replay.options.at, kAt);
  // There is no quorvel.lock in this directory, so there is no text the plan was based on.
  // Planning starts from an empty lock instead of failing.
  EXPECT_FALSE(planned->planned_on.has_value());
}

TEST(PlanAck, ResolvesTargetsInOrderOfEntityKeySymrefAnchorAndPath) {
  const tolv::testing::TempDir dir;
  const BindOutcome outcome = shop();
  struct Case {
    std::string target;
    std::vector<std::string> acked;  // empty: `error` is expected
    std::string error = {};
  };
  const std::string not_found = "not a bound entity anchor, a symref or a path with symbols";
  // A bare key tries flows before contracts: `dual` gives the flow, and contract/dual has to be
  // spelled out. A full node anchor gets its own message, while the bare `core` is simply not
  // found. A target with :: counts as a symref even if its file is unknown, but one with # does so
  // only when the file has live sections, hence the different errors for docs/g.md#gone and
  // docs/other.md#setup.
  const std::vector<Case> cases = {
      {"flow/checkout", {"flow/checkout", "src/a.rs::f", "src/b.rs::c"}},
      {"checkout", {"flow/checkout", "src/a.rs::f", "src/b.rs::c"}},
      {"dual", {"flow/dual", "src/a.rs::f", "src/b.rs::c"}},
      {"contract/dual", {"src/w.rs::Wire"}},
      {"wire", {"src/w.rs::Wire"}},
      {"node/core", {}, "E-ACK-RESOLVE: `node/core`: a node or claim is not digest-locked wholesale; ack a flow, "
                        "a contract or a symref"},
      {"core", {}, "E-ACK-RESOLVE: `core`: " + not_found},
      {"flow/ghost", {}, "E-ACK-RESOLVE: `flow/ghost`: " + not_found},
      {"src/a.rs::f", {"src/a.rs::f"}},
      {"src/nowhere.rs::f", {}, refused("src/nowhere.rs::f", {"src/nowhere.rs::f: no such symbol in the walk"})},
      {"docs/g.md#setup", {"docs/g.md#setup"}},
      {"docs/g.md#gone", {}, refused("docs/g.md#gone", {"docs/g.md#gone: no such symbol in the walk"})},
      {"docs/other.md#setup", {}, "E-ACK-RESOLVE: `docs/other.md#setup`: " + not_found},
      {"src/a.rs", {"src/a.rs::f"}},
      {"src", {}, "E-ACK-RESOLVE: `src`: " + not_found},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    auto planned = plan_ack(outcome, dir.path(), request({c.target}));
    if (c.acked.empty()) {
      ASSERT_FALSE(planned.has_value());
      EXPECT_EQ(planned.error().display(), c.error);
      continue;
    }
    ASSERT_TRUE(planned.has_value()) << planned.error().display();
    EXPECT_EQ(planned->acked, c.acked);
    // The replay holds the resolved names, not the typed target: `wire` is kept as src/w.rs::Wire,
    // and `checkout` as the flow followed by its two ends.
    EXPECT_EQ(planned->replay.names, c.acked);
  }
}

TEST(AckSymbol, RefusesInCheckOrder) {
  BindOutcome outcome = shop();
  outcome.live.symbols["src/a.rs::bare"] = sym(outcome.live, "src/a.rs");
  // q has two defects, low fidelity and a Body hole. Its expected line mentions fidelity only,
  // which fixes that fidelity is checked before holes.
  outcome.live.symbols["src/py.py::q"] = sym(outcome.live, "src/py.py", 'q', 1, {"body"});
  outcome.rows.push_back(row("node/core", R::Owns, "src/py.py::q"));
  // Built after the last change to the outcome: the index hands out pointers to its rows, and a
  // later push_back could move them.
  const AckIndex index(outcome);
  struct Case {
    std::string symref;
    std::vector<std::string> lines;
  };
  // Order of the checks: the symbol must be live, then bound, then have rows strong enough, then
  // be Exact. Each weak row adds a line, so g reports both its May and its Unknown row. The row of
  // `lone` is Must and is still refused, with its reason shown in parentheses.
  const std::vector<Case> cases = {
      {"src/a.rs::gone", {"src/a.rs::gone: no such symbol in the walk"}},
      {"src/a.rs::bare", {"src/a.rs::bare: bound by no entity"}},
      {"src/a.rs::g", {"node/core owns src/a.rs::g may", "node/edge ref src/a.rs::g unknown"}},
      {"src/z.rs::lone", {"node/core owns src/z.rs::lone must (unseen-remainder)"}},
      {"src/py.py::p", {"src/py.py::p: facets are not Exact (fidelity)"}},
      {"src/py.py::q", {"src/py.py::q: facets are not Exact (fidelity)"}},
      {"src/a.rs::hole", {"src/a.rs::hole: facets are not Exact (unseen-remainder)"}},
  };
  for (const Case& c : cases) {
    // "typed" stands in for the user's own wording. It heads the refusal, while the lines below it
    // name the symref that was examined.
    auto got = ack_symbol(index, c.symref, "typed");
    ASSERT_FALSE(got.has_value()) << c.symref;
    EXPECT_EQ(got.error(), AckError::refused("typed", c.lines)) << c.symref;
  }
  auto good = ack_symbol(index, "src/a.rs::f", "typed");
  ASSERT_TRUE(good.has_value());
  // The result points into the outcome's live table and is no copy, so it is valid only as long as
  // the outcome.
  EXPECT_EQ(*good, &outcome.live.symbols.at("src/a.rs::f"));
}

TEST(PlanAck, AContractNeedsExactlyOneMustShapeRow) {
  const tolv::testing::TempDir dir;
  for (const auto& [target, n] : std::vector<std::pair<std::string, int>>{{"contract/two", 2}, {"none", 0}}) {
    auto planned = plan_ack(shop(), dir.path(), request({target}));
    ASSERT_FALSE(planned.has_value());
    // The heading repeats the target as typed and the line uses the full key. For `none` that
    // gives a refusal of `none` whose line begins with contract/none has 0.
    const std::string key = target.starts_with("contract/") ? target : "contract/" + target;
    EXPECT_EQ(planned.error(),
              AckError::refused(target, {key + " has " + std::to_string(n) + " Must shape rows, need one"}));
  }
}

TEST(PlanAck, AFlowAckPlansBothEndsAndTheFlowWithTheShapeDigest) {
  const tolv::testing::TempDir dir;
  tolv::log::LogCapture capture("debug");
  auto planned = plan_ack(shop(), dir.path(), request({"checkout"}));
  ASSERT_TRUE(planned.has_value()) << planned.error().display();
  const lock::AckPlan& plan = planned->replay.plan;
  EXPECT_EQ(keys_of(plan.symbols), (std::vector<std::string>{"src/a.rs::f", "src/b.rs::c"}));
  ASSERT_EQ(keys_of(plan.flows), std::vector<std::string>{"flow/checkout"});
  const lock::PlannedFlow& flow = plan.flows.at("flow/checkout");
  // A flow end holds its symref, its own contract digest and the digest of the shape. The producer
  // f gives 'c'; the shape is reached from flow/checkout over contract/wire to its one Must row,
  // Wire, which gives 'W'. The consumer below carries the same 'W'.
  EXPECT_EQ(flow.producer, (lock::FlowEnd{"src/a.rs::f", dg('c'), dg('W')}));
  EXPECT_EQ(flow.consumer, (lock::FlowEnd{"src/b.rs::c", dg('C'), dg('W')}));
  EXPECT_EQ(planned->lock.flows.at("flow/checkout").producer, flow.producer);
  EXPECT_TRUE(plan.symbols.at("src/a.rs::f").targets.empty());
  EXPECT_FALSE(capture.contains("contract shape is not Exact")) << capture.text();
}

TEST(PlanAck, AFlowWithoutAnExactShapeRecordsNoShapeDigest) {
  const tolv::testing::TempDir dir;
  struct Case {
    std::string target;
    bool warns;
  };
  // Neither flow is refused for its missing shape. shapeless names contract/ghost, which has no
  // shape row, so the gap is logged; bare names no contract, so there is nothing to warn about.
  for (const Case& c : std::vector<Case>{{"shapeless", true}, {"bare", false}}) {
    SCOPED_TRACE(c.target);
    tolv::log::LogCapture capture("debug");
    auto planned = plan_ack(shop(), dir.path(), request({c.target}));
    ASSERT_TRUE(planned.has_value()) << planned.error().display();
    const lock::PlannedFlow& flow = planned->replay.plan.flows.at("flow/" + c.target);
    EXPECT_FALSE(flow.producer.shape_contract.has_value());
    EXPECT_FALSE(flow.consumer.shape_contract.has_value());
    EXPECT_EQ(capture.contains("quorvel_bind::ack: contract shape is not Exact; the ack records no shape digest "
                               "flow=\"flow/shapeless\" contract=\"contract/ghost\""),
              c.warns)
        << capture.text();
  }
}

TEST(PlanAck, FlowEndsThatCannotBeResolvedRefuseTheFlow) {
  const tolv::testing::TempDir dir;
  struct Case {
    std::string target;
    std::string line;
  };
  // `twice` binds c and c2 at Must, and without a lock nothing says which was acked before. The
  // --all test further down records c2 in a lock, and there the same flow is accepted.
  const std::vector<Case> cases = {
      {"nocons", "flow/nocons has no consumer row"},
      {"twice", "the consumer end binds 2 identities and not the acked one (may-only-owner)"},
  };
  for (const Case& c : cases) {
    auto planned = plan_ack(shop(), dir.path(), request({c.target}));
    ASSERT_FALSE(planned.has_value()) << c.target;
    EXPECT_EQ(planned.error(), AckError::refused(c.target, {c.line}));
  }
}

TEST(PlanAck, PathAcksEveryQualifyingSymbolAndLogsTheOthers) {
  const tolv::testing::TempDir dir;
  tolv::log::LogCapture capture("debug");
  // The path is given twice and also covers the symref, yet f must appear once in the acked list,
  // the plan and the lock.
  auto planned = plan_ack(shop(), dir.path(), request({"src/a.rs", "src/a.rs::f", "src/a.rs"}));
  ASSERT_TRUE(planned.has_value()) << planned.error().display();
  EXPECT_EQ(planned->acked, std::vector<std::string>{"src/a.rs::f"});
  EXPECT_EQ(keys_of(planned->replay.plan.symbols), std::vector<std::string>{"src/a.rs::f"});
  EXPECT_EQ(keys_of(planned->lock.symbols), std::vector<std::string>{"src/a.rs::f"});
  // Three different grounds for skipping: g has only May and Unknown rows, h has no row at all,
  // and hole has an inexact Body. None of them fails the request, because f qualifies.
  for (const char* skipped : {"src/a.rs::g", "src/a.rs::h", "src/a.rs::hole"}) {
    EXPECT_TRUE(capture.contains(std::string("path ack skips a symbol that is not Must and Exact symref=\"") +
                                 skipped + "\""))
        << skipped << capture.text();
  }

  // The only live symbol of src/py.py is p, which lacks the fidelity. A path where no symbol
  // qualifies is refused rather than planned as an empty ack.
  auto none = plan_ack(shop(), dir.path(), request({"src/py.py"}));
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), AckError::refused("src/py.py", {"no symbol of the file is bound at Must with Exact facets"}));
}

TEST(PlanAck, NothingNamedEndsInTheLocksNothingToAck) {
  const tolv::testing::TempDir dir;
  tolv::log::LogCapture capture("info");
  auto planned = plan_ack(shop(), dir.path(), request({}));
  ASSERT_FALSE(planned.has_value());
  EXPECT_EQ(planned.error(), AckError::of_plan(lock::AckPlanError{}));
  EXPECT_EQ(planned.error().display(), "E-ACK-EMPTY: name a symref or path, or pass --all");

  auto one = plan_ack(shop(), dir.path(), request({"src/a.rs::f"}));
  ASSERT_TRUE(one.has_value());
  // The capture was opened at info, so this summary must not sink to debug.
  EXPECT_TRUE(capture.contains("quorvel_bind::ack: ack planned acked=1 renamed=0")) << capture.text();
}

// A lock holding the acked f, and the live symbol it was renamed to.
struct RenameFixture {
  tolv::testing::TempDir dir;
  BindOutcome outcome = shop();
  lock::LockFile file;

  RenameFixture() {
    // f2 has the Body letter 'r' of the lock's src/old.rs::f and a Must row, which makes it the
    // one valid new anchor for that entry.
    outcome.live.symbols["src/a.rs::f2"] = sym(outcome.live, "src/a.rs", 'r');
    outcome.rows.push_back(row("node/core", R::Owns, "src/a.rs::f2"));
    // src/old.rs::f is not in the live symbols, so its entry is open to a rename.
    file.symbols["src/old.rs::f"] = entry_of("src/old.rs", 'r');
    // h is both live and locked. It serves as an old anchor that still exists and as a new anchor
    // that is already taken.
    file.symbols["src/a.rs::h"] = entry_of("src/a.rs", 'h');
    // Written last, once the entries are in. A test that changes `file` afterwards has to write it
    // again.
    write_lock(dir, file);
  }
};

TEST(PlanAck, RenameChecksRunInOrder) {
  RenameFixture fx;
  struct Case {
    std::string old_anchor;
    std::string new_anchor;
    std::string why;
  };
  // Most pairs would fail a later check too, which is what pins the order. In the second,
  // src/nowhere.rs::x is not live, but the old anchor is judged first. In the third, h is also
  // unbound, but its existing entry is found first. In the fourth, Body 'g' differs from 'r' too,
  // but the weak rows come first. The last passes everything up to the Body comparison, 'b'
  // against 'r'.
  const std::vector<Case> cases = {
      {"src/none.rs::x", "src/a.rs::f2", "the lock has no entry for the old anchor"},
      {"src/a.rs::h", "src/nowhere.rs::x", "the old anchor still exists, so this is not a rename"},
      {"src/old.rs::f", "src/a.rs::h", "the new anchor already has an entry"},
      {"src/old.rs::f", "src/a.rs::g",
       refused("src/a.rs::g", {"node/core owns src/a.rs::g may", "node/edge ref src/a.rs::g unknown"})},
      {"src/old.rs::f", "src/a.rs::f", "the Body of the new anchor differs from the acked Body"},
  };
  for (const Case& c : cases) {
    AckRequest r = request({});
    r.renames = {{c.old_anchor, c.new_anchor}};
    auto planned = plan_ack(fx.outcome, fx.dir.path(), r);
    ASSERT_FALSE(planned.has_value()) << c.why;
    EXPECT_EQ(planned.error(), AckError::rename(c.old_anchor, c.new_anchor, c.why));
  }
  AckRequest r = request({});
  r.renames = {{"src/old.rs::f", "src/a.rs::g"}};
  EXPECT_EQ(plan_ack(fx.outcome, fx.dir.path(), r).error().display(),
            "E-ACK-RENAME: src/old.rs::f -> src/a.rs::g: E-ACK-REFUSED: src/a.rs::g cannot be acked:\n"
            "  node/core owns src/a.rs::g may\n  node/edge ref src/a.rs::g unknown");
}

TEST(PlanAck, ARenameAloneReKeysTheLockWithoutApplyingAPlan) {
  RenameFixture fx;
  const std::string before = fx.dir.read("quorvel.lock");
  AckRequest r = request({}, " moved ");
  r.renames = {{"src/old.rs::f", "src/a.rs::f2"}};
  tolv::log::LogCapture capture("debug");
  auto planned = plan_ack(fx.outcome, fx.dir.path(), r);
  ASSERT_TRUE(planned.has_value()) << planned.error().display();
  // With no target given, the renamed anchor itself is reported as acked. Once a target is
  // present, as in ARenameWithATargetAcksBoth, only that target is listed.
  EXPECT_EQ(planned->acked, std::vector<std::string>{"src/a.rs::f2"});
  EXPECT_EQ(planned->renamed, r.renames);
  EXPECT_TRUE(planned->reattested.empty());
  EXPECT_TRUE(planned->dropped.empty());
  EXPECT_EQ(keys_of(planned->lock.symbols), (std::vector<std::string>{"src/a.rs::f2", "src/a.rs::h"}));
  // The entry moved as acked; nothing re-stamped it.
  EXPECT_EQ(planned->lock.symbols.at("src/a.rs::f2"), fx.file.symbols.at("src/old.rs::f"));
  EXPECT_EQ(planned->lock.renamed.at("src/old.rs::f"), "src/a.rs::f2");
  // A rename is logged in the lock with the request's actor, time and untrimmed reason, although
  // the moved entry keeps those of its first ack.
  ASSERT_EQ(planned->lock.ack_log.size(), 1u);
  EXPECT_EQ(planned->lock.ack_log[0], (lock::AckLogEntry{lock::AckLogKind::Rename, "src/old.rs::f", "src/a.rs::f2",
                                                         kActor, kAt, " moved "}));
  // This event belongs to applying a plan, a step that a request with renames alone must not
  // reach.
  EXPECT_FALSE(capture.contains("ack recorded")) << capture.text();
  EXPECT_TRUE(capture.contains("ack planned acked=1 renamed=1")) << capture.text();
  // planned_on is the exact text of the lock that the plan was made from.
  EXPECT_EQ(planned->planned_on, before);
  ASSERT_TRUE(planned->replay.rename.has_value());
  EXPECT_EQ(planned->replay.rename->new_symref, "src/a.rs::f2");
  EXPECT_EQ(fx.dir.read("quorvel.lock"), before);
}

TEST(PlanAck, AFailureAfterARenameKeepsNothing) {
  RenameFixture fx;
  const std::string before = fx.dir.read("quorvel.lock");
  // The rename is valid and the target is not: g has no Must row. The request fails as a whole,
  // with the target's error.
  AckRequest r = request({"src/a.rs::g"});
  r.renames = {{"src/old.rs::f", "src/a.rs::f2"}};
  auto planned = plan_ack(fx.outcome, fx.dir.path(), r);
  ASSERT_FALSE(planned.has_value());
  EXPECT_EQ(planned.error().kind, Kind::Refused);
  // Renames run one after another on the same working lock, and before targets. The first has
  // already moved src/old.rs::f, so the second finds no entry and its error comes ahead of the
  // refusal of g.
  r.renames.push_back({"src/old.rs::f", "src/a.rs::f"});
  EXPECT_EQ(plan_ack(fx.outcome, fx.dir.path(), r).error().why, "the lock has no entry for the old anchor");
  EXPECT_EQ(fx.dir.read("quorvel.lock"), before);
}

TEST(PlanAck, ARenameWithATargetAcksBoth) {
  RenameFixture fx;
  AckRequest r = request({"src/a.rs::f"});
  r.renames = {{"src/old.rs::f", "src/a.rs::f2"}};
  auto planned = plan_ack(fx.outcome, fx.dir.path(), r);
  ASSERT_TRUE(planned.has_value()) << planned.error().display();
  EXPECT_EQ(planned->acked, std::vector<std::string>{"src/a.rs::f"});
  EXPECT_EQ(keys_of(planned->lock.symbols),
            (std::vector<std::string>{"src/a.rs::f", "src/a.rs::f2", "src/a.rs::h"}));
  // Only the rename adds to the log; acking f leaves no record there.
  EXPECT_EQ(planned->lock.ack_log.size(), 1u);
}

TEST(PlanAck, AStaleLockRefusesRenamesEvenUnderAll) {
  RenameFixture fx;
  // Scheme 1 makes the lock stale, since a migrated lock carries scheme 2.
  fx.file.digest_scheme = 1;
  write_lock(fx.dir, fx.file);
  // `all` alone would migrate such a lock, but a rename in the same request blocks that, so both
  // rounds must give the same error.
  for (bool all : {false, true}) {
    AckRequest r = request({});
    r.all = all;
    r.renames = {{"src/old.rs::f", "src/a.rs::f2"}};
    auto planned = plan_ack(fx.outcome, fx.dir.path(), r);
    ASSERT_FALSE(planned.has_value());
    lock::AckPlanError expected;
    expected.kind = lock::AckPlanError::Kind::MigrationRequired;
    // Counts the fixture's two entries, src/old.rs::f and src/a.rs::h.
    expected.entries = 2;
    expected.file_version = 2;
    expected.digest_scheme = 1;
    EXPECT_EQ(planned.error(), AckError::of_plan(expected));
  }
  auto without_all = plan_ack(fx.outcome, fx.dir.path(), request({"src/a.rs::f"}));
  ASSERT_FALSE(without_all.has_value());
  EXPECT_EQ(without_all.error().plan.kind, lock::AckPlanError::Kind::MigrationRequired);
}

TEST(PlanAck, AllOnAStaleLockMigratesWhatItCanReAttest) {
  RenameFixture fx;
  fx.file.digest_scheme = 1;
  // Of the three entries only this one can be attested again: f is bound at Must and Exact, h has
  // no row, and src/old.rs::f is no longer live.
  fx.file.symbols["src/a.rs::f"] = entry_of("src/a.rs");
  write_lock(fx.dir, fx.file);
  AckRequest r = request({});
  r.all = true;
  auto planned = plan_ack(fx.outcome, fx.dir.path(), r);
  ASSERT_TRUE(planned.has_value()) << planned.error().display();
  EXPECT_TRUE(planned->migrated);
  EXPECT_EQ(planned->lock.digest_scheme, 2u);
  ASSERT_EQ(planned->reattested.size(), 1u);
  EXPECT_EQ(planned->reattested[0].key, "src/a.rs::f");
  // A migration drops what it cannot attest, whereas --all on a current lock keeps such entries
  // and logs them.
  EXPECT_EQ(planned->dropped, (std::vector<std::string>{"src/a.rs::h", "src/old.rs::f"}));
  EXPECT_EQ(keys_of(planned->lock.symbols), std::vector<std::string>{"src/a.rs::f"});
}

TEST(PlanAck, AllReAttestsTheLockAndWarnsAboutWhatItLeavesAlone) {
  const tolv::testing::TempDir dir;
  BindOutcome outcome = shop();
  lock::LockFile file;
  // Body 'x' differs from the live 'b', so f has really drifted and needs the new ack.
  file.symbols["src/a.rs::f"] = entry_of("src/a.rs", 'x');
  file.symbols["src/a.rs::g"] = entry_of("src/a.rs", 'g');
  // The lock records c2 for the consumer of `twice`, one of its two Must candidates.
  file.flows["flow/twice"] = lock::FlowEntry{{"src/a.rs::f", dg('1'), std::nullopt},
                                             {"src/b.rs::c2", dg('2'), std::nullopt}, "Old", "then", "first"};
  // The lock names src/b.rs::c as consumer, but flow/nocons has no consumer row now, so the
  // recorded end is not enough to renew it.
  file.flows["flow/nocons"] = lock::FlowEntry{{"src/a.rs::f", dg('1'), std::nullopt},
                                              {"src/b.rs::c", dg('2'), std::nullopt}, "Old", "then", "first"};
  write_lock(dir, file);
  AckRequest r = request({});
  r.all = true;
  tolv::log::LogCapture capture("debug");
  auto planned = plan_ack(outcome, dir.path(), r);
  ASSERT_TRUE(planned.has_value()) << planned.error().display();
  // --all renews what the lock already holds and adds nothing: c2 is an end of flow/twice but has
  // no symbol entry, so it is not listed.
  EXPECT_EQ(planned->acked, (std::vector<std::string>{"flow/twice", "src/a.rs::f"}));
  EXPECT_TRUE(planned->replay.names.empty());
  const lock::FlowEntry& twice = planned->lock.flows.at("flow/twice");
  // The recorded c2 settles which of the two Must consumers is meant. Both digests are fresh: 'D'
  // from c2 replaces '2', and 'W' from Wire fills the shape that was missing.
  EXPECT_EQ(twice.consumer, (lock::FlowEnd{"src/b.rs::c2", dg('D'), dg('W')}));
  EXPECT_EQ(planned->lock.flows.at("flow/nocons"), file.flows.at("flow/nocons"));
  EXPECT_EQ(planned->lock.symbols.at("src/a.rs::g"), file.symbols.at("src/a.rs::g"));
  EXPECT_TRUE(capture.contains("acked symbol is not Must and Exact now; --all leaves it alone symref=\"src/a.rs::g\""))
      << capture.text();
  EXPECT_TRUE(capture.contains("acked flow cannot be re-attested now; --all leaves it alone flow=\"flow/nocons\""))
      << capture.text();
}

// The index answers every lookup like the plain scans, on outcomes with repeated and
// missing identities, sections and shared paths.
TEST(AckIndex, AnswersLikeThePlainScansOnRandomOutcomes) {
  // A fixed seed makes a failing round repeatable within one build.
  std::mt19937 rng(33);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::vector<std::string> paths = {"src/a.rs", "src/b.rs", "docs/g.md", "x.py"};
  for (int round = 0; round < 40; ++round) {
    BindOutcome outcome;
    std::vector<std::string> identities;
    for (int i = 0; i < 12; ++i) {
      const std::string& path = paths[pick(4)];
      const std::string name = "u" + std::to_string(pick(6));
      // Twelve draws from 24 possible names make repeats likely, so several rows can share an
      // identity.
      identities.push_back(path + "::" + name);
      // About half of the draws become live, and Markdown keys use # here while `identities` keeps
      // ::, so both spellings get probed below.
      if (pick(2) == 0) outcome.live.symbols[path + (path.ends_with(".md") ? "#" : "::") + name] = sym(outcome.live, path);
    }
    for (int i = 0; i < 30; ++i) {
      std::optional<std::string> identity;
      // Roughly one row in five has no identity, which an identity lookup must leave out.
      if (pick(5) != 0) identity = identities[pick(12)];
      outcome.rows.push_back(row("node/n" + std::to_string(pick(4)), static_cast<R>(pick(7)), identity,
                                 static_cast<S>(pick(3)), pick(4) == 0 ? 4 : 2));
    }
    const AckIndex index(outcome);
    std::vector<std::string> probes(identities);
    for (const auto& [identity, symbol] : outcome.live.symbols) probes.push_back(identity.str());
    for (const std::string& probe : probes) {
      const auto indexed = index.rows_with_identity(probe);
      // Pointers are compared, so the index must return the very rows of outcome.rows, in their
      // original order, and not merely equal ones.
      EXPECT_EQ(std::vector<const BindingRow*>(indexed.begin(), indexed.end()),
                rows_with_identity(outcome.rows, probe))
          << probe;
    }
    for (const std::string& path : paths) {
      const auto indexed = index.live_symbols_of_path(path);
      EXPECT_EQ(std::vector<std::string>(indexed.begin(), indexed.end()), live_symbols_of_path(outcome.live, path));
    }
    for (int n = 0; n < 4; ++n) {
      const std::string entity = "node/n" + std::to_string(n);
      std::vector<const BindingRow*> scanned;
      // The expected rows of an entity are collected by hand, in row order.
      for (const BindingRow& r : outcome.rows) {
        if (r.entity == entity) scanned.push_back(&r);
      }
      const auto indexed = index.rows_of_entity(entity);
      EXPECT_EQ(std::vector<const BindingRow*>(indexed.begin(), indexed.end()), scanned);
    }
  }
}

// The whole round: bind a Markdown section, ack it, write the lock, edit the section and
// bind again: the lock rules see the edit.
TEST(PlanAck, AnAckedSectionDriftsWhenItsTextChanges) {
  const tolv::testing::TempDir dir;
  model::ModelFiles models;
  models.files.emplace("design/model.qvrl", "quorvel = \"2\";\nnode docs { owns \"docs/g.md::setup\"; }\n");
  models = std::move(models).with_roots({"design/model.qvrl"});
  const std::vector<tolv::walk::WalkedFile> files = {
      tolv::walk::WalkedFile{"docs/g.md", tolv::walk::lang_tag_of_path("docs/g.md"), 0, {}}};
  // One input serves the three binds. The file's text is read from the directory during bind, so
  // rewriting docs/g.md is enough to change the outcome.
  const BindInput input{.root = dir.path(), .files = files, .models = models};
  dir.write("docs/g.md", "# Setup\n\nInstall it.\n");

  const BindOutcome first = bind(input);
  auto planned = plan_ack(first, dir.path(), request({"docs/g.md#setup"}));
  ASSERT_TRUE(planned.has_value()) << planned.error().display();
  EXPECT_EQ(planned->acked, std::vector<std::string>{"docs/g.md#setup"});
  // plan_ack only returns the new lock. Without this write the next bind would have nothing to
  // compare the section with.
  write_lock(dir, planned->lock);

  const BindOutcome unchanged = bind(input);
  // A control run: if SYS007 appeared before the edit, the finding below would prove nothing.
  for (const BindFinding& f : unchanged.findings) EXPECT_NE(f.rule, "SYS007") << f.message;

  dir.write("docs/g.md", "# Setup\n\nInstall it twice.\n");
  const BindOutcome edited = bind(input);
  std::vector<std::string> sys007;
  for (const BindFinding& f : edited.findings) {
    if (f.rule == "SYS007") sys007.push_back(f.message);
  }
  // Exactly one finding, for the body facet alone, because the heading stayed the same. The actor
  // and time in it are read back from the lock.
  EXPECT_EQ(sys007, std::vector<std::string>{"kind facet: docs/g.md#setup changed since ack (body) by " + kActor +
                                             " at " + kAt});
}

}  // namespace
}  // namespace quorvel::bind
