/*
 * Pins the exact text that write_file_v2 produces from a FileV2: where tables open, which fields
 * are left out, how keys and values are quoted, and which strings are refused. Most tests build a
 * record, pass it through written() and compare the returned text whole or search it for
 * fragments. The quoting tests put one string at a time into an otherwise empty file, so the text
 * around it stays fixed.
 */
#include <gtest/gtest.h>

#include <string>

#include "fixtures.hpp"
#include "tolv/lock/file.hpp"

namespace tolv::lock {
namespace {

using testing::example_file;
using testing::golden;

// A failed write is recorded with its error text and yields an empty string, so the caller's own
// comparison can still run.
std::string written(const FileV2& file) {
  auto text = write_file_v2(file);
  EXPECT_TRUE(text.has_value()) << (text ? "" : text.error());
  return text ? *text : std::string();
}

TEST(LockWriter, ExampleDocumentIsByteExact) {
  EXPECT_EQ(written(example_file()), golden("example.lock"));
}

TEST(LockWriter, EmptyFileIsTwoLines) {
  EXPECT_EQ(written(FileV2{}), "version = 2\ndigest_scheme = 2\n");
}

TEST(LockWriter, AbsentOptionalsAndEmptyListsAreLeftOut) {
  FileV2 file = example_file();
  file.symbol[0].reason.reset();
  file.flow[0].producer.shape_contract.reset();
  file.ack_log[0].target.reset();
  file.renamed.clear();
  const std::string text = written(file);
  // The search includes the start of the symbol's reason, because the ack log row still writes a
  // reason line of its own.
  EXPECT_EQ(text.find("reason = \"reviewed"), std::string::npos);
  EXPECT_EQ(text.find("shape_contract"), std::string::npos);
  EXPECT_EQ(text.find("target ="), std::string::npos);
  EXPECT_EQ(text.find("[renamed]"), std::string::npos);
  EXPECT_EQ(text.find("[[symbol.targets]]"), std::string::npos);
  // The log's reason is required and always written.
  EXPECT_NE(text.find("reason = \"moved into the parser\"\n"), std::string::npos);
}

TEST(LockWriter, TargetsOpenTablesAfterTheirRow) {
  FileV2 file;
  SymbolRow row;
  row.identity = row.symref = "a.rs::f";
  row.targets = {{"flow:a", "d1"}, {"flow:b", "d2"}};
  // TOML attaches `[[symbol.targets]]` to the latest `[[symbol]]`, so a row's targets must come
  // before the next row opens. The second row makes that boundary visible.
  file.symbol = {row, row};
  file.symbol[1].identity = file.symbol[1].symref = "b.rs::g";
  const std::string text = written(file);
  const std::string first_row_tail =
      "acked_at = \"\"\n\n[[symbol.targets]]\nref = \"flow:a\"\ndigest = \"d1\"\n\n"
      "[[symbol.targets]]\nref = \"flow:b\"\ndigest = \"d2\"\n\n[[symbol]]\nidentity = \"b.rs::g\"\n";
  EXPECT_NE(text.find(first_row_tail), std::string::npos) << text;
  EXPECT_EQ(text.back(), '\n');
}

struct StyleCase {
  const char* what;
  std::string text;
  std::string written;
};

TEST(LockWriter, KeysAreQuotedOnlyWhenNeeded) {
  const StyleCase cases[] = {
      {"bare", "old_anchor-2", "old_anchor-2"},
      {"path", "src/old.rs::load", "\"src/old.rs::load\""},
      {"empty", "", "\"\""},
      {"double quote", "a\"b", "'a\"b'"},
      {"backslash", "a\\b", "'a\\b'"},
      {"both quotes", "a\"b'c", "\"a\\\"b'c\""},
      {"line feed", "a\nb", "\"a\\nb\""},
      {"tab", "a\tb", "\"a\tb\""},
      {"delete", std::string("a\x7f"), "\"a\\u007F\""},
      {"non-ASCII", "src/é.rs::f", "\"src/é.rs::f\""},
  };
  // TOML keys cannot be multi-line strings, so a line feed in a key is escaped inside double
  // quotes, where a value would switch to triple quotes.
  for (const auto& c : cases) {
    FileV2 file;
    file.renamed[c.text] = "x";
    EXPECT_EQ(written(file),
              "version = 2\ndigest_scheme = 2\n\n[renamed]\n" + c.written + " = \"x\"\n")
        << c.what;
  }
}

TEST(LockWriter, ValuesTakeTheFirstStyleTheirCharactersAllow) {
  // The order is double quotes, single quotes, triple double quotes, triple single quotes, then
  // escapes. TOML drops a line feed right after an opening triple quote, so the writer adds one
  // and "\nx" comes out with two.
  const StyleCase cases[] = {
      {"plain", "reviewed", "\"reviewed\""},
      {"tab", "a\tb", "\"a\tb\""},
      {"double quote", "say \"hi\"", "'say \"hi\"'"},
      {"backslash", "C:\\dir", "'C:\\dir'"},
      {"line feed", "one\ntwo", "\"\"\"\none\ntwo\"\"\""},
      {"leading line feed", "\nx", "\"\"\"\n\nx\"\"\""},
      {"trailing quotes", "it's \"ok\"\n\"\"", "\"\"\"\nit's \"ok\"\n\"\"\"\"\""},
      {"quote and apostrophe", "it's \"ok\"", "\"\"\"\nit's \"ok\"\"\"\""},
      {"three quotes", "\"\"\" it's", "'''\n\"\"\" it's'''"},
      {"line feed and backslash", "a\\\nb", "'''\na\\\nb'''"},
      {"both runs of three", "\"\"\"'''\n", "\"\"\"\n\\\"\\\"\\\"'''\n\"\"\""},
      {"control", "bell\a", "\"bell\\u0007\""},
      {"carriage return", "a\r\nb", "\"\"\"\na\\r\nb\"\"\""},
      {"escape", "\x1b[31m", "\"\\u001B[31m\""},
      {"non-ASCII", "grüße", "\"grüße\""},
  };
  for (const auto& c : cases) {
    FileV2 file;
    // The reason is the last line of an ack log row, so the expected text can simply end with the
    // quoted value.
    file.ack_log.push_back(AckLogEntry{AckLogKind::Rename, "s", std::nullopt, "a", "t", c.text});
    EXPECT_EQ(written(file), "version = 2\ndigest_scheme = 2\n\n[[ack_log]]\nkind = \"rename\"\n"
                             "subject = \"s\"\nactor = \"a\"\nat = \"t\"\nreason = " +
                                 c.written + "\n")
        << c.what;
  }
}

TEST(LockWriter, IllFormedUtf8IsRefusedNotWritten) {
  FileV2 file = example_file();
  // The byte 0xff occurs nowhere in UTF-8. The key further down fails differently: 0xc3 opens a
  // two-byte sequence that is never completed.
  file.symbol[0].reason = std::string("bad \xff byte");
  auto text = write_file_v2(file);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error(), "the text of `reason` is not valid UTF-8");

  FileV2 renamed;
  renamed.renamed[std::string("\xc3")] = "x";
  auto key = write_file_v2(renamed);
  ASSERT_FALSE(key.has_value());
  EXPECT_EQ(key.error(), "the text of `renamed` is not valid UTF-8");
}

}  // namespace
}  // namespace tolv::lock
