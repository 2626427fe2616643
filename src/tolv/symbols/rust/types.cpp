// Generic scopes and the reductions of a written type: to the names of the traits and
// types it mentions, to a "dyn:" text, to a type record of its head and arguments, and
// to the local type of a value declared with it. Chains of references and wrappers are
// followed in loops; the one reduction that must recurse (a type record over a `Cow`
// argument or an iterator item) gives nothing below `kMaxTypeDepth` levels.
#include <algorithm>

#include "tolv/symbols/rust/walk_ctx.hpp"

namespace tolv::symbols::rust {
namespace {

// The first named child that is not a comment; null when there is none.
TSNode first_named(TSNode node) {
  for (TSNode c : node_children(node)) {
    if (ts_node_is_named(c) && !is_comment_node(c)) return c;
  }
  // A zero-initialised TSNode is what `ts_node_is_null` reports as null, so callers must test the
  // result before using it.
  return TSNode{};
}

// A `dyn A + B` or `impl A + B` parses as a bounded type over the trait object or the
// abstract type, "+" and the further bounds (one more bounded type around it for each
// further "+"): the whole node is that type.
bool bounded_over(TSNode node, const char* kind) {
  // A bare `dyn A` gives false here, so callers test the plain kind as well. `dyn A + B + C` is a
  // bounded type inside a bounded type, and the loop goes down two levels to reach `dyn A`.
  if (!node_is(node, "bounded_type")) return false;
  while (!ts_node_is_null(node) && node_is(node, "bounded_type")) node = first_named(node);
  return !ts_node_is_null(node) && node_is(node, kind);
}

// `std::unique` drops only neighbouring duplicates, so the sort has to come first: B, A, B becomes
// A, B.
std::vector<std::string> sorted_unique(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// The arguments come in written order. A type without an argument list and a list without accepted
// arguments both give an empty vector, so callers check the size before indexing.
std::vector<TSNode> type_arguments(TSNode generic) {
  std::vector<TSNode> out;
  const TSNode args = child_field(generic, "type_arguments");
  if (ts_node_is_null(args)) return out;
  for (TSNode c : node_children(args)) {
    if (is_type_argument_node(c)) out.push_back(c);
  }
  return out;
}

// Bounds of one name are merged into one entry: `<T: A>` with `where T: B` gives T with A, B. A
// name without bounds still gets an entry with an empty list, and that entry hides an outer
// parameter of the same name when `bound_trait_set` searches. Duplicate heads are kept here and
// removed there.
void add_bound(const RustWalkCtx& ctx,
               std::vector<std::pair<std::string, std::vector<std::string>>>& list,
               std::string name, TSNode bounds) {
  std::vector<std::string> heads;
  if (!ts_node_is_null(bounds)) heads = type_head_names(ctx, bounds);
  for (auto& [n, h] : list) {
    if (n == name) {
      h.insert(h.end(), heads.begin(), heads.end());
      return;
    }
  }
  list.emplace_back(std::move(name), std::move(heads));
}

// Declared ahead because it and `field_type_at` call each other.
std::optional<TypeRecord> iterator_record(const RustWalkCtx& ctx, TSNode root, std::size_t depth);

// `depth` counts only the recursive steps, into a `Cow` argument or an iterator item. References
// are peeled in the loop and cost no depth, so `&&T` reduces just as `T` does.
std::optional<TypeRecord> field_type_at(const RustWalkCtx& ctx, TSNode node, std::size_t depth) {
  while (!ts_node_is_null(node) && node_is(node, "reference_type"))
    node = child_field(node, "type");
  if (ts_node_is_null(node) || depth >= kMaxTypeDepth) return std::nullopt;
  if (node_is(node, "array_type")) {
    const TSNode element = child_field(node, "element");
    if (ts_node_is_null(element)) return std::nullopt;
    // The record is given even when the element has no head name; only its first argument is then
    // empty. For `[(A, B)]` the tuple part holds A and B.
    std::optional<std::string> head = type_head_text(ctx, element);
    return TypeRecord{"[]", std::move(head), std::nullopt, tuple_element_names(ctx, element)};
  }
  if (node_is(node, "tuple_type")) {
    auto names = tuple_element_names(ctx, node);
    if (!names) return std::nullopt;
    return TypeRecord{"(tuple)", std::nullopt, std::nullopt, std::move(names)};
  }
  // Only an `impl` type that names an iterator trait with its item type gets a record. For other
  // `impl` types, `declared_local_type` can still fall back on `bound_trait_set`.
  if (node_is(node, "abstract_type") || bounded_over(node, "abstract_type")) {
    return iterator_record(ctx, node, depth);
  }
  if (!node_is(node, "generic_type")) {
    std::optional<std::string> head = type_head_text(ctx, node);
    if (!head) return std::nullopt;
    return TypeRecord{std::move(*head), std::nullopt, std::nullopt, std::nullopt};
  }
  const TSNode type = child_field(node, "type");
  if (ts_node_is_null(type)) return std::nullopt;
  const std::string_view wrapper = last_path_piece(ctx.text(type));
  const std::vector<TSNode> args = type_arguments(node);
  if (wrapper == "Cow") {
    // A `Cow` is replaced by what it borrows: `Cow<[Foo]>` gives the record of `[Foo]`, with head
    // "[]" and first argument "Foo". A `Cow` over anything but an array, a slice or `str` gives no
    // record.
    if (args.empty()) return std::nullopt;
    std::optional<TypeRecord> inner = field_type_at(ctx, args[0], depth + 1);
    if (inner && (inner->head == "[]" || inner->head == "str")) return inner;
    return std::nullopt;
  }
  std::optional<std::string> head;
  // A type parameter in scope may itself be called `Mutex`; it then takes the ordinary route
  // through `type_head_text` instead of counting as the wrapper.
  const bool generic_name = std::find(ctx.generic_names.begin(), ctx.generic_names.end(),
                                      wrapper) != ctx.generic_names.end();
  if ((wrapper == "Mutex" || wrapper == "RwLock" || wrapper == "RefCell") && !generic_name) {
    head = std::string(wrapper);
  } else {
    head = type_head_text(ctx, type);
  }
  if (!head) return std::nullopt;
  TypeRecord record{std::move(*head), std::nullopt, std::nullopt, std::nullopt};
  // `HashMap<K, V>` keeps K and V as first and second argument, and `Vec<(A, B)>` keeps A and B as
  // the tuple. Arguments after the second are dropped, and a tuple is looked for only in the
  // first.
  if (!args.empty()) {
    record.first_arg = type_head_text(ctx, args[0]);
    record.tuple = tuple_element_names(ctx, args[0]);
  }
  if (args.size() > 1) record.second_arg = type_head_text(ctx, args[1]);
  return record;
}

// The item type of the first iterator trait named in an `impl` type, visiting children
// last first and never entering type arguments.
std::optional<TypeRecord> iterator_record(const RustWalkCtx& ctx, TSNode root, std::size_t depth) {
  std::vector<TSNode> stack{root};
  while (!stack.empty()) {
    const TSNode n = stack.back();
    stack.pop_back();
    if (node_is(n, "generic_type")) {
      const TSNode type = child_field(n, "type");
      const TSNode args = child_field(n, "type_arguments");
      // The whole text of the type is compared, so only an unqualified trait name matches.
      const std::string_view word = ts_node_is_null(type) ? std::string_view() : ctx.text(type);
      if (!ts_node_is_null(args) &&
          (word == "Iterator" || word == "IntoIterator" || word == "ExactSizeIterator" ||
           word == "DoubleEndedIterator")) {
        // Once a trait matches, its `Item` binding decides the result. A missing `Item`, or one
        // that reduces to nothing, ends the search without trying the other bounds.
        for (TSNode b : node_children(args)) {
          if (!node_is(b, "type_binding")) continue;
          const TSNode name = child_field(b, "name");
          if (ts_node_is_null(name) || ctx.text(name) != "Item") continue;
          // The added level is what stops a long chain of `impl Iterator<Item = impl
          // Iterator<...>>` at `kMaxTypeDepth`.
          std::optional<TypeRecord> item = field_type_at(ctx, child_field(b, "type"), depth + 1);
          if (!item) return std::nullopt;
          return field_type_record("(iter)", std::move(*item));
        }
        return std::nullopt;
      }
    }
    // An iterator trait written inside another trait's arguments describes that argument, not the
    // `impl` type itself, so the search stays out of them.
    for (TSNode c : node_children(n)) {
      if (!node_is(c, "type_arguments")) stack.push_back(c);
    }
  }
  return std::nullopt;
}

using BoundList = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Pushes the names of the item's type parameters and gives the bounds they declare.
BoundList push_type_parameters(RustWalkCtx& ctx, TSNode item) {
  // Names go straight onto `ctx.generic_names`, const parameters included, while the bounds are
  // handed back. The caller can then merge the where clause into this item's entries without
  // touching those of an outer scope.
  BoundList list;
  const TSNode tp = child_field(item, "type_parameters");
  if (ts_node_is_null(tp)) return list;
  std::vector<TSNode> params;
  ctx.reader.append(tp, params);
  for (std::string& n : generic_param_names(ctx, params)) ctx.generic_names.push_back(std::move(n));
  for (TSNode p : params) {
    if (!node_is(p, "type_parameter")) continue;
    const TSNode name = child_field(p, "name");
    if (!ts_node_is_null(name))
      add_bound(ctx, list, std::string(ctx.text(name)), child_field(p, "bounds"));
  }
  return list;
}

// Adds the bounds a where clause of the item declares.
void add_where_bounds(RustWalkCtx& ctx, BoundList& list, TSNode clause) {
  const ScratchFrame predicates(ctx, clause);
  for (std::size_t k = predicates.begin(); k < predicates.end(); ++k) {
    const TSNode pred = ctx.scratch[k];
    if (!node_is(pred, "where_predicate")) continue;
    const TSNode left = child_field(pred, "left");
    // `generic_bounds` is searched by a parameter's bare name, so a predicate on something larger,
    // such as `Vec<T>: A`, has no entry to go to.
    if (ts_node_is_null(left) || !node_is(left, "type_identifier")) continue;
    add_bound(ctx, list, std::string(ctx.text(left)), child_field(pred, "bounds"));
  }
}

// Appending puts the newest scope last, where the backward search in `bound_trait_set` meets it
// first. The entries are moved out, so `list` must not be read afterwards.
void push_bounds(RustWalkCtx& ctx, BoundList& list) {
  for (auto& entry : list) ctx.generic_bounds.push_back(std::move(entry));
}

}  // namespace

// The mark is taken before anything is pushed, so `pop_generic_scope` can cut both lists back to
// their earlier sizes. Scopes must be popped in the reverse order of their pushes.
GenericScopeMark push_generic_scope(RustWalkCtx& ctx, TSNode item) {
  const GenericScopeMark mark{ctx.generic_names.size(), ctx.generic_bounds.size()};
  BoundList list = push_type_parameters(ctx, item);
  const ScratchFrame children(ctx, item);
  // `add_where_bounds` opens its own frame on `ctx.scratch` while this one is in use, so nodes are
  // read by index and passed by value, with no reference held into the scratch list.
  for (std::size_t i = children.begin(); i < children.end(); ++i) {
    if (node_is(ctx.scratch[i], "where_clause")) add_where_bounds(ctx, list, ctx.scratch[i]);
  }
  push_bounds(ctx, list);
  return mark;
}

// For a caller that already holds the item's children; the result and the duty to pop are the same
// as above.
GenericScopeMark push_generic_scope(RustWalkCtx& ctx, TSNode item,
                                    std::span<const TSNode> children) {
  const GenericScopeMark mark{ctx.generic_names.size(), ctx.generic_bounds.size()};
  BoundList list = push_type_parameters(ctx, item);
  for (const TSNode clause : children) {
    if (node_is(clause, "where_clause")) add_where_bounds(ctx, list, clause);
  }
  push_bounds(ctx, list);
  return mark;
}

void pop_generic_scope(RustWalkCtx& ctx, GenericScopeMark mark) {
  // Without the size checks, `resize` with a mark beyond the current end would grow the lists with
  // empty entries.
  if (ctx.generic_names.size() > mark.names) ctx.generic_names.resize(mark.names);
  if (ctx.generic_bounds.size() > mark.bounds) ctx.generic_bounds.resize(mark.bounds);
}

// Names come out in written order, without paths or arguments: `dyn A<B> + c::D` gives A, D. Nodes
// of other kinds, such as lifetimes, add no name. A null node gives an empty list.
std::vector<std::string> type_head_names(const RustWalkCtx& ctx, TSNode node) {
  std::vector<std::string> out;
  std::vector<TSNode> stack{node};
  while (!stack.empty()) {
    const TSNode n = stack.back();
    stack.pop_back();
    if (ts_node_is_null(n)) continue;
    if (node_is(n, "generic_type")) {
      stack.push_back(child_field(n, "type"));
    } else if (node_is(n, "trait_bounds") || node_is(n, "bounded_type") ||
               node_is(n, "dynamic_type") || node_is(n, "abstract_type")) {
      const std::vector<TSNode> children = node_children(n);
      // Children are pushed in reverse so that the first one is popped first.
      stack.insert(stack.end(), children.rbegin(), children.rend());
    } else if (node_is(n, "type_identifier")) {
      out.emplace_back(ctx.text(n));
    } else if (node_is(n, "scoped_type_identifier")) {
      const TSNode name = child_field(n, "name");
      if (!ts_node_is_null(name)) out.emplace_back(ctx.text(name));
    }
  }
  return out;
}

std::vector<std::string> generic_param_names(const RustWalkCtx& ctx,
                                             const std::vector<TSNode>& nodes) {
  std::vector<std::string> out;
  for (TSNode n : nodes) {
    if (!node_is(n, "type_parameter") && !node_is(n, "const_parameter")) continue;
    const TSNode name = child_field(n, "name");
    if (!ts_node_is_null(name)) out.emplace_back(ctx.text(name));
  }
  return out;
}

std::vector<std::optional<std::string>> type_arg_names(const RustWalkCtx& ctx,
                                                       const std::vector<TSNode>& nodes) {
  std::vector<std::optional<std::string>> out;
  for (TSNode n : nodes) {
    // An element without a head name still takes a slot, an empty one, so index i stays the i-th
    // written element.
    if (ts_node_is_named(n) && !is_comment_node(n)) out.push_back(type_head_text(ctx, n));
  }
  return out;
}

TSNode first_type_generic(const std::vector<TSNode>& nodes) {
  // For `<'a, T>` this gives the node of `T`; with nothing but lifetimes it gives the null node.
  for (TSNode n : nodes) {
    if (ts_node_is_named(n) && !node_is(n, "lifetime") && !node_is(n, "lifetime_parameter"))
      return n;
  }
  return TSNode{};
}

// Each turn peels one reference or one `Rc`, `Box` or `Arc`, so `&Arc<Box<dyn B + A>>` ends as
// "dyn:A+B". The names are sorted, so the order in which the bounds were written does not change
// the text.
std::optional<std::string> dyn_type_text(const RustWalkCtx& ctx, TSNode node) {
  while (!ts_node_is_null(node)) {
    if (node_is(node, "dynamic_type") || bounded_over(node, "dynamic_type")) {
      const std::vector<std::string> names = sorted_unique(type_head_names(ctx, node));
      if (names.empty()) return std::nullopt;
      std::string text = "dyn:";
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += '+';
        text += names[i];
      }
      return text;
    }
    if (node_is(node, "reference_type")) {
      node = child_field(node, "type");
      continue;
    }
    if (!node_is(node, "generic_type")) return std::nullopt;
    const TSNode type = child_field(node, "type");
    if (ts_node_is_null(type) || ts_node_is_null(child_field(node, "type_arguments")))
      return std::nullopt;
    const std::string_view wrapper = last_path_piece(ctx.text(type));
    if (wrapper != "Rc" && wrapper != "Box" && wrapper != "Arc") return std::nullopt;
    const std::vector<TSNode> args = type_arguments(node);
    // A wrapper with a second type argument is not looked through.
    if (args.size() != 1) return std::nullopt;
    node = args[0];
  }
  return std::nullopt;
}

// "Self" is kept as written for `substitute_self` to replace later. The dyn text is tried before
// the nominal name, so `Box<dyn A>` gives "dyn:A".
std::optional<std::string> type_head_text(const RustWalkCtx& ctx, TSNode node) {
  const std::string_view text = ctx.text(node);
  if (node_is(node, "type_identifier") && text == "Self") return std::string("Self");
  if (text == "_") return std::string("_");
  if (auto d = dyn_type_text(ctx, node)) return d;
  return nominal_type_name(ctx, node);
}

std::optional<std::vector<std::optional<std::string>>> tuple_element_names(const RustWalkCtx& ctx,
                                                                           TSNode node) {
  if (ts_node_is_null(node) || !node_is(node, "tuple_type")) return std::nullopt;
  std::vector<std::optional<std::string>> names = type_arg_names(ctx, node_children(node));
  if (names.empty()) return std::nullopt;
  return names;
}

std::optional<TypeRecord> field_type_of(const RustWalkCtx& ctx, TSNode node) {
  return field_type_at(ctx, node, 0);
}

// Only one level of the inner type survives. With head "(iter)", an item `Vec<Foo>` leaves "Vec"
// as first argument and drops Foo, while an item `(A, B)` leaves the first argument empty and
// passes A and B on as the tuple.
TypeRecord field_type_record(std::string head, TypeRecord inner) {
  if (inner.head == "(tuple)")
    return {std::move(head), std::nullopt, std::nullopt, std::move(inner.tuple)};
  return {std::move(head), std::move(inner.head), std::nullopt, std::nullopt};
}

std::optional<LocalType> declared_local_type(const RustWalkCtx& ctx, TSNode node) {
  while (!ts_node_is_null(node) && node_is(node, "reference_type"))
    node = child_field(node, "type");
  if (ts_node_is_null(node)) return std::nullopt;
  // A plain `Self` is the innermost type on `self_types`; with none there, the local gets no type.
  if (node_is(node, "type_identifier") && ctx.text(node) == "Self") {
    if (ctx.self_types.empty()) return std::nullopt;
    return LocalType::named(ctx.self_types.back());
  }
  std::optional<TypeRecord> record = field_type_of(ctx, node);
  if (record) record = substitute_self(ctx, std::move(*record));
  // Arrays and tuples are described by their record alone, so they are settled before any name is
  // looked for.
  if (node_is(node, "array_type") || node_is(node, "tuple_type")) {
    if (!record) return std::nullopt;
    return LocalType::record(std::move(*record));
  }
  if (std::optional<std::string> d = dyn_type_text(ctx, node)) {
    return LocalType::record(TypeRecord{std::move(*d), std::nullopt, std::nullopt, std::nullopt});
  }
  if (std::optional<std::string> n = nominal_type_name(ctx, node)) {
    // The record is used only if it agrees with the nominal name and adds an argument or a tuple
    // to it. Otherwise the name alone is the type.
    if (record && record->head == *n && (record->first_arg || record->second_arg || record->tuple))
      return LocalType::record(std::move(*record));
    return LocalType::named(std::move(*n));
  }
  // Reached when no nominal name was found: a type parameter or an `impl` type is then known by
  // its traits.
  return bound_trait_set(ctx, node);
}

std::optional<LocalType> bound_trait_set(const RustWalkCtx& ctx, TSNode node) {
  while (!ts_node_is_null(node) && node_is(node, "reference_type"))
    node = child_field(node, "type");
  if (ts_node_is_null(node)) return std::nullopt;
  std::vector<std::string> names;
  if (node_is(node, "dynamic_type") || node_is(node, "abstract_type") ||
      bounded_over(node, "dynamic_type") || bounded_over(node, "abstract_type")) {
    names = type_head_names(ctx, node);
  } else if (node_is(node, "type_identifier")) {
    const std::string_view text = ctx.text(node);
    // Searching from the back lets an inner parameter hide an outer one of the same name. The
    // search stops at the first match even if its bounds are empty, and the result is then
    // nothing.
    for (auto it = ctx.generic_bounds.rbegin(); it != ctx.generic_bounds.rend(); ++it) {
      if (it->first == text) {
        names = it->second;
        break;
      }
    }
  }
  names = sorted_unique(std::move(names));
  if (names.empty()) return std::nullopt;
  return LocalType::trait_set(std::move(names));
}

// With Foo as the innermost self type, a record of `Option<Self>` becomes Option with first
// argument Foo. Only parts that are exactly "Self" change, and with `self_types` empty the record
// comes back as it was.
TypeRecord substitute_self(const RustWalkCtx& ctx, TypeRecord record) {
  if (ctx.self_types.empty()) return record;
  const std::string& self = ctx.self_types.back();
  auto swap = [&](std::optional<std::string>& part) {
    if (part && *part == "Self") *part = self;
  };
  if (record.head == "Self") record.head = self;
  swap(record.first_arg);
  swap(record.second_arg);
  if (record.tuple) {
    for (auto& e : *record.tuple) swap(e);
  }
  return record;
}

// References, pointers and type arguments are peeled and a path is cut to its last name, so
// `&a::Foo<T>` gives "Foo". Any other type, such as a tuple, is named by its source text with the
// white space squashed, so there is a name for every kind of node.
std::string impl_type_name(const RustWalkCtx& ctx, TSNode node) {
  for (;;) {
    if (node_is(node, "generic_type") || node_is(node, "pointer_type") ||
        node_is(node, "reference_type")) {
      const TSNode inner = child_field(node, "type");
      // If the inner type is absent, the text of the node reached so far serves as the name.
      if (ts_node_is_null(inner)) break;
      node = inner;
      continue;
    }
    if (node_is(node, "scoped_type_identifier")) {
      const TSNode name = child_field(node, "name");
      if (!ts_node_is_null(name)) return std::string(ctx.text(name));
    }
    break;
  }
  return squash_whitespace(ctx.text(node));
}

}  // namespace tolv::symbols::rust
