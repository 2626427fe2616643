// tolv-ir: the lexical scope graph of a sealed term and name resolution over it.
//
// Units, anonymous units, binding constructs and binder-carrying syntax nodes open
// scopes; names are declared in scopes, references name them, and labelled edges lead
// from a scope to the scopes it can see, each with a certainty. Opaque regions may leave
// hints that they define names the graph cannot see. A reference resolves to one
// declaration for certain (`Must`), to several or uncertain ones (`May`), or to no usable
// answer (`Unknown`).
//
// Resolution is cached twice: once per reference, and in a cache shared by all
// references keyed by (name, scope), so that scopes that merely pass a lookup on share
// one answer. Resolving needs only shared access and may run on several threads: the
// per-reference cells are filled once without locks, and each thread reads the shared
// answers through a cache of its own, so threads meet only on first answers, in shards
// of the shared cache whose locks no search holds. Declaring, adding an edge or adding a
// hint needs exclusive access and empties all caches once they hold anything.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "tolv/ir/node.hpp"

namespace tolv::ir {

class Term;

// How sure an answer is; combined with minimum and maximum only.
enum class Certainty : std::uint8_t { Unknown = 0, May = 1, Must = 2 };

// "Unknown", "May", "Must".
std::string_view certainty_word(Certainty c);

struct ScopeId {
  std::uint32_t index = 0;
  friend auto operator<=>(const ScopeId&, const ScopeId&) = default;
};

struct DeclId {
  std::uint32_t index = 0;
  friend auto operator<=>(const DeclId&, const DeclId&) = default;
  // "DeclId(3)"
  std::string debug() const { return "DeclId(" + std::to_string(index) + ")"; }
};

struct RefId {
  std::uint32_t index = 0;
  friend auto operator<=>(const RefId&, const RefId&) = default;
};

// The label of an edge; the order Import < Extends < Custom < Lexical sorts edges, and
// custom labels sort by their text.
class EdgeLabel {
 public:
  enum class Kind : std::uint8_t { Import, Extends, Custom, Lexical };

  EdgeLabel(Kind kind) : kind_(kind) {}
  static EdgeLabel custom(std::string text) {
    EdgeLabel l(Kind::Custom);
    l.custom_ = std::move(text);
    return l;
  }

  Kind kind() const { return kind_; }
  // "import", "extends", "lexical", or the custom text.
  std::string_view text() const;

  friend bool operator==(const EdgeLabel&, const EdgeLabel&) = default;
  friend std::strong_ordering operator<=>(const EdgeLabel& a, const EdgeLabel& b);

 private:
  Kind kind_;
  std::string custom_;
};

struct ScopeEdge {
  EdgeLabel label;
  ScopeId target;
  Certainty status;
};

// The names an opaque region may define.
struct MayDefine {
  enum class Kind : std::uint8_t { Nothing, Names, Any };
  Kind kind = Kind::Nothing;
  std::set<std::string, std::less<>> names;  // for `Names`

  bool covers(std::string_view name) const {
    return kind == Kind::Any || (kind == Kind::Names && names.contains(name));
  }
};

struct OpaqueHint {
  MayDefine may_define;
  std::optional<NodeId> node;
  // Recorded and shown; no answer depends on it.
  bool may_read_scope = false;

  // OpaqueHint { may_define: Names({"a", "b"}), may_read_scope: false, node: Some(n3) }
  std::string debug() const;
};

// The edge and declaration lists live in their graph's arena.
struct Scope {
  std::pmr::vector<ScopeEdge> edges;
  std::pmr::vector<DeclId> declarations;
  std::vector<OpaqueHint> hints;
  std::optional<NodeId> node;
};

enum class DeclKind : std::uint8_t { Declared = 0, Binder = 1, Builtin = 2 };

struct Declaration {
  std::string name;
  std::pmr::vector<NodeId> nodes;  // in the graph's arena, as the scopes' lists are
  std::optional<std::string> qualifier;
  ScopeId scope;
  bool superseded = false;
  DeclKind kind = DeclKind::Declared;
  Certainty certainty = Certainty::Must;
};

struct Reference {
  std::string name;
  std::optional<NodeId> node;
  ScopeId scope;
};

// The answer for one reference. Copying a `Must` or `Unknown` answer allocates nothing.
class Resolution {
 public:
  enum class Kind : std::uint8_t { Must, May, Unknown };

  static Resolution must(DeclId decl) {
    Resolution r(Kind::Must);
    r.one_ = decl;
    return r;
  }
  // `decls` ascending.
  static Resolution may(std::vector<DeclId> decls) {
    Resolution r(Kind::May);
    r.many_ = std::move(decls);
    return r;
  }
  static Resolution unknown() { return Resolution(Kind::Unknown); }

  Kind kind() const { return kind_; }
  // The one declaration of `Must`, the set of `May`, empty for `Unknown`.
  std::span<const DeclId> decls() const {
    if (kind_ == Kind::Must) return {&one_, 1};
    return many_;
  }
  // "Must(DeclId(1))", "May({DeclId(1), DeclId(2)})", "Unknown".
  std::string debug() const;

  friend bool operator==(const Resolution&, const Resolution&) = default;

 private:
  explicit Resolution(Kind kind) : kind_(kind) {}
  Kind kind_;
  DeclId one_;
  std::vector<DeclId> many_;
};

class ScopeGraph {
 public:
  ScopeGraph();
  ScopeGraph(ScopeGraph&& other) noexcept;
  ScopeGraph& operator=(ScopeGraph&& other) noexcept;
  ScopeGraph(const ScopeGraph&) = delete;
  ScopeGraph& operator=(const ScopeGraph&) = delete;
  ~ScopeGraph();

  // Building and extending (exclusive access).
  // Makes room for this many more scopes, declarations and references.
  void reserve(std::size_t scopes, std::size_t decls, std::size_t refs);
  ScopeId add_scope(std::optional<NodeId> node);
  void add_edge(ScopeId from, EdgeLabel label, ScopeId to, Certainty status);
  DeclId declare(ScopeId scope, std::string name, std::optional<std::string> qualifier,
                 DeclKind kind, Certainty certainty, std::optional<NodeId> node);
  RefId add_reference(ScopeId scope, std::string name, std::optional<NodeId> node);
  void add_opaque_hint(ScopeId scope, OpaqueHint hint);

  // Resolving (shared access suffices; fills the caches). `ref` must exist.
  Resolution resolve(RefId ref) const;

  // Read access.
  std::optional<ScopeId> scope_of(NodeId node) const;
  std::optional<RefId> ref_of_node(NodeId node) const;
  std::optional<DeclId> decl_of_node(NodeId node) const;
  const Scope& scope(ScopeId id) const { return scopes_[id.index]; }
  const Declaration& declaration(DeclId id) const { return decls_[id.index]; }
  const Reference& reference(RefId id) const { return refs_[id.index]; }
  std::uint32_t scope_count() const { return static_cast<std::uint32_t>(scopes_.size()); }
  std::uint32_t decl_count() const { return static_cast<std::uint32_t>(decls_.size()); }
  std::uint32_t ref_count() const { return static_cast<std::uint32_t>(refs_.size()); }

 private:
  // A once-filled answer, held in place so that filling it allocates nothing for a
  // `Must` or `Unknown` answer: the first writer wins, and readers see the answer only
  // once it is whole.
  struct ResolutionCell {
    static constexpr std::uint8_t kEmpty = 0;
    static constexpr std::uint8_t kWriting = 1;
    static constexpr std::uint8_t kReady = 2;
    std::atomic<std::uint8_t> state{kEmpty};
    Resolution value = Resolution::unknown();
    ResolutionCell() = default;
    ResolutionCell(const ResolutionCell&) = delete;
    const Resolution* ready() const {
      return state.load(std::memory_order_acquire) == kReady ? &value : nullptr;
    }
    // Exclusive access only.
    void clear() {
      state.store(kEmpty, std::memory_order_relaxed);
      value = Resolution::unknown();
    }
  };
  // Shared answers by name, then by scope.
  using AnswerMap = std::unordered_map<std::string, std::unordered_map<std::uint32_t, Resolution>>;
  struct CacheShard {
    std::mutex mutex;
    AnswerMap answers;
  };
  static constexpr std::size_t kShards = 16;

  void invalidate();
  Resolution resolve_in_scope(ScopeId start, std::string_view name) const;
  bool passes_on(std::uint32_t scope, std::string_view name) const;
  CacheShard& shard_of(const std::string& name, std::uint32_t scope) const;
  // The shards, made by the first search that needs them.
  CacheShard* shards() const;
  // This thread's copy of shared answers, emptied when it last served another graph or
  // an older state of this one.
  AnswerMap& thread_answers() const;

  // The memory of the graph's small lists and name index: blocks taken from the calling
  // thread's cache (see scope.cpp) and given back whole when the graph goes, so that the
  // graphs a worker thread derives file after file reuse the same warm memory and are
  // freed without a call per list. Held by pointer, so that moving the graph moves no
  // list; declared first, so that it outlives every list that uses it. Null only in a
  // moved-from graph until it is built again.
  struct Store;
  std::unique_ptr<Store> store_;
  Store& store();

  std::vector<Scope> scopes_;
  std::vector<Declaration> decls_;
  std::vector<Reference> refs_;
  mutable std::deque<ResolutionCell> cells_;
  // The scope, reference and declaration of each node, indexed by node: a term's node ids
  // are dense, so a flat table costs less than a map of the nodes that have one.
  struct NodeEntries {
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    std::uint32_t scope = kNone;
    std::uint32_t ref = kNone;
    std::uint32_t decl = kNone;
  };
  std::vector<NodeEntries> node_entries_;
  NodeEntries& node_entry(NodeId node);
  const NodeEntries* find_node_entry(NodeId node) const {
    return node.index < node_entries_.size() ? &node_entries_[node.index] : nullptr;
  }
  // Each scope's declarations of one name, in declaration order, and the last binder among
  // them (the only one not superseded): declaring and resolving look names up here
  // instead of scanning the scope. A declaration that is not a binder is one per
  // qualifier: a later one of the same qualifier merges into it, found by a scan of the
  // few declarations a name has, or once it has many, through the hashes of their
  // qualifiers.
  struct NamedDecls {
    explicit NamedDecls(std::pmr::memory_resource* arena) : decls(arena) {}
    std::pmr::vector<DeclId> decls;
    std::optional<DeclId> last_binder;
    std::unique_ptr<std::unordered_multimap<std::size_t, DeclId>> by_qualifier;
  };
  static constexpr std::size_t kScanDecls = 8;
  static std::size_t qualifier_hash(const std::optional<std::string>& qualifier);
  std::optional<DeclId> declared_as(const NamedDecls& same,
                                    const std::optional<std::string>& qualifier) const;
  struct ScopeName {
    std::uint32_t scope;
    std::string name;
  };
  struct ScopeNameView {
    std::uint32_t scope;
    std::string_view name;
  };
  // Transparent, so a lookup by view copies no name.
  struct ScopeNameHash {
    using is_transparent = void;
    std::size_t operator()(const ScopeName& key) const { return (*this)(ScopeNameView{key.scope, key.name}); }
    std::size_t operator()(const ScopeNameView& key) const;
  };
  struct ScopeNameEqual {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      return a.scope == b.scope && std::string_view(a.name) == std::string_view(b.name);
    }
  };
  using NameIndex =
      std::pmr::unordered_map<ScopeName, NamedDecls, ScopeNameHash, ScopeNameEqual>;
  // In the store, with the arena it allocates from.
  NameIndex& by_name();
  const NamedDecls* named(std::uint32_t scope, std::string_view name) const;

  // Null until a search needs them: most graphs are read through their per-reference cells
  // or not resolved at all, and making or moving a graph then allocates no shards. Set once
  // (the first search to get there wins) and freed with the graph.
  mutable std::atomic<CacheShard*> shards_{nullptr};
  // Never reused by another graph, so a thread's cache cannot mistake one graph for
  // another; `generation_` grows with every invalidation that emptied the caches.
  std::uint64_t id_;
  std::uint64_t generation_ = 0;
  mutable std::atomic<bool> populated_{false};
};

// The lexical scope graph of a sealed term.
ScopeGraph derive_scope_graph(const Term& term);

// The resolution of `ref` in `graph`.
inline Resolution resolve_reference(const ScopeGraph& graph, RefId ref) {
  return graph.resolve(ref);
}

}  // namespace tolv::ir
