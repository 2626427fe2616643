/*
 * Tests the adapter that turns qvrl model files into the language-neutral term and symbol summary.
 * Text goes through parse() and its output through extract(), along with a SourceInfo that carries
 * path, digest and size. Bad input is not an extraction error in these tests: extract() still
 * returns a value, and the failure is recorded in the summary's status. The cases cover identity
 * and registration, the size cap, foreign parse outputs, and the states a model file can be in.
 */
#include "quorvel/model/adapter.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tolv/languages/parse.hpp"
#include "tolv/symbols/registry.hpp"

namespace quorvel::model {
namespace {

namespace symbols = tolv::symbols;

// A fixed stand-alone digest of 64 characters; the tests check that it is passed through to the
// summary unchanged, not that it matches the text.
const std::string kDigest(64, 'a');

symbols::SourceInfo info_for(const std::string& text) {
  return symbols::SourceInfo{"design/model.qvrl", kDigest, static_cast<std::uint32_t>(text.size())};
}

// Runs both steps with default parse options, and takes the size in the source info from the same
// text that is parsed.
symbols::ExtractResult extract_text(const std::string& text) {
  const symbols::LanguageAdapter& adapter = new_qvrl_adapter();
  return adapter.extract(adapter.parse(text, tolv::languages::ParseOptions{}), info_for(text));
}

TEST(QvrlAdapter, IdentityFidelityAndCapabilities) {
  const symbols::LanguageAdapter& adapter = new_qvrl_adapter();
  EXPECT_EQ(adapter.name(), "qvrl");
  // The version string is pinned in full, so a change to the product version or the language's
  // major version needs a matching change here.
  EXPECT_EQ(adapter.version(), "quorvel-model/v1/qvrl:quorvel-model@0.532.0:major2");
  EXPECT_EQ(adapter.fidelity().text(), "F4");
  EXPECT_EQ(
      adapter.capabilities(),
      (symbols::Capabilities{{0, 2}, {1, 8}, {5, 7}, {7, 8}, {2, 1}, {3, 1}, {4, 1}, {6, 1}}));
}

TEST(QvrlAdapter, IsTheOneRegisteredAdapterAndServesQvrlFiles) {
  const symbols::AdapterTable& table = symbols::adapter_table();
  ASSERT_EQ(table.adapters.size(), 1u);
  EXPECT_EQ(table.adapters[0].registration->name, "qvrl");
  ASSERT_EQ(table.adapters[0].registration->extensions.size(), 1u);
  EXPECT_EQ(table.adapters[0].registration->extensions[0], "qvrl");
  // Compares addresses: the table and repeated calls of new_qvrl_adapter() must give one shared
  // object.
  EXPECT_EQ(table.adapters[0].adapter, &new_qvrl_adapter());
  EXPECT_EQ(symbols::adapter_for_path("design/model.qvrl"), &new_qvrl_adapter());
}

// The cap is inclusive: with max_bytes at 16, a text of 16 bytes is kept whole and one of 17 is
// refused.
TEST(QvrlAdapter, TextOverTheCapIsTooLargeAndFoldsAsOneHole) {
  const symbols::LanguageAdapter& adapter = new_qvrl_adapter();
  tolv::languages::ParseOptions options;
  options.max_bytes = 16;
  const std::string at_cap(16, ' ');
  const symbols::ParseOutput accepted = adapter.parse(at_cap, options);
  ASSERT_NE(accepted.as_text(), nullptr);
  EXPECT_EQ(**accepted.as_text(), at_cap);

  const std::string over(17, ' ');
  const symbols::ParseOutput refused = adapter.parse(over, options);
  ASSERT_NE(refused.as_failed(), nullptr);
  EXPECT_EQ(*refused.as_failed(), tolv::languages::ParseError::too_large(17, 16));

  // The refused output still goes through extract(), which must return a value whose status
  // repeats the parse error's display text.
  auto extraction = adapter.extract(refused, info_for(over));
  ASSERT_TRUE(extraction.has_value());
  EXPECT_EQ(extraction->file_symbols.status,
            symbols::ExtractStatus::failed(refused.as_failed()->display()));
  EXPECT_TRUE(extraction->file_symbols.extraction_failed);
}

// Feeds extract() two outputs that parse() for qvrl does not give in the other tests: one without
// source and a Markdown tree. The reason string of each case is the expected failure text as well
// as the trace label.
TEST(QvrlAdapter, OutputsThatAreNotTextFoldToOneParseFailedHole) {
  const symbols::LanguageAdapter& adapter = new_qvrl_adapter();
  auto tree = tolv::languages::parse_source(tolv::languages::LanguageId::Markdown, "# Title\n",
                                            tolv::languages::ParseOptions{});
  ASSERT_TRUE(tree.has_value());
  struct Case {
    symbols::ParseOutput output;
    const char* reason;
  };
  std::vector<Case> cases;
  cases.push_back({symbols::ParseOutput::no_source(), "no source text"});
  cases.push_back({symbols::ParseOutput::tree(std::move(*tree)), "not a qvrl tree"});
  const std::string text = "whatever is on disk";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    auto extraction = adapter.extract(c.output, info_for(text));
    ASSERT_TRUE(extraction.has_value());
    // The term is a module unit with a single hole as its child, so a later reader still finds a
    // well-formed tree for a file that failed.
    const tolv::ir::Term& term = extraction->term;
    const tolv::ir::TermNode& root = term.node(term.root());
    EXPECT_TRUE(root.kind().is_op(tolv::ir::Op::Unit));
    EXPECT_EQ(root.kind().first(), "module");
    EXPECT_EQ(root.kind().second(), "declaration");
    ASSERT_EQ(root.children().size(), 1u);
    const tolv::ir::TermNode& hole = term.node(root.children()[0]);
    EXPECT_TRUE(hole.kind().is_op(tolv::ir::Op::Hole));
    EXPECT_EQ(hole.kind().first(), "parse-failed");
    // The hole spans the size given in the source info, here 0 to 19, as neither output holds this
    // text; the Markdown source has only 8 bytes.
    EXPECT_EQ(hole.origin().range, tolv::text::TextRange(0, text.size()));
    EXPECT_EQ(*term.language(), "qvrl");

    const symbols::FileSymbols& summary = extraction->file_symbols;
    EXPECT_EQ(summary.status, symbols::ExtractStatus::failed(c.reason));
    EXPECT_TRUE(summary.extraction_failed);
    EXPECT_TRUE(summary.symbols.empty());
    EXPECT_EQ(summary.language, "qvrl");
    // Fidelity describes the adapter and not the outcome, so it stays at 4 for a failed file.
    EXPECT_EQ(summary.fidelity.level, 4);
    EXPECT_EQ(summary.path, "design/model.qvrl");
    EXPECT_EQ(summary.content_digest, kDigest);
    EXPECT_EQ(summary.size, text.size());
  }
}

struct StatusCase {
  const char* name;
  std::string text;
  symbols::ExtractStatus status;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of StatusCase.
// It prints the name in place of the raw text, which may hold invalid bytes.
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class ModelFileStatus : public testing::TestWithParam<StatusCase> {};

TEST_P(ModelFileStatus, FollowsTheParsedFile) {
  auto extraction = extract_text(GetParam().text);
  ASSERT_TRUE(extraction.has_value());
  const symbols::FileSymbols& summary = extraction->file_symbols;
  EXPECT_EQ(summary.status, GetParam().status);
  // The flag is set for failed files only; a partial file counts as extracted.
  EXPECT_EQ(summary.extraction_failed,
            GetParam().status.kind() == symbols::ExtractStatus::Kind::Failed);
  EXPECT_EQ(summary.language, "qvrl");
  EXPECT_EQ(summary.fidelity.level, 4);
  EXPECT_TRUE(summary.calls.empty());
  EXPECT_TRUE(summary.refs.empty());
  EXPECT_TRUE(summary.imports.empty());
}

// Failures of the whole file, such as an invalid byte, a lone carriage return or a missing or
// unknown version, give a failed status with a fixed reason. Syntax errors inside a versioned file
// give a partial status: the unknown clause in a and the kind without a value in b make 2.
INSTANTIATE_TEST_SUITE_P(
    States, ModelFileStatus,
    testing::Values(
        StatusCase{"NotUtf8", "quorvel = \"2\";\n\xFF", symbols::ExtractStatus::failed("not-utf8")},
        StatusCase{"Binary", "quorvel = \"2\";\r", symbols::ExtractStatus::failed("binary")},
        StatusCase{"MissingVersion", "module m;\n",
                   symbols::ExtractStatus::failed("missing-version")},
        StatusCase{"UnsupportedVersion", "quorvel = \"9\";\n",
                   symbols::ExtractStatus::failed("unsupported-version")},
        StatusCase{"SyntaxErrors",
                   "quorvel = \"2\";\nmodule m;\nnode a { bogus; }\nnode b { kind; }\n",
                   symbols::ExtractStatus::partial(2)},
        StatusCase{"Clean", "quorvel = \"2\";\nmodule m;\nnode a { kind service; }\n",
                   symbols::ExtractStatus::complete()}),
    [](const testing::TestParamInfo<StatusCase>& info) { return info.param.name; });

// The flow runs from api to itself, so the file is complete with one node. Symbols and entries
// must agree in number.
TEST(QvrlAdapter, CleanFileYieldsTheSymbolViewOfItsEntities) {
  auto extraction = extract_text(
      "quorvel = \"2\";\nmodule m;\nnode api { kind service; }\nflow f : api -> api { }\n");
  ASSERT_TRUE(extraction.has_value());
  const symbols::FileSymbols& summary = extraction->file_symbols;
  EXPECT_FALSE(summary.symbols.empty());
  EXPECT_EQ(summary.symbols.size(), summary.entries.size());
}

}  // namespace
}  // namespace quorvel::model
