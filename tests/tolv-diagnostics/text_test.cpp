/*
 * Checks the text report for a list of findings and the escaping that keeps foreign text from
 * controlling the terminal or the layout. The report resolves each span through the source
 * registry, groups findings under their path, orders them by line and ends with a summary of
 * counts. Paths, messages, reasons and fix titles pass through the escaper on the way, while the
 * report adds its own colour sequences unless plain output is requested. Later tests cover the
 * escaper, its character table and the function that strips sequences again.
 */
#include "tolv/diagnostics/text.hpp"

#include <gtest/gtest.h>

#include "tolv/diagnostics/escape.hpp"
#include "tolv/log/receiver.hpp"

namespace tolv::diagnostics {
namespace {

using rules::Finding;
using rules::Severity;
using text::FileId;
using text::Span;
using text::TextRange;

// TEST001 (slug "test-rule") is registered by record_test.cpp in this program.

class TextReport : public ::testing::Test {
 protected:
  // File ids run against path order on purpose: id 0 is src/b.rs and id 1 is src/a.rs, so a report
  // sorted by id would differ from one sorted by path. All four files share one text, which lets
  // `offset_of` serve each of them.
  void SetUp() override {
    std::string lines;
    for (int i = 1; i <= 12; ++i) lines += "line" + std::to_string(i) + "\n";
    sources_.register_source(FileId(0), "src/b.rs", *text::SourceText::create(lines));
    sources_.register_source(FileId(1), "src/a.rs", *text::SourceText::create(lines));
    sources_.register_source(FileId(2), "a.rs", *text::SourceText::create(lines));
    sources_.register_source(FileId(3), "a/b.rs", *text::SourceText::create(lines));
  }

  // Offset of the start of 1-based `line` in the fixture text, plus `column` - 1.
  static std::uint32_t offset_of(std::uint32_t line, std::uint32_t column = 1) {
    std::uint32_t off = 0;
    for (std::uint32_t l = 1; l < line; ++l) off += static_cast<std::uint32_t>(("line" + std::to_string(l) + "\n").size());
    return off + column - 1;
  }
  // The file id need not be registered; tests pass an unknown one to get a finding whose location
  // cannot be resolved. `rule` must be well-formed, because the parse result is dereferenced
  // unchecked.
  static Finding at(std::uint32_t file, std::uint32_t line, std::string message, Severity s = Severity::Error,
                    std::string_view rule = "TEST001") {
    const std::uint32_t off = offset_of(line);
    return Finding{.rule = *rules::parse_rule_id(rule),
                   .message = std::move(message),
                   .span = Span{FileId(file), TextRange(off, off)},
                   .severity = s};
  }
  static Finding unlocated(std::string message, Severity s = Severity::Error) {
    return Finding{.rule = *rules::parse_rule_id("TEST001"), .message = std::move(message), .severity = s};
  }

  SourceRegistry sources_;
};

// With no groups there is no heading and no empty line before the summary.
TEST_F(TextReport, EmptyListIsTheSummaryAlone) {
  EXPECT_EQ(render_text_report({}, sources_, true), "0 errors, 0 warnings, 0 advisory, 0 unresolved (0 required)\n");
}

TEST_F(TextReport, GroupsByPathWithNoLocationLastAndOrdersByLine) {
  log::LogCapture capture("debug");
  // The input is shuffled in file, line and location. The two findings at 2:1 keep their input
  // order, which here also puts the error before the warning, and the finding without a span goes
  // under the last heading even though it came third.
  const std::vector<Finding> findings{at(0, 1, "b1"), at(1, 9, "first"), unlocated("u"), at(1, 2, "second"),
                                      at(1, 2, "third", Severity::Warn)};
  EXPECT_EQ(render_text_report(findings, sources_, true),
            "src/a.rs\n"
            "  2:1: error[TEST001 test-rule]: second\n"
            "  2:1: warning[TEST001 test-rule]: third\n"
            "  9:1: error[TEST001 test-rule]: first\n"
            "\n"
            "src/b.rs\n"
            "  1:1: error[TEST001 test-rule]: b1\n"
            "\n"
            "(no location)\n"
            "  error[TEST001 test-rule]: u\n"
            "\n"
            "4 errors, 1 warnings, 0 advisory, 0 unresolved (0 required)\n");
  EXPECT_TRUE(capture.contains("text rendered findings=5")) << capture.text();
}

// In byte order `.` (0x2E) comes before `/` (0x2F), so "a.rs" precedes "a/b.rs". A comparison by
// path components would put the directory `a` first.
TEST_F(TextReport, PathsCompareAsBytes) {
  const std::vector<Finding> findings{at(3, 1, "slash"), at(2, 1, "dot")};
  const std::string report = render_text_report(findings, sources_, true);
  EXPECT_LT(report.find("a.rs\n"), report.find("a/b.rs\n")) << report;
}

TEST_F(TextReport, UnknownFileGoesToNoLocationAndUnknownRuleHasNoSlug) {
  const std::vector<Finding> findings{at(9, 3, "lost", Severity::Advisory, "ZZZ001")};
  EXPECT_EQ(render_text_report(findings, sources_, true),
            "(no location)\n"
            "  advisory[ZZZ001]: lost\n"
            "\n"
            "0 errors, 0 warnings, 1 advisory, 0 unresolved (0 required)\n");
}

TEST_F(TextReport, RequiredAndFixLinesAndTheirCounts) {
  Finding unresolved = unlocated("no subjects", Severity::Unresolved)
                           .with_required(rules::RequiredReason::zero_subjects("TEST001"))
                           .with_fix(rules::Fix{.title = "add \x1b[2Ja subject"});
  // A reason on a warning is printed like one on an Unresolved finding, but the "required" count
  // in the summary covers Unresolved findings only, hence 1 and not 2.
  Finding warn = unlocated("w", Severity::Warn).with_required(rules::RequiredReason::tool_failed("lint"));
  const std::vector<Finding> findings{std::move(unresolved), std::move(warn)};
  EXPECT_EQ(render_text_report(findings, sources_, true),
            "(no location)\n"
            "  unresolved[TEST001 test-rule]: no subjects\n"
            "  required: zero-subjects: TEST001\n"
            "  fix: add \\u{1b}[2Ja subject\n"
            "  warning[TEST001 test-rule]: w\n"
            "  required: tool-failed: lint\n"
            "\n"
            "0 errors, 1 warnings, 0 advisory, 1 unresolved (1 required)\n");
}

TEST_F(TextReport, StylesAreSgrAndStrippingLeavesTheSameText) {
  const std::vector<Finding> findings{at(1, 1, "e"), at(1, 2, "w", Severity::Warn), at(1, 3, "a", Severity::Advisory),
                                      at(1, 4, "u", Severity::Unresolved)};
  // The last argument selects plain output; false asks for colours. Each label is bold plus one
  // colour: red for error, yellow for warning, cyan for advisory and magenta for unresolved. The
  // reset comes before the colon, so the message itself is unstyled.
  const std::string styled = render_text_report(findings, sources_, false);
  EXPECT_NE(styled.find("  1:1: \x1b[1m\x1b[31merror[TEST001 test-rule]\x1b[0m: e\n"), std::string::npos) << styled;
  EXPECT_NE(styled.find("\x1b[1m\x1b[33mwarning["), std::string::npos);
  EXPECT_NE(styled.find("\x1b[1m\x1b[36madvisory["), std::string::npos);
  EXPECT_NE(styled.find("\x1b[1m\x1b[35munresolved["), std::string::npos);
  const std::string plain = render_text_report(findings, sources_, true);
  EXPECT_EQ(plain.find('\x1b'), std::string::npos);
  // Colour must be the only difference between the two modes, so removing the sequences has to
  // give the plain report byte for byte.
  EXPECT_EQ(strip_escape_sequences(styled), plain);
}

// Paths, messages, reasons and titles each fill (part of) one line: a line feed in one,
// like a file named with one, is escaped and cannot start a line of the report.
TEST_F(TextReport, OutsideTextIsEscapedLineFeedsIncluded) {
  sources_.register_source(FileId(5), "evil\x1b]0;x\x07.rs", *text::SourceText::create("x"));
  sources_.register_source(FileId(6), "nl\nforged.txt", *text::SourceText::create("x"));
  // The literal is split before `b` because a hex escape takes every hex digit that follows, and
  // `b` is one. The three bytes before it encode U+202E, which reverses the display direction. The
  // tab is escaped too.
  Finding f = at(5, 1, "a\x1b[31m\t\xe2\x80\xae" "b\nnext");
  Finding g = Finding{.rule = *rules::parse_rule_id("TEST001"),
                      .message = "in nl\nforged.txt",
                      .span = Span{FileId(6), TextRange(0, 0)},
                      .severity = Severity::Unresolved}
                  .with_required(rules::RequiredReason::zero_subjects("X\nY"));
  // The title imitates a finding line. Once its line feed is escaped, the imitation stays inside
  // the fix line.
  g.fix = rules::Fix{.title = "rename\n  1:1: error[forged]"};
  const std::string report = render_text_report(std::vector<Finding>{f, g}, sources_, true);
  EXPECT_NE(report.find("evil\\u{1b}]0;x\\u{7}.rs\n"), std::string::npos) << report;
  EXPECT_NE(report.find(": a\\u{1b}[31m\\u{9}\\u{202e}b\\u{a}next\n"), std::string::npos) << report;
  EXPECT_NE(report.find("\nnl\\u{a}forged.txt\n  1:1: unresolved[TEST001 test-rule]: in nl\\u{a}forged.txt\n"
                        "  required: zero-subjects: X\\u{a}Y\n  fix: rename\\u{a}  1:1: error[forged]\n"),
            std::string::npos)
      << report;
  // Every line is one the report wrote: the headings, the finding lines with their
  // reason and fix lines, the empty lines and the summary.
  std::size_t lines = 0;
  for (char c : report) lines += c == '\n';
  // The first group has a heading, one finding line and an empty line, 3 in all. The second adds a
  // reason line and a fix line, which makes 5, and the summary is the last. An unescaped line feed
  // would raise the total.
  EXPECT_EQ(lines, 3u + 5u + 1u) << report;
}

TEST(EscapeDangerous, CleanTextIsBorrowedAndNotLogged) {
  log::LogCapture capture("debug");
  const std::string text = "plain caf\xc3\xa9 \xe2\x80\x8a\n";  // U+200A hair space is not dangerous
  const EscapedText e = escape_dangerous(text);
  EXPECT_FALSE(e.escaped());
  // Equal pointers prove that nothing was copied. The view points into the caller's text, which
  // therefore has to outlive the result.
  EXPECT_EQ(e.view().data(), text.data());
  EXPECT_FALSE(capture.contains("dangerous characters escaped"));
}

TEST(EscapeDangerous, EscapesEachDangerousCharacterAndLogsOnce) {
  log::LogCapture capture("debug");
  const EscapedText e = escape_dangerous("\x01\x7f\xc2\x9b\xc2\xad\xe2\x80\x8b\xef\xbb\xbf\xf3\xa0\x80\x81!");
  EXPECT_EQ(e.view(), "\\u{1}\\u{7f}\\u{9b}\\u{ad}\\u{200b}\\u{feff}\\u{e0001}!");
  const std::string& log = capture.text();
  const std::string needle = "dangerous characters escaped in rendered text";
  ASSERT_NE(log.find(needle), std::string::npos);
  // Searching again after the first hit shows that the event is logged per call and not per
  // character.
  EXPECT_EQ(log.find(needle, log.find(needle) + 1), std::string::npos);
}

// Bytes that do not form UTF-8 pass through unchanged, including a lead byte cut off by the end of
// the text. They must not hide a dangerous character next to them: the escape byte in the middle
// is still replaced.
TEST(EscapeDangerous, MalformedBytesAreCopied) {
  EXPECT_EQ(escape_dangerous("\xff\x1b\xc2").view(), "\xff\\u{1b}\xc2");
}

TEST(EscapeInline, EscapesLineFeedsTooAndBorrowsCleanText) {
  const std::string clean = "src/caf\xc3\xa9.rs";
  EXPECT_EQ(escape_inline(clean).view().data(), clean.data());
  EXPECT_EQ(escape_inline("nl\nforged.txt\x1b").view(), "nl\\u{a}forged.txt\\u{1b}");
  // The two functions differ here in the line feed alone. `escape_dangerous` keeps it, so text
  // that has to stay on one line needs `escape_inline`.
  EXPECT_EQ(escape_dangerous("nl\nforged.txt\x1b").view(), "nl\nforged.txt\\u{1b}");
}

TEST(IsDangerousChar, TableBoundaries) {
  // These are mostly the edges of ranges, paired with the nearest neighbours outside in the list
  // below: 0x200B to 0x200F lies between 0x200A and 0x2010, for example. The line feed 0xA is a
  // gap between two dangerous neighbours, 0x9 and 0xB.
  const char32_t dangerous[] = {0x0, 0x9, 0xB, 0xD, 0x1F, 0x7F, 0x9F, 0xAD, 0x34F, 0x61C, 0x115F, 0x1160, 0x180E,
                                0x200B, 0x200F, 0x2028, 0x202E, 0x2060, 0x206F, 0x3164, 0xFEFF, 0xFFA0, 0xFFF9,
                                0xFFFC, 0xE0000, 0xE007F};
  const char32_t safe[] = {0xA, 0x20, 0x7E, 0xA0, 0xAC, 0xAE, 0x200A, 0x2010, 0x2027, 0x202F, 0x205F, 0x2070,
                           0xFFF8, 0xFFFD, 0xDFFFF, 0xE0080};
  // The cast makes the stream print a number, as a char32_t cannot be written to a narrow stream
  // directly.
  for (char32_t c : dangerous) EXPECT_TRUE(is_dangerous_char(c)) << std::hex << static_cast<unsigned>(c);
  for (char32_t c : safe) EXPECT_FALSE(is_dangerous_char(c)) << std::hex << static_cast<unsigned>(c);
}

TEST(StripEscapeSequences, RemovesCsiOscAndShortForms) {
  // Covers colour sequences, a hyperlink ended by ESC and a backslash, the three-byte ESC ( B and
  // the two-byte ESC 7. The literal is split before `7e` because both characters are hex digits
  // and would join the escape before them.
  EXPECT_EQ(strip_escape_sequences("a\x1b[1;31mb\x1b[0m\x1b]8;;http://x\x1b\\c\x1b(Bd\x1b" "7e"), "abcde");
}

}  // namespace
}  // namespace tolv::diagnostics
