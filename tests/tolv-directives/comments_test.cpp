/*
 * Pins how comments are cut into segments of text, each with a byte offset and an `inner` flag. A
 * helper runs the splitter, with a syntax tree when asked and on plain text otherwise, checks each
 * segment against the source and copies it out. The tests then compare the copies, so a wrong
 * offset fails as loudly as wrong text.
 */
#include "tolv/directives/comments.hpp"

#include <gtest/gtest.h>

namespace tolv::directives {
namespace {

using languages::LanguageId;

struct Seg {
  std::string text;
  std::size_t offset;
  bool inner;
  friend bool operator==(const Seg&, const Seg&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Seg& s) {
    return os << "{\"" << s.text << "\", " << s.offset << ", " << s.inner << "}";
  }
};

// Segments of `text`, each checked to be the file's bytes at its offset.
std::vector<Seg> segments(LanguageId language, std::string_view text, bool with_tree = false) {
  std::optional<languages::ParsedTree> tree;
  if (with_tree) {
    auto parsed = languages::parse_source(language, text, {});
    EXPECT_TRUE(parsed);
    if (parsed) tree.emplace(std::move(*parsed));
  }
  std::vector<Seg> out;
  for (const CommentSegment& s : comment_segments(language, text, tree ? &*tree : nullptr)) {
    EXPECT_EQ(text.substr(s.offset, s.text.size()), s.text);
    // Comparing addresses as well as bytes means a segment must be a view into `text`; an equal
    // copy held elsewhere would fail.
    EXPECT_EQ(s.text.data(), text.data() + s.offset);
    out.push_back({std::string(s.text), s.offset, s.inner});
  }
  return out;
}

TEST(CommentSegments, EmptyCommentsYieldNothing) {
  for (std::string_view text : {"//\n", "/**/\n", "/* */\n", "//   \n", "/*\n   */\n"}) {
    EXPECT_TRUE(segments(LanguageId::Rust, text).empty()) << text;
  }
}

// After `//` one marker character at most is dropped, so `////x` leaves `/x` at offset 3. A `!`
// marker also sets `inner`.
TEST(CommentSegments, LineCommentMarkersDropOneCharacter) {
  EXPECT_EQ(segments(LanguageId::Rust, "/// nerl:effects none\n"),
            (std::vector<Seg>{{"nerl:effects none", 4, false}}));
  EXPECT_EQ(segments(LanguageId::Rust, "//! nerl:effects none\n"),
            (std::vector<Seg>{{"nerl:effects none", 4, true}}));
  EXPECT_EQ(segments(LanguageId::Rust, "////x\n"), (std::vector<Seg>{{"/x", 3, false}}));
}

TEST(CommentSegments, BlockCommentLinesLoseStarsAndMarkers) {
  const std::string_view text =
      "fn a() {}\n/*! first\n   * second\n   *third\n   ** more\n   */\n/** nerl:effects none */\n";
  EXPECT_EQ(segments(LanguageId::Rust, text, true),
            (std::vector<Seg>{{"first", 14, true},
                              {"second", 25, false},
                              {"third", 36, false},
                              {"* more", 46, false},
                              {"nerl:effects none", 63, false}}));
}

TEST(CommentSegments, HtmlCommentsKeepStarsAndSplitLines) {
  EXPECT_EQ(segments(LanguageId::Markdown, "<!-- nerl:effects none -->\n"),
            (std::vector<Seg>{{"nerl:effects none", 5, false}}));
  EXPECT_EQ(segments(LanguageId::Markdown, "# T\n\n<!--\n * a\n\n b -->\n", true),
            (std::vector<Seg>{{"* a", 11, false}, {"b", 17, false}}));
}

TEST(CommentSegments, HashCommentsDropTheWholeRunOfHashes) {
  for (std::string_view text : {"# nerl:effects none\n", "## nerl:effects none\n",
                                "### nerl:effects none\n", "#nerl:effects none\n"}) {
    const auto got = segments(LanguageId::Python, text);
    ASSERT_EQ(got.size(), 1u) << text;
    EXPECT_EQ(got[0].text, "nerl:effects none");
  }
  EXPECT_TRUE(segments(LanguageId::Toml, "# \n").empty());
}

TEST(CommentSegments, CarriageReturnsAndMultiByteOffsets) {
  // Offsets count bytes: each accented letter takes two, which puts `a` at 19 where counting
  // characters would give 17.
  const std::string_view text = "let s = \"\u00e9\u00e9\"; // a\r\n/* b\r\n * c */\r\n";
  const auto got = segments(LanguageId::Rust, text, true);
  ASSERT_EQ(got.size(), 3u) << ::testing::PrintToString(got);
  for (const Seg& s : got) EXPECT_EQ(s.text.find('\r'), std::string::npos) << s;
  EXPECT_EQ(got[0], (Seg{"a", 19, false}));
  EXPECT_EQ(got[2].text, "c");
  EXPECT_EQ(segments(LanguageId::Yaml, "k: v # a\r\n")[0].text, "a");
}

}  // namespace
}  // namespace tolv::directives
