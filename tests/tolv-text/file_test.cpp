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
  EXPECT_EQ(TextRange::clamped_wide(5, 1ull << 40), TextRange(5, 4294967295u));
  EXPECT_EQ(TextRange::clamped_wide(1ull << 40, 3), TextRange(4294967295u, 4294967295u));
}

TEST(TextRange, ContainsRangeIncludesBounds) {
  const TextRange outer(2, 8);
  EXPECT_TRUE(outer.contains_range(TextRange(2, 8)));
  EXPECT_TRUE(outer.contains_range(TextRange(8, 8)));
  EXPECT_FALSE(outer.contains_range(TextRange(1, 3)));
  EXPECT_FALSE(outer.contains_range(TextRange(7, 9)));
}

TEST(TextRangeDeathTest, StartAfterEndStopsTheProgram) {
  EXPECT_DEATH({ TextRange r(6, 5); (void)r; }, "TextRange start 6 > end 5");
}

TEST(TextSize, ConversionRefusesValuesPast32Bits) {
  EXPECT_EQ(to_text_size(4294967295u), std::optional<TextSize>(4294967295u));
  EXPECT_EQ(to_text_size(std::size_t{4294967296u}), std::nullopt);
}

}  // namespace
}  // namespace tolv::text
