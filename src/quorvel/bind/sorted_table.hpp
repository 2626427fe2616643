// quorvel-bind: values by a text key, held as one vector in key order.
//
// The live symbols and the owned units are keyed by identity, a few hundred thousand of
// them on a large walk, built once in key order and only read afterwards. A sorted
// vector holds each entry in place, where a tree gives each one a node of its own (about
// 50 bytes more, and one allocation, per entry), and is found by a binary search.
#pragma once

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "tolv/base/shared_text.hpp"

namespace quorvel::bind {

template <class V>
class SortedTable {
 public:
  using key_type = tolv::base::SharedText;
  using mapped_type = V;
  using value_type = std::pair<tolv::base::SharedText, V>;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  SortedTable() = default;
  // `entries` must ascend by key, each key once.
  explicit SortedTable(std::vector<value_type> entries) : entries_(std::move(entries)) {}
  // From entries in any order; of entries with one key the last stays.
  static SortedTable of(std::vector<value_type> entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const value_type& a, const value_type& b) { return a.first < b.first; });
    std::vector<value_type> kept;
    kept.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i + 1 < entries.size() && entries[i + 1].first == entries[i].first) continue;
      kept.push_back(std::move(entries[i]));
    }
    return SortedTable(std::move(kept));
  }

  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  const_iterator find(std::string_view key) const {
    const auto at = std::lower_bound(entries_.begin(), entries_.end(), key, before);
    return at != entries_.end() && at->first == key ? at : entries_.end();
  }
  bool contains(std::string_view key) const { return find(key) != end(); }
  std::size_t count(std::string_view key) const { return contains(key) ? 1 : 0; }
  // Throws std::out_of_range when no entry has the key.
  const V& at(std::string_view key) const {
    const auto found = find(key);
    if (found == end()) throw std::out_of_range("no entry under this key");
    return found->second;
  }
  V& at(std::string_view key) {
    const auto found = lower(key);
    if (found == entries_.end() || found->first != key) throw std::out_of_range("no entry under this key");
    return found->second;
  }

  // Single changes keep the order by moving the entries after the place, as a tree's
  // would not need to: for small tables; the binding builds its tables whole.
  // As a map's: adds the entry unless one has the key; the entry under the key, and
  // whether it was added.
  std::pair<const_iterator, bool> emplace(std::string_view key, V value) {
    const auto at = lower(key);
    if (at != entries_.end() && at->first == key) return {at, false};
    return {entries_.insert(at, value_type(tolv::base::SharedText(key), std::move(value))), true};
  }
  std::pair<const_iterator, bool> insert_or_assign(std::string_view key, V value) {
    const auto at = lower(key);
    if (at != entries_.end() && at->first == key) {
      at->second = std::move(value);
      return {at, false};
    }
    return {entries_.insert(at, value_type(tolv::base::SharedText(key), std::move(value))), true};
  }
  // The value under `key`, a default one added when there is none.
  V& operator[](std::string_view key) {
    const auto at = lower(key);
    if (at != entries_.end() && at->first == key) return at->second;
    return entries_.insert(at, value_type(tolv::base::SharedText(key), V{}))->second;
  }
  // How many entries were removed: 0 or 1.
  std::size_t erase(std::string_view key) {
    const auto at = lower(key);
    if (at == entries_.end() || at->first != key) return 0;
    entries_.erase(at);
    return 1;
  }

  // Takes the entries out, leaving the table empty: for a caller that frees them where
  // it likes.
  std::vector<value_type> release() && { return std::exchange(entries_, {}); }

  bool operator==(const SortedTable&) const = default;

 private:
  static bool before(const value_type& entry, std::string_view key) { return entry.first < key; }
  typename std::vector<value_type>::iterator lower(std::string_view key) {
    return std::lower_bound(entries_.begin(), entries_.end(), key, before);
  }

  std::vector<value_type> entries_;  // ascending by key, each key once
};

}  // namespace quorvel::bind
