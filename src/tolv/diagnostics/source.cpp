/*
 * Maps file ids to a path and a shared source text. Both queries go through `find`, and an id that
 * was not registered yields nullopt or nullptr.
 */
#include "tolv/diagnostics/source.hpp"

#include "tolv/log/event.hpp"

namespace tolv::diagnostics {

void SourceRegistry::register_source(text::FileId file, std::string_view path, text::SharedSource source) {
  TOLV_DEBUG("tolv_diagnostics::source", "source registered", {"file", file.to_string()}, {"path", path});
  entries_.insert_or_assign(file, Entry{std::string(path), std::move(source)});
}

const SourceRegistry::Entry* SourceRegistry::find(text::FileId file) const {
  const auto it = entries_.find(file);
  return it == entries_.end() ? nullptr : &it->second;
}

std::optional<std::string_view> SourceRegistry::path(text::FileId file) const {
  const Entry* e = find(file);
  if (e == nullptr) return std::nullopt;
  // The view borrows the stored string, so registering the same file again can leave it dangling.
  return std::string_view(e->path);
}

const text::SourceText* SourceRegistry::line_index(text::FileId file) const {
  const Entry* e = find(file);
  return e == nullptr ? nullptr : e->source.get();
}

}  // namespace tolv::diagnostics
