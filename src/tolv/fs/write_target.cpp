#include "tolv/fs/write_target.hpp"

#include <sys/stat.h>

#include <system_error>

namespace tolv::fs {

base::Result<std::filesystem::path, std::string> write_target(const std::filesystem::path& root,
                                                              const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  std::error_code ec;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, ec);
  if (ec) return base::fail(ec.message());
  const std::filesystem::path base = std::filesystem::canonical(root, ec);
  if (ec) return base::fail(ec.message());
  const std::filesystem::path relative = resolved.lexically_relative(base);
  if (relative.empty() || *relative.begin() == "..") {
    return base::fail(std::string("refusing to write through a symbolic link that points outside the repository"));
  }
  return resolved;
}

}  // namespace tolv::fs
