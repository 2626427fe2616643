#include "tolv/text/file.hpp"

#include <cstdio>
#include <cstdlib>
#include <limits>

namespace tolv::text {

std::string FileId::to_string() const { return "file#" + std::to_string(index_); }

FileId FileTable::intern_file(std::string_view path) {
  if (auto it = ids_.find(path); it != ids_.end()) return FileId(it->second);
  if (paths_.size() > std::numeric_limits<std::uint32_t>::max()) {
    std::fputs("too many files interned\n", stderr);
    std::abort();
  }
  const auto id = static_cast<std::uint32_t>(paths_.size());
  paths_.emplace_back(path);
  ids_.emplace(std::string(path), id);
  return FileId(id);
}

std::optional<FileId> FileTable::find(std::string_view path) const {
  if (auto it = ids_.find(path); it != ids_.end()) return FileId(it->second);
  return std::nullopt;
}

std::optional<std::string_view> FileTable::path(FileId id) const {
  if (id.index() >= paths_.size()) return std::nullopt;
  return std::string_view(paths_[id.index()]);
}

}  // namespace tolv::text
