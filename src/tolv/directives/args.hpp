// tolv-directives: argument shapes, validators and ticket ids.
//
// After lexing, a verb's validator checks that the arguments fit the verb: required ones
// present, each value of the right kind (rule id, `path#slug` anchor, symref, effect
// set), no unknown or repeated key, nothing left over. Every validator reads in the
// verb's order and stops at its first error, then `finish_args` checks keys before
// left-over positional values. Ticket ids are checked afterwards: only full ULIDs
// persist; abbreviated forms (v1 `T-42`, `~handle`, bare base-32 words) get their own
// rule. Validators only check: directives keep their lexed arguments.
#pragma once

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tolv/base/result.hpp"
#include "tolv/directives/lex.hpp"
#include "tolv/rules/registry.hpp"
#include "tolv/text/file.hpp"

namespace tolv::directives {

// One argument of a verb, as the verb table documents it.
struct ArgSpec {
  std::string_view key{};  // empty for a positional argument; else equals `name`
  std::string_view name{};
  std::string_view help{};
  bool positional = false;
  bool rest_of_line = false;  // takes every remaining positional value
  bool optional = false;
  bool ticket_id = false;  // must be a full ULID
};

struct ArgError {
  enum class Kind : std::uint8_t { Missing, Invalid, Unknown, Extra, Duplicate };

  Kind kind = Kind::Missing;
  std::string name;      // Missing, Invalid
  std::string value;     // Invalid, Extra
  std::string expected;  // Invalid
  std::string key;       // Unknown, Duplicate
  // The offending bytes; absent for Missing, which the scanner reports over the
  // whole directive.
  std::optional<text::TextRange> range;

  static ArgError missing(std::string_view name);
  static ArgError invalid(std::string_view name, std::string_view value, std::string_view expected,
                          text::TextRange range);
  static ArgError unknown(const KeyedArg& arg);
  static ArgError extra(const PositionalArg& arg);
  static ArgError duplicate(const KeyedArg& arg);

  std::string message() const;
  friend bool operator==(const ArgError&, const ArgError&) = default;
};

using ArgResult = base::Result<void, ArgError>;
using Validator = ArgResult (*)(const DirectiveArgs&);

inline constexpr std::string_view kExpectRuleId = "a rule id such as COV006";
inline constexpr std::string_view kExpectAnchor = "a `path#slug` anchor";
inline constexpr std::string_view kExpectSymref = "a symref such as `src/a.rs::name`";

// The value between double quotes with `"` and `\` escaped, \t \r \n \0, and other
// characters that do not print as \u{hex}.
std::string quoted_form(std::string_view value);

// The last check of every validator: the first key that is not one of `keys`, or that
// repeats an earlier key, then the first positional value after `cursor`.
ArgResult finish_args(const DirectiveArgs& args, std::size_t cursor,
                      std::initializer_list<std::string_view> keys);

// The validators of the verb table.
ArgResult validate_ticket(const DirectiveArgs& args);
ArgResult validate_doc(const DirectiveArgs& args);
ArgResult validate_tests(const DirectiveArgs& args);
ArgResult validate_invariant(const DirectiveArgs& args);
ArgResult validate_accept(const DirectiveArgs& args);
ArgResult validate_defer(const DirectiveArgs& args);
ArgResult validate_effects(const DirectiveArgs& args);
// pure, honest, core, shell, dispatcher, idempotent: no argument at all.
ArgResult validate_no_args(const DirectiveArgs& args);
ArgResult validate_todo(const DirectiveArgs& args);
ArgResult validate_hook(const DirectiveArgs& args);
ArgResult validate_trusted(const DirectiveArgs& args);
ArgResult validate_calls(const DirectiveArgs& args);
ArgResult validate_binds(const DirectiveArgs& args);

// 26 bytes of upper-case Crockford base 32 (no I, L, O, U), the first 0 to 7.
bool is_full_ulid(std::string_view text);
// A v1 id (`T-42`), a `~` handle or a bare base-32 word of 7 to 26 bytes, either case;
// never a full ULID or the empty text.
bool is_abbreviated_ticket_id(std::string_view text);

// A finding the ticket check asks the scanner to report.
struct TicketIdFinding {
  const rules::RuleDef* rule = nullptr;
  text::Span span;
  std::string message;
};

// The first ticket-id argument of `specs` whose value is not a full ULID: DSL002 when it
// is abbreviated, else PARSE001.
std::optional<TicketIdFinding> check_ticket_id(std::span<const ArgSpec> specs,
                                               const DirectiveArgs& args, std::string_view ns,
                                               std::string_view verb, text::FileId file);

}  // namespace tolv::directives
