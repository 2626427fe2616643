// tolv-ir: the term graph of one file, its bottom-up builder and sealing.
//
// Every file the system reads, code or model, is folded into one tree of nodes. An
// adapter adds children before their parent through a `TermBuilder`; each node is
// checked against its operator's arity, binder and declared-name rules as it is added,
// and a failed `add_node` leaves the builder exactly as it was. `seal_term` turns the
// builder into an immutable `Term` rooted at one node and gives every `unit` and `anon`
// node its `Locator`. A sealed term is read-only and may be read from many threads.
//
// Sealing, like printing and digesting, walks with explicit stacks: a chain of a
// million nested nodes needs no call-stack depth.
#pragma once

#include <bit>
#include <cstdint>
#include <memory>
#include <new>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tolv/base/result.hpp"
#include "tolv/ir/locator.hpp"
#include "tolv/ir/node.hpp"
#include "tolv/ir/term_error.hpp"
#include "tolv/text/file.hpp"
#include "tolv/text/size.hpp"

namespace tolv::ir {

class Term;
class TermBuilder;
base::Result<Term, TermError> seal_term(TermBuilder&& builder, NodeId root);

// A text held once and shared by many nodes (the file's language).
using SharedText = std::shared_ptr<const std::string>;

inline SharedText shared_text(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

// Where a node comes from. Never part of the canonical text or of a digest.
struct Origin {
  text::FileId file;
  text::TextRange range;

  // A span origin; an end before the start is raised to the start.
  static Origin span(text::FileId file, text::TextSize start, text::TextSize end) {
    return Origin{file, text::TextRange::clamped(start, end)};
  }

  friend bool operator==(const Origin&, const Origin&) = default;
};

// One node to add: kind, binders, declared name, origin, dialect, language, attributes.
struct NodeSpec {
  NodeKind kind;
  Origin origin;
  std::vector<std::string> binders;
  std::optional<std::string> declared_name;
  // A refinement of the language, printed after it.
  std::optional<std::string> dialect;
  // Absent: the builder's language.
  SharedText language;
  Attributes attributes;

  NodeSpec(NodeKind kind, Origin origin = {}) : kind(std::move(kind)), origin(origin) {}

  // Setters replace any earlier value and hand the NodeSpec back, for chaining on a
  // temporary (`NodeSpec(kind).with_binders({"x"})`) or on a named one.
  NodeSpec& with_dialect(std::string d) & {
    dialect = std::move(d);
    return *this;
  }
  NodeSpec& with_declared_name(std::string name) & {
    declared_name = std::move(name);
    return *this;
  }
  NodeSpec& with_binders(std::vector<std::string> names) & {
    binders = std::move(names);
    return *this;
  }
  NodeSpec& with_language(SharedText lang) & {
    language = std::move(lang);
    return *this;
  }
  NodeSpec& with_attr(std::string key, AttrValue value) & {
    attributes.insert_or_assign(std::move(key), std::move(value));
    return *this;
  }
  NodeSpec&& with_dialect(std::string d) && { return std::move(with_dialect(std::move(d))); }
  NodeSpec&& with_declared_name(std::string name) && {
    return std::move(with_declared_name(std::move(name)));
  }
  NodeSpec&& with_binders(std::vector<std::string> names) && {
    return std::move(with_binders(std::move(names)));
  }
  NodeSpec&& with_language(SharedText lang) && { return std::move(with_language(std::move(lang))); }
  NodeSpec&& with_attr(std::string key, AttrValue value) && {
    return std::move(with_attr(std::move(key), std::move(value)));
  }
};

// One node of a builder's or a sealed term's arena. Binders, declared name and attributes
// are rare, so they live apart and cost one pointer where they are absent. A dialect is
// usually shared by every node of a file, so each distinct text is held once by the
// builder (and then the term) and nodes point at it; likewise the language. The children
// ids sit in the term's `ChildArena`, so a node with children costs no allocation of its
// own.
class TermNode {
 public:
  const NodeKindView& kind() const { return kind_; }
  std::span<const NodeId> children() const { return {children_, child_count_}; }
  // Set when a later node adopts this one.
  const std::optional<NodeId>& parent() const { return parent_; }
  const Origin& origin() const { return origin_; }
  // Always present: the node's own language or the builder's.
  const SharedText& language() const { return *language_; }
  const std::vector<std::string>& binders() const { return extras().binders; }
  const std::optional<std::string>& declared_name() const { return extras().declared_name; }
  const std::optional<std::string>& dialect() const { return *dialect_; }
  const Attributes& attributes() const { return extras().attributes; }
  // Whether the node has binders, a declared name or attributes.
  bool has_extras() const { return extras_ != nullptr; }

 private:
  friend class TermBuilder;
  friend class NodeArena;
  friend class ExtrasArena;
  friend base::Result<Term, TermError> seal_term(TermBuilder&& builder, NodeId root);

  struct Extras {
    std::vector<std::string> binders;
    std::optional<std::string> declared_name;
    Attributes attributes;
  };
  static const Extras kNoExtras;
  static const std::optional<std::string> kNoDialect;
  const Extras& extras() const { return extras_ ? *extras_ : kNoExtras; }

  TermNode(NodeKindView kind, std::span<const NodeId> children, Origin origin,
           const SharedText* language, const std::optional<std::string>* dialect,
           const Extras* extras)
      : kind_(kind),
        children_(children.data()),
        language_(language),
        dialect_(dialect),
        extras_(extras),
        child_count_(static_cast<std::uint32_t>(children.size())),
        origin_(origin) {}

  NodeKindView kind_;       // texts owned by the builder's or term's text arena
  const NodeId* children_;  // owned by the builder's or term's child arena
  const SharedText* language_;                 // never null; owned by the builder or term
  const std::optional<std::string>* dialect_;  // never null; owned by the builder or term
  const Extras* extras_;  // null without extras; owned by the builder's or term's ExtrasArena
  std::uint32_t child_count_;
  Origin origin_;
  std::optional<NodeId> parent_;
};

// The kind texts of every node of one term, in chunks that are never moved, so views
// into them stay valid while the arena moves from builder to term. Texts that repeat
// from node to node (syntax kinds, languages, unit kinds and roles) are held once: a
// small table remembers the last text stored under each short hash.
class TextArena {
 public:
  TextArena() = default;
  TextArena(TextArena&& other) noexcept { *this = std::move(other); }
  TextArena& operator=(TextArena&& other) noexcept {
    chunks_ = std::move(other.chunks_);
    cursor_ = std::exchange(other.cursor_, nullptr);
    free_ = std::exchange(other.free_, 0);
    last_capacity_ = std::exchange(other.last_capacity_, 0);
    recent_ = std::move(other.recent_);
    return *this;
  }

  // A stable copy of `text`.
  std::string_view store(std::string_view text);
  // `store`, answered from the copy of an equal text stored recently where there is one.
  std::string_view store_repeated(std::string_view text);

 private:
  static constexpr std::size_t kRecent = 512;
  static constexpr std::size_t kRepeatedMax = 32;
  std::vector<std::unique_ptr<char[]>> chunks_;
  char* cursor_ = nullptr;  // the next free byte of the open chunk
  std::size_t free_ = 0;    // bytes left in the open chunk
  std::size_t last_capacity_ = 0;
  std::unique_ptr<std::string_view[]> recent_;
};

// The binders, declared names and attributes of the nodes of one term that have any, in
// chunks that are never moved, so nodes point at them while the arena moves from builder
// to term: a node with extras costs no allocation of its own.
class ExtrasArena {
 public:
  const TermNode::Extras* store(TermNode::Extras&& extras);

 private:
  std::vector<std::unique_ptr<TermNode::Extras[]>> chunks_;
  std::size_t used_ = 0;      // entries taken from the last chunk
  std::size_t capacity_ = 0;  // entries of the last chunk
};

// The children ids of every node of one term, each node's run contiguous, in chunks that
// are never moved or reallocated: nodes point into them while the arena itself moves from
// builder to term.
class ChildArena {
 public:
  // A stable copy of `ids`; an empty list takes no space.
  std::span<const NodeId> store(std::span<const NodeId> ids);

 private:
  struct Chunk {
    std::unique_ptr<NodeId[]> ids;
    std::size_t capacity = 0;
  };
  std::vector<Chunk> chunks_;
  std::size_t used_ = 0;  // ids taken from the last chunk
};

// The distinct languages of one builder or term, held by address so that nodes may point
// at them while the table moves from builder to term.
class LanguageTable {
 public:
  // The entry holding `text` (compared by identity: a file's nodes share one text).
  const SharedText* intern(const SharedText& text);

 private:
  std::vector<std::unique_ptr<const SharedText>> entries_;
  std::unordered_map<const std::string*, const SharedText*> index_;
  const SharedText* last_ = nullptr;
};

// The distinct dialect texts of one builder or term. Entries never move once added, so
// nodes may point at them while the table itself is moved from builder to term.
class DialectTable {
 public:
  // The entry holding `text`, added on first use.
  const std::optional<std::string>* intern(std::string&& text);
  // As above, copying the text only when it is new.
  const std::optional<std::string>* intern(std::string_view text);

 private:
  // The entry holding `text`, or null; remembers it as the last one used.
  const std::optional<std::string>* find(std::string_view text);

  std::vector<std::unique_ptr<const std::optional<std::string>>> entries_;
  std::unordered_map<std::string_view, const std::optional<std::string>*> index_;
  const std::optional<std::string>* last_ = nullptr;
};

// The nodes of one term in chunks that double in size (256, 512, 1024, ...), each
// allocated whole when the previous one is full: appending never moves or copies a
// node, and a small term stays small.
class NodeArena {
 public:
  NodeArena() = default;
  NodeArena(NodeArena&& other) noexcept
      : chunks_(std::move(other.chunks_)), size_(std::exchange(other.size_, 0)) {}
  NodeArena& operator=(NodeArena&& other) noexcept {
    if (this != &other) {
      clear();
      chunks_ = std::move(other.chunks_);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  NodeArena(const NodeArena&) = delete;
  NodeArena& operator=(const NodeArena&) = delete;
  ~NodeArena() { clear(); }

  std::size_t size() const { return size_; }
  TermNode& operator[](std::size_t i) { return *slot(i); }
  const TermNode& operator[](std::size_t i) const { return *slot(i); }

  // Constructs the next node in place.
  template <class... Args>
  TermNode& emplace_back(Args&&... args) {
    if (size_ == capacity()) {
      chunks_.emplace_back(static_cast<TermNode*>(
          ::operator new(sizeof(TermNode) * chunk_size(chunks_.size()),
                         std::align_val_t{alignof(TermNode)})));
    }
    TermNode* p = slot(size_);
    new (p) TermNode(std::forward<Args>(args)...);
    ++size_;
    return *p;
  }

 private:
  static constexpr std::size_t kFirstShift = 8;
  static constexpr std::size_t chunk_size(std::size_t k) { return std::size_t{1} << (kFirstShift + k); }
  // Nodes held by the first `k` chunks: 256 * (2^k - 1).
  static constexpr std::size_t chunk_start(std::size_t k) {
    return ((std::size_t{1} << k) - 1) << kFirstShift;
  }
  std::size_t capacity() const { return chunk_start(chunks_.size()); }
  TermNode* slot(std::size_t i) const {
    const std::size_t k = static_cast<std::size_t>(std::bit_width((i >> kFirstShift) + 1)) - 1;
    return chunks_[k].get() + (i - chunk_start(k));
  }
  void clear() {
    for (std::size_t i = 0; i < size_; ++i) slot(i)->~TermNode();
    chunks_.clear();
    size_ = 0;
  }

  struct Release {
    void operator()(TermNode* p) const { ::operator delete(p, std::align_val_t{alignof(TermNode)}); }
  };
  std::vector<std::unique_ptr<TermNode, Release>> chunks_;
  std::size_t size_ = 0;
};

inline constexpr std::uint8_t kBelowHole = 1;
inline constexpr std::uint8_t kBelowOpaque = 2;

class TermBuilder {
 public:
  TermBuilder(std::string path, std::string language);

  // Checks `spec` against its operator's rules and the children against the arena, then
  // appends the node and adopts the children. On error nothing changes: no node is
  // added and no parent is set, so the next call gets the same id. A child listed twice
  // is refused as already parented.
  base::Result<NodeId, TermError> add_node(NodeSpec spec, std::span<const NodeId> children);
  base::Result<NodeId, TermError> add_node(NodeSpec spec, std::initializer_list<NodeId> children) {
    return add_node(std::move(spec), std::span<const NodeId>(children.begin(), children.size()));
  }

  // `add_node` of a node that has only a kind, an origin and children, read from texts
  // the caller holds: the builder copies them, so the caller builds no `NodeKind`. Not
  // for `group`, whose order a view does not carry.
  base::Result<NodeId, TermError> add_node(const NodeKindView& kind, Origin origin,
                                           std::span<const NodeId> children);
  base::Result<NodeId, TermError> add_node(const NodeKindView& kind, Origin origin,
                                           std::initializer_list<NodeId> children) {
    return add_node(kind, origin, std::span<const NodeId>(children.begin(), children.size()));
  }

  // `add_node` of a node with a kind, an origin, a dialect and children, and no binders,
  // declared name, attributes or language of its own: what a `NodeSpec` holding only these
  // adds, without building one. Any kind, `group` included.
  base::Result<NodeId, TermError> add_node(const NodeKind& kind, Origin origin,
                                           std::span<const NodeId> children,
                                           std::string_view dialect);

  std::uint32_t node_count() const { return static_cast<std::uint32_t>(nodes_.size()); }
  const std::string& path() const { return path_; }
  const SharedText& language() const { return *language_; }

 private:
  friend base::Result<Term, TermError> seal_term(TermBuilder&& builder, NodeId root);

  // Adopts the children and appends the node, its shape already checked; the language
  // and dialect (null or empty: the builder's, none) are interned once it is added.
  base::Result<NodeId, TermError> append(NodeKindView kind, Origin origin,
                                         std::span<const NodeId> children,
                                         TermNode::Extras* extras,
                                         const SharedText* language_text,
                                         std::optional<std::string>* dialect_text,
                                         const std::string_view* dialect_view = nullptr);

  std::string path_;
  LanguageTable languages_;
  const SharedText* language_;
  DialectTable dialects_;
  ChildArena children_;
  TextArena texts_;
  ExtrasArena extras_;
  NodeArena nodes_;
  // Per node: which of the kinds in `kBelow*` occur in its subtree, itself included.
  std::vector<std::uint8_t> below_;
};

// Seals the builder at `root`: the root must exist and every other node must have a
// parent, so that the arena is one tree. Assigns locators. The builder is consumed
// whether or not sealing succeeds.
base::Result<Term, TermError> seal_term(TermBuilder&& builder, NodeId root);

class Term {
 public:
  const std::string& path() const { return path_; }
  const SharedText& language() const { return *language_; }
  NodeId root() const { return root_; }
  std::uint32_t node_count() const { return static_cast<std::uint32_t>(nodes_.size()); }
  bool contains(NodeId id) const { return id.index < nodes_.size(); }

  const TermNode& node(NodeId id) const { return nodes_[id.index]; }

  // Whether the node received a locator (every `unit` and `anon` node does).
  bool has_locator(NodeId id) const { return loc_of_node_[id.index] != kNoLocator; }
  // The node's locator, built on request (its size is the node's unit depth).
  std::optional<Locator> locator(NodeId id) const;
  // Every `unit` and `anon` node with its locator, in pre-order from the root.
  std::vector<std::pair<Locator, NodeId>> declared_nodes() const;
  // The same nodes in the same order, without building their locators.
  const std::vector<NodeId>& declared_node_ids() const { return declared_; }
  // `locator(id)->text()` without building the locator; empty for a node without one.
  std::string locator_text(NodeId id) const;
  // The last segment of the node's locator; null without a locator or without segments.
  const LocatorSegment* last_segment(NodeId id) const;

  // Whether the node or any node below it is a `hole`; an `opaque`.
  bool holds_hole(NodeId id) const { return (below_[id.index] & kBelowHole) != 0; }
  bool holds_opaque(NodeId id) const { return (below_[id.index] & kBelowOpaque) != 0; }

 private:
  friend base::Result<Term, TermError> seal_term(TermBuilder&& builder, NodeId root);
  Term() = default;

  // Locators share their prefixes: each entry is one segment and the entry of the
  // locator it extends, so sealing stays linear however deep units nest.
  struct LocatorEntry {
    std::uint32_t prefix;  // kPathOnly for a first segment
    LocatorSegment segment;
  };
  static constexpr std::uint32_t kNoLocator = 0xFFFFFFFFu;
  static constexpr std::uint32_t kPathOnly = 0xFFFFFFFEu;

  std::string path_;
  LanguageTable languages_;
  const SharedText* language_ = nullptr;
  DialectTable dialects_;
  ChildArena children_;
  TextArena texts_;
  ExtrasArena extras_;
  NodeArena nodes_;
  NodeId root_;
  std::vector<LocatorEntry> locator_entries_;
  std::vector<std::uint32_t> loc_of_node_;
  std::vector<NodeId> declared_;  // the nodes with a locator, in pre-order
  std::vector<std::uint8_t> below_;
};

}  // namespace tolv::ir
