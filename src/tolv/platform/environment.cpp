/*
 * Answers questions about the running process, its user and its files through thin wrappers over
 * POSIX calls and std::filesystem. The functions share no state, and a failed call becomes nullopt
 * or false, so the reason is not passed on.
 */
#include "tolv/platform/environment.hpp"

#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace tolv::platform {

std::optional<std::string> get_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::filesystem::path> current_dir() {
  std::error_code ec;
  auto path = std::filesystem::current_path(ec);
  if (ec) return std::nullopt;
  return path;
}

std::optional<std::filesystem::path> home_dir() {
  // An empty HOME counts as unset and falls through to the password database.
  if (auto home = get_env("HOME"); home && !home->empty()) return std::filesystem::path(*home);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it knows no limit, hence the fallback size. The strings of `entry` point
  // into this buffer, so it must outlive the building of the path.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r also returns 0 when the user has no entry; only a null `found` tells that case
  // apart.
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && *found->pw_dir) {
    return std::filesystem::path(found->pw_dir);
  }
  return std::nullopt;
}

bool is_terminal(Stream stream) {
  return isatty(stream == Stream::Stdout ? STDOUT_FILENO : STDERR_FILENO) == 1;
}

std::optional<std::filesystem::path> current_exe() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return path;
}

bool owned_by_current_user(const std::filesystem::path& path) {
  struct stat st{};
  // stat follows symbolic links, so the owner of a link's target is what counts.
  if (::stat(path.c_str(), &st) != 0) return false;
  return st.st_uid == geteuid();
}

bool is_executable_file(const std::filesystem::path& path) {
  struct stat st{};
  // Directories can pass the X_OK test too, where it means search permission, so they are ruled
  // out first.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

bool random_bytes(void* out, std::size_t size) {
  auto* p = static_cast<unsigned char*>(out);
  while (size > 0) {
    // getrandom may deliver fewer bytes than asked; the loop then continues with the remainder.
    ssize_t n = getrandom(p, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace tolv::platform
