/*
 * Pins the MDL rule records as data: which ids reach the global tolv registry, what each record's
 * shared fields, severity, slug and help text hold, and that three capability atoms are declared
 * for Rust and Python. The tests read two views, the registry and the catalogue returned by
 * mdl_rule_catalogue(), and the first test ties them together by address. Nothing here registers a
 * rule, so the records must be present by the time global() returns the registry. Expected values
 * are written out by hand, so a deliberate change to a record has to be repeated here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "quorvel/model/rule_defs.hpp"
#include "tolv/ir/capability.hpp"
#include "tolv/rules/registry.hpp"

namespace quorvel::model {
namespace {

using tolv::rules::Severity;

TEST(MdlRuleRecords, TwentyOneRecordsWithoutMdl018ReachTheRegistry) {
  const tolv::rules::RuleRegistry& registry = tolv::rules::RuleRegistry::global();
  std::vector<std::string> ids;
  // Filtering on the family keeps the check independent of records from other families. Ids are
  // collected in registry order, so the comparison below also fails on a duplicate or a misplaced
  // record.
  for (const tolv::rules::RuleDef* rule : registry.rules()) {
    if (rule->family == "MDL") ids.emplace_back(rule->id);
  }
  std::vector<std::string> expected;
  for (int n = 0; n <= 21; ++n) {
    if (n == 18) continue;
    // The prefix carries the zero padding: 7 gives MDL00 plus 7, and 12 gives MDL0 plus 12.
    expected.push_back((n < 10 ? "MDL00" : "MDL0") + std::to_string(n));
  }
  EXPECT_EQ(ids, expected);
  EXPECT_EQ(registry.lookup("MDL018"), nullptr);
  EXPECT_TRUE(registry.validate().has_value());
  for (const tolv::rules::RuleDef& rule : mdl_rule_catalogue()) {
    // Compares addresses, not contents: the registry has to point at the catalogue's own records,
    // and a copy with equal fields would fail.
    EXPECT_EQ(registry.lookup(rule.id), &rule) << rule.id;
  }
}

TEST(MdlRuleRecords, SharedFieldsSeveritiesAndHelpTexts) {
  const std::vector<std::string> warnings = {"MDL005", "MDL010", "MDL012", "MDL019"};
  const std::vector<std::string> advisories = {"MDL015", "MDL017"};
  for (const tolv::rules::RuleDef& rule : mdl_rule_catalogue()) {
    SCOPED_TRACE(std::string(rule.id));
    EXPECT_EQ(rule.family, "MDL");
    EXPECT_EQ(rule.product, "quorvel");
    EXPECT_EQ(rule.version, "2.0.0");
    EXPECT_EQ(rule.module_path, "quorvel_model::rule_defs");
    EXPECT_EQ(rule.polarity, tolv::rules::Polarity::PPlus);
    EXPECT_FALSE(rule.must_measure);
    EXPECT_EQ(rule.rule_version, 1u);
    EXPECT_EQ(rule.flags, (std::array<std::uint8_t, 3>{0, 1, 1}));
    EXPECT_TRUE(rule.slug.starts_with("mdl-"));
    const std::string id(rule.id);
    // Error is the fallback, so a rule with another severity must be named in one of the two lists
    // above.
    Severity expected = Severity::Error;
    if (std::find(warnings.begin(), warnings.end(), id) != warnings.end())
      expected = Severity::Warn;
    if (std::find(advisories.begin(), advisories.end(), id) != advisories.end()) {
      expected = Severity::Advisory;
    }
    EXPECT_EQ(rule.default_severity, expected);
    // The help is the summary, an empty line and the guidance.
    const std::string help(rule.help);
    // The offsets below rely on this prefix, so a mismatch ends the test at the first bad rule.
    // Adding 2 skips the two newlines; the guidance after them must be non-empty and stay on one
    // line.
    ASSERT_TRUE(help.starts_with(std::string(rule.summary) + "\n\n"));
    EXPECT_GT(help.size(), rule.summary.size() + 2);
    EXPECT_EQ(help.find('\n', rule.summary.size() + 2), std::string::npos);
  }
}

TEST(MdlRuleRecords, SlugsInIdOrder) {
  std::vector<std::string> slugs;
  for (const tolv::rules::RuleDef& rule : mdl_rule_catalogue()) slugs.emplace_back(rule.slug);
  // List position equals the id number only up to MDL017. As MDL018 is absent, index 18 belongs to
  // MDL019 and index 20 to MDL021.
  EXPECT_EQ(slugs, (std::vector<std::string>{"mdl-syntax",
                                             "mdl-duplicate-entity",
                                             "mdl-unresolved-include",
                                             "mdl-include-cycle",
                                             "mdl-unknown-pack",
                                             "mdl-selector-no-file",
                                             "mdl-unresolved-ref",
                                             "mdl-version",
                                             "mdl-field",
                                             "mdl-type",
                                             "mdl-selector-empty-by-construction",
                                             "mdl-module",
                                             "mdl-deprecated-name",
                                             "mdl-exception",
                                             "mdl-vmodel",
                                             "mdl-shadow",
                                             "mdl-unknown-atom",
                                             "mdl-duplicate-clause",
                                             "mdl-orphan-file",
                                             "mdl-include-outside",
                                             "mdl-no-root"}));
}

TEST(MdlRuleRecords, SampleRecordsCharacterForCharacter) {
  const auto& registry = tolv::rules::RuleRegistry::global();
  const tolv::rules::RuleDef* mdl010 = registry.lookup("MDL010");
  ASSERT_NE(mdl010, nullptr);
  EXPECT_EQ(mdl010->slug, "mdl-selector-empty-by-construction");
  EXPECT_EQ(mdl010->help,
            "A selector that cannot match anything whatever the repository holds.\n\n"
            "For example `lang(rust) & lang(python)` or `a & !a`.");
  const tolv::rules::RuleDef* mdl020 = registry.lookup("MDL020");
  ASSERT_NE(mdl020, nullptr);
  EXPECT_EQ(mdl020->slug, "mdl-include-outside");
  EXPECT_EQ(mdl020->help,
            "An include names a file above the including file's directory without the `outside` "
            "marker.\n\nLocation mirrors hierarchy: an include may name only files at or below "
            "the directory of the including file, globs included. Write `include "
            "\"../shared/x.qvrl\" outside;` when climbing out is intended.");
}

TEST(ModelCapabilityAtoms, FsReadNetListenAndExecAreKnownToRustAndPython) {
  for (const char* name : {"fs.read", "net.listen", "exec"}) {
    SCOPED_TRACE(name);
    const tolv::ir::CapabilityAtomDecl* atom = tolv::ir::find_capability_atom(name);
    ASSERT_NE(atom, nullptr);
    // Guards the indexing below. The order, Rust before Python, is part of the expectation.
    ASSERT_EQ(atom->languages.size(), 2u);
    EXPECT_EQ(atom->languages[0].language, "rust");
    EXPECT_EQ(atom->languages[0].precision, 0u);
    EXPECT_EQ(atom->languages[1].language, "python");
    EXPECT_EQ(atom->languages[1].precision, 0u);
  }
}

}  // namespace
}  // namespace quorvel::model
