/*
 * Checks that the formatter either rewrites a model into one canonical text or refuses and says
 * why. Text passes through the parser into format_model_file, whose outcome holds a formatted
 * string or a refusal with span, path and reason. Fixed cases pin reasons, byte ranges and printed
 * text, and repeated runs require that formatting formatted text changes nothing. The last tests
 * call write_line directly to pin where long lines break.
 */
#include "quorvel/model/fmt.hpp"

#include <gtest/gtest.h>

#include <random>

#include <string>
#include <vector>

#include "quorvel/model/parse.hpp"

namespace quorvel::model {
namespace {

// These two lines are 25 bytes, which is the base of the offsets in most refusal cases. The string
// stands ahead of the tables built from it, because objects at namespace scope in one file are
// initialised in the order of their definitions.
const std::string kHeader = "quorvel = \"2\";\nmodule m;\n";

FmtOutcome format(const std::string& text) {
  return format_model_file(parse_model_file("design/model.qvrl", text));
}

// For inputs that must format. A refusal is recorded as a failure with its printed reason and
// gives an empty string, so the caller goes on instead of dereferencing a null result.
std::string formatted(const std::string& text) {
  const FmtOutcome outcome = format(text);
  if (const FmtRefusal* refusal = outcome.refused()) {
    ADD_FAILURE() << print_fmt_refusal(*refusal);
    return {};
  }
  return *outcome.formatted();
}

// ---- refusals -----------------------------------------------------------------------

struct RefusalCase {
  const char* name;
  std::string text;
  std::string reason;
  std::optional<ByteSpan> span;
};

// Found by the test framework when it prints a parameter, so a failure shows the case's name and
// not its raw text, which may not be valid UTF-8.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class Refusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(Refusals, LeaveTheFileAloneWithAReason) {
  const FmtOutcome outcome = format(GetParam().text);
  ASSERT_NE(outcome.refused(), nullptr);
  // Compares span, path and reason together, so a right message at a wrong place still fails.
  EXPECT_EQ(*outcome.refused(),
            (FmtRefusal{GetParam().span, "design/model.qvrl", GetParam().reason}));
}

// Spans are byte offsets into the whole text. In SyntaxError the header takes 25 bytes and the
// text up to the brace and blank 9 more, so bogus covers 34 to 39. Whole-file refusals have no
// span. The names become part of the test names, so they must be unique and free of blanks.
INSTANTIATE_TEST_SUITE_P(
    Reasons, Refusals,
    testing::Values(
        RefusalCase{"NotUtf8", "\xFF" + kHeader, "the file is Opaque(\"not-utf8\")", std::nullopt},
        RefusalCase{"MissingVersion", "module m;\n", "the file is Refused(\"missing-version\")",
                    std::nullopt},
        RefusalCase{"UnsupportedVersion", "quorvel = \"3\";\n",
                    "the file is Refused(\"unsupported-version\")", std::nullopt},
        RefusalCase{"SyntaxError", kHeader + "node a { bogus; }\n",
                    "hole at bytes 34..39: unexpected `bogus`, expected a clause",
                    ByteSpan{34, 39}},
        // The first diagnostic is a reserved word, not the hole: the hole's own is named.
        RefusalCase{"NamesTheHolesOwnDiagnostic", kHeader + "node node { }\nnode b { bogus; }\n",
                    "hole at bytes 48..53: unexpected `bogus`, expected a clause",
                    ByteSpan{48, 53}},
        RefusalCase{
            "SkipsSelectorDiagnostics", kHeader + "node a { owns & \"x\"; }\nnode b { bogus; }\n",
            "hole at bytes 57..62: unexpected `bogus`, expected a clause", ByteSpan{57, 62}},
        RefusalCase{"BrokenModuleLine", "quorvel = \"2\";\npart m;\nnode a { }\n",
                    "hole at bytes 20..21: unexpected `m`, expected `of`", ByteSpan{20, 21}},
        RefusalCase{"InvalidToken", kHeader + "node a { kind x; } #\n",
                    "hole at bytes 44..45: unexpected character `#`", ByteSpan{44, 45}},
        RefusalCase{"EarliestHoleWins", kHeader + "node a { bogus; }\n#\n",
                    "hole at bytes 34..39: unexpected `bogus`, expected a clause",
                    ByteSpan{34, 39}},
        // Lexical errors that leave no hole would still change the text when printed.
        RefusalCase{"BadEscape", kHeader + "node a { attr k = \"a\\qb\"; }\n",
                    "lexical error at bytes 45..47: unknown escape `\\q`", ByteSpan{45, 47}},
        RefusalCase{"UnterminatedBlockComment", kHeader + "node a { }\n/* open",
                    "lexical error at bytes 36..43: unterminated block comment", ByteSpan{36, 43}}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST(FmtRefusal, HoleWithoutDiagnosticAndRefusalText) {
  ParsedFile file = parse_model_file("m.qvrl", kHeader);
  // The hole count is set by hand, so there is a hole but no diagnostic to describe it. The
  // refusal then falls back to a general reason without a span.
  file.num_holes = 1;
  const FmtOutcome outcome = format_model_file(file);
  ASSERT_NE(outcome.refused(), nullptr);
  EXPECT_EQ(*outcome.refused(), (FmtRefusal{std::nullopt, "m.qvrl", "the file contains a hole"}));
  EXPECT_EQ(print_fmt_refusal(*outcome.refused()),
            "m.qvrl: not rewritten, the file contains a hole");
}

// ---- the canonical form -------------------------------------------------------------

const std::string kUnformatted = R"qvrl(// File note before the header.
quorvel="2"; // trails the header
module shop;

accept SYS004 on api because="legacy";
flow checkout : web -> api { label pii; }
node web : trusted {
  owns "src/web/**";
  attr tier = 1; // the tier
  kind   service;
  owns "src/web/**";
  // keep: same selector, other reason
  owns "src/web/**";
}
///The API.
///   Keep it small.
///
/* block note */
node api {
  owns "src/api/**" | "src/api2/**" | "lib/api/**" | "lib/api-v2/**" | "vendor/api/**" | "gen/api/**";
  may net.connect("db") at "src/api/db/**";
  kind service;
}
include "b.qvrl";
include "a.qvrl" as vendor;
include "a.qvrl";
boundary gate endorse checkout : public -> internal;
defer SYS001 on web until=2025-01-01;
accept SYS001 on web because="b";
accept SYS001 on api because="a";
pack std { ref "packs/std"; version "1.0"; }
extend node web { surface "src/web/api/**"; }
node empty {}
namespace billing {
  node ledger { kind store; }
  contract invoice { shape "proto/invoice.proto"; }
  // before the close
}
claim fast {
  owns "src/**" /* inside the selector */ & lang(rust);
  runnable lang(rust) lang(python);
}
vmodel req { kind requirement; level unit; satisfies ::shop.goal because="why"; }
// After the last item.
)qvrl";

// Items are grouped by kind and sorted by name within it, but accept and defer share one run
// ordered by rule first, so both SYS001 entries on web precede SYS004. Clauses have a fixed order
// too, with kind ahead of owns. The repeated plain owns in web is merged, while the one with a
// comment stays. Trailing comments move above what they followed, the file's last comment joins
// the first, and level unit is spelled out as component_unit_test.
const std::string kCanonical = R"qvrl(// File note before the header.
// After the last item.
quorvel = "2";
// trails the header
module shop;

include "a.qvrl";
include "a.qvrl" as vendor;
include "b.qvrl";

pack std {
  ref "packs/std";
  version "1.0";
}

// before the close
namespace billing {
  node ledger {
    kind store;
  }

  contract invoice {
    shape "proto/invoice.proto";
  }
}

/* block note */
/// The API.
///   Keep it small.
///
node api {
  kind service;
  owns "gen/api/**" | "lib/api-v2/**" | "lib/api/**" | "src/api/**" | "src/api2/**" |
      "vendor/api/**";
  may net.connect("db") at "src/api/db/**";
}

node empty {
}

node web : trusted {
  kind service;
  owns "src/web/**";
  // keep: same selector, other reason
  owns "src/web/**";
  // the tier
  attr tier = 1;
}

extend node web {
  surface "src/web/api/**";
}

flow checkout : web -> api {
  label pii;
}

claim fast {
  /* inside the selector */
  owns "src/**" & lang(rust);
  runnable lang(rust) lang(python);
}

vmodel req {
  kind requirement;
  level component_unit_test;
  satisfies ::shop.goal because="why";
}

boundary gate endorse checkout : public -> internal;

accept SYS001 on api because="a";

accept SYS001 on web because="b";

defer SYS001 on web until=2025-01-01;

accept SYS004 on api because="legacy";
)qvrl";

TEST(FormatModelFile, PrintsAHandWrittenModelInCanonicalForm) {
  EXPECT_EQ(formatted(kUnformatted), kCanonical);
}

// No blank line follows the header when there are no items, and a missing module line is not
// invented.
TEST(FormatModelFile, EmptyBodyPrintsHeaderAndModuleLineOnly) {
  EXPECT_EQ(formatted("quorvel  =  \"2\" ;\npart  of  shop ;\n"),
            "quorvel = \"2\";\npart of shop;\n");
  EXPECT_EQ(formatted("quorvel = \"2\";\n"), "quorvel = \"2\";\n");
}

TEST(FormatModelFile, NamespacesIndentItemsByTwoAndClausesByFour) {
  // Two namespaces deep, the node stands at four blanks and its clause at six. A blank line
  // separates siblings, but none is put after an opening brace.
  EXPECT_EQ(formatted(kHeader + "namespace a { namespace b { node x { kind k; } } node y {} }"),
            kHeader +
                "\nnamespace a {\n  namespace b {\n    node x {\n      kind k;\n    }\n  }\n\n"
                "  node y {\n  }\n}\n");
}

// Inputs that once printed differently on a second run.
const std::vector<std::string> kReformatCases = {
    kUnformatted,
    kCanonical,
    kHeader + "node a {\n  owns \"a\" // why\n    | \"b\";\n}\n",
    kHeader + "node a { owns \"x\" /* one */ | \"y\" /* two */; }\n",
    kHeader + "node a { runnable \"a\" /* c */ lang(x); }\n",
    kHeader + "node a {\n  runnable \"a\" |\n        lang(x) lang(y);\n}\n",
    kHeader + "node a { owns " + std::string(30, ' ') +
        "\"src/one/**\" | \"src/two/**\" | \"src/three/**\" | \"src/four/**\" | \"src/five/**\" | "
        "\"src/six/**\" | \"src/seven/**\" | \"src/eight/**\" | \"src/nine/**\" | \"src/ten/**\"; "
        "}\n",
    kHeader +
        "node a {\n  runnable lang(x) lang(y) | \"src/one/**\" | \"src/two/**\" | "
        "\"src/three/**\" | \"src/four/**\" | \"src/five/**\" | \"src/six/**\";\n}\n",
    kHeader + "node a { kind x; } // after a\n// own line\nnode b { kind y; // after y\n}\n",
    kHeader + "/// doc\n// plain\n/* block\n   two */\nnode a { }\n",
    kHeader + "node a { owns \"x\"; owns \"x\"; // note\n owns \"x\"; }\n",
    "// top\nquorvel = \"2\"; // header\nnode a {}\n",
};

TEST(FormatModelFile, FormattingItsOwnOutputChangesNothing) {
  for (const std::string& text : kReformatCases) {
    // The first pass may change the text freely; the second must return it byte for byte.
    const std::string once = formatted(text);
    EXPECT_EQ(formatted(once), once) << text;
  }
}

// The comment sits between two alternatives that end up on one line, where a line comment would
// swallow the second. It is therefore lifted above the clause, and must not be printed again
// inside the selector.
TEST(FormatModelFile, CommentInsideASelectorIsPrintedOnce) {
  const std::string once = formatted(kHeader + "node a {\n  owns \"a\" // why\n    | \"b\";\n}\n");
  EXPECT_EQ(once, kHeader + "\nnode a {\n  // why\n  owns \"a\" | \"b\";\n}\n");
}

// Random well-formed models with comments between any two tokens: whatever the order,
// spacing and comment placement, the output formats to itself and keeps every comment.
TEST(FormatModelFile, RandomModelsFormatToAFixedPointAndKeepTheirComments) {
  // Blanks are written between tokens and not inside string literals, because each blank is later
  // replaced by a random separator. A blank within quotes would change the literal's value.
  const std::vector<std::string> clauses = {
      "kind service",
      "owns \"src/b/**\" | \"src/a/**\"",
      "owns \"x\" & lang(rust)",
      "attr tier = [1, 2]",
      "attr k",
      "may net.connect(\"db\") at \"src/io/**\"",
      "rate 10req/s",
      "transport net.http , p::net.grpc",
      "label pii",
      "contract api.v1",
      "evidence tests \"t/**\"",
      "level unit",
      "satisfies r1 because=\"x\"",
      "accept SYS004 because=\"y\"",
      "runnable lang(x) lang(y)",
      "surface \"src/one/**\" | \"src/two/**\" | \"src/three/**\" | \"src/four/**\" | "
      "\"src/five/**\" | \"src/six/**\" | \"src/seven/**\"",
  };
  // Four of the eight separators carry a comment. Those with line comments end in a newline, so
  // the token after them is not swallowed.
  const std::vector<std::string> separators = {" ",         " ",         "\n  ",    " // c\n",
                                               " /* b */ ", "\n/// d\n", "\n///\n", "\n\n"};
  // The fixed seed makes the generator yield the same sequence on each run.
  std::mt19937 rng(1215);
  // Picks an index from 0 to n - 1. The count must be at least 1, since n - 1 would wrap for zero.
  auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  };
  // Gives zero to four clauses, repeats allowed, so empty bodies and duplicate clauses both occur.
  auto body = [&]() {
    std::string out = "{ ";
    for (std::size_t i = pick(5); i > 0; --i) out += clauses[pick(clauses.size())] + " ; ";
    return out + "}";
  };
  auto item = [&](int depth) -> std::string {
    // With four names, items of one kind often clash, which exercises the order of equal names.
    const std::string name = "e" + std::to_string(pick(4));
    // At depth 0 the range is 0 to 9, and 9 falls to the default, a namespace. At a greater depth
    // it ends at 8, which leaves namespaces out.
    switch (pick(depth > 0 ? 9 : 10)) {
      case 0:
        return "node " + name + " : trusted " + body();
      case 1:
        return "flow " + name + " : a -> b " + body();
      case 2:
        return "boundary " + name + " endorse f : lo -> hi ;";
      case 3:
        return "include \"" + name + ".qvrl\" ;";
      case 4:
        return "include \"p.qvrl\" as " + name + " ;";
      case 5:
        return "accept SYS001 on " + name + " because=\"z\" ;";
      case 6:
        return "extend node " + name + " " + body();
      case 7:
        return "pack " + name + " { ref \"x\" ; version \"1\" ; }";
      case 8:
        return "claim " + name + " " + body();
      default:
        return "namespace " + name + " { node inner " + body() + " }";
    }
  };
  for (int round = 0; round < 400; ++round) {
    std::string words = "quorvel = \"2\" ; module m ;";
    for (std::size_t i = pick(6); i > 0; --i) words += " " + item(0);
    // Every blank between two tokens becomes a random separator.
    std::string text;
    // Works on characters: a blank becomes a whole separator, anything else is copied.
    for (const char c : words)
      text += c == ' ' ? separators[pick(separators.size())] : std::string(1, c);
    const ParsedFile input = parse_model_file("design/model.qvrl", text);
    const FmtOutcome outcome = format_model_file(input);
    // The message is evaluated on failure alone, which is when formatted() is null and refused()
    // can be dereferenced.
    ASSERT_NE(outcome.formatted(), nullptr) << text << "\n"
                                            << print_fmt_refusal(*outcome.refused());
    const std::string& once = *outcome.formatted();
    const ParsedFile output = parse_model_file("design/model.qvrl", once);
    EXPECT_EQ(output.num_holes, 0u) << once;
    // Counting comments on both sides catches one that is lost when equal clauses are merged, as
    // well as one printed twice.
    EXPECT_EQ(output.comments.size(), input.comments.size()) << text << "\n----\n" << once;
    const FmtOutcome again = format_model_file(output);
    ASSERT_NE(again.formatted(), nullptr) << once;
    // Stops at the first unstable round and prints its input, since later rounds would add little.
    ASSERT_EQ(*again.formatted(), once) << text;
  }
}

// ---- re-flow ------------------------------------------------------------------------

std::string written(std::size_t indent, const std::string& text) {
  std::string out;
  write_line(out, indent, text);
  return out;
}

// The text must end in a newline, so that find succeeds on each pass and start moves beyond it.
// The last newline does not produce an extra empty line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

TEST(WriteLine, KeepsLinesOfAtMostOneHundredCharacters) {
  // 90 + 3 + 7 makes exactly 100 characters. The bar offers a place to break, so leaving the line
  // whole shows that the limit is inclusive.
  const std::string hundred = std::string(90, 'x') + " | " + std::string(7, 'y');
  EXPECT_EQ(written(0, hundred), hundred + "\n");
  // Characters, not bytes: 100 two-byte letters fit.
  std::string letters;
  // 200 bytes but 100 characters; a limit counted in bytes would treat this line as too long.
  for (int i = 0; i < 100; ++i) letters += "\xC3\xA9";
  EXPECT_EQ(written(0, letters), letters + "\n");
  EXPECT_EQ(written(0, ""), "\n");
}

TEST(WriteLine, BreaksAfterTheLastSeparatorThatFits) {
  // A 120-character clause line of an any-of chain.
  std::string text = "owns ";
  // Stops at 107 characters, after g13. The fill below brings the text to 118, and the indent of 2
  // makes 120.
  for (int i = 0; text.size() < 100; ++i) text += "\"g" + std::to_string(i) + "\" | ";
  text += "\"" + std::string(118 - text.size() - 2, 'z') + "\"";
  ASSERT_EQ(text.size() + 2, 120u);
  const std::string out = written(2, text);
  const auto lines = lines_of(out);
  ASSERT_EQ(lines.size(), 2u) << out;
  // The bar after g12 would end the line at exactly 100 characters, so this bound asks for an
  // earlier break.
  EXPECT_LE(lines[0].size(), 99u);
  EXPECT_EQ(lines[0].back(), '|');
  EXPECT_TRUE(lines[1].starts_with("      \"")) << lines[1];
  // Nothing but the blank at the break is lost.
  EXPECT_EQ(lines[0].substr(2) + " " + lines[1].substr(6), text);
}

TEST(WriteLine, NeverBreaksInsideAStringAndLeavesUnbreakableLinesLong) {
  // The quoted part holds all three separators, each followed by a blank. Breaking at one would
  // put a newline into the literal, so the 133-character line stays whole.
  const std::string quoted =
      "owns \"" + std::string(60, 'a') + "| & , " + std::string(60, 'b') + "\"";
  EXPECT_EQ(written(0, quoted), quoted + "\n");
  const std::string solid(130, 'x');
  EXPECT_EQ(written(4, solid), "    " + solid + "\n");
  // An escaped quote does not end the literal.
  const std::string escaped =
      "attr k = \"" + std::string(50, 'a') + "\\\", " + std::string(60, 'b') + "\"";
  // If the escaped quote closed the literal, the comma after it would look like a place to break
  // this 125-character line.
  EXPECT_EQ(written(0, escaped), escaped + "\n");
}

// The list is 518 characters long, so one break cannot be enough: what remains after a break has
// to be measured and broken again.
TEST(WriteLine, LongListsBreakSeveralTimes) {
  std::string text = "transport ";
  for (int i = 0; i < 40; ++i)
    text += (i ? ", " : "") + std::string("net.proto") + std::to_string(i);
  const auto lines = lines_of(written(0, text));
  ASSERT_GE(lines.size(), 3u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_LE(lines[i].size(), 100u) << lines[i];
    if (i + 1 < lines.size()) {
      // The comma stays at the end of the line it closes; the last line has no separator to end
      // on.
      EXPECT_EQ(lines[i].back(), ',');
    }
    if (i > 0) {
      // Continuation lines are indented four blanks beyond the clause, here from zero, and the
      // blank after the comma is dropped, so the name follows at once.
      EXPECT_TRUE(lines[i].starts_with("    n")) << lines[i];
    }
  }
}

TEST(WriteLine, ReflowsEachPhysicalLineOfAMultiLineText) {
  // This line is 119 characters with its own six blanks. The indent argument applies to the first
  // line alone. The broken remainder also starts at six, the given indent plus four, so a line
  // that is already a continuation does not drift further right when it is formatted again.
  const std::string second = "      " + std::string(80, 'b') + " | " + std::string(30, 'c');
  EXPECT_EQ(written(2, "short |\n" + second), "  short |\n      " + std::string(80, 'b') +
                                                  " |\n      " + std::string(30, 'c') + "\n");
}

}  // namespace
}  // namespace quorvel::model
