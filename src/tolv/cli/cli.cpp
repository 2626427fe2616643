/*
 * Turns one command line of a product into output and an exit code. A `Cli` collects verb entries;
 * on each run their space-separated names grow into a tree, the tree becomes nested parser
 * commands, and the parse result leads back to its entry by the same path. Global options are
 * applied before the entry is looked up, so the guard and the verb receive them ready. A failure
 * before that point has no options yet, so its format comes from a scan of the raw arguments.
 * `cli_render` and `cli_run` share this path and differ in whether the outcome is returned or
 * written.
 */
#include "tolv/cli/cli.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "tolv/cli/schema_cmd.hpp"
#include "tolv/log/event.hpp"
#include "tolv/log/init.hpp"
#include "tolv/log/utf8.hpp"
#include "tolv/platform/environment.hpp"
#include "tolv/time/clock.hpp"

namespace tolv::cli {
namespace {

constexpr const char* kCliTarget = "tolv_cli::cli";

std::string quoted_list(const std::vector<std::string>& items) {
  std::vector<std::string> q;
  for (const auto& i : items) q.push_back("'" + i + "'");
  return join(q, ", ");
}

// The result is a view into `s`, so it must not outlive the text behind it. All-blank input gives
// an empty view, which `fallback_message` takes as the end of a paragraph.
std::string_view trim(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// The id doubles as the long name, so it is copied there before being moved into `d.id`. Options
// that take a value or are counted start from this and then replace `action`.
ArgDef global_flag(std::string id, char short_name, std::string help) {
  ArgDef d;
  d.long_name = id;
  d.id = std::move(id);
  d.short_name = short_name;
  d.help = std::move(help);
  d.global = true;
  return d;
}

ArgDef global_choice(std::string id, std::string value_name, std::vector<PossibleValue> values,
                     std::string help) {
  ArgDef d = global_flag(std::move(id), 0, std::move(help));
  d.action = ArgAction::Set;
  d.value_names = {std::move(value_name)};
  d.possible = std::move(values);
  // `apply_global_options` interprets "auto", so each set of values passed in has to list it.
  d.default_value = "auto";
  return d;
}

// The global options, in the order the help lists them.
std::vector<ArgDef> global_options() {
  std::vector<ArgDef> out;
  out.push_back(global_choice("format", "FORMAT",
                              {{"auto", "JSON when stdout is not a terminal, text when it is"},
                               {"json", "The JSON envelope"},
                               {"text", "Human text, a view over the same envelope"}},
                              "Output format: json, text, or auto (json when stdout is not a terminal)"));
  out.push_back(global_flag("json", 0, "Alias of --format json"));
  out.push_back(global_flag("text", 0, "Alias of --format text"));
  out.push_back(global_flag("quiet", 'q', "Suppress text output on success"));
  ArgDef verbose = global_flag("verbose", 'v', "More logging on stderr (-v info, -vv debug, -vvv trace)");
  verbose.action = ArgAction::Count;
  out.push_back(std::move(verbose));
  out.push_back(global_choice("color", "WHEN",
                              {{"auto", "Color when stdout is a terminal and `NO_COLOR` is unset"},
                               {"always", "Always color"},
                               {"never", "Never color"}},
                              "Color text output: auto, always, never"));
  // There is no list of possible values here; `apply_global_options` checks that the directory
  // exists.
  ArgDef cwd = global_flag("cwd", 0, "Run as if started in DIR");
  cwd.action = ArgAction::Set;
  cwd.value_names = {"DIR"};
  cwd.any_bytes = true;
  out.push_back(std::move(cwd));
  out.push_back(global_flag("schema", 0, "Print the JSON schema of the verb's data and exit"));
  return out;
}

// Verbs form a tree with one word per level: "exceptions list" is a node "exceptions" holding a
// child "list". The two structs contain each other, hence the forward declaration.
struct VerbChild;

// A vector may hold a struct that is still incomplete; a std::pair over the incomplete
// VerbNode does not compile with libstdc++ under clang.
struct VerbNode {
  std::vector<VerbChild> children;
  // Set on the node where a verb's name ends. It points into `Cli::verbs`, so that vector must not
  // change while the tree is in use.
  const VerbEntry* leaf = nullptr;

  VerbNode& child(const std::string& word);
};

struct VerbChild {
  std::string word;
  VerbNode node;
};

// Finds or appends the child for `word`, so verbs with the same first word share one group and
// children stay in registration order. The reference holds until another child is appended to this
// same node.
VerbNode& VerbNode::child(const std::string& word) {
  for (auto& [w, node] : children) {
    if (w == word) return node;
  }
  children.push_back(VerbChild{word, VerbNode{}});
  return children.back().node;
}

Command build_verb_subcommand(const std::string& word, const VerbEntry& entry, bool schema_flag) {
  Command cmd;
  cmd.name = word;
  cmd.about = entry.spec.about;
  if (entry.spec.takes_dry_run) {
    ArgDef dry;
    dry.id = "dry_run";
    dry.long_name = "dry-run";
    dry.help = "Report what would change without changing it";
    cmd.arg(std::move(dry));
  }
  // The hook takes the command over and its return value replaces it, so it must hand back what it
  // was given along with its own additions.
  if (entry.augment) cmd = entry.augment(std::move(cmd));
  if (schema_flag) {
    TOLV_DEBUG(kCliTarget, "--schema: verb arguments made optional", {"verb", entry.spec.verb});
    // This has to follow the hook, since arguments added later would stay required and a bare
    // `--schema` would then fail to parse.
    for (auto& a : cmd.args) a.required = false;
  }
  return cmd;
}

Command build_verb_node(const std::string& word, const VerbNode& node, bool schema_flag) {
  // A childless node is the end of some verb's name, so `leaf` is set there. A node with children
  // becomes a plain group and its `leaf` is not read.
  if (node.children.empty()) return build_verb_subcommand(word, *node.leaf, schema_flag);
  Command group;
  group.name = word;
  group.about = word + " commands";
  for (const auto& [w, child] : node.children) group.subcommand(build_verb_node(w, child, schema_flag));
  return group;
}

// Reduces the parser's rendered error to one line: the lines before the first blank one are
// trimmed and joined with spaces, and a leading "error: " is dropped. For example "error: bad\n
// value\n\nUsage: x" becomes "bad value".
std::string fallback_message(const std::string& rendered) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= rendered.size()) {
    std::size_t end = rendered.find('\n', start);
    if (end == std::string::npos) end = rendered.size();
    const std::string_view line = trim(std::string_view(rendered).substr(start, end - start));
    if (line.empty()) break;
    parts.emplace_back(line);
    if (end == rendered.size()) break;
    start = end + 1;
  }
  std::string message = join(parts, " ");
  if (message.starts_with("error: ")) message.erase(0, 7);
  return message;
}

// Builds the message from the error's structured fields, for example "invalid value 'red' for
// '--color'; valid values: auto, always, never". A kind whose fields are empty leaves the switch
// and falls back to the rendered text.
std::string usage_message(const ParseError& e) {
  switch (e.kind) {
    case ParseErrorKind::InvalidValue:
      if (!e.invalid_arg.empty() && !e.invalid_value.empty()) {
        std::string m = "invalid value " + quoted_list(e.invalid_value) + " for '" + join(e.invalid_arg, " ") + "'";
        if (!e.valid_value.empty()) m += "; valid values: " + join(e.valid_value, ", ");
        return m;
      }
      break;
    case ParseErrorKind::UnknownArgument:
      if (!e.invalid_arg.empty()) return "unexpected argument " + quoted_list(e.invalid_arg) + " found";
      break;
    case ParseErrorKind::InvalidSubcommand:
      if (!e.invalid_subcommand.empty()) return "unrecognized subcommand " + quoted_list(e.invalid_subcommand);
      break;
    case ParseErrorKind::MissingRequiredArgument:
      if (!e.invalid_arg.empty()) return "missing required arguments: " + join(e.invalid_arg, ", ");
      break;
    case ParseErrorKind::MissingSubcommand:
    case ParseErrorKind::DisplayHelpOnMissingArgumentOrSubcommand:
      return "a subcommand is required";
    default:
      break;
  }
  return fallback_message(e.rendered);
}

// A misspelt subcommand with a suggestion yields just the corrected command, with no prose around
// it. Other errors collect their hints, joined by "; ", and nothing is returned when there are
// none.
std::optional<std::string> usage_remedy(const ParseError& e) {
  if (e.kind == ParseErrorKind::InvalidSubcommand && !e.suggested_subcommand.empty()) {
    // The corrected command keeps the verb words before the misspelt one.
    return e.command_path + " " + e.suggested_subcommand.front();
  }
  std::vector<std::string> hints;
  if (!e.suggested_arg.empty()) hints.push_back("did you mean `" + e.suggested_arg.front() + "`?");
  if (!e.suggested_value.empty()) hints.push_back("did you mean `" + e.suggested_value.front() + "`?");
  std::optional<std::string> usage = e.usage;
  // Without a structured usage text, the first line starting with "Usage:" in the rendered error
  // serves instead.
  if (!usage) {
    auto lines = usage_lines(e.rendered);
    if (!lines.empty()) usage = lines.front();
  }
  if (usage) {
    std::string_view u = trim(*usage);
    if (u.starts_with("Usage:")) u.remove_prefix(6);
    u = trim(u);
    // Only the first line is kept, so the remedy stays on one line; without a line feed `find`
    // gives `npos` and the minimum selects the whole text.
    u = trim(u.substr(0, std::min(u.find('\n'), u.size())));
    hints.push_back("usage: " + std::string(u));
  }
  if (!e.valid_subcommand.empty()) hints.push_back("subcommands: " + join(e.valid_subcommand, ", "));
  if (hints.empty()) return std::nullopt;
  return join(hints, "; ");
}

}  // namespace

// Callable only on an expiring `Cli`, which it moves through the chain so that the entries are not
// copied at each step.
Cli Cli::register_verb(VerbSpec spec, std::function<Command(Command)> augment,
                       std::function<VerbResult(const ArgMatches&, const GlobalOptions&)> run,
                       std::function<nlohmann::json()> schema) && {
  // Logged first because `spec` is moved from in the next statement.
  TOLV_DEBUG(kCliTarget, "verb registered", {"verb", spec.verb});
  verbs.push_back(VerbEntry{std::move(spec), std::move(augment), std::move(run), std::move(schema)});
  return std::move(*this);
}

Cli cli_new(std::string product, std::string version) {
  TOLV_DEBUG(kCliTarget, "cli root created", {"product", product}, {"version", version});
  Cli cli;
  cli.product = std::move(product);
  cli.version = std::move(version);
  cli.verbs.push_back(schema_verb_entry());
  TOLV_DEBUG(kCliTarget, "verb registered", {"verb", "schema"});
  return cli;
}

// Rebuilt for each command line, because `schema_flag` changes which arguments are required.
// Groups and verbs keep the order in which they were registered.
Command build_command(const Cli& cli, bool schema_flag) {
  Command root;
  root.name = cli.product;
  root.version = cli.version;
  for (auto& option : global_options()) root.arg(std::move(option));
  VerbNode tree;
  for (const auto& entry : cli.verbs) {
    VerbNode* node = &tree;
    std::size_t start = 0;
    const std::string& path = entry.spec.verb;
    // Cuts the name at each blank and goes one level down per word. For "exceptions list" the
    // blank is at 10, so the words are the 10 characters from 0 and the rest from 11. Names need
    // exactly one blank between words, as two would produce an empty word.
    while (true) {
      const std::size_t blank = path.find(' ', start);
      node = &node->child(path.substr(start, blank == std::string::npos ? blank : blank - start));
      if (blank == std::string::npos) break;
      start = blank + 1;
    }
    node->leaf = &entry;
  }
  for (const auto& [word, node] : tree.children) root.subcommand(build_verb_node(word, node, schema_flag));
  return root;
}

// Works on raw arguments because it also serves command lines that did not parse. The last format
// option wins, so `--json --text` gives text, and that is the format in which
// `apply_global_options`' refusal of the pair is shown.
bool prescan_output_format(const std::vector<std::string>& args) {
  std::optional<bool> json;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!log::is_valid_utf8(a)) continue;
    if (a == "--json") {
      json = true;
    } else if (a == "--text") {
      json = false;
    } else if (a == "--format=json") {
      json = true;
    } else if (a == "--format=text") {
      json = false;
    } else if (a == "--format") {
      // The next valid UTF-8 argument is taken as the value, in line with the outer loop, which
      // passes over the others.
      std::size_t j = i + 1;
      while (j < args.size() && !log::is_valid_utf8(args[j])) ++j;
      if (j < args.size()) {
        if (args[j] == "json") json = true;
        if (args[j] == "text") json = false;
      }
      // Steps past the value so it is not read as an option itself: in `--format --json` the
      // second word is only a value. When no value follows, `i` reaches the end and the loop
      // stops.
      i = j;
    }
  }
  if (json) return *json;
  return !platform::is_terminal(platform::Stream::Stdout);
}

// The answer only relaxes required arguments before parsing; whether a schema is printed is
// decided later from the parsed flag.
bool prescan_schema_flag(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--") return false;
    if (args[i] == "--schema") return true;
  }
  return false;
}

// The returned pointer refers into `root`, which must outlive it. Without a subcommand the path is
// empty and the pointer is `root` itself.
std::pair<std::string, const ArgMatches*> verb_path_of_matches(const ArgMatches& root) {
  std::string path;
  const ArgMatches* cur = &root;
  while (cur->subcommand() != nullptr) {
    if (!path.empty()) path += ' ';
    path += cur->subcommand_name();
    cur = cur->subcommand();
  }
  return {path, cur};
}

RenderedOutput usage_failure(const Cli& cli, const ParseError& error,
                             const std::vector<std::string>& args) {
  (void)cli;
  // The parser reports help and version requests as errors, but they are answers: their text goes
  // to standard output with exit code 0.
  if (error.kind == ParseErrorKind::DisplayHelp || error.kind == ParseErrorKind::DisplayVersion) {
    return RenderedOutput{error.rendered, {}, 0};
  }
  auto refusal = diagnostics::Refusal::make("E-USAGE", diagnostics::RefusalClass::UsageError, usage_message(error));
  if (auto remedy = usage_remedy(error)) refusal.with_remedy(*remedy);
  TOLV_DEBUG(kCliTarget, "usage error", {"kind", parse_error_kind_name(error.kind)});
  return render_failure(std::nullopt, VerbFailure::refused(std::move(refusal)),
                        prescan_output_format(args));
}

base::Result<GlobalOptions, VerbFailure> apply_global_options(const Cli& cli,
                                                              const ArgMatches& m) {
  GlobalOptions g;
  const bool json_flag = m.flag("json");
  const bool text_flag = m.flag("text");
  // Checked ahead of the other options, so the conflict is reported even when `--cwd` is wrong
  // too.
  if (json_flag && text_flag) return base::fail(VerbFailure::usage("--json and --text conflict"));
  const bool stdout_terminal = platform::is_terminal(platform::Stream::Stdout);
  if (json_flag || text_flag) {
    // The two aliases outrank `--format`: `--json --format text` gives JSON.
    g.json = json_flag;
  } else {
    const std::string format = m.value("format").value_or("auto");
    g.json = format == "json" || (format == "auto" && !stdout_terminal);
  }
  const std::string color = m.value("color").value_or("auto");
  // "auto" needs both a terminal and no `NO_COLOR` to allow color, while "always" overrides both
  // conditions.
  g.no_color = color == "never" ||
               (color == "auto" && !(stdout_terminal && !platform::get_env("NO_COLOR").has_value()));
  // Capped before narrowing, since a count of 256 would otherwise wrap to 0.
  g.verbosity = static_cast<std::uint8_t>(std::min(m.count("verbose"), 255u));

  std::error_code ec;
  const std::filesystem::path base = std::filesystem::current_path(ec);
  if (ec) return base::fail(VerbFailure::internal("cannot read the current directory: " + ec.message()));
  g.cwd = base;
  if (auto dir = m.value("cwd")) {
    const std::filesystem::path given(*dir);
    // A relative directory is resolved against the current one. The process itself does not change
    // directory here, so verbs have to resolve paths against `g.cwd`.
    g.cwd = given.is_absolute() ? given : base / given;
    if (!std::filesystem::is_directory(g.cwd, ec)) {
      return base::fail(VerbFailure::usage("--cwd " + g.cwd.string() + " is not a directory"));
    }
  }

  // Comes after the format and verbosity are settled because it needs both.
  if (auto logging = log::init_logging(cli.product, g.verbosity, g.json); !logging) {
    // A logger that is already installed is accepted, so several command lines can run in one
    // process.
    if (logging.error().kind != log::LogInitError::Kind::AlreadyInstalled) {
      return base::fail(VerbFailure::usage(logging.error().message()));
    }
    TOLV_DEBUG(kCliTarget, "logging already initialised");
  }
  g.dry_run = m.flag("dry_run");
  g.quiet = m.flag("quiet");
  g.clock = std::make_shared<time::FixedClock>(time::pin_clock());
  return g;
}

namespace {

// The outcome of one command line with a verb's raw texts left in their owners.
RenderedParts render_command(const Cli& cli, const std::vector<std::string>& process_args) {
  std::vector<std::string> args;
  args.reserve(process_args.size() + 1);
  // The parser and the scan for `--schema` expect a program name in first place, and the process
  // arguments come without one.
  args.push_back(cli.product);
  args.insert(args.end(), process_args.begin(), process_args.end());

  const bool schema_flag = prescan_schema_flag(args);
  const Command command = build_command(cli, schema_flag);
  auto parsed = parse_args(command, args);
  if (!parsed) return RenderedParts::of(usage_failure(cli, parsed.error(), args));

  // `verb_matches` points into `*parsed`, so `parsed` has to stay alive until the verb has run.
  const auto verb = verb_path_of_matches(*parsed);
  const std::string& verb_path = verb.first;
  const ArgMatches* const verb_matches = verb.second;
  auto applied = apply_global_options(cli, *verb_matches);
  // No options exist after this failure, so the format is scanned from the arguments once more.
  if (!applied) return render_failure_parts(std::nullopt, applied.error(), prescan_output_format(args));
  const GlobalOptions& options = *applied;

  const auto entry = std::find_if(cli.verbs.begin(), cli.verbs.end(),
                                  [&](const VerbEntry& e) { return e.spec.verb == verb_path; });
  if (entry == cli.verbs.end()) {
    return render_failure_parts(std::nullopt,
                                VerbFailure::internal("verb `" + verb_path + "` parsed but not registered"),
                                options.json);
  }
  std::string verb_text = verb_path;
  // Output and logs name the verb with dots, as in "exceptions.list"; the lookup and the guard use
  // the form with blanks.
  std::replace(verb_text.begin(), verb_text.end(), ' ', '.');

  // Answered before the guard and the verb, so asking for a schema runs neither. A verb without a
  // schema function gets `any_value_schema()`.
  if (verb_matches->flag("schema")) {
    return RenderedParts{OutputText(dump_pretty(entry->schema ? entry->schema() : any_value_schema()) + "\n"), {}, 0};
  }

  log::Span span(log::Level::Info, kCliTarget, "cli.verb", {{"verb", verb_text}});
  // Held in a named variable so that it lasts until the function returns, across both the guard
  // and the verb.
  auto entered = span.enter();
  if (cli.guard) {
    // A refusal ends the run here, before `entry->run` is reached.
    if (auto refused = cli.guard(verb_path, options)) {
      TOLV_DEBUG(kCliTarget, "guard refused the verb", {"error", refused->display()});
      return render_failure_parts(verb_text, *refused, options.json);
    }
  }
  auto result = entry->run(*verb_matches, options);
  if (result) {
    TOLV_DEBUG(kCliTarget, "verb ok", {"findings", static_cast<std::uint64_t>(result->findings.size())}, {"already", result->already});
    return render_success_parts(verb_text, std::move(*result), options.json, options.quiet, options.no_color);
  }
  TOLV_DEBUG(kCliTarget, "verb failed", {"error", result.error().display()});
  return render_failure_parts(verb_text, result.error(), options.json);
}

}  // namespace

// Copies the spliced raw texts into one string, which `cli_run` avoids by writing the pieces
// directly.
RenderedOutput cli_render(const Cli& cli, const std::vector<std::string>& args) {
  return render_command(cli, args).joined();
}

std::uint32_t cli_run(const Cli& cli, const std::vector<std::string>& args) {
  const RenderedParts output = render_command(cli, args);
  write_output(output);
  return output.exit_code;
}

// Needs no parsed command line: the raw arguments alone settle the format, and no verb is named in
// the output.
std::uint32_t report_registry_failure(const Cli& cli, std::string_view error_display,
                                      const std::vector<std::string>& all_args) {
  (void)cli;
  const RenderedOutput output = render_failure(
      std::nullopt, VerbFailure::internal(std::string(error_display)), prescan_output_format(all_args));
  write_output(output);
  return output.exit_code;
}

}  // namespace tolv::cli
