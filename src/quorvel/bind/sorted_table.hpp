// quorvel-bind: values by a text key, held in key order as runs of sorted vectors.
//
// The live symbols and the owned units are keyed by identity, a few hundred thousand of
// them on a large walk, built once in key order and only read afterwards. Each file's
// entries come sorted in a vector of their own, and the files' key ranges mostly follow
// one another: the table keeps those vectors as its runs, in place, where a tree gave
// each entry a node (about 50 bytes more, and one allocation, per entry) and one long
// vector would be a copy made while the files' vectors are still held. A key is found by
// a binary search over the runs' first keys, then one within its run.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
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
  using Run = std::vector<value_type>;

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = SortedTable::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = const value_type*;
    using reference = const value_type&;

    const_iterator() = default;
    reference operator*() const { return (*run_)[at_]; }
    pointer operator->() const { return &(*run_)[at_]; }
    const_iterator& operator++() {
      if (++at_ == run_->size()) {
        ++run_;
        at_ = 0;
      }
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const const_iterator&) const = default;

   private:
    friend class SortedTable;
    const_iterator(typename std::vector<Run>::const_iterator run, std::size_t at) : run_(run), at_(at) {}
    typename std::vector<Run>::const_iterator run_{};
    std::size_t at_ = 0;
  };

  SortedTable() = default;
  // `entries` must ascend by key, each key once.
  explicit SortedTable(Run entries) {
    if (!entries.empty()) runs_.push_back(std::move(entries));
    count();
  }
  // Each run must ascend, each key once, and every key of a run must lie above those of
  // the runs before it; empty runs are dropped.
  explicit SortedTable(std::vector<Run> runs) : runs_(std::move(runs)) {
    std::erase_if(runs_, [](const Run& run) { return run.empty(); });
    count();
  }
  // From entries in any order; of entries with one key the last stays.
  static SortedTable of(Run entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const value_type& a, const value_type& b) { return a.first < b.first; });
    Run kept;
    kept.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i + 1 < entries.size() && entries[i + 1].first == entries[i].first) continue;
      kept.push_back(std::move(entries[i]));
    }
    return SortedTable(std::move(kept));
  }

  const_iterator begin() const { return const_iterator(runs_.begin(), 0); }
  const_iterator end() const { return const_iterator(runs_.end(), 0); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  const_iterator find(std::string_view key) const {
    const auto run = run_for(runs_, key);
    if (run == runs_.end()) return end();
    const auto at = std::lower_bound(run->begin(), run->end(), key, before);
    if (at == run->end() || at->first != key) return end();
    return const_iterator(run, static_cast<std::size_t>(at - run->begin()));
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
    const auto [run, at] = place(key);
    if (run == runs_.end() || at == run->end() || at->first != key) throw std::out_of_range("no entry under this key");
    return at->second;
  }

  // Single changes keep the order by moving the entries after the place in its run: for
  // small tables; the binding builds its tables whole.
  // As a map's: adds the entry unless one has the key; whether it was added.
  bool emplace(std::string_view key, V value) { return put(key, std::move(value), false); }
  // Adds the entry, or replaces the value under its key; whether it was added.
  bool insert_or_assign(std::string_view key, V value) { return put(key, std::move(value), true); }
  // The value under `key`, a default one added when there is none.
  V& operator[](std::string_view key) {
    if (!contains(key)) put(key, V{}, false);
    return at(key);
  }
  // How many entries were removed: 0 or 1.
  std::size_t erase(std::string_view key) {
    const auto [run, at] = place(key);
    if (run == runs_.end() || at == run->end() || at->first != key) return 0;
    run->erase(at);
    if (run->empty()) runs_.erase(run);
    --size_;
    return 1;
  }

  // Takes the runs out, leaving the table empty: for a caller that frees them where it
  // likes.
  std::vector<Run> release() && {
    size_ = 0;
    return std::exchange(runs_, {});
  }

  // Equal entries in order, however they are split into runs.
  friend bool operator==(const SortedTable& a, const SortedTable& b) {
    return a.size_ == b.size_ && std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  static bool before(const value_type& entry, std::string_view key) { return entry.first < key; }

  // The run that holds `key` if any does: the last whose first key is not above it.
  template <class Runs>
  static auto run_for(Runs& runs, std::string_view key) {
    auto after = std::upper_bound(runs.begin(), runs.end(), key,
                                  [](std::string_view k, const Run& run) { return k < run.front().first; });
    return after == runs.begin() ? runs.end() : after - 1;
  }

  // The run where `key` is or would go, and the place in it.
  std::pair<typename std::vector<Run>::iterator, typename Run::iterator> place(std::string_view key) {
    if (runs_.empty()) return {runs_.end(), {}};
    auto run = run_for(runs_, key);
    if (run == runs_.end()) run = runs_.begin();  // below every run: the first one's front
    return {run, std::lower_bound(run->begin(), run->end(), key, before)};
  }

  bool put(std::string_view key, V value, bool assign) {
    auto [run, at] = place(key);
    if (run == runs_.end()) {
      runs_.emplace_back().emplace_back(tolv::base::SharedText(key), std::move(value));
      ++size_;
      return true;
    }
    if (at != run->end() && at->first == key) {
      if (assign) at->second = std::move(value);
      return false;
    }
    run->insert(at, value_type(tolv::base::SharedText(key), std::move(value)));
    ++size_;
    return true;
  }

  void count() {
    size_ = 0;
    for (const Run& run : runs_) size_ += run.size();
  }

  std::vector<Run> runs_;  // each ascending and not empty, each above the one before
  std::size_t size_ = 0;
};

}  // namespace quorvel::bind
