/*
 * Builds and compares immutable type trees, and adds two small helpers for comment leaves and unit
 * references. A factory takes a mutable node from `fresh`, fills in its payload and passes it to
 * `seal`, which sums the size and makes the node const. A null node pointer stands for Unknown, so
 * the accessors go through `node()`, which then lends a static default node. Destruction and
 * comparison keep explicit work lists, so a long chain of types does not use up the call stack.
 */
#include "tolv/symbols/code_walk.hpp"

#include <utility>

namespace tolv::symbols {

base::Result<ir::NodeId, ir::TermError> push_text_term(ExtractCtx& ctx, TSNode node) {
  return push_term(ctx, ir::NodeKind::comment(std::string(node_text(ctx.source(), node))), node,
                   {});
}

std::optional<Symref> resolved_decl_entry(const std::vector<std::optional<ir::NodeId>>& unit_slots,
                                          const SymbolView& view, std::uint64_t slot) {
  // The range test has to come first, since it guards the index in the second test.
  if (slot >= unit_slots.size() || !unit_slots[slot]) return std::nullopt;
  const Symref* ref = view.symref_of(*unit_slots[slot]);
  if (ref == nullptr) return std::nullopt;
  return *ref;
}

struct LocalType::Node {
  Kind kind = Kind::Unknown;
  std::string text;
  // Item, Slice, Element, TupleElement, Unwrapped, Member, Field: [inner];
  // Adapted: [receiver, result]; Collection: [source]; Tuple: the elements.
  std::vector<LocalType> kids;
  std::vector<std::string> texts;
  std::uint64_t number = 0;
  // Starts at 1 for the node itself; `seal` adds the sizes of the children.
  std::uint64_t size = 1;
  // Rare payloads live apart, keeping the common node small.
  std::unique_ptr<const TypeRecord> record;
  // Not const, unlike `record`, because the destructor moves the receiver's node out of it.
  std::unique_ptr<CallInfo> call;

  Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  // A long chain of uniquely held nodes is released here one by one instead of by
  // nested destructor calls.
  ~Node() {
    std::vector<std::shared_ptr<const Node>> pending;
    auto take = [&](Node& n) {
      for (LocalType& k : n.kids) {
        // Moving leaves the child null, so the child's own destructor finds nothing to release and
        // cannot nest.
        if (k.node_) pending.push_back(std::move(k.node_));
      }
      if (n.call && n.call->receiver && n.call->receiver->node_) {
        pending.push_back(std::move(n.call->receiver->node_));
      }
    };
    take(*this);
    while (!pending.empty()) {
      std::shared_ptr<const Node> p = std::move(pending.back());
      pending.pop_back();
      // A count of 1 means this loop holds the last reference, so the children are moved to
      // `pending` before the node dies. With a higher count another tree still uses the node, and
      // just this one reference is dropped. The cast is allowed because `fresh` creates nodes as
      // non-const objects.
      if (p.use_count() == 1) take(const_cast<Node&>(*p));
    }
  }
};

namespace {

// The accessors return references, so their fallback values are statics that outlive the call.
const LocalType& unknown_type() {
  static const LocalType u;
  return u;
}

const TypeRecord& empty_record() {
  static const TypeRecord r;
  return r;
}

}  // namespace

LocalType::LocalType() = default;

const LocalType::Node& LocalType::node() const {
  static const Node unknown;
  return node_ ? *node_ : unknown;
}

std::shared_ptr<LocalType::Node> LocalType::fresh(Kind kind) {
  auto n = std::make_shared<Node>();
  n->kind = kind;
  return n;
}

namespace {

std::uint64_t add_saturated(std::uint64_t a, std::uint64_t b) {
  // The sum passes the limit exactly when `a` is above `UINT64_MAX - b`, a subtraction that cannot
  // wrap. With b = 3 and a = UINT64_MAX - 2 the test holds and the result stays at the maximum.
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

}  // namespace

std::uint64_t LocalType::logical_size() const { return node_ ? node_->size : 1; }

// Every factory ends here, once the node's payload is in place.
LocalType LocalType::seal(std::shared_ptr<Node> n) {
  // The children are sealed already, so adding their stored sizes replaces a walk over the tree. A
  // tuple that holds one shared 3-node type twice gets 1 + 3 + 3 = 7. Sharing can double the size
  // at each level, which is why the sum saturates.
  for (const LocalType& k : n->kids) n->size = add_saturated(n->size, k.logical_size());
  if (n->call && n->call->receiver) {
    n->size = add_saturated(n->size, n->call->receiver->logical_size());
  }
  return LocalType(std::shared_ptr<const Node>(std::move(n)));
}

LocalType LocalType::self_value() {
  auto n = fresh(Kind::SelfValue);
  return seal(std::move(n));
}
LocalType LocalType::named(std::string name) {
  auto n = fresh(Kind::Named);
  n->text = std::move(name);
  return seal(std::move(n));
}
LocalType LocalType::record(TypeRecord record) {
  auto n = fresh(Kind::Record);
  n->record = std::make_unique<const TypeRecord>(std::move(record));
  return seal(std::move(n));
}
LocalType LocalType::item(LocalType of) {
  auto n = fresh(Kind::Item);
  n->kids.push_back(std::move(of));
  return seal(std::move(n));
}
// The order of the two pushes matters: `inner()` reads the first as the receiver and `result()`
// the second as the closure's result.
LocalType LocalType::adapted(LocalType receiver, LocalType result, std::uint8_t adaptor) {
  auto n = fresh(Kind::Adapted);
  n->kids.push_back(std::move(receiver));
  n->kids.push_back(std::move(result));
  n->number = adaptor;
  return seal(std::move(n));
}
LocalType LocalType::collection(TypeRecord target, LocalType source) {
  auto n = fresh(Kind::Collection);
  n->record = std::make_unique<const TypeRecord>(std::move(target));
  n->kids.push_back(std::move(source));
  return seal(std::move(n));
}
LocalType LocalType::slice(LocalType of) {
  auto n = fresh(Kind::Slice);
  n->kids.push_back(std::move(of));
  return seal(std::move(n));
}
LocalType LocalType::member(std::string name, LocalType owner) {
  auto n = fresh(Kind::Member);
  n->text = std::move(name);
  n->kids.push_back(std::move(owner));
  return seal(std::move(n));
}
LocalType LocalType::tuple(std::vector<LocalType> elements) {
  auto n = fresh(Kind::Tuple);
  n->kids = std::move(elements);
  return seal(std::move(n));
}
LocalType LocalType::element(LocalType of) {
  auto n = fresh(Kind::Element);
  n->kids.push_back(std::move(of));
  return seal(std::move(n));
}
LocalType LocalType::variant_field(std::vector<std::string> path, std::string field) {
  auto n = fresh(Kind::VariantField);
  n->texts = std::move(path);
  n->text = std::move(field);
  return seal(std::move(n));
}
LocalType LocalType::field(std::string name, LocalType base) {
  auto n = fresh(Kind::Field);
  n->text = std::move(name);
  n->kids.push_back(std::move(base));
  return seal(std::move(n));
}
// The receiver stays inside the `CallInfo` and not in `kids`. So `inner()` is Unknown for a call,
// and `seal`, the destructor and `==` each handle the receiver on its own.
LocalType LocalType::call(CallInfo info) {
  auto n = fresh(Kind::Call);
  n->call = std::make_unique<CallInfo>(std::move(info));
  return seal(std::move(n));
}
LocalType LocalType::tuple_element(LocalType of, std::uint64_t index) {
  auto n = fresh(Kind::TupleElement);
  n->kids.push_back(std::move(of));
  n->number = index;
  return seal(std::move(n));
}
LocalType LocalType::unwrapped(LocalType of) {
  auto n = fresh(Kind::Unwrapped);
  n->kids.push_back(std::move(of));
  return seal(std::move(n));
}
LocalType LocalType::trait_set(std::vector<std::string> traits) {
  auto n = fresh(Kind::TraitSet);
  n->texts = std::move(traits);
  return seal(std::move(n));
}
LocalType LocalType::named_value(std::string name) {
  auto n = fresh(Kind::NamedValue);
  n->text = std::move(name);
  return seal(std::move(n));
}

LocalType::Kind LocalType::kind() const { return node().kind; }
const std::string& LocalType::text() const { return node().text; }
const LocalType& LocalType::inner() const {
  const Node& n = node();
  // A tuple keeps its elements in `kids`, so without the kind test its first element would pass
  // for an inner type.
  return n.kids.empty() || n.kind == Kind::Tuple ? unknown_type() : n.kids[0];
}
const LocalType& LocalType::result() const {
  const Node& n = node();
  return n.kind == Kind::Adapted ? n.kids[1] : unknown_type();
}
const TypeRecord& LocalType::type_record() const {
  const Node& n = node();
  return n.record ? *n.record : empty_record();
}
const std::vector<LocalType>& LocalType::elements() const {
  static const std::vector<LocalType> none;
  const Node& n = node();
  return n.kind == Kind::Tuple ? n.kids : none;
}
const std::vector<std::string>& LocalType::texts() const { return node().texts; }
std::uint64_t LocalType::number() const { return node().number; }
const CallInfo* LocalType::call_info() const {
  const Node& n = node();
  return n.call.get();
}

bool operator==(const LocalType& a, const LocalType& b) {
  std::vector<std::pair<const LocalType*, const LocalType*>> work{{&a, &b}};
  auto push_optional = [&](const std::optional<LocalType>& x, const std::optional<LocalType>& y) {
    // One absent receiver settles the comparison; two absent ones are equal and add no work.
    if (x.has_value() != y.has_value()) return false;
    if (x) work.emplace_back(&*x, &*y);
    return true;
  };
  while (!work.empty()) {
    auto [x, y] = work.back();
    work.pop_back();
    // The same node means the same tree, so shared subtrees are skipped without a walk, and so are
    // two null pointers.
    if (x->node_ == y->node_) continue;
    const LocalType::Node& m = x->node();
    const LocalType::Node& n = y->node();
    // Presence of `record` and `call` is compared before either is dereferenced, and the child
    // counts must match because the loop below indexes both lists by the count of `m`.
    if (m.kind != n.kind || m.text != n.text || m.number != n.number || m.texts != n.texts ||
        (m.record != nullptr) != (n.record != nullptr) || (m.record && *m.record != *n.record) ||
        m.kids.size() != n.kids.size() || (m.call != nullptr) != (n.call != nullptr)) {
      return false;
    }
    if (m.call) {
      const CallInfo& c = *m.call;
      const CallInfo& d = *n.call;
      // The fields are compared one by one because the `==` of `CallInfo` would call this function
      // again for the receivers, nesting once per link in a chain of calls.
      if (c.name != d.name || c.path_segments != d.path_segments || c.bounds != d.bounds ||
          c.arity != d.arity || !push_optional(c.receiver, d.receiver)) {
        return false;
      }
    }
    for (std::size_t i = 0; i < m.kids.size(); ++i) work.emplace_back(&m.kids[i], &n.kids[i]);
  }
  return true;
}

}  // namespace tolv::symbols
