/*
 * Loads the `[check]` and `[perf]` tables from text on disk and checks the typed result or the
 * exact error text. The fixture writes the whole configuration file into a temporary directory and
 * then calls a loader on that directory, so a case runs from raw TOML to a value or a message. The
 * failure tables pair an input with its full message and compare by equality, so a change of
 * wording in the loader must be matched here. The last two tests touch no file: one writes tool
 * stages back to TOML, the other prints errors with their codes.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "tolv/check/config.hpp"
#include "tolv/check/error.hpp"

namespace tolv::check {
namespace {

// GoogleTest builds a new fixture object for each test, so files never carry over from one test to
// the next. Within one test the directory stays, and later calls see what earlier ones wrote.
class CheckTables : public ::testing::Test {
 protected:
  // Replaces the file's whole text before loading, which lets the loops below run many cases in
  // one directory.
  ConfigResult<CheckConfig> check(const std::string& text) {
    dir_.write("quorvel.toml", text);
    return load_check_config(dir_.path(), "quorvel");
  }
  // Writes to the same file as `check`, so passing one text to both helpers reads two tables of a
  // single file.
  ConfigResult<PerfConfig> perf(const std::string& text) {
    dir_.write("quorvel.toml", text);
    return load_perf_config(dir_.path(), "quorvel");
  }
  tolv::testing::TempDir dir_;
};

TEST_F(CheckTables, AbsentFileTableOrKeysGiveTheDefaults) {
  // Nothing has been written yet, so these two lines cover the absent file: it must load as a
  // value, not fail.
  EXPECT_EQ(*load_check_config(dir_.path(), "quorvel"), CheckConfig{});
  EXPECT_EQ(*load_perf_config(dir_.path(), "quorvel"), PerfConfig{});
  // An empty file, a file with only an unrelated table, and both tables present without keys.
  for (const char* text : {"", "[quorvel]\n", "[check]\n[perf]\n"}) {
    EXPECT_EQ(*check(text), CheckConfig{}) << text;
    EXPECT_EQ(*perf(text), PerfConfig{}) << text;
  }
  // The comparisons above would still pass if a default changed, since both sides would change
  // together. These literals pin the values: 4194304 is 4 * 1024 * 1024 and 67108864 is 64 * 1024
  // * 1024.
  const CheckConfig d;
  EXPECT_EQ(d.fail_on, FailOn::Error);
  EXPECT_EQ(d.size_cap, 4194304u);
  EXPECT_EQ(d.output_cap_bytes, 67108864u);
  EXPECT_EQ(PerfConfig{}.budget_ms, 2000u);
  // Never read from the sibling product's file.
  dir_.write("nerl.toml", "[check]\nfail_on = \"none\"\n");
  // With this file gone only the sibling's remains, and that one says `none`. A loader that fell
  // back to it would return `None` here instead of the default `Error`.
  std::filesystem::remove(dir_.path() / "quorvel.toml");
  EXPECT_EQ(load_check_config(dir_.path(), "quorvel")->fail_on, FailOn::Error);
}

TEST_F(CheckTables, ValuesReadInTheirSeveralForms) {
  // An enum value may be written as a one-key table with an empty payload, so `{ warn = {} }`
  // means the same as `"warn"`. The second tool gives `parser` an empty array as payload, and its
  // version bounds are reversed on purpose, as the loader does not compare them.
  auto c = check(
      "[check]\nfail_on = { warn = {} }\nfail_on_unresolved = \"all\"\nbase = 2024-01-31\n"
      "ticket_hops = 4294967295\nexclude = [\"a/**\", \"b\"]\nsize_cap = 0\n"
      "[[check.tool]]\nname = \"zizmor\"\ncommand = \"zizmor\"\n"
      "[[check.tool]]\nname = \"al\"\ncommand = \"actionlint\"\nparser = { actionlint-json = [] }\n"
      "id_map = { runner-label = \"CI002\" }\nversion_args = [\"-v\"]\nmin_version = \"2\"\nmax_version = \"1\"\n"
      "timeout_secs = 0\noptional = true\n");
  ASSERT_TRUE(c) << c.error().display();
  EXPECT_EQ(c->fail_on, FailOn::Warn);
  EXPECT_EQ(c->fail_on_unresolved, diagnostics::UnresolvedPolicy::All);
  // The date stands unquoted in the file, so TOML parses it as a date; a string field receives it
  // as its text.
  EXPECT_EQ(c->base, "2024-01-31");
  // The greatest value of 32 bits, 2^32 - 1. The failure table below holds the next number,
  // 4294967296, which is refused.
  EXPECT_EQ(c->ticket_hops, 4294967295u);
  EXPECT_EQ(c->exclude, (std::vector<std::string>{"a/**", "b"}));
  ASSERT_EQ(c->tool.size(), 2u);
  // Only `name` and `command` are set, so equality also proves that each other field of a minimal
  // entry took its default.
  ToolStage plain;
  plain.name = plain.command = "zizmor";
  EXPECT_EQ(c->tool[0], plain);
  EXPECT_EQ(c->tool[1].parser, ToolParser::ActionlintJson);
  EXPECT_EQ(c->tool[1].id_map.at("runner-label"), "CI002");
  EXPECT_EQ(c->tool[1].version_args, std::vector<std::string>{"-v"});
  EXPECT_TRUE(c->tool[1].optional);

  // A tool may also be an array that fills the fields in order: name, command, args, timeout_secs.
  // Fields past the end of the array keep their defaults, which is why the two-element entry
  // equals `plain`.
  auto positional = check("[check]\ntool = [[\"zizmor\", \"zizmor\"], [\"a\", \"b\", [\"x\"], 5]]\n");
  ASSERT_TRUE(positional) << positional.error().display();
  EXPECT_EQ(positional->tool[0], plain);
  EXPECT_EQ(positional->tool[1].args, std::vector<std::string>{"x"});
  EXPECT_EQ(positional->tool[1].timeout_secs, 5u);
  EXPECT_TRUE(check("[check]\nfail_on = { warn = [] }\n"));
}

TEST_F(CheckTables, EveryBadCheckTableFailsWithItsExactText) {
  // Some cases fix which of two faults is reported. An unknown key wins over a bad value: `zz` is
  // named, not `fail_on = 3`. Of two bad values `base` is named although `size_cap` is written
  // first. A suggestion appears only for a near miss, so `fail-on` gets one and `color` does not.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"check = \"strict\"\n", "invalid [check]: expected a table"},
      {"[[check]]\n", "invalid [check]: expected a table"},
      {"[check]\nfail-on = \"warn\"\n", "unknown key `fail-on` in [check]; did you mean `fail_on`?"},
      {"[check]\ncolor = true\n", "unknown key `color` in [check]"},
      {"[check]\nbudget_ms = 100\n", "unknown key `budget_ms` in [check]"},
      {"[check.extra]\n", "unknown key `extra` in [check]"},
      {"[check]\nzz = 1\nfail_on = 3\n", "unknown key `zz` in [check]"},
      {"[check]\nsize_cap = \"x\"\nbase = 1\n", "invalid [check]: invalid type: integer `1`, expected a string\nin `base`\n"},
      {"[check]\nfail_on = \"Warn\"\n",
       "invalid [check]: unknown variant `Warn`, expected one of `none`, `advisory`, `warn`, `error`\nin `fail_on`\n"},
      {"[check]\nfail_on_unresolved = \"some\"\n",
       "invalid [check]: unknown variant `some`, expected one of `required`, `never`, `all`\nin `fail_on_unresolved`\n"},
      {"[check]\nfail_on = {}\n", "invalid [check]: wanted exactly 1 element, found 0 elements\nin `fail_on`\n"},
      {"[check]\nfail_on = { warn = {}, error = {} }\n",
       "invalid [check]: wanted exactly 1 element, more than 1 element\nin `fail_on`\n"},
      {"[check]\nfail_on = { warn = [1] }\n", "invalid [check]: expected empty array\nin `fail_on`\n"},
      {"[check]\nfail_on = { warn = { a = 1 } }\n", "invalid [check]: expected empty table\nin `fail_on`\n"},
      {"[check]\nfail_on = { warn = 1979-05-27 }\n", "invalid [check]: expected table, found datetime\nin `fail_on`\n"},
      {"[check]\nfail_on = 2\n", "invalid [check]: invalid type: unit variant, expected string only\nin `fail_on`\n"},
      {"[check]\nsize_cap = -1\n", "invalid [check]: invalid value: integer `-1`, expected u64\nin `size_cap`\n"},
      {"[check]\nticket_hops = 4294967296\n",
       "invalid [check]: invalid value: integer `4294967296`, expected u32\nin `ticket_hops`\n"},
      {"[check]\nsize_cap = 2024-01-31\n",
       "invalid [check]: invalid type: string \"2024-01-31\", expected u64\nin `size_cap`\n"},
      {"[check]\nexclude = \"target/**\"\n",
       "invalid [check]: invalid type: string \"target/**\", expected a sequence\nin `exclude`\n"},
      {"[check]\ntelemetry = \"yes\"\n", "invalid [check]: invalid type: string \"yes\", expected a boolean\nin `telemetry`\n"},
  };
  for (const auto& [text, message] : cases) {
    auto r = check(text);
    // Stops at the first text that loads, because `error()` may only be read from a failed result.
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().display(), message) << text;
  }
}

TEST_F(CheckTables, EveryBadToolEntryFailsWithItsExactTextAndPath) {
  // The message names the fields in this order, and their number, twelve, returns in the length
  // error for a positional entry.
  const std::string fields =
      "`name`, `command`, `args`, `timeout_secs`, `fail_on_nonzero`, `parser`, `labels`, `id_map`, "
      "`min_version`, `max_version`, `version_args`, `optional`";
  // The path never holds the entry's index. A bad field adds its name (`tool.name`), a bad map
  // value its key (`tool.id_map.x`), while missing fields and positional entries stop at `tool`.
  // Unlike in `[check]` itself, an unknown field does not win over a bad value: with `timeout = 1`
  // and `name = 1`, the name is reported.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[check.tool]\nname = \"a\"\n", "invalid type: map, expected a sequence\nin `tool`\n"},
      {"[check]\ntool = [1]\n", "invalid type: integer `1`, expected struct ToolStage\nin `tool`\n"},
      {"[[check.tool]]\nName = \"a\"\n", "unknown field `Name`, expected one of " + fields + "\nin `tool`\n"},
      {"[[check.tool]]\ntimeout = 1\nname = 1\n", "invalid type: integer `1`, expected a string\nin `tool.name`\n"},
      {"[[check.tool]]\ncommand = \"c\"\n", "missing field `name`\nin `tool`\n"},
      {"[[check.tool]]\n", "missing field `name`\nin `tool`\n"},
      {"[[check.tool]]\nname = \"n\"\n", "missing field `command`\nin `tool`\n"},
      {"[[check.tool]]\nname = \"n\"\ncommand = \"c\"\ntimeout_secs = -5\n",
       "invalid value: integer `-5`, expected u64\nin `tool.timeout_secs`\n"},
      {"[[check.tool]]\nname = \"n\"\ncommand = \"c\"\ntimeout_secs = \"5\"\n",
       "invalid type: string \"5\", expected u64\nin `tool.timeout_secs`\n"},
      {"[[check.tool]]\nname = \"n\"\ncommand = \"c\"\nparser = \"zizmor\"\n",
       "unknown variant `zizmor`, expected one of `none`, `zizmor-json-v1`, `actionlint-json`\nin `tool.parser`\n"},
      {"[[check.tool]]\nname = \"n\"\ncommand = \"c\"\nparser = 1\n",
       "invalid type: unit variant, expected string only\nin `tool.parser`\n"},
      {"[[check.tool]]\nname = \"n\"\ncommand = \"c\"\nid_map = { x = 1 }\n",
       "invalid type: integer `1`, expected a string\nin `tool.id_map.x`\n"},
      {"[[check.tool]]\nname = \"n\"\ncommand = \"c\"\nid_map = 1\n", "invalid type: integer `1`, expected a map\nin `tool.id_map`\n"},
      {"[[check.tool]]\nname = \"n\"\ncommand = \"c\"\nfail_on_nonzero = 1\n",
       "invalid type: integer `1`, expected a boolean\nin `tool.fail_on_nonzero`\n"},
      {"[check]\ntool = [[\"zizmor\"]]\n", "invalid length 1, expected struct ToolStage with 12 elements\nin `tool`\n"},
      {"[check]\ntool = [[\"a\", \"b\", [], 1, true, \"none\", [], {}, \"1\", \"2\", [], false, 1]]\n",
       "invalid length 13, expected fewer elements in array\nin `tool`\n"},
      {"[check]\ntool = [[\"a\", 2]]\n", "invalid type: integer `2`, expected a string\nin `tool`\n"},
      {"[[check.tool]]\nname = \"a\"\ncommand = \"a\"\n[[check.tool]]\nname = \"b\"\n",
       "missing field `command`\nin `tool`\n"},
  };
  for (const auto& [text, message] : cases) {
    auto r = check(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().display(), "invalid [check]: " + message) << text;
  }
  // No semantic checks: duplicate names, empty or slashed commands, reversed bounds load.
  EXPECT_TRUE(check("[[check.tool]]\nname = \"a\"\ncommand = \"\"\n[[check.tool]]\nname = \"a\"\ncommand = \"x/y\"\n"
                    "min_version = \"2\"\nmax_version = \"1\"\n"));
}

TEST_F(CheckTables, EveryBadPerfTableFailsWithItsExactText) {
  // As above, the report does not follow the file's order: `enforce = 1` comes first, yet
  // `budget_ms` is named.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[perf]\nbudget = 100\n", "unknown key `budget` in [perf]; did you mean `budget_ms`?"},
      {"[perf]\nbudget_ms = -1\n", "invalid [perf]: invalid value: integer `-1`, expected u64\nin `budget_ms`\n"},
      {"[perf]\nenforce = \"yes\"\n", "invalid [perf]: invalid type: string \"yes\", expected a boolean\nin `enforce`\n"},
      {"[perf]\nenforce = 1\nbudget_ms = true\n",
       "invalid [perf]: invalid type: boolean `true`, expected u64\nin `budget_ms`\n"},
      {"perf = 2000\n", "invalid [perf]: expected a table"},
  };
  for (const auto& [text, message] : cases) {
    auto r = perf(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().display(), message) << text;
  }
  EXPECT_EQ(perf("[perf]\nbudget_ms = 0\nenforce = true\n")->budget_ms, 0u);
  // A key that is valid in `[perf]` is still unknown in `[check]`, and no suggestion points to the
  // other table.
  auto wrong_table = check("[check]\nenforce = true\n");
  EXPECT_EQ(wrong_table.error().display(), "unknown key `enforce` in [check]");
}

TEST(ToolStages, WritingGivesByteOrderedTablesWithoutAbsentOptionals) {
  std::ostringstream empty;
  empty << write_tool_stages({});
  EXPECT_EQ(empty.str(), "[]");
  ToolStage stage;
  stage.name = "n";
  stage.command = "c";
  // A `toml::table` keeps its keys sorted, so iterating it gives byte order whatever order the
  // writer inserts them in. Nine of the twelve fields appear: the unset `min_version`,
  // `max_version` and `version_args` are left out, while the empty `args`, `labels` and `id_map`
  // are written.
  const toml::table table = write_tool_stage(stage);
  std::vector<std::string> keys;
  for (const auto& [key, value] : table) keys.emplace_back(key.str());
  EXPECT_EQ(keys, (std::vector<std::string>{"args", "command", "fail_on_nonzero", "id_map", "labels", "name",
                                            "optional", "parser", "timeout_secs"}));
  stage.version_args = std::vector<std::string>{"-V"};
  // The nine keys above plus `version_args`, now that it holds a value.
  EXPECT_EQ(write_tool_stage(stage).size(), 10u);
}

TEST(CheckErrors, DisplayTextsCarryTheirCodes) {
  // The selector is quoted as given, with its leading space, so a stray blank shows in the
  // message.
  EXPECT_EQ(CheckError::unknown_family(" foo").display(), "E-CHECK-ONLY: ` foo` is neither a rule family nor a rule id");
  EXPECT_EQ(CheckError::config(config::ConfigError::invalid("perf", "expected a table")).display(),
            "E-CHECK-CONFIG: invalid [perf]: expected a table");
  // A wrapped error keeps its own code after the outer one. For a walk error the inner code comes
  // from the wrapped value; for a lock error it is part of the text passed in.
  EXPECT_EQ(CheckError::walk(walk::WalkError{"[", "unclosed class"}).display(),
            "E-CHECK-WALK: E-WALK-GLOB: invalid exclude glob `[`: unclosed class");
  EXPECT_EQ(CheckError::lock("E-LOCK-IO: x").display(), "E-CHECK-LOCK: E-LOCK-IO: x");
  EXPECT_EQ(CheckError::no_ledger("t").display(), "E-CHECK-NO-LEDGER: t");
  EXPECT_EQ(CheckError::ticket("t").display(), "E-CHECK-TICKET: t");
  EXPECT_EQ(CheckError::ticket("t").debug_name(), "Ticket");
}

}  // namespace
}  // namespace tolv::check
