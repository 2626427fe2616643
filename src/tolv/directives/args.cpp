/*
 * Checks the lexed arguments of a directive against what its verb takes and words the errors for
 * those that do not fit. A validator wraps the arguments in a `Reader`, whose cursor moves over
 * the positional values, and ends in `finish`, which rejects whatever the cursor has not passed.
 * Ticket ids are checked separately by `check_ticket_id`, which walks the verb's argument specs
 * with a cursor of its own.
 */
#include "tolv/directives/args.hpp"

#include <cstdio>

#include "tolv/directives/effects.hpp"
#include "tolv/directives/rules.hpp"
#include "tolv/directives/text_util.hpp"
#include "tolv/symbols/symref.hpp"

namespace tolv::directives {

using base::fail;

ArgError ArgError::missing(std::string_view name) {
  ArgError e;
  e.kind = Kind::Missing;
  e.name = name;
  return e;
}

ArgError ArgError::invalid(std::string_view name, std::string_view value, std::string_view expected,
                           text::TextRange range) {
  ArgError e;
  e.kind = Kind::Invalid;
  e.name = name;
  e.value = value;
  e.expected = expected;
  e.range = range;
  return e;
}

ArgError ArgError::unknown(const KeyedArg& arg) {
  ArgError e;
  e.kind = Kind::Unknown;
  e.key = arg.key;
  e.range = arg.key_range;
  return e;
}

ArgError ArgError::extra(const PositionalArg& arg) {
  ArgError e;
  e.kind = Kind::Extra;
  e.value = arg.value;
  e.range = arg.range;
  return e;
}

ArgError ArgError::duplicate(const KeyedArg& arg) {
  ArgError e;
  e.kind = Kind::Duplicate;
  e.key = arg.key;
  e.range = arg.key_range;
  return e;
}

std::string ArgError::message() const {
  switch (kind) {
    case Kind::Missing:
      return "missing required argument `" + name + "`";
    case Kind::Invalid:
      return "invalid value " + quoted_form(value) + " for `" + name + "`: expected " + expected;
    case Kind::Unknown:
      return "unknown argument `" + key + "=`";
    case Kind::Extra:
      return "unexpected extra argument " + quoted_form(value);
    case Kind::Duplicate:
      break;
  }
  // Duplicate leaves the switch to arrive here, so every path returns a message.
  return "argument `" + key + "=` given more than once";
}

namespace {

// Characters written as \u{...}: controls, separators other than the blank, format
// characters, private use and non-characters.
bool prints(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
  if (c == 0xA0 || c == 0xAD || c == 0x1680 || (c >= 0x2000 && c <= 0x200F) ||
      (c >= 0x2028 && c <= 0x202F) || (c >= 0x205F && c <= 0x206F) || c == 0x3000 || c == 0xFEFF ||
      (c >= 0xFFF9 && c <= 0xFFFB) || c == 0xFFFE || c == 0xFFFF) {
    return false;
  }
  // Everything from 0xF0000 up is refused without an upper bound, as the last two Unicode planes
  // are private use.
  if ((c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000) return false;
  return true;
}

}  // namespace

std::string quoted_form(std::string_view value) {
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < value.size()) {
    char32_t c = 0;
    const std::size_t length = char_at(value, pos, c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (prints(c)) {
          out.append(value.substr(pos, length));
        } else {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
          out += buf;
        }
    }
    pos += length;
  }
  out += '"';
  return out;
}

ArgResult finish_args(const DirectiveArgs& args, std::size_t cursor,
                      std::initializer_list<std::string_view> keys) {
  // Keys are checked in written order, each for being known before being repeated. An unknown key
  // given twice is therefore reported as unknown, at its first appearance.
  for (std::size_t i = 0; i < args.keyed.size(); ++i) {
    const KeyedArg& arg = args.keyed[i];
    bool known = false;
    for (std::string_view key : keys) known = known || key == arg.key;
    if (!known) return fail(ArgError::unknown(arg));
    // Only earlier keys are compared, so of two equal keys the second is reported, with its own
    // range.
    for (std::size_t j = 0; j < i; ++j) {
      if (args.keyed[j].key == arg.key) return fail(ArgError::duplicate(arg));
    }
  }
  if (cursor < args.positional.size()) return fail(ArgError::extra(args.positional[cursor]));
  return {};
}

namespace {

// Reads a directive's arguments in a verb's order with a positional cursor.
class Reader {
 public:
  explicit Reader(const DirectiveArgs& args) : args_(args) {}

  // Takes the next positional value whatever it holds; only its absence is an error.
  base::Result<std::string_view, ArgError> text(std::string_view name) {
    if (cursor_ >= args_.positional.size()) return fail(ArgError::missing(name));
    return std::string_view(args_.positional[cursor_++].value);
  }

  // Absence is no error here. A second value stays unread and is left for `finish` to report as
  // extra.
  void optional_text() {
    if (cursor_ < args_.positional.size()) ++cursor_;
  }

  // Marks all positional values as read, so that `finish` finds none left over.
  void rest() { cursor_ = args_.positional.size(); }

  // Stops at the first value that does not parse. With no values left the loop does not run and
  // the check passes.
  ArgResult rest_as_symrefs(std::string_view name) {
    for (; cursor_ < args_.positional.size(); ++cursor_) {
      const PositionalArg& arg = args_.positional[cursor_];
      if (!symbols::parse_symref(arg.value)) {
        return fail(ArgError::invalid(name, arg.value, kExpectSymref, arg.range));
      }
    }
    return {};
  }

  ArgResult rule_id(std::string_view name) {
    if (cursor_ >= args_.positional.size()) return fail(ArgError::missing(name));
    const PositionalArg& arg = args_.positional[cursor_++];
    if (!rules::parse_rule_id(arg.value)) {
      return fail(ArgError::invalid(name, arg.value, kExpectRuleId, arg.range));
    }
    return {};
  }

  ArgResult anchor(std::string_view name) {
    if (cursor_ >= args_.positional.size()) return fail(ArgError::missing(name));
    const PositionalArg& arg = args_.positional[cursor_++];
    auto parsed = symbols::parse_symref(arg.value);
    // A symref that parses but is not an anchor fails just like one that does not parse.
    if (!parsed || !parsed->is_anchor()) {
      return fail(ArgError::invalid(name, arg.value, kExpectAnchor, arg.range));
    }
    return {};
  }

  // Leaves the cursor alone, so its place among the reads only decides which error is reported
  // first.
  ArgResult required_key(std::string_view key) const {
    if (!args_.get(key)) return fail(ArgError::missing(key));
    return {};
  }

  ArgResult effect_set(std::string_view name) {
    // Hands over the positional values from the first one, not from the cursor, so this suits only
    // a verb that reads no positional value before it.
    auto set = parse_effect_set(name, args_.positional);
    cursor_ = args_.positional.size();
    if (!set) return fail(std::move(set).error());
    return {};
  }

  ArgResult finish(std::initializer_list<std::string_view> keys) const {
    return finish_args(args_, cursor_, keys);
  }

 private:
  // Held by reference: the arguments must outlive the reader.
  const DirectiveArgs& args_;
  std::size_t cursor_ = 0;
};

}  // namespace

// Optional keys need no read: `finish` checks every key the verb takes.

ArgResult validate_ticket(const DirectiveArgs& args) {
  Reader r(args);
  // Any text passes at this point; the form of the id is not examined.
  TOLV_TRY(r.text("id"));
  return r.finish({});
}

ArgResult validate_doc(const DirectiveArgs& args) {
  Reader r(args);
  TOLV_TRY(r.anchor("target"));
  return r.finish({});
}

ArgResult validate_tests(const DirectiveArgs& args) {
  Reader r(args);
  TOLV_TRY(r.text("target"));
  return r.finish({"kind"});
}

ArgResult validate_invariant(const DirectiveArgs& args) {
  Reader r(args);
  TOLV_TRY(r.text("name"));
  return r.finish({});
}

ArgResult validate_accept(const DirectiveArgs& args) {
  Reader r(args);
  TOLV_TRY(r.rule_id("rule"));
  TOLV_TRY(r.required_key("because"));
  return r.finish({"because", "until"});
}

ArgResult validate_defer(const DirectiveArgs& args) {
  Reader r(args);
  TOLV_TRY(r.rule_id("rule"));
  // The order of the reads sets the error: when both keys are missing, `because` is the one
  // reported.
  TOLV_TRY(r.required_key("because"));
  TOLV_TRY(r.required_key("ticket"));
  return r.finish({"because", "ticket", "until"});
}

ArgResult validate_effects(const DirectiveArgs& args) {
  Reader r(args);
  TOLV_TRY(r.effect_set("set"));
  return r.finish({});
}

ArgResult validate_no_args(const DirectiveArgs& args) { return Reader(args).finish({}); }

ArgResult validate_todo(const DirectiveArgs& args) {
  Reader r(args);
  TOLV_TRY(r.text("id"));
  // Without this, the second word after the verb would be reported as an extra argument.
  r.rest();
  return r.finish({});
}

ArgResult validate_hook(const DirectiveArgs& args) {
  Reader r(args);
  r.optional_text();
  return r.finish({});
}

ArgResult validate_trusted(const DirectiveArgs& args) {
  Reader r(args);
  TOLV_TRY(r.required_key("because"));
  return r.finish({"because"});
}

ArgResult validate_calls(const DirectiveArgs& args) {
  Reader r(args);
  TOLV_TRY(r.rest_as_symrefs("targets"));
  return r.finish({});
}

ArgResult validate_binds(const DirectiveArgs& args) {
  Reader r(args);
  TOLV_TRY(r.text("target"));
  return r.finish({"role", "via"});
}

namespace {

bool is_base32_char(char c, bool upper_only) {
  if (c >= '0' && c <= '9') return true;
  // Lower case is folded before the test below, so i, l, o and u are refused in either case.
  if (!upper_only && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return c >= 'A' && c <= 'Z' && c != 'I' && c != 'L' && c != 'O' && c != 'U';
}

// True for empty text, so callers test the length themselves.
bool all_base32(std::string_view text, bool upper_only) {
  for (char c : text) {
    if (!is_base32_char(c, upper_only)) return false;
  }
  return true;
}

}  // namespace

bool is_full_ulid(std::string_view text) {
  // 26 characters of 5 bits make 130 bits, but a ULID has 128. The first character can thus carry
  // only 3 bits, which limits it to 0 to 7. The length is tested first, which makes reading
  // `text[0]` valid.
  return text.size() == 26 && all_base32(text, true) && text[0] >= '0' && text[0] <= '7';
}

bool is_abbreviated_ticket_id(std::string_view text) {
  // Full ULIDs are ruled out first because the last test would accept them too. A 26-character
  // word in lower case, or one starting with 8, is not full and does count as abbreviated.
  if (text.empty() || is_full_ulid(text)) return false;
  // The minimum of 3 demands at least one character after `T-`. `T-42` passes, while `T-4x` fails
  // here and in the tests below, since `-` is not in the alphabet.
  if (text.size() >= 3 && (text[0] == 'T' || text[0] == 't') && text[1] == '-') {
    bool digits = true;
    for (char c : text.substr(2)) digits = digits && c >= '0' && c <= '9';
    if (digits) return true;
  }
  if (text[0] == '~' && text.size() >= 2 && all_base32(text.substr(1), false)) return true;
  return text.size() >= 7 && text.size() <= 26 && all_base32(text, false);
}

std::optional<TicketIdFinding> check_ticket_id(std::span<const ArgSpec> specs,
                                               const DirectiveArgs& args, std::string_view ns,
                                               std::string_view verb, text::FileId file) {
  std::size_t cursor = 0;
  for (const ArgSpec& spec : specs) {
    // The cursor does not move here, so a positional spec placed after a rest-of-line one would be
    // matched with the wrong value.
    if (spec.rest_of_line) continue;
    std::optional<std::pair<std::string_view, text::TextRange>> found;
    if (spec.positional) {
      if (cursor < args.positional.size()) {
        // The cursor advances for each positional spec, ticket id or not, so that later specs line
        // up with their own values.
        const PositionalArg& arg = args.positional[cursor++];
        found.emplace(arg.value, arg.range);
      }
    } else if (!spec.key.empty()) {
      for (const KeyedArg& arg : args.keyed) {
        if (arg.key == spec.key) {
          found.emplace(arg.value, arg.value_range);
          break;
        }
      }
    }
    // An argument that was not given is passed over; reporting required ones as missing is the
    // validators' part.
    if (!spec.ticket_id || !found || is_full_ulid(found->first)) continue;
    const std::string value(found->first);
    const std::string site = std::string(ns) + ":" + std::string(verb);
    // The first bad id ends the walk, so a directive gets at most one finding from here. `T-42`
    // takes this branch, while `foo` matches no short form and falls to the one below.
    if (is_abbreviated_ticket_id(value)) {
      return TicketIdFinding{&kDsl002,
                             {file, found->second},
                             "`" + site + "` carries abbreviated ticket id `" + value +
                                 "`; only full 26-char ULIDs persist (D24), replace it with the "
                                 "full id from `nerl ticket show <handle>`"};
    }
    return TicketIdFinding{
        &kParse001, {file, found->second}, "`" + site + "`: `" + value + "` is not a ticket id"};
  }
  return std::nullopt;
}

}  // namespace tolv::directives
