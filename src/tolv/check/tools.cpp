/*
 * Runs the configured tool stages one after another and turns what happens to each into findings.
 * A stage with a parser is first probed for its version, and a probe that already settles the
 * outcome takes the place of the real run. Otherwise the tool runs and its exit status and output
 * are classified. Both ways end in one ToolStageOutcome, which a single function logs and
 * converts, so how severe a problem is gets decided there and not where it was noticed. The file
 * table is shared by the stages, while the cache of line indexes lasts for one parsed output.
 */
#include "tolv/check/tools.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "tolv/check/rules.hpp"
#include "tolv/check/tool_parse.hpp"
#include "tolv/log/event.hpp"
#include "tolv/log/redact.hpp"
#include "tolv/log/utf8.hpp"

namespace tolv::check {
namespace {

constexpr std::string_view kTarget = "tolv_check::tools";
// Characters of a standard error (or a parser-less stage's output) kept in a message.
constexpr std::size_t kTailChars = 400;

using Kind = ToolStageOutcome::Kind;

// Leaves the outcome's findings empty; only classify_parsed_run fills them in afterwards, on a
// Passed outcome.
ToolStageOutcome outcome(Kind kind, std::string text) { return ToolStageOutcome{kind, std::move(text), {}}; }

// Tells whether an exit code still allows the output to be read. Parsed tools may exit nonzero
// because they found something: with ZizmorJsonV1 a code of 12 goes on to the parser, while 1 or
// 15 makes the stage a tool failure.
bool accepted_exit(ToolParser parser, int code) {
  switch (parser) {
    case ToolParser::None: return code == 0;
    case ToolParser::ZizmorJsonV1: return code == 0 || (code >= 10 && code <= 14);
    case ToolParser::ActionlintJson: return code == 0 || code == 1;
  }
  return false;
}

// Compares dotted numbers, a missing number counting as 0.
int compare_versions(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
  // Walks to the longer length, so 1.2 equals 1.2.0. Parts compare as numbers and the first
  // difference decides: 1.10 is above 1.9.
  const std::size_t n = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t x = i < a.size() ? a[i] : 0;
    const std::uint64_t y = i < b.size() ? b[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// Shared by the version probe and the real run, so both use the same program, directory and
// timeout. Each process gets the full timeout for itself.
exec::ProcessSpec stage_spec(const ToolStage& stage, std::vector<std::string> args, const std::filesystem::path& root) {
  exec::ProcessSpec spec;
  spec.program = exec::Program::named(stage.command);
  spec.args = std::move(args);
  spec.cwd = root;
  spec.timeout = exec::timeout_from_secs(stage.timeout_secs);
  spec.capture = true;
  return spec;
}

// "tool stage `{name}` ({command}) {what}"; the command redacted like its arguments.
std::string stage_says(const ToolStage& stage, std::string_view what) {
  return "tool stage `" + stage.name + "` (" + log::redact_secrets(stage.command) + ") " + std::string(what);
}

// The fingerprint is computed from the message before the message is moved into the finding; the
// two lines must keep that order.
rules::Finding tool001(const ToolStage& stage, std::string message, rules::Severity severity, bool required) {
  rules::Finding finding{rule_id_of(kTool001)};
  finding.fingerprint = rules::finding_fingerprint(finding.rule, stage.name, message);
  finding.message = std::move(message);
  finding.severity = severity;
  if (required) finding.required = rules::RequiredReason::tool_failed(stage.name);
  return finding;
}

bool is_not_found(const exec::ExecError& error) { return error.kind() == exec::ExecError::Kind::NotFound; }

// The checks go from the status to the output to its records, and the first that fails ends the
// stage as a ToolFailure. Records are converted only after the whole document has parsed, so a
// broken output gives no partial findings.
ToolStageOutcome classify_parsed_run(const ToolStage& stage, const exec::ExecOutcome& run,
                                     const std::filesystem::path& root, text::FileTable& files,
                                     std::uint64_t read_limit) {
  const std::string status = tool_status_text(run.status);
  auto failure = [&](std::string_view detail) {
    return outcome(Kind::ToolFailure, tool001_message(stage, stage.args, detail, status, run.stderr_text));
  };
  // The kind is tested first, so the exit code is consulted only for a process that really exited.
  if (run.status.kind != exec::ChildStatus::Kind::Exited || !accepted_exit(stage.parser, run.status.code)) {
    return failure("exited abnormally");
  }
  // An accepted nonzero code claims there are findings, so blank output contradicts it. With code
  // 0, blank output is left to the parser to judge.
  if (run.status.code != 0 && log::trim_unicode_whitespace(run.stdout_text).empty()) {
    return failure("printed no output despite a findings exit");
  }
  // The output was captured unredacted so that masking cannot break the document: every
  // text taken from it is masked as it is read.
  auto parsed = parse_tool_output(stage.parser, run.stdout_text, log::redact_secrets);
  if (!parsed) {
    // The reader's description quotes the output; it is redacted like any text from it.
    return failure("printed output its parser cannot read (" + log::redact_secrets(parsed.error().display()) + ")");
  }
  TOLV_INFO(kTarget, "tool output parsed", {"stage", stage.name}, {"findings", parsed->size()});
  // Passed means that the output could be read, not that the tool found nothing.
  ToolStageOutcome passed = outcome(Kind::Passed, {});
  ToolTextCache texts(read_limit);
  for (ToolFinding& record : *parsed) {
    auto mapped = map_tool_finding(stage, record);
    // A record without a mapping is dropped, so fewer findings may come out than the count logged
    // above.
    if (!mapped) continue;
    passed.findings.push_back(
        convert_tool_finding(stage, record, mapped->first, mapped->second, root, files, texts));
  }
  return passed;
}

// Without a parser only the exit status is judged; the output serves just to explain a failure.
ToolStageOutcome classify_plain_run(const ToolStage& stage, const exec::ExecOutcome& run) {
  switch (run.status.kind) {
    case exec::ChildStatus::Kind::Exited: {
      if (run.status.code == 0) return outcome(Kind::Passed, {});
      // Standard error comes last, and the tail is cut from the end, so it wins when space is
      // short: after 500 characters of it, nothing of standard output is left. The tail is a view
      // into this string and is copied before the string goes away.
      const std::string joined = run.stdout_text + "\n" + run.stderr_text;
      const std::string_view tail = last_chars(log::trim_unicode_whitespace(joined), kTailChars);
      return outcome(Kind::PlainFailure, "exited " + std::to_string(run.status.code) + ": " + std::string(tail));
    }
    case exec::ChildStatus::Kind::Signaled: return outcome(Kind::PlainFailure, "was terminated by a signal");
    case exec::ChildStatus::Kind::TimedOut:
      return outcome(Kind::PlainFailure, "timed out after " + std::to_string(stage.timeout_secs) + "s");
  }
  return outcome(Kind::PlainFailure, "was terminated by a signal");
}

}  // namespace

// No value means that the parser has no probe arguments of its own; probe_args turns that into an
// empty list.
std::optional<std::vector<std::string>> default_version_args(ToolParser parser) {
  switch (parser) {
    case ToolParser::None: return std::nullopt;
    case ToolParser::ZizmorJsonV1: return std::vector<std::string>{"--version"};
    case ToolParser::ActionlintJson: return std::vector<std::string>{"-version"};
  }
  return std::nullopt;
}

// Arguments set on the stage win over the parser's, even when they are an empty list.
std::vector<std::string> probe_args(const ToolStage& stage) {
  if (stage.version_args) return *stage.version_args;
  return default_version_args(stage.parser).value_or(std::vector<std::string>{});
}

// Reads the whole text or nothing: "1.+2.3" gives 1, 2, 3, while "", "1..2", "1." and "1.2-rc"
// give no value.
std::optional<std::vector<std::uint64_t>> parse_version_numbers(std::string_view text) {
  text = log::trim_unicode_whitespace(text);
  std::vector<std::uint64_t> numbers;
  std::size_t start = 0;
  while (true) {
    // With no further dot, find returns npos and min turns it into the text's end, which marks the
    // last part.
    const std::size_t dot = std::min(text.find('.', start), text.size());
    std::string_view part = text.substr(start, dot - start);
    if (part.starts_with('+')) part.remove_prefix(1);
    // Tested after the sign is removed, so a lone "+" is refused as well.
    if (part.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      const auto digit = static_cast<std::uint64_t>(c - '0');
      // Checks for overflow before multiplying. With value 1844674407370955161, a digit 5 still
      // fits and gives the largest 64-bit number, while a 6 is refused.
      if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
      value = value * 10 + digit;
    }
    numbers.push_back(value);
    if (dot == text.size()) return numbers;
    start = dot + 1;
  }
}

// Finds the first run of digits and dots that reads as a version with at least two numbers. In
// "build 7, v1.7.3." the 7 is passed over and "1.7.3" is returned without its final dot.
std::optional<std::string> parse_dotted_version(std::string_view text) {
  const auto in_piece = [](char c) { return c == '.' || (c >= '0' && c <= '9'); };
  std::size_t at = 0;
  while (at < text.size()) {
    if (!in_piece(text[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < text.size() && in_piece(text[end])) ++end;
    std::string_view piece = text.substr(at, end - at);
    // Moves past the run before it is trimmed or rejected, so the search always advances.
    at = end;
    while (piece.starts_with('.')) piece.remove_prefix(1);
    while (piece.ends_with('.')) piece.remove_suffix(1);
    if (piece.find('.') == std::string_view::npos) continue;
    // A run such as "1..2" does not parse, and the search goes on behind it.
    if (parse_version_numbers(piece)) return std::string(piece);
  }
  return std::nullopt;
}

// Returns the reason to distrust the tool, or nothing when there is no objection. Without any
// bound, even an unknown version is accepted.
std::optional<std::string> check_tool_version_range(const ToolStage& stage, const std::optional<std::string>& version) {
  if (!stage.min_version && !stage.max_version) return std::nullopt;
  const std::string range = stage.min_version.value_or("*") + ".." + stage.max_version.value_or("*");
  // Once a bound is set, an unknown version is itself a reason, since the range cannot be checked.
  if (!version) return "could not read its version to compare with the supported range " + range;
  const auto found = parse_version_numbers(*version);
  const auto low = stage.min_version ? parse_version_numbers(*stage.min_version) : std::nullopt;
  const auto high = stage.max_version ? parse_version_numbers(*stage.max_version) : std::nullopt;
  // A version that does not read compares as nothing: it is neither below nor above.
  const bool below = found && low && compare_versions(*found, *low) < 0;
  // Both bounds are inclusive: with a maximum of 1.7, version 1.7.0 passes and 1.7.1 is above.
  const bool above = found && high && compare_versions(*found, *high) > 0;
  if (!below && !above) return std::nullopt;
  return "version " + *version + " is outside the supported range " + range +
         "; its schema may lag or lead GitHub's, so its output is not trusted";
}

// Counts UTF-8 characters from the end by skipping continuation bytes, so the cut never falls
// inside a valid character: the last one of "aé" is the two bytes of "é". The result is a view
// into `text`, which must outlive it; shorter text comes back whole.
std::string_view last_chars(std::string_view text, std::size_t count) {
  // Needed because the counter is raised before it is compared: it would never equal 0, and the
  // whole text would be returned.
  if (count == 0) return {};
  std::size_t seen = 0;
  for (std::size_t i = text.size(); i > 0; --i) {
    if ((static_cast<unsigned char>(text[i - 1]) & 0xC0) != 0x80 && ++seen == count) return text.substr(i - 1);
  }
  return text;
}

// Makes control characters visible, so that tool text stays on one line in a message. Backslashes
// are copied unchanged, so the result is for reading and cannot be reliably turned back.
std::string escape_tool_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    char32_t code = 0;
    std::size_t len = log::decode_utf8(text, at, code);
    if (len == 0) {
      // Not UTF-8: copied as it is.
      out += text[at++];
      continue;
    }
    if (code <= 0x1F || (code >= 0x7F && code <= 0x9F)) {
      if (code == '\t') {
        out += "\\t";
      } else if (code == '\n') {
        out += "\\n";
      } else if (code == '\r') {
        out += "\\r";
      } else {
        static constexpr char kHex[] = "0123456789abcdef";
        std::string hex;
        // Puts the lowest digit in first and each higher one before it: 0x1B becomes "1b". The
        // test for an empty string lets code 0 still print one digit.
        for (char32_t v = code; v != 0 || hex.empty(); v >>= 4) hex.insert(hex.begin(), kHex[v & 0xF]);
        out += "\\u{" + hex + "}";
      }
    } else {
      out.append(text.substr(at, len));
    }
    at += len;
  }
  return out;
}

std::string tool001_message(const ToolStage& stage, std::span<const std::string> args, std::string_view detail,
                            std::string_view status, std::string_view stderr_text) {
  // Arguments carry secrets as often as output does (`--token=...`, a token after its
  // flag, credentials in a URL): the line is redacted before it is shown or logged.
  std::string command_line = stage.command;
  // Arguments are redacted as a list while their boundaries are still known; the joined line then
  // passes through redaction again, which also covers the command itself.
  for (const std::string& arg : log::redact_arguments(args)) command_line += " " + arg;
  command_line = log::redact_secrets(std::move(command_line));
  // Cut before escaping, so the limit counts the original characters and no escape sequence is
  // split.
  const std::string_view tail = last_chars(log::trim_unicode_whitespace(stderr_text), kTailChars);
  return "tool stage `" + stage.name + "` " + std::string(detail) + ": command `" + escape_tool_text(command_line) +
         "`; status: " + std::string(status) + "; stderr: " + (tail.empty() ? "(empty)" : escape_tool_text(tail));
}

std::string tool_status_text(const exec::ChildStatus& status) {
  switch (status.kind) {
    case exec::ChildStatus::Kind::Exited: return "exit " + std::to_string(status.code);
    case exec::ChildStatus::Kind::Signaled: return "terminated by a signal";
    case exec::ChildStatus::Kind::TimedOut: return "timed out";
  }
  return "terminated by a signal";
}

// A returned outcome ends the stage without the real run; no value lets the tool run. `args` must
// be those the probe ran with, since they are quoted in the message.
std::optional<ToolStageOutcome> classify_version_probe(const ToolStage& stage, std::span<const std::string> args,
                                                       const exec::ExecResult<exec::ExecOutcome>& probe) {
  if (!probe) {
    if (is_not_found(probe.error())) return outcome(Kind::ProgramMissing, "could not run: " + probe.error().display());
    return outcome(Kind::ToolFailure,
                   tool001_message(stage, args, "version probe could not run (" + probe.error().display() + ")",
                                   "not run", ""));
  }
  // Compares kind and code together, so a nonzero exit, a signal and a timeout all count as a
  // failed probe.
  if (probe->status != exec::ChildStatus{exec::ChildStatus::Kind::Exited, 0}) {
    return outcome(Kind::ToolFailure, tool001_message(stage, args, "version probe failed",
                                                      tool_status_text(probe->status), probe->stderr_text));
  }
  // Standard output is searched first, so a version there wins over one on standard error. The
  // newline keeps digits at the end of one from joining those at the start of the other.
  const auto version = parse_dotted_version(probe->stdout_text + "\n" + probe->stderr_text);
  TOLV_INFO(kTarget, "tool version", {"stage", stage.name}, {"version", version ? *version : "unknown"});
  if (auto reason = check_tool_version_range(stage, version)) return outcome(Kind::SchemaLag, std::move(*reason));
  return std::nullopt;
}

ToolStageOutcome classify_tool_run(const ToolStage& stage, const exec::ExecResult<exec::ExecOutcome>& run,
                                   const std::filesystem::path& root, text::FileTable& files,
                                   std::uint64_t read_limit) {
  if (!run) {
    const std::string error = run.error().display();
    // A missing program is told apart before the parser is considered, because `optional` decides
    // how it is reported, with or without a parser.
    if (is_not_found(run.error())) return outcome(Kind::ProgramMissing, "could not run: " + error);
    // Other start failures of a stage without a parser count as plain failures, so
    // `fail_on_nonzero` governs them too.
    if (stage.parser == ToolParser::None) return outcome(Kind::PlainFailure, "could not run: " + error);
    return outcome(Kind::ToolFailure, tool001_message(stage, stage.args, "could not run (" + error + ")", "not run", ""));
  }
  if (stage.parser == ToolParser::None) return classify_plain_run(stage, *run);
  return classify_parsed_run(stage, *run, root, files, read_limit);
}

std::vector<rules::Finding> report_tool_outcome(const ToolStage& stage, ToolStageOutcome result) {
  std::vector<rules::Finding> out;
  switch (result.kind) {
    case Kind::Passed:
      TOLV_INFO(kTarget, "tool stage passed", {"stage", stage.name}, {"findings", result.findings.size()});
      // The explicit move is needed: a member of a parameter is not moved implicitly on return, so
      // the findings would be copied.
      return std::move(result.findings);
    case Kind::SchemaLag:
      TOLV_WARN(kTarget, "tool schema lag; output discarded", {"stage", stage.name}, {"why", result.text});
      out.push_back(tool001(stage, stage_says(stage, result.text + " (schema lag)"), rules::Severity::Unresolved, false));
      return out;
    case Kind::ProgramMissing:
      // Both cases give an unresolved finding, but only a missing tool that is not optional marks
      // it as required.
      if (stage.optional) {
        TOLV_WARN(kTarget, "optional tool binary missing", {"stage", stage.name}, {"problem", result.text});
        out.push_back(tool001(stage, stage_says(stage, result.text + " (optional)"), rules::Severity::Unresolved, false));
      } else {
        TOLV_WARN(kTarget, "tool binary missing", {"stage", stage.name}, {"problem", result.text});
        out.push_back(tool001(stage, tool001_message(stage, stage.args, result.text, "not run", ""),
                              rules::Severity::Unresolved, true));
      }
      return out;
    case Kind::ToolFailure:
      TOLV_WARN(kTarget, "tool stage failed to produce evidence", {"stage", stage.name}, {"message", result.text});
      // The text was already composed by tool001_message and names the stage, so it is not wrapped
      // by stage_says.
      out.push_back(tool001(stage, std::move(result.text), rules::Severity::Unresolved, true));
      return out;
    case Kind::PlainFailure:
      // With `fail_on_nonzero` off, the failure leaves only a log line and no finding.
      if (stage.fail_on_nonzero) {
        TOLV_WARN(kTarget, "tool stage failed", {"stage", stage.name}, {"problem", result.text});
        out.push_back(tool001(stage, stage_says(stage, result.text), rules::Severity::Error, false));
      } else {
        TOLV_INFO(kTarget, "tool stage failed (not gating)", {"stage", stage.name}, {"problem", result.text});
      }
      return out;
  }
  return out;
}

// Runs the stages strictly in order, so findings come out in stage order; a failed stage does not
// stop those after it.
std::vector<rules::Finding> run_tool_stage_list(const std::filesystem::path& root, std::span<const ToolStage> stages,
                                                StageTimings& timings, text::FileTable& files,
                                                std::uint64_t read_limit) {
  std::vector<rules::Finding> findings;
  if (stages.empty()) return findings;
  exec::Runner runner(exec::available_jobs());
  std::vector<std::string> allowlist;
  allowlist.reserve(stages.size());
  for (const ToolStage& stage : stages) allowlist.push_back(stage.command);
  runner.set_allowlist(std::move(allowlist));

  for (const ToolStage& stage : stages) {
    const auto started = std::chrono::steady_clock::now();
    // Stays empty until something settles the stage; the real run happens only if the probe did
    // not.
    std::optional<ToolStageOutcome> result;
    if (stage.parser != ToolParser::None) {
      const std::vector<std::string> args = probe_args(stage);
      result = classify_version_probe(stage, args, runner.run(stage_spec(stage, args, root)));
    }
    if (!result) {
      exec::ProcessSpec spec = stage_spec(stage, stage.args, root);
      // A parsed document is redacted record by record after reading (see classify_tool_run).
      spec.redact_stdout = stage.parser == ToolParser::None;
      result = classify_tool_run(stage, runner.run(spec), root, files, read_limit);
    }
    // The time covers the probe and the run together, and is recorded for failed stages too.
    timings.record("tool:" + stage.name, std::chrono::steady_clock::now() - started, false);
    auto reported = report_tool_outcome(stage, std::move(*result));
    findings.insert(findings.end(), std::make_move_iterator(reported.begin()), std::make_move_iterator(reported.end()));
  }
  return findings;
}

// Stages run when nothing is selected or when some entry starts with "TOOL" or "CI", in that case
// of letters. The selection is all or nothing here: one matching entry runs every configured
// stage.
std::vector<rules::Finding> run_tool_stages(const std::filesystem::path& root, std::span<const std::string> selection,
                                            const CheckConfig& check, StageTimings& timings, text::FileTable& files) {
  const bool admits_tools =
      selection.empty() || std::any_of(selection.begin(), selection.end(), [](const std::string& entry) {
        return entry.starts_with("TOOL") || entry.starts_with("CI");
      });
  if (!admits_tools) return {};
  // The size cap becomes the read limit for files that line-and-column records point into.
  return run_tool_stage_list(root, check.tool, timings, files, check.size_cap);
}

}  // namespace tolv::check
