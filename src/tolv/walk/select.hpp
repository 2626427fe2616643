// tolv-walk: matching a selector against a file.
//
// Matching yields a `SelectorMatch`: the (specificity, level) entries by which the
// selector names the file, level 2 when it names the file fully and 1 when part of
// the selector (a QUALNAME, `kind`, `attr`) is left to be decided per code unit. An
// empty match means the selector does not pick the file. Binding selects the files
// named by clause selectors with `select_files`; owner resolution (owner.hpp) ranks
// the entries of owns-selectors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tolv/walk/lang_tag.hpp"
#include "tolv/walk/selector/parse.hpp"
#include "tolv/walk/specificity.hpp"

namespace tolv::walk {

inline constexpr std::uint8_t kPartialMatch = 1;
inline constexpr std::uint8_t kFullMatch = 2;

struct MatchEntry {
  Specificity specificity;
  std::uint8_t level = kFullMatch;  // 1 partial, 2 full; never 0
  friend bool operator==(const MatchEntry&, const MatchEntry&) = default;
};

class SelectorMatch {
 public:
  SelectorMatch() = default;

  // One entry, or no match when `level` is 0.
  static SelectorMatch single(std::uint8_t level, Specificity specificity);
  // Sorted by specificity then level, without repeats and without entries that
  // another entry dominates (greater specificity at a level not below, or the same
  // specificity at a higher level).
  static SelectorMatch normalize(std::vector<MatchEntry> entries);

  // The greatest level of the entries; 0 for no match.
  std::uint8_t level() const;
  bool empty() const { return entries_.empty(); }
  const std::vector<MatchEntry>& entries() const { return entries_; }
  // Hands the entries over, leaving the match empty.
  std::vector<MatchEntry> release() && { return std::move(entries_); }

 private:
  std::vector<MatchEntry> entries_;
};

struct MatchTarget {
  std::string_view path;  // repository-relative, "/" separated
  LangTag lang;
  // True: the file itself is a unit with an empty qualified name. False: a QUALNAME is
  // left to be decided per unit (a partial match).
  bool whole_file = false;
};

SelectorMatch match_selector(const Selector& selector, const MatchTarget& target);

// The literal leads (`SelectorGlob::literal_lead`) of the paths `selector` can match: it
// matches only at a lead or under it. Nothing when it can match any path: a glob gives
// one lead per alternative unless one is empty; an all-of, those of the operand with the
// fewest (a path must match each); an any-of, all of its operands' (a path matches one);
// a negation or a language, kind or attribute predicate, nothing.
std::optional<std::vector<std::string>> literal_leads(const Selector& selector);

struct SelectedFile {
  std::string path;
  bool partial = false;  // the best level for the file was 1
  friend bool operator==(const SelectedFile&, const SelectedFile&) = default;
};

namespace detail {
void log_file_selection(const Selector& selector, std::size_t selected);
}

// The files the selector picks, in the order given. `files` holds records with a
// `path` text and a `lang` LangTag (the walk's files).
template <class Files>
std::vector<SelectedFile> select_files(const Selector& selector, const Files& files) {
  std::vector<SelectedFile> out;
  for (const auto& file : files) {
    const std::uint8_t level =
        match_selector(selector, MatchTarget{file.path, file.lang, false}).level();
    if (level > 0) out.push_back(SelectedFile{std::string(file.path), level == kPartialMatch});
  }
  detail::log_file_selection(selector, out.size());
  return out;
}

}  // namespace tolv::walk
