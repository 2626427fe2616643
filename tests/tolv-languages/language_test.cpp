// The language table: detection from file names and grammar fingerprints built from
// what is linked.
#include "tolv/languages/language.hpp"

#include <gtest/gtest.h>

#include "../support/param_name.hpp"
#include <tree_sitter/api.h>

#include <optional>
#include <string>

namespace {

using tolv::languages::detect_language;
using tolv::languages::grammar_fingerprint;
using tolv::languages::LanguageId;

// One path and the language expected for it; std::nullopt stands for a path that maps to no
// language.
struct DetectCase {
  const char* path;
  std::optional<LanguageId> expected;
};

// GoogleTest finds this overload by argument-dependent lookup when it prints a parameter. The path
// goes through printable() because one case holds the bytes 0xff and 0xfe, which are not valid
// UTF-8.
void PrintTo(const DetectCase& c, std::ostream* os) { *os << tolv::testing::printable(c.path); }

class DetectLanguage : public ::testing::TestWithParam<DetectCase> {};

TEST_P(DetectLanguage, MapsExtensionOfLastComponent) {
  EXPECT_EQ(detect_language(GetParam().path), GetParam().expected) << GetParam().path;
}

// Letter case is ignored, so "SRC/MAIN.RS" is Rust. A leading dot starts a name and not an
// extension, so ".rs" maps to nothing. The match is on the whole extension: "file.rsx" is not
// taken for Rust.
INSTANTIATE_TEST_SUITE_P(
    Paths, DetectLanguage,
    ::testing::Values(
        DetectCase{"src/lib.rs", LanguageId::Rust}, DetectCase{"SRC/MAIN.RS", LanguageId::Rust},
        DetectCase{"README.md", LanguageId::Markdown},
        DetectCase{"docs/Guide.MarkDown", LanguageId::Markdown},
        DetectCase{"Cargo.toml", LanguageId::Toml}, DetectCase{"ci.yml", LanguageId::Yaml},
        DetectCase{"a/b.YAML", LanguageId::Yaml}, DetectCase{"app.py", LanguageId::Python},
        DetectCase{"stubs/app.pyi", LanguageId::Python},
        DetectCase{"Program.cs", LanguageId::CSharp},
        // The extension is that of the last component only.
        DetectCase{"dir.rs/file", std::nullopt}, DetectCase{"archive.tar.rs", LanguageId::Rust},
        DetectCase{"Makefile", std::nullopt}, DetectCase{".gitignore", std::nullopt},
        DetectCase{".rs", std::nullopt}, DetectCase{"file.", std::nullopt},
        DetectCase{"file.rsx", std::nullopt}, DetectCase{"file.c", std::nullopt},
        DetectCase{"weird.\xff\xfe", std::nullopt}, DetectCase{"", std::nullopt}),
    [](const ::testing::TestParamInfo<DetectCase>& info) {
      // GoogleTest accepts only letters, digits and underscores in a test name and wants names to
      // be unique, so a raw path such as "src/lib.rs" cannot serve as one.
      return tolv::testing::param_name(info.param.path, info.index);
    });

TEST(LanguageName, NamesEveryLanguageInTableOrder) {
  std::string joined;
  for (LanguageId id : tolv::languages::kAllLanguages) {
    // The space after each name keeps the names apart and also leaves one at the end, which the
    // expected text includes.
    joined += std::string(tolv::languages::language_name(id)) + " ";
  }
  EXPECT_EQ(joined, "rust markdown toml yaml python csharp ");
  // Values count from zero, so the last of the six languages is 5. Inserting a language before it
  // breaks this check.
  EXPECT_EQ(static_cast<int>(LanguageId::CSharp), 5);
}

TEST(GrammarFingerprint, YamlHasNoGrammar) {
  // With no grammar there is no package version, ABI or runtime to name, so the fingerprint is a
  // fixed text.
  EXPECT_EQ(grammar_fingerprint(LanguageId::Yaml), "yaml:line-scanner");
  EXPECT_FALSE(tolv::languages::grammar_of(LanguageId::Yaml).has_value());
}

TEST(GrammarFingerprint, NamesLinkedPackageAbiAndRuntime) {
  namespace gr = tolv::grammars;
  // Package and runtime versions are read from the linked grammars, so an upgrade alone does not
  // fail these checks. The ABI numbers of the next four are literals: a grammar regenerated for
  // another ABI does fail here.
  const std::string ts = std::string(":ts") + gr::kTreeSitterRuntime.version;
  EXPECT_EQ(grammar_fingerprint(LanguageId::Rust),
            std::string("rust:tree-sitter-rust@") + gr::kRustGrammar.version + ":abi15" + ts);
  EXPECT_EQ(grammar_fingerprint(LanguageId::Toml),
            std::string("toml:") + gr::kTomlGrammar.name + "@" + gr::kTomlGrammar.version +
                ":abi14" + ts);
  EXPECT_EQ(grammar_fingerprint(LanguageId::Python),
            std::string("python:tree-sitter-python@") + gr::kPythonGrammar.version + ":abi15" + ts);
  EXPECT_EQ(grammar_fingerprint(LanguageId::CSharp),
            std::string("csharp:tree-sitter-c-sharp@") + gr::kCSharpGrammar.version + ":abi15" + ts);
  // The ABI number is the one the linked grammar reports.
  const auto md = tolv::languages::grammar_of(LanguageId::Markdown);
  // The assertion ends the test on an empty optional, before md->entry() dereferences it.
  ASSERT_TRUE(md.has_value());
  EXPECT_EQ(grammar_fingerprint(LanguageId::Markdown),
            std::string("markdown:") + gr::kMarkdownGrammar.name + "@" +
                gr::kMarkdownGrammar.version + ":abi" +
                std::to_string(ts_language_abi_version(md->entry())) + ts);
}

}  // namespace
