/*
 * Checks what happens to a directive's arguments after lexing. Each validator takes the lexed
 * arguments and either accepts them or returns one error with a message and, where there is text
 * to point at, a byte range. Ticket ids have a second check that walks the argument specs, finds
 * the value in the ticket position and returns a finding when it is not a full id. The small
 * classifiers behind that check and the quoting used in messages are tested directly.
 */
#include "tolv/directives/args.hpp"

#include <gtest/gtest.h>

#include "tolv/directives/rules.hpp"

namespace tolv::directives {
namespace {

using text::TextRange;

// Lexing starts at base offset 0, so ranges in the tables count from the start of the argument
// string. A lexing failure is recorded but does not stop the test; the case goes on with empty
// arguments.
DirectiveArgs lexed(std::string_view text) {
  auto args = lex_args(text, 0);
  EXPECT_TRUE(args) << text;
  return args ? *args : DirectiveArgs{};
}

// `range` is empty for a missing argument, which has no text to point at.
struct ValidatorCase {
  Validator validate;
  std::string_view args;
  std::string_view message;  // empty: accepted
  std::optional<TextRange> range;
};

TEST(Validators, ReportTheFirstProblemInReadingOrder) {
  // Only the first problem is reported, so several rows hold two or more. For "SYS001 SYS002
  // reason=b" the missing `because` wins over both the unknown key and the extra value. A key
  // error covers the key without its `=`: in "SYS001 because=a because=b" the second key is bytes
  // 17 to 24. A bad value is covered as a whole.
  const ValidatorCase cases[] = {
      {&validate_ticket, "", "missing required argument `id`", std::nullopt},
      {&validate_accept, "because=x", "missing required argument `rule`", std::nullopt},
      {&validate_accept, "SYS1 because=x",
       "invalid value \"SYS1\" for `rule`: expected a rule id such as COV006", TextRange(0, 4)},
      {&validate_accept, "SYS001", "missing required argument `because`", std::nullopt},
      {&validate_accept, "SYS001 because=a because=b", "argument `because=` given more than once",
       TextRange(17, 24)},
      {&validate_accept, "SYS001 because=a reason=b", "unknown argument `reason=`",
       TextRange(17, 23)},
      {&validate_accept, "SYS001 because=a SYS002", "unexpected extra argument \"SYS002\"",
       TextRange(17, 23)},
      // Key errors come before a left-over positional value, a missing argument before both.
      {&validate_accept, "SYS001 SYS002 because=a reason=b", "unknown argument `reason=`",
       TextRange(24, 30)},
      {&validate_defer, "SYS001 SYS002 reason=b", "missing required argument `because`",
       std::nullopt},
      {&validate_accept, "SYS001 because=x until=2027-01", "", std::nullopt},
      {&validate_defer, "SYS001 because=x", "missing required argument `ticket`", std::nullopt},
      {&validate_doc, "docs/a.md",
       "invalid value \"docs/a.md\" for `target`: expected a `path#slug` anchor", TextRange(0, 9)},
      {&validate_doc, "docs/a.md#intro", "", std::nullopt},
      {&validate_doc, "src/a.rs::f",
       "invalid value \"src/a.rs::f\" for `target`: expected a `path#slug` anchor",
       TextRange(0, 11)},
      {&validate_calls, "", "", std::nullopt},
      {&validate_calls, "src/a.rs::f ::",
       "invalid value \"::\" for `targets`: expected a symref such as `src/a.rs::name`",
       TextRange(12, 14)},
      {&validate_no_args, "x", "unexpected extra argument \"x\"", TextRange(0, 1)},
      {&validate_no_args, "k=v", "unknown argument `k=`", TextRange(0, 1)},
      {&validate_hook, "route", "", std::nullopt},
      {&validate_hook, "route command", "unexpected extra argument \"command\"", TextRange(6, 13)},
      {&validate_trusted, "x because=y", "unexpected extra argument \"x\"", TextRange(0, 1)},
      {&validate_tests, "src/a.rs::f kind=unit", "", std::nullopt},
      {&validate_tests, "src/a.rs::f via=x", "unknown argument `via=`", TextRange(12, 15)},
      {&validate_todo, "01ARZ3NDEKTSV4RRFFQ69G5FAV rest of the note", "", std::nullopt},
      {&validate_binds, "design:node/cli role=producer via=manual", "", std::nullopt},
      {&validate_binds, "", "missing required argument `target`", std::nullopt},
      {&validate_invariant, "sorted", "", std::nullopt},
      {&validate_effects, "", "missing required argument `set`", std::nullopt},
      {&validate_effects, "none total", "", std::nullopt},
      {&validate_effects, "none k=v", "unknown argument `k=`", TextRange(5, 6)},
  };
  for (const auto& c : cases) {
    const auto result = c.validate(lexed(c.args));
    if (c.message.empty()) {
      // The text after `<<` is evaluated only when the check fails, so the error is not read from
      // a successful result.
      EXPECT_TRUE(result) << c.args << ": " << result.error().message();
      continue;
    }
    // Fatal, because the lines below read an error that an accepted input does not have. The
    // remaining rows are then skipped.
    ASSERT_FALSE(result) << c.args;
    EXPECT_EQ(result.error().message(), c.message) << c.args;
    EXPECT_EQ(result.error().range, c.range) << c.args;
  }
}

TEST(QuotedForm, EscapesQuotesBackslashesAndUnprintables) {
  EXPECT_EQ(quoted_form("a'b"), "\"a'b\"");
  EXPECT_EQ(quoted_form("a\"b\\c"), "\"a\\\"b\\\\c\"");
  // The explicit length keeps the final NUL in the view; built from the literal alone, it would
  // end before that byte.
  EXPECT_EQ(quoted_form(std::string_view("\t\r\n\0", 4)), "\"\\t\\r\\n\\0\"");
  // A plain space and an accented letter are printable and stay, while the no-break space looks
  // like a space and is therefore written as its code point.
  EXPECT_EQ(quoted_form("\x01 \u00a0\u00e9"), "\"\\u{1} \\u{a0}\u00e9\"");
}

// A full id has 26 upper-case characters, and its first digit is at most 7 because 26 digits of
// five bits hold two more than the 128 bits of a ULID.
TEST(TicketIds, FullUlidsAndAbbreviatedForms) {
  const std::string_view full = "01ARZ3NDEKTSV4RRFFQ69G5FAV";
  EXPECT_TRUE(is_full_ulid(full));
  EXPECT_FALSE(is_full_ulid("81ARZ3NDEKTSV4RRFFQ69G5FAV"));  // first digit above 7
  EXPECT_FALSE(is_full_ulid("01arz3ndektsv4rrffq69g5fav"));  // lower case
  EXPECT_FALSE(is_full_ulid("01ARZ3NDEKTSV4RRFFQ69G5FA"));   // 25 bytes
  EXPECT_FALSE(is_abbreviated_ticket_id(full));
  EXPECT_FALSE(is_abbreviated_ticket_id(""));
  // The last two have 26 characters but fail the full form, one by its first digit and one by its
  // case. They count as abbreviated, so they are reported as such and not as unrelated text.
  for (std::string_view id : {"T-0042", "t-7", "~3M8Z4T7", "3M8Z4T7", "3m8z4t7",
                              "81ARZ3NDEKTSV4RRFFQ69G5FAV", "01arz3ndektsv4rrffq69g5fav"}) {
    EXPECT_TRUE(is_abbreviated_ticket_id(id)) << id;
  }
  // Prefixes need something after them, `T-` takes digits only, and a bare handle of six
  // characters is too short. "TICKETS" has the same length as the accepted "3M8Z4T7" and is still
  // refused.
  for (std::string_view id : {"T-", "~", "3M8Z4T", "TICKETS", "T-12a", "~ab-c"}) {
    EXPECT_FALSE(is_abbreviated_ticket_id(id)) << id;
  }
}

struct TicketCase {
  std::string_view args;
  const rules::RuleDef* rule;  // null: no finding
  std::string_view message;
  TextRange range;
};

TEST(CheckTicketId, AbbreviatedIdsAreDsl002AndOtherTextsParse001) {
  const ArgSpec specs[] = {
      {.key = {}, .name = "rule", .positional = true},
      {.key = {}, .name = "note", .positional = true, .rest_of_line = true},
      {.key = "ticket", .name = "ticket", .ticket_id = true},
  };
  // A missing ticket gives no finding here, since the defer validator reports that itself. The
  // range covers the value as written: T-0042 is bytes 14 to 20, while the quoted form runs to 23
  // because it includes both quotes, although the message shows the text without them.
  const TicketCase cases[] = {
      {"SYS001 ticket=01ARZ3NDEKTSV4RRFFQ69G5FAV", nullptr, "", {}},
      {"SYS001", nullptr, "", {}},
      {"SYS001 ticket=T-0042", &kDsl002,
       "`nerl:defer` carries abbreviated ticket id `T-0042`; only full 26-char ULIDs persist "
       "(D24), replace it with the full id from `nerl ticket show <handle>`",
       TextRange(14, 20)},
      {"SYS001 ticket=\"TICKETS\"", &kParse001, "`nerl:defer`: `TICKETS` is not a ticket id",
       TextRange(14, 23)},
  };
  for (const auto& c : cases) {
    const auto found = check_ticket_id(specs, lexed(c.args), "nerl", "defer", text::FileId(3));
    if (c.rule == nullptr) {
      EXPECT_FALSE(found) << c.args;
      continue;
    }
    ASSERT_TRUE(found) << c.args;
    // Compares addresses, so the finding has to point at the shared rule definition and not at an
    // equal copy.
    EXPECT_EQ(found->rule, c.rule);
    EXPECT_EQ(found->message, c.message);
    EXPECT_EQ(found->span, (text::Span{text::FileId(3), c.range}));
  }
}

TEST(CheckTicketId, PositionalTicketFollowsTheCursorPastRestOfLineSpecs) {
  const ArgSpec specs[] = {
      {.key = {}, .name = "id", .positional = true, .ticket_id = true},
      {.key = {}, .name = "note", .positional = true, .rest_of_line = true},
  };
  // The first word fills the ticket position and the rest belongs to the note. "T-1" would be
  // reported as a ticket id but is accepted here as plain note text.
  EXPECT_FALSE(check_ticket_id(specs, lexed("01ARZ3NDEKTSV4RRFFQ69G5FAV T-1 ~x"), "nerl", "todo",
                               text::FileId(0)));
  const auto found =
      check_ticket_id(specs, lexed("~3M8Z4T7 note"), "nerl", "todo", text::FileId(0));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->rule, &kDsl002);
  EXPECT_EQ(found->span.range, TextRange(0, 8));
}

}  // namespace
}  // namespace tolv::directives
