/*
 * Checks how acks recorded in a lock are compared with live symbols, mostly on hand-made rows,
 * symbols and entries instead of real repositories. The first tests cover the lookups: the
 * identity form, the row index, and the resolving of a flow end or a contract shape to a digest.
 * The later ones fill a `LockRun` with live state and a lock, call `evaluate`, and compare the
 * findings as text, in order, along with the subject counts. The last test checks rename pairing
 * against a slow, plain reimplementation on random locks. Labels are turned into digests by `dg`,
 * so equal labels mean equal facets throughout.
 */
#include "quorvel/bind/drift.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "support/temp_dir.hpp"
#include "tolv/base/digest.hpp"
#include "tolv/log/receiver.hpp"
#include "tolv/walk/lang_tag.hpp"

namespace quorvel::bind {
namespace {

// The defaults describe a definite binding. Passing nullopt as the identity with status Unknown
// makes the row of a unit that could not be seen.
BindingRow row(std::string entity, BindingRole role, std::optional<std::string> identity,
               BindingStatus status = BindingStatus::Must, std::uint8_t rank = 2) {
  return BindingRow{std::move(entity), std::move(identity), "fn", std::nullopt, std::nullopt, status, rank, role};
}

// The digest a label stands for: a text of 64 hex digits is read as one, any other label
// is hashed; `hex` is its text.
FacetDigest dg(std::string_view label) {
  // Reading 64 hex digits as they stand makes messages predictable: a label of 64 times 'a' is
  // later printed as "aaaaaaaaaaaa", which a hash would not allow.
  FacetDigest out{};
  if (tolv::base::parse_hex_digest(label, out)) return out;
  return tolv::base::blake3(label);
}
std::string hex(std::string_view label) { return digest_text(dg(label)); }

// A symbol whose facets hold the digests of "sig", "body", "doc", "attr" and `contract`,
// in the first file of its `LiveSymbols` (`live_symbols()`: "src/lib.rs").
LiveSymbol symbol(std::string_view contract, std::uint8_t fidelity = 3, std::vector<std::string> inexact = {}) {
  LiveSymbol s;
  s.sig = dg("sig");
  s.body = dg("body");
  s.doc = dg("doc");
  s.attr = dg("attr");
  s.contract = dg(contract);
  // Only these three words set a hole; another word is ignored without notice, so a misspelt one
  // would leave the symbol exact.
  for (const std::string& word : inexact) {
    if (word == "body") s.set_hole(LiveFacet::Body);
    if (word == "doc") s.set_hole(LiveFacet::Doc);
    if (word == "contract") s.set_hole(LiveFacet::Contract);
  }
  s.fidelity = fidelity;
  return s;
}

LiveSymbols live_symbols() {
  LiveSymbols live;
  // The path is added first so that the default file of a symbol made by `symbol()` names a real
  // path. A test that cares about the file must add its own path and set `file`.
  live.add_path("src/lib.rs");
  return live;
}

// `std::get` throws when the state is another alternative, so callers assert the alternative
// first.
const DriftUnresolved& unresolved_of(const FlowEndState& state) { return std::get<DriftUnresolved>(state); }

// The form depends on the extension of the path in front of "::". In docs/g.md.rs::setup that is
// rs and in a.md/x.rs::f the md belongs to a directory, so both stay as they are. A path without a
// unit, or one that already uses "#", is also left alone.
TEST(LiveIdentity, OnlyMarkdownSectionsTakeTheirSymbolReferenceForm) {
  struct Case {
    const char* identity;
    const char* live;
  } cases[] = {
      {"docs/g.md::setup", "docs/g.md#setup"},
      {"README.markdown::usage-1", "README.markdown#usage-1"},
      {"docs/g.md", "docs/g.md"},
      {"src/lib.rs::run", "src/lib.rs::run"},
      {"docs/g.md.rs::setup", "docs/g.md.rs::setup"},
      {"docs/g.md#setup", "docs/g.md#setup"},
      {"a.md/x.rs::f", "a.md/x.rs::f"},
  };
  for (const Case& c : cases) EXPECT_EQ(live_identity(c.identity), c.live) << c.identity;
}

TEST(RowIndex, BucketsMatchThePlainFilterInRowOrder) {
  // The two producer rows of flow/a stand apart, with other rows between them, so a bucket has to
  // gather rows that are not adjacent and keep their order.
  const std::vector<BindingRow> rows = {
      row("flow/a", BindingRole::Producer, "x.rs::p"), row("flow/a", BindingRole::Consumer, "x.rs::c"),
      row("flow/b", BindingRole::Producer, "y.rs::p"), row("flow/a", BindingRole::Producer, std::nullopt),
      row("contract/k", BindingRole::Shape, "k.rs::K")};
  const RowIndex index(rows);
  // The entity flow/none has no row; looking it up must give an empty bucket and not fail.
  for (const char* entity : {"flow/a", "flow/b", "contract/k", "flow/none"}) {
    for (const BindingRole role : {BindingRole::Producer, BindingRole::Consumer, BindingRole::Shape}) {
      const std::span<const BindingRow* const> bucket = index.rows_in_role(entity, role);
      const std::vector<const BindingRow*> plain = rows_in_role(rows, entity, role);
      // The elements are pointers into `rows`, so equality means the very same rows in the same
      // order, not merely equal contents. It also means that `rows` must outlive the index.
      EXPECT_EQ(std::vector<const BindingRow*>(bucket.begin(), bucket.end()), plain) << entity;
    }
  }
  EXPECT_EQ(shape_rows_of(rows, "contract/k").size(), 1u);
  // The second producer row of flow/a has status Must but no identity, and it adds nothing to the
  // list.
  EXPECT_EQ(must_identities_of_rows(rows_in_role(rows, "flow/a", BindingRole::Producer)),
            std::vector<std::string>{"x.rs::p"});
}

// An end can be bound, not bound at all, or unresolved. The rows are set up so that each flow
// reaches one of these for a single reason.
TEST(FlowEndState, ResolvesEachEndStateWithItsMessageAndReason) {
  LiveSymbols live = live_symbols();
  live.symbols.emplace("src/a.rs::p", symbol("P1"));
  live.symbols.emplace("src/b.rs::q", symbol("Q1"));
  live.symbols.emplace("src/low.py::f", symbol("L", 1));
  // Only the Body holds a hole here, yet the Contract of this end is expected to count as not
  // Exact.
  live.symbols.emplace("src/hole.rs::h", symbol("H", 3, {"body"}));
  live.symbols.emplace("docs/g.md#setup", symbol("S1"));
  // Two Must rows make flow/two ambiguous, flow/hid adds a hidden unit to a May row, flow/gone
  // names an identity without a live symbol, and flow/doc uses the "::" form of a section.
  const std::vector<BindingRow> rows = {
      row("flow/one", BindingRole::Producer, "src/a.rs::p"),
      row("flow/two", BindingRole::Producer, "src/a.rs::p"),
      row("flow/two", BindingRole::Producer, "src/b.rs::q"),
      row("flow/may", BindingRole::Consumer, "src/a.rs::p", BindingStatus::May),
      row("flow/hid", BindingRole::Consumer, "src/a.rs::p", BindingStatus::May),
      row("flow/hid", BindingRole::Consumer, std::nullopt, BindingStatus::Unknown, 4),
      row("flow/gone", BindingRole::Producer, "src/c.rs::x"),
      row("flow/low", BindingRole::Producer, "src/low.py::f"),
      row("flow/hole", BindingRole::Producer, "src/hole.rs::h"),
      row("flow/doc", BindingRole::Consumer, "docs/g.md::setup"),
  };
  const RowIndex index(rows);
  // Each query runs through the plain rows and through the index, and both must agree. Every
  // expectation below thus covers both overloads.
  const auto both = [&](std::string_view flow, BindingRole role, const std::optional<std::string>& recorded) {
    FlowEndState plain = flow_end_state(rows, live, flow, role, recorded);
    EXPECT_EQ(plain, flow_end_state(index, live, flow, role, recorded)) << flow;
    return plain;
  };

  // No row in the role at all is a state of its own, kept apart from unresolved, because the lock
  // rules treat the two differently.
  EXPECT_TRUE(std::holds_alternative<EndNotBound>(both("flow/one", BindingRole::Consumer, std::nullopt)));

  // One candidate is chosen even when the lock recorded another.
  const FlowEndState one = both("flow/one", BindingRole::Producer, std::string("src/z.rs::z"));
  ASSERT_TRUE(std::holds_alternative<EndBound>(one));
  EXPECT_EQ(std::get<EndBound>(one).identity, "src/a.rs::p");
  EXPECT_EQ(std::get<EndBound>(one).contract, hex("P1"));
  // The result points at the entry in `live` and does not hold a copy, so it is valid only as long
  // as that map entry is.
  EXPECT_EQ(std::get<EndBound>(one).symbol, &live.symbols.at("src/a.rs::p"));

  // Of two candidates, the recorded one wins; without it the end is unresolved.
  const FlowEndState recorded = both("flow/two", BindingRole::Producer, std::string("src/b.rs::q"));
  ASSERT_TRUE(std::holds_alternative<EndBound>(recorded));
  EXPECT_EQ(std::get<EndBound>(recorded).contract, hex("Q1"));
  // For flow/two a recorded identity that is not among the candidates is as useless as none, so
  // both cases give the same message. The reason matters too: flow/may and flow/hid share a
  // message, but the hidden unit turns the second into UnseenRemainder.
  struct Case {
    const char* flow;
    BindingRole role;
    std::optional<std::string> recorded;
    const char* message;
    UnresolvedReason reason;
  } cases[] = {
      {"flow/two", BindingRole::Producer, "src/z.rs::z", "the producer end binds 2 identities and not the acked one",
       UnresolvedReason::MayOnlyOwner},
      {"flow/two", BindingRole::Producer, std::nullopt, "the producer end binds 2 identities and not the acked one",
       UnresolvedReason::MayOnlyOwner},
      {"flow/may", BindingRole::Consumer, std::nullopt, "the consumer end binds only May rows or hidden units",
       UnresolvedReason::MayOnlyOwner},
      {"flow/hid", BindingRole::Consumer, std::nullopt, "the consumer end binds only May rows or hidden units",
       UnresolvedReason::UnseenRemainder},
      {"flow/gone", BindingRole::Producer, std::nullopt,
       "the producer end src/c.rs::x has no facet digests (no unit of an adapter)", UnresolvedReason::Fidelity},
      {"flow/low", BindingRole::Producer, std::nullopt, "the producer end src/low.py::f: its Contract facet is not Exact",
       UnresolvedReason::Fidelity},
      {"flow/hole", BindingRole::Producer, std::nullopt,
       "the producer end src/hole.rs::h: its Contract facet is not Exact", UnresolvedReason::UnseenRemainder},
  };
  for (const Case& c : cases) {
    const FlowEndState state = both(c.flow, c.role, c.recorded);
    // This has to stop the test on failure, since the helper used next would throw on another
    // alternative.
    ASSERT_TRUE(std::holds_alternative<DriftUnresolved>(state)) << c.flow;
    EXPECT_EQ(unresolved_of(state).message, c.message);
    EXPECT_EQ(unresolved_of(state).reason, c.reason) << c.flow;
  }

  // A section bound by its locator is found under its symbol reference, recorded in either form.
  for (const std::optional<std::string>& rec :
       {std::optional<std::string>(), std::optional<std::string>("docs/g.md#setup")}) {
    const FlowEndState doc = both("flow/doc", BindingRole::Consumer, rec);
    ASSERT_TRUE(std::holds_alternative<EndBound>(doc));
    EXPECT_EQ(std::get<EndBound>(doc).identity, "docs/g.md#setup");
    EXPECT_EQ(std::get<EndBound>(doc).contract, hex("S1"));
  }
}

// Unlike a flow end, a shape has no recorded identity to break a tie, so anything other than
// exactly one Must row is unresolved.
TEST(ShapeContractDigest, GivesTheOneShapeDigestOrSaysWhyNot) {
  LiveSymbols live = live_symbols();
  live.symbols.emplace("src/k.rs::K", symbol("K1"));
  live.symbols.emplace("src/low.py::K", symbol("L", 1));
  // Fidelity 2 is high enough on its own, so the hole is what makes this Contract inexact and the
  // reason becomes UnseenRemainder instead of Fidelity.
  live.symbols.emplace("src/hole.rs::K", symbol("H", 2, {"contract"}));
  live.symbols.emplace("docs/k.md#shape", symbol("M1"));
  // The two rows of contract/two name the same identity and are still counted as 2, so duplicates
  // are not merged. The Owns row of the last contract must not be taken for a shape.
  const std::vector<BindingRow> rows = {
      row("contract/ok", BindingRole::Shape, "src/k.rs::K"),
      row("contract/doc", BindingRole::Shape, "docs/k.md::shape"),
      row("contract/two", BindingRole::Shape, "src/k.rs::K"),
      row("contract/two", BindingRole::Shape, "src/k.rs::K"),
      row("contract/none", BindingRole::Shape, "src/k.rs::K", BindingStatus::May),
      row("contract/hid", BindingRole::Shape, std::nullopt, BindingStatus::Unknown, 4),
      row("contract/gone", BindingRole::Shape, "src/x.rs::X"),
      row("contract/low", BindingRole::Shape, "src/low.py::K"),
      row("contract/hole", BindingRole::Shape, "src/hole.rs::K"),
      row("contract/owns", BindingRole::Owns, "src/k.rs::K"),
  };
  const RowIndex index(rows);
  const auto both = [&](std::string_view contract) {
    ContractShapeState plain = shape_contract_digest(rows, live, contract);
    EXPECT_EQ(plain, shape_contract_digest(index, live, contract)) << contract;
    return plain;
  };
  EXPECT_EQ(both("contract/ok"), ContractShapeState(ShapeDigest{hex("K1")}));
  EXPECT_EQ(both("contract/doc"), ContractShapeState(ShapeDigest{hex("M1")}));
  // A contract without a Shape row is a normal state, not an unresolved one; contract/none has a
  // Shape row that is only May and therefore lands among the cases below.
  EXPECT_EQ(both("contract/owns"), ContractShapeState(NoShapeRow{}));
  struct Case {
    const char* contract;
    const char* message;
    UnresolvedReason reason;
  } cases[] = {
      {"contract/two", "contract/two has 2 Must shape identities, need one", UnresolvedReason::MayOnlyOwner},
      {"contract/none", "contract/none has 0 Must shape identities, need one", UnresolvedReason::MayOnlyOwner},
      {"contract/hid", "contract/hid has 0 Must shape identities, need one", UnresolvedReason::UnseenRemainder},
      {"contract/gone", "the shape src/x.rs::X of contract/gone has no facet digests", UnresolvedReason::Fidelity},
      {"contract/low", "the shape src/low.py::K of contract/low: its Contract facet is not Exact",
       UnresolvedReason::Fidelity},
      {"contract/hole", "the shape src/hole.rs::K of contract/hole: its Contract facet is not Exact",
       UnresolvedReason::UnseenRemainder},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(both(c.contract), ContractShapeState(DriftUnresolved{c.message, c.reason})) << c.contract;
  }
}

// ---- evaluate_lock_rules ---------------------------------------------------------------

constexpr const char* kAckedAt = "2026-01-01T00:00:00Z";

// A lock entry acked with the digests of "sig", `body`, `doc` and "attr".
tolv::lock::SymbolEntry acked(std::string_view body, std::string_view doc = "doc") {
  // The contract field gets a text that equals no live digest. Tests that expect silence from such
  // an entry therefore also show that a symbol's Contract is not part of the facet comparison.
  tolv::lock::SymbolEntry e;
  e.sig = hex("sig");
  e.body = hex(body);
  e.doc = hex(doc);
  e.attr = hex("attr");
  e.contract = "acked-contract";
  e.acked_by = "ann";
  e.acked_at = kAckedAt;
  return e;
}

// The text of a digest has 64 hex digits, which `dg` reads back instead of hashing, so the entry
// ends up with exactly this Body digest.
tolv::lock::SymbolEntry acked(const FacetDigest& body) { return acked(digest_text(body)); }

tolv::lock::FlowEntry acked_flow(tolv::lock::FlowEnd producer, tolv::lock::FlowEnd consumer) {
  return tolv::lock::FlowEntry{std::move(producer), std::move(consumer), "ann", kAckedAt, std::nullopt};
}

// Holds the inputs of one evaluation. A test fills the parts it needs and may change them and
// evaluate again, since `evaluate` is const and leaves nothing behind.
struct LockRun {
  CodeFold fold;
  LiveSymbols live = live_symbols();
  std::vector<BindingRow> rows;
  tolv::lock::LockFile lock;
  std::map<std::string, EntityContract> contracts;
  // With 0 a Body of any length may pair as a rename. Tests of the length limit set it themselves.
  std::uint64_t min_tokens = 0;

  RuleResults evaluate() const { return evaluate_lock_rules(fold, live, rows, lock, contracts, min_tokens); }
};

std::vector<std::string> texts_of(const RuleResults& results) {
  std::vector<std::string> out;
  for (const BindFinding& f : results.findings) {
    out.push_back(std::string(f.rule) + " " + std::string(tolv::rules::severity_name(f.severity)) + " " + f.message);
  }
  return out;
}

// Findings about a flow or about the lock as a whole are placed here, with zero offsets, because
// they belong to no source range.
const BindLocation kLockAt{"quorvel.lock", 0, 0};

TEST(LockRules, AStaleLockReportsEveryEntryAsKindSchemeAndComparesNothing) {
  // An old file version with an old scheme names both in the message, while an old scheme alone
  // names just the scheme.
  for (const auto& [version, scheme, text] :
       {std::tuple{1u, 1u, "file version 1 (this build writes 2) and digest scheme 1 (this build computes 2)"},
        std::tuple{2u, 1u, "digest scheme 1 (this build computes 2)"}}) {
    LockRun run;
    run.lock.version = version;
    run.lock.digest_scheme = scheme;
    run.lock.symbols.emplace("src/lib.rs::run", acked("b"));
    run.lock.symbols.emplace("src/a.rs::gone", acked("b"));
    // Flows are reported after the symbols. Neither end has a row here, which would matter if the
    // flow were compared.
    run.lock.flows.emplace("flow/f", acked_flow({"src/a.rs::p", "c", std::nullopt}, {"src/a.rs::q", "c", std::nullopt}));
    run.live.symbols.emplace("src/lib.rs::run", symbol("c"));  // its body differs from the ack
    tolv::log::LogCapture capture("debug");
    const RuleResults results = run.evaluate();
    const std::string t(text);
    // The symbols come out in identity order and not in the order they were added, so
    // src/a.rs::gone is first.
    EXPECT_EQ(texts_of(results), (std::vector<std::string>{"SYS007 Error kind scheme: src/a.rs::gone " + t,
                                                           "SYS007 Error kind scheme: src/lib.rs::run " + t,
                                                           "SYS007 Error kind scheme: flow/f " + t}));
    for (const BindFinding& f : results.findings) EXPECT_EQ(f.file, kLockAt);
    EXPECT_EQ(results.findings[1].anchor, "src/lib.rs::run");
    // SYS007 counts both symbols and the flow, 3 in all, since each gets a scheme message. SYS008
    // counts the two symbols, and no flow was compared for SYS006.
    EXPECT_EQ(results.subjects, (SubjectCounts{{"SYS006", 0}, {"SYS007", 3}, {"SYS008", 2}}));
    // The closing log message belongs to a full comparison, so its absence shows that the stale
    // lock ended the evaluation early.
    EXPECT_FALSE(capture.contains("lock rules evaluated"));
  }
}

TEST(LockRules, AckedSymbolsAreComparedFacetByFacetWhenTheirFacetsAreExact) {
  LockRun run;
  LiveSymbol changed = symbol("now");
  changed.body = dg("body2");
  changed.doc = dg("doc2");
  // The range is set on the live symbol so that the finding's location can be traced back to it.
  changed.start = 10;
  changed.end = 40;
  run.live.symbols.emplace("src/lib.rs::run", changed);
  // All four compared facets differ from the ack. If fidelity were not checked first this would be
  // reported as drift, but it has to be unresolved.
  LiveSymbol low = symbol("x", 1);
  low.sig = low.body = low.doc = low.attr = dg("other");
  run.live.symbols.emplace("src/low.py::f", low);
  run.live.symbols.emplace("src/hole.rs::h", symbol("x", 3, {"doc"}));
  // Its facets match the ack and its Contract does not, and it must stay silent.
  run.live.symbols.emplace("src/same.rs::s", symbol("a contract that changed"));
  run.lock.symbols.emplace("src/lib.rs::run", acked("body"));
  run.lock.symbols.emplace("src/low.py::f", acked("body"));
  run.lock.symbols.emplace("src/hole.rs::h", acked("body"));
  run.lock.symbols.emplace("src/same.rs::s", acked("body"));
  tolv::log::LogCapture capture("info");
  const RuleResults results = run.evaluate();
  EXPECT_EQ(texts_of(results),
            (std::vector<std::string>{
                "SYS007 Unresolved [sys-unresolved/unseen-remainder] src/hole.rs::h is acked but its facets are not "
                "Exact now (a facet holds a parse hole); the ack cannot be compared",
                "SYS007 Error kind facet: src/lib.rs::run changed since ack (body, doc) by ann at 2026-01-01T00:00:00Z",
                "SYS007 Unresolved [sys-unresolved/fidelity] src/low.py::f is acked but its facets are not Exact now "
                "(language fidelity below F2); the ack cannot be compared"}));
  // The location comes from the live symbol: the first path of `live` and the range 10 to 40 set
  // above.
  EXPECT_EQ(results.findings[1].file, (BindLocation{"src/lib.rs", 10, 40}));
  EXPECT_EQ(results.findings[1].anchor, "src/lib.rs::run");
  // There is no flow in this lock, so SYS006 is missing from the counts altogether instead of
  // standing at 0.
  EXPECT_EQ(results.subjects, (SubjectCounts{{"SYS007", 4}, {"SYS008", 4}}));
  EXPECT_TRUE(capture.contains("quorvel_bind::drift: lock rules evaluated entries=4 flows=0")) << capture.text();
}

TEST(LockRules, AnEmptyLockEntersOnlyTheRenameRule) {
  const RuleResults results = LockRun{}.evaluate();
  EXPECT_TRUE(results.findings.empty());
  // The keys matter as much as the numbers: SYS006 and SYS007 are absent, while SYS008 is present
  // with 0.
  EXPECT_EQ(results.subjects, (SubjectCounts{{"SYS008", 0}}));
}

// Markdown sections of one Body under two names, folded for real so that their Body
// tokens can be counted.
struct RenameFixture {
  tolv::testing::TempDir dir;
  LockRun run;
  std::uint64_t tokens = 0;

  RenameFixture() {
    const std::string text = "# Guide\n\n## Setup\n\nRun the tool with care and some patience today.\n";
    dir.write("docs/a.md", text);
    dir.write("docs/b.md", text);
    std::vector<tolv::walk::WalkedFile> files;
    // `path` is a copy so that it can be moved into the walked file. The language tag is taken
    // before that move, while the path still holds its text.
    for (std::string path : {"docs/a.md", "docs/b.md"}) {
      tolv::walk::LangTag lang = tolv::walk::lang_tag_of_path(path);
      files.push_back(tolv::walk::WalkedFile{std::move(path), std::move(lang), 0, {}});
    }
    run.fold = fold_code_for_binding(dir.path(), files, 1 << 20);
    run.live = collect_live_symbols(run.fold);
    // The count is asked for by the "::" locator, while the live symbol of the same section is
    // keyed with "#".
    tokens = body_token_count(run.fold, "docs/a.md", "docs/a.md::setup");
    // A Rust unit of the same Body digest, which another extension keeps from pairing.
    LiveSymbol rust = run.live.symbols.at("docs/a.md#setup");
    // The copy needs its own file, because otherwise it would still point at docs/a.md while its
    // identity says src/lib.rs.
    rust.file = run.live.add_path("src/lib.rs");
    run.live.symbols.emplace("src/lib.rs::setup", rust);
    // This identity has no live symbol and carries the Body digest that both sections share, so it
    // is gone with two possible new homes.
    run.lock.symbols.emplace("docs/old.md#setup", acked(run.live.symbols.at("docs/a.md#setup").body));
  }
};

TEST(LockRules, AGoneIdentityPairsWithLongEnoughSameExtensionBodiesInIdentityOrder) {
  RenameFixture f;
  // A count near zero would make the length limit below meaningless, so the fixture is checked
  // first.
  ASSERT_GT(f.tokens, 3u);
  ASSERT_EQ(f.run.live.symbols.at("docs/a.md#setup").body, f.run.live.symbols.at("docs/b.md#setup").body);
  // The limit equals the length of the Body, which must still pair: the minimum is inclusive. One
  // token more, further down, turns the same lock into a plain gone error.
  f.run.min_tokens = f.tokens;
  EXPECT_EQ(texts_of(f.run.evaluate()),
            (std::vector<std::string>{"SYS008 Advisory docs/old.md#setup is gone and its Body now appears at "
                                      "docs/a.md#setup, docs/b.md#setup; if it is a rename run `quorvel ack --rename "
                                      "docs/old.md#setup docs/a.md#setup`"}));

  f.run.min_tokens = f.tokens + 1;
  const std::string gone =
      "SYS007 Error kind gone: docs/old.md#setup was acked by ann at 2026-01-01T00:00:00Z and no longer exists";
  EXPECT_EQ(texts_of(f.run.evaluate()), std::vector<std::string>{gone});

  // A Body of another extension is never paired; an acked candidate is no candidate.
  f.run.min_tokens = 0;
  f.run.lock.symbols.clear();
  // The gone unit now has the extension py. The same Body is live in md sections, which are both
  // acked, and in an unacked rs unit, so two different rules have to block the pairing.
  f.run.lock.symbols.emplace("src/old.py::setup", acked(f.run.live.symbols.at("docs/a.md#setup").body));
  f.run.lock.symbols.emplace("docs/a.md#setup", acked(f.run.live.symbols.at("docs/a.md#setup").body));
  f.run.lock.symbols.emplace("docs/b.md#setup", acked(f.run.live.symbols.at("docs/a.md#setup").body));
  std::vector<std::string> gone_texts;
  // The acked sections still report drift, because `acked` gives them made-up sig, doc and attr
  // digests. Only the gone messages are collected for that reason.
  for (const BindFinding& finding : f.run.evaluate().findings) {
    EXPECT_NE(finding.rule, "SYS008") << finding.message;
    if (finding.message.starts_with("kind gone: ")) gone_texts.push_back(finding.anchor);
  }
  EXPECT_EQ(gone_texts, std::vector<std::string>{"src/old.py::setup"});
}

TEST(LockRules, GoneIdentitiesThatMayHideAreUnresolvedAndCountedOnce) {
  LockRun run;
  // An unreadable file may hold anything written in its language, so it can hide the two rs
  // identities.
  run.live.unreadable = {"src/broken.rs"};
  LiveSymbol hole = symbol("x", 3, {"body"});
  // Hiding goes by the file of the symbol. With the default src/lib.rs this hole would count for
  // rs and not for py.
  hole.file = run.live.add_path("lib/hole.py");
  run.live.symbols.emplace("lib/hole.py::h", hole);
  run.lock.symbols.emplace("src/a.rs::one", acked("b1"));
  run.lock.symbols.emplace("src/b.rs::two", acked("b2"));
  run.lock.symbols.emplace("lib/c.py::three", acked("b3"));
  run.lock.symbols.emplace("docs/d.md#four", acked("b4"));
  // The md identity has neither an unreadable file nor a hole of its own extension, so it is
  // plainly gone. The other three are unresolved one by one and then summed up in a single rename
  // finding.
  EXPECT_EQ(texts_of(run.evaluate()),
            (std::vector<std::string>{
                "SYS007 Error kind gone: docs/d.md#four was acked by ann at 2026-01-01T00:00:00Z and no longer exists",
                "SYS007 Unresolved [sys-unresolved/unseen-remainder] lib/c.py::three is gone but a same-language file "
                "hides units that could hold it",
                "SYS007 Unresolved [sys-unresolved/unseen-remainder] src/a.rs::one is gone but a same-language file "
                "hides units that could hold it",
                "SYS007 Unresolved [sys-unresolved/unseen-remainder] src/b.rs::two is gone but a same-language file "
                "hides units that could hold it",
                "SYS008 Unresolved [sys-unresolved/unseen-remainder] 3 gone identities may have been renamed into units "
                "that hide their Body"}));
  const RuleResults results = run.evaluate();
  // The summary speaks for several identities at once, so it is anchored to the lock file and not
  // to one of them.
  EXPECT_EQ(results.findings.back().anchor, "quorvel.lock");
  EXPECT_EQ(results.findings.back().file, kLockAt);
  // Each rule counts the four lock entries. The summary adds no subject, and neither does the live
  // symbol with the hole.
  EXPECT_EQ(results.subjects, (SubjectCounts{{"SYS007", 4}, {"SYS008", 4}}));
}

// Exactly two gone identities that an unseen file of their language may hide.
TEST(LockRules, TwoGoneIdentitiesThatMayHideCountTwo) {
  LockRun run;
  // No live symbol has a hole in this run, so the unreadable file alone has to be enough to hide
  // both.
  run.live.unreadable = {"src/broken.rs"};
  run.lock.symbols.emplace("src/a.rs::one", acked("b1"));
  run.lock.symbols.emplace("src/b.rs::two", acked("b2"));
  EXPECT_EQ(texts_of(run.evaluate()),
            (std::vector<std::string>{
                "SYS007 Unresolved [sys-unresolved/unseen-remainder] src/a.rs::one is gone but a same-language file "
                "hides units that could hold it",
                "SYS007 Unresolved [sys-unresolved/unseen-remainder] src/b.rs::two is gone but a same-language file "
                "hides units that could hold it",
                "SYS008 Unresolved [sys-unresolved/unseen-remainder] 2 gone identities may have been renamed into units "
                "that hide their Body"}));
}

// A flow "flow/f" from src/p.rs::P to src/c.rs::C, acked with both ends at `acked_digest`.
LockRun flow_run(std::string producer_now, std::string consumer_now, std::string acked_digest) {
  LockRun run;
  run.rows = {row("flow/f", BindingRole::Producer, "src/p.rs::P"), row("flow/f", BindingRole::Consumer, "src/c.rs::C")};
  // The current contracts go through `dg`, while the acked one is stored as text. The two can be
  // equal only if the label has 64 hex digits; a short label such as "a" always differs from its
  // ack.
  run.live.symbols.emplace("src/p.rs::P", symbol(std::move(producer_now)));
  run.live.symbols.emplace("src/c.rs::C", symbol(std::move(consumer_now)));
  run.lock.flows.emplace("flow/f", acked_flow({"src/p.rs::P", acked_digest, std::nullopt},
                                              {"src/c.rs::C", acked_digest, std::nullopt}));
  return run;
}

TEST(LockRules, ContractSkewOfAckedFlows) {
  const std::string a(64, 'a');
  const std::string b(64, 'b');
  const std::string ahead =
      "contract skew on flow/f: the consumer src/c.rs::C is behind; the ends differ: producer bbbbbbbbbbbb vs "
      "consumer aaaaaaaaaaaa; the producer end src/p.rs::P is ahead of its ack (aaaaaaaaaaaa acked, bbbbbbbbbbbb "
      "now)";
  {
    // Only the producer moved since the ack. Backward compatibility allows a consumer to lag
    // behind, so the skew is lowered to a warning.
    LockRun run = flow_run(b, a, a);
    run.contracts.emplace("flow/f", EntityContract{"contract/k", "backward"});
    tolv::log::LogCapture capture("debug");
    const RuleResults results = run.evaluate();
    EXPECT_EQ(texts_of(results), std::vector<std::string>{"SYS006 Warn " + ahead});
    EXPECT_EQ(results.findings[0].anchor, "flow/f");
    EXPECT_EQ(results.findings[0].file, kLockAt);
    EXPECT_EQ(results.subjects, (SubjectCounts{{"SYS006", 1}, {"SYS007", 0}, {"SYS008", 0}}));
    EXPECT_TRUE(capture.contains("contract skew found flow=\"flow/f\" compat=\"backward\" severity=\"Warn\""))
        << capture.text();
  }
  {
    LockRun run = flow_run(b, a, a);
    // A contract without a declared compatibility gives the same text with the full severity.
    run.contracts.emplace("flow/f", EntityContract{"contract/k", std::nullopt});
    EXPECT_EQ(texts_of(run.evaluate()), std::vector<std::string>{"SYS006 Error " + ahead});
  }
  {
    // The consumer moved: the producer is behind, and backward compatibility does not cover it.
    LockRun run = flow_run(a, b, a);
    run.contracts.emplace("flow/f", EntityContract{"contract/k", "backward"});
    const std::vector<std::string> texts = texts_of(run.evaluate());
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(texts[0].starts_with("SYS006 Error contract skew on flow/f: the producer src/p.rs::P is behind; "))
        << texts[0];
  }
  {
    // Both ends unchanged, but the contract's shape moved since both acks.
    LockRun run = flow_run(a, a, a);
    // "s1" is shorter than twelve characters and is therefore printed whole, while the current
    // shape digest is cut to "222222222222".
    run.lock.flows.at("flow/f").producer.shape_contract = "s1";
    run.lock.flows.at("flow/f").consumer.shape_contract = "s1";
    run.rows.push_back(row("contract/k", BindingRole::Shape, "src/k.rs::K"));
    run.live.symbols.emplace("src/k.rs::K", symbol(std::string(64, '2')));
    // Backward compatibility is declared here too, but it does not soften a changed shape: the
    // finding remains an error.
    run.contracts.emplace("flow/f", EntityContract{"contract/k", "backward"});
    EXPECT_EQ(texts_of(run.evaluate()),
              std::vector<std::string>{
                  "SYS006 Error contract skew on flow/f: producer src/p.rs::P and consumer src/c.rs::C; the contract "
                  "shape changed since the producer ack (s1 acked, 222222222222 now); the contract shape changed "
                  "since the consumer ack (s1 acked, 222222222222 now)"});
    // An unresolved shape speaks for the flow alone.
    run.live.symbols.erase("src/k.rs::K");
    // The producer now differs from its ack, which would be a skew by itself. It must not be
    // reported while the shape is unresolved.
    run.live.symbols.at("src/p.rs::P").contract = dg(b);
    EXPECT_EQ(texts_of(run.evaluate()),
              std::vector<std::string>{"SYS006 Unresolved [sys-unresolved/fidelity] flow/f: the shape src/k.rs::K of "
                                       "contract/k has no facet digests"});
  }
  {
    // Unchanged ends without shapes: silent, yet a subject.
    LockRun run = flow_run(a, a, a);
    const RuleResults results = run.evaluate();
    EXPECT_TRUE(results.findings.empty());
    // Being counted is what separates a flow that was compared and found equal from one that was
    // skipped.
    EXPECT_EQ(results.subjects.at("SYS006"), 1u);
  }
}

TEST(LockRules, FlowEndsThatCannotBeComparedAreUnresolvedOrLeftToOtherRules) {
  {
    // The short label makes the consumer differ from its ack. The ambiguous producer must still be
    // the only thing reported, as no comparison is made once an end is unresolved.
    LockRun run = flow_run("a", "a", "a");
    run.rows = {row("flow/f", BindingRole::Producer, "src/p.rs::P1"), row("flow/f", BindingRole::Producer, "src/p.rs::P2"),
                row("flow/f", BindingRole::Consumer, "src/c.rs::C")};
    const RuleResults results = run.evaluate();
    EXPECT_EQ(texts_of(results),
              std::vector<std::string>{"SYS006 Unresolved [sys-unresolved/may-only-owner] flow/f: the producer end binds "
                                       "2 identities and not the acked one"});
    EXPECT_EQ(results.subjects.at("SYS006"), 1u);
  }
  {
    LockRun run = flow_run("a", "a", "a");
    // A missing row leaves the end not bound, which is silent here and leaves the flow out of the
    // count, in contrast to the unresolved end above, which counts 1.
    run.rows.erase(run.rows.begin());  // the producer has no row now
    tolv::log::LogCapture capture("debug");
    const RuleResults results = run.evaluate();
    EXPECT_TRUE(results.findings.empty());
    // The key exists with 0 because the lock does contain a flow; `at` would throw if it were
    // missing.
    EXPECT_EQ(results.subjects.at("SYS006"), 0u);
    EXPECT_TRUE(capture.contains("an end is not bound now; SYS009 and SYS007 speak for it flow=\"flow/f\""))
        << capture.text();
  }
}

TEST(LockRules, DigestsAreAbbreviatedToTwelveCharactersNeverSplittingOne) {
  // Exactly twelve characters are kept whole, the thirteenth is dropped, and shorter text passes
  // unchanged.
  EXPECT_EQ(abbreviate_digest("0123456789ab"), "0123456789ab");
  EXPECT_EQ(abbreviate_digest("0123456789abc"), "0123456789ab");
  EXPECT_EQ(abbreviate_digest("short"), "short");
  std::string accented;
  // Each of these characters takes two bytes, so thirteen of them are 26 bytes and the first
  // twelve are 24. Cutting after twelve bytes would leave just six characters.
  for (int i = 0; i < 13; ++i) accented += "\xc3\xa9";  // é
  EXPECT_EQ(abbreviate_digest(accented), accented.substr(0, 24));
  // The same text used as the acked digest shows that messages go through the same shortening.
  // Both ends differ from it, and still one finding covers the flow.
  LockRun run = flow_run(std::string(64, 'a'), std::string(64, 'a'), accented);
  const std::vector<std::string> texts = texts_of(run.evaluate());
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find("(" + accented.substr(0, 24) + " acked, aaaaaaaaaaaa now)"), std::string::npos) << texts[0];
}

TEST(LockRules, AFlowEndOnAMarkdownSectionIsComparedUnderItsSymbolReference) {
  const std::string a(64, 'a');
  LockRun run = flow_run(a, a, a);
  // The row keeps the "::" form while the live symbol and both lock records use "#", so the flow
  // is compared only if the row's identity is translated.
  run.rows[1] = row("flow/f", BindingRole::Consumer, "docs/g.md::setup");
  LiveSymbol section = symbol(a);
  section.file = run.live.add_path("docs/g.md");
  // Only the Body differs from the ack. The Contract still equals the acked digest, so the section
  // drifts while the flow stays silent.
  section.body = dg("edited");
  run.live.symbols.emplace("docs/g.md#setup", section);
  run.lock.flows.at("flow/f").consumer.identity = "docs/g.md#setup";
  run.lock.symbols.emplace("docs/g.md#setup", acked("body"));
  const RuleResults results = run.evaluate();
  EXPECT_EQ(texts_of(results),
            std::vector<std::string>{
                "SYS007 Error kind facet: docs/g.md#setup changed since ack (body) by ann at 2026-01-01T00:00:00Z"});
  EXPECT_EQ(results.subjects.at("SYS006"), 1u);
}

// The rename index and the hiding extensions against a plain scan of every live symbol
// for every gone identity.
TEST(LockRules, RenamePairingMatchesAPlainScanOnRandomLocks) {
  // The seed is fixed, so a failing round comes back when the test is run again.
  std::mt19937 random(32);
  // Two of the paths have no extension, one of them with a dot in its directory, to test that the
  // extension is taken from the file name.
  const char* paths[] = {"a.rs", "b.rs", "c.py", "d.md", "x.b/y", "noext"};
  for (int round = 0; round < 200; ++round) {
    LockRun run;
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    for (int i = 0; i < 12; ++i) {
      // About one symbol in five gets a hole in its Body, so that hiding and pairing meet in the
      // same round.
      LiveSymbol s = symbol("c", 3, pick(5) == 0 ? std::vector<std::string>{"body"} : std::vector<std::string>{});
      const std::string path = paths[pick(6)];
      s.file = run.live.add_path(path);
      // Just three Body labels exist, which makes equal Bodies under different names common.
      s.body = dg("b" + std::to_string(pick(3)));
      // A repeated identity is ignored by `emplace`, so a round has at most 12 symbols and,
      // likewise, at most 6 lock entries.
      run.live.symbols.emplace(path + "::u" + std::to_string(pick(8)), s);
    }
    if (pick(3) == 0) run.live.unreadable.push_back(paths[pick(6)]);
    for (int i = 0; i < 6; ++i) {
      run.lock.symbols.emplace(std::string(paths[pick(6)]) + "::u" + std::to_string(pick(8)),
                               acked("b" + std::to_string(pick(3))));
    }
    std::vector<std::string> expected;
    std::size_t hiding = 0;
    // The expected texts are built in the order of the lock's map, which is also the order
    // required of the findings.
    for (const auto& [identity, entry] : run.lock.symbols) {
      if (const auto live = run.live.symbols.find(identity); live != run.live.symbols.end()) {
        // Comparing the Body alone is enough, since `symbol` and `acked` use the same labels for
        // sig, doc and attr.
        if (live->second.inexact == 0 && digest_text(live->second.body) != entry.body) {
          expected.push_back("SYS007 Error kind facet: " + identity + " changed since ack (body) by ann at " + kAckedAt);
        } else if (live->second.inexact != 0) {
          expected.push_back("SYS007 Unresolved [sys-unresolved/unseen-remainder] " + identity +
                             " is acked but its facets are not Exact now (a facet holds a parse hole); the ack cannot "
                             "be compared");
        }
        continue;
      }
      std::vector<std::string> candidates;
      bool hides = false;
      for (const std::string& path : run.live.unreadable) hides |= path_extension(path) == identity_extension(identity);
      for (const auto& [other, s] : run.live.symbols) {
        // Acked symbols are passed over before their holes are looked at, so they are neither
        // candidates nor reasons to suspect a hidden unit.
        if (run.lock.symbols.contains(other)) continue;
        // A Body with a hole has no digest worth comparing. Such a symbol can hide the gone unit
        // but is not offered as its new name.
        if (s.holds_hole(LiveFacet::Body)) {
          hides |= path_extension(run.live.path_of(s)) == identity_extension(identity);
        } else if (digest_text(s.body) == entry.body && identity_extension(other) == identity_extension(identity)) {
          candidates.push_back(other.str());
        }
      }
      // A candidate that was found outweighs a possible hiding place, so the gone unit is then an
      // advisory and is not added to `hiding`.
      if (!candidates.empty()) {
        std::string all;
        for (const std::string& c : candidates) all += (all.empty() ? "" : ", ") + c;
        expected.push_back("SYS008 Advisory " + identity + " is gone and its Body now appears at " + all +
                           "; if it is a rename run `quorvel ack --rename " + identity + " " + candidates[0] + "`");
      } else if (hides) {
        ++hiding;
        expected.push_back("SYS007 Unresolved [sys-unresolved/unseen-remainder] " + identity +
                           " is gone but a same-language file hides units that could hold it");
      } else {
        expected.push_back("SYS007 Error kind gone: " + identity + " was acked by ann at " + kAckedAt +
                           " and no longer exists");
      }
    }
    // The summary comes last and appears only when something may be hidden, so a count of 0 gives
    // no finding.
    if (hiding > 0) {
      expected.push_back("SYS008 Unresolved [sys-unresolved/unseen-remainder] " + std::to_string(hiding) +
                         " gone identities may have been renamed into units that hide their Body");
    }
    // The first mismatch ends the test and prints its round number instead of repeating similar
    // failures for the remaining rounds.
    ASSERT_EQ(texts_of(run.evaluate()), expected) << round;
  }
}

}  // namespace
}  // namespace quorvel::bind
