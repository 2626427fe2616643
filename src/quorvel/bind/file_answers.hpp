// quorvel-bind: what binding keeps of one folded file once its extraction is freed.
//
// A file's term, scope graph and symbol view are working memory of its fold task. Every
// question the later steps ask of one file (the units each role clause and modeled
// selector selects there, the owner candidates of its units, its declared units for
// directive operands, its live symbols, the Body token counts a rename may need, its
// directives) is answered inside that task from the `FoldQuestions` of the run, and the
// answers are all that leaves it. Identities are kept as the texts the outcome prints,
// facet digests as their bytes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quorvel/bind/types.hpp"
#include "tolv/base/digest.hpp"
#include "tolv/base/shared_text.hpp"
#include "tolv/ir/scope.hpp"
#include "tolv/walk/owner.hpp"

namespace quorvel::bind {

struct BindsDirective {
  std::string file;         // the code file's path
  std::string attached_to;  // the symbol the directive attaches to, or `file` for the whole file
  std::string operand;      // the first argument as written: "design:node/cli" or a symbol reference
  std::optional<std::string> role;
  std::optional<std::string> via;
  std::uint64_t start = 0;  // the directive's byte range in `file`
  std::uint64_t end = 0;
  bool operator==(const BindsDirective&) const = default;
};

// A facet digest, held as its 32 bytes; its text (`digest_text`) is 64 lower-case hex
// digits, the form the lock and every message hold.
using FacetDigest = tolv::base::Digest32;

// The facets of a unit in digest order: Signature, Body, Doc, Attributes, Contract.
enum class LiveFacet : std::uint8_t { Sig, Body, Doc, Attr, Contract };

// A unit of a walked file as the lock rules and ack read it. The file is named by its
// position in the list of paths of whatever holds the symbol (`LiveSymbols::paths`); in a
// file's own answers that position is 0, the file itself.
struct LiveSymbol {
  FacetDigest sig{};
  FacetDigest body{};
  FacetDigest doc{};
  FacetDigest attr{};
  FacetDigest contract{};
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint32_t file = 0;
  std::uint8_t inexact = 0;  // bit `LiveFacet` set: that facet holds a hole
  std::uint8_t fidelity = 0;

  bool holds_hole(LiveFacet facet) const { return (inexact >> static_cast<unsigned>(facet)) & 1U; }
  void set_hole(LiveFacet facet) { inexact = static_cast<std::uint8_t>(inexact | (1U << static_cast<unsigned>(facet))); }
  bool operator==(const LiveSymbol&) const = default;
};

// 64 lower-case hex digits.
std::string digest_text(const FacetDigest& digest);
// Whether `text` is exactly `digest_text(digest)`.
bool is_digest_text(std::string_view text, const FacetDigest& digest);

// A declared unit (`unit` or `anon` node) of a file: its identity (identity.hpp), its
// locator text where that differs, its kind word, and whether no earlier unit of the
// file has its locator. The later steps copy these texts into their records, sharing
// them (a unit's identity and kind are held once however many records name it).
struct DeclaredUnit {
  tolv::base::SharedText identity;
  tolv::base::SharedText locator;  // empty when equal to `identity`
  tolv::base::SharedText kind;
  bool first_of_locator = true;
  bool operator==(const DeclaredUnit&) const = default;
};

// A unit a selector selects in one file, the first declared unit of its locator, by its
// position among the file's declared units (`declared_units_of`, `FileAnswers::declared`).
struct SelectedUnit {
  std::uint32_t unit = 0;
  tolv::ir::Certainty certainty = tolv::ir::Certainty::Must;
  bool operator==(const SelectedUnit&) const = default;
};

struct UnitSelection {
  std::vector<SelectedUnit> matches;  // in locator order
  std::uint32_t hidden = 0;           // hidden parts, one per cause present
  bool operator==(const UnitSelection&) const = default;
};

// A unit a modeled selector selects (by identity), with what SYS005 reads of its symbol.
struct ModeledUnit {
  std::string identity;
  bool must = true;
  bool measured = false;  // a symbol of a measured kind has this reference text
  bool is_public = false;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool operator==(const ModeledUnit&) const = default;
};

// The owner candidates of one distinct locator, with its first declared unit. Most units
// of a file resolve alike: a unit whose resolution equals the one before shares it.
struct UnitOwnerAnswer {
  UnitOwnerAnswer() = default;
  UnitOwnerAnswer(std::uint32_t unit_, std::shared_ptr<const tolv::walk::ResolvedOwner> resolved_)
      : unit(unit_), resolved(std::move(resolved_)) {}
  UnitOwnerAnswer(std::uint32_t unit_, tolv::walk::ResolvedOwner resolved_)
      : unit(unit_), resolved(std::make_shared<const tolv::walk::ResolvedOwner>(std::move(resolved_))) {}

  std::uint32_t unit = 0;  // position in `FileAnswers::declared`
  std::shared_ptr<const tolv::walk::ResolvedOwner> resolved;  // set on every answer made
  // Resolutions compare by value.
  bool operator==(const UnitOwnerAnswer& other) const {
    if (unit != other.unit) return false;
    if (resolved == other.resolved) return true;
    return resolved && other.resolved && *resolved == *other.resolved;
  }
};

// `resolution` shared with `previous` when the two are equal, else on its own.
inline std::shared_ptr<const tolv::walk::ResolvedOwner> shared_resolution(
    const std::shared_ptr<const tolv::walk::ResolvedOwner>& previous, tolv::walk::ResolvedOwner resolution) {
  if (previous && *previous == resolution) return previous;
  return std::make_shared<const tolv::walk::ResolvedOwner>(std::move(resolution));
}

struct FileAnswers {
  std::vector<DeclaredUnit> declared;  // in pre-order
  // By question position, ascending; only the questions whose selector selects the file.
  std::vector<std::pair<std::uint32_t, UnitSelection>> clauses;
  std::vector<std::pair<std::uint32_t, std::vector<ModeledUnit>>> modeled;
  // Positions of the owns clauses that match the file as a whole, ascending, and when
  // there are any, the owner of each distinct locator of the file.
  std::vector<std::uint32_t> owns_matching;
  std::vector<UnitOwnerAnswer> owners;
  // By symbol reference, in view order; `LiveSymbol::file` is 0. A reference that is a
  // declared unit's identity shares its text.
  std::vector<std::pair<tolv::base::SharedText, LiveSymbol>> live;
  // Body token counts of the units that may pair in a rename, by locator text.
  std::vector<std::pair<std::string, std::uint64_t>> body_tokens;
  std::vector<BindsDirective> directives;  // in source order
  std::optional<UnresolvedReason> unresolved;
  bool operator==(const FileAnswers&) const = default;
};

// The text of `word` held once among a file's `seen` words: kind words repeat from unit
// to unit, and each distinct one is made once.
inline tolv::base::SharedText shared_word(std::vector<tolv::base::SharedText>& seen, std::string_view word) {
  for (const tolv::base::SharedText& held : seen) {
    if (held == word) return held;
  }
  seen.emplace_back(word);
  return seen.back();
}

// Finds the declared unit of a file whose identity is a given text, for texts asked in
// about the units' order (live symbols come in it, with no symbol for the file itself,
// the first unit): the next unit and the one after it are tried first, and an index of
// all of them is made only when neither is the one.
class DeclaredIdentities {
 public:
  explicit DeclaredIdentities(std::span<const DeclaredUnit> declared) : declared_(declared) {}
  // The identity text of a declared unit whose identity is `text`; null when none is.
  const tolv::base::SharedText* find(std::string_view text);

 private:
  std::span<const DeclaredUnit> declared_;
  std::size_t next_ = 0;
  bool indexed_ = false;
  std::unordered_map<std::string_view, std::size_t> by_identity_;
};

// Makes each live symbol whose reference equals a declared unit's identity share that
// unit's text.
void share_live_identities(FileAnswers& answers);

// The answer to question `question` in a list ascending by question; null when the list
// has none (the question's selector does not select the file).
template <class T>
const T* answer_at(const std::vector<std::pair<std::uint32_t, T>>& answers, std::uint32_t question) {
  const auto found = std::lower_bound(answers.begin(), answers.end(), question,
                                      [](const auto& entry, std::uint32_t key) { return entry.first < key; });
  return found != answers.end() && found->first == question ? &found->second : nullptr;
}

}  // namespace quorvel::bind
