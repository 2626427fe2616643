/*
 * Checks compile_glob and the matching done by what it returns: paths, brace expansion, errors
 * with their offsets, specificity, and the qualname part after `::`. Fixed tables pin single
 * rules, and a slow backtracking matcher written here gives a second answer on random globs. That
 * reference reads the tokens compile_glob produced, so it checks matching and not parsing.
 * compiled() is for globs that must be valid; tests that expect a failure call compile_glob
 * directly.
 */
#include "tolv/walk/selector/glob.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace tolv::walk {
namespace {

SelectorGlob compiled(const std::string& text) {
  auto glob = compile_glob(text);
  EXPECT_TRUE(glob.has_value()) << text << ": " << (glob ? "" : glob.error().message);
  return std::move(*glob);
}

struct MatchCase {
  const char* glob;
  const char* path;
  bool matches;
};

TEST(GlobMatch, PathPatternsFollowSegmentAndWildcardRules) {
  const MatchCase cases[] = {
      {"src", "src", true},
      {"src", "src/a.rs", false},
      {"a/b", "a/b/c", false},
      {"a/b", "a", false},
      {"a/b/*", "a/b", false},
      {"a/b/*", "a/b/", true},
      {"src/", "src", true},
      {"src/", "src/a.rs", true},
      {"src/", "src/x/y.rs", true},
      {"src/**", "src", true},
      {"src/**", "src/x/y.rs", true},
      {"src/**", "srcx/a.rs", false},
      {"src/*", "src/a.rs", true},
      {"src/*", "src/x/y.rs", false},
      {"*.rs", "lib.rs", true},
      {"*.rs", "src/lib.rs", false},
      {"**/*.rs", "lib.rs", true},
      {"**/*.rs", "src/lib.rs", true},
      {"**/*.rs", "a/b/c/lib.rs", true},
      {"**", "", true},
      {"**", "any/thing", true},
      {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},
      {"a/**/b", "a/x/y/c", false},
      {"src/[!a]*.rs", "src/b.rs", true},
      {"src/[!a]*.rs", "src/a.rs", false},
      {"src/[^a]*.rs", "src/a.rs", false},
      {"[]]", "]", true},
      {"[!]]", "]", false},
      {"[!]]", "x", true},
      {"[a-]", "-", true},
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"SRC/*.rs", "src/a.rs", false},
      {"a\\b", "a\\b", true},
      {"a\\b", "a/b", false},
      {"src/{,x}/a.rs", "src/x/a.rs", true},
      {"src/{,x}/a.rs", "src/a.rs", false},
      {"{src,lib}/**", "lib/deep/x.rs", true},
      {"{src,lib}/**", "bin/x.rs", false},
      {"a{b,c{d,e}}f", "acef", true},
      {"a{b,c{d,e}}f", "acf", false},
      {"?.rs", "\xC3\xA9.rs", true},   // `?` is one character, not one byte
      {"??.rs", "\xC3\xA9.rs", false},
      {"*a*b*c", "xaybzc", true},
      {"*a*b*c", "xaybzcd", false},
      {"a*", "a", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compiled(c.glob).matches_path(c.path), c.matches) << c.glob << " vs " << c.path;
  }
}

TEST(GlobMatch, AdversarialPatternsStayFastAndExact) {
  // Plain backtracking needs exponential time on these; the matcher must not.
  const std::string many_stars = "*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b";
  // The final `b` is missing from the path, so no placement of the stars can succeed, and a
  // matcher that tried them one by one would go through them all.
  EXPECT_FALSE(compiled(many_stars).matches_path(std::string(4000, 'a')));
  EXPECT_TRUE(compiled(many_stars).matches_path(std::string(4000, 'a') + "b"));

  std::string deep = "**";
  // Thirty `a` segments with `**` around them meet a path of 501 `a` components, so there is a
  // huge number of ways to place them, and the false case has to rule out all of them.
  for (int i = 0; i < 30; ++i) deep += "/a/**";
  deep += "/b";
  std::string path = "a";
  for (int i = 0; i < 500; ++i) path += "/a";
  EXPECT_FALSE(compiled(deep).matches_path(path));
  EXPECT_TRUE(compiled(deep).matches_path(path + "/b"));
}

// The plain backtracking definition of matching, over ASCII text, as a reference.
bool reference_tokens(const std::vector<GlobToken>& toks, std::size_t ti, std::string_view comp) {
  // Tokens must cover the whole component: text left over after the last token is a mismatch.
  if (ti == toks.size()) return comp.empty();
  const GlobToken& t = toks[ti];
  if (t.kind == GlobToken::Kind::Star) {
    // n runs up to and including the size, so the star can take nothing or all the rest. For `a*`
    // on `a` the rest is empty, and only n = 0 gives the match.
    for (std::size_t n = 0; n <= comp.size(); ++n) {
      if (reference_tokens(toks, ti + 1, comp.substr(n))) return true;
    }
    return false;
  }
  if (comp.empty()) return false;
  // One byte is taken as one character, which holds for ASCII only, so the paths fed to this
  // reference must stay ASCII.
  const auto c = static_cast<char32_t>(comp.front());
  bool ok = t.kind == GlobToken::Kind::AnyChar || (t.kind == GlobToken::Kind::Literal && t.ch == c);
  if (t.kind == GlobToken::Kind::Class) {
    bool in = false;
    for (const CharRange& r : t.ranges) in = in || (r.lo <= c && c <= r.hi);
    // For `[!a]` on `b`, in is false and negated is true, so the class matches; on `a` both are
    // true and it does not.
    ok = in != t.negated;
  }
  return ok && reference_tokens(toks, ti + 1, comp.substr(1));
}

bool reference_segments(const std::vector<GlobSegment>& segs, std::size_t si,
                        const std::vector<std::string>& comps, std::size_t ci) {
  if (si == segs.size()) return ci == comps.size();
  if (segs[si].any_depth) {
    for (std::size_t k = ci; k <= comps.size(); ++k) {
      if (reference_segments(segs, si + 1, comps, k)) return true;
    }
    return false;
  }
  return ci < comps.size() && reference_tokens(segs[si].tokens, 0, comps[ci]) &&
         reference_segments(segs, si + 1, comps, ci + 1);
}

TEST(GlobMatch, AgreesWithPlainBacktrackingOnRandomGlobs) {
  // The fixed seed repeats the same globs and paths in each run. The draws use `%` on the engine
  // itself, whose output the standard fixes, and not a distribution, whose results may differ
  // between libraries.
  std::mt19937 rng(42);
  const auto pick = [&rng](std::initializer_list<const char*> options) {
    return std::string(options.begin()[rng() % options.size()]);
  };
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (int seg = 0, n = 1 + static_cast<int>(rng() % 4); seg < n; ++seg) {
      if (seg > 0) text += "/";
      // A segment with braces doubles the alternatives, so four of them give at most 16, far below
      // the limit of 1024, and each drawn glob must compile.
      text += pick({"**", "*", "a", "b*", "*a", "a?b", "[ab]", "[!a]*", "{a,b}", "*{a,bb}*", "ab"});
    }
    auto glob = compile_glob(text);
    ASSERT_TRUE(glob) << text;
    for (int p = 0; p < 20; ++p) {
      std::vector<std::string> comps;
      std::string path;
      for (int c = 0, n = 1 + static_cast<int>(rng() % 5); c < n; ++c) {
        std::string comp;
        // Components have 0 to 3 letters, so a path may be empty, start or end with a slash, or
        // hold `//`. comps keeps the empty ones too, which ties the reference to the rule that
        // each slash separates two components.
        for (int k = static_cast<int>(rng() % 4); k > 0; --k) comp += "abc"[rng() % 3];
        if (c > 0) path += "/";
        path += comp;
        comps.push_back(comp);
      }
      bool expected = false;
      // One matching alternative is enough for the whole glob to match.
      for (const auto& alt : glob->alternatives()) expected = expected || reference_segments(alt, 0, comps, 0);
      EXPECT_EQ(glob->matches_path(path), expected) << text << " vs " << path;
    }
  }
}

TEST(GlobCompile, BraceAlternativesExpandInOrder) {
  const auto glob = compiled("x/a{b,c}{d,e}");
  ASSERT_EQ(glob.alternatives().size(), 4u);
  std::vector<std::string> last;
  // The group stands in the last segment, so back() shows what each alternative became; the
  // leftmost group varies slowest.
  for (const auto& alt : glob.alternatives()) last.push_back(alt.back().text);
  EXPECT_EQ(last, (std::vector<std::string>{"abd", "abe", "acd", "ace"}));
  // `{}` still yields one alternative, while the empty option in `{,1}` counts as an option of its
  // own.
  EXPECT_EQ(compiled("x{}y").alternatives().size(), 1u);
  EXPECT_EQ(compiled("x{,1}y").alternatives().size(), 2u);
}

TEST(GlobCompile, TooManyBraceAlternativesIsAnError) {
  std::string text = "src/";
  for (int i = 0; i < 11; ++i) text += "{a,b}";  // 2048 alternatives
  auto glob = compile_glob(text);
  ASSERT_FALSE(glob);
  // Ten groups give exactly 1024 and would fit; the eleventh goes over. The offset is still 4, the
  // first `{` after `src/`, not the group that crosses the limit.
  EXPECT_EQ(glob.error(), (GlobError{"brace expansion yields more than 1024 alternatives", 4}));

  // Many one-option groups produce one alternative but quadratic intermediate text.
  std::string groups;
  for (int i = 0; i < 20000; ++i) groups += "{a}";
  EXPECT_FALSE(compile_glob(groups));
  // Five groups of two make 32 alternatives, well within the limit.
  EXPECT_TRUE(compile_glob("src/{a,b}{c,d}{e,f}{g,h}{i,j}"));
}

struct ErrorCase {
  const char* glob;
  const char* message;
  std::size_t offset;
};

TEST(GlobCompile, ErrorsCarryMessageAndOffset) {
  // Offsets count from the start of the whole glob, not of the segment. An unclosed class is
  // reported at its `[`, a reversed range at its first character, which is 5 in `src/[z-a]`. An
  // empty segment is reported where its text would begin: 2 in `a//b`, 14 in `src/lib.rs::a..b`.
  // In `{a,{b}` the `}` closes the inner brace, so the outer one at 0 is at fault.
  const ErrorCase cases[] = {
      {"", "empty PATH", 0},
      {"::x", "empty PATH", 0},
      {"/src", "PATH must be repository-relative (no leading `/`)", 0},
      {"a}", "unmatched `}`", 1},
      {"{a,{b}", "unclosed `{`", 0},
      {"a//b", "empty path segment", 2},
      {"a//", "empty path segment", 2},
      {"a/../b", "`..` is not allowed in a PATH", 2},
      {"x[ab", "unclosed character class", 1},
      {"[]", "unclosed character class", 0},
      {"[b-a]", "reversed range in character class", 1},
      {"src/[z-a]", "reversed range in character class", 5},
      {"src/lib.rs::", "empty QUALNAME after `::`", 12},
      {"src/lib.rs::a..b", "empty qualname segment", 14},
      {"src/lib.rs::.a", "empty qualname segment", 12},
      {"src/lib.rs::a.", "empty qualname segment", 14},
  };
  for (const auto& c : cases) {
    auto glob = compile_glob(c.glob);
    ASSERT_FALSE(glob) << c.glob;
    EXPECT_EQ(glob.error(), (GlobError{c.message, c.offset})) << c.glob;
  }
  // Braces that cut a class fail in the expanded piece.
  auto cut = compile_glob("{[a,b]}");
  ASSERT_FALSE(cut);
  // The comma splits the braces before classes are read, giving `[a` and `b]`, and the first has
  // no closing bracket.
  EXPECT_EQ(cut.error().message, "unclosed character class");
}

struct SpecificityCase {
  const char* glob;
  Specificity specificity;
  bool literal;
};

TEST(GlobCompile, SpecificityAndLiteralFlag) {
  const SpecificityCase cases[] = {
      {"src/lib.rs", {{2, 2, 0, 0, 0, 0}}, true},
      {"src/*.rs", {{1, 1, 0, -1, 0, 0}}, false},
      {"src/**", {{1, 1, -1, 0, 0, 0}}, false},
      {"src/", {{1, 1, -1, 0, 0, 0}}, false},
      {"**/*.rs", {{1, 0, -1, -1, 0, 0}}, false},
      {"src/{a,b}.rs", {{1, 1, 0, -1, 0, 0}}, false},
      {"src/lib.rs::parse", {{3, 2, 0, 0, 1, 0}}, true},
      {"src/lib.rs::Parser.*", {{3, 2, 0, 0, 1, 0}}, false},
      {"src/lib.rs::**", {{3, 2, 0, 0, 0, 0}}, false},
  };
  for (const auto& c : cases) {
    const auto glob = compiled(c.glob);
    EXPECT_EQ(glob.specificity(), c.specificity) << c.glob;
    EXPECT_EQ(glob.literal(), c.literal) << c.glob;
  }
}

TEST(GlobQualname, SegmentsSourceTextAndMatching) {
  const auto glob = compiled("src/lib.rs::Parser.*");
  EXPECT_EQ(glob.source_text(), "src/lib.rs::Parser.*");
  EXPECT_EQ(glob.qualname_segments(), (std::vector<std::string>{"Parser", "*"}));
  const std::vector<std::string> parse{"Parser", "parse"};
  const std::vector<std::string> nested{"Parser", "a", "b"};
  EXPECT_TRUE(glob.matches_qualname(parse));
  // `*` stands for exactly one qualname segment, so `Parser.*` cannot cover three.
  EXPECT_FALSE(glob.matches_qualname(nested));
  EXPECT_FALSE(glob.qualname_matches_empty());

  const auto brackets = compiled("a.rs::Vec[T.U].len");
  // A dot inside brackets does not split, which leaves two segments here and not three.
  EXPECT_EQ(brackets.qualname_segments(), (std::vector<std::string>{"Vec[T.U]", "len"}));
  // `[` and `?` are ordinary in a QUALNAME.
  const std::vector<std::string> vec{"Vec[T.U]", "len"};
  EXPECT_TRUE(brackets.matches_qualname(vec));

  EXPECT_TRUE(compiled("a.rs::**").qualname_matches_empty());
  // Each `**` may take zero segments, so two in a row still match an empty qualname.
  EXPECT_TRUE(compiled("a.rs::**.**").qualname_matches_empty());
  EXPECT_EQ(compiled("a.rs").source_text(), "a.rs");
  // Only the double colon ends the path; a single one stays in the qualname.
  EXPECT_EQ(compiled("x/::a:b").qualname_text(), "a:b");
}

// The text counts as one segment even when it holds a slash, so `*` covers `a/b.c`, which a path
// glob would refuse. A glob that does not compile simply matches nothing.
TEST(GlobMatchesText, WholeTextAgainstOneSegment) {
  EXPECT_TRUE(glob_matches_text("get_*", "get_user"));
  EXPECT_FALSE(glob_matches_text("get_*", "set_user"));
  EXPECT_TRUE(glob_matches_text("*", "a/b.c"));
  EXPECT_FALSE(glob_matches_text("a[", "a["));  // does not compile
}

}  // namespace
}  // namespace tolv::walk
