/*
 * Checks that model values, clauses and selectors print in one canonical form, which the parser
 * reads back to the same text. Clause tests turn source text into a clause through the real
 * parser, print it, then parse and print the result again. Selectors are normalised first, with
 * chains flattened and operands sorted, and one test compares that step with the separate check
 * for input that is already normal. The last tests cover two helpers: one appends identifier
 * literals to a list of term nodes, the other drops neighbouring duplicate findings.
 */
#include "quorvel/model/print.hpp"

#include <gtest/gtest.h>

#include "../support/param_name.hpp"

#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "quorvel/model/lex.hpp"
#include "quorvel/model/parse.hpp"

namespace quorvel::model {
namespace {

// The first clause of `node n { <clause>; }`, parsed without diagnostics.
MdlClause parse_clause(const std::string& clause) {
  // Callers pass the clause without its semicolon, which is added here. The parsed file is local,
  // so the clause has to be returned by value.
  const ParsedFile file = parse_model_file(
      "design/model.qvrl", "quorvel = \"2\";\nmodule m;\nnode n {\n  " + clause + ";\n}\n");
  // `front()` on an empty list would be undefined, but GoogleTest evaluates the streamed operands
  // only when the assertion fails, and then there is a diagnostic to show.
  EXPECT_TRUE(file.diagnostics.empty()) << clause << ": " << file.diagnostics.front().message;
  EXPECT_EQ(file.items.size(), 1u) << clause;
  // `ASSERT_*` can't be used in a function that returns a value, so failures are recorded with
  // `EXPECT_*` and a default clause is returned to let the caller go on.
  if (file.items.empty()) return MdlClause{};
  const auto& entity = std::get<EntityDecl>(file.items.front().body);
  EXPECT_EQ(entity.clauses.size(), 1u) << clause;
  return entity.clauses.empty() ? MdlClause{} : entity.clauses.front();
}

// ---- string literals ----------------------------------------------------------------

TEST(QuoteString, EscapesExactlyTheCharactersTheLexerNeedsEscaped) {
  EXPECT_EQ(quote_string("a\\b\"c\td\ne\rf"), "\"a\\\\b\\\"c\\td\\ne\\rf\"");
  EXPECT_EQ(quote_string("\x1b"), "\"\\u{1b}\"");
  // Built with a count, because the literal "\0" would convert to an empty string.
  EXPECT_EQ(quote_string(std::string(1, '\0')), "\"\\u{0}\"");
  EXPECT_EQ(quote_string("\x7f"), "\"\\u{7f}\"");
  EXPECT_EQ(quote_string("\xC2\x85"), "\"\\u{85}\"");  // U+0085, a C1 control
  // Printable non-ASCII characters keep their UTF-8 bytes. Being longer than one byte is thus no
  // reason to escape: U+0085 is escaped for being a control, not for its length.
  EXPECT_EQ(quote_string("caf\xC3\xA9 \xE2\x82\xAC"), "\"caf\xC3\xA9 \xE2\x82\xAC\"");
  EXPECT_EQ(quote_string(""), "\"\"");
}

TEST(QuoteString, RoundTripsThroughTheLexer) {
  const std::vector<std::string> texts = {
      "plain",
      "back\\slash",
      "q\"uote",
      "tab\there",
      "esc\x1b[0m",
      "line\nfeed",
      "cr\r\n",
      "del\x7f",
      "c1\xC2\x80\xC2\x9F",
      std::string(1, '\0') + "nul",
      "\xC3\xA9t\xC3\xA9",
      "\xF0\x9F\x98\x80",
      "\\u{41}",
  };
  for (const std::string& text : texts) {
    const std::string quoted = quote_string(text);
    const LexOutput lexed = lex_model(quoted);
    // The string token is followed by one more token. The check is fatal because the next lines
    // index into the list.
    ASSERT_EQ(lexed.tokens.size(), 2u) << text;
    EXPECT_TRUE(lexed.diagnostics.empty()) << text;
    EXPECT_EQ(lexed.tokens[0].kind, MdlTokenKind::Str) << text;
    EXPECT_EQ(lexed.tokens[0].text, text);
  }
}

// ---- values, references, exceptions -------------------------------------------------

TEST(PrintValue, QuantitiesListsAndReferences) {
  // A percent sign is attached to the number, the other units are set off by a space, and an empty
  // unit adds nothing, not even the space.
  EXPECT_EQ(print_quantity("50", "%"), "50%");
  EXPECT_EQ(print_quantity("30", "s"), "30 s");
  EXPECT_EQ(print_quantity("1.5", "GiB/s"), "1.5 GiB/s");
  EXPECT_EQ(print_quantity("7", ""), "7");

  // Source spelling is not kept: `30s` prints as `30 s`, and the comma before the closing bracket
  // disappears.
  EXPECT_EQ(print_clause(parse_clause("attr k = [1, \"a\", 30s,]")), "attr k = [1, \"a\", 30 s]");
  EXPECT_EQ(print_clause(parse_clause("attr k = []")), "attr k = []");
  EXPECT_EQ(print_clause(parse_clause("attr since = 2024-01-15")), "attr since = 2024-01-15");

  ModelRef ref{{"a", "b"}, false, {}};
  EXPECT_EQ(print_ref(ref), "a.b");
  ref.anchored = true;
  EXPECT_EQ(print_ref(ref), "::a.b");
}

// ---- clauses ------------------------------------------------------------------------

struct ClauseCase {
  const char* source;
  const char* printed;
  const char* keyword;
};

void PrintTo(const ClauseCase& c, std::ostream* os) { *os << tolv::testing::printable(c.source); }

class ClauseTemplates : public testing::TestWithParam<ClauseCase> {};

TEST_P(ClauseTemplates, PrintInCanonicalForm) {
  const MdlClause clause = parse_clause(GetParam().source);
  EXPECT_EQ(print_clause(clause), GetParam().printed);
  EXPECT_EQ(clause_keyword(clause), GetParam().keyword);
  // The printed form reads back to a clause that prints the same.
  EXPECT_EQ(print_clause(parse_clause(print_clause(clause))), GetParam().printed);
}

// The differences between source and printed form show the rules: spacing is made uniform, empty
// parentheses after `may` vanish, adjacent strings are joined (`"blake3:ab" "cd"` gives
// `"blake3:abcd"`) and selectors are normalised. Level names have aliases, `unit` for
// `component_unit_test` and `acceptance` for `customer_test`, and these are matched with case, so
// `Unit` prints as it stands.
INSTANTIATE_TEST_SUITE_P(
    EveryVariant, ClauseTemplates,
    testing::Values(
        ClauseCase{"alias  other", "alias other", "alias"},
        ClauseCase{"renamed_from old_name", "renamed_from old_name", "renamed_from"},
        ClauseCase{"attr k", "attr k", "attr"}, ClauseCase{"attr k=1", "attr k = 1", "attr"},
        ClauseCase{"accept SYS004 on ::a.b because=\"why\" ticket=\"T-1\"",
                   "accept SYS004 on ::a.b because=\"why\" ticket=\"T-1\"", "accept"},
        ClauseCase{"defer SYS001 until=2025-01-01", "defer SYS001 until=2025-01-01", "defer"},
        ClauseCase{"hotfix SYS002", "hotfix SYS002", "hotfix"},
        ClauseCase{"kind service", "kind service", "kind"},
        ClauseCase{"clearance secret", "clearance secret", "clearance"},
        ClauseCase{"owns \"b\" & (\"c\" & \"a\")", "owns \"a\" & \"b\" & \"c\"", "owns"},
        ClauseCase{"surface lang(rust)", "surface lang(rust)", "surface"},
        ClauseCase{"may net.connect", "may net.connect", "may"},
        ClauseCase{"may net.connect()", "may net.connect", "may"},
        ClauseCase{"may net.connect(\"db\" ,\"c\\\"x\",) at \"src/**\"",
                   "may net.connect(\"db\", \"c\\\"x\") at \"src/**\"", "may"},
        ClauseCase{"may std::fs.read at \"b\" | \"a\"", "may std::fs.read at \"a\" | \"b\"", "may"},
        ClauseCase{"excuses exec", "excuses exec", "excuses"},
        ClauseCase{"excuses exec because=\"tool\"", "excuses exec because=\"tool\"", "excuses"},
        ClauseCase{"label public", "label public", "label"},
        ClauseCase{"rate 10 req/s", "rate 10 req/s", "rate"},
        ClauseCase{"age 30s", "age 30 s", "age"}, ClauseCase{"size 50 %", "size 50%", "size"},
        ClauseCase{"fanout 3", "fanout 3", "fanout"},
        ClauseCase{"growth 5%", "growth 5%", "growth"},
        ClauseCase{"transport net.http,p::net.grpc", "transport net.http, p::net.grpc",
                   "transport"},
        ClauseCase{"condition on_ok", "condition on_ok", "condition"},
        ClauseCase{"producer \"src/a/**\"", "producer \"src/a/**\"", "producer"},
        ClauseCase{"consumer kind(b, a, b)", "consumer kind(a, b)", "consumer"},
        ClauseCase{"contract ::api.v1", "contract ::api.v1", "contract"},
        ClauseCase{"shape \"api/*.proto\"", "shape \"api/*.proto\"", "shape"},
        ClauseCase{"versioning scheme=semver", "versioning scheme=semver", "versioning"},
        ClauseCase{"noflow a->b.c", "noflow a -> b.c", "noflow"},
        ClauseCase{"reach a -> b", "reach a -> b", "reach"},
        ClauseCase{"bound latency a.b <= 30ms", "bound latency a.b <= 30 ms", "bound"},
        ClauseCase{"proof tested", "proof tested", "proof"},
        ClauseCase{"assumed by=\"ops\" since=2024-01-01", "assumed by=\"ops\" since=2024-01-01",
                   "assumed"},
        ClauseCase{"evidence tests \"tests/**\"", "evidence tests \"tests/**\"", "evidence"},
        ClauseCase{"evidence ref \"rust:a::b\"", "evidence ref \"rust:a::b\"", "evidence"},
        ClauseCase{"level unit", "level component_unit_test", "level"},
        ClauseCase{"level acceptance", "level customer_test", "level"},
        ClauseCase{"level integration", "level integration", "level"},
        ClauseCase{"level Unit", "level Unit", "level"},
        ClauseCase{"ref \"rust:crate::f\"", "ref \"rust:crate::f\"", "ref"},
        ClauseCase{"runnable \"bin/*\"", "runnable \"bin/*\"", "runnable"},
        ClauseCase{"verifies r1 because=\"covers it\"", "verifies r1 because=\"covers it\"",
                   "verifies"},
        ClauseCase{"satisfies ::req.one", "satisfies ::req.one", "satisfies"},
        ClauseCase{"blocked_by r2", "blocked_by r2", "blocked_by"},
        ClauseCase{"version \"1.2\"", "version \"1.2\"", "version"},
        ClauseCase{"digest \"blake3:ab\" \"cd\"", "digest \"blake3:abcd\"", "digest"}),
    [](const testing::TestParamInfo<ClauseCase>& info) {
      return tolv::testing::param_name(info.param.source, info.index);
    });

TEST(PrintClause, HoleClausePrintsItsMessageInAComment) {
  // Built by hand, since `parse_clause` expects source without diagnostics and a hole would bring
  // one. The output is a comment and not a clause, so it can't take part in the round trip.
  MdlClause clause;
  clause.body = HoleItem{"unexpected `x`, expected a clause"};
  EXPECT_EQ(print_clause(clause), "/* hole: unexpected `x`, expected a clause */");
  EXPECT_EQ(clause_keyword(clause), "hole");
}

// ---- selectors ----------------------------------------------------------------------

std::string normalized(const std::string& text) {
  // Text that doesn't parse records a failure and gives an empty string, so the missing selector
  // is not dereferenced.
  auto parsed = tolv::walk::Selector::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed ? selector_text(normalize_selector(*parsed)) : std::string();
}

TEST(NormalizeSelector, FlattensSameKindChainsAndSortsOperandsByText) {
  // Three groupings and orders of the same operands must end in one text: nested `&` chains merge
  // into a single level, which is then sorted.
  for (const char* text :
       {"\"b\" & (\"c\" & \"a\")", "(\"a\" & \"b\") & \"c\"", "\"c\" & \"a\" & \"b\""}) {
    EXPECT_EQ(normalized(text), "\"a\" & \"b\" & \"c\"") << text;
  }
  // An all-of operand of an any-of chain stays whole and sorts by its own text.
  EXPECT_EQ(normalized("\"z\" | (\"b\" & \"a\") | \"c\""), "\"a\" & \"b\" | \"c\" | \"z\"");
  // Operands sort by their own text, without the parentheses added around them in print. `"a" |
  // "b"` comes before `"z"`; with the parentheses counted it would come after, as `(` is a higher
  // byte than the quote. The output needs them because `&` binds tighter than `|`.
  EXPECT_EQ(normalized("\"z\" & (\"b\" | \"a\")"), "(\"a\" | \"b\") & \"z\"");
  EXPECT_EQ(normalized("!(\"b\" | \"a\")"), "!(\"a\" | \"b\")");
  // Names inside `kind(...)` are sorted and repeats dropped, unlike the operands of a chain.
  EXPECT_EQ(normalized("kind(b, a, b)"), "kind(a, b)");
  // Equal operands all stay; a prefix sorts first.
  EXPECT_EQ(normalized("\"ab\" | \"a\" | \"ab\""), "\"a\" | \"ab\" | \"ab\"");
  EXPECT_EQ(normalized("attr(tier <= 3) & lang(rust)"), "attr(tier <= 3) & lang(rust)");
}

// Every chain of a normalised selector lists its operands in the byte order of their own
// texts, however deep two texts first differ.
void expect_chains_sorted(const tolv::walk::Selector& selector) {
  using S = tolv::walk::Selector;
  // `All` and `Any` both hold `operands`, so one branch serves them, and `Not` has a single
  // operand. Other node types match no branch and end the recursion.
  std::visit(
      [](const auto& node) {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, S::All> || std::is_same_v<T, S::Any>) {
          for (std::size_t i = 0; i < node.operands.size(); ++i) {
            if (i > 0) {
              // Less-or-equal, because equal operands are kept side by side. std::string compares
              // its chars as unsigned, which matches the byte order expected for non-ASCII text.
              EXPECT_LE(selector_text(node.operands[i - 1]), selector_text(node.operands[i]));
            }
            expect_chains_sorted(node.operands[i]);
          }
        } else if constexpr (std::is_same_v<T, S::Not>) {
          expect_chains_sorted(*node.operand);
        }
      },
      selector.node());
}

// Operands have to be normalised before they are compared. In the first case the inner chains
// become `"a" | "q" | "x"` and `"a" | "p" | "x"`, so the side with `p` moves ahead although it was
// written second.
TEST(NormalizeSelector, OrdersOperandsByTheirWholeTexts) {
  // The texts first differ inside a negated chain, after its sorting.
  EXPECT_EQ(normalized("(\"b\" & !(\"x\" | \"a\" | \"q\")) | (!(\"x\" | \"a\" | \"p\") & \"b\")"),
            "!(\"a\" | \"p\" | \"x\") & \"b\" | !(\"a\" | \"q\" | \"x\") & \"b\"");
  // Bytes compare unsigned: a non-ASCII glob sorts after "z".
  EXPECT_EQ(normalized("\"\xC3\xA9\" | \"z\""), "\"z\" | \"\xC3\xA9\"");
  // `!` is one byte value below the quote, so negations sort before plain globs and a double
  // negation before a single one. The double negation is not simplified away.
  EXPECT_EQ(normalized("!\"b\" & \"a\" & !!\"a\""), "!!\"a\" & !\"b\" & \"a\"");
  for (const char* text : {
           "(\"b\" | lang(rs)) & (\"b\" | kind(x)) & (\"b\" | attr(t = \"a b\"))",
           "((\"a\" & \"c\") | (\"a\" & \"b\")) & ((\"a\" & \"c\") | \"a\")",
           "!(\"q\\\"x\" | \"q\") | !(\"q\" | \"q\\\"x\") | attr(n <= 2 KiB)",
       }) {
    auto parsed = tolv::walk::Selector::parse(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    expect_chains_sorted(normalize_selector(*parsed));
  }
}

TEST(NormalizeSelector, KeepsTheInputSpanAndIsIdempotent) {
  // The base of 40 puts the span away from zero, so a normaliser that rebuilt spans from the new
  // text would be caught. Reordering the operands leaves the outer span as it was.
  auto parsed = tolv::walk::Selector::parse_at("\"b\" | (\"a\" | kind(y, x))", 40);
  ASSERT_TRUE(parsed.has_value());
  const tolv::walk::Selector once = normalize_selector(*parsed);
  EXPECT_EQ(once.span(), parsed->span());
  EXPECT_EQ(selector_text(once), "\"a\" | \"b\" | kind(x, y)");
  EXPECT_EQ(selector_text(normalize_selector(once)), selector_text(once));
}

// The fold skips normalising a selector that is already canonical, so the check must say
// "normal" exactly when normalising changes nothing.
TEST(NormalizeSelector, NormalCheckAgreesWithNormalising) {
  struct Case {
    const char* text;
    bool normal;
  };
  for (const Case& c : {
           Case{"\"a\"", true},
           Case{"\"a\" & \"b\" & \"c\"", true},
           Case{"\"a\" | \"a\" | \"ab\"", true},  // equal neighbours keep their order
           Case{"\"src/**\" & lang(rs)", true},
           Case{"(\"a\" | \"b\") & \"z\"", true},
           Case{"!(\"a\" | \"b\")", true},
           Case{"kind(a, b)", true},
           Case{"\"b\" & \"a\"", false},
           Case{"\"a\" & (\"b\" & \"c\")", false},  // a nested chain of its own kind
           Case{"!(\"b\" | \"a\")", false},
           Case{"kind(b, a)", false},
           Case{"kind(a, a)", false},
           Case{"\"z\" & (\"b\" | \"a\")", false},  // unsorted only inside an operand
           Case{"!(\"a\" | \"p\") & \"b\" | !(\"a\" | \"q\") & \"b\"", true},
           Case{"!(\"a\" | \"q\") & \"b\" | !(\"a\" | \"p\") & \"b\"", false},
       }) {
    auto parsed = tolv::walk::Selector::parse(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(is_normal_selector(*parsed), c.normal) << c.text;
    // Measures normality without the check itself: the text must be unchanged by normalising in
    // the `true` cases and changed in the `false` ones. `"a" & ("b" & "c")` is already sorted but
    // still changes, because flattening removes its parentheses.
    EXPECT_EQ(selector_text(normalize_selector(*parsed)) == selector_text(*parsed), c.normal) << c.text;
    EXPECT_TRUE(is_normal_selector(normalize_selector(*parsed))) << c.text;
  }
}

TEST(PrintSelector, UnparsedSelectorPrintsItsTrimmedSourceText) {
  MdlSelector selector;
  // Blanks at both ends are trimmed off. With errors stored in place of a parsed selector there is
  // nothing to normalise, so the source text is printed instead.
  selector.text = " \t& \"a\" |  ";
  selector.parsed = tolv::walk::SyntaxErrors{{tolv::walk::Span(0, 1), "unexpected `&`"}};
  EXPECT_EQ(print_selector(selector), "& \"a\" |");
}

// ---- term nodes and findings --------------------------------------------------------

TEST(FoldIdentList, AppendsOneIdentLiteralPerName) {
  std::vector<tolv::ir::NodeSpec> specs;
  // A node already in the list shows that the function appends and does not clear: the total is 3
  // and the new nodes are checked from index 1.
  specs.emplace_back(tolv::ir::NodeKind::hole("before"));
  // Both new nodes share this one origin, bytes 3..9; the names carry no positions of their own.
  const auto origin = tolv::ir::Origin::span(tolv::text::FileId(0), tolv::text::TextSize{3},
                                             tolv::text::TextSize{9});
  fold_ident_list({"rust", "python"}, origin, specs);
  ASSERT_EQ(specs.size(), 3u);
  for (std::size_t i = 1; i < 3; ++i) {
    EXPECT_TRUE(specs[i].kind.is_op(tolv::ir::Op::Lit));
    EXPECT_EQ(specs[i].kind.first(), "ident");
    EXPECT_EQ(specs[i].origin, origin);
    EXPECT_TRUE(specs[i].binders.empty());
    EXPECT_FALSE(specs[i].declared_name.has_value());
    EXPECT_TRUE(specs[i].attributes.empty());
  }
  EXPECT_EQ(specs[1].kind.second(), "rust");
  EXPECT_EQ(specs[2].kind.second(), "python");
}

// With a start, the span covers two bytes from there, such as 4..6; without one the finding has no
// span. `rule` must be a valid id, as the parsed result is dereferenced at once.
tolv::rules::Finding finding(const char* rule, std::string message,
                             std::optional<std::uint32_t> start = std::nullopt) {
  tolv::rules::Finding f{*tolv::rules::parse_rule_id(rule)};
  f.message = std::move(message);
  if (start)
    f.span = tolv::text::Span{tolv::text::FileId(0), tolv::text::TextRange(*start, *start + 2)};
  return f;
}

// Nine findings shrink to six. The three at 4 leave one, the one at 9 differs by its span and
// stays, and the two without a span count as equal. The final MDL015 repeats an earlier finding
// but MDL017 stands between them, so it is kept: removing all repeats needs equal findings to be
// next to each other first.
TEST(DedupMdlFindings, RemovesOnlyRepeatedNeighbours) {
  std::vector<tolv::rules::Finding> findings = {
      finding("MDL006", "unresolved `a`", 4), finding("MDL006", "unresolved `a`", 4),
      finding("MDL006", "unresolved `a`", 4), finding("MDL006", "unresolved `a`", 9),
      finding("MDL006", "unresolved `a`"),    finding("MDL006", "unresolved `a`"),
      finding("MDL015", "shadowed", 1),       finding("MDL017", "shadowed", 1),
      finding("MDL015", "shadowed", 1),
  };
  dedup_mdl_findings(findings);
  std::vector<std::string> kept;
  for (const auto& f : findings) {
    kept.push_back(std::string(f.rule.text()) + " " + f.message +
                   (f.span ? " @" + std::to_string(f.span->range.start()) : ""));
  }
  EXPECT_EQ(kept, (std::vector<std::string>{"MDL006 unresolved `a` @4", "MDL006 unresolved `a` @9",
                                            "MDL006 unresolved `a`", "MDL015 shadowed @1",
                                            "MDL017 shadowed @1", "MDL015 shadowed @1"}));
}

}  // namespace
}  // namespace quorvel::model
