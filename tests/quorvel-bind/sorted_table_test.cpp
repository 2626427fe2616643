/*
 * Exercises a string-keyed sorted table that stores its entries in several runs but must read as
 * one ordered map. Tables are built from unordered pairs or from ready runs, then changed one key
 * at a time, and compared as a list of "key=value" texts in iteration order. Lookup, iteration and
 * equality have to give the same answers however the entries are split into runs.
 */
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
  // "a:" is a prefix of "a::x" and sorts between two stored keys, so a lookup that stopped at the
  // nearest key would wrongly count it.
  EXPECT_EQ(table.count("a:"), 0U);
  EXPECT_EQ(table.find("bb"), table.end());
  EXPECT_EQ(table.find(""), table.end());
  EXPECT_THROW((void)table.at("d"), std::out_of_range);
  EXPECT_EQ(SortedTable<int>::of({}), SortedTable<int>());
}

TEST(SortedTable, RunsReadAsOneTableInKeyOrder) {
  // The runs are sorted and follow one another in key order. Run 1 stays empty, so iteration and
  // lookup have to step over it.
  std::vector<SortedTable<int>::Run> runs(4);
  runs[0] = {{"a", 1}, {"b", 2}};
  runs[2] = {{"c", 3}};
  runs[3] = {{"d", 4}, {"e", 5}};
  SortedTable<int> table(std::move(runs));
  EXPECT_EQ(table.size(), 5U);
  EXPECT_EQ(keys_of(table), (std::vector<std::string>{"a=1", "b=2", "c=3", "d=4", "e=5"}));
  for (const char* key : {"a", "b", "c", "d", "e"}) EXPECT_EQ(table.find(key)->first, key);
  for (const char* key : {"", "0", "bb", "c0", "f"}) EXPECT_FALSE(table.contains(key)) << key;
  // Changes between and around runs keep the order; a run emptied goes.
  EXPECT_TRUE(table.emplace("0", 0));
  EXPECT_TRUE(table.emplace("bb", 6));
  EXPECT_TRUE(table.emplace("f", 7));
  // "c" is the sole entry of its run, so this erase leaves that run empty.
  EXPECT_EQ(table.erase("c"), 1U);
  EXPECT_EQ(keys_of(table), (std::vector<std::string>{"0=0", "a=1", "b=2", "bb=6", "d=4", "e=5", "f=7"}));
  // Equality looks at the entries and not at the runs, as the two tables were built in different
  // ways.
  EXPECT_EQ(table, SortedTable<int>::of({{"f", 7}, {"e", 5}, {"d", 4}, {"bb", 6}, {"b", 2}, {"a", 1}, {"0", 0}}));
  EXPECT_NE(table, SortedTable<int>::of({{"a", 1}}));
}

TEST(SortedTable, SingleChangesKeepTheOrderAsAMapsWould) {
  SortedTable<int> table;
  EXPECT_TRUE(table.emplace("m", 1));
  EXPECT_FALSE(table.emplace("m", 2));  // the first stays, as a map's emplace keeps it
  EXPECT_TRUE(table.insert_or_assign("a", 3));
  EXPECT_FALSE(table.insert_or_assign("a", 4));
  // A missing key starts from zero, so z becomes 5 and then 10 after the doubling; m goes from 1
  // to 11.
  table["z"] += 5;
  table["m"] += 10;
  table.at("z") *= 2;
  EXPECT_EQ(keys_of(table), (std::vector<std::string>{"a=4", "m=11", "z=10"}));
  EXPECT_EQ(table.erase("m"), 1U);
  EXPECT_EQ(table.erase("m"), 0U);
  EXPECT_EQ(keys_of(table), (std::vector<std::string>{"a=4", "z=10"}));
  std::vector<SortedTable<int>::Run> taken = std::move(table).release();
  EXPECT_EQ(taken.size(), 1U);
  EXPECT_TRUE(table.empty());  // NOLINT(bugprone-use-after-move): release empties the table
}

}  // namespace
}  // namespace quorvel::bind
