/*
 * Checks the YAML key scanner and the adapter that folds its keys into a term with symbols. The
 * scanner is held to a table of small texts and, on random files, to the plain scanner
 * reference_scan. The adapter tests go through extract_file and then look at units, references,
 * status and log lines. Texts from key_chain test the depth bound kYamlMaxDepth from both sides.
 * The last group builds the generic view from the adapter's own term and demands equal symbols.
 * The random engines have fixed seeds, so the same build meets the same texts again.
 */
#include "tolv/symbols/yaml.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <random>

#include "tolv/directives/bind.hpp"
#include "tolv/languages/white_space.hpp"
#include "tolv/log/receiver.hpp"
#include "tolv/symbols/pipeline.hpp"
#include "tolv/symbols/registry.hpp"
#include "tolv/symbols/view.hpp"

namespace tolv::symbols {
namespace {

struct KeyCase {
  const char* label;
  const char* text;
  // key text, plain flag, the text from start to end
  std::vector<std::tuple<std::string, bool, std::string>> keys;
};

TEST(ScanYamlKeys, KeysAndTheirBlocks) {
  // A block runs from its key to the last line that belongs to it, without the final line break. A
  // comment between two keys closes nothing, so a reaches over "# c" to "d: 2". Loose text closes
  // nothing either, which is why "loose text" at indent 0 ends up in b as well as in a.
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
      // start and end are byte offsets into the scanned text, with end just past the block.
      EXPECT_EQ(text.substr(keys[i].start, keys[i].end - keys[i].start), std::get<2>(c.keys[i]))
          << c.label;
    }
  }
}

TEST(ScanYamlKeys, ChildrenFollowIndentation) {
  std::vector<YamlKey> keys = scan_yaml_keys("a:\n  b:\n    c: 1\n  d: 2\ne: 3\n");
  ASSERT_EQ(keys.size(), 5u);
  // Children are indexes into the returned list, direct ones only: a has b at 1 and d at 3, while
  // c at 2 belongs to b.
  EXPECT_EQ(keys[0].children, (std::vector<std::size_t>{1, 3}));
  EXPECT_EQ(keys[1].children, (std::vector<std::size_t>{2}));
  EXPECT_TRUE(keys[4].children.empty());
  EXPECT_EQ(keys[2].indent, 4u);
}

// The scanner as first written: every line extends every open key at once, and keys
// nest without bound. The scanner under test must agree with it on every file whose
// keys stay within the depth bound.
std::vector<YamlKey> reference_scan(std::string_view text) {
  // Stands for "no block scalar" and "no list item"; being the largest size_t, it cannot be the
  // indent of a line.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<YamlKey> keys;
  // Indexes of the keys whose blocks still run, outermost first. Their indents rise strictly,
  // because a new key first closes those at its own indent or deeper.
  std::vector<std::size_t> open;
  std::size_t block_indent = kNone;
  std::size_t list_indent = kNone;
  std::size_t line_start = 0;
  while (line_start < text.size()) {
    const std::size_t lf = text.find('\n', line_start);
    const std::size_t piece_end = lf == std::string_view::npos ? text.size() : lf + 1;
    std::size_t line_end = piece_end;
    // Drops the line feed and the carriage returns before it, so that neither gets into a key's
    // end offset.
    while (line_end > line_start && (text[line_end - 1] == '\r' || text[line_end - 1] == '\n'))
      --line_end;
    const std::string_view piece = text.substr(line_start, line_end - line_start);
    const std::size_t start = line_start;
    // Moved on before the branches below, since many of them leave the loop body early and would
    // otherwise read the same line again.
    line_start = piece_end;
    const std::size_t indent = languages::leading_white_space(piece);
    const std::string_view content = piece.substr(indent);
    // Moves the end of each open key to the end of this line. A blank line or comment that is
    // skipped without this call joins a block only when a later line extends past it.
    auto extend = [&] {
      for (std::size_t k : open) keys[k].end = line_end;
    };
    // A blank line has no indent to judge, so it leaves an open block scalar or list item as it
    // is.
    if (content.empty()) continue;
    // Has to come before the tests for comments and list items, because inside a block scalar "#
    // c" and "- x" are text. The scalar ends at the first line with content that is not deeper
    // than its key.
    if (block_indent != kNone && indent > block_indent) {
      extend();
      continue;
    }
    block_indent = kNone;
    if (content.front() == '#') continue;
    // Lines deeper than the dash belong to the list item, so "run: y" under "- name: x" extends
    // the key above the list and gives no key of its own.
    if (list_indent != kNone && indent > list_indent) {
      extend();
      continue;
    }
    if (content == "-" || content.starts_with("- ") || content.starts_with("-\t")) {
      // Only keys deeper than the dash are closed. A list may stand at the same indent as its key,
      // and that key has to stay open to take the item in.
      list_indent = indent;
      while (!open.empty() && keys[open.back()].indent > indent) open.pop_back();
      extend();
      continue;
    }
    std::optional<std::size_t> colon;
    std::string_view candidate;
    const char first = content.front();
    // A line that starts with one of these has no key here: the empty branch leaves colon unset,
    // so "{f: 1}" is handled as loose text below.
    if (std::string_view("!#%&*->@[`{|").find(first) != std::string_view::npos) {
    } else if (first == '"' || first == '\'') {
      // The quotes stay in the key text, so a quoted key is never plain. The colon has to follow
      // the closing quote directly, but unlike for a bare key no blank is needed after it.
      const std::size_t close = content.find(first, 1);
      if (close != std::string_view::npos && close + 1 < content.size() &&
          content[close + 1] == ':') {
        candidate = content.substr(0, close + 1);
        colon = close + 1;
      }
    } else {
      // Takes the first colon with a blank or the line end after it: "a:b: 3" has the key a:b,
      // while "a:b" has none.
      for (std::size_t i = content.find(':'); i != std::string_view::npos;
           i = content.find(':', i + 1)) {
        if (i + 1 == content.size() || content[i + 1] == ' ' || content[i + 1] == '\t') {
          candidate = content.substr(0, i);
          colon = i;
          break;
        }
      }
    }
    const std::string_view key_text = languages::trim_trailing_white_space(candidate);
    // A " #" before the colon means that the colon sits in a comment, as in "x #c: 1". Such loose
    // lines extend the open keys and end the list item, so deeper lines after them can be keys
    // again.
    if (!colon || key_text.empty() || key_text.find(" #") != std::string_view::npos) {
      list_indent = kNone;
      extend();
      continue;
    }
    while (!open.empty() && keys[open.back()].indent >= indent) open.pop_back();
    // The keys still open here are the ancestors of the new one; siblings were closed above and
    // keep their old end.
    if (!open.empty()) {
      extend();
      // The size is the index that the new key gets when it is pushed below, so nothing may be
      // added to keys in between.
      keys[open.back()].children.push_back(keys.size());
    }
    const std::string_view rest = content.substr(*colon + 1);
    const std::string_view value = rest.substr(languages::leading_white_space(rest));
    // Only the first character of the value is looked at, so "|-" opens a block scalar too.
    if (!value.empty() && (value.front() == '|' || value.front() == '>')) block_indent = indent;
    YamlKey key;
    key.key = std::string(key_text);
    key.indent = indent;
    key.start = start + indent;
    key.end = line_end;
    // Plain keys hold only letters, digits, hyphen and underscore. A dot makes a key non-plain, as
    // it would split a segment of a reference.
    key.plain = key_text.find_first_not_of(
                    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_") ==
                std::string_view::npos;
    open.push_back(keys.size());
    keys.push_back(std::move(key));
    list_indent = kNone;
  }
  return keys;
}

// Random files of keys, values, block scalars, list items, comments, blank lines and
// loose text at random indents, never nested past the bound.
std::string random_yaml(std::mt19937& rng) {
  static const char* const kLines[] = {
      "k:",      "key: v",  "a-b_1: x", "run: |",  "fold: >", "- item",   "- k: v", "-",
      "# note",  "",        "loose",    "\"q\": 1", "'s': 2",  "a.b: 3",   "a:b",    "x #c: 1",
      "t:\tv",   "k:\r",     "{f: 1}",   "& a: 1",  "k :",     "  ",       "u: ü",   "-\tx",
  };
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kLines) - 1);
  // Each line is indented by at most kYamlMaxDepth - 1 blanks. As nested keys need strictly rising
  // indents, no more than kYamlMaxDepth of them can be open at once.
  std::uniform_int_distribution<std::size_t> level(0, kYamlMaxDepth - 1);
  std::uniform_int_distribution<int> lines(0, 40);
  std::string text;
  for (int i = lines(rng); i > 0; --i) {
    text.append(level(rng), ' ');
    text += kLines[pick(rng)];
    text += '\n';
  }
  // About half of the files lose their last line feed, so a text that ends in the middle of a line
  // is covered too.
  if (!text.empty() && rng() % 2 == 0) text.pop_back();
  return text;
}

TEST(ScanYamlKeys, AgreesWithTheReferenceWithinTheBound) {
  std::mt19937 rng(52);
  for (int i = 0; i < 3000; ++i) {
    const std::string text = random_yaml(rng);
    ASSERT_EQ(scan_yaml_keys(text), reference_scan(text)) << text;
  }
}

// `depth` keys, each nested one level under the last, with a value line under the
// innermost.
std::string key_chain(std::size_t depth) {
  // The key at level d has indent 2 * d: key_chain(2) gives "k0:", "k1:" at indent 2 and "- end"
  // at indent 4.
  std::string text;
  for (std::size_t d = 0; d < depth; ++d) {
    text.append(2 * d, ' ');
    text += "k" + std::to_string(d);
    text += ":\n";
  }
  text.append(2 * depth, ' ');
  text += "- end\n";
  return text;
}

TEST(ScanYamlKeys, KeysPastTheDepthBoundStayInTheTextOfTheDeepestKey) {
  const std::string at_bound = key_chain(kYamlMaxDepth);
  EXPECT_EQ(scan_yaml_keys(at_bound), reference_scan(at_bound));
  for (const YamlKey& k : scan_yaml_keys(at_bound)) EXPECT_FALSE(k.unmodelled_from);

  const std::string past = key_chain(kYamlMaxDepth + 5) + "next: 1\n";
  const std::vector<YamlKey> keys = scan_yaml_keys(past);
  // The text has kYamlMaxDepth + 6 keys: the chain and next. The five past the bound are not
  // recorded, while next, back at indent 0, is.
  ASSERT_EQ(keys.size(), kYamlMaxDepth + 1);
  const YamlKey& deepest = keys[kYamlMaxDepth - 1];
  EXPECT_TRUE(deepest.children.empty());
  const std::string first_deep = "k" + std::to_string(kYamlMaxDepth) + ":";
  // The offset points at the first key too deep to be recorded, after its indent.
  EXPECT_EQ(deepest.unmodelled_from, past.find(first_deep));
  // Its text and those of the keys above it still run to the innermost line.
  const std::size_t last_line_end = past.find("- end") + 5;
  for (std::size_t i = 0; i < kYamlMaxDepth; ++i) EXPECT_EQ(keys[i].end, last_line_end) << i;
  EXPECT_EQ(keys.back().key, "next");
  EXPECT_TRUE(keys.back().children.empty());
}

// The path alone decides the language tag, so callers pass names ending in .yml or .yaml. Size and
// digest are taken from the text itself, so the record of the walked file agrees with it.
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
  // The signature and the text come first, then one unit for each nested key, here build and test.
  ASSERT_EQ(jobs.children().size(), 4u);
  const ir::TermNode& sig = t.node(jobs.children()[0]);
  EXPECT_TRUE(sig.kind().is_op(ir::Op::Group));
  EXPECT_EQ(ir::attr_string(sig.attributes(), "ir.facet"), "sig");
  EXPECT_EQ(t.node(sig.children()[0]).kind().second(), "jobs");
  const ir::TermNode& body = t.node(jobs.children()[1]);
  EXPECT_EQ(body.kind().first(), "text");
  // The text is the whole block, so the lines of nested keys appear here as well as in their own
  // units.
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
  // The keys "q" and a.b get no unit, but the keys below them do: inner moves up to the file and
  // deep to top, as if the level between were not there.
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
  // Without a text the call still gives a result; the failure shows only in the status and in
  // extraction_failed, so a caller has to look at those.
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
  // The comment binds to jobs, the key on the line after it, and not to the nested build.
  EXPECT_EQ(s->symref.text(), "x.yml::jobs");
}

TEST(YamlAdapter, KeysPastTheDepthBoundFoldIntoOneUnmodelledHole) {
  log::LogCapture capture("debug");
  const std::string text = key_chain(kYamlMaxDepth + 3);
  auto r = extract_yaml_text("deep.yml", text);
  ASSERT_TRUE(r) << r.error().message();
  const FileSymbols& s = r->file_symbols;
  // The three keys past the bound lie one inside the other and share a single hole, hence a count
  // of one.
  EXPECT_EQ(s.status, ExtractStatus::partial(1));
  ASSERT_EQ(s.symbols.size(), kYamlMaxDepth);
  const ir::Term& t = r->term;
  // The deepest unit: signature, its whole text, then the hole over the keys below it.
  ir::NodeId unit = t.root();
  // Nested units follow the signature and the text, so the last child leads one level down. After
  // kYamlMaxDepth steps from the root this is the deepest unit.
  for (std::size_t d = 0; d < kYamlMaxDepth; ++d) unit = t.node(unit).children().back();
  const ir::TermNode& deepest = t.node(unit);
  ASSERT_EQ(deepest.children().size(), 3u);
  const std::size_t own_start = text.find("k" + std::to_string(kYamlMaxDepth - 1) + ":");
  const std::size_t last_end = text.find("- end") + 5;
  // The text of the deepest unit also covers the lines under the hole, so what the unmodelled keys
  // say is still in the term.
  EXPECT_EQ(t.node(deepest.children()[1]).kind().second(),
            text.substr(own_start, last_end - own_start));
  const ir::TermNode& hole = t.node(deepest.children()[2]);
  EXPECT_TRUE(hole.kind().is_op(ir::Op::Hole));
  EXPECT_EQ(hole.kind().first(), "unmodelled");
  EXPECT_EQ(hole.origin().range.start(), text.find("k" + std::to_string(kYamlMaxDepth) + ":"));
  EXPECT_EQ(hole.origin().range.end(), last_end);
  // Every unit above the hole says that its body digest is not exact.
  for (std::size_t i = 0; i < s.entries.size(); ++i) {
    EXPECT_EQ(s.entries[i].unknown_facets, (std::vector<std::string>{"body"})) << s.symbols[i].symref.text();
  }
  EXPECT_TRUE(capture.contains("yaml keys past the depth bound left unmodelled")) << capture.text();
}

TEST(YamlAdapter, AHoleBelowANonPlainKeyTakesItsPlace) {
  // The deepest recorded key is quoted: it has no unit, so its hole joins its parent's.
  std::string text = key_chain(kYamlMaxDepth - 1);
  // Leaves the indent of the closing line in place, 2 * (kYamlMaxDepth - 1) blanks. The quoted key
  // added next thus becomes the last one within the bound, and deep is the first one past it.
  text.resize(text.rfind("- end"));
  text += "\"q\":\n" + std::string(2 * kYamlMaxDepth, ' ') + "deep: 1\n";
  auto r = extract_yaml_text("q.yml", text);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->file_symbols.status, ExtractStatus::partial(1));
  ASSERT_EQ(r->file_symbols.symbols.size(), kYamlMaxDepth - 1);
  const ir::Term& t = r->term;
  ir::NodeId unit = t.root();
  // One step fewer than the bound, because the quoted key has no unit. The last child of the unit
  // reached is then the hole.
  for (std::size_t d = 0; d + 1 < kYamlMaxDepth; ++d) unit = t.node(unit).children().back();
  const ir::TermNode& holder = t.node(t.node(unit).children().back());
  EXPECT_TRUE(holder.kind().is_op(ir::Op::Hole));
}

TEST(YamlAdapter, AChainAtTheBoundFoldsComplete) {
  auto r = extract_yaml_text("b.yml", key_chain(kYamlMaxDepth));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->file_symbols.status, ExtractStatus::complete());
  EXPECT_EQ(r->file_symbols.symbols.size(), kYamlMaxDepth);
  // The bound is inclusive: exactly kYamlMaxDepth nested keys leave no hole, so no facet is marked
  // unknown.
  for (const SymbolEntry& e : r->file_symbols.entries) EXPECT_FALSE(e.unknown_facets);
}

// The symbols the adapter gives must be those of the generic view of its term: the same
// references (repeated paths numbered "[dupN]", keys under non-plain keys hoisted),
// parents, spans, nodes and the five digests, holes included.
void expect_symbols_of_the_generic_view(const std::string& text) {
  auto r = extract_yaml_text("c/x.yml", text);
  ASSERT_TRUE(r) << text;
  // Uses the same path as the extraction above, because references begin with it and would differ
  // otherwise.
  const SymbolView view = build_symbol_view(r->term, "c/x.yml", ViewDialect::Model);
  const FileSymbols& s = r->file_symbols;
  // The sizes are asserted first, since the loop reads both sides by index.
  ASSERT_EQ(s.symbols.size(), view.symbols.size()) << text;
  ASSERT_EQ(s.entries.size(), view.entries.size()) << text;
  for (std::size_t i = 0; i < s.symbols.size(); ++i) {
    const ViewSymbol& a = s.symbols[i];
    const ViewSymbol& b = view.symbols[i];
    EXPECT_EQ(a.symref, b.symref) << text;
    EXPECT_EQ(a.node, b.node) << text;
    EXPECT_EQ(a.kind, b.kind) << text;
    EXPECT_EQ(a.visibility, b.visibility) << text;
    EXPECT_EQ(a.parent, b.parent) << text;
    EXPECT_EQ(a.span, b.span) << text;
    EXPECT_EQ(a.implements, b.implements) << text;
    EXPECT_EQ(a.signature, b.signature) << text;
    EXPECT_EQ(a.facet_digests, b.facet_digests) << a.symref.text() << "\n" << text;
    EXPECT_EQ(s.entries[i].unknown_facets, view.entries[i].unknown_facets) << text;
    EXPECT_EQ(s.entries[i].facts, view.entries[i].facts) << text;
    EXPECT_EQ(s.entries[i].subtree_digest, view.entries[i].subtree_digest) << text;
  }
}

TEST(YamlAdapter, SymbolsAreThoseOfTheGenericView) {
  // Several shapes make paths meet. The keys under "q" and "r" are hoisted next to a top-level a,
  // so three units claim the path a and need numbers. The last shape puts two chains in one file,
  // both past the bound, which repeats the paths and gives two holes.
  const std::string shapes[] = {
      "",
      "a: 1\n",
      "a: 1\nb: 2\na: 3\na: 4\n",
      "k: v\nk: v\nk: v\n",
      "a:\n  b: 1\n  b: 2\na:\n  b: 3\n",
      "\"q\":\n  a: 1\na: 2\n\"r\":\n  a: 3\n",
      "top:\n  a.b:\n    deep: 2\n    deep: 3\n  deep: 4\n",
      "run: |\n  a: b\nrun: >\n  c\n",
      key_chain(kYamlMaxDepth + 2) + key_chain(kYamlMaxDepth + 1),
  };
  for (const std::string& text : shapes) expect_symbols_of_the_generic_view(text);
  std::mt19937 rng(67);
  for (int i = 0; i < 1500; ++i) expect_symbols_of_the_generic_view(random_yaml(rng));
  // Past the bound too, and with few distinct names, so that paths repeat.
  std::uniform_int_distribution<std::size_t> level(0, kYamlMaxDepth + 4);
  for (int i = 0; i < 300; ++i) {
    std::string text;
    for (int line = 0; line < 30; ++line) {
      text.append(level(rng), ' ');
      // Only two names occur, so paths repeat often. Nesting goes by indent alone, so a line can
      // fall under "a: 1" although that key already has a value.
      text += rng() % 4 == 0 ? "b:\n" : "a: 1\n";
    }
    expect_symbols_of_the_generic_view(text);
  }
}

}  // namespace
}  // namespace tolv::symbols
