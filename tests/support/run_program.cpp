/*
 * Starts a program with an adjusted copy of this process's environment and collects its output and
 * exit code. `run_program` does the work, and `run_quorvel` only supplies the binary to it.
 * Failures to start are reported in the result and not thrown.
 */
#include "support/run_program.hpp"

#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

#include "tolv/platform/environment.hpp"
#include "tolv/platform/process.hpp"

// POSIX leaves the declaration of `environ` to the program.
extern char** environ;

namespace tolv::testing {
namespace {

// Drains both pipes until they close, so that neither stream can block the child.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  // `fds[i]` and `sinks[i]` belong together, so both arrays must keep the same order.
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open = 2;
  char buffer[65536];
  while (open > 0) {
    // A signal can interrupt the wait and make `poll` return -1; the loop then asks again.
    if (::poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      // A closed pipe may report only `POLLHUP`, so waiting for `POLLIN` alone could miss the end
      // of the stream.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        // `poll` skips negative descriptors, which lets the other stream go on alone.
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

}  // namespace

ProgramRun run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const RunOptions& options) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    // Splits at the first `=`, so `A=b=c` gives the name `A` and the value `b=c`.
    auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : options.env) {
    if (value) {
      env[name] = *value;
    } else {
      env.erase(name);
    }
  }
  platform::SpawnRequest request;
  request.program = program;
  request.arguments = args;
  request.working_dir = options.cwd;
  // The optional list must exist before the loop fills it, even if no variable is left.
  request.environment.emplace();
  for (const auto& [name, value] : env) request.environment->push_back(name + "=" + value);

  ProgramRun run;
  auto child = platform::spawn(request);
  // The caller sees exit code -1 with the reason in `err`.
  if (!child) {
    run.err = child.error().display();
    return run;
  }
  int out_fd = child->release_stdout();
  int err_fd = child->release_stderr();
  // Must come before `wait`: a child that fills a pipe blocks until someone reads, and would never
  // exit. `drain` also closes both descriptors.
  drain(out_fd, err_fd, run.out, run.err);
  auto status = child->wait();
  // A child ended by a signal keeps the -1.
  if (status && status->kind == platform::ExitStatus::Kind::Exited) run.exit_code = status->value;
  return run;
}

std::filesystem::path quorvel_binary() {
  auto bin = platform::get_env("QUORVEL_BIN");
  return bin ? std::filesystem::path(*bin) : std::filesystem::path("quorvel");
}

ProgramRun run_quorvel(const std::vector<std::string>& args, const RunOptions& options) {
  return run_program(quorvel_binary(), args, options);
}

std::optional<std::filesystem::path> find_on_path(const std::string& name) {
  auto path = platform::get_env("PATH");
  if (!path) return std::nullopt;
  std::stringstream dirs(*path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // Empty entries, which POSIX reads as the current directory, are skipped.
    if (dir.empty()) continue;
    auto candidate = std::filesystem::path(dir) / name;
    if (platform::is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace tolv::testing
