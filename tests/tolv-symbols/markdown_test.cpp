/*
 * Checks how Markdown text becomes a term and a file summary: heading slugs, section units, parent
 * links and link records. Most tests hand a string to fold, which runs it through extract_file,
 * and then read the result twice, once as symbols and refs in the summary and once as units and
 * attributes in the term. Slug computation and the folding of a failed parse are called directly
 * instead, since neither needs a parsed document.
 */
#include "tolv/symbols/markdown.hpp"

#include <gtest/gtest.h>

#include "tolv/log/receiver.hpp"
#include "tolv/symbols/pipeline.hpp"

namespace tolv::symbols {
namespace {

// The language tag is derived from the path, so a path passed here needs a Markdown extension to
// reach the Markdown adapter. Size and digest are computed from the same text, which keeps the
// file record consistent with the bytes being folded.
ExtractResult fold(const std::string& text, const std::string& path = "docs/a.md") {
  walk::WalkedFile f{path, walk::lang_tag_of_path(path), text.size(), walk::content_digest(text)};
  return extract_file(f, text);
}

std::vector<std::string> symrefs(const FileSymbols& s) {
  std::vector<std::string> out;
  for (const ViewSymbol& v : s.symbols) out.push_back(v.symref.text());
  return out;
}

// Targets stay in record order and are not filtered by kind, so a comparison also fails on an
// extra or reordered ref.
std::vector<std::string> link_targets(const FileSymbols& s) {
  std::vector<std::string> out;
  for (const RefRecord& r : s.refs) out.push_back(r.target);
  return out;
}

TEST(MarkdownSlug, UnicodeLettersAndNumbersLowerFully) {
  struct Case {
    const char* title;
    const char* slug;
  };
  const Case cases[] = {
      {"Hello World", "hello-world"},
      {"c++ & d", "c--d"},
      {"a  b", "a--b"},
      {"[Docs](guide.md) page", "docs-page"},
      {"[a](x) and [b](y)", "a-and-b"},
      {"[open](unclosed", "openunclosed"},
      {"  snake_case-Name  ", "snake_case-name"},
      {"Stra\xC3\x9F"
       "e \xC3\x9C"
       "ber",
       "stra\xC3\x9F"
       "e-\xC3\xBC"
       "ber"},
      {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},                     // full lower-casing: I-dot
      {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},                    // capital sigma alpha
      {"\xE2\x85\xAB", "\xE2\x85\xBB"},                            // Roman numeral twelve
      {"\xD9\xA1\xD9\xA2 \xC2\xBD", "\xD9\xA1\xD9\xA2-\xC2\xBD"},  // Arabic-Indic digits, one half
      {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC"},    // ideographs
      {"!!! ???", "-"},
      {"!!!", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(markdown_slug(c.title), c.slug) << c.title;
}

TEST(MarkdownAdapter, DocumentWithoutHeadingsFoldsIntoTheFileUnit) {
  auto r = fold("Just text.\n\nMore text.\n");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(r->term.node(r->term.root()).children().empty());
  EXPECT_TRUE(r->file_symbols.symbols.empty());
  EXPECT_EQ(r->file_symbols.status, ExtractStatus::complete());
  EXPECT_EQ(r->file_symbols.language, "markdown");
  EXPECT_EQ(r->file_symbols.fidelity.text(), "F4");
}

TEST(MarkdownAdapter, AtxHeadingGivesASectionWithSlugLevelAndSignature) {
  log::LogCapture capture("debug");
  // The double space is collapsed before the slug is made, hence "hello-world" here although
  // markdown_slug alone turns "a  b" into "a--b". The link destination ends at its first space, so
  // "(b c)" gives the target "b".
  auto r = fold("# Hello  World\n\nBody with a [link](b c) here.\n");
  ASSERT_TRUE(r);
  const FileSymbols& s = r->file_symbols;
  ASSERT_EQ(symrefs(s), (std::vector<std::string>{"docs/a.md#hello-world"}));
  EXPECT_EQ(s.symbols[0].kind, SymbolKind::Section);
  EXPECT_EQ(s.symbols[0].visibility, Visibility::Public);
  const ir::Term& t = r->term;
  // The path walked is root, section unit, sig group, heading leaf; the leaf holds the title text
  // with its whitespace collapsed.
  const ir::NodeId unit_id = t.node(t.root()).children()[0];
  const ir::TermNode& unit = t.node(unit_id);
  EXPECT_EQ(unit.attributes().at("level"), ir::AttrValue::integer(1));
  const ir::TermNode& sig = t.node(unit.children()[0]);
  EXPECT_EQ(ir::attr_string(sig.attributes(), "ir.facet"), "sig");
  const ir::TermNode& heading = t.node(sig.children()[0]);
  EXPECT_EQ(heading.kind().first(), "heading");
  EXPECT_EQ(heading.kind().second(), "Hello World");
  ASSERT_EQ(s.refs.size(), 1u);
  EXPECT_EQ(s.refs[0].source, Symref::anchor("docs/a.md", "hello-world"));
  EXPECT_EQ(s.refs[0].target, "b");
  EXPECT_EQ(s.refs[0].kind, kRefKindLink);
  EXPECT_EQ(s.refs[0].detail, std::nullopt);
  ASSERT_TRUE(s.entries[0].subtree_digest);
  EXPECT_TRUE(capture.contains(
      "markdown file folded path=\"docs/a.md\" sections=1 links=1 status=\"Complete\""))
      << capture.text();
}

TEST(MarkdownAdapter, SetextUnderlinesGiveLevelsOneAndTwo) {
  for (auto [text, level] :
       {std::pair{"Title\n=====\n\ntext\n", 1}, std::pair{"Title\n---\n\ntext\n", 2}}) {
    // Both inputs give the same slug, so the level attribute is what tells "=" (1) from "-" (2).
    auto r = fold(text);
    ASSERT_TRUE(r);
    ASSERT_EQ(symrefs(r->file_symbols), (std::vector<std::string>{"docs/a.md#title"}));
    const ir::Term& t = r->term;
    EXPECT_EQ(t.node(t.node(t.root()).children()[0]).attributes().at("level"),
              ir::AttrValue::integer(level));
  }
}

TEST(MarkdownAdapter, NestedSectionsAreSiblingsLinkedByParent) {
  auto r = fold("# Intro\n\n## Deeper\n\nSee [it](x.md).\n");
  ASSERT_TRUE(r);
  const FileSymbols& s = r->file_symbols;
  ASSERT_EQ(symrefs(s), (std::vector<std::string>{"docs/a.md#intro", "docs/a.md#deeper"}));
  EXPECT_EQ(s.symbols[1].parent, Symref::anchor("docs/a.md", "intro"));
  const ir::Term& t = r->term;
  // Sections stay flat under the root whatever their level. The hierarchy is carried by the parent
  // reference in the summary and by the section.parent attribute in the term, which holds the bare
  // slug.
  const auto& top = t.node(t.root()).children();
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(t.node(top[1]).attributes().at("level"), ir::AttrValue::integer(2));
  EXPECT_EQ(ir::attr_string(t.node(top[1]).attributes(), "section.parent"), "intro");
  ASSERT_EQ(s.refs.size(), 1u);
  // A link belongs to the innermost section around it, here "deeper" and not its parent "intro".
  EXPECT_EQ(s.refs[0].source, Symref::anchor("docs/a.md", "deeper"));
}

TEST(MarkdownAdapter, RepeatedSlugsAreNumbered) {
  auto r = fold("# Intro\n\n# Intro\n\n# Intro\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(
      symrefs(r->file_symbols),
      (std::vector<std::string>{"docs/a.md#intro", "docs/a.md#intro-1", "docs/a.md#intro-2"}));
  // Numbering counts earlier uses of the same base slug and does not look at slugs other titles
  // produce. "A 1" slugs to "a-1" by itself, and the second "A" is numbered "a-1" too, so two
  // symbols carry the same reference.
  auto shared = fold("# A 1\n\n# A\n\n# A\n");
  ASSERT_TRUE(shared);
  EXPECT_EQ(symrefs(shared->file_symbols),
            (std::vector<std::string>{"docs/a.md#a-1", "docs/a.md#a", "docs/a.md#a-1"}));
}

TEST(MarkdownAdapter, HeadingWithoutSlugMergesItsContentUp) {
  log::LogCapture capture("debug");
  auto r = fold("# !!!\n\nloose paragraph\n\n# B\n\nb text\n");
  ASSERT_TRUE(r);
  ASSERT_EQ(symrefs(r->file_symbols), (std::vector<std::string>{"docs/a.md#b"}));
  const ir::Term& t = r->term;
  const auto& top = t.node(t.root()).children();
  ASSERT_GE(top.size(), 2u);
  EXPECT_TRUE(t.node(top[0]).kind().is_op(ir::Op::Unit));
  // Section units come first among the root's children. What stood under "# !!!" follows them as
  // plain nodes, although it precedes "# B" in the text.
  for (std::size_t i = 1; i < top.size(); ++i)
    EXPECT_FALSE(t.node(top[i]).kind().is_op(ir::Op::Unit));
  EXPECT_TRUE(capture.contains("heading with empty slug: content merged up at=0"))
      << capture.text();
}

TEST(MarkdownAdapter, InlineLinkScan) {
  struct Case {
    const char* text;
    std::vector<std::string> targets;
  };
  // An unclosed "[" hides a complete link after it, as in "[never [ok](z)", while balanced nested
  // brackets do not. Parentheses inside a destination are matched in pairs, so "f(1)" survives
  // whole. In the last case the definition supplies the one ref and the later use "[foo]" adds
  // none.
  const Case cases[] = {
      {"See [x](b c).\n", {"b"}},
      {"See [x](<b>).\n", {"b"}},
      {"See [x]().\n", {}},
      {"See [x] (y).\n", {}},
      {"See `[x](y)` and ``[z](w)``.\n", {}},
      {"See [never [ok](z).\n", {}},
      {"See [a [nested] label](d) and \\[no](e).\n", {"d"}},
      {"See [x](f(1)) then [y](g).\n", {"f(1)", "g"}},
      {"```\n[x](inside)\n```\n", {}},
      {"[foo]: </url> \"title\"\n\n[foo]\n", {"/url"}},
  };
  for (const Case& c : cases) {
    auto r = fold(c.text);
    ASSERT_TRUE(r) << c.text;
    EXPECT_EQ(link_targets(r->file_symbols), c.targets) << c.text;
    // These texts have no headings, so the source of a link falls back to the file itself instead
    // of a section anchor.
    for (const RefRecord& ref : r->file_symbols.refs)
      EXPECT_EQ(ref.source, Symref::path("docs/a.md"));
  }
}

TEST(MarkdownAdapter, ReferenceDefinitionKeepsItsBracketedLabel) {
  auto r = fold("[foo]: </url> \"title\"\n\n[foo]\n");
  ASSERT_TRUE(r);
  const ir::Term& t = r->term;
  // The scan covers the whole term so that it does not depend on where the link node sits; the
  // flag keeps the test from passing when there is no Apply node at all.
  bool found = false;
  for (std::uint32_t i = 0; i < t.node_count(); ++i) {
    const ir::TermNode& n = t.node(ir::NodeId{i});
    if (!n.kind().is_op(ir::Op::Apply)) continue;
    found = true;
    EXPECT_EQ(n.kind().first(), "link");
    EXPECT_EQ(t.node(n.children()[0]).kind().first(), "/url");
    EXPECT_EQ(t.node(n.children()[1]).kind().second(), "[foo]");
  }
  EXPECT_TRUE(found);
}

TEST(MarkdownAdapter, NestedQuotesFoldIntoNestedSyntaxNodes) {
  std::string text;
  for (int i = 0; i < 100; ++i) text += "> ";
  text += "deep\n";
  auto r = fold(text);
  ASSERT_TRUE(r);
  // Not being Failed is the whole requirement: a deep nest may still come back as partial.
  EXPECT_NE(r->file_symbols.status.kind(), ExtractStatus::Kind::Failed);
}

TEST(MarkdownAdapter, FailedParseFoldsIntoOneHole) {
  // No text is parsed here. The digest and size are placeholders that let the fold run on a parse
  // error, whose message becomes the reason in the failed status.
  const std::string digest(64, '0');
  const SourceInfo info{"a.md", digest, 1};
  auto r = fold_markdown(ParseOutput::failed(languages::ParseError::timed_out()), info);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->file_symbols.status, ExtractStatus::failed("parse timed out"));
  EXPECT_EQ(r->file_symbols.language, "markdown");
}

}  // namespace
}  // namespace tolv::symbols
