// Comment spans per language, with and without a syntax tree.
#include "tolv/languages/comments.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tolv/languages/hash.hpp"
#include "tolv/log/receiver.hpp"

namespace {

using tolv::languages::comment_spans;
using tolv::languages::CommentSpan;
using tolv::languages::LanguageId;
using tolv::languages::ParsedTree;
using Texts = std::vector<std::string>;

// Turns spans into the text they cover, so that fixtures can list comments instead of offsets. The
// end is exclusive: for "b = 1 #" the span 6 to 7 gives "#". The two checks report a bad span but
// do not stop the test.
Texts texts_of(std::string_view text, const std::vector<CommentSpan>& spans) {
  Texts out;
  for (const CommentSpan& s : spans) {
    EXPECT_LE(s.start, s.end);
    EXPECT_LE(s.end, text.size());
    out.emplace_back(text.substr(s.start, s.end - s.start));
  }
  return out;
}

// Compares neighbours only. Equal starts pass, as do overlapping spans, which the Rust scanner
// yields when a line comment sits inside a block comment. Lists with no span or one span count as
// sorted.
bool sorted_by_start(const std::vector<CommentSpan>& spans) {
  for (std::size_t i = 1; i < spans.size(); ++i) {
    if (spans[i - 1].start > spans[i].start) return false;
  }
  return true;
}

// One source text with the comments expected from it, listed in the order they start.
struct Case {
  const char* name;
  LanguageId language;
  std::string text;
  Texts without_tree;
  // An empty brace pair leaves this unset, so the list above applies to both runs. Writing Texts{}
  // is different: it sets an empty list and demands that the tree run finds nothing, as for the
  // unterminated Rust block comment.
  std::optional<Texts> with_tree;  // none: the same as without a tree
};

// GoogleTest finds this by its name and argument type and uses it to print the parameter. Without
// it a failure would show the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << tolv::languages::language_name(c.language); }

class CommentSpans : public ::testing::TestWithParam<Case> {};

// Runs each fixture twice, first with a null tree so that the text scanner decides, then with a
// tree parsed from the same text. Both results must match their lists and be sorted.
TEST_P(CommentSpans, FindsTheCommentsOfTheFixture) {
  const Case& c = GetParam();
  const auto plain = comment_spans(c.language, c.text, nullptr);
  EXPECT_EQ(texts_of(c.text, plain), c.without_tree) << "without a tree";
  EXPECT_TRUE(sorted_by_start(plain));

  // Has to come before the parse below, which needs a grammar.
  if (c.language == LanguageId::Yaml) return;  // no grammar, so never a tree
  const auto tree = tolv::languages::parse_source(c.language, c.text, {});
  // Fatal, because the tree is dereferenced next. Broken source still counts as parsed, since
  // fixtures with unterminated strings and comments pass through here too.
  ASSERT_TRUE(tree.has_value()) << tree.error().display();
  const auto spans = comment_spans(c.language, c.text, &*tree);
  EXPECT_EQ(texts_of(c.text, spans), c.with_tree.value_or(c.without_tree)) << "with a tree";
  EXPECT_TRUE(sorted_by_start(spans));
}

// Where the two lists differ, the scanner and the grammar disagree on purpose. In
// RustBlockComments the scanner lets the star of the opener serve the closer as well, so the
// second comment is three characters long, while the grammar reads on to the real closer. In
// CSharpRawInterpolationNeedsLevelBraces two dollar signs mean that a hole needs two braces, so
// the comment within single braces is string text. In TomlTripleQuoteClosingRun the fourth quote
// belongs to the closing run and opens no new string.
const Case kCases[] = {
    // TOML: the tree is ignored; the "#" scanner decides.
    {"TomlHashInBasicString", LanguageId::Toml, "a = \"x # y\" # real\n", {"# real"}, {}},
    {"TomlHashInLiteralString", LanguageId::Toml, "a = 'lit#eral' # c\n", {"# c"}, {}},
    {"TomlEscapedQuote", LanguageId::Toml, "a = \"q\\\" # no\" # yes\n", {"# yes"}, {}},
    {"TomlTripleQuotedSpansLines", LanguageId::Toml,
     "a = \"\"\"\n# hidden\n\"\"\"\n# shown\n", {"# shown"}, {}},
    {"TomlTripleQuoteClosingRun", LanguageId::Toml, "a = '''x'''' # c\n", {"# c"}, {}},
    {"TomlOpenStringEndsWithLine", LanguageId::Toml, "a = \"open\n# next\n", {"# next"}, {}},
    {"TomlCommentEndsBeforeCr", LanguageId::Toml, "# c\r\nb = 1 # d\r\r\n", {"# c", "# d"}, {}},
    {"TomlCommentAtEndOfText", LanguageId::Toml, "b = 1 #", {"#"}, {}},
    // YAML
    {"YamlHashGluedToText", LanguageId::Yaml, "url: http://x/#frag\n", {}, {}},
    {"YamlHashAfterValue", LanguageId::Yaml, "key: value # c\n# top\n", {"# c", "# top"}, {}},
    {"YamlBlockScalarHidesIndentedAndBlankLines", LanguageId::Yaml,
     "text: |\n  # not\n\n  # not either\nnext: 1 # yes\n", {"# yes"}, {}},
    {"YamlBlockScalarNestedKey", LanguageId::Yaml,
     "a:\n  b: >-\n    # hidden\n  c: 1 # shown\n", {"# shown"}, {}},
    {"YamlCommentOnBlockScalarKeyLine", LanguageId::Yaml, "run: |2 # keep\n  # hidden\n",
     {"# keep"}, {}},
    {"YamlPipeInsideValueIsOrdinary", LanguageId::Yaml, "a: x | y # c\n  # d\n",
     {"# c", "# d"}, {}},
    {"YamlApostropheInPlainWord", LanguageId::Yaml, "a: don't # c\n", {"# c"}, {}},
    {"YamlDoubledApostropheStaysInString", LanguageId::Yaml, "a: 'it''s # in' # out\n",
     {"# out"}, {}},
    {"YamlDoubleQuotedSpansLines", LanguageId::Yaml, "a: \"line\n  # inside\" # out\n",
     {"# out"}, {}},
    {"YamlQuoteAfterFlowSeparator", LanguageId::Yaml, "a: [\"# no\",'# no'] # yes\n",
     {"# yes"}, {}},
    // Python: the tree's "comment" nodes, else the "#" scanner with TOML rules.
    {"PythonHashInTripleQuotedString", LanguageId::Python,
     "s = \"\"\"\n# in\n\"\"\"\n# out\n", {"# out"}, {}},
    {"PythonEscapedDoubleQuote", LanguageId::Python, "s = \"a\\\" # no\" # yes\n", {"# yes"}, {}},
    {"PythonCommentAfterCode", LanguageId::Python, "def f():  # c\n    return 1\n", {"# c"}, {}},
    // C#: the tree's "comment" nodes, else the C# scanner.
    {"CSharpSlashesInRegularString", LanguageId::CSharp,
     "class A { string s = \"// no\"; } // yes\n", {"// yes"}, {}},
    {"CSharpVerbatimString", LanguageId::CSharp,
     "class A { string s = @\"a \"\" // no\"; /* yes */ }\n", {"/* yes */"}, {}},
    {"CSharpRawString", LanguageId::CSharp,
     "class A { string s = \"\"\"\n  // no \"\" \n  \"\"\"; } // yes\n", {"// yes"}, {}},
    {"CSharpCommentInInterpolationHole", LanguageId::CSharp,
     "class A { string s = $\"a{x /* in */}b // no\"; } // after\n", {"/* in */", "// after"},
     {}},
    {"CSharpEscapedBraceIsNotAHole", LanguageId::CSharp,
     "class A { string s = $\"{{ /* no */ }}\"; } // yes\n", {"// yes"}, {}},
    {"CSharpRawInterpolationNeedsLevelBraces", LanguageId::CSharp,
     "class A { string s = $$\"\"\"{ /* no */ }{{x /* in */}}\"\"\"; }\n", {"/* in */"}, {}},
    {"CSharpNestedHoles", LanguageId::CSharp,
     "class A { string s = $\"{$\"{x /* deep */}\"}\"; }\n", {"/* deep */"}, {}},
    {"CSharpCharLiteralQuote", LanguageId::CSharp, "class A { char c = '\"'; } // yes\n",
     {"// yes"}, {}},
    {"CSharpPreprocessorLineComment", LanguageId::CSharp,
     "  #if DEBUG // why\nclass A {}\n#endif\n", {"// why"}, {}},
    {"CSharpUnterminatedStringEndsAtLineFeed", LanguageId::CSharp, "x = \"abc\n// yes\n",
     {"// yes"}, Texts{"// yes"}},
    // A "#" after code is no preprocessor line: the string after it hides the "//".
    {"CSharpHashAfterCode", LanguageId::CSharp, "x; #error \"a // b\"\n", {}, std::nullopt},
    // Rust: the tree's line and block comments, else the Rust line scanner.
    {"RustTrailingLineComment", LanguageId::Rust,
     "fn f() {\n    let x = 1; // trailing\n    // own line\n}\n", {"// own line"},
     Texts{"// trailing", "// own line"}},
    {"RustBlockComments", LanguageId::Rust, "/* a */ fn f() {} /*/ b */\n",
     {"/* a */", "/*/"}, Texts{"/* a */", "/*/ b */"}},
    {"RustLineCommentInsideBlockIsReportedToo", LanguageId::Rust, "/* x\n// inner\n*/\n",
     {"/* x\n// inner\n*/", "// inner"}, Texts{"/* x\n// inner\n*/"}},
    // The grammar's node ranges pass through as they are: its line comment keeps the CR,
    // and an unterminated block comment is an error node, not a comment.
    {"RustLineCommentEndsBeforeCrLf", LanguageId::Rust, "// c\r\n\t// d\n", {"// c", "// d"},
     Texts{"// c\r", "// d"}},
    {"RustUnterminatedBlockComment", LanguageId::Rust, "fn f() {} /* open", {"/* open"},
     Texts{}},
    // Markdown: HTML comments outside code regions (with a tree) and front matter.
    {"MarkdownHtmlComment", LanguageId::Markdown, "text <!-- c --> more\n", {"<!-- c -->"}, {}},
    {"MarkdownFencedCodeBlock", LanguageId::Markdown,
     "```\n<!-- no -->\n```\n\n<!-- yes -->\n", {"<!-- no -->", "<!-- yes -->"},
     Texts{"<!-- yes -->"}},
    {"MarkdownIndentedCodeBlock", LanguageId::Markdown, "para\n\n    <!-- no -->\n\n<!-- yes -->\n",
     {"<!-- no -->", "<!-- yes -->"}, Texts{"<!-- yes -->"}},
    {"MarkdownInlineCodeSpan", LanguageId::Markdown, "a `<!-- no -->` b <!-- yes -->\n",
     {"<!-- no -->", "<!-- yes -->"}, Texts{"<!-- yes -->"}},
    {"MarkdownFrontMatter", LanguageId::Markdown,
     "---\ntitle: <!-- no -->\n---\n<!-- yes -->\n", {"<!-- yes -->"}, {}},
    {"MarkdownTomlFrontMatter", LanguageId::Markdown, "+++\n<!-- no -->\n+++  \n\ntext\n", {},
     {}},
    {"MarkdownOpenerWithTrailingSpaceIsNoFrontMatter", LanguageId::Markdown,
     "--- \n<!-- a -->\n---\n", {"<!-- a -->"}, {}},
    {"MarkdownIndentedCloserDoesNotClose", LanguageId::Markdown,
     "---\n<!-- a -->\n  ---\n<!-- b -->\n", {"<!-- a -->", "<!-- b -->"}, {}},
    {"MarkdownUnterminatedComment", LanguageId::Markdown, "x <!-- open\nmore", {"<!-- open\nmore"},
     {}},
    {"MarkdownShortestComment", LanguageId::Markdown, "<!-->x-->\n", {"<!-->"}, {}},
};

// The row's name becomes part of the test name, so it must be unique in the table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Fixtures, CommentSpans, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The same inline code hides its comment when the tree is a Markdown one, as
// MarkdownInlineCodeSpan shows. A tree of another language says nothing about code regions, so the
// comment is reported as if no tree had been given.
TEST(CommentSpansMarkdown, TreeOfAnotherLanguageHidesNothing) {
  const std::string text = "`<!-- a -->`\n";
  const auto rust_tree = tolv::languages::parse_source(LanguageId::Rust, text, {});
  ASSERT_TRUE(rust_tree.has_value());
  EXPECT_EQ(texts_of(text, comment_spans(LanguageId::Markdown, text, &*rust_tree)),
            Texts{"<!-- a -->"});
}

// The inline parses run within the budget the block parse left: once it is spent,
// inline code is no longer looked for (code blocks still hide their comments).
TEST(CommentSpansMarkdown, InlineCodeIsNotParsedOnceTheBudgetIsSpent) {
  using namespace tolv::languages;
  // One comment sits in inline code and the other in a fenced block, so the result shows which of
  // the two kinds of region was still recognised.
  const std::string text = "a `<!-- x -->`\n\n```\n<!-- y -->\n```\n";
  // The tree is made by hand with tree-sitter because the test has to choose how much time is
  // left, which a normal parse would decide by itself.
  ParserHandle parser(ts_parser_new());
  // Returns false when the grammar's ABI version does not fit the library, and parsing without a
  // language gives no tree.
  ASSERT_TRUE(ts_parser_set_language(parser.get(), tree_sitter_markdown()));
  TreeHandle raw(ts_parser_parse_string(parser.get(), nullptr, text.data(),
                                        static_cast<std::uint32_t>(text.size())));
  // Takes over the raw tree and holds its own shared copy of the text. The last argument is the
  // time left for later inline parses, here none.
  const ParsedTree expired(std::move(raw), std::make_shared<const std::string>(text),
                           LanguageId::Markdown, std::chrono::nanoseconds::zero());
  // Must be alive before comment_spans runs, or the warning checked at the end would not be
  // recorded.
  tolv::log::LogCapture capture("warn");
  // Comment x is reported because its inline code was never parsed. Comment y stays hidden because
  // the block tree already contains the fence.
  EXPECT_EQ(texts_of(text, comment_spans(LanguageId::Markdown, text, &expired)),
            Texts{"<!-- x -->"});
  // Running out of budget still gives a result, so the warning is what tells a caller's log that
  // inline code was not considered.
  EXPECT_TRUE(capture.contains("tolv_languages::inline: inline parse failed")) << capture.text();
}

TEST(CommentSpansMarkdown, ManyInlineNodesAllParsed) {
  std::string text;
  // The blank line after each piece makes it a paragraph of its own, which gives 200 separate
  // inline parses rather than a single large one.
  for (int i = 0; i < 200; ++i) text += "p `<!-- no -->` <!-- yes -->\n\n";
  const auto tree = tolv::languages::parse_source(LanguageId::Markdown, text, {});
  ASSERT_TRUE(tree.has_value());
  const auto spans = comment_spans(LanguageId::Markdown, text, &*tree);
  // Count and content are both needed. One paragraph left unparsed would add its hidden comment
  // and give 201, and the Each matcher alone would also pass on an empty list.
  EXPECT_EQ(spans.size(), 200u);
  EXPECT_THAT(texts_of(text, spans), ::testing::Each(std::string("<!-- yes -->")));
}

// The expected offsets are 2 and 17. The hash at 6 already lies inside the first comment, and the
// one at 14 is between single quotes, so neither opens a comment.
TEST(HashScanner, ReportsOffsetsOfOpeningHashes) {
  EXPECT_EQ(tolv::languages::scan_hash_comments("a # b # c\nx: '#' #d\n",
                                                tolv::languages::HashRules::Yaml),
            (std::vector<std::uint64_t>{2, 17}));
}

// Opens 200,000 interpolated strings, each inside the hole of the one before, and closes none of
// them. A scanner that called itself for each hole would need that many stack frames. The comment
// in the innermost hole must still be found, which shows that the nesting state is right at full
// depth and that missing closers do not lose it.
TEST(CSharpScanner, DeepInterpolationNestingDoesNotExhaustTheStack) {
  std::string text;
  for (int i = 0; i < 200000; ++i) text += "$\"{";
  text += "/* c */";
  const auto spans = tolv::languages::scan_csharp_comments(text);
  EXPECT_EQ(texts_of(text, spans), Texts{"/* c */"});
}

}  // namespace
