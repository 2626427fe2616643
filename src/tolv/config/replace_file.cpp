/*
 * Passes the replacement on to the file system layer's atomic writer and reduces its error to the
 * detail text, dropping the rest.
 */
#include "tolv/config/replace_file.hpp"

#include "tolv/fs/atomic_write.hpp"

namespace tolv::config {

tolv::base::Result<void, std::string> replace_file_atomically(const std::filesystem::path& target,
                                                              std::string_view content) {
  auto written = tolv::fs::write_atomic(target, content);
  if (!written) return tolv::base::fail(std::move(written).error().detail);
  return {};
}

}  // namespace tolv::config
