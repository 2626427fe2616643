// quorvel-bind: what binding keeps of one folded file once its extraction is freed.
//
// A file's term, scope graph and symbol view are working memory of its fold task. Every
// question the later steps ask of one file (the units each role clause and modeled
// selector selects there, the owner candidates of its units, its declared units for
// directive operands, its live symbols, the Body token counts a rename may need, its
// directives) is answered inside that task from the `FoldQuestions` of the run, and the
// answers are all that leaves it. Identities are kept as the texts the outcome prints.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorvel/bind/types.hpp"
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

struct LiveSymbol {
  std::string sig;  // facet digests, 64 lower-case hex digits each
  std::string body;
  std::string doc;
  std::string attr;
  std::string contract;
  std::vector<std::string> inexact;  // names of the facets that hold a hole
  std::string path;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint8_t fidelity = 0;
  bool operator==(const LiveSymbol&) const = default;
};

// A declared unit (`unit` or `anon` node) of a file: its identity (identity.hpp), its
// locator text where that differs, its kind word, and whether no earlier unit of the
// file has its locator.
struct DeclaredUnit {
  std::string identity;
  std::string locator;  // empty when equal to `identity`
  std::string kind;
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

// The owner candidates of one distinct locator, with its first declared unit.
struct UnitOwnerAnswer {
  std::uint32_t unit = 0;  // position in `FileAnswers::declared`
  tolv::walk::ResolvedOwner resolved;
  bool operator==(const UnitOwnerAnswer&) const = default;
};

struct FileAnswers {
  std::vector<DeclaredUnit> declared;  // in pre-order
  // By question position, ascending; only the questions whose selector selects the file.
  std::vector<std::pair<std::uint32_t, UnitSelection>> clauses;
  std::vector<std::pair<std::uint32_t, std::vector<ModeledUnit>>> modeled;
  // Positions of the owns clauses that match the file as a whole, ascending, and when
  // there are any, the owner of each distinct locator of the file.
  std::vector<std::uint32_t> owns_matching;
  std::vector<UnitOwnerAnswer> owners;
  std::vector<std::pair<std::string, LiveSymbol>> live;  // by symbol reference, in view order
  // Body token counts of the units that may pair in a rename, by locator text.
  std::vector<std::pair<std::string, std::uint64_t>> body_tokens;
  std::vector<BindsDirective> directives;  // in source order
  std::optional<UnresolvedReason> unresolved;
  bool operator==(const FileAnswers&) const = default;
};

// The answer to question `question` in a list ascending by question; null when the list
// has none (the question's selector does not select the file).
template <class T>
const T* answer_at(const std::vector<std::pair<std::uint32_t, T>>& answers, std::uint32_t question) {
  const auto found = std::lower_bound(answers.begin(), answers.end(), question,
                                      [](const auto& entry, std::uint32_t key) { return entry.first < key; });
  return found != answers.end() && found->first == question ? &found->second : nullptr;
}

}  // namespace quorvel::bind
