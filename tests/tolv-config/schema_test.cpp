/*
 * Checks how descriptions of tables and knobs turn into a JSON Schema document. The two builders
 * below make the descriptions, knob_schema is tested on a single knob, and config_schema on whole
 * sets of tables, where dotted names, repeated keys and shared definitions interact. Expectations
 * compare parsed JSON nodes, except for the empty root, which is compared as printed text.
 */
#include "tolv/config/schema.hpp"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using tolv::config::config_schema;
using tolv::config::knob_schema;
using tolv::config::KnobDescription;
using tolv::config::TableDescription;

KnobDescription knob(std::string key, std::string default_toml, json schema = {{"type", "x"}},
                     std::string description = "") {
  KnobDescription k;
  k.key = std::move(key);
  k.description = std::move(description);
  k.default_toml = std::move(default_toml);
  k.schema = std::move(schema);
  return k;
}

TableDescription table(std::string name, std::vector<KnobDescription> knobs = {},
                       std::string description = "") {
  TableDescription t;
  t.name = std::move(name);
  t.description = std::move(description);
  t.knobs = std::move(knobs);
  return t;
}

TEST(ConfigSchema, NoTablesGiveAnEmptyRootWithKeysInByteOrder) {
  EXPECT_EQ(config_schema(std::vector<TableDescription>{}).dump(),
            "{\"$schema\":\"https://json-schema.org/draft/2020-12/schema\","
            "\"additionalProperties\":false,\"properties\":{},\"type\":\"object\"}");
}

TEST(ConfigSchema, TableNodeCarriesItsKnobsAndDescriptionOnlyWhenNotEmpty) {
  // Table t has neither knobs nor description: its node still gets an empty properties object, but
  // no description member.
  auto root = config_schema({table("t", {}, ""), table("u", {knob("k", "1")}, "About u.")});
  EXPECT_EQ(
      root["properties"]["t"],
      (json{{"type", "object"}, {"properties", json::object()}, {"additionalProperties", false}}));
  EXPECT_EQ(root["properties"]["u"]["description"], "About u.");
  EXPECT_EQ(root["properties"]["u"]["properties"]["k"], (json{{"type", "x"}, {"default", 1}}));
}

TEST(KnobSchema, DefaultsConvertFromTomlOrAreLeftOut) {
  struct Case {
    const char* toml;
    json expected;
    // Tells a default of null apart from no default at all: "nan" yields a member holding null,
    // while empty or malformed TOML yields no member. Without it both would look alike, since
    // expected is null in either case.
    bool present;
  };
  const Case cases[] = {
      {"{}", json::object(), true},
      {"[]", json::array(), true},
      {"true", true, true},
      {"\"warn-unresolved\"", "warn-unresolved", true},
      {"12", 12, true},
      {"nan", nullptr, true},
      {"[\"a\", { b = 1.5 }]", json::array({"a", {{"b", 1.5}}}), true},
      {"", nullptr, false},
      {"[1,", nullptr, false},
      {"bare", nullptr, false},
  };
  for (const Case& c : cases) {
    json schema = knob_schema(knob("k", c.toml));
    ASSERT_EQ(schema.contains("default"), c.present) << c.toml;
    if (c.present) {
      EXPECT_EQ(schema["default"], c.expected) << c.toml;
    }
    EXPECT_EQ(schema["type"], "x") << "other members stay";
  }
}

TEST(KnobSchema, OwnDescriptionAndDefaultReplaceThoseOfTheValueSchema) {
  json given = {{"type", "x"}, {"description", "old"}, {"default", 0}};
  EXPECT_EQ(knob_schema(knob("k", "5", given, "new")),
            (json{{"type", "x"}, {"description", "new"}, {"default", 5}}));
  // An empty description and an empty default override nothing, so "old" and 0 survive from the
  // given schema.
  EXPECT_EQ(knob_schema(knob("k", "", given, "")), given);
  // A schema may be a bare boolean, which has no members to set, so it comes back unchanged and
  // the knob's description and default are dropped.
  EXPECT_EQ(knob_schema(knob("k", "5", json(true), "ignored")), json(true));
}

TEST(ConfigSchema, KnobKeysAreUsedWholeAndTheLaterOfTwoEqualKeysWins) {
  // The dot in a knob key does not nest, unlike the dot in a table name: "x.y" stays one property.
  auto root = config_schema({table("t", {knob("x.y", "1"), knob("k", "1"), knob("k", "2")})});
  const json& knobs = root["properties"]["t"]["properties"];
  EXPECT_TRUE(knobs.contains("x.y"));
  EXPECT_EQ(knobs["k"]["default"], 2);
}

TEST(ConfigSchema, DottedNamesNest) {
  auto alone = config_schema({table("a.b", {knob("k", "1")})});
  // Only two members, because a node made just to hold b lacks the additionalProperties: false
  // that a described table gets.
  EXPECT_EQ(alone["properties"]["a"].size(), 2u) << "an intermediate node has type and properties";
  EXPECT_EQ(alone["properties"]["a"]["type"], "object");
  EXPECT_TRUE(alone["properties"]["a"]["properties"]["b"]["properties"].contains("k"));

  // The nested table comes first; the outer table takes it over.
  auto merged = config_schema({table("a.b", {knob("k", "1")}), table("a", {knob("x", "1")}, "A.")});
  // Taking over must add to the node, not rebuild it: a gains its description and x while b,
  // placed there earlier, keeps its knob k.
  const json& a = merged["properties"]["a"];
  EXPECT_EQ(a["description"], "A.");
  EXPECT_TRUE(a["properties"].contains("x"));
  EXPECT_TRUE(a["properties"]["b"]["properties"].contains("k"));

  // A nested table takes the place of a knob of that name.
  auto replaced = config_schema({table("a", {knob("b", "1")}), table("a.b", {knob("k", "1")})});
  // The knob b would have had type "x" from the helper, so "object" proves that the table's node
  // replaced it.
  EXPECT_EQ(replaced["properties"]["a"]["properties"]["b"]["type"], "object");

  auto empty = config_schema({table("")});
  EXPECT_TRUE(empty["properties"].contains(""));
}

TEST(ConfigSchema, DefinitionsGatherUnderDefsOnlyWhenReferred) {
  KnobDescription with_ref =
      knob("k", "[]", {{"type", "array"}, {"items", {{"$ref", "#/$defs/D"}}}});
  // The definition travels with the knob that refers to it and ends up once at the root, where the
  // "#/$defs/D" reference resolves.
  with_ref.definitions["D"] = {{"type", "object"}};
  auto root = config_schema({table("t", {with_ref})});
  EXPECT_EQ(root["$defs"], (json{{"D", {{"type", "object"}}}}));
  EXPECT_FALSE(config_schema({table("t", {knob("k", "1")})}).contains("$defs"));
}

}  // namespace
