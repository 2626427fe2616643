// Directive attachment over real C# extractions: the symbol view the adapter builds
// gives the spans directives attach to, with attribute lines between a comment and its
// declaration.
#include <gtest/gtest.h>

#include "csharp_test_support.hpp"
#include "tolv/directives/scan.hpp"

namespace tolv::symbols::csharp {
namespace {

using namespace testing;

TEST(CSharpDirectives, AttachToTheUnitsOfTheExtraction) {
  struct Case {
    const char* text;
    const char* attached;  // "file" for the whole file
  };
  const Case cases[] = {
      {"namespace N {\n    // nerl:pure\n    /// <summary>docs</summary>\n"
       "    [Serializable]\n    [Obsolete(\"x\",\n        true)]\n    class C {}\n}\n",
       "src/App.cs::N.C"},
      {"class C {\n    // nerl:pure\n    [Test]\n    public void M() {}\n}\n", "src/App.cs::C.M"},
      {"namespace N {\n// nerl:pure\n\nclass C {}\n}\n", "src/App.cs::N"},
      {"// nerl:pure\n\nclass C {}\n", "file"},
      {"/* nerl:pure */ class C {}\n", "src/App.cs::C"},
      {"class C {\n    void M() {\n        // nerl:pure\n        int x = 1;\n    }\n}\n",
       "src/App.cs::C.M"},
      {"class C {\n    // nerl:pure\n    private int a, b;\n}\n", "src/App.cs::C.a"},
  };
  for (const Case& c : cases) {
    auto x = must(extract(c.text));
    const auto result = directives::DirectiveScanner({directives::default_namespaces(), "quorvel"})
                            .scan_source(languages::LanguageId::CSharp, c.text, x.file_symbols);
    EXPECT_TRUE(result.findings.empty()) << c.text;
    ASSERT_EQ(result.directives.size(), 1u) << c.text;
    const auto& a = result.directives[0].attachment;
    EXPECT_EQ(a ? a->text() : "file", c.attached) << c.text;
  }
}

}  // namespace
}  // namespace tolv::symbols::csharp
