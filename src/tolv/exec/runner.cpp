/*
 * Carries a ProcessSpec through to an ExecOutcome. The calling thread starts the child and polls
 * it, while one reader thread per pipe collects output. They communicate through RunShared: a
 * reader raises cap_exceeded to have the child killed, and the caller sets abandon_at to tell
 * readers when to stop. The readers write into local variables of run, so they must be joined
 * before it returns. Concurrent runs share the job semaphore.
 */
#include "tolv/exec/runner.hpp"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <thread>

#include "tolv/exec/decode.hpp"
#include "tolv/log/event.hpp"
#include "tolv/log/redact.hpp"
#include "tolv/platform/process.hpp"

extern char** environ;

namespace tolv::exec {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kTarget = "tolv_exec::runner";
constexpr auto kPollInterval = std::chrono::milliseconds(5);
constexpr std::size_t kChunk = 8192;

// What the waiting thread and the two readers of one run share.
struct RunShared {
  std::atomic<bool> cap_exceeded{false};
  // Steady-clock time (ns since epoch) after which readers give up; 0 while the child runs.
  std::atomic<std::int64_t> abandon_at{0};
};

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Reads one pipe until it ends, fails, passes the cap, or is abandoned after the child
// was reaped (a grandchild may keep it open forever).
std::string read_child_stream(int fd, RunShared& shared, std::uint64_t cap) {
  std::string collected;
  char buffer[kChunk];
  while (true) {
    std::int64_t abandon = shared.abandon_at.load();
    if (abandon != 0 && now_ns() >= abandon) break;
    pollfd p{fd, POLLIN, 0};
    // The 50 ms limit brings a reader on a silent pipe back to the abandon_at test; a blocking
    // read would not notice the deadline.
    int ready = ::poll(&p, 1, 50);
    if (ready < 0) {
      if (errno == EINTR) continue;
      TOLV_WARN(kTarget, "reading child output failed", {"error", std::strerror(errno)});
      break;
    }
    if (ready == 0) continue;
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      TOLV_WARN(kTarget, "reading child output failed", {"error", std::strerror(errno)});
      break;
    }
    // Zero bytes mean that every writer has closed its end of the pipe.
    if (n == 0) break;
    collected.append(buffer, static_cast<std::size_t>(n));
    // Tested after appending, so exactly cap bytes are accepted and the buffer can exceed the cap
    // by at most one chunk. The reader just raises the flag; killing the child is left to run.
    if (collected.size() > cap) {
      shared.cap_exceeded.store(true);
      break;
    }
  }
  ::close(fd);
  return collected;
}

// Builds "NAME=value" strings with one entry per name. The map holds the values and order keeps
// the sequence of first appearance. For a name repeated in the inherited environment the first
// value stays; among spec.env entries the last one wins, and an overridden name keeps its old
// position.
std::vector<std::string> child_environment(const ProcessSpec& spec) {
  std::map<std::string, std::string> env;
  std::vector<std::string> order;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    // Entries without "=" or with an empty name are dropped.
    if (eq == std::string::npos || eq == 0) continue;
    auto name = entry.substr(0, eq);
    if (env.emplace(name, entry.substr(eq + 1)).second) order.push_back(name);
  }
  for (const auto& [name, value] : spec.env) {
    if (env.insert_or_assign(name, value).second) order.push_back(name);
  }
  std::vector<std::string> out;
  out.reserve(order.size());
  for (const auto& name : order) out.push_back(name + "=" + env[name]);
  return out;
}

std::string join_redacted(const std::vector<std::string>& args) {
  const std::vector<std::string> shown = log::redact_arguments(args);
  std::string out = "[";
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (i) out += ", ";
    out += '"' + shown[i] + '"';
  }
  return out + "]";
}

std::string millis(Clock::duration d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) + "ms";
}

// Ties a job slot to a scope, so each return path of run gives it back. It holds a reference, so
// the semaphore must outlive it.
class SlotGuard {
 public:
  explicit SlotGuard(JobSemaphore& slots) : slots_(slots) { slots_.acquire(); }
  ~SlotGuard() { slots_.release(); }
  SlotGuard(const SlotGuard&) = delete;
  SlotGuard& operator=(const SlotGuard&) = delete;

 private:
  JobSemaphore& slots_;
};

}  // namespace

void JobSemaphore::acquire() {
  std::unique_lock lock(mutex_);
  // The predicate is tested under the lock, which covers spurious wake-ups and a slot taken by
  // another thread first.
  available_.wait(lock, [&] { return free_ > 0; });
  --free_;
}

void JobSemaphore::release() {
  {
    std::lock_guard lock(mutex_);
    ++free_;
  }
  // Notifying after the lock is released spares the woken thread from blocking on the mutex at
  // once.
  available_.notify_one();
}

std::string ChildStatus::debug() const {
  switch (kind) {
    case Kind::Exited: return "Exited(" + std::to_string(code) + ")";
    case Kind::Signaled: return "Signaled";
    case Kind::TimedOut: return "TimedOut";
  }
  return "Exited";
}

std::chrono::nanoseconds timeout_from_secs(std::uint64_t seconds) {
  // The limit is 9223372036 seconds; one more would overflow 64-bit nanoseconds, so larger values
  // become the maximum.
  constexpr auto kMaxSeconds = static_cast<std::uint64_t>(std::chrono::nanoseconds::max().count() / 1000000000);
  if (seconds > kMaxSeconds) return std::chrono::nanoseconds::max();
  return std::chrono::seconds(static_cast<std::int64_t>(seconds));
}

std::size_t available_jobs() {
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

// jobs_ is declared before slots_ and so is initialised first, which lets the semaphore use the
// corrected count. Copies of a Runner share one semaphore and therefore one set of slots.
Runner::Runner(std::size_t jobs)
    : jobs_(jobs == 0 ? 1 : jobs), slots_(std::make_shared<JobSemaphore>(jobs_)) {
  TOLV_DEBUG(kTarget, "exec runner created", {"jobs", jobs_});
}

ExecResult<ExecOutcome> Runner::run(const ProcessSpec& spec) const {
  const std::string display = spec.program.display();
  // Inert unless INFO is enabled for the target.
  log::Span span(log::Level::Info, kTarget, "exec.spawn", {{"program", display}});
  auto entered = span.enter();

  // No allowlist admits everything, whereas an empty one refuses every sibling and named program.
  if (allowlist_ && spec.program.checked_against_allowlist()) {
    bool allowed = false;
    for (const auto& name : *allowlist_) allowed = allowed || name == spec.program.value();
    if (!allowed) {
      TOLV_WARN(kTarget, "program not on allowlist", {"program", display});
      return base::fail(ExecError::not_allowed(spec.program.value()));
    }
  }

  auto exe = resolve_program(spec.program);
  if (!exe) {
    TOLV_WARN(kTarget, "resolve failed", {"error", exe.error().display()});
    return base::fail(std::move(exe).error());
  }

  // Taken after the allowlist and the lookup, so a refused run does not wait for a slot. It is
  // held until run returns, including the time spent draining pipes.
  SlotGuard slot(*slots_);

  platform::SpawnRequest request;
  request.program = *exe;
  request.arguments = spec.args;
  request.environment = child_environment(spec);
  request.working_dir = spec.cwd;
  request.capture = spec.capture;

  // The clock starts once the slot is held, so queueing does not use up the time-out.
  const auto started = Clock::now();
  auto child = platform::spawn(request);
  if (!child) return base::fail(ExecError::spawn(child.error().message));
  TOLV_DEBUG(kTarget, "spawned", {"exe", exe->string()}, {"args", join_redacted(spec.args)},
             {"pid", static_cast<std::int64_t>(child->pid())});

  auto shared = std::make_shared<RunShared>();
  std::optional<std::thread> out_reader, err_reader;
  std::string out_bytes, err_bytes;
  // Each pipe has its own thread: read one after the other, a child blocked on the full second
  // pipe would never finish the first. Without capture both texts stay empty.
  if (spec.capture) {
    int out_fd = child->release_stdout();
    int err_fd = child->release_stderr();
    const auto cap = output_cap_;
    out_reader.emplace([&out_bytes, out_fd, shared, cap] { out_bytes = read_child_stream(out_fd, *shared, cap); });
    err_reader.emplace([&err_bytes, err_fd, shared, cap] { err_bytes = read_child_stream(err_fd, *shared, cap); });
  }
  // Readers are always joined, with a bounded drain once the child is gone, so no thread
  // outlives the run.
  auto join_readers = [&] {
    // Must be set before joining, or a reader whose pipe is still held open would keep join
    // waiting.
    shared->abandon_at.store(now_ns() + std::chrono::duration_cast<std::chrono::nanoseconds>(drain_grace_).count());
    if (out_reader) out_reader->join();
    if (err_reader) err_reader->join();
  };
  auto fail_wait = [&](const base::CodedError& error) {
    child->kill_group();
    join_readers();
    return base::fail(ExecError::wait(error.message));
  };

  ChildStatus status;
  while (true) {
    if (shared->cap_exceeded.load()) {
      child->kill_group();
      auto reaped = child->wait();
      if (!reaped) return fail_wait(reaped.error());
      status.kind = ChildStatus::Kind::Signaled;
      break;
    }
    if (auto done = child->try_wait()) {
      status.kind = ChildStatus::Kind::Exited;
      // An end of another kind is also reported as Exited, with 128 added: a value of 9 gives 137.
      // In this loop Signaled is set just for a child killed over the cap.
      status.code = done->kind == platform::ExitStatus::Kind::Exited ? done->value : 128 + done->value;
      break;
    }
    // Tested after try_wait, so a child found finished on the same pass counts as exited even if
    // its time is up. A time-out is no error: the caller gets an outcome with status TimedOut and
    // the output read so far.
    if (Clock::now() - started >= spec.timeout) {
      TOLV_WARN(kTarget, "timeout; killing process group", {"pid", static_cast<std::int64_t>(child->pid())},
                {"timeout", millis(spec.timeout)});
      child->kill_group();
      auto reaped = child->wait();
      if (!reaped) return fail_wait(reaped.error());
      status.kind = ChildStatus::Kind::TimedOut;
      break;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  // Measured before the join, so the drain is not counted as running time.
  const auto duration = Clock::now() - started;

  // A child that ended on its own may have left members of its group holding the pipes;
  // after a kill the whole group is gone already.
  join_readers();
  // Tested again because a reader may pass the cap while draining, after the loop saw a normal
  // exit. The whole outcome is then replaced by the error.
  if (shared->cap_exceeded.load()) {
    TOLV_WARN(kTarget, "output cap exceeded; child killed", {"program", display}, {"cap", output_cap_});
    return base::fail(ExecError::output_cap(output_cap_));
  }

  ExecOutcome outcome;
  // Redaction works on the decoded text, so decoding comes first on both streams.
  outcome.stdout_text = decode_utf8_lossy(std::move(out_bytes));
  if (spec.redact_stdout) outcome.stdout_text = log::redact_secrets(std::move(outcome.stdout_text));
  outcome.stderr_text = log::redact_secrets(decode_utf8_lossy(std::move(err_bytes)));
  outcome.status = status;
  outcome.started = started;
  outcome.duration = duration;
  TOLV_INFO(kTarget, "exec finished", {"program", display}, {"status", status.debug()},
            {"duration", millis(duration)});
  return outcome;
}

}  // namespace tolv::exec
