// quorvel-bind: the lock rules SYS006 to SYS008, drift of the code against the lock.
//
// `evaluate_lock_rules` compares a loaded `quorvel.lock` with the live symbols and the
// binding rows: acked symbols that changed, vanished or were acked under an older lock
// format (SYS007), vanished symbols whose Body now lives under another name (SYS008), and
// acked flows whose two ends disagree on their contract (SYS006). `flow_end_state` and
// `shape_contract_digest` resolve one flow end and one contract shape against the live
// code; ack planning uses them too.
//
// Rows, live symbols and the lock name a unit by one identity (identity.hpp), except a
// Markdown section, which a row names by its locator ("docs/g.md::setup") and live
// symbols and the lock by its anchor ("docs/g.md#setup"); `live_identity` maps the one to
// the other wherever a row is looked up among live symbols or lock entries. Nothing here fails: what cannot be
// compared becomes an unresolved finding. Events go to "quorvel_bind::drift".
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quorvel/bind/code.hpp"
#include "quorvel/bind/live.hpp"
#include "quorvel/bind/model.hpp"
#include "quorvel/bind/rules.hpp"
#include "quorvel/bind/types.hpp"
#include "tolv/lock/load.hpp"

namespace quorvel::bind {

// The identity live symbols and the lock give the unit a row names: for a unit of a
// Markdown file ("md" or "markdown") "path::slug" becomes "path#slug"; every other
// identity, and a whole file, is returned unchanged.
std::string live_identity(std::string_view identity);

// The locator text of a live identity, the one the fold's terms declare: the inverse of
// `live_identity` for Markdown sections.
std::string locator_of_live(std::string_view identity);

using LiveEntry = LiveSymbols::symbols_type::value_type;

// The live symbol, with its identity, that the lock entry `identity` of `lock` names: the
// one of that identity, or else, for an entry written while names kept the white space of
// their source (`src/lib.rs::dyn X[impl]`, now `src/lib.rs::dyn-X[impl]`), the one of its
// whole form, unless the lock holds an entry of that form too. Null when gone.
const LiveEntry* live_of_lock_entry(const LiveSymbols& live, const tolv::lock::LockFile& lock,
                                    const std::string& identity);

// A comparison that cannot be made, and why.
struct DriftUnresolved {
  std::string message;
  UnresolvedReason reason = UnresolvedReason::UnseenRemainder;
  bool operator==(const DriftUnresolved&) const = default;
};

// The flow has no binding row in that end's role.
struct EndNotBound {
  bool operator==(const EndNotBound&) const = default;
};

// The end's unit as the live code has it.
struct EndBound {
  std::string identity;  // its live identity (symbol reference)
  std::string contract;  // the live Contract digest text
  const LiveSymbol* symbol = nullptr;  // points into the `LiveSymbols` passed in
  bool operator==(const EndBound&) const = default;
};

using FlowEndState = std::variant<EndNotBound, DriftUnresolved, EndBound>;

// The contract has no row of role shape.
struct NoShapeRow {
  bool operator==(const NoShapeRow&) const = default;
};

// The Contract digest text of the contract's one shape unit.
struct ShapeDigest {
  std::string contract;
  bool operator==(const ShapeDigest&) const = default;
};

using ContractShapeState = std::variant<NoShapeRow, DriftUnresolved, ShapeDigest>;

// The rows of role shape of `contract`, in row order.
std::vector<const BindingRow*> shape_rows_of(std::span<const BindingRow> rows, std::string_view contract);

// One end of `flow` (role producer or consumer). `recorded` is the identity the lock
// holds for the end, in symbol reference form; it wins among several Must identities.
FlowEndState flow_end_state(std::span<const BindingRow> rows, const LiveSymbols& live, std::string_view flow,
                            BindingRole role, const std::optional<std::string>& recorded);
FlowEndState flow_end_state(const RowIndex& rows, const LiveSymbols& live, std::string_view flow,
                            BindingRole role, const std::optional<std::string>& recorded);

// The shape of `contract`: its one Must shape unit's live Contract digest.
ContractShapeState shape_contract_digest(std::span<const BindingRow> rows, const LiveSymbols& live,
                                         std::string_view contract);
ContractShapeState shape_contract_digest(const RowIndex& rows, const LiveSymbols& live,
                                         std::string_view contract);

// The names "sig", "body", "doc", "attr", in that order, of the facets whose acked digest
// differs from the live one. The Contract facet is not compared.
std::vector<std::string> changed_facets(const tolv::lock::SymbolEntry& acked, const LiveSymbol& live);

// Adds `n` to the count of `rule`, entering the rule with 0 first.
void count_subjects(SubjectCounts& subjects, std::string_view rule, std::uint64_t n);

// The text after the last "." of a path ("" without one); of an identity, of its
// `anchor_path`. Renames pair only identities of one extension.
std::string_view path_extension(std::string_view path);
std::string_view identity_extension(std::string_view identity);

// The first 12 characters of a digest text, whole when shorter; a character is a code
// point (a byte that starts none counts as one), so no character is split.
std::string abbreviate_digest(std::string_view digest);

// SYS007, SYS008 and SYS006 over the lock's entries, with their subject counts; SYS008
// counts the symbol entries, SYS007 and SYS006 are entered when there are entries and
// flows. Never fails.
RuleResults evaluate_lock_rules(const CodeFold& fold, const LiveSymbols& live, const std::vector<BindingRow>& rows,
                                const tolv::lock::LockFile& lock,
                                const std::map<std::string, EntityContract>& contracts,
                                std::uint64_t rename_min_tokens);

}  // namespace quorvel::bind
