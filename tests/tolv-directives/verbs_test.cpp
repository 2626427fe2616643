/*
 * Guards the tables that the directive code registers at startup: verb definitions, the
 * `directives` config table and the rule records. The lists are written out in full, so adding,
 * removing or renaming an entry needs a matching change here. One test also loads real config from
 * a temporary directory, to show how defaults, overrides and bad input are handled.
 */
#include "tolv/directives/verbs.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/temp_dir.hpp"
#include "tolv/config/describe.hpp"
#include "tolv/directives/rules.hpp"
#include "tolv/rules/registry.hpp"

namespace tolv::directives {
namespace {

// Joins namespace and verb as `nerl:accept` and keeps the order of the input, so the caller's
// sorting is tested too.
std::vector<std::string> names(const std::vector<const DirectiveEntry*>& entries) {
  std::vector<std::string> out;
  for (const auto* e : entries) {
    out.push_back(std::string(e->definition.ns) + ":" + std::string(e->definition.verb));
  }
  return out;
}

TEST(DirectiveDefinitions, ListsTheEighteenVerbsSorted) {
  const std::vector<std::string> expected = {
      "nerl:accept",    "nerl:calls",   "nerl:core",    "nerl:defer", "nerl:dispatcher",
      "nerl:doc",       "nerl:effects", "nerl:honest",  "nerl:hook",  "nerl:idempotent",
      "nerl:invariant", "nerl:pure",    "nerl:shell",   "nerl:tests", "nerl:ticket",
      "nerl:todo",      "nerl:trusted", "quorvel:binds"};
  EXPECT_EQ(names(directive_definitions()), expected);
  // The registry itself holds them newest first: binds was registered last.
  const auto raw = base::StartupRegistry<DirectiveEntry>::entries();
  ASSERT_EQ(raw.size(), 18u);
  EXPECT_EQ(raw.front()->definition.verb, "binds");
  EXPECT_EQ(raw.back()->definition.verb, "ticket");
}

TEST(DirectiveDefinitions, ArgumentShapesAreConsistent) {
  std::vector<std::string> rest_verbs;
  std::vector<std::string> ticket_args;
  for (const DirectiveEntry* e : directive_definitions()) {
    ASSERT_NE(e->validate, nullptr);
    for (std::size_t i = 0; i < e->definition.args.size(); ++i) {
      const ArgSpec& spec = e->definition.args[i];
      // A positional argument has no key, and a keyed one uses its name as its key, so an error
      // naming the argument also names what to type.
      if (spec.positional) {
        EXPECT_TRUE(spec.key.empty()) << e->definition.verb;
      } else {
        EXPECT_EQ(spec.key, spec.name) << e->definition.verb;
      }
      if (spec.rest_of_line) {
        // An argument that takes the rest of the line must be the last, since nothing would be
        // left for one after it.
        EXPECT_EQ(i + 1, e->definition.args.size()) << e->definition.verb;
        rest_verbs.emplace_back(e->definition.verb);
      }
      if (spec.ticket_id) {
        ticket_args.push_back(std::string(e->definition.verb) + "." + std::string(spec.name));
      }
    }
  }
  // Both lists follow the sorted order of the verbs, not the order of registration.
  EXPECT_EQ(rest_verbs, (std::vector<std::string>{"calls", "effects", "todo"}));
  EXPECT_EQ(ticket_args, (std::vector<std::string>{"defer.ticket", "ticket.id", "todo.id"}));
}

TEST(DirectivesTable, IsRegisteredWithItsKnobAndDefault) {
  const auto tables = config::registered_table_descriptions();
  const auto it = std::find_if(tables.begin(), tables.end(),
                               [](const auto& t) { return t.name == "directives"; });
  ASSERT_NE(it, tables.end());
  EXPECT_EQ(it->description,
            "Which directive namespaces are honoured (code-model section 4, decision D63).");
  EXPECT_TRUE(it->materialize);
  ASSERT_EQ(it->knobs.size(), 1u);
  const auto& knob = it->knobs[0];
  EXPECT_EQ(knob.key, "namespaces");
  EXPECT_EQ(knob.description,
            "Comment namespaces the scanner reads; comments in any other are ignored.");
  // This is TOML text for the description, kept apart from the list that `default_namespaces()`
  // returns; the two need to agree.
  EXPECT_EQ(knob.default_toml, R"(["nerl", "quorvel", "vesko"])");
  EXPECT_EQ(knob.schema, (nlohmann::json{{"type", "array"}, {"items", {{"type", "string"}}}}));
}

TEST(DirectivesTable, LoadsDefaultsOverridesAndRefusesUnknownKeys) {
  tolv::testing::TempDir dir;
  // No config file exists yet, and that is not an error: the defaults apply.
  auto loaded = load_directives_config(dir.path(), "quorvel");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->namespaces, default_namespaces());

  // A configured list replaces the defaults instead of adding to them, so `nerl` is no longer
  // honoured.
  dir.write("quorvel.toml", "[directives]\nnamespaces = [\"quorvel\"]\n");
  loaded = load_directives_config(dir.path(), "quorvel");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->namespaces, std::vector<std::string>{"quorvel"});

  // The key lacks its final `s`. It is refused instead of silently leaving the defaults in force,
  // and the error mentions the correct key.
  dir.write("quorvel.toml", "[directives]\nnamespace = [\"quorvel\"]\n");
  loaded = load_directives_config(dir.path(), "quorvel");
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.error().display().find("namespaces"), std::string::npos)
      << loaded.error().display();

  // A bare string is not accepted as a list of one.
  dir.write("quorvel.toml", "[directives]\nnamespaces = \"quorvel\"\n");
  EXPECT_FALSE(load_directives_config(dir.path(), "quorvel"));
}

TEST(DirectiveRules, AreRegisteredWithTheirRecords) {
  const auto& registry = rules::RuleRegistry::global();
  for (const rules::RuleDef* def : {&kParse001, &kDsl001, &kDsl002}) {
    // Compares addresses, so the registry must hand back the very object that was defined, not an
    // equal copy.
    EXPECT_EQ(registry.lookup(def->id), def) << def->id;
    EXPECT_EQ(def->product, "nerl");
    EXPECT_EQ(def->module_path, "tolv_directives::rules");
    EXPECT_EQ(def->default_severity, rules::Severity::Error);
    // The help text repeats the summary as its first paragraph, so a change to one must be made in
    // both.
    EXPECT_TRUE(def->help.starts_with(std::string(def->summary) + "\n\n")) << def->id;
    EXPECT_TRUE(rules::parse_rule_id(def->id));
  }
  EXPECT_EQ(kParse001.slug, "malformed-directive");
  EXPECT_EQ(kDsl001.slug, "unknown-directive-verb");
  EXPECT_EQ(kDsl002.slug, "abbreviated-ticket-id");
  EXPECT_TRUE(kParse001.help.ends_with("`key=\"quoted value\"` pairs."));
  EXPECT_TRUE(registry.validate());
}

}  // namespace
}  // namespace tolv::directives
