// tolv-check: the tool step, which runs the configured `[[check.tool]]` programs.
//
// Stages run one after another in configuration order, through one `Runner` whose
// allowlist is the stages' commands, without a shell, under each stage's time-out and
// the runner's output cap. A stage with a parser first probes the program's version and
// runs only when the version lies in the stage's range. Whatever happens, a stage ends
// in exactly one `ToolStageOutcome`: the findings read from its output, or one TOOL001
// finding (or, for a parser-less stage that is not gating, an event) saying why it gave
// no evidence. A failing tool never fails the run. Every stage records one timing
// "tool:{name}" that does not count against the time budget.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tolv/check/config.hpp"
#include "tolv/check/report.hpp"
#include "tolv/exec/runner.hpp"
#include "tolv/rules/finding.hpp"
#include "tolv/text/file.hpp"

namespace tolv::check {

struct ToolStageOutcome {
  enum class Kind {
    ProgramMissing,  // text: the problem ("could not run: program not found: x")
    ToolFailure,     // text: the whole failure message of a stage with a parser
    PlainFailure,    // text: the problem of a stage without a parser
    SchemaLag,       // text: why the version is not trusted; the command did not run
    Passed,          // findings: what the output gave (none without a parser)
  };
  Kind kind = Kind::Passed;
  std::string text;
  std::vector<rules::Finding> findings;
};

// The whole step: nothing at all when the selection is not empty and none of its
// entries starts with "TOOL" or "CI"; else every stage of `check.tool`.
std::vector<rules::Finding> run_tool_stages(const std::filesystem::path& root, std::span<const std::string> selection,
                                            const CheckConfig& check, StageTimings& timings, text::FileTable& files);

// Runs the stages; `read_limit` bounds each file read to locate a line-and-column
// finding. No stages: no runner, no timing, no event.
std::vector<rules::Finding> run_tool_stage_list(const std::filesystem::path& root, std::span<const ToolStage> stages,
                                                StageTimings& timings, text::FileTable& files,
                                                std::uint64_t read_limit = 4194304);

// "--version" for zizmor-json-v1, "-version" for actionlint-json, nothing for none.
std::optional<std::vector<std::string>> default_version_args(ToolParser parser);
// The probe's arguments: `version_args` when set (even empty), else the default.
std::vector<std::string> probe_args(const ToolStage& stage);

// The first run of digits and dots that, stripped of dots at its ends, still holds a
// dot and reads as dotted numbers.
std::optional<std::string> parse_dotted_version(std::string_view text);
// Dot-separated unsigned 64-bit numbers, each an optional "+" and ASCII digits.
std::optional<std::vector<std::uint64_t>> parse_version_numbers(std::string_view text);
// Why the stage must not run with this version, or nothing when it may.
std::optional<std::string> check_tool_version_range(const ToolStage& stage, const std::optional<std::string>& version);

// "tool stage `{name}` {detail}: command `{command line}`; status: {status}; stderr: {tail}";
// the command line redacted (`log::redact_arguments`, then `log::redact_secrets`) and
// escaped.
std::string tool001_message(const ToolStage& stage, std::span<const std::string> args, std::string_view detail,
                            std::string_view status, std::string_view stderr_text);
// "exit {code}", "terminated by a signal", "timed out".
std::string tool_status_text(const exec::ChildStatus& status);
// U+0000-U+001F and U+007F-U+009F as \t, \n, \r or \u{hex}; everything else kept.
std::string escape_tool_text(std::string_view text);
// The last `count` characters (scalar values) of `text`.
std::string_view last_chars(std::string_view text, std::size_t count);

// The outcome of a finished probe, or nothing when the stage may run its command.
std::optional<ToolStageOutcome> classify_version_probe(const ToolStage& stage, std::span<const std::string> args,
                                                       const exec::ExecResult<exec::ExecOutcome>& probe);
// The outcome of a finished run. For a stage with a parser, the run's standard output is
// the output as printed (not redacted): it is parsed here, and every text taken from it
// is redacted before it reaches a finding or an event.
ToolStageOutcome classify_tool_run(const ToolStage& stage, const exec::ExecResult<exec::ExecOutcome>& run,
                                   const std::filesystem::path& root, text::FileTable& files,
                                   std::uint64_t read_limit);
// Writes the outcome's event and gives its findings.
std::vector<rules::Finding> report_tool_outcome(const ToolStage& stage, ToolStageOutcome outcome);

}  // namespace tolv::check
