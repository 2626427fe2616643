/*
 * Feeds the model parser thousands of pseudo-random texts and checks structural invariants of the
 * result instead of exact output. Each text starts with a valid version header, so the file must
 * come back as Parsed however broken the rest is. The first text that violates an invariant is
 * printed and ends the run.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "quorvel/model/parse.hpp"

namespace quorvel::model {
namespace {

// Checks that hold for every parsed file, whatever its text.
void expect_well_formed(const ParsedFile& file) {
  const std::uint64_t size = file.text.size();
  for (const QvrlDiagnostic& d : file.diagnostics) {
    EXPECT_LE(d.span.start, d.span.end) << d.message;
    EXPECT_LE(d.span.end, size) << d.message;
  }
  // Holes may be counted without being recorded, but not the other way round.
  EXPECT_GE(file.num_holes, file.holes.size());
  std::size_t attached = file.docs.leading.size();
  for (const auto& [anchor, indices] : file.docs.by_anchor) {
    EXPECT_GT(anchor, 0u);
    attached += indices.size();
  }
  // Each comment is attached once, either as leading or under a nonzero anchor, so the totals must
  // agree. A lost or doubly attached comment breaks the sum.
  EXPECT_EQ(attached, file.comments.size());
  std::uint64_t last_end = 0;
  for (const MdlItem& item : file.items) {
    // Items stay in source order without overlap, though one may start exactly where the previous
    // ended.
    EXPECT_LE(last_end, item.span.start);
    EXPECT_LE(item.span.start, item.span.end);
    EXPECT_LE(item.span.end, size);
    last_end = item.span.end;
  }
}

// Random soups of model fragments after a valid header: every recovery path gets
// exercised and none may crash, loop or produce spans outside the text.
TEST(ModelParserRobustness, RandomFragmentSoupsParseIntoWellFormedFiles) {
  const std::vector<std::string> fragments = {
      "node ",    "flow ",   "boundary ",  "namespace ", "extend ", "include ",   "accept ",
      "defer ",   "a",       "b.c",        "::d",        "{",       "}",          "(",
      ")",        "[",       "]",          ";",          ",",       ":",          "->",
      "<=",       "=",       "\"s\"",      "\"u",        "30 s",    "7",          "2024-01-01",
      "kind x",   "owns ",   "may ",       "because",    "on ",     "satisfies ", "attr ",
      "// c\n",   "/// d\n", "/* e */",    "/* f",       "\n",      " ",          "#",
      "endorse ", "when ",   "transport ", "evidence ",  "tests ",  "ref ",       "bound ",
      "\xC3\xA9", "\\",      "!",          "&",          "|",       "baseline ",  "part of ",
  };
  // The fixed seed repeats the same inputs on each run with a given standard library.
  std::mt19937 rng(20261215);
  std::uniform_int_distribution<std::size_t> pick(0, fragments.size() - 1);
  std::uniform_int_distribution<int> length(0, 60);
  for (int round = 0; round < 3000; ++round) {
    std::string text = "quorvel = \"2\";\n";
    if (round % 2 == 0) text += "module m;\n";
    const int n = length(rng);
    // Pieces are joined without a separator, so tokens can merge: "a" followed by "b.c" reads as
    // "ab.c".
    for (int i = 0; i < n; ++i) text += fragments[pick(rng)];
    const ParsedFile file = parse_model_file("soup.qvrl", text);
    ASSERT_EQ(file.state.kind, ModelFileStateKind::Parsed) << text;
    expect_well_formed(file);
    // The helper's EXPECT checks do not stop the loop, so this does, and adds the input they lack.
    if (testing::Test::HasFailure()) {
      ADD_FAILURE() << "input: " << text;
      return;
    }
  }
}

}  // namespace
}  // namespace quorvel::model
