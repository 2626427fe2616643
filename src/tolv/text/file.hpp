// tolv-text: interned file paths and spans.
//
// A `FileTable` gives every distinct path a 32-bit `FileId`, issued 0, 1, 2, ... in
// first-seen order. Paths are compared as raw bytes (a/b and a\b are two files). An id
// means something only in the table that issued it; a component that moves a span to
// another table interns the path there again. A table is used by one thread at a time.
#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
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

// A map from paths (compared as raw bytes) to values that keeps every key in one block
// of bytes and finds it by open addressing: adding an entry allocates nothing of its
// own. Entries are never removed; a pointer to an entry stays valid until the next
// `emplace` or `reserve`.
template <class V>
class PathMap {
 public:
  struct Entry {
    V second;  // the value (named as a map's element names it)
    std::size_t offset;  // of the key in the block of key bytes
    std::size_t length;
    std::size_t hash;
  };
  using const_iterator = const Entry*;

  PathMap() = default;
  // The entries in order, a repeated key keeping its first value.
  PathMap(std::initializer_list<std::pair<std::string_view, V>> entries) {
    for (const auto& [key, value] : entries) emplace(key, value);
  }

  void reserve(std::size_t entries) {
    entries_.reserve(entries);
    if (entries * 2 > slots_.size()) rehash(entries * 2);
  }
  // The hash every `PathMap` (and `FileTable`) files `key` under: a caller that adds one
  // key to several maps can take it once and pass it on.
  static std::size_t hash_of(std::string_view key) { return std::hash<std::string_view>{}(key); }

  // Adds `key` with `value` unless the key is there; the key's entry, and whether it is
  // new.
  std::pair<const_iterator, bool> emplace(std::string_view key, V value) { return emplace(key, std::move(value), hash_of(key)); }
  // The same with the key's `hash_of`.
  std::pair<const_iterator, bool> emplace(std::string_view key, V value, std::size_t hash) {
    if ((entries_.size() + 1) * 2 > slots_.size()) rehash(std::max<std::size_t>(16, slots_.size() * 2));
    const std::size_t at = probe(key, hash);
    if (slots_[at] != 0) return {&entries_[slots_[at] - 1], false};
    entries_.push_back(Entry{std::move(value), keys_.size(), key.size(), hash});
    keys_.append(key);
    slots_[at] = static_cast<std::uint32_t>(entries_.size());
    return {&entries_.back(), true};
  }
  // The entry of `key`; `end()` when there is none.
  const_iterator find(std::string_view key) const {
    if (slots_.empty()) return end();
    const std::size_t at = probe(key, hash_of(key));
    return slots_[at] == 0 ? end() : &entries_[slots_[at] - 1];
  }
  const_iterator end() const { return nullptr; }
  bool contains(std::string_view key) const { return find(key) != end(); }
  // The value of `key`; throws std::out_of_range when there is none.
  const V& at(std::string_view key) const {
    const_iterator it = find(key);
    if (it == end()) throw std::out_of_range("PathMap::at");
    return it->second;
  }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

 private:
  std::string_view key_of(const Entry& e) const { return std::string_view(keys_).substr(e.offset, e.length); }
  // The slot holding `key`, or the empty slot where it belongs.
  std::size_t probe(std::string_view key, std::size_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      const std::uint32_t slot = slots_[at];
      if (slot == 0) return at;
      const Entry& e = entries_[slot - 1];
      if (e.hash == hash && key_of(e) == key) return at;
    }
  }
  void rehash(std::size_t wanted) {
    std::size_t count = 16;
    while (count < wanted) count *= 2;
    if (count > std::numeric_limits<std::uint32_t>::max()) {
      std::fputs("too many paths in one map\n", stderr);
      std::abort();
    }
    slots_.assign(count, 0);
    const std::size_t mask = count - 1;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      std::size_t at = entries_[i].hash & mask;
      while (slots_[at] != 0) at = (at + 1) & mask;
      slots_[at] = static_cast<std::uint32_t>(i + 1);
    }
  }

  std::string keys_;
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> slots_;  // entry index + 1; 0 is empty
};

class FileTable {
 public:
  FileTable() = default;

  // Room for `paths` paths in all, so that interning them does not grow the table.
  void reserve(std::size_t paths);

  // The id of `path`, issuing the next one when the path is new. Stops the program with
  // "too many files interned" when 2^32 ids have been issued.
  FileId intern_file(std::string_view path);
  // The same with the path's `PathMap::hash_of`.
  FileId intern_file(std::string_view path, std::size_t hash);
  // The id of `path` when it has been interned; the table is unchanged.
  std::optional<FileId> find(std::string_view path) const;
  // The path of an id this table issued; nothing for any other id.
  std::optional<std::string_view> path(FileId id) const;
  // Every path in id order.
  const std::vector<std::string>& paths() const { return paths_; }
  std::size_t size() const { return paths_.size(); }

 private:
  std::vector<std::string> paths_;
  PathMap<std::uint32_t> ids_;
};

}  // namespace tolv::text

template <>
struct std::hash<tolv::text::FileId> {
  std::size_t operator()(tolv::text::FileId id) const noexcept {
    return std::hash<std::uint32_t>{}(id.index());
  }
};
