// tolv-cli: the command-line shell every product is built on.
//
// The records through which the shell and its verbs meet: the static descriptor of a
// verb (`VerbSpec`), the registered verb with its argument builder, run and schema
// operations (`VerbEntry`), the applied global options every run receives
// (`GlobalOptions`), and what a run returns: `VerbOutput` on success, `VerbFailure`
// otherwise. Depends on tolv-log, tolv-time and tolv-diagnostics.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "tolv/base/result.hpp"
#include "tolv/cli/args.hpp"
#include "tolv/diagnostics/envelope.hpp"
#include "tolv/diagnostics/refusal.hpp"
#include "tolv/rules/finding.hpp"
#include "tolv/time/clock.hpp"

namespace tolv::cli {

struct VerbSpec {
  std::string verb;      // words joined by single blanks ("exceptions list")
  std::string product;   // owning product ("any" for the built-in schema verb)
  std::vector<std::uint8_t> exit_codes;  // documentation only; the shell reads none
  std::string about;     // one-line help text
  std::string module;    // module path of the verb's code
  bool takes_dry_run = false;
};

struct GlobalOptions {
  std::filesystem::path cwd;  // start directory; the process's own never changes
  std::shared_ptr<const time::Clock> clock;
  bool no_color = false;
  bool json = false;
  bool quiet = false;
  bool dry_run = false;
  std::uint8_t verbosity = 0;
};

// A member of a verb's data object whose value is given as its JSON text, so a large
// value read from a store need not be built only to be printed. The data object holds the
// member under `key` as a placeholder; the JSON document prints the value of `text` in its
// place (as the text itself when it is already in printed form), and `owner` keeps the
// text alive. Only the JSON document reads these.
struct RawDataMember {
  std::string key;
  std::string_view text;
  std::shared_ptr<const void> owner;
  // Set when the producer has already checked that `text` is in printed form, so the
  // document prints it without checking the text again.
  bool printed = false;
};

struct VerbOutput {
  std::vector<rules::Finding> findings;
  std::vector<std::string> warnings;
  // Pre-rendered lines of the text view; when present they replace the data outline.
  std::optional<std::vector<std::string>> rows;
  nlohmann::json data;
  std::vector<RawDataMember> raw_members;
  bool already = false;
};

// How a command fails. The exit code and envelope code follow from the variant.
struct VerbFailure {
  struct Refused {
    diagnostics::Refusal refusal;
  };
  struct Usage {
    std::string text;
  };
  struct Negative {
    std::string text;
  };
  struct GateFailed {
    nlohmann::json data;
    std::string summary;
    std::vector<std::string> warnings;
    std::vector<RawDataMember> raw_members;
  };
  struct Internal {
    std::string error;  // the error's display text
  };
  std::variant<Refused, Usage, Negative, GateFailed, Internal> kind;

  static VerbFailure refused(diagnostics::Refusal r) { return {Refused{std::move(r)}}; }
  static VerbFailure usage(std::string text) { return {Usage{std::move(text)}}; }
  static VerbFailure negative(std::string text) { return {Negative{std::move(text)}}; }
  static VerbFailure gate_failed(nlohmann::json data, std::string summary,
                                 std::vector<std::string> warnings = {},
                                 std::vector<RawDataMember> raw_members = {}) {
    return {GateFailed{std::move(data), std::move(summary), std::move(warnings), std::move(raw_members)}};
  }
  static VerbFailure internal(std::string error) { return {Internal{std::move(error)}}; }

  std::uint32_t exit_code() const;
  // "{code}: {message}" for a refusal; "usage: ...", "negative: ...",
  // "gate failed: {summary}", "internal: {error}" otherwise.
  std::string display() const;
  // The error body of the failure's envelope.
  diagnostics::EnvelopeError error_body() const;
};

using VerbResult = base::Result<VerbOutput, VerbFailure>;

struct VerbEntry {
  VerbSpec spec;
  // Adds the verb's own arguments to its subcommand (the identity for most verbs).
  std::function<Command(Command)> augment;
  // The parsed arguments of the innermost subcommand (globals included).
  std::function<VerbResult(const ArgMatches&, const GlobalOptions&)> run;
  // The JSON Schema of the verb's data.
  std::function<nlohmann::json()> schema;
};

inline Command identity_augment(Command cmd) { return cmd; }

}  // namespace tolv::cli
