/*
 * Builds a tree of nodes from the leaves up, then seals it into a term whose units have locators.
 * The add_node overloads check a node's shape and hand it to append, which adopts the children,
 * puts the texts in tables and arenas and stores the node under the next index. seal_term consumes
 * the builder, checks that every node hangs off one root, moves the storage into the term and
 * assigns locators in one walk, which the Term methods here read back. Nodes hold plain pointers
 * into the tables and arenas, so stored entries must keep their addresses and travel with the
 * nodes.
 */
#include "tolv/ir/term.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "tolv/log/event.hpp"

namespace tolv::ir {

namespace {

constexpr const char* kTarget = "tolv_ir::term";
// Node ids are 32-bit indexes, so the last node that fits has index 2^32 - 1.
constexpr std::size_t kMaxNodes = std::size_t{1} << 32;

// The arity rule of an operator: nothing when any number of children is allowed.
struct Arity {
  std::size_t min;
  std::size_t max;
  const char* expected;
};

std::optional<Arity> arity_of(Op op) {
  switch (op) {
    case Op::Ref:
    case Op::Lit:
    case Op::Comment:
    case Op::Hole:
    case Op::Opaque: return Arity{0, 0, "0"};
    case Op::Bind:
    case Op::Phase: return Arity{1, 2, "1 or 2"};
    case Op::Apply: return Arity{1, SIZE_MAX, "at least 1 (the head)"};
    case Op::Unit:
    case Op::Anon:
    case Op::Group:
    case Op::Attr:
    case Op::Region: return std::nullopt;
  }
  return std::nullopt;
}

bool may_carry_binders(Op op) { return op == Op::Unit || op == Op::Anon || op == Op::Bind; }

// Whether an operator node may have `child_count` children.
bool within_arity(Op op, std::size_t child_count) {
  const auto a = arity_of(op);
  return !a || (child_count >= a->min && child_count <= a->max);
}

// The refusal of a child count outside the operator's arity.
TermError arity_refusal(Op op, std::size_t child_count) {
  // Call this only after within_arity has returned false: that guarantees arity_of has a value to
  // dereference.
  return TermError::arity(std::string(op_name(op)), arity_of(op)->expected, child_count);
}

// Checks arity, then binders, then the declared name, and reports the first failure. A kind that
// is not an operator passes unchecked, and attributes are not looked at for any kind.
std::optional<TermError> check_shape(const NodeSpec& spec, std::size_t child_count) {
  if (!spec.kind.is_op()) return std::nullopt;
  const Op op = spec.kind.op();
  if (!within_arity(op, child_count)) return arity_refusal(op, child_count);
  if (!spec.binders.empty() && !may_carry_binders(op)) {
    return TermError::cannot_carry_binders(std::string(op_name(op)));
  }
  if (spec.declared_name && op != Op::Unit) {
    return TermError::cannot_carry_name(std::string(op_name(op)));
  }
  return std::nullopt;
}

}  // namespace

const TermNode::Extras TermNode::kNoExtras{};
// append gives nodes without a dialect this address, so the pointer they hold is not null.
const std::optional<std::string> TermNode::kNoDialect{};

const std::optional<std::string>* DialectTable::find(std::string_view text) {
  // A run of nodes with the same dialect is answered from the latest hit without a hash lookup.
  if (last_ && **last_ == text) return last_;
  const auto it = index_.find(text);
  if (it == index_.end()) return nullptr;
  last_ = it->second;
  return last_;
}

const std::optional<std::string>* DialectTable::intern(std::string&& text) {
  if (const auto* held = find(text)) return held;
  // Each entry has its own heap allocation because the index keys are views into its string and
  // nodes keep its address; growth of entries_ disturbs neither.
  entries_.push_back(std::make_unique<const std::optional<std::string>>(std::move(text)));
  last_ = entries_.back().get();
  index_.emplace(std::string_view(**last_), last_);
  return last_;
}

const std::optional<std::string>* DialectTable::intern(std::string_view text) {
  if (const auto* held = find(text)) return held;
  return intern(std::string(text));
}

// A full chunk stays where it is and a new one is opened, so addresses handed out earlier remain
// valid.
const TermNode::Extras* ExtrasArena::store(TermNode::Extras&& extras) {
  if (chunks_.empty() || used_ == capacity_) {
    // Chunks double from 16 entries up to 1,024; a moved-from arena starts again.
    capacity_ = chunks_.empty() ? 16 : std::min<std::size_t>(capacity_ * 2, 1024);
    chunks_.push_back(std::make_unique<TermNode::Extras[]>(capacity_));
    used_ = 0;
  }
  TermNode::Extras& slot = chunks_.back()[used_++];
  slot = std::move(extras);
  return &slot;
}

// Copies the ids into one contiguous run, since a node sees its children as a single span. A list
// that does not fit in the rest of the current chunk goes whole into a new one.
std::span<const NodeId> ChildArena::store(std::span<const NodeId> ids) {
  if (ids.empty()) return {};
  if (chunks_.empty() || chunks_.back().capacity - used_ < ids.size()) {
    // Chunks double from 256 ids up to 64 Ki ids; a longer list gets a chunk of its own
    // size. What a full chunk leaves unused is at most one list's length.
    constexpr std::size_t kFirst = 256;
    constexpr std::size_t kLargest = std::size_t{1} << 16;
    const std::size_t next = chunks_.empty() ? kFirst : std::min(chunks_.back().capacity * 2, kLargest);
    // A first list of 300 ids opens a chunk of 300 instead of 256, and the next chunk doubles from
    // there to 600. After a list of 100,000 ids the cap applies and the next chunk has 65,536
    // unless its own list is longer.
    const std::size_t capacity = std::max(next, ids.size());
    chunks_.push_back(Chunk{std::make_unique_for_overwrite<NodeId[]>(capacity), capacity});
    used_ = 0;
  }
  NodeId* out = chunks_.back().ids.get() + used_;
  std::copy(ids.begin(), ids.end(), out);
  used_ += ids.size();
  return {out, ids.size()};
}

std::string_view TextArena::store(std::string_view text) {
  // Empty text still gets a non-null pointer and takes no space.
  if (text.empty()) return std::string_view("", 0);
  if (free_ < text.size()) {
    // Chunks double from 1 KiB up to 64 KiB; a longer text gets a chunk of its own, and
    // the current chunk stays open for the texts after it.
    constexpr std::size_t kFirst = 1024;
    constexpr std::size_t kLargest = std::size_t{1} << 16;
    const std::size_t next = last_capacity_ == 0 ? kFirst : std::min(last_capacity_ * 2, kLargest);
    // With no shared chunk yet, next is 1,024: a text of 300 bytes exceeds 256 and gets its own
    // allocation, while one of 200 opens the shared chunk and leaves 824 free. Abandoning a shared
    // chunk therefore wastes less than a quarter of the new chunk's size.
    if (text.size() > next / 4) {
      chunks_.push_back(std::make_unique_for_overwrite<char[]>(text.size()));
      char* own = chunks_.back().get();
      std::memcpy(own, text.data(), text.size());
      return {own, text.size()};
    }
    chunks_.push_back(std::make_unique_for_overwrite<char[]>(next));
    cursor_ = chunks_.back().get();
    free_ = next;
    last_capacity_ = next;
  }
  char* out = cursor_;
  std::memcpy(out, text.data(), text.size());
  cursor_ += text.size();
  free_ -= text.size();
  return {out, text.size()};
}

std::string_view TextArena::store_repeated(std::string_view text) {
  const std::size_t n = text.size();
  if (n == 0 || n > kRepeatedMax) return store(text);
  if (!recent_) recent_ = std::make_unique<std::string_view[]>(kRecent);
  // A cheap hash of the first and last eight bytes and the length: a text that collides
  // is only stored again.
  std::uint64_t head = 0;
  std::uint64_t tail = 0;
  // Texts of 8 to 15 bytes have overlapping head and tail reads. Shorter ones fit wholly in head
  // and leave tail at 0, so nothing outside the text is read.
  if (n >= 8) {
    std::memcpy(&head, text.data(), 8);
    std::memcpy(&tail, text.data() + n - 8, 8);
  } else {
    std::memcpy(&head, text.data(), n);
  }
  const std::uint64_t h = (head * 0x9E3779B97F4A7C15u) ^ (tail * 0xC2B2AE3D27D4EB4Fu) ^ n;
  std::string_view& slot = recent_[(h >> 40) % kRecent];
  // The full comparison decides, not the hash. Replacing the slot leaves the older copy in the
  // arena, where nodes may still point to it. An unused slot is an empty view and cannot equal a
  // text of one byte or more.
  if (slot != text) slot = store(text);
  return slot;
}

const SharedText* LanguageTable::intern(const SharedText& text) {
  if (last_ && *last_ == text) return last_;
  if (const auto it = index_.find(text.get()); it != index_.end()) {
    last_ = it->second;
    return last_;
  }
  // The entry is allocated on its own, so the pointer given to nodes survives growth of entries_.
  entries_.push_back(std::make_unique<const SharedText>(text));
  last_ = entries_.back().get();
  index_.emplace(text.get(), last_);
  return last_;
}

// languages_ must be declared before language_ in the class, because members are initialised in
// declaration order and language_ comes from the table.
TermBuilder::TermBuilder(std::string path, std::string language)
    : path_(std::move(path)), language_(languages_.intern(shared_text(std::move(language)))) {}

// A bad shape or child comes back as an error and adds no node; a text too long for a 32-bit
// length throws instead. The spec is consumed in either case.
base::Result<NodeId, TermError> TermBuilder::add_node(NodeSpec spec,
                                                      std::span<const NodeId> children) {
  if (auto error = check_shape(spec, children.size())) return base::fail(std::move(*error));
  if (spec.kind.first().size() > 0xFFFFFFFFu || spec.kind.second().size() > 0xFFFFFFFFu) {
    throw std::length_error("node text exceeds u32::MAX bytes");
  }
  // The extras move into the arena only once the node is added.
  TermNode::Extras extras;
  const bool has_extras =
      !spec.binders.empty() || spec.declared_name || !spec.attributes.empty();
  if (has_extras) {
    extras.binders = std::move(spec.binders);
    extras.declared_name = std::move(spec.declared_name);
    extras.attributes = std::move(spec.attributes);
  }
  return append(spec.kind.view(), spec.origin, children, has_extras ? &extras : nullptr,
                &spec.language, &spec.dialect);
}

// The node takes the builder's language and no dialect.
base::Result<NodeId, TermError> TermBuilder::add_node(const NodeKindView& kind, Origin origin,
                                                      std::span<const NodeId> children) {
  if (kind.is_op()) {
    if (!within_arity(kind.op(), children.size())) {
      return base::fail(arity_refusal(kind.op(), children.size()));
    }
  }
  return append(kind, origin, children, nullptr, nullptr, nullptr);
}

// An empty dialect is interned as an empty string, which is distinct from having no dialect.
base::Result<NodeId, TermError> TermBuilder::add_node(const NodeKind& kind, Origin origin,
                                                      std::span<const NodeId> children,
                                                      std::string_view dialect) {
  // The checks of `check_shape` that a node without binders or a declared name can fail.
  if (kind.is_op()) {
    if (!within_arity(kind.op(), children.size())) {
      return base::fail(arity_refusal(kind.op(), children.size()));
    }
  }
  if (kind.first().size() > 0xFFFFFFFFu || kind.second().size() > 0xFFFFFFFFu) {
    throw std::length_error("node text exceeds u32::MAX bytes");
  }
  return append(kind.view(), origin, children, nullptr, nullptr, nullptr, &dialect);
}

base::Result<NodeId, TermError> TermBuilder::append(NodeKindView kind, Origin origin,
                                                    std::span<const NodeId> children,
                                                    TermNode::Extras* extras,
                                                    const SharedText* language_text,
                                                    std::optional<std::string>* dialect_text,
                                                    const std::string_view* dialect_view) {
  if (nodes_.size() >= kMaxNodes) throw std::length_error("arena exceeds u32::MAX entries");
  const NodeId id{static_cast<std::uint32_t>(nodes_.size())};

  // Adopt the children in order, undoing the adoptions so far when one is refused; a
  // child listed twice finds itself already adopted by this call.
  std::uint8_t below = kind.is_op(Op::Hole) ? kBelowHole : kind.is_op(Op::Opaque) ? kBelowOpaque : 0;
  for (std::size_t i = 0; i < children.size(); ++i) {
    const NodeId child = children[i];
    const bool missing = child.index >= nodes_.size();
    // A child must already be in the arena, so its index is lower than its parent's and no cycle
    // can form. The range test comes first because it guards the indexing.
    if (missing || nodes_[child.index].parent_) {
      // These children had no parent before this call, so clearing them restores the earlier
      // state. For the list 3, 3 the second entry is refused, node 3 is released again and the
      // error names node 3.
      for (std::size_t j = 0; j < i; ++j) nodes_[children[j].index].parent_.reset();
      return base::fail(missing ? TermError::child_missing(child)
                                : TermError::already_parented(child));
    }
    nodes_[child.index].parent_ = id;
    below |= below_[child.index];
  }

  TOLV_TRACE(kTarget, "term node added", {"node", id.text()}, {"op", kind.name()},
             {"children", children.size()});

  const std::optional<std::string>* dialect =
      dialect_view != nullptr                      ? dialects_.intern(*dialect_view)
      : dialect_text != nullptr && *dialect_text ? dialects_.intern(std::move(**dialect_text))
                                                 : &TermNode::kNoDialect;
  const SharedText* language =
      language_text != nullptr && *language_text ? languages_.intern(*language_text) : language_;
  const std::string_view first = texts_.store_repeated(kind.first());
  const std::string_view second = texts_.store_repeated(kind.second());
  // The view still points at the caller's text, which may not outlive the call. Only the pointers
  // change, since the stored copies have the same lengths.
  kind.first_ = first.data();
  kind.second_ = second.data();
  nodes_.emplace_back(kind, children_.store(children), origin, language, dialect,
                      extras != nullptr ? extras_.store(std::move(*extras)) : nullptr);
  below_.push_back(below);
  return id;
}

// The builder is consumed even when sealing is refused.
base::Result<Term, TermError> seal_term(TermBuilder&& builder, NodeId root) {
  TermBuilder b = std::move(builder);
  const std::size_t count = b.nodes_.size();
  if (root.index >= count) return base::fail(TermError::root_missing(root));
  // Parents have higher indexes than their children, so the last node added has no parent and only
  // it can pass as root. With node 2 the parent of 0 and 1, root 2 is accepted, while root 0 is
  // refused with node 2 as unreachable.
  for (std::size_t i = 0; i < count; ++i) {
    if (i != root.index && !b.nodes_[i].parent_) {
      return base::fail(TermError::unreachable(NodeId{static_cast<std::uint32_t>(i)}));
    }
  }

  Term term;
  term.path_ = std::move(b.path_);
  term.languages_ = std::move(b.languages_);
  term.language_ = b.language_;
  term.dialects_ = std::move(b.dialects_);
  term.children_ = std::move(b.children_);
  term.texts_ = std::move(b.texts_);
  term.extras_ = std::move(b.extras_);
  term.nodes_ = std::move(b.nodes_);
  term.below_ = std::move(b.below_);
  term.root_ = root;
  // Nodes that are neither units nor anonymous units keep this value.
  term.loc_of_node_.assign(count, Term::kNoLocator);

  // Pre-order walk. Each entry carries its base: the nearest enclosing node that received
  // a locator, or `count` for the virtual base above the root (the path alone). Anonymous
  // units are numbered per base.
  std::vector<std::uint32_t> anon_counter(count + 1, 0);
  // A base is visited before anything below it, so its locator is already set when this reads it.
  auto base_locator = [&](std::size_t base) {
    return base == count ? Term::kPathOnly : term.loc_of_node_[base];
  };
  struct Visit {
    std::uint32_t node;
    std::size_t base;
  };
  std::vector<Visit> stack;
  stack.push_back({root.index, count});
  while (!stack.empty()) {
    // Copied, because the pushes below may reallocate the stack.
    const Visit v = stack.back();
    stack.pop_back();
    const TermNode& n = term.nodes_[v.node];
    std::size_t child_base = v.base;
    if (n.kind().is_op(Op::Unit) || n.kind().is_op(Op::Anon)) term.declared_.push_back(NodeId{v.node});
    if (n.kind().is_op(Op::Unit)) {
      if (const auto& name = n.declared_name()) {
        std::optional<std::string> qualifier;
        if (auto q = attr_string(n.attributes(), "ir.qualifier")) qualifier = std::string(*q);
        // An entry holds one segment and the index of its prefix, so units nested in the same
        // parent share the chain above them.
        term.locator_entries_.push_back(
            {base_locator(v.base), LocatorSegment::named(*name, std::move(qualifier))});
        term.loc_of_node_[v.node] = static_cast<std::uint32_t>(term.locator_entries_.size() - 1);
      } else {
        // An unnamed unit adds no segment and shares its base's locator; an unnamed root gets the
        // path alone. It still becomes the base for its children, so anonymous units inside it
        // count from 0 again. Locators are therefore not unique per node.
        term.loc_of_node_[v.node] = base_locator(v.base);
      }
      child_base = v.node;
    } else if (n.kind().is_op(Op::Anon)) {
      const std::uint32_t ordinal = anon_counter[v.base]++;
      term.locator_entries_.push_back({base_locator(v.base), LocatorSegment::anonymous(ordinal)});
      term.loc_of_node_[v.node] = static_cast<std::uint32_t>(term.locator_entries_.size() - 1);
      child_base = v.node;
    }
    // Pushed in reverse so that the first child is popped first, which keeps declared_ in
    // pre-order and numbers anonymous units in child order.
    for (auto it = n.children().rbegin(); it != n.children().rend(); ++it) {
      stack.push_back({it->index, child_base});
    }
  }

  TOLV_DEBUG(kTarget, "term sealed", {"nodes", term.node_count()}, {"locator", term.path_});
  return term;
}

// Follows the prefix links from the innermost segment outwards, then reverses them. The id must
// belong to this term, as the index is not checked.
std::optional<Locator> Term::locator(NodeId id) const {
  std::uint32_t entry = loc_of_node_[id.index];
  if (entry == kNoLocator) return std::nullopt;
  Locator loc;
  loc.path = path_;
  while (entry != kPathOnly) {
    loc.segments.push_back(locator_entries_[entry].segment);
    entry = locator_entries_[entry].prefix;
  }
  std::reverse(loc.segments.begin(), loc.segments.end());
  return loc;
}

// Null both for a node without a locator and for one whose locator is the path alone. For an
// unnamed unit this is the segment of the nearest enclosing unit that has one.
const LocatorSegment* Term::last_segment(NodeId id) const {
  const std::uint32_t entry = loc_of_node_[id.index];
  if (entry == kNoLocator || entry == kPathOnly) return nullptr;
  return &locator_entries_[entry].segment;
}

// Joins the path to the first segment with "::" and later segments with "."; a node without a
// locator gives an empty string.
std::string Term::locator_text(NodeId id) const {
  std::string out;
  const std::uint32_t own = loc_of_node_[id.index];
  if (own == kNoLocator) return out;
  // The chain runs from the node's own segment up to the first; the text wants it the
  // other way round, so the entries are put in order first (on the stack when few).
  std::size_t depth = 0;
  for (std::uint32_t e = own; e != kPathOnly; e = locator_entries_[e].prefix) ++depth;
  std::uint32_t few[16];
  // Up to 16 segments use the stack array; from 17 on the vector is allocated.
  std::vector<std::uint32_t> many(depth > std::size(few) ? depth : 0);
  std::uint32_t* entries = many.empty() ? few : many.data();
  std::size_t at = depth;
  // Fills from the back: at depth 3 the node's own entry lands at index 2 and the outermost at 0.
  for (std::uint32_t e = own; e != kPathOnly; e = locator_entries_[e].prefix) entries[--at] = e;
  out = path_;
  for (std::size_t i = 0; i < depth; ++i) {
    out += i == 0 ? "::" : ".";
    locator_entries_[entries[i]].segment.append_to(out);
  }
  return out;
}

std::vector<std::pair<Locator, NodeId>> Term::declared_nodes() const {
  std::vector<std::pair<Locator, NodeId>> out;
  out.reserve(declared_.size());
  // The dereference holds because seal_term gives every node it puts in declared_ a locator. Nodes
  // that share a locator each keep their own pair.
  for (const NodeId id : declared_) out.emplace_back(*locator(id), id);
  return out;
}

}  // namespace tolv::ir
