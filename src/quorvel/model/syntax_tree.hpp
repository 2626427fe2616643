// quorvel-model: the syntax tree of one model file.
//
// `parse_model_file` (parse.hpp) builds a `ParsedFile`: the file's state, its items and
// clauses with byte spans, its comments and which construct each belongs to, the
// diagnostics and the holes left where parsing gave up. It is a plain value, built once
// and read-only afterwards; every text in it is an owned copy.
//
// The enumerations keep a fixed order that printers and the formatter rely on: entity
// kinds, clause variants (the index of `MdlClause::Body`), metric and link keywords.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "quorvel/model/lex.hpp"
#include "quorvel/model/span.hpp"
#include "tolv/walk/selector/parse.hpp"

namespace quorvel::model {

// Key of comment attachment: the module line, every item and every clause get one,
// counting up from 1 in the order in which they are completed.
using AnchorId = std::uint64_t;

struct SpannedText {
  std::string text;
  ByteSpan span;
  bool operator==(const SpannedText&) const = default;
};

enum class ModelFileStateKind : std::uint8_t { Parsed, Opaque, Refused };

struct ModelFileState {
  ModelFileStateKind kind = ModelFileStateKind::Parsed;
  // "not-utf8" or "binary" for Opaque; "missing-version" or "unsupported-version" for
  // Refused; empty for Parsed.
  std::string reason;
  bool operator==(const ModelFileState&) const = default;
};

// `Parsed`, `Opaque("binary")`, `Refused("missing-version")`.
std::string debug_text(const ModelFileState& state);

enum class EntityKind : std::uint8_t { Node, Flow, Contract, Claim, Vmodel, Boundary, Pack };

// Exactly the seven keywords, case-sensitive.
std::optional<EntityKind> entity_kind_from_keyword(std::string_view word);
std::string_view keyword_of(EntityKind kind);

// A reference to a model entity: "a.b", or "::a.b" anchored at the root.
struct ModelRef {
  std::vector<std::string> segments;  // at least one
  bool anchored = false;
  ByteSpan span;
  bool operator==(const ModelRef&) const = default;
};

std::string to_string(const ModelRef& ref);

struct MdlValue;

struct MdlQuantity {
  std::string number;
  std::string unit;  // empty when a bare number was written
  ByteSpan span;
  bool operator==(const MdlQuantity&) const = default;
};

enum class MdlValueKind : std::uint8_t { String, Number, Quantity, Date, Ident, List };

struct MdlValue {
  MdlValueKind kind = MdlValueKind::String;
  // String: the joined value; Number, Date, Ident: the text as written; Quantity: the
  // number text.
  std::string text;
  std::string unit;             // Quantity only
  std::vector<MdlValue> items;  // List only; never holds a list
  ByteSpan span;
  bool operator==(const MdlValue&) const = default;
};

struct MdlAttribute {
  std::string key;
  ByteSpan key_span;
  MdlValue value;
  bool operator==(const MdlAttribute&) const = default;
};

enum class MdlExceptionKind : std::uint8_t { Accept, Defer, Hotfix };

struct ExceptionDecl {
  MdlExceptionKind kind = MdlExceptionKind::Accept;
  SpannedText rule;  // as written
  std::optional<ModelRef> target;
  std::vector<MdlAttribute> attributes;
  bool operator==(const ExceptionDecl&) const = default;
};

struct CapabilityAtom {
  std::optional<std::string> pack;
  std::string atom;  // dotted segments joined by "."
  ByteSpan span;
  bool operator==(const CapabilityAtom&) const = default;
};

// A value kept behind a pointer and copied deeply, for a rare alternative that would
// otherwise set the size of every node holding the variant. Only a moved-from box is
// empty, and it is only ever assigned or destroyed.
template <class T>
class OutOfLine {
 public:
  OutOfLine() : value_(std::make_unique<T>()) {}
  OutOfLine(T value) : value_(std::make_unique<T>(std::move(value))) {}
  OutOfLine(const OutOfLine& other) : value_(std::make_unique<T>(*other.value_)) {}
  OutOfLine(OutOfLine&&) noexcept = default;
  OutOfLine& operator=(const OutOfLine& other) {
    if (this != &other) value_ = std::make_unique<T>(*other.value_);
    return *this;
  }
  OutOfLine& operator=(OutOfLine&&) noexcept = default;

  const T& operator*() const { return *value_; }
  T& operator*() { return *value_; }
  const T* operator->() const { return value_.get(); }
  T* operator->() { return value_.get(); }
  bool operator==(const OutOfLine& other) const { return *value_ == *other.value_; }

 private:
  std::unique_ptr<T> value_;
};

// What the selector parser made of a selector's text, kept out of line: a parsed selector
// is several times the size of the rest of a clause, and most clauses hold none. It copies
// deeply, so it behaves as the value it holds; an empty one reads as no errors and no
// selector.
class SelectorParse {
 public:
  using Value = std::variant<tolv::walk::SyntaxErrors, tolv::walk::Selector>;

  SelectorParse() = default;
  SelectorParse(const SelectorParse& other)
      : value_(other.value_ ? std::make_unique<Value>(*other.value_) : nullptr) {}
  SelectorParse(SelectorParse&&) noexcept = default;
  SelectorParse& operator=(const SelectorParse& other) {
    if (this != &other) value_ = other.value_ ? std::make_unique<Value>(*other.value_) : nullptr;
    return *this;
  }
  SelectorParse& operator=(SelectorParse&&) noexcept = default;
  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, SelectorParse> && std::is_constructible_v<Value, T &&>)
  SelectorParse& operator=(T&& value) {
    value_ = std::make_unique<Value>(std::forward<T>(value));
    return *this;
  }

  const Value* get() const { return value_.get(); }

 private:
  std::unique_ptr<Value> value_;
};

// A selector as written in a clause: its exact source text from its first to its last
// token, where it stands in the file, and what the selector parser made of that text
// (positions in file offsets). A selector that did not parse keeps its text, so it can
// be printed back as written.
struct MdlSelector {
  using Parsed = SelectorParse::Value;

  std::string text;
  ByteSpan span;
  SelectorParse parsed;

  const tolv::walk::Selector* selector() const {
    const Parsed* parsed_value = parsed.get();
    return parsed_value ? std::get_if<tolv::walk::Selector>(parsed_value) : nullptr;
  }
  // Empty when the selector parsed.
  const tolv::walk::SyntaxErrors& errors() const {
    static const tolv::walk::SyntaxErrors kNone;
    const Parsed* parsed_value = parsed.get();
    const auto* errors = parsed_value ? std::get_if<tolv::walk::SyntaxErrors>(parsed_value) : nullptr;
    return errors ? *errors : kNone;
  }
  // The parse result follows from text and span, so they decide equality.
  bool operator==(const MdlSelector& other) const {
    return text == other.text && span == other.span;
  }
};

struct HoleItem {
  std::string message;
  bool operator==(const HoleItem&) const = default;
};

// ---- clauses ------------------------------------------------------------------------

enum class MetricKind : std::uint8_t { Rate, Age, Size };
enum class VModelLinkKind : std::uint8_t {
  Satisfies,
  Verifies,
  Refines,
  Allocates,
  Decides,
  Supersedes,
  BlockedBy,
};

std::string_view keyword_of(MetricKind kind);
std::string_view keyword_of(VModelLinkKind kind);

struct AliasClause {
  SpannedText name;
  bool operator==(const AliasClause&) const = default;
};
struct RenamedFromClause {
  SpannedText name;
  bool operator==(const RenamedFromClause&) const = default;
};
struct AttrClause {
  SpannedText key;
  std::optional<MdlValue> value;
  bool operator==(const AttrClause&) const = default;
};
struct ExceptionClause {
  ExceptionDecl decl;
  bool operator==(const ExceptionClause&) const = default;
};
struct KindClause {
  SpannedText kind;
  bool operator==(const KindClause&) const = default;
};
struct ClearanceClause {
  SpannedText label;
  bool operator==(const ClearanceClause&) const = default;
};
struct OwnsClause {
  MdlSelector selector;
  bool operator==(const OwnsClause&) const = default;
};
struct SurfaceClause {
  MdlSelector selector;
  bool operator==(const SurfaceClause&) const = default;
};
struct MayClause {
  CapabilityAtom atom;
  std::vector<SpannedText> args;
  std::optional<MdlSelector> at;
  bool operator==(const MayClause&) const = default;
};
struct ExcusesClause {
  CapabilityAtom atom;
  std::vector<MdlAttribute> attributes;
  bool operator==(const ExcusesClause&) const = default;
};
struct LabelClause {
  SpannedText label;
  bool operator==(const LabelClause&) const = default;
};
struct MetricClause {
  MetricKind metric = MetricKind::Rate;
  MdlQuantity quantity;
  bool operator==(const MetricClause&) const = default;
};
struct FanoutClause {
  SpannedText number;
  bool operator==(const FanoutClause&) const = default;
};
struct GrowthClause {
  MdlQuantity quantity;
  bool operator==(const GrowthClause&) const = default;
};
struct TransportClause {
  std::vector<CapabilityAtom> atoms;  // at least one
  bool operator==(const TransportClause&) const = default;
};
struct ConditionClause {
  SpannedText condition;
  bool operator==(const ConditionClause&) const = default;
};
struct ProducerClause {
  MdlSelector selector;
  bool operator==(const ProducerClause&) const = default;
};
struct ConsumerClause {
  MdlSelector selector;
  bool operator==(const ConsumerClause&) const = default;
};
struct ContractClause {
  ModelRef contract;
  bool operator==(const ContractClause&) const = default;
};
struct ShapeClause {
  MdlSelector selector;
  bool operator==(const ShapeClause&) const = default;
};
struct VersioningClause {
  std::vector<MdlAttribute> attributes;
  bool operator==(const VersioningClause&) const = default;
};

enum class PathClauseKind : std::uint8_t { NoFlow, Reach, Bound };
struct PathClause {
  PathClauseKind kind = PathClauseKind::NoFlow;
  // NoFlow, Reach: from -> to. Bound: metric, target (in `to`) and limit.
  ModelRef from;
  ModelRef to;
  SpannedText metric;
  MdlQuantity limit;
  bool operator==(const PathClause&) const = default;
};

struct ProofClause {
  SpannedText level;
  bool operator==(const ProofClause&) const = default;
};
struct AssumedClause {
  std::vector<MdlAttribute> attributes;
  bool operator==(const AssumedClause&) const = default;
};

enum class EvidenceKind : std::uint8_t { Tests, Ref };
struct EvidenceClause {
  EvidenceKind kind = EvidenceKind::Tests;
  std::optional<MdlSelector> tests;  // Tests
  SpannedText symref;                // Ref
  bool operator==(const EvidenceClause&) const = default;
};

struct LevelClause {
  SpannedText level;
  bool operator==(const LevelClause&) const = default;
};
struct RefClause {
  SpannedText symref;
  bool operator==(const RefClause&) const = default;
};
struct RunnableClause {
  MdlSelector selector;
  bool operator==(const RunnableClause&) const = default;
};
struct VModelLinkClause {
  VModelLinkKind link = VModelLinkKind::Satisfies;
  ModelRef target;
  std::optional<SpannedText> reason;  // the string of `because=`
  bool operator==(const VModelLinkClause&) const = default;
};
struct VersionClause {
  SpannedText version;
  bool operator==(const VersionClause&) const = default;
};
struct DigestClause {
  SpannedText digest;
  bool operator==(const DigestClause&) const = default;
};

struct MdlClause {
  // The index of each alternative is the clause's variant number.
  using Body = std::variant<AliasClause, RenamedFromClause, AttrClause, ExceptionClause, KindClause,
                            ClearanceClause, OwnsClause, SurfaceClause, MayClause, ExcusesClause,
                            LabelClause, MetricClause, FanoutClause, GrowthClause, TransportClause,
                            ConditionClause, ProducerClause, ConsumerClause, ContractClause,
                            ShapeClause, VersioningClause, PathClause, ProofClause, AssumedClause,
                            EvidenceClause, LevelClause, RefClause, RunnableClause,
                            VModelLinkClause, VersionClause, DigestClause, HoleItem>;
  Body body;
  AnchorId anchor = 0;
  ByteSpan span;

  std::size_t variant_number() const { return body.index(); }
  bool is_hole() const { return std::holds_alternative<HoleItem>(body); }
  bool operator==(const MdlClause&) const = default;
};

inline constexpr std::size_t kClauseVariantCount = std::variant_size_v<MdlClause::Body>;
static_assert(kClauseVariantCount == 32);

// ---- items --------------------------------------------------------------------------

enum class BoundaryDirection : std::uint8_t { Endorse, Declassify };

struct NodeHead {
  std::optional<SpannedText> trust;
  bool operator==(const NodeHead&) const = default;
};
struct FlowHead {
  ModelRef from;
  ModelRef to;
  bool operator==(const FlowHead&) const = default;
};
struct BoundaryHead {
  BoundaryDirection direction = BoundaryDirection::Endorse;
  ModelRef flow;
  SpannedText from;
  SpannedText to;
  std::optional<SpannedText> when;
  bool operator==(const BoundaryHead&) const = default;
};
struct PlainHead {
  bool operator==(const PlainHead&) const = default;
};
// A boundary head is twice the size of the others and rare, so it is kept out of line.
using EntityHead = std::variant<NodeHead, FlowHead, OutOfLine<BoundaryHead>, PlainHead>;

// The boundary head of `head`, or null.
inline const BoundaryHead* boundary_head(const EntityHead& head) {
  const auto* boxed = std::get_if<OutOfLine<BoundaryHead>>(&head);
  return boxed ? &**boxed : nullptr;
}

struct EntityDecl {
  EntityKind kind = EntityKind::Node;
  SpannedText name;
  ModelRef reference;
  bool extend = false;
  EntityHead head;
  std::vector<MdlClause> clauses;
  bool operator==(const EntityDecl&) const = default;
};

struct IncludeItem {
  SpannedText path;
  std::optional<ModelRef> prefix;
  bool outside = false;
  bool operator==(const IncludeItem&) const = default;
};

struct MdlItem;

struct NamespaceItem {
  SpannedText name;
  std::vector<MdlItem> items;  // nests at most 32 deep
  bool operator==(const NamespaceItem&) const;
};

struct MdlItem {
  using Body = std::variant<IncludeItem, NamespaceItem, EntityDecl, ExceptionDecl, HoleItem>;
  Body body;
  AnchorId anchor = 0;
  ByteSpan span;

  bool is_hole() const { return std::holds_alternative<HoleItem>(body); }
  bool operator==(const MdlItem&) const = default;
};

inline bool NamespaceItem::operator==(const NamespaceItem& other) const {
  return name == other.name && items == other.items;
}

// ---- the file -----------------------------------------------------------------------

struct VersionHeader {
  std::string text;
  ByteSpan span;
  bool operator==(const VersionHeader&) const = default;
};

struct ModuleLine {
  std::string name;
  ByteSpan name_span;
  bool part_of = false;
  AnchorId anchor = 0;
  ByteSpan span;
  bool operator==(const ModuleLine&) const = default;
};

struct DocComments {
  std::vector<std::size_t> leading;  // indices into `ParsedFile::comments`
  std::map<AnchorId, std::vector<std::size_t>> by_anchor;
  bool operator==(const DocComments&) const = default;
};

struct ParsedFile {
  ModelFileState state;
  std::string path;
  std::string text;                 // empty for an opaque file
  std::vector<std::uint8_t> bytes;  // only for an opaque file
  std::vector<MdlItem> items;
  std::vector<MdlComment> comments;
  DocComments docs;
  std::vector<QvrlDiagnostic> diagnostics;
  std::vector<ByteSpan> holes;  // spans of the lexer's invalid tokens
  std::optional<VersionHeader> version;
  std::optional<ModuleLine> module;
  std::uint64_t size = 0;
  std::uint64_t num_holes = 0;
};

}  // namespace quorvel::model
