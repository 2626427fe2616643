/*
 * Runs small TOML lock texts through three readers, one for the header and one for each of two
 * format versions, and checks what they accept and how they word a refusal. Helper functions wrap
 * a fragment in an otherwise valid document, so that the fragment decides the outcome. One large
 * table covers accepted and refused inputs; the tests after it look at default values, positional
 * records and the displayed error. Those last ones check line, column, marker and masking exactly,
 * so a change of wording or layout in the decoder shows up here.
 */
#include <gtest/gtest.h>

#include <string>

#include "fixtures.hpp"
#include "tolv/lock/file.hpp"

namespace tolv::lock {
namespace {

// A version-2 document with one full symbol row, to which a case appends or in which it
// replaces lines.
std::string symbol_doc(const std::string& extra = "") {
  // The row leaves out reason and targets, which are optional. The extra text follows the last key
  // and so still belongs to this [[symbol]] table; it must be whole lines, each with its line
  // break.
  return "version = 2\ndigest_scheme = 2\n[[symbol]]\nidentity = \"a\"\nsymref = \"a\"\n"
         "sig = \"s\"\nbody = \"b\"\ndoc = \"d\"\nattr = \"t\"\ncontract = \"c\"\n"
         "acked_by = \"me\"\nacked_at = \"2026-01-05T09:30:00Z\"\n" +
         extra;
}

// The producer is inserted as raw TOML, so the caller supplies quotes or brackets, while the
// consumer is a valid two-element array. An acked_at of "t" is accepted in these documents: the
// reader wants a string there and does not check that it is a time.
std::string flow_doc(const std::string& producer, const std::string& extra = "") {
  return "version = 2\ndigest_scheme = 2\n[[flow]]\nkey = \"k\"\nacked_by = \"me\"\n"
         "acked_at = \"t\"\nproducer = " +
         producer + "\nconsumer = [\"c\", \"d\"]\n" + extra;
}

// The entry is raw TOML, either an inline table or an array, and becomes the single element of
// ack_log.
std::string log_doc(const std::string& entry) {
  return "version = 2\ndigest_scheme = 2\nack_log = [" + entry + "]\n";
}

// The kind is raw TOML too, so a string needs its own quotes, as in kind_doc("\"rename\""). The
// other keys are valid, which leaves the kind as the one possible cause of failure.
std::string kind_doc(const std::string& kind) {
  return log_doc("{kind = " + kind + ", subject = \"s\", actor = \"a\", at = \"t\", reason = \"r\"}");
}

// Selects which decode function failure_of() calls.
enum class Reader { Header, V1, V2 };

// One input and its expected result. The label appears in failure output, since many cases share
// one test.
struct DecodeCase {
  const char* what;
  Reader reader;
  std::string text;
  std::string message;  // expected failure message; empty: decodes
};

// The three readers return different types on success. This drops the decoded value and keeps the
// error, so that the table can treat them alike; std::nullopt means that the text decoded.
std::optional<LockDecodeError> failure_of(Reader reader, const std::string& text) {
  switch (reader) {
    case Reader::Header: {
      auto r = decode_lock_header(text);
      if (r) return std::nullopt;
      return r.error();
    }
    case Reader::V1: {
      auto r = decode_lock_v1(text);
      if (r) return std::nullopt;
      return r.error();
    }
    case Reader::V2: {
      auto r = decode_lock_v2(text);
      if (r) return std::nullopt;
      return r.error();
    }
  }
  // Each enumerator returns inside the switch, so this is reached only by a value outside the
  // enumeration.
  return std::nullopt;
}

// Several rows fix which error wins. With body = 1 and acked_at = 2 the message is about the 2,
// although body stands first in the text. With identity and sig both absent, identity is the one
// named. Reordering the checks in the decoder changes these answers.
TEST(LockDecoder, EdgeCasesFailWithTheirMessages) {
  // An unquoted date-time is treated according to its place: where a string or a record is
  // expected it acts as a table, giving "invalid type: map" or a missing first field, but where a
  // whole map is expected it is reported as a string. Arrays may stand for records. Extra elements
  // are ignored, so a flow end of four decodes, while too few are refused with a length. That
  // length is not always the array's size: a log entry of two is reported as 3.
  const DecodeCase cases[] = {
      {"empty file", Reader::Header, "", "missing field `version`"},
      {"string version", Reader::Header, "version = \"2\"",
       "invalid type: string \"2\", expected u32"},
      {"negative version", Reader::Header, "version = -1",
       "invalid value: integer `-1`, expected u32"},
      {"version past u32", Reader::Header, "version = 4294967296",
       "invalid value: integer `4294967296`, expected u32"},
      {"largest u32", Reader::Header, "version = 4294967295", ""},
      {"float version", Reader::Header, "version = 2.0",
       "invalid type: floating point `2.0`, expected u32"},
      {"header skips malformed records", Reader::Header, "version = 7\nsymbol = 1\n", ""},
      {"v2 needs digest_scheme", Reader::V2, "version = 2", "missing field `digest_scheme`"},
      {"v1 defaults digest_scheme", Reader::V1, "version = 1", ""},
      {"v1 skips v2 tables", Reader::V1, "version = 1\n[[symbol]]\nx = 1\n", ""},
      {"v2 skips v1 entries", Reader::V2, "version = 2\ndigest_scheme = 2\n[entries.a]\nsig = 1\n",
       ""},
      {"quoted acked_at", Reader::V2, symbol_doc(), ""},
      {"unquoted acked_at", Reader::V2,
       "version = 2\ndigest_scheme = 2\n[[symbol]]\nidentity = \"a\"\nsymref = \"a\"\n"
       "acked_at = 2026-01-05T09:30:00Z\n",
       "invalid type: map, expected a string"},
      {"date-time producer", Reader::V2, flow_doc("1979-05-27T07:32:00Z"),
       "missing field `identity`"},
      {"date-time entries", Reader::V1, "version = 1\nentries = 1979-05-27\n",
       "invalid type: string \"1979-05-27\", expected struct RowV1"},
      {"table as text", Reader::V2, symbol_doc("reason = {}\n"),
       "invalid type: map, expected a string"},
      {"array as text", Reader::V2, symbol_doc("reason = []\n"),
       "invalid type: sequence, expected a string"},
      {"empty reason", Reader::V2, symbol_doc("reason = \"\"\n"), ""},
      {"list not an array", Reader::V2, symbol_doc("targets = \"x\"\n"),
       "invalid type: string \"x\", expected a sequence"},
      {"flow element a string", Reader::V2, "version = 2\ndigest_scheme = 2\nflow = [\"x\"]\n",
       "invalid type: string \"x\", expected struct FlowRow"},
      {"entries not a table", Reader::V1, "version = 1\nentries = true\n",
       "invalid type: boolean `true`, expected a map"},
      {"renamed not a table", Reader::V2, "version = 2\ndigest_scheme = 2\nrenamed = 3\n",
       "invalid type: integer `3`, expected a map"},
      {"renamed date-time", Reader::V2, "version = 2\ndigest_scheme = 2\nrenamed = 2024-01-31\n",
       "invalid type: string \"2024-01-31\", expected a map"},
      {"renamed value not a text", Reader::V2,
       "version = 2\ndigest_scheme = 2\n[renamed]\n\"a::b\" = 1\n",
       "invalid type: integer `1`, expected a string"},
      {"kind as string", Reader::V2, kind_doc("\"rename\""), ""},
      {"kind as table", Reader::V2, kind_doc("{rename = {}}"), ""},
      {"kind as table of array", Reader::V2, kind_doc("{rename = []}"), ""},
      {"kind capitalised", Reader::V2, kind_doc("\"Rename\""),
       "unknown variant `Rename`, expected `rename`"},
      {"kind renamed", Reader::V2, kind_doc("\"renamed\""),
       "unknown variant `renamed`, expected `rename`"},
      {"kind empty table", Reader::V2, kind_doc("{}"),
       "wanted exactly 1 element, found 0 elements"},
      {"kind two entries", Reader::V2, kind_doc("{rename = {}, other = {}}"),
       "wanted exactly 1 element, more than 1 element"},
      {"kind table of integer", Reader::V2, kind_doc("{rename = 1}"),
       "expected table, found integer"},
      {"kind table of table", Reader::V2, kind_doc("{rename = {a = 1}}"), "expected empty table"},
      {"kind table of array", Reader::V2, kind_doc("{rename = [1]}"), "expected empty array"},
      {"kind integer", Reader::V2, kind_doc("1"), "wanted string or table"},
      {"kind date-time", Reader::V2, kind_doc("1979-05-27"), "wanted string or table"},
      {"flow end of two", Reader::V2, flow_doc("[\"p\", \"c\"]"), ""},
      {"flow end of one", Reader::V2, flow_doc("[\"p\"]"),
       "invalid length 1, expected struct FlowEnd with 3 elements"},
      {"flow end of four", Reader::V2, flow_doc("[\"p\", \"c\", \"s\", 1]"), ""},
      {"target of three", Reader::V2, symbol_doc("targets = [[\"r\", \"d\", \"x\"]]\n"), ""},
      {"log entry of five", Reader::V2, log_doc("[\"rename\", \"s\", \"t\", \"a\", \"at\"]"),
       "invalid length 5, expected struct AckLogEntry with 6 elements"},
      {"log entry of two", Reader::V2, log_doc("[\"rename\", \"s\"]"),
       "invalid length 3, expected struct AckLogEntry with 6 elements"},
      {"log entry without reason", Reader::V2,
       log_doc("{kind = \"rename\", subject = \"s\", actor = \"a\", at = \"t\"}"),
       "missing field `reason`"},
      {"row of eight", Reader::V2,
       "version = 2\ndigest_scheme = 2\nsymbol = [[\"i\", \"r\", \"s\", \"b\", \"d\", \"a\", "
       "\"c\", \"m\"]]\n",
       "invalid length 8, expected struct SymbolRow with 11 elements"},
      {"v1 row of four", Reader::V1, "version = 1\nentries = { a = [\"s\", \"b\", \"d\", \"m\"] }\n",
       "invalid length 4, expected struct RowV1 with 7 elements"},
      {"flow row of four", Reader::V2,
       "version = 2\ndigest_scheme = 2\nflow = [[\"k\", [\"p\", \"c\"], [\"p\", \"c\"], \"m\"]]\n",
       "invalid length 4, expected struct FlowRow with 6 elements"},
      {"target of one", Reader::V2, symbol_doc("targets = [[\"r\"]]\n"),
       "invalid length 1, expected struct LockTarget with 2 elements"},
      {"body and acked_at both wrong", Reader::V2,
       "version = 2\ndigest_scheme = 2\n[[symbol]]\nbody = 1\nacked_at = 2\n",
       "invalid type: integer `2`, expected a string"},
      {"identity and sig missing", Reader::V2,
       "version = 2\ndigest_scheme = 2\n[[symbol]]\nsymref = \"a\"\nbody = \"b\"\n",
       "missing field `identity`"},
      {"target date-time", Reader::V2, symbol_doc("targets = [1979-05-27]\n"),
       "missing field `ref`"},
      {"log entry date-time", Reader::V2, log_doc("07:32:00"), "missing field `kind`"},
      {"v1 row date-time", Reader::V1, "version = 1\n[entries]\na = 1979-05-27\n",
       "missing field `sig`"},
      {"flow row date-time", Reader::V2, "version = 2\ndigest_scheme = 2\nflow = [1979-05-27]\n",
       "missing field `key`"},
      {"unknown keys at every level", Reader::V2,
       "version = 2\ndigest_scheme = 2\nextra = { deep = [1, 2.5, { x = 1979-05-27 }] }\n"
       "symbol = [{identity = \"a\", symref = \"a\", sig = \"s\", body = \"b\", doc = \"d\", "
       "attr = \"t\", contract = \"c\", acked_by = \"m\", acked_at = \"t\", z = [[]], "
       "targets = [{ref = \"r\", digest = \"d\", more = true}]}]\n"
       "flow = [{key = \"k\", acked_by = \"m\", acked_at = \"t\", x = 1, "
       "producer = {identity = \"p\", contract = \"c\", x = {}}, consumer = [\"c\", \"d\"]}]\n"
       "ack_log = [{kind = \"rename\", subject = \"s\", actor = \"a\", at = \"t\", reason = \"r\", "
       "when = 1979-05-27}]\n",
       ""},
      {"unknown key in v1 entry", Reader::V1,
       "version = 1\n[entries.a]\nsig = \"s\"\nbody = \"b\"\ndoc = \"d\"\nacked_by = \"m\"\n"
       "acked_at = \"t\"\nnew_field = { a = 1 }\n",
       ""},
      {"syntax error", Reader::V2, "version = = 2", "could not determine value type"},
      {"invalid UTF-8", Reader::Header, "version = 2\nx = \"\xff\"\n", "utf-8"},
  };
  for (const auto& c : cases) {
    auto failure = failure_of(c.reader, c.text);
    // An empty message marks a text that must decode. The streamed failure->display() is evaluated
    // only if the expectation fails, and in that case the optional holds an error.
    if (c.message.empty()) {
      EXPECT_FALSE(failure.has_value()) << c.what << ": " << failure->display();
      continue;
    }
    // ASSERT ends the whole test, so the cases after a text that decodes unexpectedly are not run.
    // It also protects the dereference on the next line.
    ASSERT_TRUE(failure.has_value()) << c.what;
    const std::string shown = failure->display();
    // A substring search is enough here because display() can add the quoted line, the marker or
    // the key path around the message.
    EXPECT_NE(shown.find(c.message), std::string::npos) << c.what << ":\n" << shown;
    // rfind with position 0 tests for a prefix. Messages that begin with one of these three words
    // must match the message field in full; the others, such as "utf-8" or "wanted string or
    // table", need only occur in the displayed text.
    if (c.message.rfind("missing", 0) == 0 || c.message.rfind("invalid", 0) == 0 ||
        c.message.rfind("unknown", 0) == 0) {
      EXPECT_EQ(failure->message, c.message) << c.what;
    }
  }
}

TEST(LockDecoder, HeaderTakesOnlyTheVersion) {
  // Version 7 and a symbol that is no list both pass, so the version can be learnt from a file
  // that the full readers would refuse.
  auto header = decode_lock_header("version = 7\nsymbol = \"nonsense\"\n");
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(header->version, 7u);
}

TEST(LockDecoder, DefaultsOfAbsentKeys) {
  auto v1 = decode_lock_v1("version = 1\n");
  ASSERT_TRUE(v1.has_value());
  // A version-1 file without digest_scheme gets scheme 1, whereas the version-2 reader refuses a
  // file that lacks the key.
  EXPECT_EQ(v1->digest_scheme, 1u);
  EXPECT_TRUE(v1->entries.empty());

  auto v2 = decode_lock_v2(symbol_doc());
  ASSERT_TRUE(v2.has_value());
  // Must be an assertion, because the next lines index the first row.
  ASSERT_EQ(v2->symbol.size(), 1u);
  // An absent reason is an empty optional, not an empty string; the table above shows that reason
  // = "" is accepted as well.
  EXPECT_FALSE(v2->symbol[0].reason.has_value());
  EXPECT_TRUE(v2->symbol[0].targets.empty());
  EXPECT_TRUE(v2->flow.empty());
  EXPECT_TRUE(v2->renamed.empty());
  EXPECT_TRUE(v2->ack_log.empty());
}

TEST(LockDecoder, PositionalRecordsFillFieldsInOrder) {
  // The producer has three elements and fills all fields. The consumer from flow_doc() has two, so
  // its third field stays std::nullopt and is not an error.
  auto file = decode_lock_v2(flow_doc("[\"p\", \"pc\", \"ps\"]"));
  ASSERT_TRUE(file.has_value()) << file.error().display();
  EXPECT_EQ(file->flow[0].producer, (FlowEnd{"p", "pc", "ps"}));
  EXPECT_EQ(file->flow[0].consumer, (FlowEnd{"c", "d", std::nullopt}));

  // All six values differ, so two fields read in the wrong order would be noticed. The kind is
  // given by its lower-case name and arrives as the enumerator.
  auto log = decode_lock_v2(log_doc("[\"rename\", \"s\", \"t\", \"a\", \"at\", \"r\"]"));
  ASSERT_TRUE(log.has_value()) << log.error().display();
  EXPECT_EQ(log->ack_log[0], (AckLogEntry{AckLogKind::Rename, "s", "t", "a", "at", "r"}));
}

TEST(LockDecoder, DisplayMarksTheValueOnItsLine) {
  // The unquoted date-time is on the sixth line of the text, so both the position and the quoted
  // source line can be checked.
  auto failure = decode_lock_v2(
      "version = 2\ndigest_scheme = 2\n[[symbol]]\nidentity = \"a\"\nsymref = \"a\"\n"
      "acked_at = 2026-01-05T09:30:00Z\n");
  ASSERT_FALSE(failure.has_value());
  const LockDecodeError& error = failure.error();
  // The path names the table and the key but carries no index of the row within [[symbol]].
  EXPECT_EQ(error.key_path, (std::vector<std::string>{"symbol", "acked_at"}));
  ASSERT_TRUE(error.position.has_value());
  // Line and column count from 1. "acked_at = " takes 11 characters, so the value starts in column
  // 12, and the 20 markers below cover the 20 characters of the date-time.
  EXPECT_EQ(error.position->line, 6u);
  EXPECT_EQ(error.position->column, 12u);
  EXPECT_EQ(error.display(),
            "TOML parse error at line 6, column 12\n"
            "  |\n"
            "6 | acked_at = 2026-01-05T09:30:00Z\n"
            "  |            ^^^^^^^^^^^^^^^^^^^^\n"
            "invalid type: map, expected a string\n");
}

// The lock under its name can be a link to any file: the quoted line has its secrets
// masked, and the marker stays under the value (before the mask) or moves with the text.
TEST(LockDecoder, DisplayRedactsTheQuotedLine) {
  // Twenty characters in all, a four-letter prefix and sixteen letters, twice as long as the
  // "[REDACTED]" that replaces them.
  const std::string key = "AKIA" + std::string(16, 'K');
  // The wrong value is the 1 in column 12 and the masked text comes after it, so the marker keeps
  // its column.
  auto before = decode_lock_v2("version = 2\ndigest_scheme = 2\n[[symbol]]\nidentity = 1 # password=hunter2\n");
  ASSERT_FALSE(before.has_value());
  EXPECT_NE(before.error().display().find("4 | identity = 1 # password=[REDACTED]\n  |            ^\n"),
            std::string::npos)
      << before.error().display();
  // The semicolon is not valid TOML after a value, so this failure is one of syntax, and the text
  // to be masked stands before it on the line.
  auto after = decode_lock_v2("version = 2\ndigest_scheme = 2\n[[symbol]]\nsymref = \"" + key + "\"; identity = 1\n");
  ASSERT_FALSE(after.has_value());
  const std::string shown = after.error().display();
  // Searches the whole display and not just the quoted line, so the key may not appear in the
  // message either.
  EXPECT_EQ(shown.find(key), std::string::npos) << shown;
  EXPECT_NE(shown.find("4 | symref = \"[REDACTED]\"; identity = 1\n"), std::string::npos) << shown;
}

TEST(LockDecoder, DisplayCountsColumnsInCharacters) {
  // "é" takes two bytes in UTF-8 but counts as one character. Three characters of quoted key and
  // three for " = " put the value in column 7; counting bytes would give 8 and shift the marker.
  auto failure = decode_lock_v2("version = 2\ndigest_scheme = 2\n[renamed]\n\"é\" = 1\n");
  ASSERT_FALSE(failure.has_value());
  ASSERT_TRUE(failure.error().position.has_value());
  EXPECT_EQ(failure.error().position->column, 7u);
  EXPECT_NE(failure.error().display().find("4 | \"é\" = 1\n  |       ^\n"), std::string::npos)
      << failure.error().display();
}

TEST(LockDecoder, DisplayWithoutPositionNamesTheKeyPath) {
  // The path is written as a TOML key: entries can stand bare, but a part with slashes, dots and
  // colons has to be quoted, or its dot would read as a separator.
  LockDecodeError error{"missing field `sig`", std::nullopt, {"entries", "src/a.rs::f"}};
  EXPECT_EQ(error.display(), "missing field `sig`\nin `entries.\"src/a.rs::f\"`\n");
  // With neither position nor path the message stands alone, without the line break that ends the
  // longer form.
  LockDecodeError root{"missing field `version`", std::nullopt, {}};
  EXPECT_EQ(root.display(), "missing field `version`");
}

TEST(LockDecoder, DeepNestingIsRefusedWithItsPlace) {
  std::string text = "version = 2\nx";
  // Builds one dotted key of 32001 parts, which would mean a table inside a table for nearly all
  // of them. The header reader ignores unknown keys, yet the text must still be parsed, so the
  // depth has to be refused there with an ordinary error.
  for (int i = 0; i < 32000; ++i) text += ".a";
  text += " = 1\n";
  auto failure = decode_lock_header(text);
  ASSERT_FALSE(failure.has_value());
  ASSERT_TRUE(failure.error().position.has_value());
  EXPECT_EQ(failure.error().position->line, 2u);
}

}  // namespace
}  // namespace tolv::lock
