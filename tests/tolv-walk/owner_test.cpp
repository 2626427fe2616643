/*
 * Checks who owns a path when several named selectors claim it. Matching clauses give candidates
 * with a name, a specificity and a certainty, and comparing these yields Must, May, Unknown or
 * Foreign. The first tests go all the way from path and clauses to the result, while the
 * ResolveOwner cases feed hand-built candidates straight to the second step.
 */
#include "tolv/walk/owner.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolv::walk {
namespace {

// The second item of each pair is selector source, so a glob needs its own quotes inside the C++
// literal.
std::vector<OwnsClause> owns(std::initializer_list<std::pair<const char*, const char*>> clauses) {
  std::vector<OwnsClause> out;
  for (const auto& [name, text] : clauses) {
    auto sel = Selector::parse(text);
    EXPECT_TRUE(sel) << text;
    out.emplace_back(EntityName{name}, std::move(*sel));
  }
  return out;
}

std::string owner(const std::string& path, const std::vector<OwnsClause>& clauses,
                  bool unseen = false) {
  return owner_of_path(path, clauses, unseen).resolution.debug();
}

OwnerCandidate cand(const char* name, Specificity s, std::uint8_t certainty) {
  return OwnerCandidate{EntityName{name}, s, certainty};
}

Specificity spec(int a, int b = 0) { return Specificity{{a, b, 0, 0, 0, 0}}; }

TEST(OwnerOfPath, MostSpecificOwnsSelectorWins) {
  const auto clauses = owns({{"a", "\"src/**\""}, {"b", "\"src/lib.rs\""}});
  EXPECT_EQ(owner("src/lib.rs", clauses), "Must(EntityName(\"b\"))");
  EXPECT_EQ(owner("src/main.rs", clauses), "Must(EntityName(\"a\"))");
  const ResolvedOwner lib = owner_of_path("src/lib.rs", clauses, false);
  // Both clauses match src/lib.rs and both stay listed, although only b wins: {2, 2, 0} beats {1,
  // 1, -1} at the first part.
  EXPECT_EQ(lib.candidates,
            (std::vector<OwnerCandidate>{cand("a", Specificity{{1, 1, -1, 0, 0, 0}}, 0),
                                         cand("b", Specificity{{2, 2, 0, 0, 0, 0}}, 0)}));
  EXPECT_FALSE(lib.may_only);
}

TEST(OwnerOfPath, TiesQualnamesPartialsAndForeignFiles) {
  // Equal specificity under two names has no winner. The names come out sorted, a before b, though
  // the clauses list b first.
  EXPECT_EQ(owner("src/a.rs", owns({{"b", "\"src/*.rs\""}, {"a", "\"src/*.rs\""}})),
            "Unknown({EntityName(\"a\"), EntityName(\"b\")})");
  // A whole file is a unit with an empty name: only a `**` QUALNAME names it.
  EXPECT_EQ(owner("src/lib.rs", owns({{"p", "\"src/lib.rs::Parser\""}})), "Foreign");
  const ResolvedOwner all = owner_of_path("src/lib.rs", owns({{"p", "\"src/lib.rs::**\""}}), false);
  EXPECT_EQ(all.resolution.debug(), "Must(EntityName(\"p\"))");
  EXPECT_EQ(all.candidates.front().specificity, (Specificity{{3, 2, 0, 0, 0, 0}}));

  // The path alone cannot settle `kind(fn)`, so the clause matches only in part and gives May even
  // without a rival.
  const ResolvedOwner partial = owner_of_path("src/a.rs", owns({{"f", "\"src/**\" & kind(fn)"}}), false);
  EXPECT_EQ(partial.resolution.debug(), "May({EntityName(\"f\")})");
  EXPECT_TRUE(partial.may_only);

  // When no clause matches, the unseen flag decides: false gives Foreign, true gives Unknown with
  // no names.
  const auto none = owns({{"t", "\"tests/**\""}});
  const ResolvedOwner foreign = owner_of_path("src/a.rs", none, false);
  EXPECT_EQ(foreign.resolution.debug(), "Foreign");
  EXPECT_FALSE(foreign.may_only);
  const ResolvedOwner unseen = owner_of_path("src/a.rs", none, true);
  EXPECT_EQ(unseen.resolution.debug(), "Unknown({})");
  EXPECT_TRUE(unseen.unseen);
}

struct ResolveCase {
  const char* what;
  std::vector<OwnerCandidate> candidates;
  std::string resolution;
};

TEST(ResolveOwner, CandidateRules) {
  constexpr std::uint8_t must = kMustCertainty;
  constexpr std::uint8_t may = kMayCertainty;
  // A must owner is disturbed only by other names that are at least as specific. With a must at 3,
  // b may at 4 and c may at 2, b might outrank a but c cannot, so the result is May of a and b.
  const ResolveCase cases[] = {
      {"less specific may never disturbs a must owner",
       {cand("a", spec(2), must), cand("b", spec(1), may)},
       "Must(EntityName(\"a\"))"},
      {"an equally specific may of another name gives May",
       {cand("a", spec(2), must), cand("b", spec(2), may)},
       "May({EntityName(\"a\"), EntityName(\"b\")})"},
      {"a more specific may of another name gives May",
       {cand("a", spec(2), must), cand("b", spec(3), may)},
       "May({EntityName(\"a\"), EntityName(\"b\")})"},
      {"two tied musts are Unknown, a tied may listed with them",
       {cand("a", spec(2), must), cand("b", spec(2), must), cand("c", spec(2), may),
        cand("d", spec(1), may)},
       "Unknown({EntityName(\"a\"), EntityName(\"b\"), EntityName(\"c\")})"},
      {"tied musts below a more specific may give May",
       {cand("a", spec(2), must), cand("b", spec(2), must), cand("c", spec(3), may)},
       "May({EntityName(\"a\"), EntityName(\"b\"), EntityName(\"c\")})"},
      {"May drops names a must of another name outranks",
       {cand("a", spec(3), must), cand("b", spec(4), may), cand("c", spec(2), may)},
       "May({EntityName(\"a\"), EntityName(\"b\")})"},
      {"a name's own weaker candidates do not disturb it",
       {cand("a", spec(2), must), cand("a", spec(3), may), cand("b", spec(1), must)},
       "Must(EntityName(\"a\"))"},
      {"duplicates count once",
       {cand("a", spec(2), must), cand("a", spec(2), must)},
       "Must(EntityName(\"a\"))"},
      {"only mays",
       {cand("b", spec(1), may), cand("a", spec(5), may)},
       "May({EntityName(\"a\"), EntityName(\"b\")})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_owner(c.candidates, false).resolution.debug(), c.resolution) << c.what;
  }
  // Input order does not matter: the list comes back sorted by name, then by specificity, with the
  // repeated a at 2 kept once. So a at 2 stands before b at 1.
  const ResolvedOwner dup = resolve_owner({cand("b", spec(1), may), cand("a", spec(2), must),
                                           cand("a", spec(2), must), cand("a", spec(1), must)},
                                          false);
  EXPECT_EQ(dup.candidates, (std::vector<OwnerCandidate>{cand("a", spec(1), must),
                                                         cand("a", spec(2), must),
                                                         cand("b", spec(1), may)}));
}

TEST(OwnerCandidates, FullEntriesTakeTheGivenCertainty) {
  const auto clauses = owns({{"u", "\"src/a.rs::f\" | \"src/**\""}});
  const MatchTarget target{"src/a.rs", LangTag::rust(), false};
  EXPECT_EQ(owner_candidates(clauses, target, kMayCertainty),
            (std::vector<OwnerCandidate>{cand("u", Specificity{{1, 1, -1, 0, 0, 0}}, kMayCertainty),
                                         cand("u", Specificity{{3, 2, 0, 0, 1, 0}}, kMayCertainty)}));
  EXPECT_EQ(owner_candidates(clauses, target, kMustCertainty).front().certainty, kMustCertainty);
}

TEST(EntityName, DebugFormEscapes) {
  EXPECT_EQ(EntityName{"a\"b\\c"}.debug(), "EntityName(\"a\\\"b\\\\c\")");
}

}  // namespace
}  // namespace tolv::walk
