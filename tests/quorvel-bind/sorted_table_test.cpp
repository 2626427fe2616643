#include "quorvel/bind/sorted_table.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace quorvel::bind {
namespace {

std::vector<std::string> keys_of(const SortedTable<int>& table) {
  std::vector<std::string> out;
  for (const auto& [key, value] : table) out.push_back(key.str() + "=" + std::to_string(value));
  return out;
}

TEST(SortedTable, BuiltFromAnyOrderKeepsTheLastOfEachKeyAndReadsLikeAMap) {
  const SortedTable<int> table =
      SortedTable<int>::of({{"b", 1}, {"a::x", 2}, {"b", 3}, {"a", 4}, {"a::x", 5}, {"c", 6}});
  EXPECT_EQ(keys_of(table), (std::vector<std::string>{"a=4", "a::x=5", "b=3", "c=6"}));
  EXPECT_EQ(table.at("b"), 3);
  EXPECT_TRUE(table.contains("a::x"));
  EXPECT_EQ(table.count("a:"), 0U);
  EXPECT_EQ(table.find("bb"), table.end());
  EXPECT_EQ(table.find(""), table.end());
  EXPECT_THROW((void)table.at("d"), std::out_of_range);
  EXPECT_EQ(SortedTable<int>::of({}), SortedTable<int>());
}

TEST(SortedTable, SingleChangesKeepTheOrderAsAMapsWould) {
  SortedTable<int> table;
  EXPECT_TRUE(table.emplace("m", 1).second);
  EXPECT_FALSE(table.emplace("m", 2).second);  // the first stays, as a map's emplace keeps it
  EXPECT_TRUE(table.insert_or_assign("a", 3).second);
  EXPECT_FALSE(table.insert_or_assign("a", 4).second);
  table["z"] += 5;
  table["m"] += 10;
  table.at("z") *= 2;
  EXPECT_EQ(keys_of(table), (std::vector<std::string>{"a=4", "m=11", "z=10"}));
  EXPECT_EQ(table.erase("m"), 1U);
  EXPECT_EQ(table.erase("m"), 0U);
  EXPECT_EQ(keys_of(table), (std::vector<std::string>{"a=4", "z=10"}));
  std::vector<SortedTable<int>::value_type> taken = std::move(table).release();
  EXPECT_EQ(taken.size(), 2U);
  EXPECT_TRUE(table.empty());  // NOLINT(bugprone-use-after-move): release empties the table
}

}  // namespace
}  // namespace quorvel::bind
