// tolv-walk: globs over repository paths and the qualified names of code units.
//
// A glob text is PATH or PATH::QUALNAME. PATH is matched against "/"-separated
// repository paths: `**` spans any number of components, `*` any run of characters
// inside one component, `?` one character, `[...]` a character class, and `{a,b}`
// brace alternatives (expanded at compile time, across "/" too). QUALNAME is matched
// against the dot-separated segments of a unit's qualified name, where only `*` and
// `**` are special. Matching is case-sensitive and has no escape character.
//
// Globs are compiled once and then matched many times. Matching allocates nothing
// and runs in time polynomial in the sizes of the glob and the path: a wildcard never
// makes it backtrack further than the last `*` (or `**`) seen, and the number of brace
// alternatives is bounded at compile time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tolv/base/result.hpp"
#include "tolv/walk/specificity.hpp"

namespace tolv::walk {

// An inclusive range of code points inside a character class.
struct CharRange {
  char32_t lo;
  char32_t hi;
  friend bool operator==(const CharRange&, const CharRange&) = default;
};

struct GlobToken {
  enum class Kind : std::uint8_t { Literal, AnyChar, Star, Class };
  Kind kind = Kind::Literal;
  char32_t ch = 0;                // Literal
  bool negated = false;           // Class
  std::vector<CharRange> ranges;  // Class
  friend bool operator==(const GlobToken&, const GlobToken&) = default;
};

// One segment of a compiled glob: `**` (any number of components or name segments,
// none included), or tokens that match exactly one component or name segment.
struct GlobSegment {
  bool any_depth = false;
  std::vector<GlobToken> tokens;
  // The segment as written. When `literal_only`, every token is a Literal and a
  // component matches exactly when its bytes equal `text`.
  std::string text;
  bool literal_only = false;
};

struct GlobError {
  std::string message;
  // Byte offset into the glob text; QUALNAME offsets count from the start of the text.
  std::size_t offset = 0;
  friend bool operator==(const GlobError&, const GlobError&) = default;
};

// Brace expansion stops with an error past this many alternatives.
inline constexpr std::size_t kMaxGlobAlternatives = 1024;

class SelectorGlob {
 public:
  // PATH exactly as written (before brace expansion, trailing "/" included).
  const std::string& path_text() const { return path_text_; }
  // One segment list per brace alternative of PATH, in expansion order; never empty.
  const std::vector<std::vector<GlobSegment>>& alternatives() const { return alternatives_; }
  const std::optional<std::string>& qualname_text() const { return qualname_text_; }
  bool has_qualname() const { return qualname_text_.has_value(); }
  const std::vector<GlobSegment>& qualname() const { return qualname_; }
  const Specificity& specificity() const { return specificity_; }
  // True when the glob names one exact file (and, with a QUALNAME, names without `*`).
  bool literal() const { return literal_; }

  // The leading literal segments of alternative `i`, joined with "/": that alternative
  // matches only this path and paths under it. Empty when it begins otherwise.
  std::string_view literal_lead(std::size_t i) const { return leads_[i].text; }
  // Whether some alternative matches the path (split at "/", empty components kept).
  bool matches_path(std::string_view path) const;
  // Whether QUALNAME matches the given name segments (false without a QUALNAME).
  bool matches_qualname(std::span<const std::string_view> segments) const;
  bool matches_qualname(std::span<const std::string> segments) const;
  // Whether QUALNAME matches the empty name, i.e. every segment of it is `**`. A
  // whole file counts as a unit with an empty qualified name.
  bool qualname_matches_empty() const;

  // QUALNAME split at "." outside square brackets; empty without a QUALNAME.
  std::vector<std::string> qualname_segments() const;
  // "PATH::QUALNAME", or PATH alone.
  std::string source_text() const;

 private:
  friend base::Result<SelectorGlob, GlobError> compile_glob(std::string_view text);

  // The leading literal-only segments of one alternative, joined with "/".
  struct LiteralLead {
    std::size_t segments = 0;
    std::string text;
  };

  std::string path_text_;
  std::vector<std::vector<GlobSegment>> alternatives_;
  std::vector<LiteralLead> leads_;  // one per alternative
  std::optional<std::string> qualname_text_;
  std::vector<GlobSegment> qualname_;
  Specificity specificity_;
  bool literal_ = false;
};

base::Result<SelectorGlob, GlobError> compile_glob(std::string_view text);

// Compiles `pattern` as one PATH segment and tests the whole of `text` against it;
// "/" and "." are ordinary characters. False when the pattern does not compile.
bool glob_matches_text(std::string_view pattern, std::string_view text);

}  // namespace tolv::walk
