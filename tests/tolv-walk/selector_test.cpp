/*
 * Checks the selector language from text to tokens to tree, and back to canonical text. The lexer
 * decodes strings but records where each decoded byte came from, so that errors found later inside
 * a glob can still point at the source. The parser shifts its spans by a given base and limits
 * nesting, and fmt prints a tree in one fixed spelling. The last test joins both directions by
 * parsing, printing and parsing again.
 */
#include "tolv/walk/selector/lex.hpp"
#include "tolv/walk/selector/parse.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace tolv::walk {
namespace {

// The base is added to the spans of the tree, as needed for a selector that sits inside a larger
// text.
Selector parsed(const std::string& text, Position base = 0) {
  auto sel = Selector::parse_at(text, base);
  EXPECT_TRUE(sel.has_value()) << text << ": " << (sel ? "" : sel.error().front().message);
  return std::move(*sel);
}

SyntaxError failure(const std::string& text) {
  auto sel = Selector::parse(text);
  EXPECT_FALSE(sel.has_value()) << text;
  // A text that parses has no error to read, so an empty one is returned and the caller's
  // comparison fails as well.
  if (sel) return {};
  EXPECT_EQ(sel.error().size(), 1u);
  return sel.error().front();
}

// Structural equality with spans ignored; globs compare by their source text.
bool same_tree(const Selector& a, const Selector& b) {
  // This has to come first: the std::get below throws if b holds another alternative than a.
  if (a.node().index() != b.node().index()) return false;
  return std::visit(
      [&b](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        const T& y = std::get<T>(b.node());
        if constexpr (std::is_same_v<T, Selector::Glob>) {
          return x.glob.source_text() == y.glob.source_text();
        } else if constexpr (std::is_same_v<T, Selector::Lang>) {
          return x.tag == y.tag;
        } else if constexpr (std::is_same_v<T, Selector::Kind>) {
          return x.kinds == y.kinds;
        } else if constexpr (std::is_same_v<T, Selector::Attr>) {
          return x.name == y.name && x.comparison == y.comparison;
        } else if constexpr (std::is_same_v<T, Selector::Not>) {
          return same_tree(*x.operand, *y.operand);
        } else {
          // Any and All are the alternatives left here, and both hold an operand list. Operands
          // are compared in order, so `"a" & "b"` differs from `"b" & "a"`.
          if (x.operands.size() != y.operands.size()) return false;
          for (std::size_t i = 0; i < x.operands.size(); ++i) {
            if (!same_tree(x.operands[i], y.operands[i])) return false;
          }
          return true;
        }
      },
      a.node());
}

TEST(SelectorLex, StringPositionsMapEveryDecodedByte) {
  auto tokens = lex_selector("\"a\\u{1F600}b\"", 0);
  ASSERT_TRUE(tokens);
  ASSERT_EQ(tokens->size(), 2u);
  const SelectorToken& str = tokens->front();
  EXPECT_EQ(str.kind, TokenKind::String);
  EXPECT_EQ(str.text, "a\xF0\x9F\x98\x80" "b");
  // The escape starts at byte 2 and is nine bytes long, so its four UTF-8 bytes map to 2 and b
  // maps to 11.
  EXPECT_EQ(str.positions, (std::vector<Position>{1, 2, 2, 2, 2, 11}));
  EXPECT_EQ(str.span, (Span{0, 13}));
  EXPECT_EQ(tokens->back().kind, TokenKind::End);
  EXPECT_EQ(tokens->back().span, (Span{13, 13}));

  auto escapes = lex_selector(R"("\"\\\n\r\t\u{+41}é")", 10);
  ASSERT_TRUE(escapes);
  EXPECT_EQ(escapes->front().text, "\"\\\n\r\tA\xC3\xA9");
  EXPECT_EQ(escapes->front().positions,
            (std::vector<Position>{11, 13, 15, 17, 19, 21, 28, 28}));
}

TEST(SelectorLex, TokensOperatorsAndNumbers) {
  auto tokens = lex_selector("( ) , | & ! != = == ~ <= % / x_1 1.50 1.2.3", 0);
  ASSERT_FALSE(tokens);  // the second `.` of 1.2.3
  // A number takes at most one dot, so 1.2 ends before byte 41, and the dot there cannot start a
  // token.
  EXPECT_EQ(tokens.error().front(), (SyntaxError{{41, 42}, "unexpected character `.`"}));

  auto ok = lex_selector("( ) , | & ! != = == ~ <= % / x_1 1.50 7", 0);
  ASSERT_TRUE(ok) << ok.error().front().message;
  std::vector<std::string> described;
  for (const auto& t : *ok) described.push_back(describe_selector_token(t));
  // `==` is not an operator of its own: it comes out as two `=` tokens, which makes three in a row
  // with the single `=` before it.
  EXPECT_EQ(described, (std::vector<std::string>{
                           "`(`", "`)`", "`,`", "`|`", "`&`", "`!`", "`!=`", "`=`", "`=`", "`=`",
                           "`~`", "`<=`", "`%`", "`/`", "`x_1`", "`1.50`", "`7`", "end of selector"}));
}

struct SelectorErrorCase {
  const char* text;
  const char* message;
  Span span;
};

TEST(SelectorErrors, MessagesAndSpans) {
  const SelectorErrorCase cases[] = {
      // lexer
      {R"("abc)", "unterminated string", {0, 4}},
      {"\"a\nb\"", "raw newline in string", {2, 3}},
      {"\"a\\", "unterminated escape", {2, 3}},
      {R"("a\qb")", "unknown escape", {2, 4}},
      {R"("\é")", "unknown escape", {1, 4}},
      {R"("\u41")", "expected `{` after `\\u`", {1, 3}},
      {"\"\\u", "expected `{` after `\\u`", {1, 3}},
      {R"("\u{41")", "unterminated `\\u{...}` escape", {1, 7}},
      {R"("\u{}")", "invalid unicode escape", {1, 5}},
      {R"("\u{-41}")", "invalid unicode escape", {1, 8}},
      {R"("\u{+}")", "invalid unicode escape", {1, 6}},
      {R"("\u{110000}")", "invalid unicode escape", {1, 11}},
      {R"("\u{D800}")", "invalid unicode escape", {1, 9}},
      {R"("\u{123456789}")", "invalid unicode escape", {1, 14}},
      {"attr(x < 5)", "`<` must be written `<=`", {7, 8}},
      {"lang(rust) - x", "unexpected character `-`", {11, 12}},
      {"\"a\" \xC3\xA9", "unexpected character `\xC3\xA9`", {4, 6}},
      {"\"a\xFF\"", "selector text is not valid UTF-8", {2, 3}},
      // parser
      {"", "unexpected end of selector, expected a glob string, `lang`, `kind`, `attr`, `!` or `(`", {0, 0}},
      {"  \t", "unexpected end of selector, expected a glob string, `lang`, `kind`, `attr`, `!` or `(`", {3, 3}},
      {"lang(rust) garbage", "unexpected `garbage`, expected `|`, `&` or end of selector", {11, 18}},
      {"lang(rust))", "unexpected `)`, expected `|`, `&` or end of selector", {10, 11}},
      {"Lang(rust)", "unknown predicate `Lang`, expected `lang`, `kind` or `attr`", {0, 4}},
      {"lang rust", "unexpected `rust`, expected `(`", {5, 9}},
      {"lang()", "unexpected `)`, expected a language tag", {5, 6}},
      {"kind()", "unexpected `)`, expected a unit kind", {5, 6}},
      {"kind(fn,)", "unexpected `)`, expected a unit kind", {8, 9}},
      {"kind(fn struct)", "unexpected `struct`, expected `)`", {8, 14}},
      {"attr(\"x\")", "unexpected a string, expected an attribute name", {5, 8}},
      {"attr(size <= 10 kib)", "unit `kib` is not in the closed unit table", {15, 19}},
      {"attr(size <= 10 ms/s)", "unit `ms/s` is not in the closed unit table", {15, 20}},
      {"attr(size <= 10 KiB/)", "unexpected `)`, expected a time unit after `/`", {20, 21}},
      {"attr(x ~ 5)", "`~` needs a string on its right", {9, 10}},
      {"attr(x <= \"5\")", "`<=` needs a number or quantity on its right", {10, 13}},
      {"attr(x <= y)", "`<=` needs a number or quantity on its right", {10, 11}},
      {"attr(x ~ 5 MiB)", "`~` needs a string on its right", {9, 14}},
      {"attr(x = 5 / s)", "unexpected `/`, expected `)`", {11, 12}},
      {"attr(x = )", "unexpected `)`, expected a string, number, quantity or identifier", {9, 10}},
      {"!= \"a\"", "unexpected `!=`, expected a glob string, `lang`, `kind`, `attr`, `!` or `(`", {0, 2}},
      {"(\"a\"", "unexpected end of selector, expected `)`", {4, 4}},
      {"\"a\" &", "unexpected end of selector, expected a glob string, `lang`, `kind`, `attr`, `!` or `(`", {5, 5}},
      // glob errors map to the source byte
      {"\"src//x\"", "empty path segment", {5, 6}},
      {"\"/src\"", "PATH must be repository-relative (no leading `/`)", {1, 2}},
      {"\"\"", "empty PATH", {1, 2}},
      {"\"a.rs::\"", "empty QUALNAME after `::`", {7, 8}},
      {"\"\\u{61}[\"", "unclosed character class", {7, 8}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure(c.text), (SyntaxError{c.span, c.message})) << c.text;
  }
}

TEST(SelectorErrors, SpansAreOffsetByTheBase) {
  auto sel = Selector::parse_at("\"src//x\"", 1000);
  ASSERT_FALSE(sel);
  EXPECT_EQ(sel.error().front().span, (Span{1005, 1006}));

  // Three bytes from 0xFFFFFFFE would end at 0x100000001, past what 32 bits hold, so the text is
  // refused. The error span is empty, which lets it stay at the base.
  auto too_long = Selector::parse_at("\"a\"", 0xFFFFFFFEu);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().front(), (SyntaxError{Span::empty_at(0xFFFFFFFEu), "selector text is too long"}));
}

TEST(SelectorErrors, DeepNestingIsRefusedNotOverflowed) {
  const std::string deep_parens = std::string(20000, '(') + "\"a\"" + std::string(20000, ')');
  const SyntaxError parens = failure(deep_parens);
  EXPECT_EQ(parens.message, "selector nests deeper than 128 levels of `(` and `!`");
  // Bytes 0 to 127 open the 128 allowed levels, and the parenthesis at 128 is the first one too
  // many.
  EXPECT_EQ(parens.span, (Span{128, 129}));

  // Negations count against the same limit as parentheses; the last check of this test mixes 64 of
  // each to reach exactly 128.
  const SyntaxError bangs = failure(std::string(20000, '!') + "\"a\"");
  EXPECT_EQ(bangs.message, "selector nests deeper than 128 levels of `(` and `!`");

  // At the limit it still parses.
  parsed(std::string(64, '(') + std::string(64, '!') + "\"a\"" + std::string(64, ')'));
}

TEST(SelectorParse, TreeShapeAndSpans) {
  const Selector glob = parsed("\"src/**\"", 100);
  EXPECT_EQ(glob.span(), (Span{100, 108}));
  EXPECT_EQ(parsed("\"src/**\"").span(), (Span{0, 8}));

  // `&` binds tighter than `|`, so the second operand is the All of "b" and "c", spanning bytes 6
  // to 15.
  const Selector any = parsed("\"a\" | \"b\" & \"c\"");
  ASSERT_TRUE(std::holds_alternative<Selector::Any>(any.node()));
  const auto& any_ops = std::get<Selector::Any>(any.node()).operands;
  ASSERT_EQ(any_ops.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<Selector::All>(any_ops[1].node()));
  EXPECT_EQ(any_ops[1].span(), (Span{6, 15}));

  const Selector all = parsed("!\"a\" & \"b\"");
  const auto& all_ops = std::get<Selector::All>(all.node()).operands;
  ASSERT_TRUE(std::holds_alternative<Selector::Not>(all_ops[0].node()));
  EXPECT_EQ(all_ops[0].span(), (Span{0, 4}));

  // A chain of one operator becomes a single node with three operands, while parentheses keep the
  // inner group as one operand. The canonical printer has to preserve this difference.
  const Selector flat = parsed("\"a\" & \"b\" & \"c\"");
  EXPECT_EQ(std::get<Selector::All>(flat.node()).operands.size(), 3u);
  const Selector nested = parsed("(\"a\" & \"b\") & \"c\"");
  const auto& nested_ops = std::get<Selector::All>(nested.node()).operands;
  ASSERT_EQ(nested_ops.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<Selector::All>(nested_ops[0].node()));
  EXPECT_EQ(nested_ops[0].span(), (Span{1, 10}));  // the parentheses add no node
  // The span runs from the first operand to the last, so the opening parenthesis at byte 0 is left
  // out.
  EXPECT_EQ(nested.span(), (Span{1, 17}));

  const Selector kind = parsed("kind( fn , struct )");
  EXPECT_EQ(std::get<Selector::Kind>(kind.node()).kinds, (std::vector<std::string>{"fn", "struct"}));
  // Unlike grouping parentheses, those of a predicate belong to its span, which covers the 19
  // bytes from the keyword to the closing one.
  EXPECT_EQ(kind.span(), (Span{0, 19}));
}

TEST(SelectorParse, AttributeValues) {
  struct Case {
    const char* text;
    std::optional<AttrComparison> comparison;
  };
  using K = SelectorValue::Kind;
  // Numbers are kept as text, so 1.50 does not lose its zero. The space between number and unit is
  // optional, and spaces inside a unit are dropped: `5 % / s` is stored as "5" and "%/s".
  const Case cases[] = {
      {"attr(pub)", std::nullopt},
      {"attr(x = 5 MiB)", AttrComparison{AttrOp::Eq, {K::Quantity, "5", "MiB"}}},
      {"attr(x != y)", AttrComparison{AttrOp::Ne, {K::Ident, "y", ""}}},
      {"attr(x ~ \"a.*\")", AttrComparison{AttrOp::Match, {K::Str, "a.*", ""}}},
      {"attr(x <= 1.50)", AttrComparison{AttrOp::Le, {K::Number, "1.50", ""}}},
      {"attr(x <= 10ms)", AttrComparison{AttrOp::Le, {K::Quantity, "10", "ms"}}},
      {"attr(x <= 5 % / s)", AttrComparison{AttrOp::Le, {K::Quantity, "5", "%/s"}}},
      {"attr(x <= 3 req/min)", AttrComparison{AttrOp::Le, {K::Quantity, "3", "req/min"}}},
      {"attr(x <= 1 KiB/s)", AttrComparison{AttrOp::Le, {K::Quantity, "1", "KiB/s"}}},
  };
  for (const auto& c : cases) {
    const Selector sel = parsed(c.text);
    ASSERT_TRUE(std::holds_alternative<Selector::Attr>(sel.node())) << c.text;
    EXPECT_EQ(std::get<Selector::Attr>(sel.node()).comparison, c.comparison) << c.text;
  }
  for (const char* unit : {"ns", "us", "ms", "s", "min", "h", "d", "B", "KiB", "MiB", "GiB",
                           "TiB", "op", "req", "msg", "evt", "%", "B/ns", "evt/d", "%/h"}) {
    EXPECT_TRUE(is_known_unit(unit)) << unit;
  }
  // Case matters, so `kib` fails. A rate needs a time unit after the slash and does not take `ms`
  // before it, which rules out `KiB/KiB`, the bare `%/` and `ms/s`.
  for (const char* unit : {"kib", "ms/s", "KiB/KiB", "m", "KB", "%/"}) {
    EXPECT_FALSE(is_known_unit(unit)) << unit;
  }
}

TEST(SelectorFmt, CanonicalForms) {
  // Parentheses are printed only where dropping them would change the tree. `"a"|("b"&"c")` loses
  // them because `&` binds tighter anyway, but `("a"|"b")|"c"` keeps them, or it would read back
  // as one Any with three operands. A percent sign follows its number directly, while KiB takes a
  // space. In strings U+0085 is written as an escape and U+00A0 as itself.
  const std::pair<const char*, const char*> cases[] = {
      {"!\"a\"&lang( rust )", "!\"a\" & lang(rust)"},
      {"(\"a\"|\"b\")&\"c\"", "(\"a\" | \"b\") & \"c\""},
      {"!(\"a\"&\"b\")", "!(\"a\" & \"b\")"},
      {"attr(size<=10KiB)", "attr(size <= 10 KiB)"},
      {"attr(share<=50%)", "attr(share <= 50%)"},
      {"attr(rate<=5%/s)", "attr(rate <= 5%/s)"},
      {"attr( pub )", "attr(pub)"},
      {"attr(x=\"q\\\"\")", "attr(x = \"q\\\"\")"},
      {"kind(fn,struct)", "kind(fn, struct)"},
      {"\"a\"|(\"b\"&\"c\")", "\"a\" | \"b\" & \"c\""},
      {"(\"a\"|\"b\")|\"c\"", "(\"a\" | \"b\") | \"c\""},
      {"(\"a\"&\"b\")&\"c\"", "(\"a\" & \"b\") & \"c\""},
      {"!!\"a\"", "!!\"a\""},
      {"((lang(rust)))", "lang(rust)"},
      {"\"tab\\there\\u{1b}\\u{7f}\\u{85}\\u{a0}\"", "\"tab\\there\\u{1b}\\u{7f}\\u{85}\xC2\xA0\""},
      {"\"src/**::A.b\"", "\"src/**::A.b\""},
  };
  for (const auto& [input, canonical] : cases) {
    EXPECT_EQ(parsed(input).fmt(), canonical) << input;
  }
}

// Random selectors, printed canonically, parse back into the same tree, and print
// identically the second time.
class SelectorGenerator {
 public:
  explicit SelectorGenerator(unsigned seed) : rng_(seed) {}

  std::string expr(int depth) {
    // At depth 0 only the four leaf forms remain, which ends the recursion. Each level adds at
    // most one `(` or `!`, so a start at depth 5 stays far below the limit of 128.
    const int choice = pick(depth <= 0 ? 4 : 8);
    switch (choice) {
      case 0: return glob();
      case 1: return "lang(" + ident() + ")";
      case 2: {
        std::string out = "kind(" + ident();
        for (int i = pick(3); i > 0; --i) out += "," + ident();
        return out + ")";
      }
      case 3: return attr();
      case 4: return "!" + expr(depth - 1);
      case 5: return "(" + expr(depth - 1) + ")";
      // The halves are joined without parentheses, so a half that contains `|` is regrouped by
      // precedence. This does no harm, as the test compares two parses and not the shape built
      // here.
      case 6: return expr(depth - 1) + "&" + expr(depth - 1);
      default: return expr(depth - 1) + " | " + expr(depth - 1);
    }
  }

 private:
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  std::string ident() {
    // lang and kind are included so that keywords also turn up as plain names, as in `lang(lang)`.
    // The length must agree with the bound given to pick.
    static const char* const kIdents[] = {"rust", "fn", "struct", "x", "_a1", "lang", "kind", "Big"};
    return kIdents[pick(8)];
  }
  std::string glob() {
    // The literals are raw, so their escapes reach the lexer undecoded and test its decoding as
    // well as the printer's escaping.
    static const char* const kGlobs[] = {
        R"("src/**")", R"("a/*.rs")", R"("{src,lib}/**")", R"("x/[!a]?.md")", R"("a.rs::P.*")",
        R"("q\"uote\\")", R"("tab\tnl\n\u{1}")", R"("\u{1F600}/é")", R"("src/")"};
    return kGlobs[pick(9)];
  }
  std::string attr() {
    // Entries 1 and 2 are the plain numbers picked for `<=`, which refuses strings and
    // identifiers, so their places in this list matter.
    static const char* const kValues[] = {"\"s\"", "5", "1.50", "10 KiB", "3%", "2 req/s", "ident", "7%/h"};
    static const char* const kOps[] = {"=", "!="};
    switch (pick(4)) {
      case 0: return "attr(" + ident() + ")";
      case 1: return "attr(" + ident() + " ~ \"re.*\")";
      case 2: return "attr(" + ident() + " <= " + std::string(kValues[1 + pick(2)]) + ")";
      default: return "attr(" + ident() + kOps[pick(2)] + kValues[pick(8)] + ")";
    }
  }
  std::mt19937 rng_;
};

TEST(SelectorFmt, PrintThenParseRoundTripsGeneratedSelectors) {
  SelectorGenerator gen(20261215);
  for (int i = 0; i < 2000; ++i) {
    const std::string text = gen.expr(5);
    auto first = Selector::parse(text);
    ASSERT_TRUE(first) << text << ": " << first.error().front().message;
    const std::string printed = first->fmt();
    auto second = Selector::parse(printed);
    ASSERT_TRUE(second) << printed << ": " << second.error().front().message;
    // The comparison leaves out spans because printing changes spacing and parentheses and so
    // moves the tokens.
    EXPECT_TRUE(same_tree(*first, *second)) << text << " printed as " << printed;
    // Canonical text must be a fixed point: printing what was parsed from it gives the same text
    // again.
    EXPECT_EQ(second->fmt(), printed);
  }
}

}  // namespace
}  // namespace tolv::walk
