/*
 * Sets up a repository in three steps: the configuration is materialized, a model file is seeded,
 * and the state directory is added to `.gitignore`. The inventory that decides on seeding is taken
 * after the configuration is written. Each step reports whether it changed something, and
 * `already` is set when none did. The first failing step ends the run and earlier writes stay in
 * place, so every step has to cope with finding its work done.
 */
#include "init.hpp"

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "failure.hpp"
#include "quorvel/check/lib.hpp"
#include "tolv/check/config.hpp"
#include "tolv/config/materialize.hpp"
#include "tolv/fs/atomic_write.hpp"
#include "tolv/fs/write_target.hpp"
#include "tolv/log/event.hpp"
#include "tolv/log/utf8.hpp"
#include "tolv/platform/file_read.hpp"
#include "verb_run.hpp"
#include "workspace.hpp"

namespace quorvel::app {
namespace {

namespace fs = std::filesystem;
using tolv::base::fail;
using tolv::cli::VerbFailure;

constexpr const char* kTarget = "quorvel::init";
// `ignores_state_dir` has to recognise this exact entry, or each run would append it again.
constexpr std::string_view kIgnoreEntry = ".quorvel/\n";
// A `.gitignore` larger than this is not one to edit by appending a line.
constexpr std::uint64_t kIgnoreFileLimit = 16 * 1024 * 1024;

struct ConfigStep {
  std::string path;
  std::vector<std::string> added;
  bool created = false;
};

struct Step {
  std::string target;
  bool changed = false;
};

struct InitData {
  std::string root;
  ConfigStep config;
  Step model;
  Step gitignore;
};

void to_json(nlohmann::json& j, const ConfigStep& s) {
  j = {{"path", s.path}, {"added", s.added}, {"created", s.created}};
}
void to_json(nlohmann::json& j, const Step& s) { j = {{"target", s.target}, {"changed", s.changed}}; }
void to_json(nlohmann::json& j, const InitData& d) {
  j = {{"root", d.root}, {"config", d.config}, {"model", d.model}, {"gitignore", d.gitignore}};
}

// For example, `cannot("read", file, "File too large")` gives "cannot read /repo/.gitignore: File
// too large" for a repository at `/repo`.
VerbFailure cannot(std::string_view what, const fs::path& path, std::string_view error) {
  return VerbFailure::internal("cannot " + std::string(what) + " " + path.string() + ": " + std::string(error));
}

// Looks for a line that, once trimmed, equals one of four spellings; wider patterns that would
// also cover the directory are not recognised. In "build/\n.quorvel" the first line ends at 6, the
// scan resumes at 7, and the last line, having no line feed, runs to the end at 15 and matches.
bool ignores_state_dir(std::string_view text) {
  std::size_t start = 0;
  // `start` may equal the size, for empty text or after a final line feed; that gives one empty
  // line, and the missing line feed then ends the loop.
  while (start <= text.size()) {
    const std::size_t lf = text.find('\n', start);
    const std::size_t stop = lf == std::string_view::npos ? text.size() : lf;
    const std::string_view line = tolv::log::trim_unicode_whitespace(text.substr(start, stop - start));
    if (line == ".quorvel" || line == ".quorvel/" || line == "/.quorvel" || line == "/.quorvel/") return true;
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return false;
}

// Something at the path, a dangling link included.
bool something_at(const fs::path& path) {
  struct stat st {};
  // `lstat` does not follow links, so the link itself counts. Any failure, not just a missing
  // path, reads as nothing there.
  return ::lstat(path.c_str(), &st) == 0;
}

// Returns true only when the seed was written. The inventory rules out seeding when the walk found
// a model anywhere; the look at the path itself catches what the walk did not list, such as a
// link, which the write must not replace.
tolv::base::Result<bool, VerbFailure> seed_model(const fs::path& root, const check::LanguageInventory& inventory) {
  const fs::path file = root / kSeedModelPath;
  if (!inventory.model_files.empty()) return false;
  // Anything there, a dangling link included, counts as a model in place.
  struct stat st {};
  if (::lstat(file.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) {
      TOLV_WARN(kTarget, "model file left alone: a link is in its place", {"path", file.string()});
    }
    return false;
  }
  // The directory may itself be a link: written through only when it stays inside.
  auto dir = tolv::fs::write_target(root, file.parent_path());
  if (!dir) return fail(cannot("create", file.parent_path(), dir.error()));
  std::error_code ec;
  // Directories that already exist are not an error, and `ec` reports real ones without an
  // exception.
  fs::create_directories(*dir, ec);
  if (ec) return fail(cannot("create", file.parent_path(), ec.message()));
  // Writes below the resolved directory, while messages keep naming the path the user knows.
  if (auto written = tolv::fs::write_atomic(*dir / file.filename(), kSeedModelText); !written) {
    return fail(cannot("write", file, written.error().detail));
  }
  TOLV_INFO(kTarget, "model seeded", {"path", file.string()});
  return true;
}

tolv::base::Result<bool, VerbFailure> ignore_state_dir(const fs::path& root) {
  const fs::path file = root / ".gitignore";
  auto target = tolv::fs::write_target(root, file);
  if (!target) return fail(cannot("write", file, target.error()));
  std::string text;
  // With nothing at the target, `text` stays empty and the file is created with the entry alone.
  // An existing file has to be read whole first, because the write below replaces all of it;
  // content that is unreadable, too large or not UTF-8 therefore fails instead of being lost.
  if (something_at(*target)) {
    auto read = tolv::platform::read_file_bounded(*target, kIgnoreFileLimit);
    if (!read) return fail(cannot("read", file, read.error().message()));
    if (read->over_limit) return fail(cannot("read", file, "File too large"));
    if (!tolv::log::is_valid_utf8(read->bytes)) return fail(cannot("read", file, "stream did not contain valid UTF-8"));
    text = std::move(read->bytes);
  }
  if (ignores_state_dir(text)) return false;
  // Ends an unfinished last line first: "build/" becomes "build/\n.quorvel/\n", where a plain
  // append would give the single pattern "build/.quorvel/".
  if (!text.empty() && text.back() != '\n') text += '\n';
  text += kIgnoreEntry;
  if (auto written = tolv::fs::write_atomic(*target, text); !written) {
    return fail(cannot("write", file, written.error().detail));
  }
  TOLV_INFO(kTarget, "state directory ignored", {"path", file.string()});
  return true;
}

HandlerResult<InitData> init(const tolv::cli::GlobalOptions& globals) {
  const fs::path root = locate_root(globals.cwd);
  auto report = tolv::config::materialize_config(root, check::kProductName,
                                                 tolv::config::registered_table_descriptions());
  if (!report) return fail(config_failure(std::move(report).error()));

  auto inventory = check::language_inventory(root);
  if (!inventory) return fail(check_error_failure(std::move(inventory).error()));
  auto seeded = seed_model(root, *inventory);
  if (!seeded) return fail(std::move(seeded).error());
  auto ignored = ignore_state_dir(root);
  if (!ignored) return fail(std::move(ignored).error());

  VerbReply<InitData> reply{InitData{root.string(),
                                     {report->path.string(), report->added, report->created},
                                     {kSeedModelPath, *seeded},
                                     {".gitignore", *ignored}}};
  // All three steps have to report no change; one added key is enough to clear it.
  reply.already = report->added.empty() && !*seeded && !*ignored;
  TOLV_INFO(kTarget, "init finished", {"already", reply.already});
  return reply;
}

}  // namespace

tolv::cli::VerbResult run_init(const tolv::cli::ArgMatches&, const tolv::cli::GlobalOptions& globals) {
  return to_verb_result(init(globals));
}

}  // namespace quorvel::app
