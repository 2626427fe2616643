// The argument parser of the shell: a small table-driven parser for nested verbs.
//
// A `Command` declares its arguments (`ArgDef`: flags, counted flags, single-valued
// options with enumerated values, repeatable and two-valued options, positional lists)
// and its subcommands. `parse_args` reads a command line against it. Long options and
// verbs are matched only when spelled in full; global arguments are accepted before or
// after the verb words. A failure is a `ParseError` that carries its kind and context
// (offending argument, invalid and accepted values, suggestions, usage line, valid
// verbs) besides its rendered text, so that the shell can word it exactly. Requests for
// help and version come back as parse errors of their own kinds, with the text to print.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tolv/base/result.hpp"

namespace tolv::cli {

struct PossibleValue {
  std::string name;
  std::string help;
};

enum class ArgAction {
  Flag,    // present or not, at most once
  Count,   // each occurrence adds one
  Set,     // one value, at most once
  Append,  // one value per occurrence, repeatable, values accumulate
  Pair,    // exactly two values, at most once
};

struct ArgDef {
  std::string id;          // identifier in the matches ("dry_run")
  std::string long_name;   // without dashes ("dry-run"); empty for a positional
  char short_name = 0;
  ArgAction action = ArgAction::Flag;
  std::vector<std::string> value_names;  // Pair: two names
  std::vector<PossibleValue> possible;   // empty: any value
  std::optional<std::string> default_value;
  std::string help;
  bool global = false;       // accepted by every subcommand too
  bool required = false;
  bool any_bytes = false;    // values may be any bytes (paths), not only UTF-8
  char delimiter = 0;        // values are split at this character
  bool positional = false;   // takes the words that are neither options nor verbs
  bool hidden_default = false;

  bool takes_value() const {
    return action == ArgAction::Set || action == ArgAction::Append || action == ArgAction::Pair;
  }
  // "--format <FORMAT>", "-q", "[TARGETS]..."
  std::string display() const;
};

struct Command {
  std::string name;
  std::string about;
  std::string version;  // set on the root only: enables -V/--version
  std::vector<ArgDef> args;
  std::vector<Command> subcommands;

  Command& arg(ArgDef def) {
    args.push_back(std::move(def));
    return *this;
  }
  Command& subcommand(Command cmd) {
    subcommands.push_back(std::move(cmd));
    return *this;
  }
};

// What one command level of a parse found; the globals are visible at every level.
class ArgMatches {
 public:
  bool contains(std::string_view id) const;  // given on the command line
  bool flag(std::string_view id) const { return contains(id); }
  unsigned count(std::string_view id) const;
  // The given value, else the declared default.
  std::optional<std::string> value(std::string_view id) const;
  std::vector<std::string> values(std::string_view id) const;

  const std::string& subcommand_name() const { return sub_name_; }
  const ArgMatches* subcommand() const { return sub_.get(); }

 private:
  friend class Parser;
  struct Slot {
    unsigned occurrences = 0;
    std::vector<std::string> values;
  };
  std::map<std::string, Slot, std::less<>> slots_;
  std::map<std::string, std::string, std::less<>> defaults_;
  std::string sub_name_;
  std::shared_ptr<ArgMatches> sub_;
};

enum class ParseErrorKind {
  DisplayHelp,
  DisplayVersion,
  InvalidValue,
  UnknownArgument,
  InvalidSubcommand,
  MissingRequiredArgument,
  MissingSubcommand,
  DisplayHelpOnMissingArgumentOrSubcommand,
  ArgumentConflict,
  TooManyValues,
  WrongNumberOfValues,
  InvalidUtf8,
};

std::string_view parse_error_kind_name(ParseErrorKind kind);

struct ParseError {
  ParseErrorKind kind;
  std::vector<std::string> invalid_arg;
  std::vector<std::string> invalid_value;
  std::vector<std::string> valid_value;
  std::vector<std::string> invalid_subcommand;
  std::vector<std::string> suggested_arg;
  std::vector<std::string> suggested_value;
  std::vector<std::string> suggested_subcommand;
  std::vector<std::string> valid_subcommand;
  std::optional<std::string> usage;  // "quorvel check [OPTIONS]"
  std::string command_path;          // the command the failure belongs to ("quorvel exceptions")
  // Help and version: the text to print. Errors: "error: ...", the usage and a pointer
  // to --help, as a user would see them.
  std::string rendered;
};

// Parses `args` (element 0 is the program name) against `root`.
base::Result<ArgMatches, ParseError> parse_args(const Command& root,
                                                const std::vector<std::string>& args);

// The help text of the command at `path` below `root` (empty path: the root).
std::string render_help(const Command& root, const std::vector<std::string>& path);

// `items` joined by `sep` ("a, b, c").
std::string join(const std::vector<std::string>& items, std::string_view sep);

// Similarity of two words in [0, 1] (Jaro); suggestions need more than 0.7.
double jaro_similarity(std::string_view a, std::string_view b);

}  // namespace tolv::cli
