/*
 * Runs a full product check with default options, takes the exception records from the finished
 * run and returns them with their number. A failed check goes through `check_error_failure`, as in
 * the other verbs here.
 */
#include "exceptions.hpp"

#include <cstdint>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "failure.hpp"
#include "quorvel/check/lib.hpp"
#include "quorvel/check/sibling.hpp"
#include "tolv/log/event.hpp"
#include "verb_run.hpp"
#include "workspace.hpp"

namespace quorvel::app {
namespace {

struct ExceptionsData {
  std::uint64_t count = 0;
  std::vector<nlohmann::json> exceptions;
};

// The records are already JSON and are passed on unchanged; their shape is decided by
// `check::exceptions_json`.
void to_json(nlohmann::json& j, const ExceptionsData& d) { j = {{"count", d.count}, {"exceptions", d.exceptions}}; }

HandlerResult<ExceptionsData> exceptions_list(const tolv::cli::GlobalOptions& globals) {
  const std::filesystem::path root = locate_root(globals.cwd);
  auto run = check::run_product_check(root, check::CheckOptions{});
  if (!run) return tolv::base::fail(check_error_failure(std::move(run).error()));
  std::vector<nlohmann::json> records = check::exceptions_json(*run);
  TOLV_INFO("quorvel::exceptions", "exceptions listed", {"count", records.size()});
  // Read while `records` still holds its elements, since the next line moves them into the reply.
  const std::uint64_t count = records.size();
  return VerbReply<ExceptionsData>{ExceptionsData{count, std::move(records)}};
}

}  // namespace

tolv::cli::VerbResult run_exceptions_list(const tolv::cli::ArgMatches&, const tolv::cli::GlobalOptions& globals) {
  return to_verb_result(exceptions_list(globals));
}

}  // namespace quorvel::app
