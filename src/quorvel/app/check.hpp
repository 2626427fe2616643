// The `check` verb: one full product check of the repository, printed as the
// "tolv.sibling/1" document (JSON output) or as severity counts with one row per finding
// (text output). The gate decides the exit: a failing gate is the shell's gate-failed
// failure, which still carries the data and adds a summary with the rows. The run's
// findings travel inside the data; the envelope's own list stays empty.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvel/check/lib.hpp"
#include "tolv/cli/args.hpp"
#include "tolv/cli/verb.hpp"

namespace quorvel::app {

struct CheckArgs {
  std::vector<std::string> only;
  std::uint8_t fail_on = 255;  // "none" 0 … "error" 3; 255 when not given
  std::optional<std::string> base;
  std::optional<std::vector<std::string>> ticket_scope;

  static CheckArgs from_arg_matches(const tolv::cli::ArgMatches& args);
};

// The text row of one finding object of the document: a location prefix ("file:line:col: ",
// "file: " or nothing), then severity, rule and message separated by blanks.
std::string check_text_row(const nlohmann::json& finding);
std::vector<std::string> check_text_rows(const nlohmann::json& findings);

// The verb's answer for a finished run: the document (JSON output) or the text view as
// data, the run's notes as warnings, and the gate-failed failure when the gate fails.
tolv::cli::VerbResult check_verb_result(const check::CheckRun& run, bool json_output);

tolv::cli::VerbResult run_check_verb(const tolv::cli::ArgMatches& args, const tolv::cli::GlobalOptions& globals);

}  // namespace quorvel::app
