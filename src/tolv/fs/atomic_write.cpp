#include "tolv/fs/atomic_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "tolv/log/event.hpp"

namespace tolv::fs {
namespace {

constexpr const char* kTarget = "tolv_fs";
constexpr int kMaxNameAttempts = 64;

std::atomic<std::uint64_t> g_counter{0};

FsError os_failure(const std::filesystem::path& target, int err) {
  return FsError{target, std::strerror(err), std::error_code(err, std::generic_category())};
}

// Syncs the directory holding `target` so that the rename is durable. Best effort.
void sync_parent(const std::filesystem::path& target) {
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::filesystem::path temp_path_for(const std::filesystem::path& target, std::uint64_t pid, std::uint64_t counter) {
  std::filesystem::path out = target;
  out += ".nerl-" + std::to_string(pid) + "-" + std::to_string(counter) + ".tmp";
  return out;
}

bool is_temp_name_for(std::string_view name, std::string_view target_name, std::uint64_t pid) {
  const std::string stem = std::string(target_name) + ".nerl-" + std::to_string(pid) + "-";
  constexpr std::string_view kSuffix = ".tmp";
  if (name.size() <= stem.size() + kSuffix.size() || name.substr(0, stem.size()) != stem ||
      name.substr(name.size() - kSuffix.size()) != kSuffix) {
    return false;
  }
  const std::string_view counter = name.substr(stem.size(), name.size() - stem.size() - kSuffix.size());
  return std::all_of(counter.begin(), counter.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
         (counter.size() == 1 || counter[0] != '0');
}

std::uint64_t peek_temp_counter() { return g_counter.load(); }

base::Result<void, FsError> write_atomic(const std::filesystem::path& target, std::string_view content) {
  const auto pid = static_cast<std::uint64_t>(::getpid());
  std::filesystem::path temp;
  int fd = -1;
  int err = 0;
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    temp = temp_path_for(target, pid, g_counter.fetch_add(1));
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) break;
  }
  if (fd < 0) err = errno;

  auto fail_with = [&](FsError error) -> base::Result<void, FsError> {
    if (fd >= 0) ::close(fd);
    TOLV_WARN(kTarget, "atomic write failed; target untouched", {"path", target.string()},
              {"err", error.detail});
    if (!temp.empty()) ::unlink(temp.c_str());
    return base::fail(std::move(error));
  };
  if (fd < 0) {
    FsError error = os_failure(target, err);
    // A name held by someone else is not ours to remove.
    temp.clear();
    return fail_with(std::move(error));
  }

  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    if (::fchmod(fd, st.st_mode & 07777) != 0) return fail_with(os_failure(target, errno));
  }
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_with(os_failure(target, errno));
    }
    if (n == 0) return fail_with(FsError{target, "failed to write whole buffer", std::make_error_code(std::errc::io_error)});
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail_with(os_failure(target, errno));
  const int close_rc = ::close(fd);
  fd = -1;
  if (close_rc != 0) return fail_with(os_failure(target, errno));
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail_with(os_failure(target, errno));
  sync_parent(target);
  TOLV_DEBUG(kTarget, "atomic write committed", {"path", target.string()}, {"bytes", content.size()});
  return {};
}

}  // namespace tolv::fs
