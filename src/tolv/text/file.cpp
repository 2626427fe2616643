/*
 * Keeps two structures in step: a map from path to id, and a vector of paths in which an id is the
 * position. Lookup by path goes through the map, lookup by id through the vector.
 */
#include "tolv/text/file.hpp"

#include <cstdio>
#include <cstdlib>
#include <limits>

namespace tolv::text {

std::string FileId::to_string() const { return "file#" + std::to_string(index_); }

void FileTable::reserve(std::size_t paths) {
  paths_.reserve(paths);
  ids_.reserve(paths);
}

FileId FileTable::intern_file(std::string_view path) { return intern_file(path, PathMap<std::uint32_t>::hash_of(path)); }

FileId FileTable::intern_file(std::string_view path, std::size_t hash) {
  if (paths_.size() > std::numeric_limits<std::uint32_t>::max()) {
    if (auto it = ids_.find(path); it != ids_.end()) return FileId(it->second);
    std::fputs("too many files interned\n", stderr);
    std::abort();
  }
  // The id offered is the next free position. A repeated path keeps its first entry, so appending
  // only when fresh keeps `paths_[id]` matched to the map.
  const auto [entry, fresh] = ids_.emplace(path, static_cast<std::uint32_t>(paths_.size()), hash);
  if (fresh) paths_.emplace_back(path);
  return FileId(entry->second);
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
