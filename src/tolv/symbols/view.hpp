// tolv-symbols: the symbol view of a sealed term: one `ViewSymbol` per named unit with
// its symbol reference, kind, visibility, enclosing unit, span, implemented trait,
// signature summary and five facet digests, a parallel `SymbolEntry` per unit, and a map
// from node to symbol reference.
//
// The binding, drift detection and acknowledgement identify code by these references
// and compare these digests, so both are stored formats. The few language rules (kind
// words, impl visibility, section anchors, subtree digests) are chosen by the dialect
// the calling adapter passes. The computation is a few linear passes over the term with
// no recursion.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tolv/base/boxed.hpp"
#include "tolv/base/digest.hpp"
#include "tolv/ir/print.hpp"
#include "tolv/ir/term.hpp"
#include "tolv/symbols/symref.hpp"
#include "tolv/text/size.hpp"

namespace tolv::symbols {

// Not the numbering of `LanguageId`.
enum class ViewDialect : std::uint8_t {
  Rust = 0,
  Markdown = 1,
  Model = 2,  // also YAML
  Python = 3,
  CSharp = 4,
  NoAdapter = 5,
};

enum class SymbolKind : std::uint8_t {
  Unknown = 0,
  Function,
  Method,
  Struct,
  Enum,
  Variant,
  Trait,
  Impl,
  Const,
  Static,
  Type,
  Macro,
  Section,
  Node,
  Flow,
  Contract,
  Claim,
  Vmodel,
  Pack,
  Boundary,
  Class,
  Namespace,
  Interface,
  Record,
  Delegate,
  Property,
  Indexer,
  Field,
  Event,
  Constructor,
  Operator,
};

// The kind of a unit kind word in a dialect; words compare byte for byte.
SymbolKind symbol_kind_of(std::string_view word, ViewDialect dialect);

enum class Visibility : std::uint8_t { Public = 0, Crate = 1, Private = 2 };

enum class SelfKind : std::uint8_t { None = 0, Ref = 1, RefMut = 2, Value = 3 };

struct ReturnShape {
  std::string ret;
  std::optional<std::string> ret_arg;
  std::optional<std::string> ret_arg2;
  // Pieces of "ret_tuple" split at commas, untrimmed; "_" pieces are absent.
  std::optional<std::vector<std::optional<std::string>>> ret_tuple;
  friend bool operator==(const ReturnShape&, const ReturnShape&) = default;
};

struct FnSignature {
  SelfKind self_kind = SelfKind::None;
  std::uint64_t arity = 0;
  std::optional<ReturnShape> returns;
  friend bool operator==(const FnSignature&, const FnSignature&) = default;
};

// Parses an "arity" attribute: an optional "+", then decimal digits fitting in 64 bits.
std::optional<std::uint64_t> parse_arity(std::string_view text);

struct ViewSymbol {
  Symref symref;
  ir::NodeId node;  // the unit's node in the file's term
  SymbolKind kind = SymbolKind::Unknown;
  Visibility visibility = Visibility::Private;
  // Out of line: a reference is large, and most units (a file's items, a mapping's keys)
  // have no parent unit.
  base::Boxed<Symref> parent;
  text::TextRange span;
  // Out of line: only impl blocks and their members implement a trait.
  base::Boxed<std::string> implements;
  // Out of line: most units are not functions.
  base::Boxed<FnSignature> signature;
  // In facet order: sig, body, doc, attr, contract.
  std::array<base::Digest32, 5> facet_digests{};
};

// What an adapter may record about a unit; the view leaves it empty.
struct SymbolFacts {
  struct Pair {
    std::string first;
    std::string second;
    std::optional<std::string> extra;
    friend bool operator==(const Pair&, const Pair&) = default;
  };
  struct Group {
    std::string name;
    std::vector<std::string> items;
    friend bool operator==(const Group&, const Group&) = default;
  };
  std::vector<Pair> pairs;
  std::vector<std::string> first_texts;
  std::vector<std::string> second_texts;
  std::vector<std::string> third_texts;
  std::vector<Group> groups;
  bool flag = false;
  friend bool operator==(const SymbolFacts&, const SymbolFacts&) = default;
};

// What the view records of a unit beside its symbol: the entry at a position belongs to
// the symbol at that position, whose reference it shares.
struct SymbolEntry {
  // Facet words whose digest stands for a facet holding a hole, in facet order. Out of
  // line: few units hold one.
  base::Boxed<std::vector<std::string>> unknown_facets;
  // Out of line: only the C# adapter records any.
  base::Boxed<SymbolFacts> facts;
  // Markdown only: the digest of a section's sig and body and its subsections. Out of line:
  // every other unit leaves it empty.
  base::Boxed<base::Digest32> subtree_digest;
};

struct SymbolView {
  std::vector<ViewSymbol> symbols;
  std::vector<SymbolEntry> entries;  // parallel to `symbols`
  // The file's path reference, the root's.
  Symref file_ref;
  // The root maps to `kFileRef`; every selected unit to the index of its symbol, so the
  // map holds no copy of a reference.
  static constexpr std::uint32_t kFileRef = 0xFFFFFFFFu;
  std::unordered_map<std::uint32_t, std::uint32_t> by_node;

  // The reference of the root or of a selected unit; null for any other node. Valid while
  // `symbols` is in place.
  const Symref* symref_of(ir::NodeId node) const {
    auto it = by_node.find(node.index);
    if (it == by_node.end()) return nullptr;
    return it->second == kFileRef ? &file_ref : &symbols[it->second].symref;
  }
};

// The tag that starts every subtree digest's input, written without a length prefix.
inline constexpr std::string_view kSubtreeTag = "tolv-symbols/subtree/1";

SymbolView build_symbol_view(const ir::Term& term, std::string_view path, ViewDialect dialect);

// The five facet digests of unit `node` into `sym`, and the facets that hold a hole into
// `entry.unknown_facets`: an absent facet gets `empty_digest`, a facet with a hole the
// digest of "unknown:<facet>:<the unit's subtree>". `body_texts` (may be null) holds the
// Body prints of the whole term, for files with nested units.
void fill_facet_digests(const ir::Term& term, ir::NodeId node, const ir::BodyTexts* body_texts,
                        const base::Digest32& empty_digest, ViewSymbol& sym, SymbolEntry& entry);

// The view of a model file's term, without its node map; logs "model symbol view".
std::pair<std::vector<ViewSymbol>, std::vector<SymbolEntry>> build_model_symbol_view(
    const ir::Term& term, std::string_view path);

}  // namespace tolv::symbols
