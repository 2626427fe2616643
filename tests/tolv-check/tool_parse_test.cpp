// The zizmor and actionlint output readers, the mapping of their records to rules and the
// conversion into findings with repository-relative paths and spans.
#include "tolv/check/tool_parse.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "tolv/log/receiver.hpp"

namespace tolv::check {
namespace {

using rules::Severity;

// Builds the smallest stage the readers and the mapping need. Nothing in these tests starts a
// program, so name and command may be the same text; tests set id_map or labels on the result when
// a case needs them.
ToolStage stage_of(ToolParser parser, std::string name = "zizmor") {
  ToolStage stage;
  stage.name = std::move(name);
  // Reads stage.name and not the parameter, which was moved from on the line before and no longer
  // has a dependable value.
  stage.command = stage.name;
  stage.parser = parser;
  return stage;
}

// Expects success but does not stop the test: on an error the failure is recorded and an empty
// list comes back. A caller that indexes several findings therefore asserts the size first. The
// streamed error text is evaluated only when the expectation fails, so error() is not called on a
// good result.
std::vector<ToolFinding> parsed(ToolParser parser, std::string_view text) {
  auto out = parse_tool_output(parser, text);
  EXPECT_TRUE(out) << out.error().display();
  return out ? *out : std::vector<ToolFinding>{};
}

// The counterpart of parsed() for bad input. If the reader accepts the text after all, the empty
// string returned here also makes the caller's comparison with an expected message fail.
std::string parse_error(ToolParser parser, std::string_view text) {
  auto out = parse_tool_output(parser, text);
  EXPECT_FALSE(out) << text;
  return out ? std::string() : out.error().display();
}

// Builds one entry of a record's `locations`. The `prefix` and `route` members have no counterpart
// in a ToolFinding, so each use also shows that unknown members are skipped. With the default
// `null` for concrete, the location has a path but no offsets.
std::string zlocation(std::string_view path, std::string_view kind, std::string_view annotation,
                      std::string_view concrete = "null") {
  return R"({"symbolic": {"key": {"Local": {"prefix": ".", "verbatim_path": ")" + std::string(path) +
         R"("}}, "annotation": ")" + std::string(annotation) + R"(", "kind": ")" + std::string(kind) +
         R"(", "route": {"components": [{"Key": "jobs"}, {"Index": 0}]}}, "concrete": )" + std::string(concrete) + "}";
}

// ---- zizmor-json-v1 -------------------------------------------------------------------

TEST(ZizmorParser, ChoosesThePrimaryLocationElseTheFirst) {
  // Only `offset_span` ends up in the finding, as offsets 7 to 19; the sibling `start_point` is
  // passed over.
  const std::string spans = R"({"location": {"start_point": {"row": 1}, "offset_span": {"start": 7, "end": 19}}})";
  // Five records give four findings, because the one with `ignored` set to true is dropped while
  // false keeps the last. The first record has a Related location before two Primary ones, so
  // b.yml can win only if the kind is looked at and the earlier of the two primaries is kept. Its
  // `determinations` member is unknown and holds mixed numbers and null, which must be skipped
  // without harm.
  const std::string output = "[\n"
                             R"({"ident": "unpinned-uses", "desc": "unpinned action", "determinations": {"x": [1, 2.5e3, null]}, "locations": [)" +
                             zlocation("a.yml", "Related", "") + ", " + zlocation("b.yml", "Primary", "this uses", spans) +
                             ", " + zlocation("c.yml", "Primary", "later") + "]},\n" +
                             R"({"ident": "artipacked", "desc": "creds", "locations": [)" + zlocation("d.yml", "primary", "first") +
                             ", " + zlocation("e.yml", "Hidden", "second") + "]},\n" +
                             R"({"ident": "excessive-permissions", "desc": "no locations"},)" + "\n" +
                             R"({"ident": "template-injection", "desc": "skipped", "ignored": true},)" + "\n" +
                             R"({"ident": "x", "desc": "kept", "ignored": false, "locations": [{"symbolic": {"key": {"Remote": {"slug": "a/b"}}}}]})" +
                             "\n]\n";
  const auto findings = parsed(ToolParser::ZizmorJsonV1, output);
  // The size is asserted and not just expected, since the lines below index up to findings[3].
  ASSERT_EQ(findings.size(), 4u);
  // The message is the description followed by the annotation of the chosen location in
  // parentheses: "unpinned action" and "this uses" become "unpinned action (this uses)".
  EXPECT_EQ(findings[0], (ToolFinding{"b.yml", "unpinned-uses", "unpinned action (this uses)", ToolOffsets{7, 19}}));
  // "primary" in lower case is no primary: the first location wins.
  EXPECT_EQ(findings[1], (ToolFinding{"d.yml", "artipacked", "creds (first)", {}}));
  // Without locations the path is empty and the message is the bare description, with no empty
  // parentheses.
  EXPECT_EQ(findings[2], (ToolFinding{"", "excessive-permissions", "no locations", {}}));
  // A key without `Local` gives no path.
  EXPECT_EQ(findings[3], (ToolFinding{"", "x", "kept", {}}));
}

TEST(ZizmorParser, EmptyArraysAndBlanksGiveNothing) {
  // An empty array is the zizmor reader's way to say no findings. Wholly empty text is an error
  // for it, as the first row of the error table below shows, unlike for the actionlint reader.
  EXPECT_TRUE(parsed(ToolParser::ZizmorJsonV1, "[]").empty());
  EXPECT_TRUE(parsed(ToolParser::ZizmorJsonV1, " \r\n\t[ ]\n ").empty());
}

// Holds the exact wording and position of every error in the table. Lines and columns count from
// 1, and a column is the number of bytes read on that line, so empty input stops at column 0.
// These texts end up in users' findings, so a change of wording in the reader shows up here.
TEST(ZizmorParser, ErrorsNameTheRecordAndWhereReadingStopped) {
  struct Row {
    std::string_view input;
    std::string_view error;
  };
  // A missing field is reported at the brace that closes its object: in `[{"desc": "d"}]` that is
  // byte 14. A duplicate is reported at the closing quote of the repeated key, column 40 for the
  // second "x", so repeats are refused even for names the reader does not know. `ident` and `desc`
  // are required; `locations`, `concrete` and `Local` may be absent, but once present their inner
  // fields are required too.
  const std::vector<Row> rows = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[] x", "trailing characters at line 1 column 4"},
      {"[][]", "trailing characters at line 1 column 3"},
      {"{}", "invalid type: map, expected a sequence at line 1 column 1"},
      {"[5]", "invalid type: integer `5`, expected struct ZFinding at line 1 column 2"},
      {"[\n {\"ident\": \"a\"}]", "missing field `desc` at line 2 column 15"},
      {R"([{"desc": "d"}])", "missing field `ident` at line 1 column 14"},
      {R"([{"ident": "a", "desc": "d", "ident": "b"}])", "duplicate field `ident` at line 1 column 36"},
      {R"([{"ident": "a", "desc": "d", "x": 1, "x": 2}])", "duplicate field `x` at line 1 column 40"},
      {R"([{"ident": 1, "desc": "d"}])", "invalid type: integer `1`, expected a string at line 1 column 12"},
      {R"([{"ident": "a", "desc": null}])", "invalid type: null, expected a string at line 1 column 28"},
      {R"([{"ident": "a", "desc": "d", "ignored": "yes"}])",
       "invalid type: string \"yes\", expected a boolean at line 1 column 45"},
      {R"([{"ident": "a", "desc": "d", "locations": {}}])", "invalid type: map, expected a sequence at line 1 column 43"},
      {R"([{"ident": "a", "desc": "d", "locations": [[]]}])",
       "invalid type: sequence, expected struct ZLocation at line 1 column 44"},
      {R"([{"ident": "a", "desc": "d", "locations": [{}]}])", "missing field `symbolic` at line 1 column 45"},
      {R"([{"ident": "a", "desc": "d", "locations": [{"symbolic": 1}]}])",
       "invalid type: integer `1`, expected struct ZSymbolic at line 1 column 57"},
      {R"([{"ident": "a", "desc": "d", "locations": [{"symbolic": {}}]}])", "missing field `key` at line 1 column 58"},
      {R"([{"ident": "a", "desc": "d", "locations": [{"symbolic": {"key": null}}]}])",
       "invalid type: null, expected struct ZKey at line 1 column 68"},
      {R"([{"ident": "a", "desc": "d", "locations": [{"symbolic": {"key": {"Local": {}}}}]}])",
       "missing field `verbatim_path` at line 1 column 76"},
      {R"([{"ident": "a", "desc": "d", "locations": [{"symbolic": {"key": {"Local": true}}}]}])",
       "invalid type: boolean `true`, expected struct ZLocal at line 1 column 78"},
      {R"([{"ident": "a", "desc": "d", "locations": [{"symbolic": {"key": {}}, "concrete": {}}]}])",
       "missing field `location` at line 1 column 83"},
      {R"([{"ident": "a", "desc": "d", "locations": [{"symbolic": {"key": {}}, "concrete": {"location": 2}}]}])",
       "invalid type: integer `2`, expected struct ZSpanHolder at line 1 column 95"},
      {R"([{"ident": "a", "desc": "d", "locations": [{"symbolic": {"key": {}}, "concrete": {"location": {}}}]}])",
       "missing field `offset_span` at line 1 column 96"},
      {R"([{"ident": "a", "desc": "d", "locations": [{"symbolic": {"key": {}}, "concrete": {"location": {"offset_span": []}}}]}])",
       "invalid type: sequence, expected struct ZOffsets at line 1 column 111"},
      {R"([{"ident": "a", "desc": "d", "locations": [{"symbolic": {"key": {}}, "concrete": {"location": {"offset_span": {"start": 1}}}}]}])",
       "missing field `end` at line 1 column 122"},
      {R"([{"ident": "a", "desc": "d",}])", "trailing comma at line 1 column 29"},
      {R"([{"ident": "a", "desc": "d"},])", "trailing comma at line 1 column 30"},
      {R"([{"ident": "a" "desc": "d"}])", "expected `,` or `}` at line 1 column 21"},
      {R"([{"ident" "a"}])", "expected `:` at line 1 column 13"},
      {R"([{"ident": "a", "desc": "d", "x": [1 2]}])", "expected `,` or `]` at line 1 column 38"},
      {R"([{"ident": "a", "desc": "d", "x": {"y" 1}}])", "expected `:` at line 1 column 40"},
      {R"([{"ident": "a", "desc": "d", "x": {"y": 1,}}])", "trailing comma at line 1 column 43"},
      {R"([{"ident": "a", "desc": "d", "x": [1,]}])", "trailing comma at line 1 column 38"},
      {R"([{"ident": "a", "desc": "d", "x": 01}])", "expected `,` or `}` at line 1 column 36"},
      {R"([{"ident": "a", "desc": "d", "x": -}])", "invalid number at line 1 column 36"},
      {R"([{"ident": "a", "desc": "d", "x": 1.}])", "invalid number at line 1 column 37"},
      {R"([{"ident": "a", "desc": "d", "x": nul}])", "expected ident at line 1 column 38"},
      {R"([{"ident": "a\q", "desc": "d"}])", "invalid escape at line 1 column 15"},
      {"[{\"ident\": \"a\tb\", \"desc\": \"d\"}]",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 14"},
      {R"([{"ident": "\udc00", "desc": "d"}])", "lone trailing surrogate in hex escape at line 1 column 18"},
      {R"([{"ident": "\ud800x", "desc": "d"}])", "unexpected end of hex escape at line 1 column 18"},
      {"[{\"ident\": \"\xff\", \"desc\": \"d\"}]", "invalid unicode code point at line 1 column 13"},
      {R"([{"ident": "a", "desc": "d")", "EOF while parsing an object at line 1 column 27"},
      {R"([{"ident": "a", "desc": "d"})", "EOF while parsing a list at line 1 column 28"},
      {R"([{"ident": "a)", "EOF while parsing a string at line 1 column 13"},
  };
  // The input is streamed into each failure, since all rows share one expectation and the line
  // alone would not tell which row broke.
  for (const Row& row : rows) {
    EXPECT_EQ(parse_error(ToolParser::ZizmorJsonV1, row.input),
              "output is not valid zizmor json-v1 JSON: " + std::string(row.error))
        << row.input;
  }
}

// Offsets must be whole numbers from 0 to 4294967295, written without fraction or exponent. A
// value outside the range is an "invalid value", while 1.0 and 1e3 are an "invalid type" although
// they stand for whole numbers. The number is quoted as written, even when it has too many digits
// for 64 bits.
TEST(ZizmorParser, OffsetsTakeU32AndNothingElse) {
  // The key has no `Local`, so the finding has no path, yet its offsets are still read. `end` is
  // fixed at 0, which lies below most of the starts used here: the reader does not compare the
  // two, and the conversion deals with a reversed pair later.
  const auto offsets = [](std::string_view start) {
    return R"([{"ident": "a", "desc": "d", "locations": [{"symbolic": {"key": {}}, "concrete": {"location": {"offset_span": {"start": )" +
           std::string(start) + R"(, "end": 0}}}}]}])";
  };
  // 4294967295 is the largest value that fits, and the first rejected row below is one more.
  EXPECT_EQ(parsed(ToolParser::ZizmorJsonV1, offsets("4294967295"))[0].location, (ToolLocation{ToolOffsets{4294967295u, 0}}));
  // Minus zero is accepted as 0, while -1 is refused.
  EXPECT_EQ(parsed(ToolParser::ZizmorJsonV1, offsets("-0"))[0].location, (ToolLocation{ToolOffsets{0, 0}}));
  struct Row {
    std::string_view start, error;
  };
  for (const Row& row : std::vector<Row>{
           {"4294967296", "invalid value: integer `4294967296`, expected u32"},
           {"99999999999999999999999", "invalid value: integer `99999999999999999999999`, expected u32"},
           {"-1", "invalid value: integer `-1`, expected u32"},
           {"1.0", "invalid type: floating point `1.0`, expected u32"},
           {"1e3", "invalid type: floating point `1e3`, expected u32"},
           {"\"1\"", "invalid type: string \"1\", expected u32"},
       }) {
    const std::string error = parse_error(ToolParser::ZizmorJsonV1, offsets(row.start));
    // Only the start of the message is compared, because the column depends on how many characters
    // the tried number has.
    EXPECT_TRUE(error.starts_with("output is not valid zizmor json-v1 JSON: " + std::string(row.error) + " at line 1"))
        << error;
  }
}

// The reader accepts 128 open arrays and objects at once, counted over known and unknown values
// alike, and fails on the next one.
TEST(ZizmorParser, NestingIsBoundedAndUnknownValuesAreSkippedFlat) {
  // Gives a complete document with `depth` arrays inside each other under an unknown key, so the
  // bound is the only thing that can make it fail.
  const auto nested = [](std::size_t depth) {
    return R"([{"ident": "a", "desc": "d", "x": )" + std::string(depth, '[') + std::string(depth, ']') + "}]";
  };
  // Two levels are the array and the record.
  EXPECT_EQ(parsed(ToolParser::ZizmorJsonV1, nested(126)).size(), 1u);
  // 127 inner arrays and the two outer levels make 129, one too many. The next case shows where it
  // stops: `[{"x": ` takes 7 bytes, so the 127th inner bracket is at column 7 + 127 = 134. The
  // missing `ident` and `desc` there are not reported, as reading ends before the record closes.
  EXPECT_TRUE(parse_error(ToolParser::ZizmorJsonV1, nested(127)).find("recursion limit exceeded") != std::string::npos);
  // Far past the bound, the reader stops at the bound without using the stack.
  EXPECT_TRUE(parse_error(ToolParser::ZizmorJsonV1, R"([{"x": )" + std::string(1000000, '['))
                  .find("recursion limit exceeded at line 1 column 134") != std::string::npos);
  // Skipping an unknown value must still walk its whole structure to find where it ends. This one
  // mixes arrays and objects, empty ones included, with literals, a string and a number that has a
  // sign, a fraction and an exponent.
  const std::string objects = R"([{"ident": "a", "desc": "d", "x": {"k": [{"a": {}, "b": [true, false, null, "s", -1.5E-3]}, {}]}}])";
  EXPECT_EQ(parsed(ToolParser::ZizmorJsonV1, objects).size(), 1u);
}

// A tool can print a value of any length in the wrong place, and the error quotes it. The quote is
// cut to 80 characters and marked with "...", so the whole message stays below 250 bytes although
// the value has 1000.
TEST(ZizmorParser, QuotedValuesInErrorsAreShortened) {
  const std::string long_text(1000, 'x');
  // `ident` is just as long but valid, so it must not show up in the error; only the value of
  // `ignored`, a string where a boolean is expected, is quoted.
  const std::string error = parse_error(ToolParser::ZizmorJsonV1, R"([{"ident": ")" + long_text + R"(", "desc": "d", "ignored": ")" + long_text + "\"}]");
  EXPECT_LT(error.size(), 250u) << error;
  EXPECT_NE(error.find("\"" + std::string(80, 'x') + "...\""), std::string::npos) << error;
}

// ---- actionlint-json ------------------------------------------------------------------

TEST(ActionlintParser, BlankOrNullOutputGivesNothing) {
  // For this reader blank text and a bare `null` both mean no findings. The blanks trimmed around
  // `null` include non-ASCII ones, here U+2003 and U+00A0, while inside the array form plain JSON
  // blanks are used.
  for (std::string_view text : {"", " \n\t", "null", "  null\n", "\u2003null\u00a0", "[]", " [ ] "}) {
    EXPECT_TRUE(parsed(ToolParser::ActionlintJson, text).empty()) << text;
  }
}

TEST(ActionlintParser, ReadsRecordsAndRaisesTheEndColumn) {
  // The raw string starts with a line feed, so leading blanks are covered as well. The four
  // records differ in their end column: given and usable, absent, below the column, and absent
  // where the column is already the largest value.
  const std::string output = R"(
[{"message": "m1", "filepath": "a.yml", "line": 4, "column": 14, "kind": "runner-label", "end_column": 22, "snippet": "x"},
 {"message": "m2", "filepath": "b.yml", "line": 1, "column": 5, "kind": "syntax-check"},
 {"message": "m3", "filepath": "c.yml", "line": 2, "column": 9, "kind": "expression", "end_column": 3},
 {"message": "m4", "filepath": "d.yml", "line": 2, "column": 4294967295, "kind": "k"}]
)";
  const auto findings = parsed(ToolParser::ActionlintJson, output);
  ASSERT_EQ(findings.size(), 4u);
  EXPECT_EQ(findings[0], (ToolFinding{"a.yml", "runner-label", "m1", ToolLineColumn{4, 14, 22}}));
  // The end column is at least one past the column, so an absent one becomes 5 + 1 = 6, and the 3
  // given for column 9 in the next record becomes 10.
  EXPECT_EQ(findings[1].location, (ToolLocation{ToolLineColumn{1, 5, 6}}));
  EXPECT_EQ(findings[2].location, (ToolLocation{ToolLineColumn{2, 9, 10}}));
  // One more than 4294967295 would wrap to 0, so the sum stops at the largest value and the end
  // equals the column.
  EXPECT_EQ(findings[3].location, (ToolLocation{ToolLineColumn{2, 4294967295u, 4294967295u}}));
}

TEST(ActionlintParser, ErrorsCountPositionsInTheWholeOutput) {
  EXPECT_EQ(parse_error(ToolParser::ActionlintJson, "\n\n [{\"message\": \"m\"}]"),
            "output is not valid actionlint JSON: missing field `filepath` at line 3 column 18");
  EXPECT_EQ(parse_error(ToolParser::ActionlintJson, "nul"), "output is not valid actionlint JSON: EOF while parsing a value at line 1 column 3");
  // `end_column` is absent here too, but the complaint is about `kind`, since the end column has a
  // default and the kind has none.
  EXPECT_EQ(parse_error(ToolParser::ActionlintJson, "[{\"message\": \"m\", \"filepath\": \"f\", \"line\": 1, \"column\": 1}]"),
            "output is not valid actionlint JSON: missing field `kind` at line 1 column 58");
  // `null` stands for an empty result only as the whole output; as an element it is a record of
  // the wrong type.
  EXPECT_EQ(parse_error(ToolParser::ActionlintJson, "[null]"),
            "output is not valid actionlint JSON: invalid type: null, expected struct AFinding at line 1 column 5");
  // The short cut for `null` applies only when nothing else follows. Here the text goes to the
  // ordinary parser, which expects an array and stops at the end of the first word.
  EXPECT_EQ(parse_error(ToolParser::ActionlintJson, "null null"),
            "output is not valid actionlint JSON: invalid type: null, expected a sequence at line 1 column 4");
}

// With no parser the output has no known form, so any text succeeds with an empty list, even text
// that is not JSON.
TEST(ToolParsers, ParserNoneReadsNothing) { EXPECT_TRUE(parsed(ToolParser::None, "not json").empty()); }

// ---- mapping ----------------------------------------------------------------------------

TEST(MapToolFinding, DefaultsOverridesFallbacksAndSeverities) {
  // One case: `id_map` and `tool_id` go in, and the rule with its severity is expected out.
  struct Row {
    ToolParser parser;
    std::map<std::string, std::string> id_map;
    std::string tool_id;
    std::string_view rule;
    Severity severity;
  };
  // A target in `id_map` is tried first, then zizmor's own default table, then the parser's
  // fallback: TOOL002 for zizmor and CI014 for actionlint. A target that is not a well-formed rule
  // id goes straight to the fallback, so `unpinned-uses` mapped to `ci001` gives TOOL002 and not
  // its default CI001. The severity follows the rule reached, so CI006 is an Error by default or
  // by override, and the well-formed but unlisted ZZ999 is Advisory.
  const std::vector<Row> rows = {
      {ToolParser::ZizmorJsonV1, {}, "unpinned-uses", "CI001", Severity::Warn},
      {ToolParser::ZizmorJsonV1, {}, "dangerous-triggers", "CI006", Severity::Error},
      {ToolParser::ZizmorJsonV1, {}, "template-injection", "CI007", Severity::Error},
      {ToolParser::ZizmorJsonV1, {}, "artipacked", "CI010", Severity::Advisory},
      {ToolParser::ZizmorJsonV1, {}, "excessive-permissions", "CI003", Severity::Warn},
      {ToolParser::ZizmorJsonV1, {}, "self-repository", "TOOL002", Severity::Advisory},
      {ToolParser::ZizmorJsonV1, {{"unpinned-uses", "CI003"}}, "unpinned-uses", "CI003", Severity::Warn},
      {ToolParser::ZizmorJsonV1, {{"unpinned-uses", "CI003"}}, "artipacked", "CI010", Severity::Advisory},
      {ToolParser::ZizmorJsonV1, {{"self-repository", "CI006"}}, "self-repository", "CI006", Severity::Error},
      {ToolParser::ZizmorJsonV1, {{"x", "ZZ999"}}, "x", "ZZ999", Severity::Advisory},
      {ToolParser::ZizmorJsonV1, {{"unpinned-uses", "ci001"}}, "unpinned-uses", "TOOL002", Severity::Advisory},
      {ToolParser::ActionlintJson, {}, "syntax-check", "CI014", Severity::Warn},
      {ToolParser::ActionlintJson, {}, "unpinned-uses", "CI014", Severity::Warn},
      {ToolParser::ActionlintJson, {{"expression", "CI006"}}, "expression", "CI006", Severity::Error},
      {ToolParser::ActionlintJson, {{"expression", "CI010"}}, "expression", "CI010", Severity::Advisory},
      {ToolParser::ActionlintJson, {{"expression", "ci001"}}, "expression", "CI014", Severity::Warn},
  };
  for (const Row& row : rows) {
    ToolStage stage = stage_of(row.parser);
    stage.id_map = row.id_map;
    // The location is left empty because the mapping is judged by the tool's id, the message and
    // the stage's settings.
    const auto mapped = map_tool_finding(stage, ToolFinding{"a.yml", row.tool_id, "m", {}});
    ASSERT_TRUE(mapped) << row.tool_id;
    EXPECT_EQ(mapped->first.text(), row.rule) << row.tool_id;
    EXPECT_EQ(mapped->second, row.severity) << row.tool_id;
  }
}

TEST(MapToolFinding, ABadTargetWarnsAndFallsBack) {
  // The capture has to exist before the call, since it is what records the warning. The result of
  // the call is discarded; which rule comes out is covered by the table above.
  log::LogCapture capture("warn");
  ToolStage stage = stage_of(ToolParser::ZizmorJsonV1);
  stage.id_map = {{"unpinned-uses", "ci001"}};
  (void)map_tool_finding(stage, ToolFinding{"", "unpinned-uses", "m", {}});
  EXPECT_TRUE(capture.contains("bad id_map target; using the fallback")) << capture.text();
  // The warning carries the reason from the rule id check, so someone reading the log sees both
  // the bad text and the expected form.
  EXPECT_TRUE(capture.contains(
      "invalid rule id `ci001`: expected 2-6 uppercase letters then 3 digits (e.g. COV006)"))
      << capture.text();
}

TEST(MapToolFinding, RunnerLabels) {
  struct Row {
    std::vector<std::string> labels;
    std::string message;
    std::optional<Severity> severity;  // nothing: dropped
  };
  // A finding is dropped only if its message begins with `label "`, a closing quote follows, and
  // the name between them equals a configured label exactly, at any place in the list. A missing
  // closing quote, a capital L or a label in other case keeps it. What is kept is Warn when labels
  // are configured and Advisory when none are, as an unknown label then says little.
  const std::vector<Row> rows = {
      {{"my-runner"}, R"(label "my-runner" is unknown. available labels are "ubuntu-latest")", std::nullopt},
      {{"other", "my-runner"}, R"(label "my-runner" is unknown)", std::nullopt},
      {{"other"}, R"(label "my-runner" is unknown)", Severity::Warn},
      {{}, R"(label "my-runner" is unknown)", Severity::Advisory},
      {{"my-runner"}, R"(label "my-runner is unknown)", Severity::Warn},
      {{"my-runner"}, R"(Label "my-runner" is unknown)", Severity::Warn},
      {{"My-Runner"}, R"(label "my-runner" is unknown)", Severity::Warn},
  };
  for (const Row& row : rows) {
    ToolStage stage = stage_of(ToolParser::ActionlintJson, "actionlint");
    stage.labels = row.labels;
    const auto mapped = map_tool_finding(stage, ToolFinding{"a.yml", "runner-label", row.message, {}});
    // Compares presence first, so a dropped finding and an expected drop agree here and the values
    // are read only when both exist.
    ASSERT_EQ(mapped.has_value(), row.severity.has_value()) << row.message;
    if (mapped) {
      EXPECT_EQ(mapped->first.text(), "CI014");
      EXPECT_EQ(mapped->second, *row.severity) << row.message;
    }
  }
  // Only actionlint knows runner labels.
  ToolStage zizmor = stage_of(ToolParser::ZizmorJsonV1);
  // The label and the message would lead to a drop in an actionlint stage. Here a result must
  // still come back, because the rule depends on the parser and not on the tool id alone.
  zizmor.labels = {"my-runner"};
  EXPECT_TRUE(map_tool_finding(zizmor, ToolFinding{"", "runner-label", R"(label "my-runner")", {}}));
}

// ---- conversion --------------------------------------------------------------------------

TEST(ToolRelativePath, StripsOnlyAWholeRootAndLeadingDotSlashes) {
  struct Row {
    std::string_view root, path, relative;
  };
  // The root is removed only where a separator follows it, so /w/repo does not match /w/repo2.
  // Extra slashes after the root go too, and the root itself becomes the empty path. Backslashes
  // come out as slashes, with or without a root. Each leading `./` is removed, but one in the
  // middle of a path is left alone, and a path outside the root stays absolute.
  const std::vector<Row> rows = {
      {"/w/repo", "/w/repo/.github/ci.yml", ".github/ci.yml"},
      {"/w/repo/", "/w/repo//a.yml", "a.yml"},
      {"/w/repo", "/w/repo2/a.yml", "/w/repo2/a.yml"},
      {"/w/repo", "/w/repo", ""},
      {"/w/repo", "/elsewhere/a.yml", "/elsewhere/a.yml"},
      {"E:\\repo", "E:\\repo\\.github\\workflows\\ci.yml", ".github/workflows/ci.yml"},
      {"/w/repo", "./.github/ci.yml", ".github/ci.yml"},
      {"/w/repo", "././a.yml", "a.yml"},
      {"/w/repo", ".\\a.yml", "a.yml"},
      {"/w/repo", "a/./b.yml", "a/./b.yml"},
      {"/", "/etc/x.yml", "etc/x.yml"},
  };
  // The function takes the path first and the root second, the reverse of the order in Row. Both
  // are strings, so the compiler would not catch a swap.
  for (const Row& row : rows) EXPECT_EQ(tool_relative_path(row.path, row.root), row.relative) << row.path;
}

// Runs a finding through the mapping and the conversion as a stage would. The file table and the
// text cache are members, so they last over all calls of one test; the tests below rely on this to
// count files and reads.
class ConvertToolFinding : public ::testing::Test {
 protected:
  // The stage name follows the parser because it becomes the prefix of the message. The stage has
  // no labels, so a runner-label finding is kept; a finding that the mapping drops must not be
  // passed in, as the result is dereferenced.
  rules::Finding convert(const ToolFinding& finding, ToolParser parser = ToolParser::ActionlintJson) {
    const ToolStage stage = stage_of(parser, parser == ToolParser::ActionlintJson ? "actionlint" : "zizmor");
    const auto mapped = map_tool_finding(stage, finding);
    EXPECT_TRUE(mapped);
    return convert_tool_finding(stage, finding, mapped->first, mapped->second, repo_.path(), files_, texts_);
  }
  // Besides returning the range, it checks for every span that the file it names is the relative
  // form of the finding's path, so tests that compare only ranges still cover the path.
  std::optional<text::TextRange> range_of(const ToolFinding& finding, ToolParser parser = ToolParser::ActionlintJson) {
    const auto out = convert(finding, parser);
    if (!out.span) return std::nullopt;
    EXPECT_EQ(files_.path(out.span->file), tool_relative_path(finding.path, repo_.path()));
    return out.span->range;
  }

  testing::TempDir repo_;
  text::FileTable files_;
  // The limit is the largest file size in bytes that is read, here 4 MiB and far above the files
  // these tests write.
  ToolTextCache texts_{4194304};
};

TEST_F(ConvertToolFinding, LineAndColumnBecomeAByteRange) {
  repo_.write(".github/workflows/ci.yml", "on: push\njobs:\n  b:\n    runs-on: my-runner\n");
  // An absolute path is used on purpose, so the temporary root has to be stripped before the file
  // is named in the table, the span and the fingerprint.
  const std::string path = (repo_.path() / ".github/workflows/ci.yml").string();
  const auto finding = convert(ToolFinding{path, "runner-label", R"(label "my-runner" is unknown)", ToolLineColumn{4, 14, 22}});
  ASSERT_TRUE(finding.span);
  EXPECT_EQ(files_.path(finding.span->file), ".github/workflows/ci.yml");
  EXPECT_EQ(finding.span->range, text::TextRange(33, 41));
  EXPECT_EQ(finding.message, R"(actionlint/runner-label: label "my-runner" is unknown)");
  EXPECT_EQ(finding.severity, Severity::Advisory);
  // The fingerprint is built from the rule, the relative path and the finished message with its
  // prefix. The position is not part of it, so the same problem keeps its fingerprint when lines
  // above it are added or removed.
  EXPECT_EQ(finding.fingerprint, rules::finding_fingerprint("CI014", ".github/workflows/ci.yml", finding.message));
  EXPECT_FALSE(finding.fix);
  EXPECT_FALSE(finding.required);
}

TEST_F(ConvertToolFinding, LineAndColumnEdges) {
  repo_.write("a.yml", "ab\ncd");
  struct Row {
    ToolLineColumn at;
    std::optional<text::TextRange> range;
  };
  const std::vector<Row> rows = {
      {{1, 1, 2}, text::TextRange(0, 1)},
      {{1, 3, 4}, text::TextRange::empty_at(2)},  // the line feed; the end lies past the line
      {{2, 3, 4}, text::TextRange::empty_at(5)},  // the end of the text
      {{1, 2, 2}, text::TextRange::empty_at(1)},
      {{0, 1, 2}, std::nullopt},
      {{1, 0, 1}, std::nullopt},
      {{3, 1, 2}, std::nullopt},
      {{1, 4, 5}, std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(range_of(ToolFinding{"a.yml", "k", "m", row.at}), row.range) << row.at.line << ":" << row.at.column;
  }
}

TEST_F(ConvertToolFinding, OffsetsNeedNoFileAndAnEndBelowTheStartIsEmpty) {
  // The file was not created: byte offsets are already what a range needs, so no text has to be
  // read to convert them.
  EXPECT_EQ(range_of(ToolFinding{"gone.yml", "x", "m", ToolOffsets{7, 19}}, ToolParser::ZizmorJsonV1),
            text::TextRange(7, 19));
  // An end below its start would make an impossible range, so the start is kept and the range is
  // empty there.
  EXPECT_EQ(range_of(ToolFinding{"gone.yml", "x", "m", ToolOffsets{19, 7}}, ToolParser::ZizmorJsonV1),
            text::TextRange::empty_at(19));
  // A path outside the root keeps its text and still gets a span.
  EXPECT_EQ(range_of(ToolFinding{"/elsewhere/a.yml", "x", "m", ToolOffsets{1, 2}}, ToolParser::ZizmorJsonV1),
            text::TextRange(1, 2));
  // No path or no location: no span, but the finding is reported with the message.
  const auto unlocated = convert(ToolFinding{"", "self-repository", "desc", ToolOffsets{1, 2}}, ToolParser::ZizmorJsonV1);
  EXPECT_FALSE(unlocated.span);
  EXPECT_EQ(unlocated.message, "zizmor/self-repository: desc");
  EXPECT_EQ(unlocated.rule.text(), "TOOL002");
  // A finding without a path is fingerprinted with an empty one, so equal messages of the same
  // rule share one fingerprint.
  EXPECT_EQ(unlocated.fingerprint, rules::finding_fingerprint("TOOL002", "", "zizmor/self-repository: desc"));
  EXPECT_FALSE(convert(ToolFinding{"a.yml", "x", "m", {}}, ToolParser::ZizmorJsonV1).span);
  // The two entries are gone.yml, used twice but added once, and /elsewhere/a.yml. The a.yml of
  // the line above is not among them, since a finding that gets no span adds no file.
  EXPECT_EQ(files_.size(), 2u);
}

TEST_F(ConvertToolFinding, EachFileIsReadOnceAndUnreadableOnesGiveNoSpan) {
  repo_.write("a.yml", "x: 1\n");
  EXPECT_TRUE(range_of(ToolFinding{"a.yml", "k", "m", ToolLineColumn{1, 1, 2}}));
  // With the file gone, the second lookup can succeed only from the cache. It also asks for
  // `./a.yml`, so the cache must go by the relative path and not by the tool's spelling.
  std::filesystem::remove(repo_.path() / "a.yml");
  EXPECT_TRUE(range_of(ToolFinding{"./a.yml", "k", "m", ToolLineColumn{1, 1, 2}}));

  // These two bytes are not valid UTF-8, so the text is refused although the file can be read.
  repo_.write("bad.yml", "\xff\xfe");
  std::filesystem::create_directories(repo_.path() / "dir.yml");
  // Opening a FIFO for reading normally waits until someone opens it for writing. Nobody does
  // here, so a lookup that opened it that way would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((repo_.path() / "fifo.yml").c_str(), 0600), 0);
  repo_.write("big.yml", std::string(100, 'x'));
  // A second cache with a limit one byte below the size of big.yml, so the file is refused for its
  // size alone.
  ToolTextCache small(99);
  for (std::string_view name : {"bad.yml", "dir.yml", "fifo.yml", "missing.yml"}) {
    EXPECT_FALSE(range_of(ToolFinding{std::string(name), "k", "m", ToolLineColumn{1, 1, 2}})) << name;
  }
  EXPECT_EQ(small.lookup("big.yml", repo_.path() / "big.yml"), nullptr);
  // a.yml and the four unreadable names: failures are remembered as well, so a bad file is not
  // tried again for each finding in it. big.yml is absent because it was looked up in the other
  // cache.
  EXPECT_EQ(texts_.size(), 5u);
}

}  // namespace
}  // namespace tolv::check
