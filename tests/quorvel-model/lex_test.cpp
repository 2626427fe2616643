/*
 * Runs lex_model over small hand-written sources and compares the tokens, comments and diagnostics
 * it returns with expected values. Tokens and diagnostics are first flattened into strings, so one
 * table row can state a whole result and a mismatch prints readably. The three tables of numbers,
 * punctuation and strings share one parameterized test body. The standalone tests take up what the
 * flattened form leaves out: token spans, comment records, token descriptions, and texts that must
 * outlive a move of the output.
 */
#include "quorvel/model/lex.hpp"

#include <gtest/gtest.h>

#include "../support/param_name.hpp"

#include <set>
#include <string>
#include <vector>

namespace quorvel::model {
namespace {

// A compact picture of the token stream without the final Eof: "Number(2024) Invalid".
std::string shape(const LexOutput& out) {
  std::string s;
  for (const MdlToken& t : out.tokens) {
    // Printing stops at the first Eof token, so callers that care about the end of the stream have
    // to check it themselves.
    if (t.kind == MdlTokenKind::Eof) break;
    if (!s.empty()) s += ' ';
    switch (t.kind) {
      case MdlTokenKind::Ident:
        s += "Ident(" + std::string(t.text) + ")";
        break;
      case MdlTokenKind::Number:
        s += "Number(" + std::string(t.text) + ")";
        break;
      case MdlTokenKind::Quantity:
        // The unit is printed apart from the digits, so `30 s` and `30s` give the same picture.
        // Whether blanks lay between them shows in the token's span alone.
        s += "Quantity(" + std::string(t.text) + "," + std::string(t.unit()) + ")";
        break;
      case MdlTokenKind::Date:
        s += "Date(" + std::string(t.text) + ")";
        break;
      case MdlTokenKind::Str:
        s += "Str(" + std::string(t.text) + ")";
        break;
      case MdlTokenKind::Punct:
        s += std::string(punct_text(t.punct));
        break;
      case MdlTokenKind::Invalid:
        // The offending character is left out here. Tests find it in the diagnostics instead.
        s += "Invalid";
        break;
      case MdlTokenKind::Eof:
        break;
    }
  }
  return s;
}

// Each diagnostic becomes "message @start..end", with the end exclusive. The rule is checked on
// the way and not printed, so a wrong rule fails the test even when the strings match.
std::vector<std::string> messages(const LexOutput& out) {
  std::vector<std::string> m;
  for (const QvrlDiagnostic& d : out.diagnostics) {
    EXPECT_EQ(d.rule.text(), "MDL000");
    m.push_back(d.message + " @" + to_string(d.span));
  }
  return m;
}

// The size is asserted first because the following lines index into the token list.
TEST(ModelLexer, EmptyTextIsOneEofToken) {
  const LexOutput out = lex_model("");
  ASSERT_EQ(out.tokens.size(), 1u);
  EXPECT_EQ(out.tokens[0].kind, MdlTokenKind::Eof);
  EXPECT_EQ(out.tokens[0].span, (ByteSpan{0, 0}));
  EXPECT_TRUE(out.comments.empty());
  EXPECT_TRUE(out.diagnostics.empty());
}

// One source text with its expected picture from shape() and its expected list from messages(). An
// empty list means that no diagnostic at all may appear. The text is a C string, so a row cannot
// contain a NUL byte.
struct ShapeCase {
  const char* text;
  const char* tokens;
  std::vector<std::string> diags;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the namespace of ShapeCase.
void PrintTo(const ShapeCase& c, std::ostream* os) { *os << tolv::testing::printable(c.text); }

// GoogleTest accepts only unique names made of letters, digits and underscores, while the sources
// are full of punctuation. The helper therefore gets the index as well as the text.
std::string shape_name(const testing::TestParamInfo<ShapeCase>& info) {
  return tolv::testing::param_name(info.param.text, info.index);
}

class TokenShapes : public testing::TestWithParam<ShapeCase> {};

// The final check on Eof is needed because shape() leaves that token out of the compared string.
TEST_P(TokenShapes, LexAsExpected) {
  const LexOutput out = lex_model(GetParam().text);
  EXPECT_EQ(shape(out), GetParam().tokens) << GetParam().text;
  EXPECT_EQ(messages(out), GetParam().diags) << GetParam().text;
  EXPECT_EQ(out.tokens.back().kind, MdlTokenKind::Eof);
}

// A date is exactly four, two and two digits with no digit following. In `2024-01-150` the match
// fails, so the digits become three numbers and each `-` is invalid, at 4..5 and 7..8. A unit may
// follow after a blank but not after a newline. A `/` joins the unit only with a letter right
// behind it, so `10 req/ s` ends its unit at `req`. A number takes one fraction, hence `1.2.3` is
// 1.2, a dot and 3.
INSTANTIATE_TEST_SUITE_P(
    Numbers, TokenShapes,
    testing::Values(ShapeCase{"2024-01-15", "Date(2024-01-15)", {}},
                    ShapeCase{"2024-1-15",
                              "Number(2024) Invalid Number(1) Invalid Number(15)",
                              {"unexpected character `-` @4..5", "unexpected character `-` @6..7"}},
                    ShapeCase{"2024-01-150",
                              "Number(2024) Invalid Number(01) Invalid Number(150)",
                              {"unexpected character `-` @4..5", "unexpected character `-` @7..8"}},
                    ShapeCase{"12345-01-01",
                              "Number(12345) Invalid Number(01) Invalid Number(01)",
                              {"unexpected character `-` @5..6", "unexpected character `-` @8..9"}},
                    ShapeCase{"30 s 30s", "Quantity(30,s) Quantity(30,s)", {}},
                    ShapeCase{"50% 50 %", "Quantity(50,%) Quantity(50,%)", {}},
                    ShapeCase{"10 req/s", "Quantity(10,req/s)", {}},
                    ShapeCase{"10 req/ s",
                              "Quantity(10,req) Invalid Ident(s)",
                              {"unexpected character `/` @6..7"}},
                    ShapeCase{"3 nodes", "Quantity(3,nodes)", {}},
                    ShapeCase{"3\nnodes", "Number(3) Ident(nodes)", {}},
                    ShapeCase{"1.x", "Number(1) . Ident(x)", {}},
                    ShapeCase{"1.2.3", "Number(1.2) . Number(3)", {}},
                    ShapeCase{"-4", "Invalid Number(4)", {"unexpected character `-` @0..1"}},
                    ShapeCase{"2.5 ms", "Quantity(2.5,ms)", {}}),
    shape_name);

// Two-character marks must be written together, so `: :` stays two tokens. `<` alone is invalid
// although `<=` is a mark. The two bytes of the accented letter after `caf` make one Invalid token
// and one diagnostic, at 3..5. Words such as `node` and `version` come out as plain identifiers.
INSTANTIATE_TEST_SUITE_P(
    Punctuation, TokenShapes,
    testing::Values(
        ShapeCase{"a::b", "Ident(a) :: Ident(b)", {}},
        ShapeCase{"a : : b", "Ident(a) : : Ident(b)", {}},
        ShapeCase{"a->b", "Ident(a) -> Ident(b)", {}},
        ShapeCase{"x<y", "Ident(x) Invalid Ident(y)", {"unexpected character `<` @1..2"}},
        ShapeCase{"x<=y", "Ident(x) <= Ident(y)", {}}, ShapeCase{"!= ! =", "!= ! =", {}},
        ShapeCase{"{}()[];,:.=&|~", "{ } ( ) [ ] ; , : . = & | ~", {}},
        ShapeCase{"# * + > ?",
                  "Invalid Invalid Invalid Invalid Invalid",
                  {"unexpected character `#` @0..1", "unexpected character `*` @2..3",
                   "unexpected character `+` @4..5", "unexpected character `>` @6..7",
                   "unexpected character `?` @8..9"}},
        ShapeCase{"\x01", "Invalid", {"unexpected character `\x01` @0..1"}},
        ShapeCase{"caf\xC3\xA9",
                  "Ident(caf) Invalid",
                  {"identifiers and punctuation are ASCII; non-ASCII text belongs in strings and "
                   "comments @3..5"}},
        ShapeCase{
            "node Node version _x9", "Ident(node) Ident(Node) Ident(version) Ident(_x9)", {}}),
    shape_name);

INSTANTIATE_TEST_SUITE_P(
    Strings, TokenShapes,
    testing::Values(ShapeCase{R"("a\\b\"c\n\r\t")", "Str(a\\b\"c\n\r\t)", {}},
                    ShapeCase{"\"tab\there \xC3\xA9\"", "Str(tab\there \xC3\xA9)", {}},
                    ShapeCase{R"("\u{41}\u{0041}")", "Str(AA)", {}},
                    ShapeCase{R"("\u{1F600}")", "Str(\xF0\x9F\x98\x80)", {}},
                    ShapeCase{R"("a\u{D800}b")", "Str(ab)", {"invalid unicode escape @2..10"}},
                    ShapeCase{R"("\u{110000}")", "Str()", {"invalid unicode escape @1..11"}},
                    ShapeCase{R"("\u{123456789}")", "Str()", {"invalid unicode escape @1..14"}},
                    ShapeCase{R"("\u{}")", "Str({})", {"invalid unicode escape @1..3"}},
                    ShapeCase{R"("\u41")", "Str(41)", {"invalid unicode escape @1..3"}},
                    ShapeCase{R"("a\qb")", "Str(ab)", {"unknown escape `\\q` @2..4"}},
                    ShapeCase{"\"a\\\nb\"", "Str(ab)", {"unknown escape `\\\n` @2..4"}},
                    ShapeCase{
                        "\"a\\\r\nb\" x",
                        "Invalid Ident(b) Invalid",
                        {"unknown escape `\\\r` @2..4", "a string contains no raw newline @0..4",
                         "unterminated string @6..9"}},
                    ShapeCase{"\"abc", "Invalid", {"unterminated string @0..4"}},
                    ShapeCase{"\"abc\\", "Invalid", {"unterminated string @0..5"}},
                    ShapeCase{"\"ab\ncd \"x\"",
                              "Invalid Ident(cd) Str(x)",
                              {"a string contains no raw newline @0..3"}}),
    shape_name);

// The span counts source bytes, from the quote at 2 to just past the quote at 7, while the text
// holds the three decoded characters.
TEST(ModelLexer, StringSpanCoversBothQuotes) {
  const LexOutput out = lex_model(R"(x "a\"b" y)");
  ASSERT_EQ(out.tokens.size(), 4u);
  EXPECT_EQ(out.tokens[1].span, (ByteSpan{2, 8}));
  EXPECT_EQ(out.tokens[1].text, "a\"b");
}

// String tokens view the source when written without escapes and a decoded copy held by
// the output otherwise; both stay valid when the output moves.
TEST(ModelLexer, StringTextsSurviveMovingTheOutput) {
  std::string text;
  std::vector<std::string> want;
  // Odd numbers are written plain and even ones with a `\t` escape, 100 of each. The final count
  // of 100 strings thus shows that unescaped texts were not copied into the output.
  for (int i = 0; i < 200; ++i) {
    const std::string n = std::to_string(i);
    text += i % 2 ? "\"s" + n + "\" " : "\"long\\tescaped value number " + n + "\" ";
    want.push_back(i % 2 ? "s" + n : "long\tescaped value number " + n);
  }
  LexOutput lexed = lex_model(text);
  const LexOutput moved = std::move(lexed);
  std::vector<std::string> got;
  for (const MdlToken& t : moved.tokens) {
    if (t.kind == MdlTokenKind::Str) got.emplace_back(t.text);
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(moved.strings.size(), 100u);
}

// The description puts one blank between number and unit whatever the source has, so `50%` reads
// `50 %`.
TEST(ModelLexer, QuantitySpanRunsToTheEndOfTheUnit) {
  const LexOutput out = lex_model("x 10 req/s;");
  EXPECT_EQ(out.tokens[1].span, (ByteSpan{2, 10}));
  EXPECT_EQ(describe_token(out.tokens[1]), "quantity `10 req/s`");
  const LexOutput pct = lex_model("50%");
  EXPECT_EQ(describe_token(pct.tokens[0]), "quantity `50 %`");
}

TEST(ModelLexer, CommentKindsAndTexts) {
  const LexOutput out =
      lex_model("///\n/// doc\n///x\n////\n//// not doc\n// plain\r\n/* a /* b */ c */ x");
  ASSERT_EQ(out.comments.size(), 7u);
  const std::vector<CommentKind> kinds = {CommentKind::Doc,  CommentKind::Doc,  CommentKind::Doc,
                                          CommentKind::Line, CommentKind::Line, CommentKind::Line,
                                          CommentKind::Block};
  for (std::size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ(out.comments[i].kind, kinds[i]) << i;
  EXPECT_EQ(out.comments[1].text, "/// doc");
  EXPECT_EQ(out.comments[5].text, "// plain");
  // The text has 8 characters and the span 9 bytes, so a span length cannot be taken from the
  // text.
  EXPECT_EQ(out.comments[5].span.end - out.comments[5].span.start, 9u);  // keeps the CR
  EXPECT_EQ(out.comments[6].text, "/* a /* b */ c */");
  EXPECT_EQ(shape(out), "Ident(x)");
  EXPECT_TRUE(out.diagnostics.empty());
}

TEST(ModelLexer, BlockCommentFoldsCrLfAndExtraCloserIsReported) {
  const LexOutput out = lex_model("/* a\r\nb */*/");
  ASSERT_EQ(out.comments.size(), 1u);
  EXPECT_EQ(out.comments[0].text, "/* a\nb */");
  EXPECT_EQ(out.comments[0].span, (ByteSpan{0, 10}));
  EXPECT_EQ(shape(out), "Invalid Invalid");
  EXPECT_EQ(messages(out), (std::vector<std::string>{"unexpected character `*` @10..11",
                                                     "unexpected character `/` @11..12"}));
}

TEST(ModelLexer, UnterminatedBlockCommentIsStillRecorded) {
  const LexOutput out = lex_model("x /* a /* b */ c");
  ASSERT_EQ(out.comments.size(), 1u);
  EXPECT_EQ(out.comments[0].text, "/* a /* b */ c");
  EXPECT_EQ(messages(out), (std::vector<std::string>{"unterminated block comment @2..16"}));
  EXPECT_EQ(shape(out), "Ident(x)");
}

// With 200000 levels, one call per level would risk exhausting the stack, so nesting has to be
// counted.
TEST(ModelLexer, DeeplyNestedBlockCommentDoesNotRecurse) {
  std::string text;
  for (int i = 0; i < 200000; ++i) text += "/*";
  for (int i = 0; i < 200000; ++i) text += "*/";
  const LexOutput out = lex_model(text);
  ASSERT_EQ(out.comments.size(), 1u);
  EXPECT_TRUE(out.diagnostics.empty());
}

TEST(ModelLexer, EofSpanIsTheTextLength) {
  const LexOutput out = lex_model("node a");
  EXPECT_EQ(out.tokens.back().span, (ByteSpan{6, 6}));
  EXPECT_EQ(describe_token(out.tokens.back()), "end of file");
}

// Strings and invalid tokens are described without their content. The other kinds quote their
// source in backticks, except for the end of file.
TEST(ModelLexer, DescribesEveryTokenKind) {
  const LexOutput out = lex_model("node 3 2024-01-01 \"s\" :: #");
  std::vector<std::string> got;
  for (const MdlToken& t : out.tokens) got.push_back(describe_token(t));
  EXPECT_EQ(got, (std::vector<std::string>{"`node`", "number `3`", "date `2024-01-01`", "a string",
                                           "`::`", "an invalid token", "end of file"}));
}

// The set removes repeats, so a word entered twice would bring the count below 64. Lookup is also
// checked against words that are not in the table.
TEST(ModelLexer, ReservedWordTableHasSixtyFourDistinctWords) {
  std::set<std::string_view> distinct(RESERVED_WORDS.begin(), RESERVED_WORDS.end());
  EXPECT_EQ(distinct.size(), 64u);
  EXPECT_TRUE(is_reserved_word("renamed_from"));
  EXPECT_TRUE(is_reserved_word("when"));
  EXPECT_FALSE(is_reserved_word("Node"));
  EXPECT_FALSE(is_reserved_word("baseline"));
}

}  // namespace
}  // namespace quorvel::model
