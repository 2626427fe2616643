// The C# adapter on broken and hostile input: gaps are never lost, and what a small file
// can make nest or repeat stays bounded.
#include <gtest/gtest.h>

#include <chrono>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "csharp_test_support.hpp"

namespace tolv::symbols::csharp {
namespace {

using namespace testing;

const char* const kFixtures[] = {
    "namespace A.B { [Serializable] public partial class Foo<T> : Base, IFoo where T : class {\n"
    "  private const int A = 1, B = 2;\n  static Foo() {}\n  ~Foo() {}\n"
    "  public static Foo operator +(Foo a, Foo b) => a;\n"
    "  public static implicit operator int[](Foo f) => null;\n  int this[int i] { get; }\n"
    "  void IDisposable.Dispose() {}\n  public int X { get; set; } = 5;\n"
    "  [return: NotNull] string M() { int L() => 1;\n#if D\n  x();\n#endif\n  return \"\"; }\n"
    "  public event EventHandler E;\n}\nenum Col { Red = 1, [X] Green } }\n",
    "namespace global::N.M;\n#region R\n#if A\nclass X {}\n#elif B\nclass Y {}\n#else\n"
    "class Z {}\n#endif\nrecord R(int X) : Base(X), IFoo;\ndelegate int D(int a);\n",
    "class { int x; }\n",
    "class A { void M() { int x = 1 }\n",
    "[Obsolete(\nclass A {}\n",
    "namespace N { class A : { } }\n",
    "#if (A\nclass A {}\n#endif\n",
};

bool tree_has_error(std::string_view text) {
  const ParseOutput out = csharp_adapter().parse(text, languages::ParseOptions{});
  return out.as_tree() != nullptr && out.as_tree()->has_error();
}

TEST(CSharpHostile, BrokenTreesAreAlwaysPartial) {
  std::mt19937 rng(51);
  std::size_t broken = 0;
  for (const char* fixture : kFixtures) {
    const std::string text = fixture;
    std::vector<std::size_t> cuts{text.size()};
    for (int i = 0; i < 40; ++i) cuts.push_back(rng() % (text.size() + 1));
    for (std::size_t cut : cuts) {
      const std::string piece = text.substr(0, cut);
      auto x = must(extract(piece));
      if (!tree_has_error(piece)) continue;
      ++broken;
      EXPECT_EQ(x.file_symbols.status.kind(), ExtractStatus::Kind::Partial) << piece;
    }
  }
  EXPECT_GT(broken, 100u);
}

TEST(CSharpHostile, MissingTokensAndCollapsedErrorsAreGaps) {
  // The missing ";" is an anonymous token of the class body.
  auto missing = must(extract("class A { int x = 1 }\n"));
  ASSERT_TRUE(tree_has_error("class A { int x = 1 }\n"));
  EXPECT_GE(holes(missing, "missing") + holes(missing, "parse-error"), 1u);

  std::string deep = "class C { int M() => " + std::string(200, '(') + "1 +" +
                     std::string(200, ')') + "; }";
  ASSERT_TRUE(tree_has_error(deep));
  auto collapsed = must(extract(deep));
  EXPECT_NE(print_all(collapsed).find("depth-limit"), std::string::npos);
  EXPECT_EQ(collapsed.file_symbols.status.kind(), ExtractStatus::Kind::Partial);
}

// "n0.n1. ... .n<count-1>", or with `same` set "a.a. ... .a".
std::string dotted(int count, bool same = false) {
  std::string name;
  for (int i = 0; i < count; ++i) {
    if (i > 0) name += '.';
    name += same ? "a" : "n" + std::to_string(i);
  }
  return name;
}

TEST(CSharpHostile, NamespaceSegmentsDoNotUseUpTheDepth) {
  // The body is one level below the declaration however long the dotted name is.
  for (int count : {159, 160, 200, 255}) {
    const std::string block = "namespace " + dotted(count) + " { class Z { int f; } }\n";
    const std::string scoped = "namespace " + dotted(count) + ";\nclass D {}\nclass E {}\n";
    for (const std::string& text : {block, scoped}) {
      auto x = must(extract(text));
      // Two declarations below the namespace units: Z and its field, or D and E.
      EXPECT_EQ(x.file_symbols.symbols.size(), static_cast<std::size_t>(count) + 2) << count;
      EXPECT_EQ(x.file_symbols.status, ExtractStatus::complete()) << count;
      const std::string last = "src/App.cs::" + dotted(count) + (text == block ? ".Z.f" : ".E");
      ASSERT_FALSE(x.file_symbols.symbols.empty());
      EXPECT_EQ(x.file_symbols.symbols.back().symref.text(), last);
    }
  }

  // Classes nest as deep under a long dotted name as under a one-segment one.
  std::string inner;
  for (int i = 0; i < 170; ++i) inner += "class C" + std::to_string(i) + " { ";
  for (int i = 0; i < 170; ++i) inner += "} ";
  auto short_name = must(extract("namespace N { " + inner + "}\n"));
  auto long_name = must(extract("namespace " + dotted(250) + " { " + inner + "}\n"));
  // The classes at depths 2 to 160.
  EXPECT_EQ(short_name.file_symbols.symbols.size(), 1u + 159u);
  EXPECT_EQ(long_name.file_symbols.symbols.size(), 250u + 159u);
  EXPECT_EQ(holes(long_name, "unmodelled"), 1u);
}

TEST(CSharpHostile, NamespaceUnitsAndNestingAreBounded) {
  // 256 namespace units fit around a declaration, counted over nested declarations.
  auto fits = must(extract("namespace " + dotted(256, true) + " { }\n"));
  EXPECT_EQ(fits.file_symbols.symbols.size(), 256u);
  EXPECT_EQ(fits.file_symbols.status, ExtractStatus::complete());
  auto nested =
      must(extract("namespace " + dotted(200, true) + " { namespace " + dotted(56, true) +
                   " { class C {} } namespace " + dotted(57, true) + " { class D {} } }\n"));
  EXPECT_EQ(nested.file_symbols.symbols.size(), 200u + 56u + 1u);
  EXPECT_EQ(holes(nested, "unmodelled"), 1u);

  auto deep = must(extract("namespace " + dotted(20000, true) + " { class C {} }\n"));
  EXPECT_TRUE(deep.file_symbols.symbols.empty());
  EXPECT_EQ(holes(deep, "unmodelled"), 1u);

  // A file-scoped namespace past the bound takes every later declaration with it: they
  // belong inside it, so outside it they would carry the wrong references.
  auto scoped = must(extract("namespace " + dotted(257, true) + ";\nclass D {}\nclass E {}\n"));
  EXPECT_TRUE(scoped.file_symbols.symbols.empty());
  EXPECT_EQ(holes(scoped, "unmodelled"), 3u);

  // Nested namespace declarations count one level each, so 200 of them collapse at the
  // 161st; with two segments each, the 129th passes 256 units first.
  for (const std::string name : {"a", "a.b"}) {
    std::string text;
    for (int i = 0; i < 200; ++i) text += "namespace " + name + " { ";
    text += "class C {} ";
    for (int i = 0; i < 200; ++i) text += "} ";
    auto x = must(extract(text));
    EXPECT_EQ(x.file_symbols.symbols.size(), name == "a" ? 160u : 256u) << name;
    EXPECT_EQ(holes(x, "unmodelled"), 1u) << name;
  }
}

TEST(CSharpHostile, TheConditionStackIsBounded) {
  std::string text = "#if A0\nclass C0 {}\n";
  const int branches = 400;
  for (int i = 1; i < branches; ++i)
    text += "#elif A" + std::to_string(i) + "\nclass C" + std::to_string(i) + " {}\n";
  text += "#endif\n";
  auto x = must(extract(text));
  // Branch k pushes k conditions; branches past 160 entries collapse together.
  EXPECT_EQ(x.file_symbols.symbols.size(), 160u);
  for (const SymbolEntry& e : x.file_symbols.entries) {
    if (e.facts) {
      EXPECT_LE(e.facts->first_texts.size(), 160u);
    }
  }
  EXPECT_EQ(holes(x, "unmodelled"), 1u);

  const std::string long_condition = "#if " + std::string(5000, 'A') + "\nclass L {}\n#endif\n";
  auto y = must(extract(long_condition));
  EXPECT_TRUE(y.file_symbols.symbols.empty());
  EXPECT_EQ(holes(y, "unmodelled"), 1u);
}

TEST(CSharpHostile, DeclaratorCopiesOfTheHeaderAreBounded) {
  std::string text = "class C { [A(";
  for (int i = 0; i < 200; ++i) text += i ? ",1" : "1";
  text += ")] public static int ";
  const int declarators = 1500;
  for (int i = 0; i < declarators; ++i) text += (i ? ",f" : "f") + std::to_string(i);
  text += "; }\n";
  // The bound under test is the fold's; a busy machine must not let the parse deadline
  // cut this input short instead.
  languages::ParseOptions unhurried;
  unhurried.timeout = std::chrono::seconds(120);
  auto x = must(extract(text, "src/App.cs", unhurried));
  EXPECT_LT(x.term.node_count(), 6 * text.size());
  EXPECT_GT(x.file_symbols.symbols.size(), 2u);
  EXPECT_LT(x.file_symbols.symbols.size(), static_cast<std::size_t>(declarators));
  EXPECT_EQ(holes(x, "unmodelled"), 1u);

  // Small declarations are untouched.
  auto small = must(extract("class C { int a, b, c; }\n"));
  EXPECT_EQ(small.file_symbols.symbols.size(), 4u);
  EXPECT_EQ(small.file_symbols.status, ExtractStatus::complete());
}

TEST(CSharpHostile, ExtractionIsDeterministic) {
  for (const char* fixture : kFixtures) {
    auto a = must(extract(fixture));
    auto b = must(extract(fixture));
    EXPECT_EQ(print_all(a), print_all(b));
    ASSERT_EQ(a.file_symbols.entries.size(), b.file_symbols.entries.size());
    for (std::size_t i = 0; i < a.file_symbols.entries.size(); ++i)
      EXPECT_EQ(a.file_symbols.entries[i].facts, b.file_symbols.entries[i].facts);
  }
}

// Opt-in: every *.cs below QUORVEL_GTK_SHARP_EXAMPLES (the unpacked gtk-sharp example
// packages) extracts without failing, the same twice and the same on 8 threads at once.
TEST(CSharpHostile, ExampleProgramsExtractTheSameEverywhere) {
  const char* dir = std::getenv("QUORVEL_GTK_SHARP_EXAMPLES");
  if (dir == nullptr) GTEST_SKIP() << "QUORVEL_GTK_SHARP_EXAMPLES is not set";
  std::vector<std::string> texts;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file() || e.path().extension() != ".cs") continue;
    std::ifstream in(e.path(), std::ios::binary);
    texts.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_FALSE(texts.empty());
  std::vector<std::string> once;
  for (const std::string& t : texts) {
    once.push_back(print_all(must(extract(t))));
    EXPECT_EQ(print_all(must(extract(t))), once.back());
  }
  std::vector<std::string> threaded(texts.size());
  std::vector<std::thread> workers;
  for (unsigned w = 0; w < 8; ++w) {
    workers.emplace_back([&, w] {
      for (std::size_t i = w; i < texts.size(); i += 8) {
        auto r = extract(texts[i]);
        if (r) threaded[i] = print_all(*r);
      }
    });
  }
  for (std::thread& t : workers) t.join();
  EXPECT_EQ(threaded, once);
}

}  // namespace
}  // namespace tolv::symbols::csharp
