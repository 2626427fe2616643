/*
 * Exercises argument parsing on one small command tree, and checks the string similarity score on
 * its own at the end. Each parser test builds a new tree, passes an argument vector that starts
 * with the program name, and reads either the matches or the error. Matches form a chain with one
 * link per command level, so tests walk to the deepest link before they read options. Help and
 * version requests also arrive as errors and are told apart by their kind.
 */
#include "tolv/cli/args.hpp"

#include <gtest/gtest.h>

namespace {

using tolv::cli::ArgAction;
using tolv::cli::ArgDef;
using tolv::cli::ArgMatches;
using tolv::cli::Command;
using tolv::cli::ParseErrorKind;

ArgDef def(std::string id, ArgAction action, bool global = false) {
  ArgDef d;
  // Copied before id is moved from on the next line; in the other order the long name would come
  // from a moved-from string.
  d.long_name = id;
  d.id = std::move(id);
  d.action = action;
  d.global = global;
  // A placeholder name for options that take a value; fixture() replaces it where the name appears
  // in expected text, as in "--rename <OLD> <NEW>".
  if (d.takes_value()) d.value_names = {"V"};
  return d;
}

// quorvel-like: globals on the root, a leaf verb with options and a group.
Command fixture() {
  Command root;
  root.name = "prog";
  root.version = "1.2.3";
  ArgDef format = def("format", ArgAction::Set, true);
  format.value_names = {"FORMAT"};
  // Matching is case-sensitive: "JSON" is refused without a suggestion, while "jsn" is refused
  // with "json" suggested.
  format.possible = {{"auto", ""}, {"json", ""}, {"text", ""}};
  format.default_value = "auto";
  root.arg(format);
  root.arg(def("json", ArgAction::Flag, true));
  ArgDef verbose = def("verbose", ArgAction::Count, true);
  verbose.short_name = 'v';
  root.arg(verbose);
  ArgDef quiet = def("quiet", ArgAction::Flag, true);
  quiet.short_name = 'q';
  root.arg(quiet);
  ArgDef cwd = def("cwd", ArgAction::Set, true);
  // Lifts the UTF-8 check for the value of this option; verbs, option names and the targets below
  // still have to be valid UTF-8.
  cwd.any_bytes = true;
  root.arg(cwd);

  Command check;
  check.name = "check";
  ArgDef only = def("only", ArgAction::Append);
  only.delimiter = ',';
  check.arg(only);
  // One occurrence consumes the next two arguments, and both land in the same flat value list.
  ArgDef rename = def("rename", ArgAction::Pair);
  rename.value_names = {"OLD", "NEW"};
  check.arg(rename);
  // Built by hand because def() would also give it a long name, and a positional has none.
  ArgDef targets;
  targets.id = "targets";
  targets.positional = true;
  targets.action = ArgAction::Append;
  targets.value_names = {"T"};
  check.arg(targets);
  root.subcommand(check);

  // The group has a child but no action of its own, so naming it alone is a MissingSubcommand
  // error.
  Command group;
  group.name = "exceptions";
  Command list;
  list.name = "list";
  group.subcommand(list);
  root.subcommand(group);
  return root;
}

// Returns m itself when no verb was matched. The reference points into the chain below m, so the
// parse result must stay alive while it is used.
const ArgMatches& innermost(const ArgMatches& m) {
  const ArgMatches* cur = &m;
  while (cur->subcommand()) cur = cur->subcommand();
  return *cur;
}

TEST(ParseArgs, GlobalOptionsWorkBeforeAndAfterTheVerbAndReachTheLeaf) {
  // The count adds up across levels: one from "-v" before the group plus two from "-vv" after the
  // leaf gives 3.
  auto r = tolv::cli::parse_args(fixture(), {"prog", "-v", "exceptions", "--json", "list", "-vv"});
  ASSERT_TRUE(r) << r.error().rendered;
  EXPECT_EQ(r->subcommand_name(), "exceptions");
  const ArgMatches& leaf = innermost(*r);
  EXPECT_TRUE(leaf.flag("json"));
  EXPECT_EQ(leaf.count("verbose"), 3u);
  EXPECT_EQ(leaf.value("format"), "auto");  // the default is visible too
  // A default can be read through value() but does not count as given, which lets callers tell the
  // two apart.
  EXPECT_FALSE(leaf.contains("format"));
}

TEST(ParseArgs, ValuesAccumulateSplitAtDelimitersAndPairsTakeTwo) {
  auto r = tolv::cli::parse_args(
      fixture(), {"prog", "check", "--only", "SYS,MDL", "--only=READ001", "--rename", "a", "b", "x", "--", "-y"});
  ASSERT_TRUE(r) << r.error().rendered;
  // "SYS,MDL" splits in two and READ001 is appended. The pair takes a and b, which leaves x as the
  // first target, and after "--" the text "-y" is a target instead of an option.
  const ArgMatches& leaf = innermost(*r);
  EXPECT_EQ(leaf.values("only"), (std::vector<std::string>{"SYS", "MDL", "READ001"}));
  EXPECT_EQ(leaf.values("rename"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(leaf.values("targets"), (std::vector<std::string>{"x", "-y"}));
}

TEST(ParseArgs, PathValuesMayBeAnyBytesOtherArgumentsMustBeUtf8) {
  auto ok = tolv::cli::parse_args(fixture(), {"prog", "--cwd", "dir\xFF", "check"});
  ASSERT_TRUE(ok);
  EXPECT_EQ(innermost(*ok).value("cwd"), "dir\xFF");
  // The bad byte sits in a positional, in a verb and in an option name, one place per case.
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"prog", "check", "t\xFF"}, {"prog", "ch\xFF"}, {"prog", "--\xFF"}}) {
    auto bad = tolv::cli::parse_args(fixture(), args);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, ParseErrorKind::InvalidUtf8);
  }
}

TEST(ParseArgs, FailuresCarryTheirKindAndContext) {
  struct Case {
    std::vector<std::string> args;
    ParseErrorKind kind;
    std::vector<std::string> invalid;      // offending argument, value or verb
    std::vector<std::string> suggestions;  // the best argument, value or verb suggestion
  } cases[] = {
      {{"prog", "chek"}, ParseErrorKind::InvalidSubcommand, {"chek"}, {"check"}},
      // No prefix matching: a shortened verb or option is an error with a suggestion.
      {{"prog", "chec"}, ParseErrorKind::InvalidSubcommand, {"chec"}, {"check"}},
      {{"prog", "check", "--onl", "x"}, ParseErrorKind::UnknownArgument, {"--onl"}, {"--only"}},
      {{"prog", "--format", "JSON", "check"}, ParseErrorKind::InvalidValue, {"JSON"}, {}},
      {{"prog", "--format", "jsn", "check"}, ParseErrorKind::InvalidValue, {"jsn"}, {"json"}},
      {{"prog", "--json", "check", "--json"}, ParseErrorKind::ArgumentConflict, {"--json"}, {}},
      {{"prog", "--json=yes", "check"}, ParseErrorKind::TooManyValues, {"--json"}, {}},
      {{"prog", "check", "--rename", "a"}, ParseErrorKind::WrongNumberOfValues, {"--rename <OLD> <NEW>"}, {}},
      {{"prog", "-x"}, ParseErrorKind::UnknownArgument, {"-x"}, {}},
      {{"prog", "exceptions"}, ParseErrorKind::MissingSubcommand, {}, {}},
      {{"prog", "--json"}, ParseErrorKind::MissingSubcommand, {}, {}},
      {{"prog"}, ParseErrorKind::DisplayHelpOnMissingArgumentOrSubcommand, {}, {}},
      {{"prog", "check", "--help"}, ParseErrorKind::DisplayHelp, {}, {}},
      {{"prog", "-V"}, ParseErrorKind::DisplayVersion, {}, {}},
      {{"prog", "check", "-V"}, ParseErrorKind::UnknownArgument, {"-V"}, {}},
  };
  for (const auto& c : cases) {
    auto r = tolv::cli::parse_args(fixture(), c.args);
    // A fatal assertion, because error() is meaningful only on failure; one unexpected success
    // therefore ends the test and skips the remaining cases.
    ASSERT_FALSE(r) << c.args.back();
    const auto& e = r.error();
    EXPECT_EQ(e.kind, c.kind) << c.args.back() << ": " << e.rendered;
    // The error keeps the offending text in a different field for each group of kinds, so the kind
    // picks the field to compare.
    std::vector<std::string> invalid = e.invalid_subcommand;
    if (c.kind == ParseErrorKind::InvalidValue) invalid = e.invalid_value;
    if (c.kind == ParseErrorKind::UnknownArgument || c.kind == ParseErrorKind::ArgumentConflict ||
        c.kind == ParseErrorKind::TooManyValues || c.kind == ParseErrorKind::WrongNumberOfValues) {
      invalid = e.invalid_arg;
    }
    // An empty expectation means the field is not compared, as for help, version and missing
    // subcommands.
    if (!c.invalid.empty()) {
      EXPECT_EQ(invalid, c.invalid) << c.args.back();
    }
    // Takes the first non-empty list, in the order verb, argument, value.
    std::vector<std::string> suggested = e.suggested_subcommand;
    if (suggested.empty()) suggested = e.suggested_arg;
    if (suggested.empty()) suggested = e.suggested_value;
    // The most similar candidate comes first; further ones may follow.
    if (c.suggestions.empty()) {
      // The streamed front() is evaluated only when the assertion fails, which means the list has
      // an element.
      EXPECT_TRUE(suggested.empty()) << c.args.back() << ": " << suggested.front();
    } else {
      ASSERT_FALSE(suggested.empty()) << c.args.back();
      EXPECT_EQ(suggested.front(), c.suggestions.front()) << c.args.back();
    }
  }
}

TEST(ParseArgs, MissingSubcommandListsTheVerbsAndTheUsageOfItsCommand) {
  auto r = tolv::cli::parse_args(fixture(), {"prog", "exceptions"});
  ASSERT_FALSE(r);
  // "help" is listed although the fixture never adds it: the parser supplies that verb itself.
  EXPECT_EQ(r.error().valid_subcommand, (std::vector<std::string>{"list", "help"}));
  EXPECT_EQ(r.error().usage, "prog exceptions [OPTIONS] <COMMAND>");
  EXPECT_EQ(r.error().command_path, "prog exceptions");
}

TEST(ParseArgs, HelpVerbAndFlagsRenderTheNamedCommand) {
  auto via_verb = tolv::cli::parse_args(fixture(), {"prog", "help", "exceptions", "list"});
  ASSERT_FALSE(via_verb);
  EXPECT_EQ(via_verb.error().kind, ParseErrorKind::DisplayHelp);
  // rfind with position 0 can match only at the start, so this is a prefix check that leaves the
  // rest of the help text open.
  EXPECT_EQ(via_verb.error().rendered.rfind("Usage: prog exceptions list [OPTIONS]\n", 0), 0u);
  auto version = tolv::cli::parse_args(fixture(), {"prog", "--json", "--version"});
  ASSERT_FALSE(version);
  EXPECT_EQ(version.error().rendered, "prog 1.2.3\n");
}

TEST(Jaro, ScoresMatchTheTextbookValues) {
  // All 6 letters match and T and H are swapped, which is one transposition: (6/6 + 6/6 + 5/6) / 3
  // = 0.944.
  EXPECT_NEAR(tolv::cli::jaro_similarity("MARTHA", "MARHTA"), 0.944, 0.001);
  // D, I, O and N match in order, while the two X are too far apart to count: (4/5 + 4/8 + 4/4) /
  // 3 = 0.767.
  EXPECT_NEAR(tolv::cli::jaro_similarity("DIXON", "DICKSONX"), 0.767, 0.001);
  // With an empty string the formula would divide by zero, so these results are fixed: two empty
  // strings are equal, one empty string shares nothing.
  EXPECT_EQ(tolv::cli::jaro_similarity("", ""), 1.0);
  EXPECT_EQ(tolv::cli::jaro_similarity("abc", ""), 0.0);
}

}  // namespace
