// Directive attachment over real Rust extractions: the symbol view the adapter builds
// gives the spans directives attach to.
#include <gtest/gtest.h>

#include "rust_test_support.hpp"
#include "tolv/directives/scan.hpp"

namespace tolv::symbols::rust {
namespace {

using namespace testing;

// Checks which unit of an extracted Rust file a directive comment attaches to and, for a tests
// directive, which test item it stands on. Each test extracts the text, runs the directive scanner
// over the same text with the extraction's symbols, and compares the printed attachment. This
// helper extracts with the small test handlers; the last test repeats those steps with the default
// handlers.
directives::DirectiveScan scan(std::string_view text, std::string_view path = "src/a.rs") {
  auto x = extract(text, path, test_handlers());
  EXPECT_TRUE(x);
  return directives::DirectiveScanner({directives::default_namespaces(), "quorvel"})
      .scan_source(languages::LanguageId::Rust, text, x->file_symbols);
}

TEST(RustDirectives, AttachToTheUnitsOfTheExtraction) {
  struct Case {
    const char* text;
    const char* attached;  // "file" for the whole file
  };
  // Attributes, doc lines and block comments between the directive and the function leave it
  // attached to the function. A blank line detaches it, so it falls to the enclosing module, or to
  // the file when there is none. An inner `//!` comment and one inside a body go to what encloses
  // them.
  const Case cases[] = {
      {"mod m {\n    // nerl:pure\n    /// docs\n    /* block\n     * star line */\n"
       "    #[cfg(all(\n        unix,\n        feature = \"x\"))]\n    #[inline]\n    fn f() "
       "{}\n}\n",
       "src/a.rs::m.f"},
      {"mod m {\n// nerl:pure\n\nfn f() {}\n}\n", "src/a.rs::m"},
      {"// nerl:pure\n\nfn f() {}\n", "file"},
      {"/* nerl:pure */ fn f() {}\n", "src/a.rs::f"},
      {"// nerl:pure\nimpl A { fn f() {} }\n", "src/a.rs::A[impl]"},
      {"mod m {\n    //! nerl:pure\n    fn f() {}\n}\n", "src/a.rs::m"},
      {"fn f() {\n    // nerl:pure\n    let x = 1;\n}\n", "src/a.rs::f"},
      {"//! nerl:pure\nfn f() {}\n", "file"},
  };
  for (const Case& c : cases) {
    const auto result = scan(c.text);
    EXPECT_TRUE(result.findings.empty()) << c.text;
    // Exactly one directive has to exist before element 0 is read.
    ASSERT_EQ(result.directives.size(), 1u) << c.text;
    const auto& a = result.directives[0].attachment;
    // A missing attachment means the whole file, which the table writes as "file".
    EXPECT_EQ(a ? a->text() : "file", c.attached) << c.text;
  }
}

TEST(RustDirectives, TestsDirectiveOnATestFunctionPointsAtItsTarget) {
  // The path is outside a tests directory, so `#[test]` is what marks the function. The attachment
  // is then the path named in the directive, and the function under the comment becomes the test
  // item.
  const auto result =
      scan("// nerl:tests src/lib.rs::parse\n#[test]\nfn parses() {}\n", "src/t.rs");
  ASSERT_EQ(result.directives.size(), 1u);
  const auto& d = result.directives[0];
  ASSERT_TRUE(d.attachment && d.test_item);
  EXPECT_EQ(d.attachment->text(), "src/lib.rs::parse");
  EXPECT_EQ(d.test_item->text(), "src/t.rs::parses");
}

// The tests directive over the extraction the adapter makes by itself: test items found
// by their `#[test]` line, a tests directory or an enclosing `mod tests`.
TEST(RustDirectives, TestsDirectivesOnRealExtractions) {
  struct Case {
    const char* text;
    const char* path;
    const char* attached;
    const char* test_item;  // "" for none
  };
  // The last case is the negative one: `#[inline]` in src/t.rs makes no test, so the directive
  // attaches to `parses` itself and there is no test item.
  const Case cases[] = {
      {"// nerl:tests src/lib.rs::parse\n#[test]\nfn parses() {}\n", "src/t.rs",
       "src/lib.rs::parse", "src/t.rs::parses"},
      {"#[cfg(test)]\n// nerl:tests src/lib.rs::parse\n#[inline]\nfn parses() {}\n", "src/t.rs",
       "src/lib.rs::parse", "src/t.rs::parses"},
      {"// nerl:tests src/lib.rs::parse\nfn parses() {}\n", "tests/t.rs", "src/lib.rs::parse",
       "tests/t.rs::parses"},
      {"#[cfg(test)]\nmod tests {\n    // nerl:tests src/lib.rs::parse\n    fn parses() {}\n}\n",
       "src/t.rs", "src/lib.rs::parse", "src/t.rs::tests.parses"},
      {"impl P {\n    // nerl:tests src/lib.rs::parse\n    #[test]\n    fn parses(&self) {}\n}\n",
       "src/t.rs", "src/lib.rs::parse", "src/t.rs::P.parses"},
      {"// nerl:tests src/lib.rs::parse\n#[inline]\nfn parses() {}\n", "src/t.rs",
       "src/t.rs::parses", ""},
  };
  for (const Case& c : cases) {
    // No handlers are passed, so the default ones run here, unlike in scan().
    auto x = extract(c.text, c.path);
    ASSERT_TRUE(x);
    const auto result = directives::DirectiveScanner({directives::default_namespaces(), "quorvel"})
                            .scan_source(languages::LanguageId::Rust, c.text, x->file_symbols);
    EXPECT_TRUE(result.findings.empty()) << c.text;
    ASSERT_EQ(result.directives.size(), 1u) << c.text;
    const auto& d = result.directives[0];
    // None of these cases attaches to the whole file, so a missing attachment is a failure here.
    ASSERT_TRUE(d.attachment) << c.text;
    EXPECT_EQ(d.attachment->text(), c.attached) << c.text;
    EXPECT_EQ(d.test_item ? d.test_item->text() : "", c.test_item) << c.text;
  }
}

}  // namespace
}  // namespace tolv::symbols::rust
