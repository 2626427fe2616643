// Test files and test units, and directive attachment over real Python extractions: the
// symbol view the adapter builds gives the spans directives attach to.
#include <gtest/gtest.h>

#include "python_test_support.hpp"
#include "tolv/directives/bind.hpp"
#include "tolv/directives/scan.hpp"
#include "tolv/symbols/python/test_code.hpp"

namespace tolv::symbols::python {
namespace {

using namespace testing;

// Only the base name decides, and it must end in .py: a test_ directory does not make a.py a test
// file, and neither .pyc nor .pyi qualifies. A backslash is not a separator, so test_dir\a.py is
// one base name that starts with test_.
TEST(PythonTestCode, TestFiles) {
  struct Case {
    const char* path;
    bool expected;
  };
  const Case cases[] = {
      {"test_api.py", true}, {"pkg/api_test.py", true}, {"pkg/api_tests.py", true},
      {"tests.py", true},    {"a/b/test.py", true},     {"t.py", false},
      {"api.py", false},     {"api_test.pyc", false},   {"test_a.pyi", false},
      {"tes.py", false},     {"test_dir\\a.py", true},  {"test_dir/a.py", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_python_test_file(c.path), c.expected) << c.path;
}

// A test is a function named test or test_ and more, at the top of the file or directly in a
// top-level class. The method of Inner and the function inside test_outer are one level too deep,
// and tes is too short to match.
TEST(PythonTestCode, TestUnitsOfARealExtraction) {
  const FileExtraction x = extract(
      "def test_top(): pass\ndef helper(): pass\ndef test(): pass\ndef tes(): pass\n"
      "class TestC:\n    def test_m(self): pass\n    class Inner:\n        def test_deep(self): "
      "pass\n"
      "def test_outer():\n    def test_nested(): pass\n",
      "pkg/test_api.py");
  std::vector<std::string> tests;
  for (const ViewSymbol& s : x.file_symbols.symbols) {
    if (is_python_test_unit(s)) tests.push_back(s.symref.text());
  }
  EXPECT_EQ(tests, (std::vector<std::string>{"pkg/test_api.py::test_top", "pkg/test_api.py::test",
                                             "pkg/test_api.py::TestC.test_m",
                                             "pkg/test_api.py::test_outer"}));
  // The same function under a path that is not a test file is not a test, so the name alone never
  // suffices.
  for (const ViewSymbol& s : extract("def test_top(): pass\n", "pkg/api.py").file_symbols.symbols)
    EXPECT_FALSE(is_python_test_unit(s));
  // The directive attachment asks the adapter.
  EXPECT_EQ(&directives::is_python_test_unit, &is_python_test_unit);
}

directives::DirectiveScan scan(std::string_view text, std::string_view path) {
  // The extraction and the scanner must be given the same text, because the symbols' spans are
  // positions in it and the scanner compares them with the comments it finds.
  const FileExtraction x = extract(text, path);
  return directives::DirectiveScanner({directives::default_namespaces(), "quorvel"})
      .scan_source(languages::LanguageId::Python, text, x.file_symbols);
}

// A directive above a definition attaches through further comment lines and decorators to the unit
// below. A blank line breaks that link, and a comment behind a statement never forms it; both then
// count for the file. Inside a body the directive belongs to the enclosing unit.
TEST(PythonDirectives, AttachToTheUnitsOfTheExtraction) {
  struct Case {
    const char* text;
    const char* attached;  // "file" for the whole file
  };
  const Case cases[] = {
      {"# nerl:pure\n@app.route('/x')\n@cached\ndef view():\n    pass\n", "pkg/mod.py::view"},
      {"x = 1\n# nerl:pure\n# more\ndef f():\n    pass\n", "pkg/mod.py::f"},
      {"x = 1  # nerl:pure\ndef f():\n    pass\n", "file"},
      {"# nerl:pure\n\ndef f():\n    pass\n", "file"},
      {"class C:\n    # nerl:pure\n    @staticmethod\n    def m():\n        pass\n",
       "pkg/mod.py::C.m"},
      {"def f():\n    # nerl:pure\n    return 1\n", "pkg/mod.py::f"},
  };
  for (const Case& c : cases) {
    const auto result = scan(c.text, "pkg/mod.py");
    EXPECT_TRUE(result.findings.empty()) << c.text;
    ASSERT_EQ(result.directives.size(), 1u) << c.text;
    // The attachment is optional, and an empty one means the whole file, written here as "file".
    const auto& a = result.directives[0].attachment;
    EXPECT_EQ(a ? a->text() : "file", c.attached) << c.text;
  }
}

// On a test function the directive swaps roles: it attaches to the target it names, and the test
// below it is kept in test_item. On parse_all, which is no test although its file is a test file,
// it stays attached to the function and test_item is empty.
TEST(PythonDirectives, TestsDirectiveOnATestFunctionPointsAtItsTarget) {
  struct Case {
    const char* text;
    const char* path;
    const char* attached;
    const char* test_item;  // "" for none
  };
  const Case cases[] = {
      {"# nerl:tests src/lib.py::parse\ndef test_parse():\n    pass\n", "pkg/test_lib.py",
       "src/lib.py::parse", "pkg/test_lib.py::test_parse"},
      {"class TestP:\n    # nerl:tests src/lib.py::parse\n    @mark\n    def test_parse(self):\n"
       "        pass\n",
       "pkg/lib_test.py", "src/lib.py::parse", "pkg/lib_test.py::TestP.test_parse"},
      {"# nerl:tests src/lib.py::parse\ndef parse_all():\n    pass\n", "pkg/test_lib.py",
       "pkg/test_lib.py::parse_all", ""},
  };
  for (const Case& c : cases) {
    const auto result = scan(c.text, c.path);
    ASSERT_EQ(result.directives.size(), 1u) << c.text;
    const auto& d = result.directives[0];
    // Fatal, because the next line reads through the optional.
    ASSERT_TRUE(d.attachment) << c.text;
    EXPECT_EQ(d.attachment->text(), c.attached) << c.text;
    EXPECT_EQ(d.test_item ? d.test_item->text() : "", c.test_item) << c.text;
  }
}

}  // namespace
}  // namespace tolv::symbols::python
