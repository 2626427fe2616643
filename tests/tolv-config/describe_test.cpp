/*
 * Checks how knob defaults are written as inline TOML, how table descriptions are built and
 * listed, and that a faulty declaration ends the process. Defaults and tables are declared in
 * code, so such a fault stops the program instead of coming back as an error to handle.
 */
#include "tolv/config/describe.hpp"

#include <gtest/gtest.h>

#include <toml++/toml.h>

#include "tolv/config/compute.hpp"
#include "tolv/config/schema.hpp"

namespace {

using tolv::config::default_toml_text;

TEST(DefaultTomlText, WritesInlineValuesThatReadBack) {
  EXPECT_EQ(default_toml_text("warn-unresolved"), "\"warn-unresolved\"");
  EXPECT_EQ(default_toml_text(std::uint64_t{12}), "12");
  EXPECT_EQ(default_toml_text(false), "false");
  EXPECT_EQ(default_toml_text(std::vector<std::string>{}), "[]");
  EXPECT_EQ(default_toml_text(std::vector<std::string>{"design/model.qvrl"}),
            "[\"design/model.qvrl\"]");
  EXPECT_EQ(default_toml_text(std::map<std::string, std::string>{}), "{}");
  // The key with a space needs quotes, while the plain key R stays bare.
  EXPECT_EQ((default_toml_text(
                std::map<std::string, std::map<std::string, std::string>>{{"a b", {{"R", "x"}}}})),
            "{ \"a b\" = { R = \"x\" } }");

  // Holds a quote, a backslash, a tab, a line feed, two control bytes and a two-byte character.
  // Reading the text back tests the meaning and leaves the choice of escapes open.
  const std::string awkward = "q\"b\\t\tn\ne\x1b\x7f\xc3\xa9";
  auto table = toml::parse("v = " + default_toml_text(awkward));
  EXPECT_EQ(table["v"].value<std::string>(), awkward);
}

TEST(DefaultTomlText, UnrepresentableIntegerIsADeclarationDefect) {
  // 2^63 is one more than TOML's largest signed 64-bit integer.
  EXPECT_DEATH(default_toml_text(std::uint64_t{9223372036854775808ull}),
               "config default is not representable as TOML: ");
}

TEST(TableDescription, EveryRequestBuildsASeparateDescription) {
  auto first = tolv::config::ComputeKnobs::describe();
  auto second = tolv::config::ComputeKnobs::describe();
  // If both calls returned one shared object, this change would show up in second.
  first.knobs[0].description = "changed";
  EXPECT_NE(second.knobs[0].description, "changed");
}

TEST(RegisteredTables, DescriptionsComeSortedByName) {
  auto tables = tolv::config::registered_table_descriptions();
  ASSERT_FALSE(tables.empty());
  EXPECT_TRUE(std::is_sorted(tables.begin(), tables.end(),
                             [](const auto& a, const auto& b) { return a.name < b.name; }));
}

TEST(PlaceTable, DottedNameThroughAKnobIsAProgramDefect) {
  tolv::config::TableDescription outer;
  outer.name = "a";
  // Here a.b is an integer knob, a leaf, so the schema has no properties under it in which a.b.c
  // could be placed.
  outer.knobs.push_back({"b", "", "1", {{"type", "integer"}}, nlohmann::json::object(), false});
  tolv::config::TableDescription inner;
  inner.name = "a.b.c";
  EXPECT_DEATH(tolv::config::config_schema({outer, inner}),
               "internal error: entered unreachable code: parent nodes are built with properties");
}

}  // namespace
