/*
 * Folds one clause at a time and compares the result with a compact printed form, then checks
 * source ranges and the ordering of clause keys. A clause is wrapped in a minimal model text,
 * parsed, folded to a draft, lowered into a term builder and sealed, since only a sealed term can
 * be printed and walked. The table test reads the printed text and the placement, while the span
 * test walks the returned term. The sorting test needs no parsing and feeds hand-made keys
 * straight to the sort.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fold_support.hpp"
#include "quorvel/model/fold.hpp"
#include "quorvel/model/parse.hpp"

namespace quorvel::model {
namespace {

using testing::show;

// Owns the sealed term, so a test can go on reading nodes and their origins after the parsed file
// and the builder are gone.
struct FoldedClause {
  std::string printed;
  ClausePlacement placement;
  tolv::ir::Term term;
};

// The first clause of `entity { clause; }` folded alone.
FoldedClause fold_one(const std::string& entity, const std::string& clause) {
  // The span test rebuilds this exact prefix to compute byte offsets. A change to the header, the
  // line breaks or the two-space indent here must be made there too.
  const std::string text = "quorvel = \"2\";\n" + entity + " {\n  " + clause + ";\n}\n";
  const ParsedFile file = parse_model_file("m.qvrl", text);
  // The empty check comes before the index, and get_if gives null when the first item parsed as
  // something other than an entity.
  const auto* decl = file.items.empty() ? nullptr : std::get_if<EntityDecl>(&file.items[0].body);
  if (!decl || decl->clauses.empty()) {
    // A fatal assertion cannot be used in a function that returns a value, so the failure is
    // recorded and a term made of a single hole is returned to let the caller carry on.
    ADD_FAILURE() << "no clause in " << text;
    tolv::ir::TermBuilder empty("m.qvrl", "qvrl");
    auto id = empty.add_node(tolv::ir::NodeSpec(tolv::ir::NodeKind::hole("none")), {});
    return {"", ClausePlacement::Body, std::move(*tolv::ir::seal_term(std::move(empty), *id))};
  }
  // The entity kind is passed along because the same clause word can fold differently by owner:
  // `kind` lands in the body of a node but in the signature of a vmodel.
  auto [draft, placement] = fold_clause(decl->clauses[0], decl->kind);
  tolv::ir::TermBuilder builder("m.qvrl", "qvrl");
  AnchorMap anchors;
  auto root = lower_draft(std::move(draft), builder, tolv::text::FileId{0}, "t", anchors);
  EXPECT_TRUE(root.has_value());
  auto term = tolv::ir::seal_term(std::move(builder), *root);
  // Printed while the term is still here, because the return below moves it out.
  std::string printed = show(*term, term->root());
  return {std::move(printed), placement, std::move(*term)};
}

// The entity text is everything before the opening brace, so a flow brings its endpoints along, as
// in `flow f : a -> b`.
struct ClauseCase {
  std::string entity;
  std::string clause;
  std::string folded;
  ClausePlacement placement;
};

// One row per clause form, pinning both the folded shape and whether it belongs to the signature,
// the body or the attributes.
TEST(FoldClause, EveryKind) {
  using P = ClausePlacement;
  // The expected texts also pin normalisation. Values of an attr list are reordered, so 9, 10, "x"
  // comes out as 10, 9, x; predicate arguments are sorted and lose repeats, so kind(b, a, b)
  // becomes a, b. Units get one spelling: `30s` prints as `30 s` and `50 %` as `50%`. A bad glob
  // leaves a hole inside its select, while an unreadable clause becomes a hole itself.
  const std::vector<ClauseCase> cases = {
      {"node a", "alias other", "attr(alias)[lit(ident, other)]", P::Body},
      {"node a", "renamed_from old", "attr(renamed_from)[lit(ident, old)]", P::Body},
      {"node a", "attr tier = 3", "attr(attr:tier)[lit(number, 3)]", P::Attribute},
      {"node a", "attr flag", "attr(attr:flag)[group]", P::Attribute},
      {"node a", "attr tier = [9, 10, \"x\"]",
       "attr(attr:tier)[group[lit(number, 10), lit(number, 9), lit(string, x)]]", P::Attribute},
      {"node a", "defer MDL005 on a.b until=2025-01-01 by=\"me\"",
       "attr(defer)[group[attr(by)[lit(string, me)], attr(until)[lit(date, 2025-01-01)], "
       "ref(MDL005), ref(a.b)]]",
       P::Attribute},
      {"node a", "kind service", "attr(kind)[lit(ident, service)]", P::Body},
      {"vmodel a", "kind requirement", "attr(kind)[lit(ident, requirement)]", P::Signature},
      {"node a", "clearance secret", "attr(clearance)[ref(secret)]", P::Body},
      {"node a", "owns \"b\" & (\"c\" | lang(rust))",
       "attr(owns)[apply(select)[apply(and)[group[apply(or)[group[apply(pred)[ref(lang), "
       "lit(ident, rust)], lit(glob, c)]], lit(glob, b)]]]]",
       P::Body},
      {"node a", "surface !kind(b, a, b)",
       "attr(surface)[apply(select)[apply(not)[group[apply(pred)[ref(kind), lit(ident, a), "
       "lit(ident, b)]]]]]",
       P::Body},
      {"node a", "may net.connect", "attr(may)[apply(grant)[ref(net.connect), group]]", P::Body},
      {"node a", "may p::net.connect(\"db\", \"cache\") at \"src/**\"",
       "attr(may)[apply(grant)[ref(p::net.connect), group[lit(string, cache), lit(string, db)], "
       "apply(select)[lit(glob, src/**)]]]",
       P::Body},
      {"node a", "excuses exec because=\"tool\"",
       "attr(excuses)[ref(exec), attr(because)[lit(string, tool)]]", P::Body},
      {"flow f : a -> b", "label public", "attr(label)[ref(public)]", P::Signature},
      {"flow f : a -> b", "rate 10 req/s", "attr(rate)[lit(quantity, 10 req/s)]", P::Body},
      {"flow f : a -> b", "age 30s", "attr(age)[lit(quantity, 30 s)]", P::Body},
      {"flow f : a -> b", "size 50 %", "attr(size)[lit(quantity, 50%)]", P::Body},
      {"flow f : a -> b", "fanout 3", "attr(fanout)[lit(number, 3)]", P::Body},
      {"flow f : a -> b", "growth 5%", "attr(growth)[lit(quantity, 5%)]", P::Body},
      {"flow f : a -> b", "transport net.http, p::net.grpc",
       "attr(transport)[group[ref(net.http), ref(p::net.grpc)]]", P::Body},
      {"flow f : a -> b", "condition on_ok", "attr(condition)[lit(ident, on_ok)]", P::Body},
      {"contract c", "producer \"src/a/**\"",
       "attr(producer)[apply(select)[lit(glob, src/a/**)]]", P::Signature},
      {"contract c", "consumer kind(b, a)",
       "attr(consumer)[apply(select)[apply(pred)[ref(kind), lit(ident, a), lit(ident, b)]]]",
       P::Signature},
      {"flow f : a -> b", "contract ::api.v1", "attr(contract)[ref(::api.v1)]", P::Signature},
      {"contract c", "shape \"api/*.proto\"", "attr(shape)[apply(select)[lit(glob, api/*.proto)]]",
       P::Signature},
      {"contract c", "versioning scheme=semver",
       "attr(versioning)[group[attr(scheme)[lit(ident, semver)]]]", P::Signature},
      {"claim c", "noflow a -> b.c", "apply(noflow)[ref(a), ref(b.c)]", P::Body},
      {"claim c", "reach a -> b", "apply(reach)[ref(a), ref(b)]", P::Body},
      {"claim c", "bound latency a.b <= 30ms",
       "apply(bound)[lit(ident, latency), ref(a.b), lit(quantity, 30 ms)]", P::Body},
      {"claim c", "proof tested", "attr(proof)[lit(ident, tested)]", P::Body},
      {"claim c", "assumed by=\"ops\" since=2024-01-01",
       "attr(assumed)[group[attr(by)[lit(string, ops)], attr(since)[lit(date, 2024-01-01)]]]",
       P::Body},
      {"claim c", "evidence tests \"tests/**\"",
       "attr(evidence)[apply(select)[lit(glob, tests/**)]]", P::Body},
      {"claim c", "evidence ref \"rust:a::b\"", "attr(evidence)[ref(rust:a::b)]", P::Body},
      {"vmodel v", "level unit", "attr(level)[lit(ident, component_unit_test)]", P::Signature},
      {"vmodel v", "level acceptance", "attr(level)[lit(ident, customer_test)]", P::Signature},
      {"vmodel v", "level integration", "attr(level)[lit(ident, integration)]", P::Signature},
      {"node a", "ref \"rust:crate::f\"", "attr(ref)[ref(rust:crate::f)]", P::Body},
      {"pack p", "ref \"rust:crate::f\"", "attr(ref)[lit(string, rust:crate::f)]", P::Body},
      {"node a", "runnable \"bin/*\"", "attr(runnable)[apply(select)[lit(glob, bin/*)]]", P::Body},
      {"vmodel v", "verifies r1 because=\"covers it\"",
       "apply(verifies)[ref(r1), attr(because)[lit(string, covers it)]]", P::Body},
      {"vmodel v", "blocked_by ::r2", "apply(blocked_by)[ref(::r2)]", P::Body},
      {"pack p", "version \"1.2\"", "attr(version)[lit(string, 1.2)]", P::Body},
      {"pack p", "digest \"blake3:ab\"", "attr(digest)[lit(string, blake3:ab)]", P::Body},
      {"node a", "owns \"[\"", "attr(owns)[apply(select)[hole(parse-error)]]", P::Body},
      {"node a", "3 kind", "hole(parse-error)", P::Body},
  };
  for (const ClauseCase& c : cases) {
    // All rows share the same two expectations, so the trace names the failing one. It is set
    // before the fold so that a parse failure reported by the helper carries it too.
    SCOPED_TRACE(c.entity + " { " + c.clause + " }");
    const FoldedClause folded = fold_one(c.entity, c.clause);
    EXPECT_EQ(folded.printed, c.folded);
    EXPECT_EQ(folded.placement, c.placement);
  }
}

// Pins which bytes a folded node points back to: list values point to the whole list, and a keyed
// attribute covers its key and its value.
TEST(FoldClause, SpansOfListsStringsAndAttributes) {
  const std::string clause = "attr tier = [9, 10]";
  const FoldedClause list = fold_one("node a", clause);
  const tolv::ir::TermNode& group = list.term.node(list.term.node(list.term.root()).children()[0]);
  // The header is 15 bytes, the entity opening with its indent 11 and `attr tier = ` 12, so the
  // list starts at 38. `[9, 10]` is 7 bytes long, which gives the range 38 to 45.
  const std::size_t list_start = std::string("quorvel = \"2\";\nnode a {\n  attr tier = ").size();
  const tolv::text::TextRange whole(static_cast<std::uint32_t>(list_start),
                                    static_cast<std::uint32_t>(list_start + 7));
  EXPECT_EQ(group.origin().range, whole);
  // Each value has the range of the brackets around it, not of its own digits.
  for (const tolv::ir::NodeId id : group.children()) {
    EXPECT_EQ(list.term.node(id).origin().range, whole);
  }

  const FoldedClause excuses = fold_one("node a", "excuses exec because=\"tool\"");
  // Child 0 is the reference to exec, so the because attribute is child 1.
  const tolv::ir::TermNode& attribute =
      excuses.term.node(excuses.term.node(excuses.term.root()).children()[1]);
  // This prefix is 15 + 11 + 13 = 39 bytes and `because="tool"` is 14, so the attribute spans 39
  // to 53, closing quote included.
  const std::size_t key_start = std::string("quorvel = \"2\";\nnode a {\n  excuses exec ").size();
  EXPECT_EQ(attribute.origin().range,
            tolv::text::TextRange(static_cast<std::uint32_t>(key_start),
                                  static_cast<std::uint32_t>(key_start + 14)));
}

TEST(SortClauseKeys, RankThenTextThenPosition) {
  // Each key is rank, text and position. Rank 0 comes first with two equal texts, settled by
  // positions 1 and 5; in rank 5 the two "owns a" keys at 2 and 3 go before "owns b" at 0; rank 31
  // is last although its text is empty.
  std::vector<ClauseKey> keys = {{5, "owns b", 0}, {0, "kind x", 1}, {5, "owns a", 2},
                                 {5, "owns a", 3}, {31, "", 4},      {0, "kind x", 5}};
  sort_clause_keys(keys);
  std::vector<std::size_t> order;
  for (const ClauseKey& key : keys) order.push_back(key.position);
  EXPECT_EQ(order, (std::vector<std::size_t>{1, 5, 2, 3, 0, 4}));
  // Long lists take the other sorting path to the same order.
  std::vector<ClauseKey> many;
  // Rank and text together repeat every 21 keys, so keys 0, 21 and 42 tie on both and only their
  // positions can order them.
  for (std::size_t i = 0; i < 50; ++i) {
    many.push_back({static_cast<std::uint8_t>(i % 3), "t" + std::to_string(i % 7), i});
  }
  sort_clause_keys(many);
  for (std::size_t i = 1; i < many.size(); ++i) {
    const ClauseKey& a = many[i - 1];
    const ClauseKey& b = many[i];
    // The comparison is strict, so a key that appeared twice in the output would fail as well as
    // one out of order.
    EXPECT_TRUE(a.rank < b.rank || (a.rank == b.rank && (a.text < b.text || (a.text == b.text && a.position < b.position))));
  }
}

}  // namespace
}  // namespace quorvel::model
