// tolv-text: interned file paths and spans.
//
// A `FileTable` gives every distinct path a 32-bit `FileId`, issued 0, 1, 2, ... in
// first-seen order. Paths are compared as raw bytes (a/b and a\b are two files). An id
// means something only in the table that issued it; a component that moves a span to
// another table interns the path there again. A table is used by one thread at a time.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tolv/text/size.hpp"

namespace tolv::text {

class FileId {
 public:
  constexpr FileId() = default;
  constexpr explicit FileId(std::uint32_t index) : index_(index) {}

  constexpr std::uint32_t index() const { return index_; }
  // "file#7"
  std::string to_string() const;

  friend bool operator==(FileId, FileId) = default;
  friend auto operator<=>(FileId, FileId) = default;

 private:
  std::uint32_t index_ = 0;
};

// A location in a file: the span of a finding or directive, the target of a fix edit.
struct Span {
  FileId file;
  TextRange range;

  friend bool operator==(const Span&, const Span&) = default;
};

class FileTable {
 public:
  FileTable() = default;

  // The id of `path`, issuing the next one when the path is new. Stops the program with
  // "too many files interned" when 2^32 ids have been issued.
  FileId intern_file(std::string_view path);
  // The id of `path` when it has been interned; the table is unchanged.
  std::optional<FileId> find(std::string_view path) const;
  // The path of an id this table issued; nothing for any other id.
  std::optional<std::string_view> path(FileId id) const;
  // Every path in id order.
  const std::vector<std::string>& paths() const { return paths_; }
  std::size_t size() const { return paths_.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::vector<std::string> paths_;
  std::unordered_map<std::string, std::uint32_t, Hash, std::equal_to<>> ids_;
};

}  // namespace tolv::text

template <>
struct std::hash<tolv::text::FileId> {
  std::size_t operator()(tolv::text::FileId id) const noexcept {
    return std::hash<std::uint32_t>{}(id.index());
  }
};
