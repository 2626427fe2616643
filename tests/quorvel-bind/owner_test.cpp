/*
 * Checks how units of code get an owner, from the single decision up to a whole fold of files. The
 * first tests feed hand-made candidates through resolve_owner and then resolve_unit_owner, and
 * compare the verdict as one line of text. The next ones cover the parts that compute_ownership's
 * inputs and results are built from: matching a selector against a whole file, the clause index,
 * the file table and the nerl-owned paths. The last group runs real extractions through
 * compute_ownership and compares the result for a whole fold with a plain merge of files judged
 * alone. Each test builds its own data; only the constants and helper functions are shared.
 */
#include "quorvel/bind/owner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "quorvel/bind/nerl_owned.hpp"
#include "tolv/log/receiver.hpp"
#include "tolv/symbols/pipeline.hpp"
#include "tolv/walk/lang_tag.hpp"
#include "tolv/walk/owner.hpp"

namespace quorvel::bind {
namespace {

using tolv::walk::OwnerCandidate;
using tolv::walk::Specificity;

// The cases need kHigh to outrank kLow: none of its six parts is smaller, and the first and third
// are larger.
const Specificity kLow{{1, 1, -1, 0, 0, 0}};
const Specificity kHigh{{2, 1, 0, 0, 0, 0}};

// must and may build the same candidate apart from the certainty, so a case can vary certainty and
// specificity independently.
OwnerCandidate must(const char* name, Specificity s) { return {EntityName{name}, s, tolv::walk::kMustCertainty}; }
OwnerCandidate may(const char* name, Specificity s) { return {EntityName{name}, s, tolv::walk::kMayCertainty}; }

// Joins the entries in the order given, each as its name directly followed by its specificity. The
// comma is added only once out has text, so an empty list gives an empty string.
std::string tied_text(const std::vector<TiedOwner>& tied) {
  std::string out;
  for (const TiedOwner& t : tied) out += (out.empty() ? "" : ",") + t.entity.value + t.specificity.to_string();
  return out;
}

// The verdict in one line: owner, then what was recorded.
std::string describe(const OwnerVerdict& v) {
  // The parts are appended in a fixed order, which the expected strings must follow. Each optional
  // record adds text only when it is set, so an unexpected record fails the comparison just as a
  // missing one does.
  std::string out = v.owner.debug();
  if (v.tie) out += std::string(" tie") + (v.tie_is_must ? "(must)" : "(may)") + "=" + tied_text(*v.tie);
  if (v.directive_selector) {
    // Shows the node named by the directive first, then the selector owners it was set against, as
    // in "c over a" followed by a's specificity.
    out += " directive-selector=" + v.directive_selector->directive_owner.value + " over " +
           tied_text(v.directive_selector->most_specific);
  }
  if (v.directive_directive) {
    out += " directive-directive=";
    // Each name is followed by a semicolon, the last one included, so a and b print as "a;b;".
    for (const EntityName& n : *v.directive_directive) out += n.value + ";";
  }
  if (v.may_only) out += " may-only";
  if (v.unseen) out += " unseen";
  return out;
}

// One input pair for the two resolution steps and the verdict text it must give. unseen comes last
// with a default, so that only the cases about unseen units have to spell it out.
struct VerdictCase {
  std::string name;
  std::vector<OwnerCandidate> candidates;
  std::set<EntityName> directives;
  std::string expected;
  bool unseen = false;
};

// Table of verdicts. Specificity is weighed together with certainty: a lone Must owner stays Must
// when the more specific partial match is its own, but becomes May over both nodes when that match
// belongs to another node. A single directive settles the owner even against a tie, while two
// directives naming different nodes leave it Unknown.
TEST(ResolveUnitOwner, EdgeCasesOfOwnership) {
  const std::set<EntityName> none;
  const std::set<EntityName> a{EntityName{"a"}};
  const std::set<EntityName> b{EntityName{"b"}};
  const std::set<EntityName> c{EntityName{"c"}};
  const std::set<EntityName> ab{EntityName{"a"}, EntityName{"b"}};
  // The expected texts take the specificities from to_string, so the cases do not depend on how a
  // specificity is printed.
  const std::string low = kLow.to_string();
  const std::string high = kHigh.to_string();
  const std::vector<VerdictCase> cases = {
      {"two Must at equal specificity tie", {must("a", kLow), must("b", kLow)}, none,
       "Unknown({EntityName(\"a\"), EntityName(\"b\")}) tie(must)=a" + low + ",b" + low},
      {"a full and a partial match at one specificity", {must("a", kLow), may("b", kLow)}, none,
       "May({EntityName(\"a\"), EntityName(\"b\")}) tie(may)=a" + low + ",b" + low},
      {"a more specific partial match of another node", {must("a", kLow), may("b", kHigh)}, none,
       "May({EntityName(\"a\"), EntityName(\"b\")})"},
      {"a more specific partial match of the owner itself", {must("a", kLow), may("a", kHigh)}, none,
       "Must(EntityName(\"a\"))"},
      {"two partial matches at one specificity", {may("a", kLow), may("b", kLow)}, none,
       "May({EntityName(\"a\"), EntityName(\"b\")}) tie(may)=a" + low + ",b" + low + " may-only"},
      {"a directive naming the most specific Must owner", {must("a", kHigh), must("b", kLow)}, a,
       "Must(EntityName(\"a\"))"},
      {"a directive naming another node", {must("a", kHigh), must("b", kHigh), must("c", kLow)}, c,
       "Must(EntityName(\"c\")) directive-selector=c over a" + high + ",b" + high},
      {"a directive over May candidates only", {may("a", kHigh)}, b, "Must(EntityName(\"b\"))"},
      {"a directive without candidates", {}, b, "Must(EntityName(\"b\")) unseen", true},
      {"two directives naming different nodes, even over a tie", {must("a", kLow), must("b", kLow)}, ab,
       "Unknown({EntityName(\"a\"), EntityName(\"b\")}) directive-directive=a;b;"},
      {"no candidate, unseen", {}, none, "Unknown({}) unseen", true},
      {"no candidate, seen", {}, none, "Foreign"},
  };
  for (const VerdictCase& vc : cases) {
    SCOPED_TRACE(vc.name);
    // The candidates are resolved first without directives; the second step then applies the
    // directives to that result. unseen enters only through the first step.
    const tolv::walk::ResolvedOwner resolved = tolv::walk::resolve_owner(vc.candidates, vc.unseen);
    const OwnerVerdict verdict = resolve_unit_owner(resolved, vc.directives);
    EXPECT_EQ(describe(verdict), vc.expected);
    // The candidates must come through unchanged even when a directive overrides what they say.
    EXPECT_EQ(verdict.candidates, resolved.candidates);
  }
}

TEST(ResolveUnitOwner, RepeatedMostSpecificCandidatesAreListedOnce) {
  tolv::walk::ResolvedOwner resolved = tolv::walk::resolve_owner({must("a", kHigh)}, false);
  // The list is replaced by hand after resolving, so that the second step meets a twice at the top
  // specificity. The directive for c disagrees with both a and b, which is what makes
  // directive_selector get recorded.
  resolved.candidates = {must("a", kHigh), must("a", kHigh), must("b", kHigh)};
  const OwnerVerdict verdict = resolve_unit_owner(resolved, {EntityName{"c"}});
  ASSERT_TRUE(verdict.directive_selector.has_value());
  // Three top candidates go in and two come out: a once, then b.
  EXPECT_EQ(tied_text(verdict.directive_selector->most_specific), "a" + kHigh.to_string() + ",b" + kHigh.to_string());
}

TEST(MatchSelectorForOwnership, PredicatesAndNegationOnAWholeFile) {
  // The parse result is dereferenced unchecked, so this helper may only be given text that parses.
  const auto selector = [](const char* text) { return *tolv::walk::Selector::parse(text); };
  const auto rust = tolv::walk::LangTag::rust();
  const auto markdown = tolv::walk::LangTag::markdown();

  // The language of the file is known, but whether a unit is a fn cannot be settled for the file
  // as a whole, so the conjunction matches only partially.
  const auto partial = match_selector_for_ownership(selector("lang(rust) & kind(fn)"), "src/a.rs", rust);
  EXPECT_EQ(partial.level(), tolv::walk::kPartialMatch);
  // Must hold before entries()[0] is read below; ASSERT stops the test here otherwise.
  ASSERT_EQ(partial.entries().size(), 1u);
  EXPECT_EQ(partial.entries()[0].specificity.parts[5], 2);

  // The negation gives no match on a Rust file and a full one on Markdown. The full match carries
  // a default Specificity, so being selected by a negation adds no weight.
  const auto negated = selector("!lang(rust)");
  EXPECT_TRUE(match_selector_for_ownership(negated, "src/a.rs", rust).empty());
  const auto on_markdown = match_selector_for_ownership(negated, "docs/a.md", markdown);
  EXPECT_EQ(on_markdown.level(), tolv::walk::kFullMatch);
  EXPECT_EQ(on_markdown.entries()[0].specificity, Specificity{});

  // The path part fits but `::f` names something inside the file, so the file as a whole matches
  // partially. With a path that does not fit there is no match at all.
  EXPECT_EQ(match_selector_for_ownership(selector("\"src/**::f\""), "src/a.rs", rust).level(),
            tolv::walk::kPartialMatch);
  EXPECT_TRUE(match_selector_for_ownership(selector("\"lib/**\""), "src/a.rs", rust).empty());
}

// The index tries a clause only under the first components it can match; every file
// must still get exactly the clauses, in order, that trying each clause gives.
TEST(OwnsClauseIndex, GivesTheClausesTheirPlainLoopMatches) {
  const std::vector<const char*> selectors = {
      "\"src/**\"",
      "\"src/*.rs\"",
      "\"src\"",
      "\"src/\"",
      "\"src/lib.rs\"",
      "\"src/**::run\"",
      "\"{src,lib}/**\"",
      "\"s{rc,rv}/**\"",
      "\"{a/b,c}/**\"",
      "\"{src,src}/x/**\"",
      "\"**/lib.rs\"",
      "\"*/lib.rs\"",
      "\"s?c/**\"",
      "\"[s]rc/**\"",
      "\"src*/**\"",
      "lang(rust)",
      "kind(fn)",
      "attr(x)",
      "!\"src/**\"",
      "!(\"src/**\" | \"lib/**\")",
      "\"src/**\" & lang(rust)",
      "lang(rust) & \"lib/**\"",
      "\"src/**\" & (\"lib/**\" | \"docs/**\")",
      "\"src/**\" | \"docs/**\"",
      "\"src/**\" | lang(markdown)",
      "(\"a/**\" | \"c/**\") & !\"c/d.py\"",
      "\"lib/c1/**\"",
  };
  // Includes near misses of src such as srv, srcx and s, a bare "src", "src/" with nothing after
  // the slash, and "/abs.rs", whose first component is empty.
  const std::vector<const char*> paths = {
      "src/lib.rs", "src", "src/", "src/x/y.rs", "srv/a.rs", "srcx/a.rs", "lib/x.md", "lib/lib.rs", "a/b/c.rs",
      "a/c.rs", "c/d.py", "docs/a.md", "x.rs", "deep/lib.rs", "/abs.rs", "README.md", "s/lib.rs", "lib/c1/z.rs",
  };
  std::vector<OwnsClause> clauses;
  for (const char* text : selectors) {
    auto parsed = tolv::walk::Selector::parse(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    // All clauses can share one entity because the comparison is by position in the list, not by
    // owner.
    clauses.emplace_back(EntityName{"node/n"}, *parsed);
  }
  // Also in reverse, so that the clauses tried everywhere and those listed by component
  // interleave both ways.
  for (const bool reversed : {false, true}) {
    // A copy, so that reversing it leaves clauses in its original order for the other pass.
    std::vector<OwnsClause> ordered = clauses;
    if (reversed) std::reverse(ordered.begin(), ordered.end());
    const OwnsClauseIndex index(ordered);
    // Kept across all paths on purpose: anything left over from the previous path would show up as
    // a difference.
    std::vector<std::uint32_t> found;
    for (const char* path : paths) {
      const tolv::walk::LangTag lang = tolv::walk::lang_tag_of_path(path);
      std::vector<std::uint32_t> plain;
      for (std::uint32_t i = 0; i < ordered.size(); ++i) {
        // Partial matches count as well as full ones; only level 0 leaves a clause out. Since i
        // rises, plain is in clause order.
        if (match_selector_for_ownership(ordered[i].second, path, lang).level() != 0) plain.push_back(i);
      }
      index.matching(path, lang, found);
      EXPECT_EQ(found, plain) << path << (reversed ? " reversed" : "");
    }
  }
}

// The file table keeps what an ordered map filled by insert-or-assign would: path order,
// the last entry of a repeated path.
TEST(FileTable, HoldsTheEntriesAnOrderedMapWould) {
  // The number is stored in matching_clauses merely as a mark that tells which input entry
  // survived.
  const auto entry = [](std::uint64_t n) {
    FileOwnership f;
    f.matching_clauses = n;
    return f;
  };
  // Covers empty, already sorted, unsorted with repeats, and nothing but repeats. The third list
  // must end as a with 5, a/b with 4 and b with 6.
  const std::vector<std::vector<std::pair<std::string, std::uint64_t>>> inputs = {
      {},
      {{"a", 1}, {"b", 2}, {"c", 3}},
      {{"b", 1}, {"a", 2}, {"b", 3}, {"a/b", 4}, {"a", 5}, {"b", 6}},
      {{"x", 1}, {"x", 2}},
  };
  for (const auto& input : inputs) {
    std::map<std::string, FileOwnership> map;
    std::vector<FileTable::value_type> entries;
    for (const auto& [path, n] : input) {
      map.insert_or_assign(path, entry(n));
      entries.emplace_back(path, entry(n));
    }
    FileTable table;
    // The table gets all entries in one call, repeats included, whereas the map took them one by
    // one.
    table.assign(entries);
    ASSERT_EQ(table.size(), map.size());
    // The form of std::equal with both ends also compares lengths, and the pairs are compared in
    // iteration order, so a table in the wrong order fails.
    EXPECT_TRUE(std::equal(table.begin(), table.end(), map.begin(), map.end(), [](const auto& a, const auto& b) {
      return a.first == b.first && a.second == b.second;
    }));
    for (const auto& [path, n] : input) EXPECT_EQ(table.at(path), map.at(path)) << path;
    // "zz" occurs in none of the inputs. find reports it through end(), at by throwing.
    EXPECT_EQ(table.find("zz"), table.end());
    EXPECT_THROW((void)table.at("zz"), std::out_of_range);
  }
  FileTable table;
  // operator[] adds a default entry for a new path and returns the existing one for a known path.
  // The second use of "m" must neither add a third entry nor clear examined, and "c" must come
  // first although it was added later.
  table["m"].examined = true;
  table["c"].matching_clauses = 2;
  table["m"].matching_clauses = 1;
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table.begin()->first, "c");
  EXPECT_TRUE(table.at("m").examined);
  EXPECT_EQ(table.at("m").matching_clauses, 1u);
}

// The scratch vector is replaced, not appended to.
TEST(OwnsClauseIndex, AnEmptyClauseListMatchesNothing) {
  std::vector<std::uint32_t> found{7, 7};
  OwnsClauseIndex(std::vector<OwnsClause>{}).matching("src/lib.rs", tolv::walk::LangTag::rust(), found);
  EXPECT_TRUE(found.empty());
}

TEST(IsNerlOwned, Boundaries) {
  // Path, ledger directory and expected answer. A directory counts only with a slash after it, so
  // "tickets/" is owned while "tickets" and "ticketsx/T-1.md" are not. A trailing slash on the
  // ledger makes no difference, case does, and an empty ledger owns nothing while nerl.lock at the
  // root stays owned.
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"nerl.lock", "tickets", true},
      {"sub/nerl.lock", "tickets", false},
      {"changelog.d/1.md", "tickets", true},
      {"changelog.d", "tickets", false},
      {"changelog.dx/1.md", "tickets", false},
      {".nerl/state", "tickets", true},
      {".nerl", "tickets", false},
      {"tickets/T-1.md", "tickets", true},
      {"tickets/T-1.md", "tickets/", true},
      {"tickets", "tickets", false},
      {"tickets/", "tickets", true},
      {"ticketsx/T-1.md", "tickets", false},
      {"Tickets/T-1.md", "tickets", false},
      {"tickets/T-1.md", "", false},
      {"nerl.lock", "", true},
      {"work/tickets/T-1.md", "work/tickets", true},
  };
  for (const auto& [path, ledger, owned] : cases) {
    EXPECT_EQ(is_nerl_owned(path, ledger), owned) << path << " under " << ledger;
  }
  // Created after the table has run, so the captured text comes only from the two calls below.
  tolv::log::LogCapture capture("trace");
  ASSERT_TRUE(is_nerl_owned("nerl.lock", "tickets/"));
  EXPECT_TRUE(capture.contains(
      "quorvel_bind::nerl_owned: path is nerl-owned; not a SYS001 subject path=\"nerl.lock\" ledger_dir=\"tickets/\""))
      << capture.text();
  ASSERT_FALSE(is_nerl_owned("src/a.rs", "tickets"));
  // A path that is not owned must leave no trace in the log, even at trace level.
  EXPECT_EQ(capture.text().find("src/a.rs"), std::string::npos);
}

}  // namespace
}  // namespace quorvel::bind

namespace quorvel::bind {
namespace {

// Runs the real extraction on text held in memory, so the units and identities are the ones the
// extractor gives. EXPECT is used because ASSERT cannot be used in a function that returns a
// value; on failure the file comes back without an extraction.
FoldedFile folded(const std::string& path, const std::string& text) {
  const tolv::walk::WalkedFile walked{path, tolv::walk::lang_tag_of_path(path), text.size(), {}};
  FoldedFile file;
  file.path = path;
  file.lang = walked.lang;
  auto extraction = tolv::symbols::extract_file(walked, text);
  EXPECT_TRUE(extraction.has_value()) << path;
  if (extraction) file.extraction = std::move(*extraction);
  return file;
}

// A file whose contents were not seen: it has a path and a language but no extraction, so no units
// can come from it.
FoldedFile unseen_file(const std::string& path) {
  FoldedFile file;
  file.path = path;
  file.lang = tolv::walk::lang_tag_of_path(path);
  file.unseen = true;
  return file;
}

// Keeps the order of the list. Each selector is dereferenced unchecked and must parse.
std::vector<OwnsClause> clauses_of(std::initializer_list<std::pair<const char*, const char*>> list) {
  std::vector<OwnsClause> out;
  for (const auto& [entity, selector] : list) out.emplace_back(EntityName{entity}, *tolv::walk::Selector::parse(selector));
  return out;
}

// One file for each situation: anch/x.md is only anchored, bad/u.rs is unseen, docs/a.md is
// matched by a clause, and notes/n.md is none of these and so is not examined.
TEST(ComputeOwnership, FilesAreJudgedWhenMatchedAnchoredOrUnseen) {
  CodeFold fold;
  fold.folds.push_back(folded("anch/x.md", "# Top\n\ntext\n"));
  fold.folds.push_back(unseen_file("bad/u.rs"));
  fold.folds.push_back(folded("docs/a.md", "# Intro\n\ntext\n"));
  fold.folds.push_back(folded("notes/n.md", "# Note\n"));
  Relation relation;
  const auto clauses = clauses_of({{"node/docs", "\"docs/**\""}, {"node/other", "\"other/**\""}});

  tolv::log::LogCapture capture("info");
  const Ownership ownership = compute_ownership(clauses, fold, relation, {"anch/x.md"});
  EXPECT_TRUE(capture.contains("quorvel_bind::owner: ownership computed files=4")) << capture.text();

  const FileOwnership& notes = ownership.files.at("notes/n.md");
  EXPECT_FALSE(notes.examined);
  EXPECT_TRUE(notes.identities.empty());
  EXPECT_EQ(notes.matching_clauses, 0u);

  const FileOwnership& bad = ownership.files.at("bad/u.rs");
  EXPECT_TRUE(bad.examined);
  // An unseen file is represented by one unit of kind "file" whose identity is the path itself.
  EXPECT_EQ(bad.identities, (std::vector<tolv::base::SharedText>{"bad/u.rs"}));
  const UnitOwnership& bad_unit = ownership.units.at("bad/u.rs");
  EXPECT_EQ(bad_unit.kind, "file");
  EXPECT_EQ(bad_unit.verdict->owner, tolv::walk::OwnerResolution::unknown({}));
  EXPECT_TRUE(bad_unit.verdict->unseen);

  const FileOwnership& docs = ownership.files.at("docs/a.md");
  EXPECT_TRUE(docs.examined);
  EXPECT_EQ(docs.matching_clauses, 1u);
  // Without this the loop below would pass on an empty list.
  ASSERT_FALSE(docs.identities.empty());
  for (const tolv::base::SharedText& identity : docs.identities) {
    SCOPED_TRACE(identity);
    EXPECT_EQ(ownership.units.at(identity).path, "docs/a.md");
    EXPECT_EQ(ownership.units.at(identity).verdict->owner, tolv::walk::OwnerResolution::must(EntityName{"node/docs"}));
  }

  const FileOwnership& anchored = ownership.files.at("anch/x.md");
  EXPECT_TRUE(anchored.examined);
  ASSERT_FALSE(anchored.identities.empty());
  for (const tolv::base::SharedText& identity : anchored.identities) {
    SCOPED_TRACE(identity);
    const OwnerVerdict& verdict = *ownership.units.at(identity).verdict;
    // No clause reaches the anchored file, but its contents were seen, so its units are Foreign
    // rather than Unknown.
    EXPECT_EQ(verdict.owner, tolv::walk::OwnerResolution::foreign());
    EXPECT_FALSE(verdict.may_only);
    EXPECT_FALSE(verdict.unseen);
  }
  for (const auto& [identity, unit] : ownership.units) {
    EXPECT_EQ(unit.path, anchor_path(identity)) << identity;
  }
}

TEST(ComputeOwnership, DirectivesDecideUnitsAndUnseenFilesButNotSeenFilePaths) {
  CodeFold fold;
  fold.folds.push_back(folded("anch/x.md", "# Top\n"));
  fold.folds.push_back(unseen_file("bad/u.rs"));
  // A first run without directives serves only to learn which identities the extraction gives, so
  // that the test need not spell one out.
  const Ownership first = compute_ownership({}, fold, Relation{}, {"anch/x.md"});
  const std::vector<tolv::base::SharedText> identities = first.files.at("anch/x.md").identities;
  ASSERT_FALSE(identities.empty());
  const std::string unit = identities.back().str();

  Relation relation;
  // Directives are looked up by unit identity; for the unseen file that is its path.
  relation.directive_owners[unit] = {DirectiveOwner{"node/a", "anch/x.md@0", "anch/x.md", 0, 4}};
  relation.directive_owners["bad/u.rs"] = {DirectiveOwner{"node/b", "bad/u.rs@0", "bad/u.rs", 0, 4}};
  const Ownership ownership = compute_ownership({}, fold, relation, {"anch/x.md"});
  EXPECT_EQ(ownership.units.at(unit).verdict->owner, tolv::walk::OwnerResolution::must(EntityName{"node/a"}));
  EXPECT_EQ(ownership.units.at("bad/u.rs").verdict->owner, tolv::walk::OwnerResolution::must(EntityName{"node/b"}));
  // Repeating the call with the same inputs must give an equal result.
  EXPECT_EQ(compute_ownership({}, fold, relation, {"anch/x.md"}), ownership);
}

// Judges every file alone, merges the results one file at a time in fold order (a unit
// whose identity is held is skipped and not listed; an unseen file's entry replaces), and
// expects the ownership of the whole fold to equal that merge. Each file is made twice.
void expect_merge_of_files_alone(const std::vector<std::function<FoldedFile()>>& makers,
                                 std::size_t min_units) {
  const auto clauses = clauses_of({{"node/docs", "\"docs/**\""}});
  Ownership::units_type units;
  std::map<std::string, std::vector<tolv::base::SharedText>> listed;
  for (const auto& make : makers) {
    CodeFold alone;
    alone.folds.push_back(make());
    // Refers into alone.folds, so it is valid only while alone lives and no fold is added to it.
    const FoldedFile& file = alone.folds.front();
    const Ownership own = compute_ownership(clauses, alone, Relation{}, {});
    // Looking the path up here creates the entry even if nothing gets listed, so a file whose
    // identities were all taken is still compared, against an empty list.
    std::vector<tolv::base::SharedText>& list = listed[file.path];
    for (const tolv::base::SharedText& identity : own.files.at(file.path).identities) {
      if (file.unseen) {
        // Replacing the unit does not shorten the earlier file's list: docs/a.md goes on listing
        // the identity of S15 after the unseen file has taken over that unit.
        units.insert_or_assign(identity, own.units.at(identity));
      } else if (!units.emplace(identity, own.units.at(identity))) {
        continue;
      }
      list.push_back(identity);
    }
  }
  // Makes sure that the input is large enough to exercise the merge in pieces; a smaller one would
  // pass without testing it.
  ASSERT_GT(units.size(), min_units);
  CodeFold fold;
  for (const auto& make : makers) fold.folds.push_back(make());
  const Ownership ownership = compute_ownership(clauses, fold, Relation{}, {});
  EXPECT_EQ(ownership.units, units);
  for (const auto& [path, list] : listed) {
    EXPECT_EQ(ownership.files.at(path).identities, list) << path;
    // A file lists an identity once, however many of its units print alike.
    const std::set<std::string> distinct(list.begin(), list.end());
    EXPECT_EQ(distinct.size(), list.size()) << path;
  }
}

// Files whose units share identities (hand-built: a file folded under another file's
// path, an unseen file named like a unit), with more identities than one piece of the
// merge holds.
TEST(ComputeOwnership, SharedIdentitiesMergeAsOneFileAtATime) {
  std::string big;
  // 5000 sections with distinct titles give one file more than the 4096 units asked for below. The
  // two "Same" sections added afterwards repeat a title within the file.
  for (int i = 0; i < 5000; ++i) big += "## S" + std::to_string(i) + "\n\ntext\n\n";
  big += "## Same\n\n## Same\n";
  const auto under = [](std::string path, const std::string& text, std::string as) {
    FoldedFile file = folded(path, text);
    // Only the path is changed, after extraction, so the units keep identities under the first
    // path and collide with those of docs/a.md.
    file.path = std::move(as);
    return file;
  };
  // b.md lists only "New" (S10 and S20 are taken), d.md only "Late" (the unseen entry
  // holds S15).
  expect_merge_of_files_alone(
      {
          [&] { return folded("docs/a.md", big); },
          [&] { return under("docs/a.md", "## S10\n\n## New\n\n## S20\n", "docs/b.md"); },
          [] { return unseen_file("docs/a.md#s15"); },
          [&] { return under("docs/a.md", "## S15\n\n## Late\n", "docs/d.md"); },
      },
      4096);
}

// Many files, each with its own identities and a repeated section, unseen ones among
// them: the merge is built in several pieces of whole files.
TEST(ComputeOwnership, ManyFilesMergeAsOneFileAtATime) {
  std::vector<std::function<FoldedFile()>> makers;
  for (int i = 0; i < 3000; ++i) {
    // Starting at 10000 gives every name five digits, so path order is the same as loop order.
    const std::string path = "docs/f" + std::to_string(10000 + i) + ".md";
    // True for 7, 507, 1007 and so on up to 2507: six unseen files among 3000. The other 2994 must
    // yield more than 8186 units, nearly three each.
    if (i % 500 == 7) {
      // path is captured by value because the maker runs after this pass of the loop has ended.
      makers.push_back([path] { return unseen_file(path); });
    } else {
      makers.push_back([path] { return folded(path, "## A\n\n## B\n\n## A\n"); });
    }
  }
  expect_merge_of_files_alone(makers, 8192);
}

}  // namespace
}  // namespace quorvel::bind
