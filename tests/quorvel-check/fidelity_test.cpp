/*
 * Checks the words and rows that tell how well each language is understood: the parse status of a
 * model file, the capability level of an atom for a language, the split of an adapter identity,
 * and the report that joins them. The atoms declared at the top are registered during static
 * initialisation, before any test runs, and the tests then find them by name. Since they join the
 * same registry as the built-in atoms, expected sizes are taken from `capability_atoms()` and
 * never written as numbers.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvel/check/fidelity.hpp"
#include "tolv/ir/capability.hpp"

namespace quorvel::check {
namespace {

// Atoms of this test binary only, for the level words of one made-up language "t".
constexpr tolv::ir::AtomLanguage kSix[] = {{"t", 6}};
constexpr tolv::ir::AtomLanguage kZero[] = {{"t", 0}};
// Two entries for one language form a set of precisions. This pair and the next one show what a
// set yields when its members would give different words alone.
constexpr tolv::ir::AtomLanguage kThree[] = {{"t", 3}, {"t", 0}};
constexpr tolv::ir::AtomLanguage kZeroSix[] = {{"t", 6}, {"t", 0}};
constexpr tolv::ir::AtomLanguage kFive[] = {{"t", 5}};
const tolv::ir::CapabilityAtomDecl kSixDecl{"zz.six", kSix};
const tolv::ir::CapabilityAtomDecl kZeroDecl{"zz.zero", kZero};
const tolv::ir::CapabilityAtomDecl kThreeDecl{"zz.three", kThree};
const tolv::ir::CapabilityAtomDecl kZeroSixDecl{"zz.zerosix", kZeroSix};
const tolv::ir::CapabilityAtomDecl kFiveDecl{"zz.five", kFive};
// The registration objects refer to the declarations above. Objects of one source file are
// initialised in the order of their definition, so the declarations have to stay first.
const tolv::ir::CapabilityAtomRegistration kSixNode{kSixDecl};
const tolv::ir::CapabilityAtomRegistration kZeroNode{kZeroDecl};
const tolv::ir::CapabilityAtomRegistration kThreeNode{kThreeDecl};
const tolv::ir::CapabilityAtomRegistration kZeroSixNode{kZeroSixDecl};
const tolv::ir::CapabilityAtomRegistration kFiveNode{kFiveDecl};

TEST(ModelParseFidelity, StatusReasonAndHolesPerFile) {
  struct Case {
    std::string content;
    ModelRow row;
  };
  // A byte order mark makes a file opaque although its three bytes are valid UTF-8, just like the
  // stray `\xff`. Without the version line the file is refused. Broken syntax after a good version
  // line still counts as parsed, with each damaged spot counted: one backtick in each of two nodes
  // gives 2 holes.
  const std::vector<Case> cases = {
      {"\xEF\xBB\xBFquorvel = \"2\";\n", {"m.qvrl", "opaque", "not-utf8", 0}},
      {"quorvel = \"2\";\nnode a \xff;\n", {"m.qvrl", "opaque", "not-utf8", 0}},
      {"node a {}\n", {"m.qvrl", "refused", "missing-version", 0}},
      {"quorvel = \"2\";\nnode a { owns \"x/**\"; }\n", {"m.qvrl", "parsed", std::nullopt, 0}},
      {"quorvel = \"2\";\nnode a { ` }\nnode b { ` }\n", {"m.qvrl", "parsed", std::nullopt, 2}},
  };
  for (const Case& c : cases) EXPECT_EQ(model_parse_fidelity("m.qvrl", c.content), c.row) << c.content;
}

TEST(CapabilityLevel, PrecisionSetsMapToTheirWords) {
  // {6} alone is "not_applicable", but next to 0 it has no effect and the word is "lexical". {3,
  // 0} gives "typed", so 3 wins over 0. A language the atom doesn't list, or an unknown atom,
  // gives "none", which is kept apart from "not_applicable".
  EXPECT_EQ(capability_level("zz.six", "t"), "not_applicable");
  EXPECT_EQ(capability_level("zz.zero", "t"), "lexical");
  EXPECT_EQ(capability_level("zz.three", "t"), "typed");
  EXPECT_EQ(capability_level("zz.zerosix", "t"), "lexical");
  EXPECT_EQ(capability_level("zz.five", "t"), "lexical");
  EXPECT_EQ(capability_level("zz.six", "other"), "none");
  EXPECT_EQ(capability_level("no.such.atom", "t"), "none");

  // The map holds a word for every registered atom, not just those that list "t"; `fs.read` isn't
  // declared here and therefore shows up as "none".
  const auto words = adapter_capability_words("t");
  EXPECT_EQ(words.at("zz.six"), "not_applicable");
  EXPECT_EQ(words.at("fs.read"), "none");
  EXPECT_EQ(words.size(), tolv::ir::capability_atoms().size());
}

TEST(AdapterIdentity, SplitsAtTheFirstVersionMarker) {
  struct Case {
    const char* identity;
    const char* name;
    AdapterIdentity want;
  };
  // The version runs from the first `/v` marker to the next slash, so `other/v2/a/b` gives 2 and
  // drops the rest. Without a marker the whole text is the name and the version is "0". The
  // language name is appended for `tolv-symbols` but not for `other`, though both have text after
  // the version.
  const std::vector<Case> cases = {
      {"tolv-symbols/v15/tree-sitter-rust-0.24.0", "rust", {"tolv-symbols/rust", "15"}},
      {"quorvel-model/v1", "qvrl", {"quorvel-model", "1"}},
      {"plain-identity", "x", {"plain-identity", "0"}},
      {"other/v2/a/b", "x", {"other", "2"}},
  };
  for (const Case& c : cases) {
    const AdapterIdentity got = split_adapter_identity(c.identity, c.name);
    EXPECT_EQ(got.adapter, c.want.adapter) << c.identity;
    EXPECT_EQ(got.version, c.want.version) << c.identity;
  }
}

TEST(FidelityReport, OneRowPerAdapterThatTookPartInNameOrderAndQvrlAlways) {
  // With no files counted there is still the `qvrl` row, and it carries the rules that don't
  // apply.
  const auto empty = fidelity_report({}, {"SYS004", "SYS009"});
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0]["language"], "qvrl");
  EXPECT_EQ(empty[0]["adapter"], "quorvel-model");
  EXPECT_EQ(empty[0]["not_applicable_rules"], nlohmann::json({"SYS004", "SYS009"}));

  const auto rows = fidelity_report({{"yaml", 2}, {"opaque", 1}, {"markdown", 1}, {"rust", 3}}, {"SYS004"});
  std::vector<std::string> names;
  for (const auto& row : rows) names.push_back(row["language"]);
  EXPECT_EQ(names, (std::vector<std::string>{"markdown", "opaque", "qvrl", "rust", "yaml"}));
  for (const auto& row : rows) {
    if (row["language"] != "qvrl") {
      // The other rows hold an empty array, not null or a missing key, so a reader can iterate
      // without a check.
      EXPECT_EQ(row["not_applicable_rules"], nlohmann::json::array());
    }
    EXPECT_EQ(row["capabilities"].size(), tolv::ir::capability_atoms().size());
  }
  // Indexes 1 and 3 rely on the name order checked above: markdown, opaque, qvrl, rust, yaml.
  const auto& opaque = rows[1];
  EXPECT_EQ(opaque["level"], "F0");
  for (const auto& [atom, word] : opaque["capabilities"].items()) EXPECT_EQ(word, "none") << atom;
  EXPECT_EQ(rows[3]["adapter"], "tolv-symbols/rust");
  // Every object of the document lists its keys in byte order.
  EXPECT_EQ(rows[0].dump().rfind("{\"adapter\":", 0), 0u);
}

}  // namespace
}  // namespace quorvel::check
