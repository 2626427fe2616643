// Parsing under the byte cap and the deadline.
#include "tolv/languages/parse.hpp"

#include "tolv/languages/nesting_guard.hpp"

#include <gtest/gtest.h>

#include "../support/param_name.hpp"

#include <chrono>
#include <string>

namespace {

using tolv::languages::LanguageId;
using tolv::languages::parse_source;
using tolv::languages::ParseError;
using tolv::languages::ParseOptions;

// A syntactically valid Rust text of at least `size` bytes, padded to exactly `size`
// with a trailing line comment.
std::string rust_text_of_size(std::size_t size) {
  // The item is 45 bytes long, and the 3 in the loop condition leaves room for the comment marker.
  // For size 100 the loop adds two items (90 bytes), the marker makes 92, and resize appends eight
  // 'x'.
  const std::string item = "fn f(a: u32) -> u32 { let b = a + 1; b * 2 }\n";
  std::string text;
  while (text.size() + item.size() + 3 < size) text += item;
  text += "//";
  // The size must be at least 2, since a smaller one would cut into the "//" just added.
  text.resize(size, 'x');
  return text;
}

TEST(ParseSource, TextOfExactlyTheCapParsesAndOneByteMoreIsTooLarge) {
  ParseOptions options;
  // These two assertions pin the defaults, 2 MiB and two seconds; the byte counts below are
  // written out to match the first.
  ASSERT_EQ(options.max_bytes, 2097152u);
  ASSERT_EQ(options.timeout, std::chrono::seconds(2));
  options.timeout = std::chrono::seconds(120);  // the cap is under test, not the clock

  const auto at_cap = parse_source(LanguageId::Rust, rust_text_of_size(2097152), options);
  ASSERT_TRUE(at_cap.has_value()) << at_cap.error().display();
  EXPECT_EQ(at_cap->size(), 2097152u);
  // The unused budget must lie strictly between zero and the 120 seconds given, which shows that
  // the parse was charged for its time.
  EXPECT_GT(at_cap->unused_budget(), std::chrono::seconds(0));
  EXPECT_LT(at_cap->unused_budget(), std::chrono::seconds(120));
  EXPECT_FALSE(at_cap->has_error());

  const auto over = parse_source(LanguageId::Rust, rust_text_of_size(2097153), options);
  ASSERT_FALSE(over.has_value());
  // The error carries the actual size first and the cap second, and compares by value.
  EXPECT_EQ(over.error(), ParseError::too_large(2097153, 2097152));
  EXPECT_EQ(over.error().display(), "input is 2097153 bytes, over the cap of 2097152 bytes");
}

TEST(ParseSource, CapAboveThirtyTwoBitsIsClamped) {
  ParseOptions options;
  // Tree-sitter measures text in 32-bit byte offsets, so a larger cap could not be honoured.
  // UINT64_MAX comes down to 4294967295, while a small cap such as 10 passes through unchanged.
  options.max_bytes = UINT64_MAX;
  EXPECT_EQ(tolv::languages::effective_cap(options), 4294967295u);
  options.max_bytes = 10;
  EXPECT_EQ(tolv::languages::effective_cap(options), 10u);
  // The text is two lines of six bytes, 12 in all, against a cap of 10.
  const auto r = parse_source(LanguageId::Toml, "a = 1\nb = 2\n", options);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), ParseError::too_large(12, 10));
}

TEST(ParseSource, YamlChecksTheCapBeforeAnsweringGrammarUnavailable) {
  ParseOptions options;
  // The text is five bytes, one over this cap. Were the grammar looked up first, the answer would
  // be the same for both calls and the size failure would be lost.
  options.max_bytes = 4;
  const auto big = parse_source(LanguageId::Yaml, "a: 1\n", options);
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().kind, ParseError::Kind::TooLarge);

  const auto small = parse_source(LanguageId::Yaml, "a: 1\n", ParseOptions{});
  ASSERT_FALSE(small.has_value());
  EXPECT_EQ(small.error(), ParseError::grammar_unavailable());
  EXPECT_EQ(small.error().display(), "grammar unavailable");
}

TEST(ParseSource, ZeroDeadlineTimesOut) {
  ParseOptions options;
  // The 64 KiB text is far below the default cap, so size cannot be the reason for the failure.
  options.timeout = std::chrono::nanoseconds::zero();
  const auto r = parse_source(LanguageId::Rust, rust_text_of_size(64 * 1024), options);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), ParseError::timed_out());
  EXPECT_EQ(r.error().display(), "parse timed out");
  // A negative budget counts as zero.
  options.timeout = std::chrono::seconds(-5);
  EXPECT_FALSE(parse_source(LanguageId::Rust, rust_text_of_size(64 * 1024), options).has_value());
}

// A source text and the node type its tree must have at the root. The pointers are not owned and
// refer to string literals, which outlive the tests.
struct LanguageCase {
  LanguageId language;
  const char* source;
  const char* root_kind;
};

void PrintTo(const LanguageCase& c, std::ostream* os) { *os << c.root_kind; }

class ParseEachGrammar : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(ParseEachGrammar, ParsesIntoTreeWithOwnSourceCopy) {
  const LanguageCase& c = GetParam();
  // A separate std::string is needed here because the test overwrites the buffer after the parse.
  std::string buffer = c.source;
  auto r = parse_source(c.language, buffer, ParseOptions{});
  ASSERT_TRUE(r.has_value()) << r.error().display();
  buffer.assign(buffer.size(), '?');  // the tree reads its own copy, not the caller's buffer
  EXPECT_EQ(r->source(), c.source);
  EXPECT_EQ(r->language(), c.language);
  EXPECT_STREQ(ts_node_type(r->root_node()), c.root_kind);
  EXPECT_FALSE(r->has_error());
}

// The last case is the empty text: it parses into a bare root node with no error, and is not
// treated as a failure.
INSTANTIATE_TEST_SUITE_P(
    Languages, ParseEachGrammar,
    ::testing::Values(LanguageCase{LanguageId::Rust, "fn main() {}\n", "source_file"},
                      LanguageCase{LanguageId::Markdown, "# T\n\ntext\n", "document"},
                      LanguageCase{LanguageId::Toml, "[a]\nb = 1\n", "document"},
                      LanguageCase{LanguageId::Python, "def f():\n    pass\n", "module"},
                      LanguageCase{LanguageId::CSharp, "class A {}\n", "compilation_unit"},
                      LanguageCase{LanguageId::Rust, "", "source_file"}),
    [](const ::testing::TestParamInfo<LanguageCase>& info) {
      // Root kinds repeat ("source_file" and "document" appear twice each), so the index is what
      // can tell these names apart.
      return tolv::testing::param_name(info.param.root_kind, info.index);
    });

TEST(ParseSource, SyntaxErrorsStillGiveATree) {
  // The parameter list is left unclosed. Broken syntax is reported through has_error() on a tree
  // that exists; the error side of the result is for parses that give no tree.
  const auto r = parse_source(LanguageId::Rust, "fn main( {\n", ParseOptions{});
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->has_error());
}

TEST(ParseSource, SourceCopyOutlivesTheTree) {
  // Declared outside the block so that it is still held after the parse result is destroyed;
  // shared ownership keeps the text alive.
  std::shared_ptr<const std::string> source;
  {
    auto r = parse_source(LanguageId::Python, "x = 1\n", ParseOptions{});
    ASSERT_TRUE(r.has_value());
    source = r->shared_source();
  }
  EXPECT_EQ(*source, "x = 1\n");
}

}  // namespace

namespace {

using tolv::languages::LanguageId;
using tolv::languages::ParseError;
using tolv::languages::ParseOptions;

std::string nested_quotes(std::size_t depth) {
  std::string line;
  for (std::size_t i = 0; i < depth; ++i) line += "> ";
  return "# Title\n\n" + line + "x\n";
}

// The Markdown scanner corrupts memory past about 254 open containers; such a file must
// come back as a parse failure, never crash the process.
TEST(MarkdownNesting, DeepContainersAreRefusedBeforeTheGrammarSeesThem) {
  auto deep = tolv::languages::parse_source(LanguageId::Markdown, nested_quotes(300), ParseOptions{});
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), ParseError::too_deep(3, tolv::languages::kMaxMarkdownNesting));
  EXPECT_EQ(deep.error().display(), "containers may nest deeper than 240 levels at line 3");

  // 200 levels are below the bound of 240, so the guard lets the text through to the grammar.
  auto fine = tolv::languages::parse_source(LanguageId::Markdown, nested_quotes(200), ParseOptions{});
  EXPECT_TRUE(fine);
}

TEST(MarkdownNesting, BoundCountsMarkersAndIndentationButNotRulesOrText) {
  using tolv::languages::markdown_line_nesting_beyond;
  // Lists built from 250 markers are just past the bound of 240 given below. The tab case has its
  // deep line second, so the check must look beyond the first line.
  struct Case {
    std::string text;
    bool refused;
  } cases[] = {
      {std::string(600, '-') + "\n", false},           // a thematic break is no list marker
      {"text " + std::string(600, '>') + "\n", false},  // markers after text open nothing
      {std::string(300, '>') + "x\n", true},
      {[] { std::string s; for (int i = 0; i < 250; ++i) s += "- "; return s + "x\n"; }(), true},
      {[] { std::string s; for (int i = 0; i < 250; ++i) s += "1. "; return s + "x\n"; }(), true},
      {std::string(500, ' ') + "- x\n", true},           // nested lists by indentation
      {"a\n" + std::string(200, '\t') + "x\n", true},
  };
  for (const auto& c : cases) {
    // The texts run to several hundred bytes, so a failure shows just the first 40.
    EXPECT_EQ(markdown_line_nesting_beyond(c.text, 240).has_value(), c.refused) << c.text.substr(0, 40);
  }
}

}  // namespace
