#include "quorvel/bind/drift.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tolv/log/receiver.hpp"

namespace quorvel::bind {
namespace {

BindingRow row(std::string entity, BindingRole role, std::optional<std::string> identity,
               BindingStatus status = BindingStatus::Must, std::uint8_t rank = 2) {
  return BindingRow{std::move(entity), std::move(identity), "fn", std::nullopt, std::nullopt, status, rank, role};
}

LiveSymbol symbol(std::string contract, std::uint8_t fidelity = 3, std::vector<std::string> inexact = {}) {
  LiveSymbol s;
  s.sig = "sig";
  s.body = "body";
  s.doc = "doc";
  s.attr = "attr";
  s.contract = std::move(contract);
  s.inexact = std::move(inexact);
  s.path = "src/lib.rs";
  s.fidelity = fidelity;
  return s;
}

const DriftUnresolved& unresolved_of(const FlowEndState& state) { return std::get<DriftUnresolved>(state); }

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
  const std::vector<BindingRow> rows = {
      row("flow/a", BindingRole::Producer, "x.rs::p"), row("flow/a", BindingRole::Consumer, "x.rs::c"),
      row("flow/b", BindingRole::Producer, "y.rs::p"), row("flow/a", BindingRole::Producer, std::nullopt),
      row("contract/k", BindingRole::Shape, "k.rs::K")};
  const RowIndex index(rows);
  for (const char* entity : {"flow/a", "flow/b", "contract/k", "flow/none"}) {
    for (const BindingRole role : {BindingRole::Producer, BindingRole::Consumer, BindingRole::Shape}) {
      const std::span<const BindingRow* const> bucket = index.rows_in_role(entity, role);
      const std::vector<const BindingRow*> plain = rows_in_role(rows, entity, role);
      EXPECT_EQ(std::vector<const BindingRow*>(bucket.begin(), bucket.end()), plain) << entity;
    }
  }
  EXPECT_EQ(shape_rows_of(rows, "contract/k").size(), 1u);
  EXPECT_EQ(must_identities_of_rows(rows_in_role(rows, "flow/a", BindingRole::Producer)),
            std::vector<std::string>{"x.rs::p"});
}

TEST(FlowEndState, ResolvesEachEndStateWithItsMessageAndReason) {
  LiveSymbols live;
  live.symbols.emplace("src/a.rs::p", symbol("P1"));
  live.symbols.emplace("src/b.rs::q", symbol("Q1"));
  live.symbols.emplace("src/low.py::f", symbol("L", 1));
  live.symbols.emplace("src/hole.rs::h", symbol("H", 3, {"body"}));
  live.symbols.emplace("docs/g.md#setup", symbol("S1"));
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
  const auto both = [&](std::string_view flow, BindingRole role, const std::optional<std::string>& recorded) {
    FlowEndState plain = flow_end_state(rows, live, flow, role, recorded);
    EXPECT_EQ(plain, flow_end_state(index, live, flow, role, recorded)) << flow;
    return plain;
  };

  EXPECT_TRUE(std::holds_alternative<EndNotBound>(both("flow/one", BindingRole::Consumer, std::nullopt)));

  // One candidate is chosen even when the lock recorded another.
  const FlowEndState one = both("flow/one", BindingRole::Producer, std::string("src/z.rs::z"));
  ASSERT_TRUE(std::holds_alternative<EndBound>(one));
  EXPECT_EQ(std::get<EndBound>(one).identity, "src/a.rs::p");
  EXPECT_EQ(std::get<EndBound>(one).contract, "P1");
  EXPECT_EQ(std::get<EndBound>(one).symbol, &live.symbols.at("src/a.rs::p"));

  // Of two candidates, the recorded one wins; without it the end is unresolved.
  const FlowEndState recorded = both("flow/two", BindingRole::Producer, std::string("src/b.rs::q"));
  ASSERT_TRUE(std::holds_alternative<EndBound>(recorded));
  EXPECT_EQ(std::get<EndBound>(recorded).contract, "Q1");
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
    EXPECT_EQ(std::get<EndBound>(doc).contract, "S1");
  }
}

TEST(ShapeContractDigest, GivesTheOneShapeDigestOrSaysWhyNot) {
  LiveSymbols live;
  live.symbols.emplace("src/k.rs::K", symbol("K1"));
  live.symbols.emplace("src/low.py::K", symbol("L", 1));
  live.symbols.emplace("src/hole.rs::K", symbol("H", 2, {"contract"}));
  live.symbols.emplace("docs/k.md#shape", symbol("M1"));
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
  EXPECT_EQ(both("contract/ok"), ContractShapeState(ShapeDigest{"K1"}));
  EXPECT_EQ(both("contract/doc"), ContractShapeState(ShapeDigest{"M1"}));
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

}  // namespace
}  // namespace quorvel::bind
