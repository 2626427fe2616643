/*
 * Builds the table of commands the shell offers and the arguments each one accepts. Each
 * registration joins a static descriptor with three functions: one that adds arguments to the
 * verb's subcommand, one that runs it and one that gives the schema of its data. The augment
 * functions take a Command by value, extend it through one shared helper and hand it back; verbs
 * without arguments of their own pass the shell's identity function instead. Nothing here reads
 * the command line or touches the repository: the finished shell goes back to the caller, which
 * runs it.
 */
#include "verbs.hpp"

#include "ack.hpp"
#include "check.hpp"
#include "data_schemas.hpp"
#include "doctor.hpp"
#include "exceptions.hpp"
#include "fmt_cmd.hpp"
#include "init.hpp"

#include "tolv/cli/schema_cmd.hpp"

namespace quorvel::app {
namespace {

using tolv::cli::ArgAction;
using tolv::cli::ArgDef;
using tolv::cli::ArgMatches;
using tolv::cli::Command;
using tolv::cli::GlobalOptions;
using tolv::cli::VerbFailure;
using tolv::cli::VerbResult;
using tolv::cli::VerbSpec;

// Sets the fields the arguments here have in common. The delimiter, the list of possible values
// and the positional mark keep ArgDef's defaults, so a caller that needs one sets it on the
// returned value before handing it to `cmd.arg`.
ArgDef option(std::string id, std::string long_name, ArgAction action, std::vector<std::string> value_names,
              std::string help) {
  ArgDef d;
  d.id = std::move(id);
  d.long_name = std::move(long_name);
  d.action = action;
  d.value_names = std::move(value_names);
  d.help = std::move(help);
  return d;
}

}  // namespace

// Where an id and a long name differ, as with `fail_on` and `--fail-on`, the id has the underscore
// and the user types the dash.
Command check_augment_args(Command cmd) {
  ArgDef only = option("only", "only", ArgAction::Append, {"FAMILY"},
                       "Keep only these rule families or ids (comma separated)");
  // Append together with the comma lets both spellings mix: `--only a,b --only c` names three
  // families or ids.
  only.delimiter = ',';
  cmd.arg(std::move(only));
  ArgDef fail_on = option("fail_on", "fail-on", ArgAction::Set, {"SEVERITY"},
                          "Exit 1 at or above this severity (default: [check] fail_on)");
  // These four words are the values offered. No default is set on the argument itself; the help
  // text points to the `[check]` table for the value used when the option is absent.
  fail_on.possible = {{"error", ""}, {"warn", ""}, {"advisory", ""}, {"none", ""}};
  cmd.arg(std::move(fail_on));
  cmd.arg(option("base", "base", ArgAction::Set, {"REF"},
                 "Ref diff-scoped rules diff against (echoed; no rule diffs yet)"));
  ArgDef scope = option("ticket_scope", "ticket-scope", ArgAction::Append, {"PATH"},
                        "Repo-relative paths per-file rules are narrowed to (echoed; no per-file rule yet)");
  scope.delimiter = ',';
  cmd.arg(std::move(scope));
  return cmd;
}

// The help calls the reason required, but no argument is marked so here: `plan_ack` is what
// refuses a missing or blank one.
Command ack_augment_args(Command cmd) {
  ArgDef targets = option("targets", "", ArgAction::Append, {"ENTITY|SYMREF|FLOW"},
                          "A flow (flow/NAME), a contract, a symref or a path; acking a flow covers both ends");
  // A positional argument is given by place, not by flag, which is why its long name is empty.
  targets.positional = true;
  cmd.arg(std::move(targets));
  cmd.arg(option("all", "all", ArgAction::Flag, {},
                 "Re-ack every acked entry that still exists; with --reason it migrates a stale lock"));
  cmd.arg(option("reason", "reason", ArgAction::Set, {"TEXT"},
                 "Why the current state is acknowledged (required)"));
  // The two values come as old, then new, the same order as the `AckRename` pair the planner
  // takes.
  cmd.arg(option("rename", "rename", ArgAction::Pair, {"OLD", "NEW"},
                 "Carry the lock entry of a vanished identity to the one that holds its Body now"));
  return cmd;
}

Command fmt_augment_args(Command cmd) {
  // Exit code 1 in the list `fmt` registers below belongs to this mode.
  cmd.arg(option("check", "check", ArgAction::Flag, {},
                 "Report unformatted files and exit 1 instead of rewriting them"));
  return cmd;
}

tolv::cli::Cli build_cli() {
  // The calls form one chained expression, so a new verb goes in as another link and its place in
  // the chain is its place in the registration order. `check` registers the shell's any-value
  // schema, while the other verbs bring a schema of their own.
  return tolv::cli::cli_new("quorvel", "0.532.0")
      .register_verb(VerbSpec{"check", "quorvel", {0, 1, 2, 3, 4},
                              "Run the rules over the repository and print the `tolv.sibling/1` "
                              "document; exit 1 when the gate fails.",
                              "quorvel::check", false},
                     check_augment_args, run_check_verb, tolv::cli::any_value_schema)
      .register_verb(VerbSpec{"ack", "quorvel", {0, 2, 3, 4},
                              "Acknowledge flows and symbols: record their digests in quorvel.lock and "
                              "commit it on the current branch.",
                              "quorvel::ack", true},
                     ack_augment_args, run_ack_verb, ack_data_schema)
      .register_verb(VerbSpec{"init", "quorvel", {0, 3, 2, 4},
                              "Write quorvel.toml knobs, ignore `.quorvel/` and seed `design/model.qvrl`; "
                              "safe to repeat.",
                              "quorvel::init", false},
                     tolv::cli::identity_augment, run_init,
                     init_data_schema)
      .register_verb(VerbSpec{"doctor", "quorvel", {0, 3, 2, 4},
                              "Report adapter fidelity per language, how each model file parses and the "
                              "state of quorvel.toml.",
                              "quorvel::doctor", false},
                     tolv::cli::identity_augment, run_doctor,
                     doctor_data_schema)
      .register_verb(VerbSpec{"fmt", "quorvel", {0, 1, 3, 2, 4},
                              "Rewrite every `.qvrl` file in alpha-normal form; `--check` only reports "
                              "and exits 1 on a difference.",
                              "quorvel::fmt_cmd", false},
                     fmt_augment_args, run_fmt_verb, fmt_data_schema)
      .register_verb(VerbSpec{"exceptions list", "quorvel", {0, 3, 2, 4},
                              "List the `accept`, `defer` and `hotfix` exceptions of the model with their "
                              "suppress counts.",
                              "quorvel::exceptions", false},
                     tolv::cli::identity_augment, run_exceptions_list,
                     exceptions_data_schema);
}

}  // namespace quorvel::app
