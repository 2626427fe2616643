/*
 * Checks the strict JSON reader, which adds a nesting limit and a ban on repeated keys to plain
 * parsing, and the typed readers that turn a parsed value into a string or number. Failures come
 * back as error values, and the tests compare their wording.
 */
#include <gtest/gtest.h>

#include <string>

#include "tolv/check/json_reader.hpp"

namespace tolv::check {
namespace {

TEST(StrictJson, RefusesRepeatedKeysDeepNestingAndTrailingText) {
  struct Case {
    std::string text;
    std::string error;  // empty: accepted
  };
  // With a limit of 4, four nested arrays pass and a fifth is refused. Keys must be unique within
  // one object only, so an inner `a` below an outer `a` is accepted.
  const std::vector<Case> cases = {
      {R"({"a":1,"b":[1,2]})", ""},
      {"[1]  \n\t", ""},
      {R"({"a":1,"a":2})", "duplicate field `a`"},
      {R"([{"a":{"a":1}}])", ""},
      {"[[[[1]]]]", ""},
      {"[[[[[1]]]]]", "nesting deeper than 4 levels"},
      {"[1] x", "at line 1 column 5"},
      {"[1,\n2,\n]", "at line 3 column 1"},
      {"\"\xff\"", "at line 1"},
  };
  for (const Case& c : cases) {
    auto value = read_strict_json(c.text, 4);
    if (c.error.empty()) {
      EXPECT_TRUE(value) << c.text << ": " << value.error().display();
    } else {
      ASSERT_FALSE(value) << c.text;
      EXPECT_NE(value.error().display().find(c.error), std::string::npos) << value.error().display();
    }
  }
}

TEST(StrictJson, DepthOfAMillionBracketsIsRefusedWithoutRecursion) {
  // The brackets are never closed, so getting the depth error shows that the limit stops reading
  // before the missing end is noticed.
  const std::string deep(1'000'000, '[');
  auto value = read_strict_json(deep, 5);
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().message, "nesting deeper than 5 levels");
}

TEST(StrictJson, TypedReadsNameWhatWasFoundAndWanted) {
  using nlohmann::json;
  EXPECT_EQ(json_string(json(5)).error().message, "invalid type: integer `5`, expected a string");
  // One above the largest u32; 4294967295 below is the last accepted value.
  EXPECT_EQ(json_u32(json(4294967296ull)).error().message, "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(json_u32(json(-1)).error().message, "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(*json_u32(json(4294967295ull)), 4294967295u);
  EXPECT_EQ(json_u32(json("x")).error().message, "invalid type: string \"x\", expected u32");
  EXPECT_EQ(json_invalid_type(json::object(), "a sequence").message, "invalid type: map, expected a sequence");
  EXPECT_EQ(json_invalid_type(json(1.5), "x").message, "invalid type: floating point `1.5`, expected x");
  EXPECT_EQ(json_required(json::object(), "rule").error().message, "missing field `rule`");
}

}  // namespace
}  // namespace tolv::check
