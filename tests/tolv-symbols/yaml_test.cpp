#include "tolv/symbols/yaml.hpp"

#include <gtest/gtest.h>

#include "tolv/directives/bind.hpp"
#include "tolv/log/receiver.hpp"
#include "tolv/symbols/pipeline.hpp"
#include "tolv/symbols/registry.hpp"

namespace tolv::symbols {
namespace {

struct KeyCase {
  const char* label;
  const char* text;
  // key text, plain flag, the text from start to end
  std::vector<std::tuple<std::string, bool, std::string>> keys;
};

TEST(ScanYamlKeys, KeysAndTheirBlocks) {
  const KeyCase cases[] = {
      {"nesting",
       "a:\n  b: 1\n  c: 2\n",
       {{"a", true, "a:\n  b: 1\n  c: 2"}, {"b", true, "b: 1"}, {"c", true, "c: 2"}}},
      {"list items extend and hide their keys",
       "steps:\n  - name: x\n    run: y\nother: 1\n",
       {{"steps", true, "steps:\n  - name: x\n    run: y"}, {"other", true, "other: 1"}}},
      {"block scalar swallows keys, comments and blanks",
       "run: |\n  a: b\n\n  # c\nnext: >\n  t\n",
       {{"run", true, "run: |\n  a: b\n\n  # c"}, {"next", true, "next: >\n  t"}}},
      {"quoted and dotted keys are not plain",
       "\"q\": 1\na.b: 2\na:b: 3\n",
       {{"\"q\"", false, "\"q\": 1"}, {"a.b", false, "a.b: 2"}, {"a:b", false, "a:b: 3"}}},
      {"no blank after the colon is no key", "a:b\nk:\n", {{"k", true, "k:"}}},
      {"a comment before the colon is no key", "x #c: 1\n", {}},
      {"comment at indent 0 inside a mapping",
       "a:\n  b: 1\n# c\n  d: 2\n",
       {{"a", true, "a:\n  b: 1\n# c\n  d: 2"}, {"b", true, "b: 1"}, {"d", true, "d: 2"}}},
      {"plain text line extends the mapping above",
       "a:\n  b: 1\nloose text\n",
       {{"a", true, "a:\n  b: 1\nloose text"}, {"b", true, "b: 1\nloose text"}}},
      {"carriage returns stay out",
       "a:\r\n  b: 1\r\n",
       {{"a", true, "a:\r\n  b: 1"}, {"b", true, "b: 1"}}},
      {"no keys", "- a\n- b\n", {}},
  };
  for (const KeyCase& c : cases) {
    const std::string_view text = c.text;
    std::vector<YamlKey> keys = scan_yaml_keys(text);
    ASSERT_EQ(keys.size(), c.keys.size()) << c.label;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      EXPECT_EQ(keys[i].key, std::get<0>(c.keys[i])) << c.label;
      EXPECT_EQ(keys[i].plain, std::get<1>(c.keys[i])) << c.label;
      EXPECT_EQ(text.substr(keys[i].start, keys[i].end - keys[i].start), std::get<2>(c.keys[i]))
          << c.label;
    }
  }
}

TEST(ScanYamlKeys, ChildrenFollowIndentation) {
  std::vector<YamlKey> keys = scan_yaml_keys("a:\n  b:\n    c: 1\n  d: 2\ne: 3\n");
  ASSERT_EQ(keys.size(), 5u);
  EXPECT_EQ(keys[0].children, (std::vector<std::size_t>{1, 3}));
  EXPECT_EQ(keys[1].children, (std::vector<std::size_t>{2}));
  EXPECT_TRUE(keys[4].children.empty());
  EXPECT_EQ(keys[2].indent, 4u);
}

ExtractResult extract_yaml_text(const std::string& path, const std::string& text) {
  walk::WalkedFile f{path, walk::lang_tag_of_path(path), text.size(), walk::content_digest(text)};
  return extract_file(f, text);
}

TEST(YamlAdapter, FoldsPlainKeysIntoUnitsWithSignatureAndText) {
  log::LogCapture capture("debug");
  auto r = extract_yaml_text("ci.yml", "jobs:\n  build: x\n  test: y\n");
  ASSERT_TRUE(r) << r.error().message();
  const ir::Term& t = r->term;
  const ir::TermNode& file = t.node(t.root());
  EXPECT_EQ(file.kind().first(), "file");
  ASSERT_EQ(file.children().size(), 1u);
  const ir::TermNode& jobs = t.node(file.children()[0]);
  EXPECT_EQ(jobs.kind().first(), "key");
  EXPECT_EQ(jobs.kind().second(), "impl");
  EXPECT_EQ(jobs.declared_name(), "jobs");
  ASSERT_EQ(jobs.children().size(), 4u);
  const ir::TermNode& sig = t.node(jobs.children()[0]);
  EXPECT_TRUE(sig.kind().is_op(ir::Op::Group));
  EXPECT_EQ(ir::attr_string(sig.attributes(), "ir.facet"), "sig");
  EXPECT_EQ(t.node(sig.children().at(0)).kind().second(), "jobs");
  const ir::TermNode& body = t.node(jobs.children()[1]);
  EXPECT_EQ(body.kind().first(), "text");
  EXPECT_EQ(body.kind().second(), "jobs:\n  build: x\n  test: y");

  const FileSymbols& s = r->file_symbols;
  EXPECT_EQ(s.language, "yaml");
  EXPECT_EQ(s.fidelity.text(), "F1");
  EXPECT_EQ(s.status, ExtractStatus::complete());
  std::vector<std::string> refs;
  for (const ViewSymbol& v : s.symbols) refs.push_back(v.symref.text());
  EXPECT_EQ(refs,
            (std::vector<std::string>{"ci.yml::jobs", "ci.yml::jobs.build", "ci.yml::jobs.test"}));
  EXPECT_EQ(s.symbols[1].parent, s.symbols[0].symref);
  EXPECT_EQ(s.symbols[0].kind, SymbolKind::Unknown);
  EXPECT_TRUE(capture.contains("yaml file folded path=\"ci.yml\" keys=3")) << capture.text();
}

TEST(YamlAdapter, KeysUnderANonPlainKeyAreHoisted) {
  auto r = extract_yaml_text("x.yaml", "\"q\":\n  inner: 1\ntop:\n  a.b:\n    deep: 2\n");
  ASSERT_TRUE(r);
  std::vector<std::string> refs;
  for (const ViewSymbol& v : r->file_symbols.symbols) refs.push_back(v.symref.text());
  EXPECT_EQ(refs, (std::vector<std::string>{"x.yaml::inner", "x.yaml::top", "x.yaml::top.deep"}));
}

TEST(YamlAdapter, EmptyFileIsACompleteFileUnit) {
  auto r = extract_yaml_text("e.yml", "# only a comment\n");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->term.node(r->term.root()).children().empty());
  EXPECT_EQ(r->file_symbols.status, ExtractStatus::complete());
  EXPECT_TRUE(r->file_symbols.symbols.empty());
}

TEST(YamlAdapter, OutputWithoutTextFoldsAsGrammarUnavailable) {
  const std::string digest(64, '0');
  const SourceInfo info{"a.yml", digest, 3};
  auto r = yaml_adapter().extract(ParseOutput::no_source(), info);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->file_symbols.status, ExtractStatus::failed("grammar unavailable"));
  EXPECT_TRUE(r->file_symbols.extraction_failed);
  // The parse ignores the byte cap.
  languages::ParseOptions tiny{1, std::chrono::seconds(1)};
  EXPECT_NE(yaml_adapter().parse("a: 1\n", tiny).as_text(), nullptr);
}

TEST(YamlAdapter, DirectiveAboveAKeyAttachesToItsUnit) {
  const std::string text = "# quorvel:binds flow.deploy\njobs:\n  build: x\n";
  auto r = extract_yaml_text("x.yml", text);
  ASSERT_TRUE(r);
  auto lines = text::LineIndex::build(text);
  ASSERT_TRUE(lines);
  // The comment segment starts after "# ".
  const std::size_t comment_end = text.find('\n');
  const ViewSymbol* s = directives::bind_directive(*lines, text, r->file_symbols.symbols,
                                                   {2, comment_end, true, true});
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->symref.text(), "x.yml::jobs");
}

}  // namespace
}  // namespace tolv::symbols
