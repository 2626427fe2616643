// The one place where the system's own code starts external programs.
//
// A caller describes a run as a `ProcessSpec` and hands it to a shared `Runner`: the
// program is checked against the allowlist, resolved to a file, a job slot is taken, the
// child is started in its own process group with its output read by two reader threads
// under a per-stream cap, polled until it exits or its time-out passes, and what it
// printed is decoded and redacted of secrets. Arguments go to the program as a vector,
// never through a shell.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tolv/exec/exec_error.hpp"
#include "tolv/exec/program.hpp"

namespace tolv::exec {

inline constexpr std::uint64_t kDefaultOutputCap = 67108864;

// Counting semaphore over a mutex and a condition variable.
class JobSemaphore {
 public:
  explicit JobSemaphore(std::size_t slots) : free_(slots) {}
  void acquire();
  void release();

 private:
  std::mutex mutex_;
  std::condition_variable available_;
  std::size_t free_;
};

struct ProcessSpec {
  Program program = Program::git();
  std::vector<std::string> args;
  // Set on top of the inherited environment, in order.
  std::vector<std::pair<std::string, std::string>> env;
  std::optional<std::filesystem::path> cwd;
  std::chrono::nanoseconds timeout{std::chrono::seconds(300)};
  bool capture = true;
  // Off: standard output comes back decoded but not redacted, for a caller that parses it
  // as a document (redaction can break a JSON string) and redacts the texts it takes out.
  // Standard error is always redacted.
  bool redact_stdout = true;
};

// A time-out of `seconds`, saturating at the largest nanosecond duration.
std::chrono::nanoseconds timeout_from_secs(std::uint64_t seconds);

struct ChildStatus {
  enum class Kind { Exited, Signaled, TimedOut };
  Kind kind = Kind::Exited;
  int code = 0;  // the exit code for Exited

  // "Exited(0)", "Signaled", "TimedOut".
  std::string debug() const;
  bool operator==(const ChildStatus&) const = default;
};

struct ExecOutcome {
  std::string stdout_text;  // decoded and redacted; empty when not captured
  std::string stderr_text;
  ChildStatus status;
  std::chrono::steady_clock::time_point started;
  std::chrono::steady_clock::duration duration{};
};

// The machine's available parallelism; 1 when it cannot be told.
std::size_t available_jobs();

class Runner {
 public:
  // A runner with no allowlist, `jobs` slots (0 counts as 1) and the default output cap.
  explicit Runner(std::size_t jobs);

  // Admits only these names for sibling and named programs. Set before the first run.
  void set_allowlist(std::vector<std::string> names) { allowlist_ = std::move(names); }
  void set_output_cap(std::uint64_t cap) { output_cap_ = cap; }
  // How long readers may keep draining after the child was reaped, before a pipe that a
  // grandchild still holds open is abandoned.
  void set_drain_grace(std::chrono::milliseconds grace) { drain_grace_ = grace; }

  std::size_t jobs() const { return jobs_; }
  std::uint64_t output_cap() const { return output_cap_; }
  const std::optional<std::vector<std::string>>& allowlist() const { return allowlist_; }

  // Blocks the calling thread until the run ends. Safe to call from several threads.
  ExecResult<ExecOutcome> run(const ProcessSpec& spec) const;

 private:
  std::size_t jobs_;
  std::optional<std::vector<std::string>> allowlist_;
  std::shared_ptr<JobSemaphore> slots_;
  std::uint64_t output_cap_ = kDefaultOutputCap;
  std::chrono::milliseconds drain_grace_{2000};
};

}  // namespace tolv::exec
