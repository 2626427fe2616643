/*
 * Checks the mapping between byte offsets and 1-based line and column pairs, in both directions.
 * Two tables of named cases drive one direction each through a freshly built index, and a round
 * trip joins them. A line ends at LF and owns that byte, CR is an ordinary byte, and columns count
 * bytes. Positions outside the text give nullopt.
 */
#include "tolv/text/line_index.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolv::text {
namespace {

// Only for texts that build accepts; the refusal case calls build directly.
LineIndex index_of(std::string_view text) {
  auto built = LineIndex::build(text);
  EXPECT_TRUE(built.has_value());
  return *built;
}

struct OffsetCase {
  // Also becomes the test's name suffix, so it must be unique in its table and use only letters,
  // digits and underscores.
  const char* name;
  std::string text;
  TextSize offset;
  std::optional<LineCol> expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the struct's
// raw bytes.
void PrintTo(const OffsetCase& c, std::ostream* os) { *os << c.name; }

class LineColOf : public ::testing::TestWithParam<OffsetCase> {};

TEST_P(LineColOf, ResolvesOffset) {
  const auto& c = GetParam();
  EXPECT_EQ(index_of(c.text).line_col(c.offset), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineColOf,
    ::testing::Values(
        OffsetCase{"empty_start", "", 0, LineCol{1, 1}},
        OffsetCase{"empty_past_end", "", 1, std::nullopt},
        OffsetCase{"lf_stays_on_its_line", "a\nb", 1, LineCol{1, 2}},
        OffsetCase{"after_lf_is_next_line", "a\nb", 2, LineCol{2, 1}},
        OffsetCase{"length_resolves", "a\nb", 3, LineCol{2, 2}},
        OffsetCase{"one_past_length_does_not", "a\nb", 4, std::nullopt},
        OffsetCase{"trailing_lf_opens_empty_line", "a\n", 2, LineCol{2, 1}},
        OffsetCase{"cr_belongs_to_its_line", "x\r\ny", 1, LineCol{1, 2}},
        OffsetCase{"lf_of_crlf_still_line_one", "x\r\ny", 2, LineCol{1, 3}},
        OffsetCase{"after_crlf", "x\r\ny", 3, LineCol{2, 1}},
        OffsetCase{"lone_cr_does_not_end_a_line", "a\rb", 2, LineCol{1, 3}},
        OffsetCase{"columns_count_bytes", "\xc3\xa9=1", 2, LineCol{1, 3}}),
    [](const auto& info) { return std::string(info.param.name); });

struct InverseCase {
  const char* name;
  std::string text;
  std::uint32_t line;
  std::uint32_t column;
  std::optional<TextSize> expected;
};

void PrintTo(const InverseCase& c, std::ostream* os) { *os << c.name; }

class OffsetOf : public ::testing::TestWithParam<InverseCase> {};

TEST_P(OffsetOf, MapsLineAndColumnBack) {
  const auto& c = GetParam();
  EXPECT_EQ(index_of(c.text).offset(c.line, c.column), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OffsetOf,
    ::testing::Values(
        InverseCase{"empty_origin", "", 1, 1, TextSize{0}},
        InverseCase{"empty_col2", "", 1, 2, std::nullopt},
        InverseCase{"empty_line2", "", 2, 1, std::nullopt},
        InverseCase{"column_may_name_the_lf", "a\nb", 1, 2, TextSize{1}},
        InverseCase{"column_past_the_lf", "a\nb", 1, 3, std::nullopt},
        InverseCase{"last_line_may_name_the_end", "a\nb", 2, 2, TextSize{3}},
        InverseCase{"last_line_past_the_end", "a\nb", 2, 3, std::nullopt},
        InverseCase{"line_zero", "a\nb", 0, 1, std::nullopt},
        InverseCase{"column_zero", "a\nb", 1, 0, std::nullopt},
        InverseCase{"line_past_last", "a\nb", 3, 1, std::nullopt},
        InverseCase{"huge_column_does_not_wrap", "a\nb", 2, 4294967295u, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LineIndex, LineStartsFollowEveryLf) {
  const auto index = index_of("a\n\nbc\n");
  // The LFs at 1, 2 and 5 open lines at 2, 3 and 6; the last line is empty and starts at the
  // text's length.
  EXPECT_EQ(index.line_starts(), (std::vector<TextSize>{0, 2, 3, 6}));
  EXPECT_EQ(index.text_length(), 6u);
}

TEST(LineIndex, LineRangeIncludesTheLf) {
  const auto index = index_of("ab\nc");
  EXPECT_EQ(index.line_range(1), std::optional<TextRange>(TextRange(0, 3)));
  EXPECT_EQ(index.line_range(2), std::optional<TextRange>(TextRange(3, 4)));
  EXPECT_EQ(index.line_range(3), std::nullopt);
  EXPECT_EQ(index.line_range(0), std::nullopt);
}

TEST(LineIndex, RoundTripsEveryOffset) {
  const std::string text = "fn a() {\r\n  x\n\n}\n";
  const auto index = index_of(text);
  for (TextSize off = 0; off <= text.size(); ++off) {
    const auto lc = index.line_col(off);
    ASSERT_TRUE(lc.has_value()) << off;
    EXPECT_EQ(index.offset(lc->line, lc->column), off);
  }
}

TEST(LineIndex, RefusesTextsOf4GiBOrMore) {
  // Only the length is inspected before the refusal; the bytes are never read.
  static const char byte = 'x';
  const std::string_view huge(&byte, std::size_t{1} << 32);
  EXPECT_FALSE(LineIndex::build(huge).has_value());
}

}  // namespace
}  // namespace tolv::text
