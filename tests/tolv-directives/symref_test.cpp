/*
 * Checks that symbol references parse into a path with segments or an anchor, print back
 * unchanged, and name the faulty part on error.
 */
#include "tolv/directives/symref.hpp"

#include <gtest/gtest.h>

namespace tolv::directives {
namespace {

TEST(ParseSymref, FormsRoundTrip) {
  for (std::string_view text : {"src/lib.rs", "src/lib.rs::engine.Runner.run",
                                "src/lib.rs::Map[K.V].get", "docs/guide.md#getting-started",
                                "a::b::c"}) {
    auto ref = parse_symref(text);
    ASSERT_TRUE(ref) << text;
    EXPECT_EQ(ref->to_string(), text);
  }
  // Dots inside brackets do not split, so `Map[K.V]` stays one segment.
  EXPECT_EQ(parse_symref("src/lib.rs::Map[K.V].get")->segments,
            (std::vector<std::string>{"Map[K.V]", "get"}));
  // The path ends at the first `::`; a later one stays inside its segment.
  EXPECT_EQ(parse_symref("a::b::c")->segments, std::vector<std::string>{"b::c"});
  EXPECT_EQ(parse_symref("docs/guide.md#x")->form, Symref::Form::Anchor);
}

TEST(ParseSymref, ErrorsCarryTheOffendingPart) {
  using K = SymrefError::Kind;
  const std::tuple<std::string_view, K, std::string_view> cases[] = {
      {"src/lib.rs::", K::Segment, ""},  {"src/lib.rs::a..b", K::Segment, "a..b"},
      {"src/lib.rs::a b", K::Segment, "a b"}, {"::x", K::Path, ""},
      {"my file.rs", K::Path, "my file.rs"}, {"docs/guide.md#", K::Slug, ""},
      {"#intro", K::Path, ""},          {"", K::Path, ""},
  };
  for (const auto& [text, kind, part] : cases) {
    auto ref = parse_symref(text);
    ASSERT_FALSE(ref) << text;
    EXPECT_EQ(ref.error(), (SymrefError{kind, std::string(part)})) << text;
  }
  // Both sides are empty here, and the path is the one reported.
  EXPECT_EQ(parse_symref("::").error().display(), "symref path is empty or contains whitespace: ");
}

}  // namespace
}  // namespace tolv::directives
