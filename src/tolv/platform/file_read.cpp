/*
 * Reads one regular file into a string, refusing to keep more than a given number of bytes. The
 * path version forwards to the one relative to a directory, which opens the file, checks its type
 * and size on the open descriptor, then reads to the end or to one byte past the limit. Exceeding
 * the limit is a successful result with a flag set, while system failures come back as error
 * codes.
 */
#include "tolv/platform/file_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tolv::platform {
namespace {

// Closes its descriptor on every return path. It accepts a negative value, so the result of a
// failed open can be wrapped first and tested afterwards; copying is barred because two owners
// would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Must be called straight after the failing call, before anything else can change errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

base::Result<BoundedRead, std::error_code> read_file_bounded(const std::filesystem::path& path,
                                                             std::uint64_t limit) {
  return read_file_bounded_at(AT_FDCWD, path.c_str(), limit);
}

base::Result<BoundedRead, std::error_code> read_file_bounded_at(int dir_fd, const char* path, std::uint64_t limit) {
  // O_NOFOLLOW guards the last component only; links in earlier directories are still followed.
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer.
  Fd fd(::openat(dir_fd, path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) return base::fail(last_error());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return base::fail(last_error());
  // O_NONBLOCK has no effect on a regular file.
  if (S_ISDIR(st.st_mode)) return base::fail(std::make_error_code(std::errc::is_a_directory));
  if (!S_ISREG(st.st_mode)) return base::fail(std::make_error_code(std::errc::invalid_argument));

  BoundedRead out;
  out.size = static_cast<std::uint64_t>(st.st_size);
  if (out.size > limit) {
    out.over_limit = true;
    return out;
  }
  // Read up to one byte past the limit so that growth after the fstat is noticed.
  const std::uint64_t want = limit == kNoReadLimit ? limit : limit + 1;
  std::string& bytes = out.bytes;
  // The spare byte lets end of file show without growing the buffer: for 100 bytes the buffer is
  // 101, the first read can take 100, and the next has room for 1 and returns 0.
  bytes.resize(static_cast<std::size_t>(out.size) + 1);
  std::uint64_t have = 0;
  while (have < want) {
    if (have == bytes.size()) bytes.resize(bytes.size() * 2 + 4096);
    // Both differences are above zero here, so a read of 0 bytes can only mean end of file.
    std::uint64_t room = std::min<std::uint64_t>(bytes.size() - have, want - have);
    ssize_t n = ::read(fd.get(), bytes.data() + have, static_cast<std::size_t>(room));
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::fail(last_error());
    }
    if (n == 0) break;
    have += static_cast<std::uint64_t>(n);
  }
  if (have > limit) {
    out.over_limit = true;
    // Reading stopped at limit + 1, so this is the least size known, not the full size of the
    // grown file.
    out.size = std::max<std::uint64_t>(out.size, have);
    out.bytes.clear();
    out.bytes.shrink_to_fit();
    return out;
  }
  // Drops the unused tail, also when the file shrank after the fstat.
  bytes.resize(static_cast<std::size_t>(have));
  out.size = have;
  return out;
}

}  // namespace tolv::platform
