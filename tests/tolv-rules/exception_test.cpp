/*
 * Checks how findings are split into kept and suppressed ones by a list of exceptions. An
 * exception covers a finding when the rule and path are equal and its range, if it has one,
 * encloses the finding's span; among several, the narrowest range wins and a tie goes to the
 * earlier one. The fixture's file table links the two sides, since spans carry file ids while
 * exceptions carry path text. apply_exceptions is finally compared with tightest_exception on
 * generated data.
 */
#include "tolv/rules/exception.hpp"

#include <gtest/gtest.h>

#include "tolv/log/receiver.hpp"

namespace tolv::rules {
namespace {

using text::FileId;
using text::FileTable;
using text::Span;
using text::TextRange;

class ExceptionMatching : public ::testing::Test {
 protected:
  void SetUp() override {
    // Ids are valid only with the table that issued them, so the tests pass this same files_ to
    // each matching call.
    a_ = files_.intern_file("src/a.rs");
    b_ = files_.intern_file("src/b.rs");
  }

  Finding at(std::string_view rule, FileId file, std::uint32_t start, std::uint32_t end,
             std::string message = "m") {
    // The parsed id is dereferenced unchecked, so rule must be a well-formed id such as SYS001.
    return Finding{.rule = *parse_rule_id(rule),
                   .message = std::move(message),
                   .span = Span{file, TextRange(start, end)},
                   .severity = Severity::Error};
  }
  Finding unlocated(std::string_view rule) { return Finding{.rule = *parse_rule_id(rule), .message = "m"}; }

  // Without a range the exception stands for the whole file. The rule stays plain text here and is
  // not parsed.
  static RuleException exc(std::string rule, std::string path, std::optional<ExceptionRange> range,
                           std::string because = "r", ExceptionKind kind = ExceptionKind::Accept) {
    return RuleException{.rule = std::move(rule),
                         .path = std::move(path),
                         .range = range,
                         .kind = kind,
                         .because = std::move(because)};
  }

  FileTable files_;
  FileId a_, b_;
};

TEST_F(ExceptionMatching, NoExceptionsKeepsEverythingInOrderAndStillLogs) {
  log::LogCapture capture("debug");
  std::vector<Finding> findings{at("SYS001", a_, 0, 1, "one"), unlocated("SYS002"), at("SYS003", b_, 2, 3, "three")};
  // The findings are moved into the call below, so the copy for comparison must be taken first.
  const auto expected = findings;
  auto out = apply_exceptions(std::move(findings), {}, files_);
  EXPECT_EQ(out.kept, expected);
  EXPECT_TRUE(out.suppressed.empty());
  EXPECT_TRUE(capture.contains("exceptions applied kept=3 suppressed=0")) << capture.text();
}

// The exception names the right rule and a whole file, but a finding without a span has no file to
// compare it with.
TEST_F(ExceptionMatching, FindingWithoutSpanIsNeverSuppressed) {
  const std::vector<RuleException> exceptions{exc("SYS002", "src/a.rs", std::nullopt)};
  auto out = apply_exceptions({unlocated("SYS002")}, exceptions, files_);
  EXPECT_EQ(out.kept.size(), 1u);
  EXPECT_TRUE(out.suppressed.empty());
}

TEST_F(ExceptionMatching, RangedExceptionBeatsWholeFileAndCopiesItsFields) {
  log::LogCapture capture("debug");
  // The finding at 10 to 20 lies in both. The range 0 to 100 is 100 wide, while a whole file
  // counts as the widest possible, so the second exception wins although it comes later.
  std::vector<RuleException> exceptions{exc("SYS001", "src/a.rs", std::nullopt, "whole"),
                                        exc("SYS001", "src/a.rs", ExceptionRange{0, 100}, "ranged", ExceptionKind::Defer)};
  exceptions[1].ticket = "T-1";
  exceptions[1].until = "2027-01-01";
  const Finding f = at("SYS001", a_, 10, 20);
  auto out = apply_exceptions({f}, exceptions, files_);
  ASSERT_EQ(out.suppressed.size(), 1u);
  const SuppressedFinding& s = out.suppressed[0];
  EXPECT_EQ(s.finding, f);
  EXPECT_EQ(s.rule, "SYS001");
  EXPECT_EQ(s.because, "ranged");
  EXPECT_EQ(s.ticket, "T-1");
  EXPECT_EQ(s.until, "2027-01-01");
  EXPECT_EQ(s.kind, ExceptionKind::Defer);
  // The index is the position in the list passed in, here the second entry.
  EXPECT_EQ(s.exception_index, 1u);
  EXPECT_TRUE(capture.contains("finding suppressed by exception rule=\"SYS001\" path=\"src/a.rs\" kind=\"Defer\""))
      << capture.text();
  EXPECT_TRUE(capture.contains("exceptions applied kept=0 suppressed=1"));
}

TEST_F(ExceptionMatching, EqualWidthsGoToTheEarlierException) {
  // Both ranges are 30 wide and enclose 10 to 20, so only their order in the list can decide.
  const std::vector<RuleException> exceptions{exc("SYS001", "src/a.rs", ExceptionRange{0, 30}, "first"),
                                              exc("SYS001", "src/a.rs", ExceptionRange{5, 35}, "second")};
  auto out = apply_exceptions({at("SYS001", a_, 10, 20)}, exceptions, files_);
  ASSERT_EQ(out.suppressed.size(), 1u);
  EXPECT_EQ(out.suppressed[0].because, "first");
  // The result points into the exceptions vector, so that vector must outlive it and stay
  // unchanged meanwhile.
  EXPECT_EQ(tightest_exception(at("SYS001", a_, 10, 20), exceptions, files_), &exceptions[0]);
}

TEST_F(ExceptionMatching, SmallestEnclosingRangeWinsWhateverItsPosition) {
  // Widths are 50, 12 and 5. The narrowest ends at 15 and does not enclose 10 to 20, so it drops
  // out before widths are compared, and 12 beats 50.
  const std::vector<RuleException> exceptions{exc("SYS001", "src/a.rs", ExceptionRange{0, 50}, "wide"),
                                              exc("SYS001", "src/a.rs", ExceptionRange{9, 21}, "tight"),
                                              exc("SYS001", "src/a.rs", ExceptionRange{10, 15}, "too small")};
  auto out = apply_exceptions({at("SYS001", a_, 10, 20)}, exceptions, files_);
  ASSERT_EQ(out.suppressed.size(), 1u);
  EXPECT_EQ(out.suppressed[0].because, "tight");
}

struct CoverCase {
  const char* name;
  RuleException exception;
  bool covers;
};

// Both ends of a range may touch the finding's ends, but one byte short on either side fails.
// Paths are compared as exact text, with neither case nor separators folded. A range of 30 to 0
// covers nothing, because 30 is past the finding's start at 10.
TEST_F(ExceptionMatching, CoverageRules) {
  const Finding f = at("SYS001", a_, 10, 20);
  const Finding empty = at("SYS001", a_, 5, 5);
  const CoverCase cases[] = {
      {"exact_range", exc("SYS001", "src/a.rs", ExceptionRange{10, 20}), true},
      {"ends_one_short", exc("SYS001", "src/a.rs", ExceptionRange{10, 19}), false},
      {"starts_one_late", exc("SYS001", "src/a.rs", ExceptionRange{11, 20}), false},
      {"whole_file", exc("SYS001", "src/a.rs", std::nullopt), true},
      {"other_rule", exc("SYS002", "src/a.rs", ExceptionRange{10, 20}), false},
      {"other_case", exc("SYS001", "SRC/A.rs", std::nullopt), false},
      {"other_separator", exc("SYS001", "src\\a.rs", std::nullopt), false},
      {"other_file", exc("SYS001", "src/b.rs", std::nullopt), false},
      {"kind_is_irrelevant", exc("SYS001", "src/a.rs", std::nullopt, "r", ExceptionKind::Baseline), true},
      {"malformed_range", exc("SYS001", "src/a.rs", ExceptionRange{30, 0}), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(exception_covers(c.exception, f, files_), c.covers) << c.name;
    const std::vector<RuleException> one{c.exception};
    // With a single exception in the list, suppression must give the same answer as the direct
    // coverage check.
    EXPECT_EQ(apply_exceptions({f}, one, files_).suppressed.size(), c.covers ? 1u : 0u) << c.name;
  }
  // An empty finding is covered by an empty range at the same offset, as both bounds are inclusive
  // in the comparison.
  EXPECT_TRUE(exception_covers(exc("SYS001", "src/a.rs", ExceptionRange{5, 5}), empty, files_));
}

TEST_F(ExceptionMatching, FileIdOutsideTheTableIsCoveredByNothing) {
  const std::vector<RuleException> exceptions{exc("SYS001", "src/a.rs", std::nullopt)};
  // The table holds two files, so id 99 has no path. The finding must be kept, and the lookup must
  // cope with the unknown id.
  auto out = apply_exceptions({at("SYS001", FileId(99), 0, 0)}, exceptions, files_);
  EXPECT_EQ(out.kept.size(), 1u);
}

TEST_F(ExceptionMatching, KeptAndSuppressedKeepInputOrder) {
  // Rule and file each spare one finding: k1 has another rule, k2 another file. Suppressed and
  // kept ones alternate in the input to show that neither list is reordered.
  const std::vector<RuleException> exceptions{exc("SYS001", "src/a.rs", std::nullopt)};
  auto out = apply_exceptions({at("SYS001", a_, 0, 1, "s1"), at("SYS002", a_, 0, 1, "k1"),
                               at("SYS001", a_, 5, 6, "s2"), at("SYS001", b_, 0, 1, "k2")},
                              exceptions, files_);
  ASSERT_EQ(out.kept.size(), 2u);
  ASSERT_EQ(out.suppressed.size(), 2u);
  EXPECT_EQ(out.kept[0].message, "k1");
  EXPECT_EQ(out.kept[1].message, "k2");
  EXPECT_EQ(out.suppressed[0].finding.message, "s1");
  EXPECT_EQ(out.suppressed[1].finding.message, "s2");
}

TEST_F(ExceptionMatching, IndexedMatchingAgreesWithTightestException) {
  // Many overlapping exceptions over two rules and files, including equal widths.
  std::vector<RuleException> exceptions;
  std::uint32_t seed = 7;
  // A fixed seed makes each run the same. The arithmetic wraps at 32 bits and the upper half is
  // reduced to 0 through 39; from seed 7 the first value is 12. The small range forces many
  // overlaps and equal widths.
  const auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) % 40; };
  for (int i = 0; i < 200; ++i) {
    // Declarators are evaluated left to right, so a takes the earlier draw; min and max below then
    // keep each range well formed.
    const std::uint64_t a = next(), b = next();
    exceptions.push_back(exc(i % 2 ? "SYS001" : "SYS002", i % 3 ? "src/a.rs" : "src/b.rs",
                             i % 7 == 0 ? std::nullopt : std::optional<ExceptionRange>({std::min(a, b), std::max(a, b)}),
                             std::to_string(i)));
  }
  std::vector<Finding> findings;
  for (int i = 0; i < 300; ++i) {
    const std::uint32_t a = next(), b = next();
    findings.push_back(at(i % 2 ? "SYS001" : "SYS002", i % 3 ? a_ : b_, std::min(a, b), std::max(a, b)));
  }
  std::vector<const RuleException*> expected;
  // These pointers lead into exceptions, which must not grow from here on.
  for (const Finding& f : findings) expected.push_back(tightest_exception(f, exceptions, files_));
  const auto out = apply_exceptions(findings, exceptions, files_);
  std::size_t s = 0;
  for (const RuleException* e : expected) {
    // A null pointer means nothing covers the finding, so it has no entry in suppressed. Skipping
    // it keeps s in step with that list.
    if (e == nullptr) continue;
    ASSERT_LT(s, out.suppressed.size());
    // Each because holds the exception's own index as text, so equal text proves the same
    // exception was picked, even among equal widths.
    EXPECT_EQ(out.suppressed[s++].because, e->because);
  }
  EXPECT_EQ(s, out.suppressed.size());
  EXPECT_EQ(out.kept.size() + out.suppressed.size(), findings.size());
}

TEST_F(ExceptionMatching, RangeWidth) {
  // No range gives the largest 64-bit value, so any narrower range beats it. The end is exclusive:
  // 3 to 10 is 7 wide.
  EXPECT_EQ(exc("X", "p", std::nullopt).range_width(), 18446744073709551615ull);
  EXPECT_EQ(exc("X", "p", ExceptionRange{3, 10}).range_width(), 7u);
  EXPECT_EQ(exception_kind_name(ExceptionKind::Hotfix), "Hotfix");
}

}  // namespace
}  // namespace tolv::rules
