/*
 * Starts child processes and tracks them until they are reaped. `spawn` prepares the pipes, file
 * actions, attributes and argument arrays, starts the program, and hands the pid and the read ends
 * to a `ChildProcess`. That object owns the descriptors and remembers the exit status once waitpid
 * has delivered it, which both waiting methods and `kill_group` consult. A caller that captures
 * output has to drain the pipes, since a child blocked on a full pipe does not end.
 */
#include "tolv/platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace tolv::platform {
namespace {

// Takes the error number as an argument because posix_spawn returns its error instead of setting
// errno.
base::CodedError spawn_error(const std::string& what, int err) {
  return {"E-EXEC-SPAWN", what + ": " + std::strerror(err)};
}

// waitpid is called without WUNTRACED or WCONTINUED, so only ended children arrive here and two
// cases suffice.
ExitStatus decode(int raw) {
  if (WIFSIGNALED(raw)) return {ExitStatus::Kind::Signalled, WTERMSIG(raw)};
  return {ExitStatus::Kind::Exited, WEXITSTATUS(raw)};
}

// Resetting to -1 makes a second call on the same variable harmless, which `spawn` relies on in
// its failure path.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), out_fd_(other.out_fd_), err_fd_(other.err_fd_), status_(other.status_) {
  // The source gives up its pid and descriptors, so its destructor closes nothing that now belongs
  // here.
  other.pid_ = -1;
  other.out_fd_ = other.err_fd_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The pipe ends held so far are closed before they are overwritten; otherwise they would leak.
    close_fds();
    pid_ = other.pid_;
    out_fd_ = other.out_fd_;
    err_fd_ = other.err_fd_;
    status_ = other.status_;
    other.pid_ = -1;
    other.out_fd_ = other.err_fd_ = -1;
  }
  return *this;
}

ChildProcess::~ChildProcess() { close_fds(); }

void ChildProcess::close_fds() {
  close_fd(out_fd_);
  close_fd(err_fd_);
}

int ChildProcess::release_stdout() { return std::exchange(out_fd_, -1); }
int ChildProcess::release_stderr() { return std::exchange(err_fd_, -1); }

base::Result<ExitStatus, base::CodedError> ChildProcess::wait() {
  // A reaped pid may be reused by the system, so waitpid must not be asked about it again.
  if (status_) return *status_;
  int raw = 0;
  while (::waitpid(pid_, &raw, 0) < 0) {
    if (errno != EINTR) return base::fail(base::CodedError{"E-EXEC-WAIT", std::strerror(errno)});
  }
  status_ = decode(raw);
  return *status_;
}

std::optional<ExitStatus> ChildProcess::try_wait() {
  if (status_) return status_;
  int raw = 0;
  pid_t r = ::waitpid(pid_, &raw, WNOHANG);
  // While the child runs waitpid returns 0, the status stays empty and a later call asks again.
  if (r == pid_) status_ = decode(raw);
  return status_;
}

void ChildProcess::kill_group() {
  // A negative pid addresses the whole group, whose id equals the child's pid because `spawn` sets
  // it so. Nothing is sent once the status is known, since the number may then belong to others;
  // kill before waiting.
  if (pid_ > 0 && !status_) ::kill(-pid_, SIGKILL);
}

base::Result<ChildProcess, base::CodedError> spawn(const SpawnRequest& request) {
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  auto close_all = [&] {
    for (int* fd : {&out_pipe[0], &out_pipe[1], &err_pipe[0], &err_pipe[1]}) close_fd(*fd);
  };
  if (request.capture) {
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
      // Saved first, because the closes that follow may change errno.
      int err = errno;
      close_all();
      return base::fail(spawn_error("cannot create pipes", err));
    }
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (request.capture) {
    // The copies made by dup2 stay open across exec, while the original pipe ends vanish there
    // through O_CLOEXEC.
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  }
  if (request.working_dir) {
    // The directory changes before exec, so a relative program path is resolved against the
    // working directory given here.
    posix_spawn_file_actions_addchdir_np(&actions, request.working_dir->c_str());
  }

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // Group 0 means a new group whose id is the child's own pid.
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none;
  sigemptyset(&none);
  // The child starts with no signal blocked, whatever mask the calling thread has.
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, so SIGPIPE is put back to its default.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);

  std::string program = request.program.string();
  std::vector<char*> argv;
  argv.push_back(program.data());
  // argv needs writable char pointers, hence the copy. The pointers lead into these strings, so
  // `args` must stay unchanged until posix_spawn returns; the same holds for `env_storage`.
  std::vector<std::string> args = request.arguments;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_storage;
  std::vector<char*> envp;
  char** env = environ;
  if (request.environment) {
    env_storage = *request.environment;
    for (auto& e : env_storage) envp.push_back(e.data());
    envp.push_back(nullptr);
    env = envp.data();
  }

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), env);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent has to drop its write ends, or a reader of the pipes would never see end of file.
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);
  if (rc != 0) {
    close_all();
    return base::fail(spawn_error("cannot start " + program, rc));
  }
  return ChildProcess(pid, out_pipe[0], err_pipe[0]);
}

}  // namespace tolv::platform
