// Child processes over posix_spawn: each child leads its own process group so that a
// time-out can end it together with anything it started. Standard input is /dev/null;
// standard output and error are pipes when captured, else inherited.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tolv/base/error.hpp"
#include "tolv/base/result.hpp"

namespace tolv::platform {

struct SpawnRequest {
  std::filesystem::path program;      // an absolute or relative path; no search is done
  std::vector<std::string> arguments; // without the program name
  // Full environment as NAME=VALUE; nullopt inherits this process's environment.
  std::optional<std::vector<std::string>> environment;
  std::optional<std::filesystem::path> working_dir;
  bool capture = true;
};

struct ExitStatus {
  enum class Kind { Exited, Signalled };
  Kind kind = Kind::Exited;
  int value = 0;  // exit code or signal number
};

// A running child. Owns its pipe ends; the destructor closes them but does not wait:
// call wait() (or kill_group() then wait()) before dropping it.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(pid_t pid, int out_fd, int err_fd) : pid_(pid), out_fd_(out_fd), err_fd_(err_fd) {}
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // Read ends of the captured streams; -1 when not captured or already released.
  int stdout_fd() const { return out_fd_; }
  int stderr_fd() const { return err_fd_; }
  // Hands a pipe end to the caller, who then closes it.
  int release_stdout();
  int release_stderr();

  // Blocks until the child ends.
  base::Result<ExitStatus, base::CodedError> wait();
  // The status if the child has ended, without blocking.
  std::optional<ExitStatus> try_wait();
  // Sends SIGKILL to the child's process group.
  void kill_group();

 private:
  void close_fds();
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::optional<ExitStatus> status_;
};

// Starts the program. Errors carry the code "E-EXEC-SPAWN" and the system's reason.
base::Result<ChildProcess, base::CodedError> spawn(const SpawnRequest& request);

}  // namespace tolv::platform
