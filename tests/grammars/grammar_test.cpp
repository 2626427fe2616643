// Each linked grammar parses a small snippet through the runtime without errors, and
// its ABI lies in the range the runtime accepts.
#include <gtest/gtest.h>
#include <tree_sitter/api.h>

#include <memory>
#include <string>

#include "tolv/grammars/grammar_versions.hpp"

namespace {

struct GrammarCase {
  const char* name;
  const TSLanguage* (*entry)();
  const char* snippet;
  const char* root_kind;
  unsigned expected_abi;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// GrammarCase; without it a failing parameter would be printed as raw bytes.
void PrintTo(const GrammarCase& c, std::ostream* os) { *os << c.name; }

class GrammarTest : public ::testing::TestWithParam<GrammarCase> {};

TEST_P(GrammarTest, ParsesSnippetAndReportsAbi) {
  const auto& c = GetParam();
  const TSLanguage* language = c.entry();
  // Stops here on null, since the calls below read through the pointer.
  ASSERT_NE(language, nullptr);
  uint32_t abi = ts_language_abi_version(language);
  EXPECT_EQ(abi, c.expected_abi);
  EXPECT_GE(abi, static_cast<uint32_t>(TREE_SITTER_MIN_COMPATIBLE_LANGUAGE_VERSION));
  EXPECT_LE(abi, static_cast<uint32_t>(TREE_SITTER_LANGUAGE_VERSION));

  // Locals are destroyed in reverse order, so the tree is released before the parser.
  std::unique_ptr<TSParser, decltype(&ts_parser_delete)> parser(ts_parser_new(), ts_parser_delete);
  // The runtime refuses a language whose ABI is out of its range, and a parser without a language
  // returns no tree.
  ASSERT_TRUE(ts_parser_set_language(parser.get(), language));
  std::string source = c.snippet;
  std::unique_ptr<TSTree, decltype(&ts_tree_delete)> tree(
      ts_parser_parse_string(parser.get(), nullptr, source.data(), static_cast<uint32_t>(source.size())),
      ts_tree_delete);
  ASSERT_NE(tree, nullptr);
  TSNode root = ts_tree_root_node(tree.get());
  EXPECT_STREQ(ts_node_type(root), c.root_kind);
  // Covers the whole tree, not just the root: an error node or a token inserted by recovery at any
  // depth counts. The parser recovers from bad input, so a non-null tree alone proves little.
  EXPECT_FALSE(ts_node_has_error(root));
  EXPECT_GT(ts_node_child_count(root), 0u);
}

// The last argument turns each name into the test's suffix, as in
// Linked/GrammarTest.ParsesSnippetAndReportsAbi/rust. Names must therefore be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Linked, GrammarTest,
    ::testing::Values(
        GrammarCase{"rust", tree_sitter_rust, "fn main() { let x = 1; }\n", "source_file", 15},
        GrammarCase{"python", tree_sitter_python, "def f(x):\n    return x\n", "module", 15},
        GrammarCase{"csharp", tree_sitter_c_sharp, "class A { void M() {} }\n", "compilation_unit", 15},
        GrammarCase{"toml", tree_sitter_toml, "[a]\nb = 1\n", "document", 14},
        GrammarCase{"markdown", tree_sitter_markdown, "# Title\n\nText.\n", "document", 14},
        GrammarCase{"markdown_inline", tree_sitter_markdown_inline, "some *em* text", "inline", 14}),
    [](const auto& info) { return std::string(info.param.name); });

// Version strings are pinned exactly, so updating a grammar or the runtime means changing its
// record and this expectation together.
TEST(GrammarVersions, RecordWhatIsLinked) {
  using namespace tolv::grammars;
  EXPECT_STREQ(kTreeSitterRuntime.version, "0.25.1");
  EXPECT_STREQ(kRustGrammar.name, "tree-sitter-rust");
  EXPECT_STREQ(kRustGrammar.version, "0.24.0");
  EXPECT_STREQ(kPythonGrammar.version, "0.25.0");
  EXPECT_STREQ(kCSharpGrammar.version, "0.23.5");
  EXPECT_STREQ(kTomlGrammar.name, "@tree-sitter-grammars/tree-sitter-toml");
  EXPECT_STREQ(kTomlGrammar.version, "0.7.0");
  EXPECT_STREQ(kMarkdownGrammar.version, "0.3.2");
  EXPECT_STREQ(kMarkdownInlineGrammar.version, "0.3.2");
}

}  // namespace
