/*
 * Checks which item a directive in a comment is bound to. The scanner looks forward from the
 * comment to an item that follows it, falls back to the innermost item around it, and otherwise
 * binds to the whole file. Most tests hand it symbols with hand-made spans, so the result depends
 * only on the text and those spans. A tests directive goes one step further: on an item recognised
 * as a test it is turned round to point at the tested symbol. The final test runs the real symbol
 * extraction in front of the scanner.
 */
#include "tolv/directives/bind.hpp"

#include <gtest/gtest.h>

#include "tolv/directives/scan.hpp"
#include "tolv/log/receiver.hpp"
#include "tolv/symbols/pipeline.hpp"

namespace tolv::directives {
namespace {

using languages::LanguageId;
using Kind = symbols::SymbolKind;
using symbols::ViewSymbol;

// A symbol from the first occurrence of `from` in `text` to the end of the first
// occurrence of `to` after it.
ViewSymbol symbol(std::string_view text, std::string_view from, std::string_view to,
                  std::string_view symref, Kind kind = Kind::Function) {
  const std::size_t start = text.find(from);
  const std::size_t end = text.find(to, start) + to.size();
  EXPECT_NE(start, std::string_view::npos) << from;
  ViewSymbol s;
  s.symref = *symbols::parse_symref(symref);
  s.kind = kind;
  s.span = text::TextRange(static_cast<text::TextSize>(start), static_cast<text::TextSize>(end));
  return s;
}

DirectiveScan scan(LanguageId language, std::string_view text, std::string_view path,
                   const std::vector<ViewSymbol>& view) {
  // Stands in for the extraction step: the scanner sees exactly the symbols in `view`, in that
  // order, and `path` serves as the file's path.
  symbols::FileSymbols file;
  file.path = path;
  file.symbols = view;
  return DirectiveScanner({default_namespaces(), "quorvel"}).scan_source(language, text, file);
}

// The attachment of the only directive, "file" when it binds to the whole file.
std::string attached(LanguageId language, std::string_view text,
                     const std::vector<ViewSymbol>& symbols, std::string_view path = "src/a.rs") {
  const auto result = scan(language, text, path, symbols);
  EXPECT_TRUE(result.findings.empty()) << result.findings[0].message;
  // A count other than one comes back as text such as "<0>", which matches no expected value, so
  // the failure message shows how many directives were found.
  if (result.directives.size() != 1) return "<" + std::to_string(result.directives.size()) + ">";
  const auto& a = result.directives[0].attachment;
  // An empty attachment is how the scanner expresses a binding to the whole file.
  return a ? a->text() : "file";
}

// The forward search passes over doc comments, block comment lines that start with a star, and
// attributes, including one spread over three lines. Stopping at one of them would bind the
// directive to the enclosing `m` instead of `m.f`.
TEST(Attachment, FollowingItemAcrossCommentsStarsAndAttributes) {
  const std::string_view text =
      "mod m {\n"
      "    // nerl:pure\n"
      "    /// docs\n"
      "    /* block\n"
      "     * star line */\n"
      "    #[cfg(all(\n"
      "        unix,\n"
      "        feature = \"x\"))]\n"
      "    #[inline]\n"
      "    fn f() {}\n"
      "}\n";
  const std::vector<ViewSymbol> symbols = {symbol(text, "mod m", "}\n}", "src/a.rs::m"),
                                           symbol(text, "fn f", "{}", "src/a.rs::m.f")};
  EXPECT_EQ(attached(LanguageId::Rust, text, symbols), "src/a.rs::m.f");
}

// When the forward search stops, the enclosing item is next. The same blank line therefore gives
// `m` inside the module and the whole file at top level, where nothing encloses the comment. A
// statement in between has the same effect as a blank line.
TEST(Attachment, BlankLineOrCodeStopsTheSearch) {
  const std::string_view blank = "mod m {\n// nerl:pure\n\nfn f() {}\n}\n";
  const std::vector<ViewSymbol> in_mod = {symbol(blank, "mod m", "}\n}", "src/a.rs::m"),
                                          symbol(blank, "fn f", "{}", "src/a.rs::m.f")};
  EXPECT_EQ(attached(LanguageId::Rust, blank, in_mod), "src/a.rs::m");
  const std::string_view top = "// nerl:pure\n\nfn f() {}\n";
  EXPECT_EQ(attached(LanguageId::Rust, top, {symbol(top, "fn f", "{}", "src/a.rs::f")}), "file");
  const std::string_view code = "// nerl:pure\nlet x = 1;\nfn f() {}\n";
  EXPECT_EQ(attached(LanguageId::Rust, code, {symbol(code, "fn f", "{}", "src/a.rs::f")}), "file");
}

TEST(Attachment, ItemOnTheSameLineAfterABlockComment) {
  const std::string_view text = "/* nerl:pure */ fn f() {}\n";
  EXPECT_EQ(attached(LanguageId::Rust, text, {symbol(text, "fn f", "{}", "src/a.rs::f")}),
            "src/a.rs::f");
}

TEST(Attachment, OuterItemWinsAtEqualStart) {
  const std::string_view text = "// nerl:pure\nimpl A { fn f() {} }\n";
  // The nested unit is listed first, so taking the first symbol at that offset would give the
  // wrong answer. With equal starts the longer span has to win.
  const std::vector<ViewSymbol> symbols = {
      symbol(text, "impl", "{}", "src/a.rs::A.f"),  // nested unit starting at the same byte
      symbol(text, "impl", "} }", "src/a.rs::A", Kind::Unknown)};
  EXPECT_EQ(attached(LanguageId::Rust, text, symbols), "src/a.rs::A");
}

// An inner comment describes what contains it, so it does not look forward even though `fn f` is
// on the very next line. In Markdown a comment directly above "## Setup" is still part of the
// section before it and binds to the guide.
TEST(Attachment, InnerCommentsAndMarkdownBindToTheEnclosingItem) {
  const std::string_view rust = "mod m {\n    //! nerl:pure\n    fn f() {}\n}\n";
  const std::vector<ViewSymbol> symbols = {symbol(rust, "mod m", "}\n}", "src/a.rs::m"),
                                           symbol(rust, "fn f", "{}", "src/a.rs::m.f")};
  EXPECT_EQ(attached(LanguageId::Rust, rust, symbols), "src/a.rs::m");

  const std::string_view md = "# Guide\n\n<!-- nerl:pure -->\n## Setup\n\ntext\n";
  const std::vector<ViewSymbol> sections = {
      symbol(md, "# Guide", "text\n", "docs/g.md#guide", Kind::Unknown),
      symbol(md, "## Setup", "text\n", "docs/g.md#setup", Kind::Unknown)};
  EXPECT_EQ(attached(LanguageId::Markdown, md, sections, "docs/g.md"), "docs/g.md#guide");
}

// A hash comment behind code belongs to its own line, so the function below is not considered and
// no item encloses `x = 1`. On a line of its own the same comment does search forward, past
// further comment lines, and reaches `f`.
TEST(Attachment, HashCommentAfterCodeNeverBindsForward) {
  const std::string_view after = "x = 1  # nerl:pure\ndef f():\n    pass\n";
  const std::vector<ViewSymbol> f = {symbol(after, "def f", "pass", "src/a.py::f")};
  EXPECT_EQ(attached(LanguageId::Python, after, f, "src/a.py"), "file");
  const std::string_view above = "x = 1\n# nerl:pure\n# more\ndef f():\n    pass\n";
  EXPECT_EQ(attached(LanguageId::Python, above, {symbol(above, "def f", "pass", "src/a.py::f")},
                     "src/a.py"),
            "src/a.py::f");
}

TEST(Attachment, InsideABodyBindsToTheInnermostEnclosingItemElseTheFile) {
  const std::string_view text = "fn f() {\n    // nerl:pure\n    let x = 1;\n}\n";
  // The next line is a statement and not an item, so the search falls back to the function whose
  // span contains the comment.
  EXPECT_EQ(attached(LanguageId::Rust, text, {symbol(text, "fn f", "}\n", "src/a.rs::f")}),
            "src/a.rs::f");
  // Opened after the first scan, so the event can only come from the scan without symbols.
  tolv::log::LogCapture capture("tolv_directives::bind=trace");
  EXPECT_EQ(attached(LanguageId::Rust, text, {}), "file");
  EXPECT_TRUE(capture.contains("bound to file")) << capture.text();
}

TEST(TestsDirective, UnattachedInRustIsRefusedElsewhereBindsToTheFile) {
  const std::string_view rust = "// nerl:tests src/a.rs::f\n\nfn g() {}\n";
  tolv::log::LogCapture capture("tolv_directives::scan=debug");
  const auto result =
      scan(LanguageId::Rust, rust, "src/a.rs", {symbol(rust, "fn g", "{}", "src/a.rs::g")});
  // The directive is dropped and not bound to the file, so callers receive only the finding.
  EXPECT_TRUE(result.directives.empty());
  ASSERT_EQ(result.findings.size(), 1u);
  EXPECT_EQ(result.findings[0].rule.str(), "PARSE001");
  EXPECT_EQ(result.findings[0].message,
            "directive is not attached to an item: put it directly above the function or "
            "heading it describes");
  // The range leaves out the comment marker: it starts after "// " at 3 and covers the 22 bytes of
  // the directive with its argument.
  EXPECT_EQ(result.findings[0].span->range, text::TextRange(3, 25));
  EXPECT_TRUE(capture.contains("unattached tests directive dropped")) << capture.text();

  // Binding to the file is accepted where it can be meant: in Python, and in Rust when the inner
  // form `//!` addresses the enclosing file explicitly.
  EXPECT_EQ(attached(LanguageId::Python, "# nerl:tests src/a.py::f\n", {}, "src/a.py"), "file");
  EXPECT_EQ(attached(LanguageId::Rust, "//! nerl:tests src/a.rs::f\n", {}), "file");
}

// After turning round, `attachment` holds the symbol named in the argument and `test_item` holds
// the item below the comment. Code that needs the place of the directive has to read `test_item`
// in that case.
TEST(TestsDirective, OnATestItemPointsAtItsTarget) {
  struct Case {
    std::string_view text;
    std::string_view item;
    std::string_view path;
    LanguageId language;
  };
  // Each row makes the item a test in a different way: an attribute below the comment, a test
  // attribute above it, a path under tests/, a module named tests, and the Python naming rule.
  const Case cases[] = {
      {"// nerl:tests src/lib.rs::parse\n#[test]\nfn parses() {}\n", "src/t.rs::parses", "src/t.rs",
       LanguageId::Rust},
      {"#[cfg(test)]\n// nerl:tests src/lib.rs::parse\n#[inline]\nfn parses() {}\n",
       "src/t.rs::parses", "src/t.rs", LanguageId::Rust},
      {"// nerl:tests src/lib.rs::parse\nfn parses() {}\n", "tests/t.rs::parses", "tests/t.rs",
       LanguageId::Rust},
      {"// nerl:tests src/lib.rs::parse\nfn parses() {}\n", "src/t.rs::tests.parses", "src/t.rs",
       LanguageId::Rust},
      {"# nerl:tests src/lib.py::parse\ndef test_parse():\n    pass\n",
       "pkg/test_lib.py::test_parse", "pkg/test_lib.py", LanguageId::Python},
  };
  for (const auto& c : cases) {
    const std::size_t start =
        c.text.find("fn ") != std::string_view::npos ? c.text.find("fn ") : c.text.find("def ");
    ViewSymbol item;
    item.symref = *symbols::parse_symref(c.item);
    item.kind = Kind::Function;
    // The item runs to the end of the text without the final line feed.
    item.span = text::TextRange(static_cast<text::TextSize>(start),
                                static_cast<text::TextSize>(c.text.size() - 1));
    // A fresh capture for each row, so an event from an earlier row cannot satisfy the check.
    tolv::log::LogCapture capture("tolv_directives::scan=debug");
    const auto result = scan(c.language, c.text, c.path, {item});
    EXPECT_TRUE(capture.contains("tests directive reoriented")) << capture.text();
    ASSERT_EQ(result.directives.size(), 1u) << c.text;
    EXPECT_TRUE(result.findings.empty()) << c.text;
    const auto& d = result.directives[0];
    ASSERT_TRUE(d.attachment && d.test_item) << c.item;
    EXPECT_EQ(d.attachment->text(), c.text.find(".py") != std::string_view::npos
                                        ? "src/lib.py::parse"
                                        : "src/lib.rs::parse");
    EXPECT_EQ(d.test_item->text(), c.item);
  }
}

// An unreadable target does not cost the directive. It is reported with the range of the argument
// alone, bytes 14 to 16, and stays bound to the test item. `test_item` is left empty because
// nothing was turned round.
TEST(TestsDirective, BadTargetOnATestItemIsReportedAndStaysOnTheItem) {
  const std::string_view text = "// nerl:tests ::\n#[test]\nfn parses() {}\n";
  const auto result = scan(LanguageId::Rust, text, "src/t.rs",
                           {symbol(text, "fn parses", "{}", "src/t.rs::parses")});
  ASSERT_EQ(result.findings.size(), 1u);
  EXPECT_EQ(result.findings[0].message,
            "`nerl:tests` target is not a symref: symref path is empty or contains whitespace: ");
  EXPECT_EQ(result.findings[0].span->range, text::TextRange(14, 16));
  ASSERT_EQ(result.directives.size(), 1u);
  EXPECT_EQ(result.directives[0].attachment->text(), "src/t.rs::parses");
  EXPECT_FALSE(result.directives[0].test_item);
}

// Without a test attribute, a tests path or a tests module the item counts as ordinary code, so
// the argument is not used as the attachment. The text differs from the first reoriented case only
// in its attribute.
TEST(TestsDirective, OnAnItemThatIsNotATestStaysThere) {
  const std::string_view text = "// nerl:tests src/lib.rs::parse\n#[inline]\nfn parses() {}\n";
  const auto result = scan(LanguageId::Rust, text, "src/t.rs",
                           {symbol(text, "fn parses", "{}", "src/t.rs::parses")});
  ASSERT_EQ(result.directives.size(), 1u);
  EXPECT_EQ(result.directives[0].attachment->text(), "src/t.rs::parses");
  EXPECT_FALSE(result.directives[0].test_item);
}

TEST(IsPythonTestUnit, NeedsATestFileAndATestFunctionShape) {
  struct Case {
    std::string_view symref;
    Kind kind;
    bool expected;
  };
  // Three conditions must hold together: the file name is test.py, starts with test_ or ends in
  // _test.py or _tests.py; the last name is `test` or starts with `test_`; and the depth fits the
  // kind, one segment for a function and two for a method.
  const Case cases[] = {
      {"pkg/test_a.py::test_x", Kind::Function, true},
      {"pkg/a_test.py::test", Kind::Function, true},
      {"pkg/a_tests.py::C.test_x", Kind::Method, true},
      {"pkg/test_a.py::C.test_x", Kind::Function, false},  // a function is one segment deep
      {"pkg/test_a.py::A.B.test_x", Kind::Method, false},
      {"pkg/test_a.py::check", Kind::Function, false},
      {"pkg/a.py::test_x", Kind::Function, false},
      {"pkg/test.py::test_x", Kind::Function, true},
      {"pkg/tes.py::test_x", Kind::Function, false},  // fewer than four characters before .py
      {"pkg/test_a.pyi::test_x", Kind::Function, false},
      {"pkg/test_a.py", Kind::Function, false},
  };
  for (const auto& c : cases) {
    ViewSymbol s;
    s.symref = *symbols::parse_symref(c.symref);
    s.kind = c.kind;
    EXPECT_EQ(is_python_test_unit(s), c.expected) << c.symref;
  }
}

TEST(IsTestSymbol, AttributeWalkStopsAtTheFirstOtherLine) {
  // The walk goes up from the function past `#[inline]` and the comment, then ends at the blank
  // line. The `#[test]` above it therefore does not count.
  const std::string_view text = "#[test]\n\n// c\n#[inline]\nfn a() {}\n";
  auto lines = text::LineIndex::build(text);
  const ViewSymbol a = symbol(text, "fn a", "{}", "src/a.rs::a");
  EXPECT_FALSE(is_test_symbol(*lines, text, a));
  // An item on the first line has no line above it to inspect, which must give false and not read
  // before the text.
  const std::string_view first = "fn a() {}\n";
  auto first_lines = text::LineIndex::build(first);
  EXPECT_FALSE(is_test_symbol(*first_lines, first, symbol(first, "fn a", "{}", "src/a.rs::a")));
  // Same text and span as before; only the path differs. A tests directory in the middle of the
  // path is enough, without an attribute.
  EXPECT_TRUE(
      is_test_symbol(*first_lines, first, symbol(first, "fn a", "{}", "src/x/tests/a.rs::a")));
}

}  // namespace
}  // namespace tolv::directives

namespace tolv::directives {
namespace {

// The extraction's own symbol view feeds attachment: a directive inside a Markdown
// section binds to that section's anchor.
TEST(Attachment, MarkdownSectionsFromTheExtractionReceiveDirectives) {
  // The comment is inside the body of "Setup", behind the heading and a blank line, so it belongs
  // to that section and not to "Guide".
  const std::string_view text = "# Guide\n\nIntro.\n\n## Setup\n\n<!-- nerl:pure -->\nSteps.\n";
  const walk::WalkedFile walked{
      "docs/guide.md", walk::lang_tag_of_path("docs/guide.md"), text.size(), {}};
  // Extraction produces the section symbols from the heading lines, and the scanner takes that
  // result unchanged. The expected anchor thus also checks that both steps agree on paths, spans
  // and slugs.
  auto extraction = symbols::extract_file(walked, text);
  ASSERT_TRUE(extraction);
  const auto result = DirectiveScanner({default_namespaces(), "quorvel"})
                          .scan_source(LanguageId::Markdown, text, extraction->file_symbols);
  ASSERT_EQ(result.directives.size(), 1u);
  // Fatal, because an empty attachment would mean a binding to the file and the next line
  // dereferences it.
  ASSERT_TRUE(result.directives[0].attachment);
  EXPECT_EQ(result.directives[0].attachment->text(), "docs/guide.md#setup");
}

}  // namespace
}  // namespace tolv::directives
