// What the start-up catalogues of the quorvel program hold: this test executable links
// the same components as the binary, whole, as the binary does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tolv/config/describe.hpp"
#include "tolv/directives/verbs.hpp"
#include "tolv/ir/capability.hpp"
#include "tolv/rules/registry.hpp"
#include "tolv/symbols/registry.hpp"

namespace {

// Vectors compare element by element, so a rule added, dropped or renamed in a linked component
// fails here until this list follows. The ids must stand in the order the registry returns them,
// which is ascending by text.
TEST(ProgramCatalogues, RuleRecordsDeclaredByEachComponentAreRegisteredAndValid) {
  const auto& registry = tolv::rules::RuleRegistry::global();
  EXPECT_TRUE(registry.validate().has_value());
  std::vector<std::string> ids;
  for (const auto* rule : registry.rules()) ids.emplace_back(rule->id);
  std::vector<std::string> expected = {"CFG001", "CI001", "CI003", "CI006", "CI007", "CI010", "CI014", "DSL001",
                                       "DSL002"};
  // Gives MDL000 to MDL021 without MDL018, 21 ids. The prefix carries the zero padding: 9 becomes
  // "MDL00" + "9", 10 becomes "MDL0" + "10".
  for (int n = 0; n <= 21; ++n) {
    if (n == 18) continue;
    expected.push_back((n < 10 ? "MDL00" : "MDL0") + std::to_string(n));
  }
  for (const char* id : {"PARSE001", "PERF001", "PROC001", "READ001"}) expected.push_back(id);
  for (int n = 1; n <= 11; ++n) expected.push_back((n < 10 ? "SYS00" : "SYS0") + std::to_string(n));
  for (const char* id : {"TOOL001", "TOOL002"}) expected.push_back(id);
  EXPECT_EQ(ids, expected);
}

// Tables and atoms are compared whole and in order, while other adapters may stand beside "qvrl".
// The verbs are only counted, so a new one fails the test but a renamed one does not.
TEST(ProgramCatalogues, TablesAtomsAdaptersAndDirectiveVerbs) {
  std::vector<std::string> tables;
  for (const auto& t : tolv::config::registered_table_descriptions()) tables.push_back(t.name);
  EXPECT_EQ(tables, (std::vector<std::string>{"check", "compute", "directives", "packs", "perf", "quorvel"}));

  std::vector<std::string> atoms;
  for (const auto* a : tolv::ir::capability_atoms()) atoms.emplace_back(a->name);
  EXPECT_EQ(atoms, (std::vector<std::string>{"exec", "fs.read", "fs.write", "net.connect", "net.listen"}));

  bool model_adapter = false;
  for (const auto* adapter : tolv::symbols::list_adapters()) model_adapter |= adapter->name() == "qvrl";
  EXPECT_TRUE(model_adapter);

  EXPECT_EQ(tolv::directives::directive_definitions().size(), 18u);
}

}  // namespace
