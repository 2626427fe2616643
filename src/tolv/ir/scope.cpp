/*
 * Builds a graph of scopes, edges, declarations and references, and answers which declarations a
 * reference may mean. `derive_scope_graph` fills the graph in one walk over a term; `resolve` then
 * looks first in the reference's own cell, then in the thread's answers, then in the locked
 * shards, and searches with `resolve_in_scope` only when all three miss. Edges, declarations and
 * opaque hints can change an answer, so adding one clears the caches. Threads may resolve at the
 * same time, but changing or moving a graph needs it to oneself. Scope lists and the name index
 * live in an arena that must outlive them.
 */
#include "tolv/ir/scope.hpp"

#include <algorithm>
#include <stdexcept>
#include <unordered_set>

#include "tolv/ir/term.hpp"
#include "tolv/log/event.hpp"

namespace tolv::ir {

namespace {

constexpr const char* kTarget = "tolv_ir::scope";

// Ids start at 1, so the 0 in a thread's untouched answer cache matches no graph. Relaxed order is
// enough because only uniqueness counts.
std::uint64_t fresh_graph_id() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

// The id is the arena's size before the new entry goes in, so callers take the id first and push
// the entry afterwards.
template <class Id>
Id next_id(std::size_t size) {
  if (size > 0xFFFFFFFFu) throw std::length_error("arena exceeds u32::MAX entries");
  return Id{static_cast<std::uint32_t>(size)};
}

}  // namespace

std::string_view certainty_word(Certainty c) {
  switch (c) {
    case Certainty::Unknown: return "Unknown";
    case Certainty::May: return "May";
    case Certainty::Must: return "Must";
  }
  return "Unknown";
}

// For a custom label the view refers to `custom_`, so it must not be used after the label is gone.
std::string_view EdgeLabel::text() const {
  switch (kind_) {
    case Kind::Import: return "import";
    case Kind::Extends: return "extends";
    case Kind::Lexical: return "lexical";
    case Kind::Custom: return custom_;
  }
  return custom_;
}

// Kinds decide first, and text is compared only between two custom labels. `resolve_in_scope`
// sorts edges by this order, so it also fixes the order in which edges are followed.
std::strong_ordering operator<=>(const EdgeLabel& a, const EdgeLabel& b) {
  if (a.kind_ != b.kind_) return a.kind_ <=> b.kind_;
  if (a.kind_ != EdgeLabel::Kind::Custom) return std::strong_ordering::equal;
  const int c = a.custom_.compare(b.custom_);
  return c < 0 ? std::strong_ordering::less
               : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
}

std::string OpaqueHint::debug() const {
  std::string out = "OpaqueHint { may_define: ";
  switch (may_define.kind) {
    case MayDefine::Kind::Nothing: out += "Nothing"; break;
    case MayDefine::Kind::Any: out += "Any"; break;
    case MayDefine::Kind::Names: {
      out += "Names({";
      bool first = true;
      for (const auto& n : may_define.names) {
        if (!first) out += ", ";
        first = false;
        out += '"';
        out += n;
        out += '"';
      }
      out += "})";
      break;
    }
  }
  out += may_read_scope ? ", may_read_scope: true" : ", may_read_scope: false";
  out += ", node: ";
  out += node ? "Some(" + node->text() + ")" : std::string("None");
  out += " }";
  return out;
}

std::string Resolution::debug() const {
  switch (kind_) {
    case Kind::Must: return "Must(" + one_.debug() + ")";
    case Kind::Unknown: return "Unknown";
    case Kind::May: {
      std::string out = "May({";
      for (std::size_t i = 0; i < many_.size(); ++i) {
        if (i > 0) out += ", ";
        out += many_[i].debug();
      }
      return out + "})";
    }
  }
  return "Unknown";
}

namespace {

// Where graph arenas take their blocks: each thread keeps the blocks of the graphs that
// went on it, up to a bound, and hands them to the next graph's arena that asks for a block
// of the same size; an arena's blocks come in the same sizes from file to file. The object
// holds nothing: a block given back goes to the cache of the thread that gives it back.
class BlockCache final : public std::pmr::memory_resource {
 public:
  static BlockCache& instance() {
    static BlockCache cache;
    return cache;
  }

 private:
  // 2 << 20 is 2,097,152 bytes, or 2 MiB. A thread holding 1.5 MiB that gets back a 1 MiB block
  // frees that block instead of keeping it.
  static constexpr std::size_t kKeptBytes = std::size_t{2} << 20;  // per thread
  struct Block {
    void* p;
    std::size_t size;
  };
  struct Kept {
    std::vector<Block> blocks;
    std::size_t bytes = 0;
    // The flag is set here so that later allocations and releases on this thread go straight to
    // the heap and never touch the destroyed vector.
    ~Kept() {
      for (const Block& b : blocks) ::operator delete(b.p);
      gone_ = true;
    }
  };
  // Set once the thread's cache is destroyed, for graphs that go after it (a trivial
  // thread-local stays readable to the thread's end).
  static inline thread_local bool gone_ = false;
  static Kept& kept() {
    thread_local Kept k;
    return k;
  }
  static bool plain(std::size_t align) { return align <= __STDCPP_DEFAULT_NEW_ALIGNMENT__; }

  void* do_allocate(std::size_t bytes, std::size_t align) override {
    // Over-aligned blocks bypass the cache both here and on release. Each cached block therefore
    // came from plain `operator new` and may be freed by plain `operator delete`.
    if (!plain(align)) return ::operator new(bytes, std::align_val_t{align});
    if (!gone_) {
      Kept& k = kept();
      for (std::size_t i = 0; i < k.blocks.size(); ++i) {
        // Only an exact size will do: the arena later gives the block back with the size it asked
        // for, and the byte count relies on that size.
        if (k.blocks[i].size != bytes) continue;
        void* p = k.blocks[i].p;
        // The last block fills the gap, which avoids shifting the rest; the order of kept blocks
        // has no meaning.
        k.blocks[i] = k.blocks.back();
        k.blocks.pop_back();
        k.bytes -= bytes;
        return p;
      }
    }
    return ::operator new(bytes);
  }
  void do_deallocate(void* p, std::size_t bytes, std::size_t align) override {
    if (!plain(align)) {
      ::operator delete(p, std::align_val_t{align});
      return;
    }
    if (!gone_) {
      Kept& k = kept();
      if (k.bytes + bytes <= kKeptBytes) {
        k.blocks.push_back({p, bytes});
        k.bytes += bytes;
        return;
      }
    }
    ::operator delete(p);
  }
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
    return this == &other;
  }
};

// The first block of a graph's arena; later ones grow geometrically.
constexpr std::size_t kFirstArenaBlock = 4096;

}  // namespace

// Member order matters: `by_name` takes its memory from `arena`, so it is declared after it and
// destroyed before it. The store sits on the heap behind a pointer, so the arena's address stays
// the same when a graph moves.
struct ScopeGraph::Store {
  Store() : arena(kFirstArenaBlock, &BlockCache::instance()), by_name(&arena) {}
  std::pmr::monotonic_buffer_resource arena;
  NameIndex by_name;
};

// Made on first use, so an empty graph allocates no arena, and a graph that was moved from gets a
// new one if it is filled again.
ScopeGraph::Store& ScopeGraph::store() {
  if (!store_) store_ = std::make_unique<Store>();
  return *store_;
}

ScopeGraph::NameIndex& ScopeGraph::by_name() { return store().by_name; }

ScopeGraph::ScopeGraph() : id_(fresh_graph_id()) {}

ScopeGraph::ScopeGraph(ScopeGraph&& other) noexcept : id_(fresh_graph_id()) {
  *this = std::move(other);
}

ScopeGraph::~ScopeGraph() { delete[] shards_.load(std::memory_order_acquire); }

ScopeGraph::CacheShard* ScopeGraph::shards() const {
  CacheShard* current = shards_.load(std::memory_order_acquire);
  if (current != nullptr) return current;
  auto fresh = std::make_unique<CacheShard[]>(kShards);
  // Threads that meet here each build an array, and the exchange lets one of them publish. A loser
  // finds the winner's pointer in `current`, and its own array is freed when `fresh` goes out of
  // scope.
  if (shards_.compare_exchange_strong(current, fresh.get(), std::memory_order_acq_rel,
                                      std::memory_order_acquire)) {
    return fresh.release();
  }
  return current;  // another search made them first
}

ScopeGraph& ScopeGraph::operator=(ScopeGraph&& other) noexcept {
  if (this == &other) return *this;
  scopes_ = std::move(other.scopes_);
  decls_ = std::move(other.decls_);
  refs_ = std::move(other.refs_);
  cells_.clear();
  // Cells are rebuilt one by one, and only finished answers are carried over. The rest start as
  // new cells and are resolved again on demand.
  for (auto& cell : other.cells_) {
    ResolutionCell& moved = cells_.emplace_back();
    if (cell.ready() != nullptr) {
      moved.value = std::move(cell.value);
      moved.state.store(ResolutionCell::kReady, std::memory_order_relaxed);
    }
  }
  other.cells_.clear();
  node_entries_ = std::move(other.node_entries_);
  // The shared answers go with the graph they answer for; the other graph makes fresh
  // shards when it is searched again.
  delete[] shards_.exchange(other.shards_.exchange(nullptr, std::memory_order_acq_rel),
                            std::memory_order_acq_rel);
  // Both graphs take new ids: answers that threads keep for either belong to neither.
  id_ = fresh_graph_id();
  other.id_ = fresh_graph_id();
  // Restarting the generation cannot revive old thread answers, because those are matched on the
  // graph id as well and both ids are new.
  generation_ = 0;
  other.generation_ = 0;
  // The flag travels with the caches. Without it, the next change to this graph would skip
  // clearing the answers just moved in.
  populated_.store(other.populated_.exchange(false));
  // Last: the lists dropped above gave their memory back to the old arena.
  store_ = std::move(other.store_);
  return *this;
}

// An absent qualifier hashes to a fixed constant. A real qualifier with the same hash does no
// harm, since `declared_as` compares the qualifiers themselves before accepting a match.
std::size_t ScopeGraph::qualifier_hash(const std::optional<std::string>& qualifier) {
  return qualifier ? std::hash<std::string>{}(*qualifier) : std::size_t{0x9E3779B97F4A7C15u};
}

// `declare` merges equal qualifiers, so a scope holds at most one non-binder declaration per name
// and qualifier. The hash index and the plain scan therefore find the same one.
std::optional<DeclId> ScopeGraph::declared_as(const NamedDecls& same,
                                              const std::optional<std::string>& qualifier) const {
  const auto matches = [&](DeclId id) {
    const Declaration& d = decls_[id.index];
    return d.kind != DeclKind::Binder && d.qualifier == qualifier;
  };
  if (same.by_qualifier) {
    const auto [first, last] = same.by_qualifier->equal_range(qualifier_hash(qualifier));
    for (auto it = first; it != last; ++it) {
      if (matches(it->second)) return it->second;
    }
    return std::nullopt;
  }
  for (const DeclId id : same.decls) {
    if (matches(id)) return id;
  }
  return std::nullopt;
}

std::size_t ScopeGraph::ScopeNameHash::operator()(const ScopeNameView& key) const {
  const std::size_t h = std::hash<std::string_view>{}(key.name);
  return h ^ (std::size_t{key.scope} + 0x9E3779B97F4A7C15u + (h << 6) + (h >> 2));
}

const ScopeGraph::NamedDecls* ScopeGraph::named(std::uint32_t scope, std::string_view name) const {
  if (!store_) return nullptr;
  const auto it = store_->by_name.find(ScopeNameView{scope, name});
  return it == store_->by_name.end() ? nullptr : &it->second;
}

void ScopeGraph::reserve(std::size_t scopes, std::size_t decls, std::size_t refs) {
  scopes_.reserve(scopes_.size() + scopes);
  decls_.reserve(decls_.size() + decls);
  refs_.reserve(refs_.size() + refs);
  NameIndex& index = by_name();
  // The index takes its memory from the arena, which reuses nothing until it is destroyed, so each
  // table outgrown by a rehash would stay behind as waste. The count is an upper bound, as
  // declarations of one name in one scope share an entry.
  index.reserve(index.size() + decls);
}

// Grows the table up to the node's index. The reference is good only until a later call grows it
// again.
ScopeGraph::NodeEntries& ScopeGraph::node_entry(NodeId node) {
  if (node.index >= node_entries_.size()) node_entries_.resize(std::size_t{node.index} + 1);
  return node_entries_[node.index];
}

// Cached answers can stay, because no edge leads to the new scope yet and `add_edge` clears them
// when one is added.
ScopeId ScopeGraph::add_scope(std::optional<NodeId> node) {
  const ScopeId id = next_id<ScopeId>(scopes_.size());
  std::pmr::memory_resource* arena = &store().arena;
  scopes_.push_back(Scope{std::pmr::vector<ScopeEdge>(arena), std::pmr::vector<DeclId>(arena), {}, node});
  if (node) node_entry(*node).scope = id.index;
  return id;
}

// Both scopes must already exist in this graph; the ids are used as plain indexes and are not
// checked.
void ScopeGraph::add_edge(ScopeId from, EdgeLabel label, ScopeId to, Certainty status) {
  TOLV_TRACE(kTarget, "scope edge", {"from", from.index}, {"to", to.index},
             {"label", label.text()}, {"status", certainty_word(status)});
  invalidate();
  scopes_[from.index].edges.push_back(ScopeEdge{std::move(label), to, status});
}

// Binders and other declarations follow different rules. A binder makes a new declaration and
// supersedes the previous binder of that name in the scope, so x bound twice leaves only the
// second visible. Any other kind joins an existing declaration with the same name and qualifier.
// Neither hides the other: a binder x and a declared x in one scope both stay live, and a lookup
// there yields May with both.
DeclId ScopeGraph::declare(ScopeId scope, std::string name, std::optional<std::string> qualifier,
                           DeclKind kind, Certainty certainty, std::optional<NodeId> node) {
  invalidate();
  const bool binder = kind == DeclKind::Binder;
  std::optional<DeclId> id;
  NameIndex& index = by_name();
  auto found = index.find(ScopeNameView{scope.index, name});
  NamedDecls* same = found == index.end() ? nullptr : &found->second;
  if (binder) {
    // Every earlier binder of the name was superseded by the last one when it came.
    if (same != nullptr && same->last_binder) decls_[same->last_binder->index].superseded = true;
  } else if (same != nullptr) {
    id = declared_as(*same, qualifier);
    if (id) {
      // Declaring again can raise the certainty but not lower it: May followed by Must gives Must.
      // The kind stays that of the first declaration.
      Declaration& d = decls_[id->index];
      d.certainty = std::max(d.certainty, certainty);
    }
  }
  if (!id) {
    id = next_id<DeclId>(decls_.size());
    scopes_[scope.index].declarations.push_back(*id);
    if (same == nullptr) {
      same = &index.try_emplace(ScopeName{scope.index, name}, &store().arena).first->second;
    }
    same->decls.push_back(*id);
    if (binder) {
      same->last_binder = *id;
    } else if (same->by_qualifier) {
      same->by_qualifier->emplace(qualifier_hash(qualifier), *id);
    }
    // `name` and `qualifier` are moved only here because the index steps above still read them.
    decls_.push_back(Declaration{std::move(name), std::pmr::vector<NodeId>(&store().arena), std::move(qualifier),
                                 scope, false, kind, certainty});
    // This must follow the push into `decls_`, since the loop reads the new declaration's
    // qualifier too. The new entry is not added twice: the branch above inserts it only when the
    // index already existed.
    if (!same->by_qualifier && same->decls.size() > kScanDecls) {
      // Past a few declarations a scan per declare would grow with their number.
      same->by_qualifier = std::make_unique<std::unordered_multimap<std::size_t, DeclId>>();
      for (const DeclId d : same->decls) {
        if (decls_[d.index].kind != DeclKind::Binder) {
          same->by_qualifier->emplace(qualifier_hash(decls_[d.index].qualifier), d);
        }
      }
    }
  }
  // A merged declaration collects the nodes of all its declaring calls, and each of those nodes
  // maps back to the same id.
  if (node) {
    decls_[id->index].nodes.push_back(*node);
    node_entry(*node).decl = id->index;
  }
  return *id;
}

// Other answers do not depend on references, so nothing is cleared. `refs_` and `cells_` grow
// together because `resolve` uses one index for both.
RefId ScopeGraph::add_reference(ScopeId scope, std::string name, std::optional<NodeId> node) {
  const RefId id = next_id<RefId>(refs_.size());
  refs_.push_back(Reference{std::move(name), node, scope});
  cells_.emplace_back();
  if (node) node_entry(*node).ref = id.index;
  return id;
}

// A hint can turn a cached Must into May for the names it covers, so earlier answers have to go.
void ScopeGraph::add_opaque_hint(ScopeId scope, OpaqueHint hint) {
  TOLV_DEBUG(kTarget, "opaque region hint", {"scope", scope.index}, {"hint", hint.debug()});
  invalidate();
  scopes_[scope.index].hints.push_back(std::move(hint));
}

void ScopeGraph::invalidate() {
  // Until a reference has been resolved there is nothing to clear, so building a graph does not
  // pay for a sweep over the cells at each step.
  if (!populated_.load()) return;
  TOLV_TRACE(kTarget, "resolution cache invalidated", {"cells", refs_.size()});
  for (auto& cell : cells_) cell.clear();
  if (CacheShard* shards = shards_.load(std::memory_order_acquire)) {
    for (std::size_t i = 0; i < kShards; ++i) {
      std::lock_guard lock(shards[i].mutex);
      shards[i].answers.clear();
    }
  }
  // Answers held by other threads cannot be reached from here. The new number makes each thread
  // drop its own the next time it calls `thread_answers`.
  ++generation_;
  populated_.store(false);
}

// The scope takes part in the choice, so the answers for one name may lie in several shards.
// Folding the high bits down lets them affect the remainder too.
ScopeGraph::CacheShard& ScopeGraph::shard_of(const std::string& name, std::uint32_t scope) const {
  const std::size_t h = std::hash<std::string>{}(name) ^ (std::size_t{scope} * 0x9E3779B97F4A7C15u);
  return shards()[(h ^ (h >> 29)) % kShards];
}

// A thread keeps answers for one graph at a time, shared by all graphs it resolves in. Switching
// between two graphs empties the map at each switch, and a reference obtained earlier then sees
// the other graph's answers.
ScopeGraph::AnswerMap& ScopeGraph::thread_answers() const {
  struct Local {
    std::uint64_t graph = 0;
    std::uint64_t generation = 0;
    AnswerMap answers;
  };
  thread_local Local local;
  if (local.graph != id_ || local.generation != generation_) {
    local.answers.clear();
    local.graph = id_;
    local.generation = generation_;
  }
  return local.answers;
}

// Empty both for a node without an entry and for one that has an entry but opened no scope.
std::optional<ScopeId> ScopeGraph::scope_of(NodeId node) const {
  const NodeEntries* e = find_node_entry(node);
  if (e == nullptr || e->scope == NodeEntries::kNone) return std::nullopt;
  return ScopeId{e->scope};
}

std::optional<RefId> ScopeGraph::ref_of_node(NodeId node) const {
  const NodeEntries* e = find_node_entry(node);
  if (e == nullptr || e->ref == NodeEntries::kNone) return std::nullopt;
  return RefId{e->ref};
}

std::optional<DeclId> ScopeGraph::decl_of_node(NodeId node) const {
  const NodeEntries* e = find_node_entry(node);
  if (e == nullptr || e->decl == NodeEntries::kNone) return std::nullopt;
  return DeclId{e->decl};
}

// True when the answer here must equal the answer at the edge's target. A May edge would weaken
// what is found beyond it, a second edge could add candidates, and a covering hint or a live
// declaration changes the result, so each of these needs a real search.
bool ScopeGraph::passes_on(std::uint32_t index, std::string_view name) const {
  const Scope& scope = scopes_[index];
  if (scope.edges.size() != 1 || scope.edges.front().status != Certainty::Must) return false;
  for (const auto& hint : scope.hints) {
    if (hint.may_define.covers(name)) return false;
  }
  if (const NamedDecls* same = named(index, name)) {
    for (DeclId d : same->decls) {
      if (!decls_[d.index].superseded) return false;
    }
  }
  return true;
}

// Take a reference in scope 2 with Must edges 2 to 1 to 0 and the name declared in 0. The loop
// passes 2 and 1, searches 0, and stores the answer for all three, so a later lookup of that name
// from scope 1 ends at once.
Resolution ScopeGraph::resolve(RefId ref) const {
  ResolutionCell& cell = cells_[ref.index];
  if (const Resolution* cached = cell.ready()) {
    TOLV_TRACE(kTarget, "resolution cache hit", {"reference", ref.index});
    return *cached;
  }
  const Reference& r = refs_[ref.index];
  const std::string& name = r.name;

  // Follow scopes that only pass the lookup on, stopping at a shared-cache hit, a cycle
  // or the first scope that must be searched.
  AnswerMap& local = thread_answers();
  std::unordered_map<std::uint32_t, Resolution>& local_by_scope = local[name];
  // The scopes passed so far, kept by the thread from call to call (a search never
  // resolves another reference). A cycle is found in the chain itself while it is short,
  // and through a set once it is long.
  thread_local std::vector<std::uint32_t> chain;
  thread_local std::unordered_set<std::uint32_t> visited;
  constexpr std::size_t kShortChain = 32;
  chain.clear();
  // Emptied by letting go of it: a set is rare, and clearing keeps its buckets.
  if (!visited.empty()) std::unordered_set<std::uint32_t>().swap(visited);
  auto first_visit = [&](std::uint32_t scope) {
    if (chain.size() < kShortChain) {
      return std::find(chain.begin(), chain.end(), scope) == chain.end();
    }
    // With 32 scopes in the chain, the set is first seeded with all of them, so scopes passed
    // during the short phase are still recognised.
    if (visited.empty()) visited.insert(chain.begin(), chain.end());
    return visited.insert(scope).second;
  };
  std::optional<Resolution> result;
  ScopeId s = r.scope;
  while (!result) {
    if (auto hit = local_by_scope.find(s.index); hit != local_by_scope.end()) {
      result = hit->second;
    } else {
      CacheShard& shard = shard_of(name, s.index);
      std::lock_guard lock(shard.mutex);
      if (auto by_name = shard.answers.find(name); by_name != shard.answers.end()) {
        if (auto found = by_name->second.find(s.index); found != by_name->second.end()) {
          result = found->second;
        }
      }
      // A scope whose answer came from another thread starts no chain of this one.
      if (result) local_by_scope.insert_or_assign(s.index, *result);
    }
    if (result) {
      TOLV_TRACE(kTarget, "shared resolution cache hit", {"scope", s.index}, {"name", name});
      break;
    }
    // The chain came back to a scope that only passes lookups on, so nothing on the loop declares
    // the name. With edges 4 to 5 and 5 to 4, the chain is 4, 5 and the second visit to 4 ends it
    // as Unknown.
    if (!first_visit(s.index)) {
      result = Resolution::unknown();
      break;
    }
    // Recorded before the test below, so the scope that is finally searched gets its answer cached
    // as well.
    chain.push_back(s.index);
    const Scope& scope = scopes_[s.index];
    if (passes_on(s.index, name)) {
      s = scope.edges.front().target;
      continue;
    }
    result = resolve_in_scope(s, name);
  }

  // All scopes in the chain share the result. The shards are locked one at a time, so two threads
  // storing chains cannot deadlock. After a hit at the first scope the chain is empty and nothing
  // is stored.
  for (std::uint32_t t : chain) {
    local_by_scope.insert_or_assign(t, *result);
    CacheShard& shard = shard_of(name, t);
    std::lock_guard lock(shard.mutex);
    shard.answers[name].insert_or_assign(t, *result);
  }
  // Written only when it changes, so threads that find answers cached share the flag's
  // cache line without writing it.
  if (!populated_.load(std::memory_order_relaxed)) populated_.store(true);

  std::uint8_t expected = ResolutionCell::kEmpty;
  // Winning the step from empty to writing gives this thread the sole right to write the value,
  // and the release store then publishes it. On failure `expected` receives the state found, with
  // acquire order, so the value may be read below if that state is ready.
  if (cell.state.compare_exchange_strong(expected, ResolutionCell::kWriting, std::memory_order_acquire)) {
    cell.value = *result;
    cell.state.store(ResolutionCell::kReady, std::memory_order_release);
    return std::move(*result);
  }
  // Another thread filled the cell first: its answer stands. One still writing it holds
  // the same answer as ours, since the graph cannot change while threads share it.
  if (expected == ResolutionCell::kReady) return cell.value;
  return std::move(*result);
}

// A depth-first search with its own stack, so long scope chains do not use up the call stack. The
// budget is the weakest certainty on the path so far, starting at Must.
Resolution ScopeGraph::resolve_in_scope(ScopeId start, std::string_view name) const {
  // Declarations reached, with the certainty of each path; one declaration may be reached
  // along several, and keeps the best (merged below).
  std::vector<std::pair<DeclId, Certainty>> candidates;
  // Scopes this search has visited, marked with a stamp the thread takes anew for each
  // search: a search costs the scopes it visits, not a table of every scope of the graph.
  thread_local std::vector<std::uint32_t> marks;
  thread_local std::uint32_t stamp = 0;
  // After the counter wraps, old marks could equal new stamps and make unvisited scopes look
  // visited, so the table is wiped. Stamp 0 is skipped because it means never visited.
  if (++stamp == 0) {
    std::fill(marks.begin(), marks.end(), 0);
    stamp = 1;
  }
  // The table only grows and serves all graphs on the thread; each search has its own stamp, so
  // marks left by another graph do not count.
  if (marks.size() < scopes_.size()) marks.resize(scopes_.size(), 0);
  bool unknown = false;
  bool may = false;

  struct Pending {
    std::vector<ScopeEdge> edges;  // sorted ascending; taken from the back
    Certainty budget;
  };
  enum class Step { Nothing, Stop, Edges };
  std::vector<ScopeEdge> yielded;

  auto step = [&](ScopeId t, Certainty budget) {
    if (marks[t.index] == stamp) return Step::Nothing;
    // Marked before its edges are followed, so a cycle of scopes ends.
    marks[t.index] = stamp;
    const Scope& scope = scopes_[t.index];
    for (const auto& hint : scope.hints) {
      if (hint.may_define.covers(name)) may = true;
    }
    bool reached_must = false;
    const NamedDecls* same = named(t.index, name);
    const std::span<const DeclId> decls =
        same != nullptr ? std::span<const DeclId>(same->decls) : std::span<const DeclId>();
    for (DeclId d : decls) {
      const Declaration& decl = decls_[d.index];
      if (decl.superseded) continue;
      if (decl.certainty == Certainty::Unknown) {
        // One declaration of unknown certainty makes the whole answer Unknown, whatever else is
        // found.
        unknown = true;
        continue;
      }
      // A Must declaration behind a May edge counts as May, so it becomes a candidate but does not
      // end the search.
      const Certainty c = std::min(decl.certainty, budget);
      candidates.emplace_back(d, c);
      if (c == Certainty::Must) reached_must = true;
    }
    // A certain declaration ends the whole search, including edges still waiting on the stack.
    // Candidates found before it remain: a May declaration 3 met first and then a Must declaration
    // 0 give May with 0 and 3.
    if (reached_must) return Step::Stop;
    yielded.assign(scope.edges.begin(), scope.edges.end());
    std::stable_sort(yielded.begin(), yielded.end(), [](const ScopeEdge& a, const ScopeEdge& b) {
      if (auto c = a.label <=> b.label; c != 0) return c < 0;
      return a.target < b.target;
    });
    return Step::Edges;
  };

  std::vector<Pending> stack;
  if (step(start, Certainty::Must) == Step::Edges) stack.push_back({std::move(yielded), Certainty::Must});
  bool stopped = false;
  while (!stopped && !stack.empty()) {
    Pending& top = stack.back();
    if (top.edges.empty()) {
      stack.pop_back();
      continue;
    }
    // Copied because the pop destroys the original. `top` must not be used after the push below,
    // which may move the stack's elements.
    const ScopeEdge edge = top.edges.back();
    top.edges.pop_back();
    const Certainty budget = std::min(top.budget, edge.status);
    // An edge of unknown status is not followed, but what might lie behind it leaves the answer
    // Unknown.
    if (budget == Certainty::Unknown) {
      unknown = true;
      continue;
    }
    switch (step(edge.target, budget)) {
      case Step::Nothing: break;
      case Step::Stop: stopped = true; break;
      case Step::Edges: stack.push_back({std::move(yielded), budget}); break;
    }
  }

  // In declaration order, each declaration once with its best certainty.
  std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return a.second > b.second;
  });
  candidates.erase(std::unique(candidates.begin(), candidates.end(),
                               [](const auto& a, const auto& b) { return a.first == b.first; }),
                   candidates.end());
  Resolution answer = Resolution::unknown();
  // Must needs exactly one candidate, reached with certainty, and no hint covering the name on the
  // way. A single uncertain candidate gives May with one entry. A covering hint without candidates
  // still gives Unknown.
  if (!candidates.empty() && !unknown) {
    if (candidates.size() == 1 && candidates.front().second == Certainty::Must && !may) {
      answer = Resolution::must(candidates.front().first);
    } else {
      std::vector<DeclId> all;
      all.reserve(candidates.size());
      for (const auto& entry : candidates) all.push_back(entry.first);
      answer = Resolution::may(std::move(all));
    }
  }
  TOLV_TRACE(kTarget, "resolved", {"scope", start.index}, {"name", name}, {"res", answer.debug()});
  return answer;
}

ScopeGraph derive_scope_graph(const Term& term) {
  ScopeGraph graph;
  {
    // One look at every node sizes the graph, so that it grows without moving.
    std::size_t scopes = 1, decls = 0, refs = 0;
    for (std::uint32_t i = 0; i < term.node_count(); ++i) {
      const TermNode& n = term.node(NodeId{i});
      const NodeKindView& kind = n.kind();
      if (kind.is_op(Op::Ref)) ++refs;
      if (kind.is_op(Op::Unit) || kind.is_op(Op::Anon) || kind.is_op(Op::Bind) ||
          (kind.is_syntax() && !n.binders().empty())) {
        ++scopes;
        // Counts each declared unit separately, though units sharing scope, name and qualifier
        // become one declaration; the total is therefore a limit, not an exact size.
        decls += n.binders().size() + (kind.is_op(Op::Unit) && n.declared_name() ? 1 : 0);
      }
    }
    graph.reserve(scopes, decls, refs);
  }
  // The outermost scope belongs to no node and gets no edge, so a name found nowhere ends here as
  // Unknown.
  const ScopeId root_scope = graph.add_scope(std::nullopt);

  struct Visit {
    NodeId node;
    ScopeId scope;
  };
  std::vector<Visit> stack{{term.root(), root_scope}};
  while (!stack.empty()) {
    const Visit v = stack.back();
    stack.pop_back();
    const TermNode& n = term.node(v.node);
    const NodeKindView& kind = n.kind();

    if (kind.is_op(Op::Ref)) graph.add_reference(v.scope, std::string(kind.first()), v.node);

    if (kind.is_op(Op::Opaque) || kind.is_op(Op::Phase)) {
      OpaqueHint hint;
      hint.node = v.node;
      const Attributes& attrs = n.attributes();
      // A list contributes only its string items, so one holding "x" and a number covers just x.
      // The single string "*" covers any name; other values leave the hint defining nothing.
      if (auto it = attrs.find("ir.may_define"); it != attrs.end()) {
        const AttrValue& value = it->second;
        if (value.kind() == AttrValue::Kind::List) {
          hint.may_define.kind = MayDefine::Kind::Names;
          for (const auto& item : value.as_list()) {
            if (item.kind() == AttrValue::Kind::Str) hint.may_define.names.insert(item.as_str());
          }
        } else if (value.kind() == AttrValue::Kind::Str && value.as_str() == "*") {
          hint.may_define.kind = MayDefine::Kind::Any;
        }
      }
      if (auto it = attrs.find("ir.may_read_scope");
          it != attrs.end() && it->second.kind() == AttrValue::Kind::Bool) {
        hint.may_read_scope = it->second.as_bool();
      }
      // A hint that says nothing is not stored, so a region without these attributes does not
      // weaken any lookup.
      if (hint.may_define.kind != MayDefine::Kind::Nothing || hint.may_read_scope) {
        graph.add_opaque_hint(v.scope, std::move(hint));
      }
    }

    const bool opens = kind.is_op(Op::Unit) || kind.is_op(Op::Anon) || kind.is_op(Op::Bind) ||
                       (kind.is_syntax() && !n.binders().empty());
    ScopeId inner = v.scope;
    if (opens) {
      if (kind.is_op(Op::Unit) && n.declared_name()) {
        std::optional<std::string> qualifier;
        if (auto q = attr_string(n.attributes(), "ir.qualifier")) qualifier = std::string(*q);
        // The unit's name goes into the surrounding scope, so siblings see it, and the unit's own
        // body reaches it through the lexical edge.
        graph.declare(v.scope, *n.declared_name(), std::move(qualifier), DeclKind::Declared,
                      Certainty::Must, v.node);
      }
      inner = graph.add_scope(v.node);
      // Each opened scope gets this one Must edge and no other, which is the shape `passes_on` can
      // skip over.
      graph.add_edge(inner, EdgeLabel::Kind::Lexical, v.scope, Certainty::Must);
      for (const auto& binder : n.binders()) {
        // Binders are declared in order, so the last of two equal names wins. They carry no node,
        // so `decl_of_node` does not find them.
        graph.declare(inner, binder, std::nullopt, DeclKind::Binder, Certainty::Must, std::nullopt);
      }
    }
    const auto& children = n.children();
    const bool is_bind = kind.is_op(Op::Bind);
    // Pushed in reverse so that the first child is popped first; ids are therefore handed out in
    // the term's own order.
    for (std::size_t i = children.size(); i-- > 0;) {
      // Under a Bind only child 0 sees the binders. A reference to x in child 1 looks for an x
      // outside, even when the Bind binds x itself.
      stack.push_back({children[i], (!is_bind || i == 0) ? inner : v.scope});
    }
  }

  TOLV_DEBUG(kTarget, "lexical scope graph derived", {"scopes", graph.scope_count()},
             {"decls", graph.decl_count()}, {"refs", graph.ref_count()});
  return graph;
}

}  // namespace tolv::ir
