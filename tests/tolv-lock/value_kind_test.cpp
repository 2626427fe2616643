// The value-kind words the lock decoder shares with the other strict TOML readers.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

#include "tolv/toml/parse.hpp"
#include "tolv/toml/value_kind.hpp"

namespace tolv::toml {
namespace {

::toml::table parsed(std::string_view text) {
  auto root = tolv::toml::parse(text);
  EXPECT_TRUE(root.has_value()) << (root ? "" : root.error().message);
  return root ? std::move(*root) : ::toml::table{};
}

TEST(ValueKind, FoundTextsNameKindAndValue) {
  const ::toml::table root = parsed(
      "s = \"a\\\"b\\n\\u0001\"\ni = -1\nf = 12.5\ng = 1.0\nh = 1e300\nb = true\na = [1]\n"
      "t = {}\nd = 2024-01-31\nlt = 07:32:00.5\ndt = 1979-05-27T07:32:00.999999-07:00\n"
      "z = 1979-05-27 07:32:00Z\n");
  const std::pair<const char*, std::string> cases[] = {
      {"s", "string \"a\\\"b\\n\\u{1}\""},
      {"i", "integer `-1`"},
      {"f", "floating point `12.5`"},
      {"g", "floating point `1.0`"},
      {"h", "floating point `1" + std::string(300, '0') + ".0`"},
      {"b", "boolean `true`"},
      {"a", "sequence"},
      {"t", "map"},
      {"d", "string \"2024-01-31\""},
      {"lt", "string \"07:32:00.5\""},
      {"dt", "string \"1979-05-27T07:32:00.999999-07:00\""},
      {"z", "string \"1979-05-27T07:32:00Z\""},
  };
  for (const auto& [key, found] : cases) {
    EXPECT_EQ(found_text(*root.get(key), DateTimeAs::Text), found) << key;
  }
  EXPECT_EQ(found_text(*root.get("dt"), DateTimeAs::Map), "map");
  EXPECT_EQ(invalid_type(*root.get("a"), DateTimeAs::Map, "a string"),
            "invalid type: sequence, expected a string");
  EXPECT_EQ(float_text(-0.25), "-0.25");
  EXPECT_EQ(float_text(1e-7), "0.0000001");
  EXPECT_EQ(float_text(0.0), "0.0");
  EXPECT_EQ(float_text(123456.0), "123456.0");
  EXPECT_EQ(float_text(1.0 / 0.0), "inf");
}

TEST(ValueKind, VariantsReadFromStringsAndOneEntryTables) {
  static constexpr std::array<std::string_view, 4> kVariants = {"none", "advisory", "warn",
                                                                "error"};
  const ::toml::table root = parsed(
      "a = \"warn\"\nb = { error = {} }\nc = \"Warn\"\nd = { warn = \"x\" }\ne = 2024-01-31\n");
  auto a = read_variant(*root.get("a"), kVariants);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(*a, 2u);
  auto b = read_variant(*root.get("b"), kVariants);
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(*b, 3u);
  EXPECT_EQ(read_variant(*root.get("c"), kVariants).error().message,
            "unknown variant `Warn`, expected one of `none`, `advisory`, `warn`, `error`");
  EXPECT_EQ(read_variant(*root.get("d"), kVariants).error().message,
            "expected table, found string");
  EXPECT_EQ(read_variant(*root.get("e"), kVariants).error().message, "wanted string or table");
  static constexpr std::array<std::string_view, 2> kTwo = {"a", "b"};
  EXPECT_EQ(unknown_variant("c", kTwo), "unknown variant `c`, expected `a` or `b`");
}

}  // namespace
}  // namespace tolv::toml
