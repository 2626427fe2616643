/*
 * Checks how a finding is turned into a flat record and written as JSON, and the source registry
 * that the conversion reads. A finding carries only a file id and a byte offset; the registry
 * supplies the path and line index for that id, and the global rule registry supplies the slug.
 * Whatever cannot be looked up becomes null while the rest of the record is still written. The
 * last two tests use the registry alone, for replacement and for ownership of the text.
 */
#include "tolv/diagnostics/record.hpp"

#include <gtest/gtest.h>

#include "tolv/base/startup_registry.hpp"
#include "tolv/diagnostics/envelope.hpp"
#include "tolv/log/receiver.hpp"

namespace tolv::diagnostics {
namespace {

using rules::Finding;
using rules::Severity;
using text::FileId;
using text::Span;
using text::TextRange;

constexpr rules::RuleDef kTest001{.id = "TEST001", .slug = "test-rule", .family = "TEST", .product = "nerl",
                                  .summary = "s", .help = "s", .version = "2.0.0", .module_path = "tests::diag"};
// Registers the rule during static initialization, before a test runs. Records for TEST001 get
// their slug "test-rule" through this entry in the global registry; an unregistered id such as
// ZZZ999 gets null.
const base::Registration<rules::RuleDef> kTest001Node{kTest001};

class FindingRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    // "é=1\nsecond\n": a two-byte character opens line 1.
    registry_.register_source(FileId(0), "src/a.rs", *text::SourceText::create("\xc3\xa9=1\nsecond\n"));
  }
  // The span is empty, since only its start decides line and column. The fingerprint is computed
  // from the fixed path "src/a.rs" whichever `file` is passed, so it does not depend on the
  // registry lookup.
  static Finding at(std::uint32_t file, std::uint32_t start, std::string_view rule = "TEST001") {
    return Finding{.rule = *rules::parse_rule_id(rule),
                   .message = "m",
                   .span = Span{FileId(file), TextRange(start, start)},
                   .fingerprint = rules::finding_fingerprint(rule, "src/a.rs", "m"),
                   .severity = Severity::Warn};
  }
  FindingRecord record(const Finding& f) { return build_finding_record(f, registry_, rules::RuleRegistry::global()); }

  SourceRegistry registry_;
};

TEST_F(FindingRecords, WritesTenKeysInOrder) {
  Finding f = at(0, 2);
  f.fix = rules::Fix{.title = "rename it"};
  f.required = rules::RequiredReason::zero_subjects("TEST001");
  // Comparing the whole compact dump pins key order and spelling as well as the values. Columns
  // count bytes: offset 2 follows the two-byte character and is column 3, not 2.
  EXPECT_EQ(dump_compact(record(f).to_json()),
            R"({"rule":"TEST001","slug":"test-rule","severity":"warning","file":"src/a.rs","line":1,"column":3,)"
            R"("message":"m","fingerprint":")" + f.fingerprint.to_hex() +
                R"(","fix":"rename it","required":{"kind":"zero_subjects","rule":"TEST001"}})");
}

struct PositionCase {
  const char* name;
  std::uint32_t start;
  std::optional<std::uint32_t> line;
  std::optional<std::uint32_t> column;
};

TEST_F(FindingRecords, ResolvesSpanStarts) {
  const PositionCase cases[] = {{"origin", 0, 1, 1},          {"after_two_byte_char", 2, 1, 3},
                                {"after_lf", 5, 2, 1},        {"text_length", 12, 3, 1},
                                {"past_length", 13, std::nullopt, std::nullopt}};
  for (const auto& c : cases) {
    const FindingRecord r = record(at(0, c.start));
    EXPECT_EQ(r.file, "src/a.rs") << c.name;  // the path stays even when the offset does not resolve
    EXPECT_EQ(r.line, c.line) << c.name;
    EXPECT_EQ(r.column, c.column) << c.name;
  }
}

TEST_F(FindingRecords, UnregisteredFileLeavesLocationNullAndWarns) {
  log::LogCapture capture("warn");
  const FindingRecord r = record(at(7, 0));
  EXPECT_EQ(r.file, std::nullopt);
  EXPECT_EQ(r.line, std::nullopt);
  EXPECT_TRUE(capture.contains("span did not resolve to a line rule=\"TEST001\"")) << capture.text();
}

TEST_F(FindingRecords, NoSpanUnknownRuleNoFixGiveNullsWithoutEvents) {
  log::LogCapture capture("trace");
  // The fingerprint is left at its default, which is written as 64 zero digits and not as null.
  const Finding f{.rule = *rules::parse_rule_id("ZZZ999"), .message = "m", .severity = Severity::Error};
  EXPECT_EQ(dump_compact(record(f).to_json()),
            R"({"rule":"ZZZ999","slug":null,"severity":"error","file":null,"line":null,"column":null,)"
            R"("message":"m","fingerprint":")" + std::string(64, '0') + R"(","fix":null,"required":null})");
  // A finding without a span is a normal case, unlike one whose file is unknown, so it must not
  // warn. Capturing at trace level makes the absence meaningful.
  EXPECT_FALSE(capture.contains("span did not resolve"));
}

TEST_F(FindingRecords, SeverityLabels) {
  const std::pair<Severity, const char*> labels[] = {{Severity::Unresolved, "unresolved"},
                                                     {Severity::Advisory, "advisory"},
                                                     {Severity::Warn, "warning"},
                                                     {Severity::Error, "error"}};
  for (const auto& [s, label] : labels) {
    Finding f = at(0, 0);
    f.severity = s;
    EXPECT_EQ(record(f).severity, label);
  }
}

TEST(SourceRegistry, RegisteringAgainReplacesTheEntry) {
  SourceRegistry registry;
  registry.register_source(FileId(3), "old.rs", *text::SourceText::create("a"));
  registry.register_source(FileId(3), "new.rs", *text::SourceText::create("bb\nc"));
  EXPECT_EQ(registry.path(FileId(3)), std::optional<std::string_view>("new.rs"));
  // A fatal check, because the next line dereferences the pointer; an unknown id yields nullptr.
  ASSERT_NE(registry.line_index(FileId(3)), nullptr);
  EXPECT_EQ(registry.line_index(FileId(3))->text(), "bb\nc");
  EXPECT_EQ(registry.path(FileId(4)), std::nullopt);
  EXPECT_EQ(registry.line_index(FileId(4)), nullptr);
}

// The local handle is gone before the lookup, so the registry has to keep its own share of the
// text for the line index to read. Offset 2 in "x\ny" is the `y`, at 2:1.
TEST(SourceRegistry, KeepsTheTextAliveAfterTheProducerDropsIt) {
  SourceRegistry registry;
  {
    text::SharedSource source = *text::SourceText::create("x\ny");
    registry.register_source(FileId(0), "p", source);
  }
  EXPECT_EQ(registry.line_index(FileId(0))->line_col(2), (text::LineCol{2, 1}));
}

}  // namespace
}  // namespace tolv::diagnostics
