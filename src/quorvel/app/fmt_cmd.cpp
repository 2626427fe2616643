/*
 * Takes the model files from one product walk and, file by file, reads, parses, formats and
 * compares the result with the bytes on disk; a difference is recorded and, without `--check`,
 * written back. Files are finished one at a time, so a read or write failure partway ends the verb
 * while earlier files stay rewritten. The collected `FmtData` leaves either as the reply or inside
 * the gate failure.
 */
#include "fmt_cmd.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "failure.hpp"
#include "quorvel/check/lib.hpp"
#include "quorvel/model/fmt.hpp"
#include "quorvel/model/parse.hpp"
#include "tolv/diagnostics/escape.hpp"
#include "tolv/fs/atomic_write.hpp"
#include "tolv/log/event.hpp"
#include "tolv/platform/file_read.hpp"
#include "tolv/walk/paths.hpp"
#include "verb_run.hpp"
#include "workspace.hpp"

namespace quorvel::app {
namespace {

constexpr const char* kTarget = "quorvel::fmt_cmd";

struct Skipped {
  std::string path;
  std::string reason;
};

// `files` counts all model files of the walk. A path goes into `changed` or `skipped`, not both,
// and one in neither list was already formatted.
struct FmtData {
  bool check = false;
  std::uint64_t files = 0;
  std::vector<std::string> changed;
  std::vector<Skipped> skipped;
};

void to_json(nlohmann::json& j, const Skipped& s) { j = {{"path", s.path}, {"reason", s.reason}}; }
void to_json(nlohmann::json& j, const FmtData& d) {
  j = {{"changed", d.changed}, {"check", d.check}, {"files", d.files}, {"skipped", d.skipped}};
}

HandlerResult<FmtData> run_fmt(bool check, const tolv::cli::GlobalOptions& globals) {
  using tolv::base::fail;
  using tolv::cli::VerbFailure;
  const std::filesystem::path root = locate_root(globals.cwd);
  // One walk gives the model files and the size cap they are read back under.
  auto walked = check::walk_product_with_settings(root);
  if (!walked) return fail(check_error_failure(std::move(walked).error()));
  const auto inventory = check::inventory_of(walked->files);
  const std::uint64_t size_cap = walked->settings.size_cap;

  VerbReply<FmtData> reply{FmtData{check, inventory.model_files.size(), {}, {}}};
  for (const std::string& path : inventory.model_files) {
    const std::filesystem::path file = tolv::walk::walked_file_path(root, path);
    auto read = tolv::platform::read_file_bounded(file, size_cap);
    // Unlike doctor, which warns and goes on, an unreadable or oversized file ends the run here:
    // there is no content to format.
    if (!read) return fail(VerbFailure::internal("cannot read " + path + ": " + read.error().message()));
    if (read->over_limit) {
      return fail(VerbFailure::internal("cannot read " + path + ": larger than the size cap of " +
                                        std::to_string(size_cap) + " bytes"));
    }
    const model::ParsedFile parsed = model::parse_model_file(path, read->bytes);
    const model::FmtOutcome outcome = model::format_model_file(parsed);
    // A refusal affects this file alone: it is logged, warned about and listed, and the loop goes
    // on with the next one.
    if (const model::FmtRefusal* refusal = outcome.refused()) {
      const std::string reason = model::print_fmt_refusal(*refusal);
      TOLV_WARN(kTarget, "fmt skipped a damaged file", {"path", path}, {"error", reason});
      reply.warnings.push_back(path + ": " + reason);
      reply.data.skipped.push_back({path, reason});
      continue;
    }
    // The pointer may be dereferenced because the refused case has already left this iteration.
    const std::string& formatted = *outcome.formatted();
    // A byte comparison, so files already in canonical form are not rewritten.
    if (formatted == read->bytes) {
      TOLV_DEBUG(kTarget, "already formatted", {"path", path});
      continue;
    }
    reply.data.changed.push_back(path);
    if (check) continue;
    // A file the user may not write fails before anything replaces it.
    if (::access(file.c_str(), W_OK) != 0) {
      return fail(VerbFailure::internal("cannot write " + path + ": " + std::strerror(errno)));
    }
    if (auto written = tolv::fs::write_atomic(file, formatted); !written) {
      return fail(VerbFailure::internal("cannot write " + path + ": " + written.error().detail));
    }
    TOLV_INFO(kTarget, "file formatted", {"path", path});
  }

  // Skipped files fail the gate under `--check` just as changed ones do, since their form could
  // not be confirmed; without it they remain warnings.
  if (check && (!reply.data.changed.empty() || !reply.data.skipped.empty())) {
    // The summary is the text view's failure line: a path holding a line feed must not
    // start a line of its own.
    std::string paths;
    const auto add = [&paths](std::string_view path) {
      paths += (paths.empty() ? "" : ", ") + std::string(tolv::diagnostics::escape_inline(path).view());
    };
    for (const std::string& p : reply.data.changed) add(p);
    for (const Skipped& s : reply.data.skipped) add(s.path);
    // With `a` and `b` changed and `c` skipped this reads "2 file(s) not formatted, 1 file(s) not
    // checkable: a, b, c".
    const std::string summary = std::to_string(reply.data.changed.size()) + " file(s) not formatted, " +
                                std::to_string(reply.data.skipped.size()) + " file(s) not checkable: " + paths;
    return fail(VerbFailure::gate_failed(nlohmann::json(reply.data), summary));
  }
  // Looks at `changed` alone, so a plain run that skipped files but rewrote none also reports
  // `already`. Under `--check` both lists are empty by this point.
  reply.already = reply.data.changed.empty();
  return reply;
}

}  // namespace

tolv::cli::VerbResult run_fmt_verb(const tolv::cli::ArgMatches& args, const tolv::cli::GlobalOptions& globals) {
  return to_verb_result(run_fmt(args.flag("check"), globals));
}

}  // namespace quorvel::app
