/*
 * Feeds short model texts to the parser and pins down what comes back: the file state, items and
 * clauses, byte spans, holes, anchors and the wording of diagnostics. Most tests put a fixed
 * header in front of a body, go through one local wrapper, and compare either the parsed structure
 * or a compact string rendering of it, so expected offsets count from the start of the whole text.
 * Raw byte checks come first, then the header and module line, the item and clause grammar,
 * recovery after errors, nesting limits and anchor order. The closing test reads the log written
 * during parsing instead of the returned value.
 */
#include "quorvel/model/parse.hpp"

#include <gtest/gtest.h>

#include "../support/param_name.hpp"

#include "tolv/log/receiver.hpp"

#include <string>
#include <vector>

namespace quorvel::model {
namespace {

// Two lines of 15 and 10 bytes, so a body appended to it starts at offset 25. Spans written as
// numbers in later tests build on that sum: in `node a;` the semicolon is the seventh byte of the
// body and is expected at 31..32. Adding or removing a character here shifts those numbers.
const std::string kHeader = "quorvel = \"2\";\nmodule m;\n";

// Each call uses the same path, so a difference between two results comes from the text alone.
ParsedFile parse(const std::string& text) { return parse_model_file("design/model.qvrl", text); }

// Flattens each diagnostic into `RULE message @start..end`. Comparing the whole vector then checks
// count, order, rule, wording and span in one assertion, and a failure prints readable lines.
std::vector<std::string> diags(const ParsedFile& file) {
  std::vector<std::string> out;
  for (const QvrlDiagnostic& d : file.diagnostics) {
    out.push_back(std::string(d.rule.text()) + " " + d.message + " @" + to_string(d.span));
  }
  return out;
}

// `std::get` throws when the item holds something other than an entity, such as a hole or a
// namespace, so a wrong kind fails the running test with an exception. The returned reference
// points into the item, which has to outlive it.
const EntityDecl& entity(const MdlItem& item) { return std::get<EntityDecl>(item.body); }

// Returns the body of one clause of a top-level entity as the requested type. Both `at` calls and
// `std::get` throw on a bad index or another clause kind, so a failed parse shows up as a test
// failure and not as an out-of-range read. Entities inside a namespace can't be reached this way,
// because only `file.items` is indexed.
template <class Clause>
const Clause& clause(const ParsedFile& file, std::size_t item, std::size_t index) {
  return std::get<Clause>(entity(file.items.at(item)).clauses.at(index).body);
}

// ---- raw bytes and the header -------------------------------------------------------

struct OpaqueCase {
  // A std::string and not a C string, because some inputs contain NUL bytes and the length must
  // survive them.
  std::string bytes;
  const char* reason;
  const char* message;
};

// GoogleTest finds this overload by argument-dependent lookup when it describes a parameter. Only
// the message is shown, so the raw bytes, which may be invalid UTF-8, stay out of the test output.
void PrintTo(const OpaqueCase& c, std::ostream* os) { *os << tolv::testing::printable(c.message); }

class OpaqueFiles : public testing::TestWithParam<OpaqueCase> {};

// An opaque file comes back with its input unchanged in `bytes`, while `text`, items and comments
// are empty and no hole is counted. Code that reads `text` therefore has to look at the state
// first.
TEST_P(OpaqueFiles, AreKeptAsBytesWithOneDiagnostic) {
  const ParsedFile file = parse(GetParam().bytes);
  EXPECT_EQ(file.state, (ModelFileState{ModelFileStateKind::Opaque, GetParam().reason}));
  ASSERT_EQ(file.diagnostics.size(), 1u);
  EXPECT_EQ(file.diagnostics[0].rule.text(), "MDL000");
  EXPECT_EQ(file.diagnostics[0].message, GetParam().message);
  // The single diagnostic covers the whole input and not just the offending byte, so its end
  // equals the input length.
  EXPECT_EQ(file.diagnostics[0].span, (ByteSpan{0, GetParam().bytes.size()}));
  EXPECT_TRUE(file.text.empty());
  EXPECT_EQ(std::string(file.bytes.begin(), file.bytes.end()), GetParam().bytes);
  EXPECT_EQ(file.size, GetParam().bytes.size());
  EXPECT_TRUE(file.items.empty());
  EXPECT_TRUE(file.comments.empty());
  EXPECT_EQ(file.num_holes, 0u);
}

// The malformed sequences fail in different ways: C3 before `(` lacks its continuation byte, ED A0
// 80 encodes a surrogate, which UTF-8 forbids, and a final C3 is cut off by the end of input.
// Strings with a NUL get an explicit length, since the `const char*` constructor would stop there.
// In the long runs the letters set the offset: 25 + 3 + 16 = 44 puts the bad byte 4 bytes into a
// word, and one letter fewer makes it 3. The last two cases place valid CRLF pairs before the bare
// CR.
INSTANTIATE_TEST_SUITE_P(
    RawByteChecks, OpaqueFiles,
    testing::Values(
        OpaqueCase{"\xEF\xBB\xBF" + kHeader, "not-utf8", "a byte-order mark is not allowed"},
        OpaqueCase{kHeader + "// \xC3(\n", "not-utf8", "the file is not valid UTF-8"},
        OpaqueCase{kHeader + "// \xED\xA0\x80\n", "not-utf8", "the file is not valid UTF-8"},
        OpaqueCase{kHeader + "// \xC3", "not-utf8", "the file is not valid UTF-8"},
        // the NUL check comes after the UTF-8 check and before the CR check
        OpaqueCase{kHeader + std::string("\0\r", 2), "not-utf8", "the file contains a NUL byte"},
        OpaqueCase{kHeader + "node a {}\r", "binary", "a bare CR is not a line terminator"},
        OpaqueCase{"quorvel = \"2\";\rmodule m;", "binary", "a bare CR is not a line terminator"},
        // bad bytes after long ASCII runs, at each offset within an eight-byte word
        OpaqueCase{kHeader + "// abcdefghijklmnop\xC3(\n", "not-utf8", "the file is not valid UTF-8"},
        OpaqueCase{kHeader + "// abcdefghijklmno\xC3(\n", "not-utf8", "the file is not valid UTF-8"},
        OpaqueCase{kHeader + "// abcdefghijklmnopqrs\xED\xA0\x80", "not-utf8", "the file is not valid UTF-8"},
        OpaqueCase{kHeader + "// \xC3\xA9 abcdefghijklmn\xC3", "not-utf8", "the file is not valid UTF-8"},
        OpaqueCase{kHeader + "// abcdefghijklmnopq" + std::string("\0", 1), "not-utf8", "the file contains a NUL byte"},
        OpaqueCase{kHeader + "node a {}\r\n\r\r\n", "binary", "a bare CR is not a line terminator"},
        OpaqueCase{kHeader + "node a {}\r\n// abcdefghijklmnop\r", "binary", "a bare CR is not a line terminator"}),
    [](const testing::TestParamInfo<OpaqueCase>& info) {
      // Several cases share one message, so the index goes in as well; GoogleTest requires the
      // generated names within one instantiation to be unique.
      return tolv::testing::param_name(info.param.message, info.index);
    });

// CR is accepted as the first half of a CRLF pair. Each line here ends that way and the file must
// parse without a diagnostic, in contrast to the bare CR inputs that turn a file opaque.
TEST(ModelParser, CrLfLineEndsAreAccepted) {
  const ParsedFile file =
      parse("quorvel = \"2\";\r\nmodule m;\r\nnode a {\r\n  kind service;\r\n}\r\n");
  EXPECT_EQ(file.state.kind, ModelFileStateKind::Parsed);
  EXPECT_TRUE(file.diagnostics.empty()) << testing::PrintToString(diags(file));
  ASSERT_EQ(file.items.size(), 1u);
}

// An empty text passes the byte checks and fails only at the header, so it is refused and not
// opaque. With no text to point at, the diagnostic gets the empty span 0..0.
TEST(ModelParser, EmptyFileIsRefusedForTheMissingHeader) {
  const ParsedFile file = parse("");
  EXPECT_EQ(debug_text(file.state), "Refused(\"missing-version\")");
  EXPECT_EQ(diags(file),
            (std::vector<std::string>{
                "MDL007 the file must start with the version header `quorvel = \"2\";` @0..0"}));
  EXPECT_FALSE(file.version.has_value());
}

TEST(ModelParser, HeaderMustBeFourExactTokens) {
  // The third token is a number where a string is required. The diagnostic still points at the
  // first token, `quorvel` at 0..7, because the header is accepted or rejected as a whole.
  const ParsedFile number = parse("quorvel = 2;\nmodule m;\n");
  EXPECT_EQ(number.state, (ModelFileState{ModelFileStateKind::Refused, "missing-version"}));
  EXPECT_EQ(diags(number).at(0),
            "MDL007 the file must start with the version header `quorvel = \"2\";` @0..7");

  // The node itself is well formed, but a file refused for its header yields no items.
  const ParsedFile other = parse("node a {}");
  EXPECT_EQ(other.state.reason, "missing-version");
  EXPECT_TRUE(other.items.empty());
}

TEST(ModelParser, ForeignVersionIsRefusedButKeepsHeaderTextAndComments) {
  const ParsedFile file = parse("// model\nquorvel = \"2.0\"; # node a {}");
  EXPECT_EQ(file.state, (ModelFileState{ModelFileStateKind::Refused, "unsupported-version"}));
  ASSERT_TRUE(file.version.has_value());
  EXPECT_EQ(file.version->text, "2.0");
  // `// model` and its newline take 9 bytes and the header statement 16, so the version span is
  // 9..25 with the semicolon included.
  EXPECT_EQ(file.version->span, (ByteSpan{9, 25}));
  // The lexical error at 26 is listed ahead of the version error at 9, so the list is not sorted
  // by offset. A test that adds a diagnostic here has to place it by the stage that reports it.
  EXPECT_EQ(diags(file),
            (std::vector<std::string>{
                "MDL000 unexpected character `#` @26..27",
                "MDL007 language major `2.0` is not read by this binary (it reads `2`) @9..25"}));
  // Only the `// model` line counts as a comment. `#` does not start one: it is an invalid
  // character, and it is still recorded as a hole although the version is refused.
  EXPECT_EQ(file.comments.size(), 1u);
  EXPECT_EQ(file.holes, (std::vector<ByteSpan>{{26, 27}}));
  EXPECT_EQ(file.num_holes, 1u);
  EXPECT_FALSE(file.module.has_value());
  EXPECT_TRUE(file.items.empty());
  EXPECT_TRUE(file.docs.leading.empty());
  EXPECT_FALSE(file.text.empty());
}

// ---- module line --------------------------------------------------------------------

TEST(ModelParser, ModuleAndPartOfLines) {
  const ParsedFile module = parse("quorvel = \"2\";\nmodule shop;\n");
  ASSERT_TRUE(module.module.has_value());
  EXPECT_EQ(module.module->name, "shop");
  EXPECT_FALSE(module.module->part_of);
  // Offset 15 is the first byte after the header line. The statement span takes in the semicolon,
  // 15 + 12 = 27, while the name span covers just `shop`, starting 7 bytes later at 22.
  EXPECT_EQ(module.module->span, (ByteSpan{15, 27}));
  EXPECT_EQ(module.module->name_span, (ByteSpan{22, 26}));
  EXPECT_EQ(module.module->anchor, 1u);

  const ParsedFile part = parse("quorvel = \"2\";\npart of shop;\n");
  ASSERT_TRUE(part.module.has_value());
  EXPECT_TRUE(part.module->part_of);
  EXPECT_TRUE(part.diagnostics.empty());
}

// A reserved word is reported but still used as the name, so the result has a module and no hole
// is counted.
TEST(ModelParser, ReservedModuleNameIsUsedWithADiagnostic) {
  const ParsedFile file = parse("quorvel = \"2\";\nmodule node;\n");
  ASSERT_TRUE(file.module.has_value());
  EXPECT_EQ(file.module->name, "node");
  EXPECT_EQ(diags(file),
            (std::vector<std::string>{
                "MDL000 `node` is a reserved word and cannot be used as a module name @22..26"}));
  EXPECT_EQ(file.num_holes, 0u);
}

// The diagnostic points at the token found in place of the module line, `node` at 15..19. That
// token is not consumed by the error, so both nodes are still read as items.
TEST(ModelParser, MissingModuleLineIsReportedWithoutAHole) {
  const ParsedFile file = parse("quorvel = \"2\";\nnode a {}\nnode b {}\n");
  EXPECT_EQ(
      diags(file),
      (std::vector<std::string>{
          "MDL000 expected `module NAME;` or `part of NAME;` after the version header @15..19"}));
  EXPECT_EQ(file.items.size(), 2u);
  EXPECT_EQ(file.num_holes, 0u);
}

// Recovery drops the rest of the statement, so `node a` on the next line is read normally. A
// module line that is missing altogether loses no text and counts no hole; here text is skipped,
// and one is counted.
TEST(ModelParser, PartWithoutOfIsAHoleAndSkipsTheLine) {
  const ParsedFile file = parse("quorvel = \"2\";\npart shop;\nnode a {}\n");
  EXPECT_EQ(diags(file),
            (std::vector<std::string>{"MDL000 unexpected `shop`, expected `of` @20..24"}));
  EXPECT_FALSE(file.module.has_value());
  EXPECT_EQ(file.num_holes, 1u);
  ASSERT_EQ(file.items.size(), 1u);
  EXPECT_EQ(entity(file.items[0]).name.text, "a");
}

// ---- the grammar --------------------------------------------------------------------

TEST(ModelParser, ReadsEveryItemKind) {
  // One text holds the item forms so that fixed indices can address them: 0 include, 1 namespace,
  // 2 flow, 3 and 4 boundaries, 5 to 8 plain entities, 9 extend and 10 accept. An item inserted in
  // the middle shifts the later indices.
  const ParsedFile file =
      parse(kHeader +
            "include \"a\" \"/b.qvrl\" as ::lib.core outside;\n"
            "namespace shop { node web : trusted { } }\n"
            "flow checkout : shop.web -> ::db {}\n"
            "boundary gate endorse checkout : low -> high when \"x\" \"y\";\n"
            "boundary leak declassify checkout : high -> low { kind gate; }\n"
            "contract api {} claim c {} vmodel v {} pack p {}\n"
            "extend node shop.web { kind edge; }\n"
            "accept SYS004 on shop.web because=\"legacy\" ticket=\"T-1\" until=2025-01-01;\n");
  ASSERT_EQ(file.state.kind, ModelFileStateKind::Parsed);
  EXPECT_TRUE(file.diagnostics.empty()) << testing::PrintToString(diags(file));
  EXPECT_EQ(file.num_holes, 0u);
  ASSERT_EQ(file.items.size(), 11u);

  const auto& include = std::get<IncludeItem>(file.items[0].body);
  // Adjacent string literals are joined, so `"a" "/b.qvrl"` becomes one path. The `when` text of
  // the first boundary, written `"x" "y"`, is joined to `xy` the same way.
  EXPECT_EQ(include.path.text, "a/b.qvrl");
  ASSERT_TRUE(include.prefix.has_value());
  EXPECT_EQ(to_string(*include.prefix), "::lib.core");
  EXPECT_TRUE(include.outside);

  const auto& ns = std::get<NamespaceItem>(file.items[1].body);
  EXPECT_EQ(ns.name.text, "shop");
  ASSERT_EQ(ns.items.size(), 1u);
  const auto& web = entity(ns.items[0]);
  EXPECT_EQ(std::get<NodeHead>(web.head).trust->text, "trusted");
  EXPECT_EQ(to_string(web.reference), "web");
  // A plain declaration has a one-segment reference equal to its name, hence the equal spans.
  EXPECT_EQ(web.reference.span, web.name.span);

  const auto& flow = std::get<FlowHead>(entity(file.items[2]).head);
  EXPECT_EQ(to_string(flow.from), "shop.web");
  EXPECT_EQ(to_string(flow.to), "::db");

  const auto& endorse = entity(file.items[3]);
  // Fatal on null, because the line after it dereferences the same pointer.
  ASSERT_NE(boundary_head(endorse.head), nullptr);
  const BoundaryHead& head = *boundary_head(endorse.head);
  EXPECT_EQ(head.direction, BoundaryDirection::Endorse);
  EXPECT_EQ(head.from.text, "low");
  EXPECT_EQ(head.when->text, "xy");
  EXPECT_TRUE(endorse.clauses.empty());
  ASSERT_NE(boundary_head(entity(file.items[4]).head), nullptr);
  EXPECT_EQ(boundary_head(entity(file.items[4]).head)->direction, BoundaryDirection::Declassify);

  const std::vector<EntityKind> plain = {EntityKind::Contract, EntityKind::Claim,
                                         EntityKind::Vmodel, EntityKind::Pack};
  // The four plain kinds sit at items 5 to 8 in the order of `plain`, so `5 + i` pairs each item
  // with its expected kind.
  for (std::size_t i = 0; i < plain.size(); ++i) {
    EXPECT_EQ(entity(file.items[5 + i]).kind, plain[i]);
    EXPECT_TRUE(std::holds_alternative<PlainHead>(entity(file.items[5 + i]).head));
  }

  const auto& extend = entity(file.items[9]);
  EXPECT_TRUE(extend.extend);
  EXPECT_EQ(extend.kind, EntityKind::Node);
  EXPECT_EQ(to_string(extend.reference), "shop.web");
  EXPECT_EQ(extend.name.text, "web");
  // The name is only `web`, the last segment, yet its span is that of the whole `shop.web`. Code
  // that slices the text by `name.span` gets the full reference for an extend.
  EXPECT_EQ(extend.name.span, extend.reference.span);
  // An extend carries the plain head even though its kind is Node, so `std::get<NodeHead>` would
  // throw on it. Code must not infer the head type from the kind alone.
  EXPECT_TRUE(std::holds_alternative<PlainHead>(extend.head));

  const auto& accept = std::get<ExceptionDecl>(file.items[10].body);
  EXPECT_EQ(accept.kind, MdlExceptionKind::Accept);
  EXPECT_EQ(accept.rule.text, "SYS004");
  EXPECT_EQ(to_string(*accept.target), "shop.web");
  ASSERT_EQ(accept.attributes.size(), 3u);
  EXPECT_EQ(accept.attributes[2].key, "until");
  EXPECT_EQ(accept.attributes[2].value.kind, MdlValueKind::Date);
}

TEST(ModelParser, ReadsEveryClauseKind) {
  const std::string body =
      "alias w;\n renamed_from old;\n attr tier = [1, 2.5, 30 s, 2024-01-01, x, \"s\",];\n"
      " attr flag;\n defer SYS001;\n kind service;\n clearance secret;\n owns \"src/**\";\n"
      " surface \"api/**\" & kind(fn);\n may fs.read(\"a\", \"b\",) at \"src/io/**\";\n"
      " excuses std::net.connect reason=\"x\";\n label pii;\n rate 10 req/s;\n age 30 d;\n size "
      "5;\n"
      " fanout 3;\n growth 5%;\n transport http, pk::grpc.v2;\n condition on_ok;\n"
      " producer \"p/**\";\n consumer \"c/**\";\n contract ::api.v1;\n shape \"s.rs::T\";\n"
      " versioning scheme=semver;\n noflow a -> b;\n reach a -> b.c;\n bound latency f <= 20 ms;\n"
      " proof model_checked;\n assumed by=\"ops\";\n evidence tests \"tests/**\";\n evidence ref "
      "\"r.md#x\";\n"
      " level L2;\n ref \"src/a.rs::f\";\n runnable \"bin/**\";\n satisfies req.one "
      "because=\"why\";\n"
      " version \"1.2\";\n digest \"abc\";\n hotfix LINT9 on x;\n";
  const ParsedFile file = parse(kHeader + "node n {\n " + body + "}\n");
  ASSERT_EQ(file.items.size(), 1u);
  EXPECT_TRUE(file.diagnostics.empty()) << testing::PrintToString(diags(file));
  const auto& clauses = entity(file.items[0]).clauses;
  // Covers each variant number from 0 to 30, rising except for the last entry. Some numbers stand
  // for several keywords: `rate`, `age` and `size` share 11, `noflow`, `reach` and `bound` share
  // 21, and `defer` and `hotfix` share 3, which is why the list ends in 3 again.
  const std::vector<std::size_t> variants = {0,  1,  2,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                             11, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 21,
                                             21, 22, 23, 24, 24, 25, 26, 27, 28, 29, 30, 3};
  // Fatal, since the loop below indexes `clauses` with positions taken from `variants`.
  ASSERT_EQ(clauses.size(), variants.size());
  for (std::size_t i = 0; i < variants.size(); ++i) {
    EXPECT_EQ(clauses[i].variant_number(), variants[i]) << "clause " << i;
  }

  const auto& list = clause<AttrClause>(file, 0, 2).value;
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->kind, MdlValueKind::List);
  // The trailing comma adds no seventh element. `30 s` is one item made of a number and its unit,
  // at index 2.
  ASSERT_EQ(list->items.size(), 6u);
  EXPECT_EQ(list->items[2].kind, MdlValueKind::Quantity);
  EXPECT_EQ(list->items[2].unit, "s");
  EXPECT_FALSE(clause<AttrClause>(file, 0, 3).value.has_value());

  // Selector text is kept as written, quotes included, whereas string literals such as reasons and
  // paths are stored without their quotes.
  EXPECT_EQ(clause<SurfaceClause>(file, 0, 8).selector.text, "\"api/**\" & kind(fn)");
  const auto& may = clause<MayClause>(file, 0, 9);
  EXPECT_EQ(may.atom.atom, "fs.read");
  EXPECT_EQ(may.args.size(), 2u);
  EXPECT_EQ(may.at->text, "\"src/io/**\"");
  const auto& excuses = clause<ExcusesClause>(file, 0, 10);
  // The part before `::` is the pack and the dotted rest stays one atom name, so
  // `std::net.connect` splits into `std` and `net.connect`.
  EXPECT_EQ(excuses.atom.pack, "std");
  EXPECT_EQ(excuses.atom.atom, "net.connect");
  EXPECT_EQ(clause<MetricClause>(file, 0, 12).quantity.unit, "req/s");
  EXPECT_EQ(clause<MetricClause>(file, 0, 14).metric, MetricKind::Size);
  // A bare number is a valid quantity with an empty unit, so code that handles units has to allow
  // for none.
  EXPECT_EQ(clause<MetricClause>(file, 0, 14).quantity.unit, "");
  const auto& transport = clause<TransportClause>(file, 0, 17);
  ASSERT_EQ(transport.atoms.size(), 2u);
  EXPECT_EQ(transport.atoms[1].pack, "pk");
  EXPECT_EQ(transport.atoms[1].atom, "grpc.v2");
  const auto& bound = clause<PathClause>(file, 0, 26);
  EXPECT_EQ(bound.kind, PathClauseKind::Bound);
  EXPECT_EQ(bound.metric.text, "latency");
  // The number is held as text, which is why it is compared with a string and not with an integer.
  EXPECT_EQ(bound.limit.number, "20");
  EXPECT_EQ(clause<EvidenceClause>(file, 0, 30).symref.text, "r.md#x");
  const auto& link = clause<VModelLinkClause>(file, 0, 34);
  EXPECT_EQ(to_string(link.target), "req.one");
  EXPECT_EQ(link.reason->text, "why");
}

TEST(ModelParser, MayParenthesesAreOptionalAndMayBeEmpty) {
  const ParsedFile file = parse(kHeader + "node n { may a; may b(); may c.d at \"x\"; }");
  EXPECT_TRUE(file.diagnostics.empty()) << testing::PrintToString(diags(file));
  // Clause 1 is `may b()`: empty parentheses give an empty argument list, and without `at` the
  // optional stays unset.
  EXPECT_TRUE(clause<MayClause>(file, 0, 1).args.empty());
  EXPECT_FALSE(clause<MayClause>(file, 0, 1).at.has_value());
}

// ---- holes and recovery -------------------------------------------------------------

struct RecoveryCase {
  // Doubles as the generated test name, so it must be unique and use only characters GoogleTest
  // allows in names.
  const char* name;
  std::string body;  // after the header and module line
  std::vector<std::string> diags;
  // Counted apart from the other two lists. A lower-case rule id gives one diagnostic but no hole,
  // because the item is kept; the slug id gives three diagnostics and two holes; a stray `#`
  // counts as a hole without leaving an `H` among the items.
  std::uint64_t holes;
  std::vector<std::string> items;  // "E:name" entity, "H" hole, "N:name" namespace, "X" exception
};

void PrintTo(const RecoveryCase& c, std::ostream* os) { *os << c.name; }

// Renders top-level items as short strings with one bracket per clause: `node a { colour red; kind
// x; }` becomes `E:a[H][4]`, a hole followed by variant 4. An include gives `I`. Namespaces are
// shown by name and not entered, so a loss inside one shows in the hole count but not here.
std::vector<std::string> item_shapes(const std::vector<MdlItem>& items) {
  std::vector<std::string> out;
  for (const MdlItem& item : items) {
    if (const auto* e = std::get_if<EntityDecl>(&item.body)) {
      std::string s = "E:" + e->name.text;
      for (const MdlClause& c : e->clauses)
        s += c.is_hole() ? "[H]" : "[" + std::to_string(c.variant_number()) + "]";
      out.push_back(s);
    } else if (const auto* n = std::get_if<NamespaceItem>(&item.body)) {
      out.push_back("N:" + n->name.text);
    } else if (std::holds_alternative<ExceptionDecl>(item.body)) {
      out.push_back("X");
    } else if (std::holds_alternative<IncludeItem>(item.body)) {
      out.push_back("I");
    } else {
      out.push_back("H");
    }
  }
  return out;
}

class Recovery : public testing::TestWithParam<RecoveryCase> {};

// Holes in the body leave the file Parsed. The cases fix how much a hole swallows: `; node a {}
// node b {}` loses `node a` along with the stray semicolon and goes on at `node b`. In `namespace
// n { node a {} ; }` the hole takes the closing brace too, so the end of file arrives with the
// namespace still open, a second hole is counted and one `H` stands for the whole item.
TEST_P(Recovery, ReportsAndReadsOn) {
  const ParsedFile file = parse(kHeader + GetParam().body);
  EXPECT_EQ(file.state.kind, ModelFileStateKind::Parsed);
  EXPECT_EQ(diags(file), GetParam().diags);
  EXPECT_EQ(file.num_holes, GetParam().holes);
  EXPECT_EQ(item_shapes(file.items), GetParam().items);
}

// Offsets below count from 25, where the body starts.
INSTANTIATE_TEST_SUITE_P(
    Cases, Recovery,
    testing::Values(
        RecoveryCase{"NodeEndedBySemicolon",
                     "node a;\n",
                     {"MDL000 unexpected `;`, expected `{` @31..32"},
                     1,
                     {"H"}},
        RecoveryCase{"StraySemicolonSkipsTheNextConstruct",
                     "; node a {} node b {}",
                     {"MDL000 unexpected `;`, expected an item @25..26"},
                     1,
                     {"H", "E:b"}},
        RecoveryCase{"StrayBraceSkipsTheNextBlock",
                     "} node a { kind x; } node b {}",
                     {"MDL000 unexpected `}`, expected an item @25..26"},
                     1,
                     {"H", "E:b"}},
        RecoveryCase{"UnknownWordAtItemLevel",
                     "widget a; node b {}",
                     {"MDL000 unexpected `widget`, expected an item @25..31"},
                     1,
                     {"H", "E:b"}},
        RecoveryCase{"UnknownWordSkipsItsBlock",
                     "widget a { x; } node b {}",
                     {"MDL000 unexpected `widget`, expected an item @25..31"},
                     1,
                     {"H", "E:b"}},
        RecoveryCase{"BaselineItem",
                     "baseline x; node b {}",
                     {"MDL000 `baseline` is never written in a .qvrl file; pools live in the "
                      "ratchet lock @25..33"},
                     1,
                     {"H", "E:b"}},
        RecoveryCase{"ExtendOfNoKind",
                     "extend thing a {} node b {}",
                     {"MDL000 `thing` is not an entity kind @32..37"},
                     1,
                     {"H", "E:b"}},
        RecoveryCase{"UnknownClauseWord",
                     "node a { colour red; kind x; }",
                     {"MDL000 unexpected `colour`, expected a clause @34..40"},
                     1,
                     {"E:a[H][4]"}},
        RecoveryCase{"ClauseCutByClosingBrace",
                     "node a { kind x; kind } node b {}",
                     {"MDL000 unexpected `}`, expected a kind @47..48"},
                     1,
                     {"E:a[4][H]", "E:b"}},
        RecoveryCase{"ClauseKeywordNotAWord",
                     "node a { 3; kind x; }",
                     {"MDL000 unexpected number `3`, expected a clause keyword @34..35"},
                     1,
                     {"E:a[H][4]"}},
        RecoveryCase{"BaselineClause",
                     "node a { baseline; }",
                     {"MDL000 `baseline` is never written in a .qvrl file; pools live in the "
                      "ratchet lock @34..42"},
                     1,
                     {"E:a[H]"}},
        RecoveryCase{"InnerHoleEatsTheNamespaceBrace",
                     "namespace n { node a {} ; }",
                     {"MDL000 unexpected `;`, expected an item @49..50",
                      "MDL000 unexpected end of file, expected `}` @52..52"},
                     2,
                     {"H"}},
        RecoveryCase{"EmptySelector",
                     "node a { owns ; kind x; }",
                     {"MDL000 expected a selector @39..40"},
                     1,
                     {"E:a[H][4]"}},
        RecoveryCase{"FanoutTakesABareNumber",
                     "node a { fanout 3 nodes; }",
                     {"MDL000 unexpected quantity `3 nodes`, expected a number @41..48"},
                     1,
                     {"E:a[H]"}},
        RecoveryCase{"ListsDoNotNest",
                     "node a { attr x = [1, [2]]; }",
                     {"MDL000 lists do not nest @47..48"},
                     1,
                     {"E:a[H]"}},
        RecoveryCase{"TransportNeedsAnAtomAfterAComma",
                     "node a { transport http,; }",
                     {"MDL000 unexpected `;`, expected a capability atom @49..50"},
                     1,
                     {"E:a[H]"}},
        RecoveryCase{"LinkReasonMustBeAString",
                     "vmodel v { satisfies r because=3; }",
                     {"MDL000 unexpected `;`, expected `because=\"...\"` @57..58"},
                     1,
                     {"E:v[H]"}},
        RecoveryCase{
            "BareBecause",
            "vmodel v { satisfies r because \"x\"; }",
            {"MDL000 a bare `because \"...\"` is not accepted; write `because=\"...\"` @48..59"},
            1,
            {"E:v[H]"}},
        RecoveryCase{"AttributesAfterBecauseAreReported",
                     "vmodel v { verifies r because=\"x\" ticket=\"T-1\"; }",
                     {"MDL000 unexpected attribute `ticket` after `because=`; a verifies link "
                      "takes only a reason @59..65"},
                     1,
                     {"E:v[H]"}},
        RecoveryCase{
            "LowerCaseRuleIdStays",
            "accept sys004 because=\"x\";",
            {"MDL000 `sys004` is not a rule id; rule ids are written in their id form such as "
             "`SYS004`, never as slug aliases @32..38"},
            0,
            {"X"}},
        RecoveryCase{
            "SlugRuleId",
            "accept sys-unowned because=\"x\";",
            {"MDL000 unexpected character `-` @35..36",
             "MDL000 `sys` is not a rule id; rule ids are written in their id form such as "
             "`SYS004`, never as slug aliases @32..35",
             "MDL000 unexpected `because`, expected `=` @44..51"},
            2,
            {"H"}},
        RecoveryCase{"ReservedAliasIsUsed",
                     "node a { alias flow; }",
                     {"MDL000 `flow` is a reserved word and cannot be used as an alias @40..44"},
                     0,
                     {"E:a[0]"}},
        RecoveryCase{"InvalidTokenIsAHoleOnly",
                     "node a { kind x; } # node b {}",
                     {"MDL000 unexpected character `#` @44..45"},
                     1,
                     {"E:a[4]", "E:b"}}),
    [](const testing::TestParamInfo<RecoveryCase>& info) { return std::string(info.param.name); });

// `widget a { x; }` is 15 bytes, so the hole runs from 25 to 40 with its closing brace included;
// the semicolon inside the braces does not end it. The stored message is the diagnostic's wording
// without rule or span.
TEST(ModelParser, HoleItemSpansTheSkippedText) {
  const ParsedFile file = parse(kHeader + "widget a { x; } node b {}");
  ASSERT_EQ(file.items.size(), 2u);
  EXPECT_EQ(file.items[0].span, (ByteSpan{25, 40}));
  EXPECT_EQ(std::get<HoleItem>(file.items[0].body).message,
            "unexpected `widget`, expected an item");
}

// The hole takes its own semicolon: `colour red;` starts 9 bytes into the body, at 34, and ends at
// 45. `kind x;` begins after the space at 46, so a bad clause costs nothing of its neighbour.
TEST(ModelParser, ClauseHoleSpanEndsAtItsSemicolon) {
  const ParsedFile file = parse(kHeader + "node a { colour red; kind x; }");
  const auto& clauses = entity(file.items[0]).clauses;
  EXPECT_EQ(clauses[0].span, (ByteSpan{34, 45}));
  EXPECT_EQ(clauses[1].span, (ByteSpan{46, 53}));
}

// The semicolon in `attr(x;y)` sits inside parentheses and so does not end the clause. The text
// starts at 25 + 14 = 39 and leaves out the final semicolon.
TEST(ModelParser, SelectorRunsToSemicolonOutsideParentheses) {
  const ParsedFile file = parse(kHeader + "node a { owns \"a/**\" & attr(x;y) | lang(rs); }");
  EXPECT_EQ(file.num_holes, 0u);
  const auto& owns = clause<OwnsClause>(file, 0, 0);
  EXPECT_EQ(owns.selector.text, "\"a/**\" & attr(x;y) | lang(rs)");
  EXPECT_EQ(owns.selector.span.start, 39u);
}

// The selector's own spans are file offsets, not offsets into its text: it starts at 39 and ends
// at 39 + 20 = 59, the same end as the outer span. Spans counted from zero would put selector
// errors in the wrong place.
TEST(ModelParser, SelectorIsParsedInFileOffsets) {
  const ParsedFile file = parse(kHeader + "node a { owns \"src/**\" & !lang(rs); }");
  EXPECT_TRUE(file.diagnostics.empty()) << testing::PrintToString(diags(file));
  const MdlSelector& owns = clause<OwnsClause>(file, 0, 0).selector;
  ASSERT_NE(owns.selector(), nullptr);
  EXPECT_TRUE(owns.errors().empty());
  EXPECT_EQ(owns.selector()->span().start(), 39u);
  EXPECT_EQ(owns.selector()->span().end(), owns.span.end);
}

// A selector that fails to parse keeps its clause: the shape is `[6]`, not `[H]`, and `selector()`
// returns null while the trimmed text and the errors stay available. Callers must test the pointer
// before using it.
TEST(ModelParser, SelectorErrorIsReportedWithoutAHole) {
  const ParsedFile file = parse(kHeader + "node a { owns \"src/**\" & ; kind x; }");
  ASSERT_EQ(file.diagnostics.size(), 1u);
  EXPECT_EQ(file.diagnostics[0].rule.text(), "MDL009");
  // `rfind` with position 0 can match only at the start, which makes this a prefix test. The rest
  // of the wording is left open, and the span is merely bounded by the selector start at 39 and
  // the byte after the semicolon, 51.
  EXPECT_EQ(file.diagnostics[0].message.rfind("selector: ", 0), 0u) << file.diagnostics[0].message;
  EXPECT_GE(file.diagnostics[0].span.start, 39u);
  EXPECT_LE(file.diagnostics[0].span.end, 51u);
  EXPECT_EQ(file.num_holes, 0u);
  const MdlSelector& owns = clause<OwnsClause>(file, 0, 0).selector;
  EXPECT_EQ(owns.text, "\"src/**\" &");
  EXPECT_EQ(owns.selector(), nullptr);
  EXPECT_EQ(owns.errors().size(), 1u);
  EXPECT_EQ(item_shapes(file.items), (std::vector<std::string>{"E:a[6][4]"}));
}

// The brace at 43 ends the selector and also closes the node, so the clause becomes a hole but
// `node b` is still read.
TEST(ModelParser, SelectorStopsAtABrace) {
  const ParsedFile file = parse(kHeader + "node a { owns \"a\" } node b {}");
  EXPECT_EQ(diags(file), (std::vector<std::string>{"MDL000 unexpected `}`, expected `;` @43..44"}));
  EXPECT_EQ(item_shapes(file.items), (std::vector<std::string>{"E:a[H]", "E:b"}));
}

TEST(ModelParser, NamespacesNestThirtyTwoDeep) {
  // Wraps one node in `depth` namespaces with as many closing braces, so depth is the only thing
  // that can be wrong with the text.
  auto nested = [](int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "namespace n" + std::to_string(i) + " { ";
    s += "node a {}";
    for (int i = 0; i < depth; ++i) s += " }";
    return s;
  };
  const ParsedFile ok = parse(kHeader + nested(32));
  EXPECT_TRUE(ok.diagnostics.empty());
  EXPECT_EQ(ok.num_holes, 0u);

  // The 33rd namespace becomes a single hole and its block is skipped, so the outer 32 still close
  // properly and `node z` is read at top level. The hole does not show in the shapes, since `n0`
  // is not entered.
  const ParsedFile deep = parse(kHeader + nested(33) + " node z {}");
  ASSERT_FALSE(deep.diagnostics.empty());
  EXPECT_EQ(deep.diagnostics[0].message, "namespaces nest at most 32 deep");
  // the keyword of the 33rd namespace: 25 + 32 * len("namespace nX { ")
  std::size_t keyword = kHeader.size();
  // The prefix is 15 bytes for the ten one-digit names and 16 for the other 22, so the lengths are
  // added one by one: 25 + 10 * 15 + 22 * 16 = 527. The 9 added for the end of the span is the
  // length of `namespace`.
  for (int i = 0; i < 32; ++i) keyword += ("namespace n" + std::to_string(i) + " { ").size();
  EXPECT_EQ(deep.diagnostics[0].span, (ByteSpan{keyword, keyword + 9}));
  EXPECT_EQ(deep.diagnostics.size(), 1u);
  EXPECT_EQ(deep.num_holes, 1u);
  EXPECT_EQ(item_shapes(deep.items), (std::vector<std::string>{"N:n0", "E:z"}));
}

// The nesting is deep enough that one stack frame per level could overflow the stack, which would
// kill the test process instead of failing one assertion. The counts also show that errors do not
// cascade: 100000 balanced braces or 100000 open brackets give one hole, not one per level.
TEST(ModelParser, DeepInputNeverRecursesWithoutBound) {
  const std::size_t n = 100000;
  const ParsedFile braces = parse(kHeader + std::string(n, '{') + std::string(n, '}'));
  EXPECT_EQ(braces.num_holes, 1u);
  // The lambda is called at once, so the result can be const although its text of 10000 unclosed
  // namespaces is built in a loop.
  const ParsedFile namespaces = [&] {
    std::string s;
    for (std::size_t i = 0; i < n / 10; ++i) s += "namespace a {";
    return parse(kHeader + s);
  }();
  EXPECT_GE(namespaces.num_holes, 1u);
  const ParsedFile lists = parse(kHeader + "node a { attr x = " + std::string(n, '[') + "; }");
  EXPECT_EQ(lists.num_holes, 1u);
  const ParsedFile parens = parse(kHeader + "node a { owns " + std::string(n, '(') + "; }");
  EXPECT_EQ(parens.state.kind, ModelFileStateKind::Parsed);
}

TEST(ModelParser, AnchorsAreNumberedInCompletionOrder) {
  const ParsedFile file = parse(kHeader + "namespace n { node a { kind x; } }");
  ASSERT_TRUE(file.module.has_value());
  EXPECT_EQ(file.module->anchor, 1u);
  const auto& ns = std::get<NamespaceItem>(file.items[0].body);
  EXPECT_EQ(entity(ns.items[0]).clauses[0].anchor, 2u);
  EXPECT_EQ(ns.items[0].anchor, 3u);
  EXPECT_EQ(file.items[0].anchor, 4u);
}

}  // namespace
}  // namespace quorvel::model

namespace quorvel::model {
namespace {

TEST(ModelParserLog, ReportsOpaqueFilesParseOutcomesAndDiagnostics) {
  {
    // Has its own block so that this capture is destroyed before the second one is created. The
    // length 16 covers the 14-byte header, the bare CR that makes the file opaque, and the `x`.
    tolv::log::LogCapture capture("warn");
    (void)parse_model_file("bin.qvrl", std::string("quorvel = \"2\";\rx", 16));
    EXPECT_TRUE(capture.contains("qvrl file is opaque")) << capture.text();
    EXPECT_TRUE(capture.contains("binary")) << capture.text();
  }
  tolv::log::LogCapture capture("trace");
  (void)parse_model_file("m.qvrl", kHeader + "node a;\n");
  EXPECT_TRUE(capture.contains("lexed")) << capture.text();
  EXPECT_TRUE(capture.contains("qvrl diagnostic")) << capture.text();
  // The span of the semicolon in `node a;`, 25 + 6 = 31, which shows that the log carries the
  // diagnostic's position and not just its wording.
  EXPECT_TRUE(capture.contains("31..32")) << capture.text();
  EXPECT_TRUE(capture.contains("qvrl file parsed")) << capture.text();
  EXPECT_TRUE(capture.contains("m.qvrl")) << capture.text();
}

}  // namespace
}  // namespace quorvel::model
