// The log events of detection, parsing and comment spans: their messages and fields
// are part of the observable behaviour.
#include <gtest/gtest.h>

#include "tolv/languages/comments.hpp"
#include "tolv/languages/language.hpp"
#include "tolv/languages/parse.hpp"
#include "tolv/log/receiver.hpp"

namespace {

using namespace tolv::languages;
using tolv::log::LogCapture;

// The inner block ends the first capture before the second begins, so the empty-text check sees
// nothing but the "Makefile" call. That name has no dot and logs nothing, while "notes." has a dot
// with nothing after it and is logged as found="none".
TEST(LanguageEvents, DetectionTracesOnlyWhenThereIsAnExtension) {
  {
    LogCapture capture("trace");
    EXPECT_FALSE(detect_language("Makefile").has_value());
    EXPECT_EQ(capture.text(), "");
  }
  LogCapture capture("trace");
  EXPECT_FALSE(detect_language("notes.").has_value());
  EXPECT_TRUE(detect_language("a/b.RS").has_value());
  EXPECT_TRUE(capture.contains("tolv_languages::language: language detect path=\"notes.\" found=\"none\""))
      << capture.text();
  EXPECT_TRUE(capture.contains("language detect path=\"a/b.RS\" found=\"rust\"")) << capture.text();
}

TEST(ParseEvents, FailuresLogTheirReasonAndSuccessItsSize) {
  LogCapture capture("debug");
  ParseOptions options;
  // With a cap of 3, the five bytes of "a: 1\n" fail on size. The next call takes the default
  // options, passes the cap and fails because YAML has no grammar.
  options.max_bytes = 3;
  EXPECT_FALSE(parse_source(LanguageId::Yaml, "a: 1\n", options).has_value());
  EXPECT_FALSE(parse_source(LanguageId::Yaml, "a", {}).has_value());
  EXPECT_TRUE(parse_source(LanguageId::Toml, "a = 1\n", {}).has_value());
  const std::string& text = capture.text();
  EXPECT_NE(text.find("tolv_languages::parse: parse unresolved language=\"yaml\" "
                      "reason=\"input is 5 bytes, over the cap of 3 bytes\""),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("parse unresolved language=\"yaml\" reason=\"grammar unavailable\""),
            std::string::npos);
  EXPECT_NE(text.find("tolv_languages::parse: parsed language=\"toml\" size=6"), std::string::npos);
}

TEST(CommentEvents, SpansAndMarkdownCodeSpansAreCounted) {
  const std::string text = "`a` <!-- c -->\n";
  // The parse runs before the capture starts, so its own events stay out of the captured text.
  const auto tree = parse_source(LanguageId::Markdown, text, {});
  ASSERT_TRUE(tree.has_value());
  LogCapture capture("trace");
  // The text holds one code span, `a`, and one HTML comment. The two counts are logged under
  // different targets, and the code span is not part of the returned comment spans.
  EXPECT_EQ(comment_spans(LanguageId::Markdown, text, &*tree).size(), 1u);
  EXPECT_TRUE(capture.contains("tolv_languages::inline: markdown code spans count=1")) << capture.text();
  EXPECT_TRUE(capture.contains("tolv_languages::comments: comment spans language=\"markdown\" count=1"));
}

}  // namespace
