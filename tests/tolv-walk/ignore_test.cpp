/*
 * Checks what ignore lines decide about a path and how a single IgnoreGlob matches. A table feeds
 * whole ignore files to an IgnoreList and compares the verdicts. Random globs then go through both
 * IgnoreGlob and a memoised matcher kept here, which walks the glob's own compiled tokens. The
 * remaining tests press on cost and limits: many stars, long paths, and globs that need more path
 * than kMaxIgnorePathBytes, which are refused when compiled.
 */
#include "tolv/walk/ignore.hpp"

#include <gtest/gtest.h>

#include "support/param_name.hpp"

#include <random>
#include <string>
#include <vector>

#include "tolv/log/receiver.hpp"
#include "tolv/walk/utf8.hpp"

namespace tolv::walk {
namespace {

struct Case {
  const char* lines;  // one ignore file, "\n"-separated
  const char* path;
  bool is_dir;
  // None means that no line matched, while Whitelist means that the last matching line was a `!`
  // line.
  IgnoreMatch expected;
};

// GoogleTest finds this function by argument-dependent lookup when it prints a parameter, so it
// has to stay in the namespace of Case.
void PrintTo(const Case& c, std::ostream* os) {
  *os << tolv::testing::printable(c.lines) << " on " << tolv::testing::printable(c.path);
}

constexpr auto kNone = IgnoreMatch::None;
constexpr auto kIgnore = IgnoreMatch::Ignore;
constexpr auto kWhite = IgnoreMatch::Whitelist;

class IgnoreListCases : public ::testing::TestWithParam<Case> {};

TEST_P(IgnoreListCases, DecidesLikeGit) {
  const Case& c = GetParam();
  IgnoreList list;
  list.add_file_text(c.lines);
  EXPECT_EQ(list.match(c.path, c.is_dir), c.expected) << "lines: " << c.lines << " path: " << c.path;
}

// `**` crosses slashes only where it fills a whole component, so `a**b` acts like `a*b` and misses
// `ax/yb`. Order matters as well: `!keep.log` before `*.log` has no effect on keep.log, because
// the later line wins.
INSTANTIATE_TEST_SUITE_P(
    Patterns, IgnoreListCases,
    ::testing::Values(
        // A name without "/" matches at any depth, files and directories alike.
        Case{"*.o", "a.o", false, kIgnore}, Case{"*.o", "x/y/a.o", false, kIgnore},
        Case{"*.o", "a.oo", false, kNone}, Case{"build", "src/build", true, kIgnore},
        // Anchored and inner-slash patterns are relative to the file's directory.
        Case{"/top.txt", "top.txt", false, kIgnore}, Case{"/top.txt", "sub/top.txt", false, kNone},
        Case{"doc/*.md", "doc/a.md", false, kIgnore}, Case{"doc/*.md", "x/doc/a.md", false, kNone},
        Case{"doc/*.md", "doc/sub/a.md", false, kNone},
        // Directory-only patterns.
        Case{"out/", "out", true, kIgnore}, Case{"out/", "out", false, kNone},
        Case{"out/", "a/out", true, kIgnore},
        // The last matching line decides; "!" re-admits.
        Case{"*.log\n!keep.log", "keep.log", false, kWhite}, Case{"!keep.log\n*.log", "keep.log", false, kIgnore},
        // "**" forms.
        Case{"**/gen", "a/b/gen", true, kIgnore}, Case{"a/**/z", "a/z", false, kIgnore},
        Case{"a/**/z", "a/b/c/z", false, kIgnore}, Case{"a/**", "a/b/c", false, kIgnore},
        Case{"a/**", "a", true, kNone}, Case{"**", "any/thing", false, kIgnore},
        Case{"a**b", "axyb", false, kIgnore}, Case{"a**b", "ax/yb", false, kNone},
        // "*", "?" and classes stay within one component.
        Case{"src/*", "src/a/b", false, kNone}, Case{"?.c", "a.c", false, kIgnore},
        Case{"?.c", "ab.c", false, kNone}, Case{"[ab].c", "b.c", false, kIgnore},
        Case{"[!ab].c", "c.c", false, kIgnore}, Case{"[!ab].c", "a.c", false, kNone},
        Case{"[a-c]x", "bx", false, kIgnore}, Case{"?", "\xC3\xA9", false, kIgnore},
        // Comments, escapes, trailing blanks, CR line ends, case.
        Case{"# x\n\n", "# x", false, kNone}, Case{"\\#x", "#x", false, kIgnore},
        Case{"\\!x", "!x", false, kIgnore}, Case{"a.txt   ", "a.txt", false, kIgnore},
        Case{"a\\ ", "a ", false, kIgnore}, Case{"a.txt\r\n", "a.txt", false, kIgnore},
        Case{"A.txt", "a.txt", false, kNone},
        // An invalid line is skipped; the others still apply.
        Case{"[oops\n*.tmp", "x.tmp", false, kIgnore}, Case{"[oops", "[oops", false, kNone}),
    [](const ::testing::TestParamInfo<Case>& info) {
      // GoogleTest needs unique test names without characters such as `*` or `/`, which these
      // lines are full of, so the text goes through param_name together with the row's index.
      return tolv::testing::param_name(std::string(info.param.lines) + " " + info.param.path, info.index);
    });

TEST(IgnoreListTest, UnclosedClassIsAnErrorForASingleLine) {
  IgnoreList list;
  // add_line hands the error to its caller and adds nothing, whereas add_file_text passes over a
  // bad line and goes on with the next.
  auto added = list.add_line("!src/[a");
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error(), "unclosed character class; missing ']'");
  EXPECT_TRUE(list.empty());
}

TEST(IgnoreListTest, ManyStarsDoNotBlowUp) {
  IgnoreList list;
  // The text has no `b`, so each way of sharing out its 200 letters among the stars fails, far too
  // many to try in turn.
  ASSERT_TRUE(list.add_line("*a*a*a*a*a*a*a*a*a*a*b"));
  EXPECT_EQ(list.match(std::string(200, 'a'), false), IgnoreMatch::None);
}

}  // namespace
}  // namespace tolv::walk

namespace tolv::walk {
namespace {

using Kind = IgnoreGlob::Token::Kind;

// The plain matcher: every way of matching each token tried in turn, memoised on
// (token, position). Quadratic in space and deep in recursion, but obviously the rule.
bool reference_from(const std::vector<IgnoreGlob::Token>& toks, std::size_t tok, std::string_view text,
                    std::size_t pos, std::vector<std::int8_t>& memo) {
  if (tok == toks.size()) return pos == text.size();
  // Rows are size + 1 wide because pos may stand at the end of the text: with 3 bytes, token 1 at
  // position 3 is slot 1 * 4 + 3 = 7. A slot holds -1 until tried, then 0 or 1. The reference is
  // kept across the recursive calls, so memo must not be resized while they run.
  std::int8_t& slot = memo[tok * (text.size() + 1) + pos];
  if (slot >= 0) return slot != 0;
  const IgnoreGlob::Token& t = toks[tok];
  auto next = [&](std::size_t p) { return reference_from(toks, tok + 1, text, p, memo); };
  bool ok = false;
  switch (t.kind) {
    case Kind::Literal:
      // Near the end substr returns less than the literal, so the comparison fails before next
      // could get a position beyond the text.
      ok = text.substr(pos, t.literal.size()) == t.literal && next(pos + t.literal.size());
      break;
    case Kind::Any:
    case Kind::Class: {
      // The slash is ruled out before the ranges are read, so even a negated class such as `[!a]`
      // cannot match one.
      if (pos >= text.size() || text[pos] == '/') break;
      auto d = utf8::decode(text, pos);
      if (t.kind == Kind::Class) {
        bool in = false;
        for (auto [lo, hi] : t.ranges) in = in || (d.cp >= lo && d.cp <= hi);
        if (in == t.negated) break;
      }
      ok = next(pos + d.len);
      break;
    }
    case Kind::Star:
      // Tries next(p) before the stop test, so the star can end right at a slash or at the end of
      // the text; `a*` on `a` depends on that. Steps go by decoded length, which keeps p from
      // landing inside a multi-byte character.
      for (std::size_t p = pos;; p += utf8::decode(text, p).len) {
        if ((ok = next(p))) break;
        if (p >= text.size() || text[p] == '/') break;
      }
      break;
    case Kind::RecursivePrefix:
      ok = next(pos);
      for (std::size_t p = pos; !ok && p < text.size(); ++p) ok = text[p] == '/' && next(p + 1);
      break;
    case Kind::RecursiveMiddle:
      if (pos >= text.size() || text[pos] != '/') break;
      ok = next(pos + 1);
      for (std::size_t p = pos + 1; !ok && p < text.size(); ++p) ok = text[p] == '/' && next(p + 1);
      break;
    case Kind::Everything:
      // Accepts whatever is left, even nothing, without trying later tokens, which is right only
      // when this token comes last.
      ok = true;
      break;
  }
  slot = ok ? 1 : 0;
  return ok;
}

bool reference_matches(const IgnoreGlob& glob, std::string_view path) {
  // Such a glob sees just the last component: `*.o` on `x/y/a.o` is compared with `a.o`. A path
  // without a slash stays whole.
  if (glob.basename_only()) {
    auto slash = path.rfind('/');
    if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  }
  std::vector<std::int8_t> memo((glob.tokens().size() + 1) * (path.size() + 1), -1);
  return reference_from(glob.tokens(), 0, path, 0, memo);
}

// Joins 0 to most pieces, both ends included, so the result may be empty. Standard distributions
// may differ between libraries, so the same seed need not give the same text everywhere.
std::string random_glued(std::mt19937& random, const std::vector<const char*>& pieces, int most) {
  std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1);
  std::string out;
  for (int n = std::uniform_int_distribution<int>(0, most)(random); n > 0; --n) out += pieces[piece(random)];
  return out;
}

TEST(IgnoreGlobTest, AgreesWithThePlainMatcherOnRandomGlobsAndPaths) {
  const std::vector<const char*> glob_pieces = {
      "a", "b", "ab", "/", "*", "**", "**/", "/**/", "/**", "?", "[a-b]", "[!a]", "[^/]",
      "\xC3\xA9", "[\xC3\xA9-\xC3\xBF]", "\\*", ".", "\xFF"};
  // The last two pieces are not valid UTF-8 by themselves, so paths also test how malformed bytes
  // are stepped over.
  const std::vector<const char*> path_pieces = {"a", "b", "ab", "ba", "/", "\xC3\xA9", ".", "*", "\xFF", "\xC3"};
  std::mt19937 random(4101);
  int matched = 0;
  for (int g = 0; g < 3000; ++g) {
    const std::string text = random_glued(random, glob_pieces, 7);
    auto glob = IgnoreGlob::compile(text);
    // Pieces joined at random need not form a valid glob; those that fail to compile are left out
    // and not counted.
    if (!glob) continue;
    for (int p = 0; p < 40; ++p) {
      const std::string path = random_glued(random, path_pieces, 8);
      const bool expected = reference_matches(*glob, path);
      ASSERT_EQ(glob->matches(path), expected) << "glob: " << text << " path: " << path;
      matched += expected;
    }
  }
  // Keeps the test from passing on mismatches alone: of at most 3000 * 40 = 120000 comparisons,
  // more than 5000 must be real matches.
  EXPECT_GT(matched, 5000);
}

TEST(IgnoreGlobTest, AdversarialLinesMatchWithoutBlowingUp) {
  std::string path;
  while (path.size() < 4096) path += "a/";
  path += "b";
  std::string recursive;
  while (recursive.size() < 4096) recursive += "**/a/";
  recursive += "c";
  auto glob = IgnoreGlob::compile(recursive);
  ASSERT_TRUE(glob.has_value());
  EXPECT_FALSE(glob->matches(path));

  std::string stars;
  while (stars.size() < 2 * kMaxIgnorePathBytes) stars += "a*";
  // The glob holds kMaxIgnorePathBytes times `a`, each with a star behind it, so it needs exactly
  // the longest path: 4096 letters are just enough and 4095 are one short.
  glob = IgnoreGlob::compile(stars);
  ASSERT_TRUE(glob.has_value());
  EXPECT_FALSE(glob->matches(std::string(4096, 'a') + "/"));
  EXPECT_TRUE(glob->matches(std::string(4096, 'a')));
  EXPECT_FALSE(glob->matches(std::string(4095, 'a')));

  // A path too long for the recursion the plain matcher needs.
  const std::string long_path = std::string(100000, 'a') + "/x";
  glob = IgnoreGlob::compile("*a*a*a*b/x");
  ASSERT_TRUE(glob.has_value());
  EXPECT_FALSE(glob->matches(long_path));
  glob = IgnoreGlob::compile("**/a*/**/x");
  ASSERT_TRUE(glob.has_value());
  // The prefix takes nothing, `a*` takes the long component, and the one slash before `x`
  // satisfies the middle `**`.
  EXPECT_TRUE(glob->matches(long_path));
}

// A glob that needs more bytes of path than the longest path is refused as it is
// compiled, after reading no more of it than the bound: a megabyte line costs about what
// the bound does, and the lines around it still count.
TEST(IgnoreGlobTest, GlobsNeedingMoreThanTheLongestPathAreRefused) {
  struct Case {
    std::string glob;
    bool accepted;
  };
  const Case cases[] = {
      {std::string(kMaxIgnorePathBytes, 'a'), true},
      {std::string(kMaxIgnorePathBytes + 1, 'a'), false},
      {std::string(kMaxIgnorePathBytes - 1, '?') + "/**", true},
      {std::string(kMaxIgnorePathBytes, '?') + "/**", false},
      {"*" + std::string(4 * kMaxIgnorePathBytes, '*') + "a", true},  // stars need no path
  };
  for (const Case& c : cases) {
    auto glob = IgnoreGlob::compile(c.glob);
    EXPECT_EQ(glob.has_value(), c.accepted) << c.glob.size();
    if (!glob) {
      EXPECT_NE(glob.error().find("longest path"), std::string::npos) << glob.error();
    }
  }

  std::string text = "keep\n";
  while (text.size() < (std::size_t{1} << 20)) text += "[ab]*";
  text += "\n!keep\n";
  log::LogCapture capture("warn");
  IgnoreList list;
  list.add_file_text(text, "sub/.gitignore");
  // Only the long second line is dropped. `!keep` behind it is still read and, being later,
  // overrides the first `keep`.
  EXPECT_EQ(list.size(), 2u);
  EXPECT_EQ(list.match("keep", false), IgnoreMatch::Whitelist);
  EXPECT_TRUE(capture.contains("ignore pattern refused")) << capture.text();
  EXPECT_TRUE(capture.contains("sub/.gitignore")) << capture.text();
  EXPECT_TRUE(capture.contains("line=2")) << capture.text();
}

}  // namespace
}  // namespace tolv::walk
