// Deep input must not exhaust the call stack: each extraction runs on a thread with a
// 1 MiB stack, as small as a worker thread of a pool may get.
#include <gtest/gtest.h>

#include <functional>

#include "rust_test_support.hpp"
#include "small_stack.hpp"

namespace tolv::symbols::rust {
namespace {

using namespace testing;

using symbols::testing::on_small_stack;

// Builds Rust sources with items, expressions, use trees or types nested thousands of levels deep
// and checks that extracting them neither crashes nor loses more than it reports. repeat makes the
// nested text, extract_deep parses and folds it with the given handlers, and the deepest inputs
// run inside on_small_stack, so recursion per level would overflow. Collapsed expressions and deep
// types must still give a complete status, while modules and use trees cut off at a bound give a
// partial one.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Parsed without the usual deadline: sanitizer builds parse these slowly.
FileExtraction extract_deep(const std::string& text, const ItemHandlers& handlers) {
  const ParseOutput output =
      rust_adapter().parse(text, languages::ParseOptions{8u << 20, std::chrono::seconds(120)});
  EXPECT_NE(output.as_tree(), nullptr);
  const SourceInfo info{"src/a.rs", kZeroDigest, static_cast<std::uint32_t>(text.size())};
  auto r = extract_rust_with(output, info, handlers);
  EXPECT_TRUE(r);
  return std::move(*r);
}

TEST(RustDeepInput, ExpressionsNestedFarBeyondTheLimitCollapse) {
  constexpr std::size_t kDepth = 100000;
  // The three shapes nest differently: parentheses around the operand, prefix operators with the
  // operand at the end, and `?`, where the operand is the leftmost and deepest part.
  const std::string cases[] = {
      "fn f() { " + repeat("(", kDepth) + "x" + repeat(")", kDepth) + "; }\n",
      "fn f() { " + repeat("& ", kDepth) + "x; }\n",
      "fn f() { x" + repeat("?", kDepth) + "; }\n",
  };
  for (const std::string& text : cases) {
    // The default and the test handlers reach the function body through different code, so both
    // are run.
    for (const ItemHandlers* h : {&kDefaultItemHandlers, &test_handlers()}) {
      on_small_stack([&] {
        const FileExtraction x = extract_deep(text, *h);
        EXPECT_EQ(x.file_symbols.status, ExtractStatus::complete()) << text.substr(0, 20);
        // Printing runs on the small stack too, so the printer must cope with the resulting term.
        EXPECT_FALSE(ir::print_subtree(x.term, x.term.root()).empty());
      });
    }
  }
}

TEST(RustDeepInput, ModulesNestedDeeperThanTheCapCollapseBesideAHole) {
  constexpr std::size_t kDepth = 100000;
  const std::string text =
      repeat("mod a{", kDepth) + "fn f() { g(); }" + repeat("}", kDepth) + "\n";
  on_small_stack([&] {
    const FileExtraction x = extract_deep(text, test_handlers());
    // The cut counts once, however many thousand modules lie below it.
    EXPECT_EQ(x.file_symbols.status, ExtractStatus::partial(1));
    // Each module down to the cap has a symbol; the deeper ones and `f` have none.
    EXPECT_EQ(x.file_symbols.symbols.size(), kMaxItemNesting);
    const std::string deepest = x.file_symbols.symbols.back().symref.text();
    // The path has one `a` for each kept level: a cap of 3 would give `a.a.a`.
    EXPECT_EQ(deepest, "src/a.rs::" + repeat("a.", kMaxItemNesting - 1) + "a");
  });
}

TEST(RustDeepInput, UseTreesNestedTenThousandDeep) {
  constexpr std::size_t kDepth = 10000;
  const std::string text = "use " + repeat("a::{", kDepth) + "b" + repeat("}", kDepth) + ";\n";
  on_small_stack([&] {
    const FileExtraction x = extract_deep(text, kDefaultItemHandlers);
    EXPECT_EQ(x.file_symbols.status, ExtractStatus::partial(1));
    // Past the nesting bound the import is dropped altogether and not kept with a shortened path.
    EXPECT_TRUE(x.file_symbols.imports.empty());
  });
  // Within the nesting bound the paths are kept.
  const FileExtraction shallow =
      extract_deep("use " + repeat("a::{", 20) + "b" + repeat("}", 20) + ";", kDefaultItemHandlers);
  ASSERT_EQ(shallow.file_symbols.imports.size(), 1u);
  // Twenty nested braces flatten into one path, `a::` twenty times and then `b`.
  EXPECT_EQ(shallow.file_symbols.imports[0].path, repeat("a::", 20) + "b");
}

TEST(RustDeepInput, SharedPrefixesStayWithinABudget) {
  // The prefix is 60,000 bytes long and the list has 20,000 names, so writing out all the paths
  // would take 1.2 billion bytes from a source of a few hundred thousand. The budget has to stop
  // this early and mark the result partial.
  const std::string prefix = repeat("a::", 20000);
  std::string list;
  for (int i = 0; i < 20000; ++i) list += "b" + std::to_string(i) + ",";
  const FileExtraction x =
      extract_deep("use " + prefix + "{" + list + "};\n", kDefaultItemHandlers);
  EXPECT_EQ(x.file_symbols.status, ExtractStatus::partial(1));
  EXPECT_LT(x.file_symbols.imports.size(), 200u);
}

TEST(RustDeepInput, ModulesNestedFarBeyondTheCapThroughTheDefaultHandlers) {
  constexpr std::size_t kDepth = 100000;
  const std::string text = repeat("mod a{", kDepth) +
                           "const C: u8 = 1; impl X { const D: u8 = 1; }" + repeat("}", kDepth) +
                           "\n";
  on_small_stack([&] {
    const FileExtraction x = extract_deep(text, kDefaultItemHandlers);
    EXPECT_EQ(x.file_symbols.status, ExtractStatus::partial(1));
    EXPECT_EQ(x.file_symbols.symbols.size(), kMaxItemNesting);
    // The pre-pass still reaches the innermost impl.
    ASSERT_EQ(x.file_symbols.field_types.size(), 1u);
    // The one entry comes from `D` inside the impl; the constant `C` beside it adds none.
    EXPECT_EQ(x.file_symbols.field_types[0].owner, "X");
  });
}

// Types nested as deep as the file makes them, in every place a type is reduced: field,
// parameter, return, const, alias and impl types, and generic bounds.
TEST(RustDeepInput, TypesNestedFiftyThousandDeep) {
  constexpr std::size_t kDepth = 50000;
  // Each text nests through another type form: `Box` and `Cow` arguments, references, associated
  // type bindings, and boxes alternating with references around a trait object. The references
  // need no closing part.
  const std::string boxes = repeat("Box<", kDepth) + "u8" + repeat(">", kDepth);
  const std::string cows = repeat("Cow<", kDepth) + "str" + repeat(">", kDepth);
  const std::string refs = repeat("& ", kDepth) + "T";
  const std::string iters = repeat("impl Iterator<Item = ", kDepth) + "u8" + repeat(">", kDepth);
  const std::string dyns = repeat("Box<&", kDepth) + "dyn Write" + repeat(">", kDepth);
  const std::string cases[] = {
      "struct S { f: " + boxes + ", g: (" + cows + ", u8) }\n",
      "fn f(x: " + refs + ", y: " + dyns + ") -> " + iters + " {}\n",
      "const C: " + cows + " = 1;\nstatic D: " + refs + " = 1;\n",
      "impl Tr for " + refs + " {}\nimpl " + boxes + " { const E: " + boxes + " = 1; }\n",
      "fn f<T: " + boxes + ">(x: T) where T: " + iters + " {}\n",
      "struct P(" + dyns + ");\ntype A = " + iters + ";\n",
  };
  for (const std::string& text : cases) {
    on_small_stack([&] {
      const FileExtraction x = extract_deep(text, kDefaultItemHandlers);
      // Unlike modules and use trees, types this deep are reduced without a hole, so nothing is
      // reported as partial.
      EXPECT_EQ(x.file_symbols.status, ExtractStatus::complete()) << text.substr(0, 40);
    });
  }
}

}  // namespace
}  // namespace tolv::symbols::rust
