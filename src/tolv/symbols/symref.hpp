// tolv-symbols: symbol references, the text by which the system names a whole file
// ("src/lib.rs"), a code symbol inside a file ("src/lib.rs::engine.Runner.run") or an
// anchor in a document ("docs/guide.md#intro").
//
// Directives carry them as arguments, the binding resolves them to units, the lock file
// keys acknowledged symbols by them and the symbol view gives every unit one. Printing
// a parsed reference gives back exactly the text it was parsed from; the parser never
// trims or repairs.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tolv/base/result.hpp"

namespace tolv::symbols {

class Symref {
 public:
  enum class Kind : std::uint8_t { Path, Code, Anchor };

  // The path reference of the empty path; a placeholder until assigned.
  Symref() : kind_(Kind::Path) {}
  static Symref path(std::string path);
  // `segments` must not be empty.
  static Symref code(std::string path, std::vector<std::string> segments);
  static Symref anchor(std::string path, std::string slug);

  Kind kind() const { return kind_; }
  bool is_path() const { return kind_ == Kind::Path; }
  bool is_code() const { return kind_ == Kind::Code; }
  bool is_anchor() const { return kind_ == Kind::Anchor; }
  const std::string& file() const { return path_; }
  // The name segments of a code reference; empty otherwise.
  const std::vector<std::string>& segments() const { return segments_; }
  // The slug of an anchor; empty otherwise.
  const std::string& slug() const { return slug_; }

  // "path", "path::a.b" or "path#slug".
  std::string text() const;
  void append_to(std::string& out) const;
  // `text() == text`, without building the text.
  bool text_equals(std::string_view text) const;

  friend bool operator==(const Symref&, const Symref&) = default;
  friend auto operator<=>(const Symref&, const Symref&) = default;

 private:
  Symref(Kind kind, std::string path) : kind_(kind), path_(std::move(path)) {}
  Kind kind_;
  std::string path_;
  std::vector<std::string> segments_;
  std::string slug_;
};

struct SymrefError {
  enum class Kind : std::uint8_t { Path, Segment, Slug };
  Kind kind;
  // The path part, the whole text after "::", or the slug.
  std::string text;

  // "symref path is empty or contains whitespace: {}", ...
  std::string message() const;
  friend bool operator==(const SymrefError&, const SymrefError&) = default;
};

// "::" is looked for before "#": a code reference whose segments hold "#" stays a code
// reference. Segments split at "." outside square brackets.
base::Result<Symref, SymrefError> parse_symref(std::string_view text);

// True when `text` is empty or holds a Unicode White_Space character.
bool is_bad_symref_part(std::string_view text);

// True when `parse_symref` reads `text`, written as one name segment among others, back
// as that one segment: it is not bad, every "[" is closed, and no "." lies outside
// square brackets.
bool is_whole_symref_segment(std::string_view text);

// `text` made a whole segment, for names that come from source text as it is: a run of
// white space becomes "-" between two word characters (so `dyn X` reads `dyn-X`, a "-"
// no Rust, Python or C# name holds) and is dropped elsewhere (`(A, B)` reads `(A,B)`),
// a "." outside square brackets becomes "-", every "[" left open is closed at the end,
// and the empty text becomes "-". A whole segment is returned unchanged.
std::string whole_symref_segment(std::string_view text);

// `text`, a reference written before names were made whole segments, with the white
// space of its name segments replaced as `whole_symref_segment` replaces it; nothing
// when `text` holds no such white space. Lock entries recorded under the old text of a
// unit are found by it.
std::optional<std::string> whole_segments_of_old_symref(std::string_view text);

struct SymrefHash {
  std::size_t operator()(const Symref& s) const noexcept;
};

}  // namespace tolv::symbols
