#include "tolv/walk/ignore.hpp"

#include <gtest/gtest.h>

namespace tolv::walk {
namespace {

struct Case {
  const char* lines;  // one ignore file, "\n"-separated
  const char* path;
  bool is_dir;
  IgnoreMatch expected;
};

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
        Case{"[oops\n*.tmp", "x.tmp", false, kIgnore}, Case{"[oops", "[oops", false, kNone}));

TEST(IgnoreListTest, UnclosedClassIsAnErrorForASingleLine) {
  IgnoreList list;
  auto added = list.add_line("!src/[a");
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error(), "unclosed character class; missing ']'");
  EXPECT_TRUE(list.empty());
}

TEST(IgnoreListTest, ManyStarsDoNotBlowUp) {
  IgnoreList list;
  ASSERT_TRUE(list.add_line("*a*a*a*a*a*a*a*a*a*a*b"));
  EXPECT_EQ(list.match(std::string(200, 'a'), false), IgnoreMatch::None);
}

}  // namespace
}  // namespace tolv::walk
