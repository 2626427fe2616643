#include "tolv/config/replace_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace tolv::config {

using tolv::base::fail;

namespace {

std::atomic<unsigned long long> g_counter{0};

std::string system_error(int code) { return std::strerror(code); }

}  // namespace

tolv::base::Result<void, std::string> replace_file_atomically(const std::filesystem::path& target,
                                                              std::string_view content) {
  struct stat existing {};
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  const std::filesystem::path temporary =
      target.parent_path() / (target.filename().string() + ".nerl-" + std::to_string(::getpid()) +
                              "-" + std::to_string(g_counter.fetch_add(1)) + ".tmp");

  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return fail(system_error(errno));
  auto abandon = [&](int code) {
    ::close(fd);
    ::unlink(temporary.c_str());
    return fail(system_error(code));
  };
  if (exists && ::fchmod(fd, existing.st_mode & 07777) != 0) return abandon(errno);
  std::size_t written = 0;
  while (written < content.size()) {
    ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(errno);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return abandon(errno);
  if (::close(fd) != 0) {
    int code = errno;
    ::unlink(temporary.c_str());
    return fail(system_error(code));
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    int code = errno;
    ::unlink(temporary.c_str());
    return fail(system_error(code));
  }
  // Make the rename itself durable; a failure here does not undo the replacement.
  std::filesystem::path directory = target.parent_path();
  if (directory.empty()) directory = ".";
  int dir_fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return {};
}

}  // namespace tolv::config
