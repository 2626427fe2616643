/*
 * Parses symbol reference texts, compares the results with references built through the factories,
 * and prints them back. Malformed texts are checked for the kind of error and for the piece of
 * text it carries. A second group turns names from source code into single segments and shows, by
 * printing and parsing again, that they hold together beside a neighbour. The last test holds
 * text_equals to the answer that comparing the printed text gives.
 */
#include "tolv/symbols/symref.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <utility>

namespace tolv::symbols {
namespace {

struct GoodCase {
  const char* text;
  Symref expected;
};

TEST(ParseSymref, ParsesEachFormAndPrintsItBackUnchanged) {
  // The first :: ends the path, so a::b::c keeps b::c as one segment, and the first # does the
  // same for an anchor. After :: a later # stays in the segment, as in T#1. A dot splits only
  // outside square brackets: Map[K.V].get has two segments, and the unmatched closing brackets in
  // a]].b do not stop the split.
  const GoodCase cases[] = {
      {"src/lib.rs", Symref::path("src/lib.rs")},
      {"src/lib.rs::engine.Runner.run", Symref::code("src/lib.rs", {"engine", "Runner", "run"})},
      {"src/lib.rs::Map[K.V].get", Symref::code("src/lib.rs", {"Map[K.V]", "get"})},
      {"src/lib.rs::a]].b", Symref::code("src/lib.rs", {"a]]", "b"})},
      {"docs/guide.md#getting-started", Symref::anchor("docs/guide.md", "getting-started")},
      {"a::b::c", Symref::code("a", {"b::c"})},
      {"x.rs::T#1", Symref::code("x.rs", {"T#1"})},
      {"a#b#c", Symref::anchor("a", "b#c")},
  };
  for (const GoodCase& c : cases) {
    auto r = parse_symref(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error().message();
    EXPECT_EQ(*r, c.expected) << c.text;
    EXPECT_EQ(r->text(), c.text);
  }
}

// The carried text is the whole path, the whole part after :: or the whole slug, not just the
// faulty segment: a..b is quoted in full.
struct BadCase {
  const char* text;
  SymrefError::Kind kind;
  const char* carried;
};

TEST(ParseSymref, MalformedTextsGiveTheFirstErrorMet) {
  using K = SymrefError::Kind;
  // White space goes beyond ASCII: C2 A0 is the no-break space in UTF-8 and E3 80 80 the
  // ideographic space. The literals are split before b.rs because a hex escape would otherwise
  // take the b as a further digit.
  const BadCase cases[] = {
      {"", K::Path, ""},
      {"src/lib.rs::", K::Segment, ""},
      {"src/lib.rs::a..b", K::Segment, "a..b"},
      {"src/lib.rs::a b", K::Segment, "a b"},
      {"src/lib.rs::.a", K::Segment, ".a"},
      {"::x", K::Path, ""},
      {"my file.rs", K::Path, "my file.rs"},
      {"a\xC2\xA0"
       "b.rs::x",
       K::Path,
       "a\xC2\xA0"
       "b.rs"},
      {"x.rs::a\xE3\x80\x80", K::Segment, "a\xE3\x80\x80"},
      {"docs/guide.md#", K::Slug, ""},
      {"docs/guide.md#a\tb", K::Slug, "a\tb"},
      {"#intro", K::Path, ""},
      {"a b#intro", K::Path, "a b"},
  };
  for (const BadCase& c : cases) {
    auto r = parse_symref(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().kind, c.kind) << c.text;
    EXPECT_EQ(r.error().text, c.carried) << c.text;
  }
}

TEST(ParseSymref, ErrorMessagesNameTheCarriedText) {
  EXPECT_EQ(parse_symref("a b").error().message(),
            "symref path is empty or contains whitespace: a b");
  EXPECT_EQ(parse_symref("x::a..b").error().message(),
            "symref has an empty or malformed name segment: a..b");
  EXPECT_EQ(parse_symref("x#").error().message(),
            "symref anchor slug is empty or contains whitespace: ");
}

TEST(Symref, EqualReferencesHashAlike) {
  SymrefHash h;
  EXPECT_EQ(h(Symref::code("a", {"b", "c"})), h(*parse_symref("a::b.c")));
  // The form takes part in equality: the same path and the same word differ as code and as anchor.
  EXPECT_NE(Symref::code("a", {"b"}), Symref::anchor("a", "b"));
}

// A name from source text becomes one segment that parses back as itself among others;
// a name that already is one is kept byte for byte.
TEST(WholeSymrefSegment, NamesFromSourceTextParseBackAsOneSegment) {
  // White space becomes one hyphen between words but vanishes beside a comma, plus or arrow. A
  // missing closing bracket is added, and a dot outside brackets turns into a hyphen because it
  // would split the segment.
  const std::pair<const char*, const char*> cases[] = {
      {"Point[impl]", "Point[impl]"},
      {"Map[K.V]", "Map[K.V]"},
      {"a]]", "a]]"},
      {"dyn X[impl]", "dyn-X[impl]"},
      {"impl S[impl]", "impl-S[impl]"},
      {"(A, B)[Trait]", "(A,B)[Trait]"},
      {"dyn X + Send", "dyn-X+Send"},
      {"fn(u8) -> u8", "fn(u8)->u8"},
      {"a \t\u00a0 b", "a-b"},
      {"N[", "N[]"},
      {"[u8[impl]", "[u8[impl]]"},
      {"a.b", "a-b"},
      {"", "-"},
      {" ", "-"},
  };
  for (const auto& [name, want] : cases) {
    EXPECT_EQ(whole_symref_segment(name), want) << name;
    EXPECT_TRUE(is_whole_symref_segment(want)) << want;
    // The neighbour y shows that the name does not swallow what follows; a bracket left open could
    // hide the dot before y.
    const Symref ref = Symref::code("src/lib.rs", {whole_symref_segment(name), "y"});
    auto parsed = parse_symref(ref.text());
    ASSERT_TRUE(parsed) << ref.text();
    EXPECT_EQ(*parsed, ref) << ref.text();
  }
}

TEST(WholeSymrefSegment, OldTextsWithWhiteSpaceGiveTheirWholeForm) {
  EXPECT_EQ(whole_segments_of_old_symref("src/lib.rs::dyn X[impl]"), "src/lib.rs::dyn-X[impl]");
  EXPECT_EQ(whole_segments_of_old_symref("src/lib.rs::dyn X.y"), "src/lib.rs::dyn-X.y");
  EXPECT_EQ(whole_segments_of_old_symref("src/lib.rs::(A, B)[T].f"), "src/lib.rs::(A,B)[T].f");
  // No value means that there is nothing to rewrite: the segments are whole already, or the text
  // is an anchor.
  EXPECT_EQ(whole_segments_of_old_symref("src/lib.rs::Point.len"), std::nullopt);
  EXPECT_EQ(whole_segments_of_old_symref("docs/a b.md#x y"), std::nullopt);
}

TEST(Symref, TextEqualsComparesWithoutBuildingTheText) {
  const Symref refs[] = {Symref::path("a.rs"), Symref::code("a.rs", {"b", "c[d.e]"}), Symref::anchor("g.md", "s")};
  const char* texts[] = {"a.rs", "a.rs::b.c[d.e]", "g.md#s", "a.rs::b", "a.rs::b.c[d.e].f", "a.r", "", "g.md#"};
  for (const Symref& ref : refs) {
    for (const char* text : texts) EXPECT_EQ(ref.text_equals(text), ref.text() == text) << ref.text() << " " << text;
  }
}

}  // namespace
}  // namespace tolv::symbols
