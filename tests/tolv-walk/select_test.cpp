/*
 * Checks how a parsed selector matches a path, and the specificity arithmetic behind it. A match
 * is a set of entries, each a specificity with a level: 2 for a full match, 1 for one the path
 * alone cannot settle, and no entry at all for no match. Normalising drops entries that another
 * one dominates. On top of this, select_files turns levels into a partial flag, and literal_leads
 * names the places a selector is confined to.
 */
#include "tolv/walk/select.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace tolv::walk {
namespace {

Selector parsed(const std::string& text) {
  auto sel = Selector::parse(text);
  EXPECT_TRUE(sel.has_value()) << text << ": " << (sel ? "" : sel.error().front().message);
  return std::move(*sel);
}

std::vector<MatchEntry> match(const std::string& selector, const std::string& path,
                              bool whole_file) {
  return match_selector(parsed(selector), MatchTarget{path, lang_tag_of_path(path), whole_file})
      .entries();
}

Specificity spec(int a, int b, int c, int d, int e, int f) { return Specificity{{a, b, c, d, e, f}}; }

// The leading five parts are compared as one and taken whole from the greater side: {1, 0} with
// {0, 5} gives {1, 0}, not {1, 5}. Only the last part is added, as in 2 + 3 = 5.
TEST(Specificity, CombineTakesTheGreaterPrefixAndSumsPredicates) {
  EXPECT_EQ(Specificity::combine(spec(1, 0, 0, 0, 0, 0), spec(0, 5, 0, 0, 0, 0)),
            spec(1, 0, 0, 0, 0, 0));
  EXPECT_EQ(Specificity::combine(spec(0, 0, 0, 0, 0, 1), spec(1, 1, -1, 0, 0, 0)),
            spec(1, 1, -1, 0, 0, 1));
  EXPECT_EQ(Specificity::combine(spec(1, 1, -1, 0, 0, 2), spec(1, 1, -1, 0, 0, 3)),
            spec(1, 1, -1, 0, 0, 5));
  EXPECT_EQ(Specificity::combine(spec(0, 0, 0, 0, 0, 2147483647), spec(0, 0, 0, 0, 0, 1)).parts[5],
            -2147483647 - 1);  // wraps
  EXPECT_LT(spec(1, 0, -2, 0, 0, 0), spec(1, 0, -1, 0, 0, 0));  // signed comparison
}

TEST(SelectorMatch, NormalizeKeepsOnlyUndominatedEntries) {
  // {2, 2} at level 1 falls to the same specificity at level 2, and {1, 0} falls to {2, 2}, which
  // is greater at no lower level. {3, 2} at level 1 cannot remove {2, 2} at level 2, because its
  // level is lower, so both stay, in ascending order.
  const auto kept = SelectorMatch::normalize({
      {spec(2, 2, 0, 0, 0, 0), 1},
      {spec(3, 2, 0, 0, 1, 0), 1},
      {spec(2, 2, 0, 0, 0, 0), 2},
      {spec(2, 2, 0, 0, 0, 0), 2},
      {spec(1, 0, 0, 0, 0, 0), 2},
  });
  EXPECT_EQ(kept.entries(), (std::vector<MatchEntry>{{spec(2, 2, 0, 0, 0, 0), 2},
                                                      {spec(3, 2, 0, 0, 1, 0), 1}}));
  EXPECT_EQ(kept.level(), 2);
  // Level 0 means no match, so it leaves no entry even with a nonzero specificity.
  EXPECT_TRUE(SelectorMatch::single(0, spec(1, 0, 0, 0, 0, 0)).empty());
  EXPECT_EQ(SelectorMatch().level(), 0);
}

TEST(SelectorMatch, NormalizeAgreesWithTheDominanceDefinition) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> small(-1, 2);
  for (int round = 0; round < 500; ++round) {
    std::vector<MatchEntry> entries;
    for (int i = rng() % 7; i > 0; --i) {
      entries.push_back({spec(small(rng), small(rng), small(rng), 0, 0, small(rng)),
                         static_cast<std::uint8_t>(1 + rng() % 2)});
    }
    std::vector<MatchEntry> expected;
    // The dominance rule written out pair by pair, as a slow check on normalize. Exact duplicates
    // do not dominate each other, so the find below keeps just the first of them.
    for (const MatchEntry& e : entries) {
      const bool dominated = std::any_of(entries.begin(), entries.end(), [&](const MatchEntry& f) {
        return (f.specificity > e.specificity && f.level >= e.level) ||
               (f.specificity == e.specificity && f.level > e.level);
      });
      if (!dominated && std::find(expected.begin(), expected.end(), e) == expected.end()) {
        expected.push_back(e);
      }
    }
    std::sort(expected.begin(), expected.end(), [](const MatchEntry& a, const MatchEntry& b) {
      return a.specificity != b.specificity ? a.specificity < b.specificity : a.level < b.level;
    });
    EXPECT_EQ(SelectorMatch::normalize(entries).entries(), expected);
  }
}

struct MatchCase {
  const char* selector;
  const char* path;
  bool whole_file;
  std::vector<MatchEntry> entries;
};

TEST(SelectorMatch, MatchingTable) {
  const MatchCase cases[] = {
      {"\"src/lib.rs\"", "src/lib.rs", false, {{spec(2, 2, 0, 0, 0, 0), 2}}},
      {"\"src/lib.rs\"", "src/main.rs", false, {}},
      {"\"src/lib.rs::Parser\"", "src/lib.rs", false, {{spec(3, 2, 0, 0, 1, 0), 1}}},
      {"\"src/lib.rs::Parser\"", "src/lib.rs", true, {}},
      {"\"src/lib.rs::**\"", "src/lib.rs", true, {{spec(3, 2, 0, 0, 0, 0), 2}}},
      {"lang(rust)", "src/a.rs", false, {{spec(0, 0, 0, 0, 0, 1), 2}}},
      {"lang(md)", "README.md", false, {}},
      {"lang(markdown)", "README.md", false, {{spec(0, 0, 0, 0, 0, 1), 2}}},
      {"lang(py)", "tool.PY", false, {{spec(0, 0, 0, 0, 0, 1), 2}}},
      {"kind(fn)", "anything", true, {{spec(0, 0, 0, 0, 0, 1), 1}}},
      {"attr(x = 1)", "anything", false, {{spec(0, 0, 0, 0, 0, 1), 1}}},
      {"!\"tests/**\"", "src/a.rs", false, {{spec(0, 0, 0, 0, 0, 0), 2}}},
      {"!\"tests/**\"", "tests/a.rs", false, {}},
      {"!kind(fn)", "src/a.rs", false, {{spec(0, 0, 0, 0, 0, 0), 1}}},
      {"\"src/**\" & kind(fn)", "src/a.rs", false, {{spec(1, 1, -1, 0, 0, 1), 1}}},
      {"\"src/**\" & lang(rust) & kind(fn)", "src/a.rs", false, {{spec(1, 1, -1, 0, 0, 2), 1}}},
      {"lang(rust) & \"**\"", "README.md", false, {}},
      {"\"a/**\" | \"a/b/**\"", "a/b/c.rs", false, {{spec(1, 2, -1, 0, 0, 0), 2}}},
      {"\"a/**\" | \"a/b/**\"", "a/c.rs", false, {{spec(1, 1, -1, 0, 0, 0), 2}}},
      // A partial entry of greater specificity survives beside a full one.
      {"\"src/lib.rs\" | \"src/lib.rs::P\"", "src/lib.rs", false,
       {{spec(2, 2, 0, 0, 0, 0), 2}, {spec(3, 2, 0, 0, 1, 0), 1}}},
      // The all-of of both: every pair combined, then normalised.
      {"(\"src/lib.rs\" | \"src/lib.rs::P\") & lang(rust)", "src/lib.rs", false,
       {{spec(2, 2, 0, 0, 0, 1), 2}, {spec(3, 2, 0, 0, 1, 1), 1}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(match(c.selector, c.path, c.whole_file), c.entries)
        << c.selector << " on " << c.path << (c.whole_file ? " (whole file)" : "");
  }
}

struct File {
  std::string path;
  LangTag lang;
};

TEST(SelectFiles, KeepsOrderAndMarksPartialSelections) {
  const std::vector<File> files = {
      {"src/lib.rs", LangTag::rust()},
      {"README.md", LangTag::markdown()},
      {"src/main.rs", LangTag::rust()},
  };
  // The flag is true when a file has no full entry. Further down, src/lib.rs matches `lang(rust)`
  // in full, so the extra partial `::P` entry does not set it.
  EXPECT_EQ(select_files(parsed("\"src/lib.rs::Parser\""), files),
            (std::vector<SelectedFile>{{"src/lib.rs", true}}));
  EXPECT_EQ(select_files(parsed("\"src/lib.rs\""), files),
            (std::vector<SelectedFile>{{"src/lib.rs", false}}));
  EXPECT_EQ(select_files(parsed("lang(rust) | \"src/lib.rs::P\""), files),
            (std::vector<SelectedFile>{{"src/lib.rs", false}, {"src/main.rs", false}}));
  EXPECT_EQ(select_files(parsed("!lang(rust)"), files),
            (std::vector<SelectedFile>{{"README.md", false}}));
}

// The leads name where a selector can match, and every path it matches lies at or under
// one of them.
TEST(LiteralLeads, NameWhereASelectorCanMatch) {
  using Leads = std::optional<std::vector<std::string>>;
  // nullopt means that no bound is known. A glob's lead is made of the segments before the first
  // wildcard, one lead for each brace alternative, and an alternative without any, as in `{a,*}`,
  // removes the bound. An all-of may use the narrower operand, so a with a/x gives a/x; an any-of
  // needs leads from both sides.
  const struct {
    const char* selector;
    Leads leads;
  } cases[] = {
      {"\"src/**\"", std::vector<std::string>{"src"}},
      {"\"src/a.rs\"", std::vector<std::string>{"src/a.rs"}},
      {"\"src/*/x/**\"", std::vector<std::string>{"src"}},
      {"\"{a,b/c}/*.rs\"", std::vector<std::string>{"a", "b/c"}},
      {"\"src/**::Wire\"", std::vector<std::string>{"src"}},
      {"\"docs/\"", std::vector<std::string>{"docs"}},
      {"\"**/*.rs\"", std::nullopt},
      {"\"{a,*}/x\"", std::nullopt},
      {"\"a/**\" & lang(rust)", std::vector<std::string>{"a"}},
      {"\"{a,b}/**\" & \"a/x/*\"", std::vector<std::string>{"a/x"}},
      {"\"a/**\" | \"b/*\"", std::vector<std::string>{"a", "b"}},
      {"\"a/**\" | lang(rust)", std::nullopt},
      {"!\"a/**\"", std::nullopt},
      {"kind(fn)", std::nullopt},
  };
  const std::vector<std::string> paths = {"src/a.rs", "src/b/x/y.rs", "src", "srcx/a.rs", "a/x/1.rs", "a/y.rs",
                                          "b/c/d.rs", "b/q.rs", "docs/a.md", "docs", "x/a/b.rs", "a.rs"};
  for (const auto& c : cases) {
    const Leads leads = literal_leads(parsed(c.selector));
    EXPECT_EQ(leads, c.leads) << c.selector;
    if (!leads) continue;
    for (const std::string& path : paths) {
      // Partial matches have level 1 and must lie under a lead too; only level 0 is passed over.
      if (match_selector(parsed(c.selector), MatchTarget{path, lang_tag_of_path(path), false}).level() == 0) continue;
      const bool led = std::any_of(leads->begin(), leads->end(), [&path](const std::string& lead) {
        // The added slash ends the prefix at a segment, so the lead src covers src/a.rs but not
        // srcx/a.rs.
        return path == lead || path.starts_with(lead + "/");
      });
      EXPECT_TRUE(led) << c.selector << " matches " << path << " outside its leads";
    }
  }
}

}  // namespace
}  // namespace tolv::walk
