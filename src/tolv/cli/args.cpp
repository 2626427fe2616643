/*
 * Reads a command line from left to right against a tree of commands and gives either nested
 * matches or one error. `Parser::run` keeps a stack of levels, the root first and one more for
 * each verb, and hands options to `occurrence`, which passes their values on to `take_value`.
 * Values of global arguments gather in one shared store, the others in the level that was
 * innermost when they were read. Required arguments and defaults are settled after the last word.
 * A help or version request ends the walk at once as a failure, before later words are looked at.
 */
#include "tolv/cli/args.hpp"

#include <algorithm>

#include "tolv/log/utf8.hpp"

namespace tolv::cli {

namespace {

// The `help` verb is built into the parser and is not a `Command` in the tree, so `render_help`
// adds its row by hand with this text.
const char* const kHelpAbout = "Print this message or the help of the given subcommand(s)";

std::string quoted(std::string_view s) { return "'" + std::string(s) + "'"; }

// The candidates more similar than 0.7 to `word`, the most similar first.
std::vector<std::string> suggestions(std::string_view word, const std::vector<std::string>& pool) {
  std::vector<std::pair<double, std::string>> scored;
  for (const auto& c : pool) {
    const double score = jaro_similarity(word, c);
    if (score > 0.7) scored.emplace_back(score, c);
  }
  // A stable sort keeps equally similar candidates in pool order, so the tip, which shows the
  // first one, does not vary between runs.
  std::stable_sort(scored.begin(), scored.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::string> out;
  for (auto& s : scored) out.push_back(std::move(s.second));
  return out;
}

std::string possible_names(const ArgDef& def) {
  std::vector<std::string> names;
  for (const auto& p : def.possible) names.push_back(p.name);
  return join(names, ", ");
}

}  // namespace

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

// An option goes by its long name and falls back to the short one when it has no long name. A
// positional shows its first value name, or its id when it has none, in angle brackets if required
// and in square brackets if not. Error messages, usage lines and help tables share this form.
std::string ArgDef::display() const {
  if (positional) {
    const std::string name = value_names.empty() ? id : value_names.front();
    return (required ? "<" + name + ">" : "[" + name + "]") + "...";
  }
  std::string out = long_name.empty() ? std::string("-") + short_name : "--" + long_name;
  if (takes_value()) {
    for (const auto& v : value_names) out += " <" + v + ">";
  }
  return out;
}

// Defaults live in a map of their own, so an argument that has just its default value is reported
// as not given. The count is tested too, because `slot_for` creates a slot before `occurrence` has
// counted anything in it.
bool ArgMatches::contains(std::string_view id) const {
  auto it = slots_.find(id);
  return it != slots_.end() && it->second.occurrences > 0;
}

// Counts uses, not values: one use whose text is split at a delimiter into three values still
// counts once.
unsigned ArgMatches::count(std::string_view id) const {
  auto it = slots_.find(id);
  return it == slots_.end() ? 0 : it->second.occurrences;
}

// For an argument with several values this gives the first one. The default is consulted when no
// value was stored.
std::optional<std::string> ArgMatches::value(std::string_view id) const {
  auto it = slots_.find(id);
  if (it != slots_.end() && !it->second.values.empty()) return it->second.values.front();
  auto d = defaults_.find(id);
  if (d != defaults_.end()) return d->second;
  return std::nullopt;
}

// Defaults are not consulted here: an argument that was not given yields an empty list even if it
// declares a default, which `value` would return.
std::vector<std::string> ArgMatches::values(std::string_view id) const {
  auto it = slots_.find(id);
  return it == slots_.end() ? std::vector<std::string>{} : it->second.values;
}

std::string_view parse_error_kind_name(ParseErrorKind kind) {
  switch (kind) {
    case ParseErrorKind::DisplayHelp: return "DisplayHelp";
    case ParseErrorKind::DisplayVersion: return "DisplayVersion";
    case ParseErrorKind::InvalidValue: return "InvalidValue";
    case ParseErrorKind::UnknownArgument: return "UnknownArgument";
    case ParseErrorKind::InvalidSubcommand: return "InvalidSubcommand";
    case ParseErrorKind::MissingRequiredArgument: return "MissingRequiredArgument";
    case ParseErrorKind::MissingSubcommand: return "MissingSubcommand";
    case ParseErrorKind::DisplayHelpOnMissingArgumentOrSubcommand:
      return "DisplayHelpOnMissingArgumentOrSubcommand";
    case ParseErrorKind::ArgumentConflict: return "ArgumentConflict";
    case ParseErrorKind::TooManyValues: return "TooManyValues";
    case ParseErrorKind::WrongNumberOfValues: return "WrongNumberOfValues";
    case ParseErrorKind::InvalidUtf8: return "InvalidUtf8";
  }
  // Reached by a kind that no case above names, so a new enumerator needs its own case to get a
  // name.
  return "Unknown";
}

// Compares bytes, not characters. Bytes match when they are equal and lie close enough together,
// and the score is the mean of three shares: matches in `a`, matches in `b`, and matches left in
// the same order. For "formt" and "format" the reach is 2, all 5 bytes of the first word match,
// none is out of order, and the score is (5/5 + 5/6 + 5/5) / 3, about 0.94.
double jaro_similarity(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  const std::size_t window = std::max(a.size(), b.size()) / 2;
  // The subtraction is unsigned, so two one-byte words, whose window is 0, would wrap to a huge
  // reach without this test.
  const std::size_t reach = window > 0 ? window - 1 : 0;
  std::vector<bool> a_hit(a.size()), b_hit(b.size());
  std::size_t matches = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::size_t lo = i > reach ? i - reach : 0;
    const std::size_t hi = std::min(b.size(), i + reach + 1);
    for (std::size_t j = lo; j < hi; ++j) {
      // A byte of `b` can be claimed once, so a repeated letter in `a` needs as many copies in `b`
      // to match each time.
      if (!b_hit[j] && a[i] == b[j]) {
        a_hit[i] = b_hit[j] = true;
        ++matches;
        break;
      }
    }
  }
  if (matches == 0) return 0.0;
  std::size_t transpositions = 0;
  // Walks the matched bytes of both words in step. Both sides have the same number of hits, so the
  // search for the next hit in `b` stops before its end. "martha" and "marhta" match in 6 bytes,
  // of which t/h and h/t differ: 2 mismatches, halved to 1 below, give (1 + 1 + 5/6) / 3, about
  // 0.94.
  for (std::size_t i = 0, j = 0; i < a.size(); ++i) {
    if (!a_hit[i]) continue;
    while (!b_hit[j]) ++j;
    if (a[i] != b[j]) ++transpositions;
    ++j;
  }
  const double m = static_cast<double>(matches);
  return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) +
          (m - static_cast<double>(transpositions) / 2.0) / m) /
         3.0;
}

// ---------------------------------------------------------------------------------------

class Parser {
 public:
  // Keeps references to both arguments, and the levels point into the command tree, so both must
  // outlive the parser and stay unchanged while it runs. One parser serves one `run`, which moves
  // the root matches out at the end.
  Parser(const Command& root, const std::vector<std::string>& args) : root_(root), args_(args) {}

  base::Result<ArgMatches, ParseError> run();

 private:
  // For a verb read by `run`, `matches` is shared with the parent's `sub_`, so what is written
  // through the level shows up in the returned tree.
  struct Level {
    const Command* cmd;
    std::shared_ptr<ArgMatches> matches;
  };

  // Needs at least one level, which is why `run` pushes the root before it does anything else.
  const Command& current() const { return *levels_.back().cmd; }
  std::string program_path() const {
    std::string out;
    for (const auto& l : levels_) {
      if (!out.empty()) out += ' ';
      out += l.cmd->name;
    }
    return out;
  }
  std::string usage_of(const std::vector<const Command*>& chain) const;
  std::string usage() const {
    std::vector<const Command*> chain;
    for (const auto& l : levels_) chain.push_back(l.cmd);
    return usage_of(chain);
  }

  // The arguments the current command accepts: its own, then the globals above it.
  std::vector<const ArgDef*> visible_args() const;
  const ArgDef* find_long(std::string_view name) const;
  const ArgDef* find_short(char c) const;
  const ArgDef* positional() const;
  // A non-global argument can be found just while its own command is innermost, so the last level
  // is the right home for it. A global one goes to the shared store whether it came before or
  // after a verb. Slots are keyed by id, so two arguments with the same id in one store would
  // share a slot.
  ArgMatches::Slot& slot_for(const ArgDef& def) {
    auto& target = def.global ? globals_ : *levels_.back().matches;
    return target.slots_[def.id];
  }

  ParseError error(ParseErrorKind kind, std::string message);
  ParseError help_for_current();
  base::Result<void, ParseError> take_value(const ArgDef& def, std::string value);
  base::Result<void, ParseError> occurrence(const ArgDef& def, std::optional<std::string> inline_value,
                                            std::size_t& i);
  base::Result<void, ParseError> help_verb(std::size_t i);

  const Command& root_;
  const std::vector<std::string>& args_;
  std::vector<Level> levels_;
  ArgMatches globals_;
};

std::string Parser::usage_of(const std::vector<const Command*>& chain) const {
  std::string out;
  for (const Command* c : chain) {
    if (!out.empty()) out += ' ';
    out += c->name;
  }
  const Command& last = *chain.back();
  out += " [OPTIONS]";
  for (const auto& a : last.args) {
    if (a.positional) out += " " + a.display();
  }
  if (!last.subcommands.empty()) out += " <COMMAND>";
  return out;
}

std::vector<const ArgDef*> Parser::visible_args() const {
  std::vector<const ArgDef*> out;
  for (const auto& a : current().args) out.push_back(&a);
  // The decrement in the condition skips the innermost level, whose arguments were added above,
  // and then climbs to the root. With three levels it visits 1 and 0; with one level the body does
  // not run.
  for (std::size_t i = levels_.size() - 1; i-- > 0;) {
    for (const auto& a : levels_[i].cmd->args) {
      if (a.global) out.push_back(&a);
    }
  }
  return out;
}

// The first hit wins, and `visible_args` puts the nearest level first, so a command's own option
// hides an inherited global of the same name.
const ArgDef* Parser::find_long(std::string_view name) const {
  for (const ArgDef* a : visible_args()) {
    if (!a->positional && !a->long_name.empty() && a->long_name == name) return a;
  }
  return nullptr;
}

const ArgDef* Parser::find_short(char c) const {
  for (const ArgDef* a : visible_args()) {
    if (!a->positional && a->short_name == c) return a;
  }
  return nullptr;
}

// Looks at the current command alone: a positional of an outer command does not take words that
// follow a verb.
const ArgDef* Parser::positional() const {
  for (const auto& a : current().args) {
    if (a.positional) return &a;
  }
  return nullptr;
}

ParseError Parser::error(ParseErrorKind kind, std::string message) {
  // The initializers follow the field order of `ParseError`: the kind, eight empty lists, the
  // usage line, the command path and the text. A field added or moved there must be matched here
  // and at the other places that build one this way. Usage and path describe the levels at the
  // time of the call.
  ParseError e{kind, {}, {}, {}, {}, {}, {}, {}, {}, usage(), program_path(), {}};
  e.rendered = "error: " + message + "\n\nUsage: " + *e.usage +
               "\n\nFor more information, try '--help'.\n";
  return e;
}

ParseError Parser::help_for_current() {
  std::vector<std::string> path;
  // Starts at 1 because `render_help` begins at the root itself and wants just the verbs below it.
  for (std::size_t i = 1; i < levels_.size(); ++i) path.push_back(levels_[i].cmd->name);
  ParseError e{ParseErrorKind::DisplayHelp, {}, {}, {}, {}, {}, {}, {}, {}, std::nullopt, program_path(), {}};
  e.rendered = render_help(root_, path);
  return e;
}

base::Result<void, ParseError> Parser::take_value(const ArgDef& def, std::string value) {
  // The whole value is tested before it is split, so a bad byte in one part refuses the value
  // before any part is stored.
  if (!def.any_bytes && !log::is_valid_utf8(value)) {
    return base::fail(error(ParseErrorKind::InvalidUtf8,
                            "invalid UTF-8 was detected in one or more arguments"));
  }
  std::vector<std::string> parts;
  // Empty parts are kept: with a comma as delimiter, "a,,b" gives "a", "" and "b", and "a," gives
  // "a" and "". Each part must then pass the check against the accepted values on its own.
  if (def.delimiter != 0) {
    std::size_t start = 0;
    while (true) {
      const std::size_t cut = value.find(def.delimiter, start);
      parts.push_back(value.substr(start, cut == std::string::npos ? cut : cut - start));
      if (cut == std::string::npos) break;
      start = cut + 1;
    }
  } else {
    parts.push_back(std::move(value));
  }
  for (auto& part : parts) {
    if (!def.possible.empty()) {
      const bool known = std::any_of(def.possible.begin(), def.possible.end(),
                                     [&](const PossibleValue& p) { return p.name == part; });
      if (!known) {
        std::vector<std::string> names;
        for (const auto& p : def.possible) names.push_back(p.name);
        auto similar = suggestions(part, names);
        std::string message = "invalid value " + quoted(part) + " for " + quoted(def.display()) +
                              "\n  [possible values: " + possible_names(def) + "]";
        if (!similar.empty()) message += "\n\n  tip: a similar value exists: " + quoted(similar[0]);
        ParseError e = error(ParseErrorKind::InvalidValue, message);
        e.invalid_arg = {def.display()};
        e.invalid_value = {part};
        e.valid_value = names;
        e.suggested_value = similar;
        return base::fail(std::move(e));
      }
    }
    slot_for(def).values.push_back(std::move(part));
  }
  return {};
}

// `i` is the element that holds the option. It is moved on to the last element taken as a value,
// so that the loop in `run` steps to the first unread one.
base::Result<void, ParseError> Parser::occurrence(const ArgDef& def,
                                                  std::optional<std::string> inline_value,
                                                  std::size_t& i) {
  ArgMatches::Slot& slot = slot_for(def);
  const bool repeatable = def.action == ArgAction::Count || def.action == ArgAction::Append;
  // Tested before any value is read, so a second use is reported as a conflict even if its value
  // is missing or wrong. Since globals share one slot, a use before the verb and another after it
  // conflict as well.
  if (slot.occurrences > 0 && !repeatable) {
    ParseError e = error(ParseErrorKind::ArgumentConflict,
                         "the argument " + quoted(def.display()) + " cannot be used multiple times");
    e.invalid_arg = {def.display()};
    return base::fail(std::move(e));
  }
  if (!def.takes_value()) {
    // Reached by a form such as "--name=x" for a flag; the short form passes no inline text for an
    // argument without values.
    if (inline_value) {
      ParseError e = error(ParseErrorKind::TooManyValues,
                           "unexpected value " + quoted(*inline_value) + " for " +
                               quoted(def.display()) + " found; no more were expected");
      e.invalid_arg = {def.display()};
      return base::fail(std::move(e));
    }
    ++slot.occurrences;
    return {};
  }
  const std::size_t wanted = def.action == ArgAction::Pair ? 2 : 1;
  std::vector<std::string> got;
  // An inline value counts as the first one, even when it is empty as in "--name=". For a pair,
  // "--name=a b" therefore supplies both values.
  if (inline_value) got.push_back(std::move(*inline_value));
  // Following elements are values unless they look like options ("-" alone is a value).
  while (got.size() < wanted && i + 1 < args_.size()) {
    const std::string& next = args_[i + 1];
    // This also stops at "--" and at words such as "-5", so a value that begins with a dash and is
    // longer than one byte has to be attached to its option, as in "--name=-5".
    if (next.size() > 1 && next[0] == '-') break;
    got.push_back(next);
    ++i;
  }
  if (got.empty()) {
    std::string message = "a value is required for " + quoted(def.display()) + " but none was supplied";
    if (!def.possible.empty()) message += "\n  [possible values: " + possible_names(def) + "]";
    ParseError e = error(ParseErrorKind::InvalidValue, message);
    e.invalid_arg = {def.display()};
    for (const auto& p : def.possible) e.valid_value.push_back(p.name);
    return base::fail(std::move(e));
  }
  // Just a pair can get here, with one value instead of two, since an empty list was refused
  // above.
  if (got.size() < wanted) {
    ParseError e = error(ParseErrorKind::WrongNumberOfValues,
                         std::to_string(wanted) + " values required for " + quoted(def.display()) +
                             " but " + std::to_string(got.size()) + " was provided");
    e.invalid_arg = {def.display()};
    return base::fail(std::move(e));
  }
  ++slot.occurrences;
  for (auto& v : got) TOLV_TRY(take_value(def, std::move(v)));
  return {};
}

// `help [VERB...]`: the help of the named command; the words must name verbs.
base::Result<void, ParseError> Parser::help_verb(std::size_t i) {
  // The first step moves past the word "help" itself. Words that begin with a dash are skipped, so
  // options between the verbs do not change which help is shown.
  for (++i; i < args_.size(); ++i) {
    const std::string& word = args_[i];
    if (word.starts_with("-")) continue;
    const Command& cmd = current();
    auto it = std::find_if(cmd.subcommands.begin(), cmd.subcommands.end(),
                           [&](const Command& c) { return c.name == word; });
    if (it == cmd.subcommands.end()) {
      std::vector<std::string> names;
      for (const auto& c : cmd.subcommands) names.push_back(c.name);
      ParseError e = error(ParseErrorKind::InvalidSubcommand, "unrecognized subcommand " + quoted(word));
      e.invalid_subcommand = {word};
      e.suggested_subcommand = suggestions(word, names);
      return base::fail(std::move(e));
    }
    levels_.push_back({&*it, std::make_shared<ArgMatches>()});
  }
  return base::fail(help_for_current());
}

base::Result<ArgMatches, ParseError> Parser::run() {
  levels_.push_back({&root_, std::make_shared<ArgMatches>()});
  bool options_ended = false;
  for (std::size_t i = 1; i < args_.size(); ++i) {
    const std::string& a = args_[i];
    // The first "--" is dropped. After it no word is read as an option or a verb, not even another
    // "--"; the rest goes to the current command's positional or is refused.
    if (!options_ended && a == "--") {
      options_ended = true;
      continue;
    }
    if (!options_ended && a.size() > 2 && a.starts_with("--")) {
      const std::size_t eq = a.find('=');
      // Cuts at the first '=', so the value may hold more of them. In "--format=json" the sign is
      // at 8: the name is the 6 bytes from 2 and the value starts at 9.
      const std::string name = a.substr(2, eq == std::string::npos ? eq : eq - 2);
      std::optional<std::string> inline_value;
      if (eq != std::string::npos) inline_value = a.substr(eq + 1);
      // Just the name is tested here. The value is left to `take_value`, which knows whether the
      // argument accepts any bytes.
      if (!log::is_valid_utf8(name)) {
        return base::fail(error(ParseErrorKind::InvalidUtf8,
                                "invalid UTF-8 was detected in one or more arguments"));
      }
      // Comes before the lookup, so a declared argument named "help" is not reached by the plain
      // form. "--version" is special just before the first verb and when the root has a version;
      // otherwise it is looked up like other names.
      if (name == "help" && !inline_value) return base::fail(help_for_current());
      if (name == "version" && !inline_value && levels_.size() == 1 && !root_.version.empty()) {
        return base::fail(ParseError{ParseErrorKind::DisplayVersion, {}, {}, {}, {}, {}, {}, {}, {},
                                     std::nullopt, root_.name, root_.name + " " + root_.version + "\n"});
      }
      const ArgDef* def = find_long(name);
      if (def == nullptr) {
        std::vector<std::string> pool;
        for (const ArgDef* v : visible_args()) {
          if (!v->long_name.empty()) pool.push_back("--" + v->long_name);
        }
        pool.push_back("--help");
        if (levels_.size() == 1 && !root_.version.empty()) pool.push_back("--version");
        // Both sides carry their dashes, so the suggestion can be shown as typed and the dashes
        // count as matching bytes.
        auto similar = suggestions("--" + name, pool);
        std::string message = "unexpected argument " + quoted("--" + name) + " found";
        if (!similar.empty()) message += "\n\n  tip: a similar argument exists: " + quoted(similar[0]);
        ParseError e = error(ParseErrorKind::UnknownArgument, message);
        e.invalid_arg = {"--" + name};
        e.suggested_arg = similar;
        return base::fail(std::move(e));
      }
      TOLV_TRY(occurrence(*def, std::move(inline_value), i));
      continue;
    }
    if (!options_ended && a.size() > 1 && a[0] == '-') {
      // One word may bundle several short options. Flags are taken one by one, and the first
      // option that takes a value claims the rest: "-qfjson" is "-q" and then "-f" with "json", if
      // `q` is a flag and `f` takes a value.
      for (std::size_t k = 1; k < a.size(); ++k) {
        const char c = a[k];
        if (c == 'h') return base::fail(help_for_current());
        if (c == 'V' && levels_.size() == 1 && !root_.version.empty()) {
          return base::fail(ParseError{ParseErrorKind::DisplayVersion, {}, {}, {}, {}, {}, {}, {}, {},
                                       std::nullopt, root_.name, root_.name + " " + root_.version + "\n"});
        }
        const ArgDef* def = find_short(c);
        if (def == nullptr) {
          if (!log::is_valid_utf8(a)) {
            return base::fail(error(ParseErrorKind::InvalidUtf8,
                                    "invalid UTF-8 was detected in one or more arguments"));
          }
          // A cluster's byte may be part of a multi-byte character: show the whole word then.
          const std::string shown = static_cast<unsigned char>(c) < 0x80 ? std::string("-") + c : a;
          ParseError e = error(ParseErrorKind::UnknownArgument, "unexpected argument " + quoted(shown) + " found");
          e.invalid_arg = {shown};
          return base::fail(std::move(e));
        }
        std::optional<std::string> rest;
        if (def->takes_value() && k + 1 < a.size()) rest = a.substr(k + 1);
        TOLV_TRY(occurrence(*def, std::move(rest), i));
        // What follows in this word was the option's value; going on would read its letters as
        // further options.
        if (def->takes_value()) break;
      }
      continue;
    }
    // A word: a verb where one is expected, else a positional value.
    const Command& cmd = current();
    const bool verb_expected = !cmd.subcommands.empty() && levels_.back().matches->sub_name_.empty();
    // Unless "--" came earlier, a command with subcommands reads a plain word as a verb or fails.
    // Its own positional, if it has one, gets words just after "--".
    if (verb_expected && !options_ended) {
      if (!log::is_valid_utf8(a)) {
        return base::fail(error(ParseErrorKind::InvalidUtf8,
                                "invalid UTF-8 was detected in one or more arguments"));
      }
      if (a == "help") {
        TOLV_TRY(help_verb(i));
      }
      auto it = std::find_if(cmd.subcommands.begin(), cmd.subcommands.end(),
                             [&](const Command& c) { return c.name == a; });
      if (it != cmd.subcommands.end()) {
        // The child is linked into the parent's matches and pushed as the new level, so later
        // words fill it and the returned tree sees them. From here on the names are matched
        // against the child command.
        auto child = std::make_shared<ArgMatches>();
        levels_.back().matches->sub_name_ = it->name;
        levels_.back().matches->sub_ = child;
        levels_.push_back({&*it, child});
        continue;
      }
      std::vector<std::string> names;
      for (const auto& c : cmd.subcommands) names.push_back(c.name);
      names.push_back("help");
      auto similar = suggestions(a, names);
      std::string message = "unrecognized subcommand " + quoted(a);
      if (!similar.empty()) message += "\n\n  tip: a similar subcommand exists: " + quoted(similar[0]);
      ParseError e = error(ParseErrorKind::InvalidSubcommand, message);
      e.invalid_subcommand = {a};
      e.suggested_subcommand = similar;
      return base::fail(std::move(e));
    }
    if (const ArgDef* pos = positional(); pos != nullptr) {
      // Each word counts as one use, without the limit on repeats that `occurrence` applies to
      // options, so a positional gathers a list.
      ++slot_for(*pos).occurrences;
      TOLV_TRY(take_value(*pos, a));
      continue;
    }
    if (!log::is_valid_utf8(a)) {
      return base::fail(error(ParseErrorKind::InvalidUtf8,
                              "invalid UTF-8 was detected in one or more arguments"));
    }
    ParseError e = error(ParseErrorKind::UnknownArgument, "unexpected argument " + quoted(a) + " found");
    e.invalid_arg = {a};
    return base::fail(std::move(e));
  }

  const Command& last = current();
  // Ending on a command that has subcommands means that a verb is missing. This comes before the
  // check for required arguments, so it is the error reported when both apply.
  if (!last.subcommands.empty()) {
    // With nothing after the program name the answer is the root's help. A lone option such as
    // "-q" already leads to the missing-subcommand error below.
    if (args_.size() <= 1) {
      ParseError e{ParseErrorKind::DisplayHelpOnMissingArgumentOrSubcommand,
                   {}, {}, {}, {}, {}, {}, {}, {}, std::nullopt, root_.name, render_help(root_, {})};
      return base::fail(std::move(e));
    }
    std::vector<std::string> names;
    for (const auto& c : last.subcommands) names.push_back(c.name);
    names.push_back("help");
    ParseError e = error(ParseErrorKind::MissingSubcommand,
                         quoted(program_path()) + " requires a subcommand but one was not provided" +
                             "\n  [subcommands: " + join(names, ", ") + "]");
    e.invalid_subcommand = {program_path()};
    e.valid_subcommand = names;
    return base::fail(std::move(e));
  }
  std::vector<std::string> missing;
  // Checks every level on the path, not just the last, and gathers all gaps into one error.
  // `contains` ignores defaults, so a default does not satisfy a required argument.
  for (std::size_t l = 0; l < levels_.size(); ++l) {
    for (const auto& a : levels_[l].cmd->args) {
      if (!a.required) continue;
      const auto& source = a.global ? globals_ : *levels_[l].matches;
      if (!source.contains(a.id)) missing.push_back(a.display());
    }
  }
  if (!missing.empty()) {
    std::string message = "the following required arguments were not provided:";
    for (const auto& m : missing) message += "\n  " + m;
    ParseError e = error(ParseErrorKind::MissingRequiredArgument, message);
    e.invalid_arg = missing;
    return base::fail(std::move(e));
  }

  // Every level sees the globals and the defaults of what it declares or inherits.
  for (std::size_t l = 0; l < levels_.size(); ++l) {
    ArgMatches& m = *levels_[l].matches;
    for (const auto& [id, slot] : globals_.slots_) m.slots_[id] = slot;
    // Goes from the root inwards, so when two levels declare a default for the same id, the nearer
    // one overwrites the inherited one.
    for (std::size_t up = 0; up <= l; ++up) {
      for (const auto& a : levels_[up].cmd->args) {
        if ((up == l || a.global) && a.default_value) m.defaults_[a.id] = *a.default_value;
      }
    }
  }
  // Moves out just the root's matches; the deeper levels stay alive through the `sub_` pointers,
  // so the loop above had to complete all of them first.
  return std::move(*levels_.front().matches);
}

base::Result<ArgMatches, ParseError> parse_args(const Command& root,
                                                const std::vector<std::string>& args) {
  return Parser(root, args).run();
}

// ---------------------------------------------------------------------------------------

std::string render_help(const Command& root, const std::vector<std::string>& path) {
  std::vector<const Command*> chain{&root};
  for (const auto& word : path) {
    const Command& cur = *chain.back();
    auto it = std::find_if(cur.subcommands.begin(), cur.subcommands.end(),
                           [&](const Command& c) { return c.name == word; });
    // An unknown word ends the descent, and the help is that of the deepest command found so far.
    if (it == cur.subcommands.end()) break;
    chain.push_back(&*it);
  }
  const Command& cmd = *chain.back();
  std::vector<const ArgDef*> options;
  const ArgDef* positional = nullptr;
  for (const auto& a : cmd.args) {
    if (a.positional) {
      positional = &a;
    } else {
      options.push_back(&a);
    }
  }
  // Adds inherited globals from the parent up to the root, the same order in which `visible_args`
  // lists them.
  for (std::size_t i = chain.size() - 1; i-- > 0;) {
    for (const auto& a : chain[i]->args) {
      if (a.global) options.push_back(&a);
    }
  }

  std::string out;
  if (!cmd.about.empty()) out += cmd.about + "\n\n";
  std::string usage;
  for (const Command* c : chain) usage += (usage.empty() ? "" : " ") + c->name;
  usage += " [OPTIONS]";
  if (positional) usage += " " + positional->display();
  if (!cmd.subcommands.empty()) usage += " <COMMAND>";
  out += "Usage: " + usage + "\n";

  // Pads the first column to its longest entry, in bytes, plus two. With "check" and "exceptions"
  // the width is 10, so "check" gets 7 spaces and its help starts at column 14, which is also the
  // indent of the extra lines, width + 4. A row without help gets no padding. `extra` is indexed
  // by row and needs one entry, possibly empty, for each.
  auto table = [&out](const std::vector<std::pair<std::string, std::string>>& rows,
                      const std::vector<std::vector<std::string>>& extra) {
    std::size_t width = 0;
    for (const auto& r : rows) width = std::max(width, r.first.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      out += "  " + rows[i].first;
      if (!rows[i].second.empty()) out += std::string(width - rows[i].first.size() + 2, ' ') + rows[i].second;
      out += "\n";
      for (const auto& line : extra[i]) out += std::string(width + 4, ' ') + line + "\n";
    }
  };

  if (!cmd.subcommands.empty()) {
    out += "\nCommands:\n";
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& c : cmd.subcommands) rows.emplace_back(c.name, c.about);
    rows.emplace_back("help", kHelpAbout);
    table(rows, std::vector<std::vector<std::string>>(rows.size()));
  }
  if (positional) {
    out += "\nArguments:\n";
    table({{positional->display(), positional->help}}, {{}});
  }
  out += "\nOptions:\n";
  std::vector<std::pair<std::string, std::string>> rows;
  std::vector<std::vector<std::string>> extra;
  auto add = [&](const std::string& flags, const std::string& help, std::vector<std::string> more) {
    rows.emplace_back(flags, help);
    extra.push_back(std::move(more));
  };
  for (const ArgDef* a : options) {
    // Four spaces stand in for a missing short form such as "-q, ", so that long names line up.
    std::string flags = a->short_name ? std::string("-") + a->short_name + ", " : "    ";
    flags += a->display();
    std::string help = a->help;
    if (a->default_value && !a->hidden_default) help += " [default: " + *a->default_value + "]";
    std::vector<std::string> more;
    for (const auto& p : a->possible) more.push_back("- " + p.name + (p.help.empty() ? "" : ": " + p.help));
    add(flags, help, std::move(more));
  }
  add("-h, --help", "Print help", {});
  // Listed under the same condition under which `run` accepts it: at the root, with a version set.
  if (chain.size() == 1 && !root.version.empty()) add("-V, --version", "Print version", {});
  table(rows, extra);
  return out;
}

}  // namespace tolv::cli
