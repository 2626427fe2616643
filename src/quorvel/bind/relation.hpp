// quorvel-bind: the relation between the model and the code.
//
// `build_relation` turns the role clauses of the model, the `quorvel:binds` directives
// of code and of model comments into binding rows (never merged), one clause binding per
// evaluated clause, the SYS003 findings about operands, relation edges, the owners that
// directives name, and the number of operands examined. Every list grows in one fixed
// building order and nothing is sorted or de-duplicated afterwards.
//
// `resolve_operand` turns an operand text (a symbol reference, or a selector with a
// qualified-name part) into the units of the fold it names. An `OperandResolver` lists
// each file's declared units once and answers many operands against that index with the
// same results; `build_relation` uses one for the whole run. Events go to
// "quorvel_bind::relation".
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quorvel/bind/code.hpp"
#include "quorvel/bind/directives.hpp"
#include "quorvel/bind/model.hpp"
#include "quorvel/bind/types.hpp"
#include "tolv/ir/locator.hpp"

namespace quorvel::bind {

// The role whose word equals `text` byte for byte: no trimming, no case folding.
std::optional<BindingRole> parse_binding_role(std::string_view text);

// One unit an operand names.
struct OperandHit {
  std::string identity;  // the unit's identity (identity.hpp)
  std::string kind;      // the unit kind or anonymous label; empty when unknown
  BindingStatus status = BindingStatus::Must;
  bool operator==(const OperandHit&) const = default;
};

struct OperandResolution {
  enum class Kind : std::uint8_t { One, Many, NoMatch };
  Kind kind = Kind::NoMatch;
  std::vector<OperandHit> hits;  // one for `One`, two or more for `Many`, none for `NoMatch`
  bool file_known = false;       // `NoMatch`: the operand's path is a folded file
  std::optional<UnresolvedReason> reason;  // `NoMatch`: why that file may hide the unit
  bool operator==(const OperandResolution&) const = default;
};

// Resolves operands against one fold, listing each file's declared units at most once.
// Reads the fold only; the fold must outlive the resolver.
class OperandResolver {
 public:
  explicit OperandResolver(const CodeFold& fold);
  ~OperandResolver();
  OperandResolver(const OperandResolver&) = delete;
  OperandResolver& operator=(const OperandResolver&) = delete;

  OperandResolution resolve(std::string_view operand);

  // The kind of the first declared unit of `file` whose identity or locator text is
  // `identity`; nothing when the file has no term or declares no such unit.
  std::optional<std::string> declared_kind(const FoldedFile& file, std::string_view identity);

 private:
  struct FileIndex;
  const FileIndex& index_of(const FoldedFile& file);

  const CodeFold& fold_;
  std::unordered_map<const FoldedFile*, std::unique_ptr<FileIndex>> files_;
};

// The units `selector` selects in `file`, which holds its extraction; `files` are the
// walk's (a file outside them selects nothing).
UnitSelection select_units_in_file(const tolv::walk::Selector& selector, const FoldedFile& file,
                                   std::span<const tolv::walk::WalkedFile> files);

// The declared units of a file that holds its extraction, in pre-order; none without one.
std::vector<DeclaredUnit> declared_units_of(const FoldedFile& file);

// One-off resolution: the same result as an `OperandResolver` over `fold`.
OperandResolution resolve_operand(const CodeFold& fold, std::string_view operand);

struct ClauseBinding {
  std::string entity;
  std::string id;
  std::string file;
  std::optional<std::string> text;
  std::optional<tolv::walk::Selector> selector;
  ByteSpan span;
  BindingRole role = BindingRole::Owns;
  // The units the clause names, each one row of rank 2: how many, how many at Must, and
  // how many at Must that name a test unit (`is_test_identity`; counted for a runnable
  // clause only).
  std::uint64_t targets = 0;
  std::uint64_t must_targets = 0;
  std::uint64_t must_test_targets = 0;
  std::vector<UnresolvedReason> reasons;
  std::uint64_t files = 0;
};

// An edge from the unit a code directive is attached to, to a unit its operand names.
struct RelationEdge {
  std::string from;
  std::string to;
  std::string via;  // "manual" when the directive names none
  BindingStatus status = BindingStatus::Must;
  bool operator==(const RelationEdge&) const = default;
};

// One `owns` binding made by a directive.
struct DirectiveOwner {
  std::string entity;
  std::string anchor;  // "{file}@{start}"
  std::string file;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool operator==(const DirectiveOwner&) const = default;
};

struct Relation {
  std::vector<BindingRow> rows;
  std::vector<ClauseBinding> clauses;
  std::vector<BindFinding> findings;  // SYS003 operand findings
  std::vector<RelationEdge> edges;
  std::map<std::string, std::vector<DirectiveOwner>, std::less<>> directive_owners;  // by identity
  std::uint64_t operands = 0;
};

Relation build_relation(const BindingModel& model, const CodeFold& fold,
                        const std::vector<BindsDirective>& directives);

// The SYS003 Error finding "{kind}: {detail}" anchored at "{file}@{start}" and located
// on `file` from `start` to `end`.
BindFinding operand_finding(std::string_view kind, std::string_view detail, std::string_view file,
                            std::uint64_t start, std::uint64_t end);

// The identity a code directive binds: `attached_to`, except that a document anchor
// "{file}#{slug}" names the section unit "{file}::{slug}".
std::string directive_identity(const BindsDirective& directive);

}  // namespace quorvel::bind
