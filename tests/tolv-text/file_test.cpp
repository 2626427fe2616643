/*
 * Pins the behaviour of the path table, the path-keyed map and the 32-bit offset types. The table
 * cases intern paths, then look them up by path and by id: ids count up from 0 in first-seen
 * order, a known path gets its old id back, and a lookup adds nothing. The range cases build start
 * and end offsets in several ways and check which ones clamp bad input and which stop the program.
 */
#include "tolv/text/file.hpp"

#include <gtest/gtest.h>

namespace tolv::text {
namespace {

TEST(FileTable, IssuesIdsInFirstSeenOrderAndReusesThem) {
  FileTable table;
  EXPECT_EQ(table.intern_file("a\\b"), FileId(0));
  EXPECT_EQ(table.intern_file("a/b"), FileId(1));  // bytes differ: another file
  EXPECT_EQ(table.intern_file("c"), FileId(2));
  EXPECT_EQ(table.intern_file("a\\b"), FileId(0));
  EXPECT_EQ(table.size(), 3u);
  EXPECT_EQ(table.paths(), (std::vector<std::string>{"a\\b", "a/b", "c"}));
}

TEST(FileTable, PathAnswersOnlyForIssuedIds) {
  FileTable table;
  table.intern_file("src/x.rs");
  EXPECT_EQ(table.path(FileId(0)), std::optional<std::string_view>("src/x.rs"));
  EXPECT_EQ(table.path(FileId(1)), std::nullopt);
}

TEST(FileTable, FindDoesNotIntern) {
  FileTable table;
  table.intern_file("a");
  EXPECT_EQ(table.find("a"), std::optional<FileId>(FileId(0)));
  EXPECT_EQ(table.find("b"), std::nullopt);
  EXPECT_EQ(table.size(), 1u);
}

TEST(FileTable, PathsAreNotNormalised) {
  FileTable table;
  const FileId a = table.intern_file("./a");
  const FileId b = table.intern_file("a");
  const FileId c = table.intern_file("A");
  const FileId d = table.intern_file("a/");
  EXPECT_NE(a, b);
  EXPECT_NE(b, c);
  EXPECT_NE(b, d);
  EXPECT_EQ(table.size(), 4u);
}

TEST(FileTable, ManyPathsKeepTheirIdsAcrossGrowthAndCopies) {
  // Enough paths to grow the index many times, with and without a reserve; short and
  // long paths, and paths that share long prefixes.
  for (const bool reserved : {false, true}) {
    FileTable table;
    if (reserved) table.reserve(5000);
    std::vector<std::string> paths;
    for (int i = 0; i < 5000; ++i) {
      // The number i is part of both forms, so the 5000 paths are distinct and the id must equal
      // i. For example, 3 gives "3" and 8 gives "crates/component_1/src/f8.rs".
      paths.push_back(i % 3 == 0 ? std::to_string(i) : "crates/component_" + std::to_string(i % 7) + "/src/f" + std::to_string(i) + ".rs");
      EXPECT_EQ(table.intern_file(paths.back()), FileId(static_cast<std::uint32_t>(i)));
    }
    // Taken once the table is full; being const, it can answer only through find.
    const FileTable copy = table;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      EXPECT_EQ(table.intern_file(paths[i]), FileId(static_cast<std::uint32_t>(i)));
      EXPECT_EQ(copy.find(paths[i]), std::optional<FileId>(FileId(static_cast<std::uint32_t>(i))));
    }
    // This is a prefix of stored paths such as "crates/component_0/src/f7.rs", but was not
    // interned itself, so a partial match must not count.
    EXPECT_EQ(table.find("crates/component_0/src/f"), std::nullopt);
    EXPECT_EQ(table.find(""), std::nullopt);
    EXPECT_EQ(table.paths(), paths);
  }
}

TEST(PathMap, KeepsTheFirstValueAndAnswersLikeAMap) {
  PathMap<std::string> map;
  EXPECT_FALSE(map.contains("a"));
  EXPECT_EQ(map.find("a"), map.end());
  EXPECT_TRUE(map.emplace("a", "one").second);
  EXPECT_TRUE(map.emplace("", "empty").second);
  // On a present key the iterator points at the existing entry and "two" is dropped.
  const auto [again, fresh] = map.emplace("a", "two");
  EXPECT_FALSE(fresh);
  EXPECT_EQ(again->second, "one");
  EXPECT_EQ(map.at("a"), "one");
  EXPECT_EQ(map.at(""), "empty");
  EXPECT_TRUE(map.contains("a"));
  EXPECT_FALSE(map.contains("A"));
  EXPECT_EQ(map.size(), 2u);
  EXPECT_THROW(map.at("b"), std::out_of_range);
}

TEST(TextForms, FileIdAndRange) {
  EXPECT_EQ(FileId(7).to_string(), "file#7");
  EXPECT_EQ(TextRange(4, 9).to_string(), "4..9");
}

TEST(TextRange, EmptyRangeIsValid) {
  const TextRange r(5, 5);
  EXPECT_TRUE(r.is_empty());
  EXPECT_EQ(r.length(), 0u);
}

TEST(TextRange, ClampedRaisesTheEndToTheStart) {
  EXPECT_EQ(TextRange::clamped(6, 5), TextRange(6, 6));
  EXPECT_EQ(TextRange::clamped(2, 5), TextRange(2, 5));
}

TEST(TextRange, ClampedWideSaturatesOutsideOffsets) {
  // 2^40 does not fit an offset, so it becomes 4294967295. In the second case the start saturates
  // first and the end, 3, is then raised to it, leaving an empty range.
  EXPECT_EQ(TextRange::clamped_wide(5, 1ull << 40), TextRange(5, 4294967295u));
  EXPECT_EQ(TextRange::clamped_wide(1ull << 40, 3), TextRange(4294967295u, 4294967295u));
}

TEST(TextRange, ContainsRangeIncludesBounds) {
  const TextRange outer(2, 8);
  EXPECT_TRUE(outer.contains_range(TextRange(2, 8)));
  // An empty range sitting on the outer end still counts as inside.
  EXPECT_TRUE(outer.contains_range(TextRange(8, 8)));
  EXPECT_FALSE(outer.contains_range(TextRange(1, 3)));
  EXPECT_FALSE(outer.contains_range(TextRange(7, 9)));
}

TEST(TextRangeDeathTest, StartAfterEndStopsTheProgram) {
  EXPECT_DEATH({ TextRange r(6, 5); (void)r; }, "TextRange start 6 > end 5");
}

TEST(TextSize, ConversionRefusesValuesPast32Bits) {
  EXPECT_EQ(to_text_size(4294967295u), std::optional<TextSize>(4294967295u));
  // One past the largest 32-bit value must give nullopt instead of wrapping to 0.
  EXPECT_EQ(to_text_size(std::size_t{4294967296u}), std::nullopt);
}

}  // namespace
}  // namespace tolv::text
