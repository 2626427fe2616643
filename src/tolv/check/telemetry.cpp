/*
 * Turns the results of a check run into one JSON line and appends it to a file in the state
 * directory. append_run_telemetry looks at the config switch, counts the findings and passes them
 * on; telemetry_line then builds the text without touching the disk, and append_line opens the
 * directory, opens the file relative to it and writes. The file helpers hand their error text back
 * as a Result, and append_telemetry_line is the single place where that text becomes a log event.
 */
#include "tolv/check/telemetry.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <nlohmann/json.hpp>

#include "tolv/log/event.hpp"

namespace tolv::check {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "tolv_check::telemetry";

std::string errno_text(int err) { return std::error_code(err, std::system_category()).message(); }

// Closes the descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The state directory as a descriptor, created when missing, or the error text. The
// directory itself must not be a link.
base::Result<int, std::string> open_state_dir(const fs::path& dir) {
  struct stat st {};
  // lstat looks at the entry itself, so even a link that points nowhere counts as existing:
  // creation is skipped and the open below refuses it.
  if (::lstat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT) return base::fail(errno_text(errno));
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return base::fail(ec.message());
  }
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // A refused link may be reported as ELOOP, whose text speaks of too many links; ENOTDIR gives
  // the same message as for any other entry that is not a directory.
  if (fd < 0) return base::fail(errno_text(errno == ELOOP ? ENOTDIR : errno));
  return fd;
}

// Writes the whole buffer: an interrupted write is retried, a partial one continued, and
// one that transfers nothing is a failure.
base::Result<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::fail(errno_text(errno));
    }
    if (n == 0) return base::fail(std::string("failed to write whole buffer"));
    // If 150 of 200 bytes were taken, the next round writes the remaining 50.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

base::Result<void, std::string> append_line(const fs::path& dir, std::string_view line) {
  auto dir_fd = open_state_dir(dir);
  if (!dir_fd) return base::fail(std::move(dir_fd).error());
  const Fd state{*dir_fd};
  // Opening relative to the held descriptor keeps the file in the directory that was checked, even
  // if the path is renamed meanwhile. O_NONBLOCK stops the open from waiting on a pipe that has no
  // reader.
  Fd file{::openat(state.fd, "telemetry.jsonl",
                   O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644)};
  if (file.fd < 0) return base::fail(errno_text(errno));
  struct stat st {};
  // The type is asked of the open descriptor, not of the name, so it is the type of the very
  // object that is written to.
  if (::fstat(file.fd, &st) != 0) return base::fail(errno_text(errno));
  if (!S_ISREG(st.st_mode)) return base::fail(std::string("telemetry.jsonl is not a regular file"));
  return write_all(file.fd, line);
}

}  // namespace

FindingCounts count_findings(std::span<const rules::Finding> findings) {
  FindingCounts counts;
  for (const rules::Finding& f : findings) {
    switch (f.severity) {
      case rules::Severity::Error:
        ++counts.error;
        break;
      case rules::Severity::Warn:
        ++counts.warn;
        break;
      case rules::Severity::Advisory:
        ++counts.advisory;
        break;
      case rules::Severity::Unresolved:
        ++counts.unresolved;
        break;
    }
  }
  return counts;
}

std::string telemetry_line(const time::Stamp& at, std::span<const StageTiming> timings,
                           const RunStats& stats, const FindingCounts& counts) {
  using ordered = nlohmann::ordered_json;
  ordered line = ordered::object();
  line["at"] = time::format_timestamp(at);
  ordered stages = ordered::array();
  std::uint64_t budget_ms = 0;
  std::uint64_t tools_ms = 0;
  // Each stage goes into exactly one of the two sums: budgeted stages of 5 and 7 ms and an
  // unbudgeted one of 40 ms give budget_ms 12 and tools_ms 40.
  for (const StageTiming& t : timings) {
    stages.push_back(t.to_json());
    (t.budgeted ? budget_ms : tools_ms) += t.ms;
  }
  line["duration_ms"] = std::move(stages);
  line["budget_ms"] = budget_ms;
  line["tools_ms"] = tools_ms;
  line["files"] = stats.files;
  line["cached_hits"] = stats.file_cache_hits + stats.group_cache_hits;
  ordered found = ordered::object();
  found["error"] = counts.error;
  found["warn"] = counts.warn;
  found["advisory"] = counts.advisory;
  found["unresolved"] = counts.unresolved;
  line["findings"] = std::move(found);
  // With the replace handler, invalid UTF-8 becomes a replacement character; the default handler
  // would throw out of a step that must not fail its caller.
  return line.dump(-1, ' ', false, ordered::error_handler_t::replace) + "\n";
}

void append_telemetry_line(const time::Stamp& at, const fs::path& root, std::string_view state_dir,
                           std::span<const StageTiming> timings, const RunStats& stats,
                           const FindingCounts& counts) {
  const std::string line = telemetry_line(at, timings, stats, counts);
  auto appended = append_line(root / state_dir, line);
  if (!appended) {
    TOLV_WARN(kTarget, "telemetry not written", {"err", appended.error()});
    return;
  }
  TOLV_DEBUG(kTarget, "telemetry line appended");
}

void append_run_telemetry(const CheckConfig& check, const time::Clock& clock, const fs::path& root,
                          std::string_view state_dir, const CheckRun& run) {
  if (!check.telemetry) return;
  append_telemetry_line(clock.now(), root, state_dir, run.stage_timings.entries(), run.counters,
                        count_findings(run.findings));
}

}  // namespace tolv::check
