// Local bindings: the scope state of `locals` and `local_items`, declaring a pattern's
// names, and typing them through the pattern from a known value type. Patterns are
// followed with a work stack, so a pattern nested as deep as the file makes it costs
// no call stack.
#include <algorithm>
#include <cassert>
#include <unordered_map>

#include "tolv/symbols/rust/walk_ctx.hpp"

namespace tolv::symbols::rust {
namespace {

// Comments and `mut` are named nodes in the grammar, so a test for named children alone would take
// them for sub-patterns.
bool is_pattern_noise(TSNode node) {
  return is_comment_node(node) || node_is(node, "mutable_specifier");
}

// The elements of a tuple or tuple-struct pattern, up to a rest pattern.
std::vector<TSNode> pattern_elements(TSNode pattern, TSNode type) {
  // Elements keep their position counted from the front, which callers pair with tuple items and
  // field numbers. `type` is the path node of a tuple-struct pattern, to be left out, or null for
  // a plain tuple.
  std::vector<TSNode> out;
  for (TSNode c : node_children(pattern)) {
    if (is_comment_node(c)) continue;
    const char* kind = ts_node_type(c);
    if (!ts_node_is_named(c) && (std::strcmp(kind, "::") == 0 || std::strcmp(kind, "(") == 0 ||
                                 std::strcmp(kind, ")") == 0 || std::strcmp(kind, ",") == 0)) {
      continue;
    }
    if (!ts_node_is_null(type) && ts_node_eq(c, type)) continue;
    // Stops instead of skipping, because the position of an element after `..` depends on the
    // length of the matched value. `(a, .., z)` gives only `a`.
    if (std::strstr(kind, "remaining") != nullptr || std::strstr(kind, "rest") != nullptr ||
        std::strcmp(kind, "..") == 0) {
      break;
    }
    out.push_back(c);
  }
  return out;
}

// Appends a binding of `name`, which now shadows any earlier one.
void push_local(RustWalkCtx& ctx, const std::string& name) {
  // `shadowed` runs parallel to `locals`: its entry i is the position that local i hid. With `x`
  // at 1 and three locals in scope, declaring `x` again stores 1 in `shadowed[3]` and makes 3 the
  // innermost position.
  LocalNameIndex& index = ctx.local_index;
  const auto position = static_cast<std::uint32_t>(ctx.locals.size());
  auto it = index.innermost.find(std::string_view(name));
  if (it == index.innermost.end()) it = index.innermost.emplace(name, LocalNameIndex::kNone).first;
  index.shadowed.push_back(it->second);
  it->second = position;
  ctx.locals.push_back(LocalBinding{name, std::nullopt});
}

// Drops the bindings from `length` on, newest first, giving each name back the binding
// it shadowed. Names keep their entry, so a scope declaring them again allocates nothing.
void pop_locals(RustWalkCtx& ctx, std::size_t length) {
  LocalNameIndex& index = ctx.local_index;
  // The order matters for a name bound twice. With `x` at 1 and 3, undoing 3 gives back 1 and
  // undoing 1 gives back kNone; the other way round `x` would end up pointing at a dropped entry.
  for (std::size_t i = ctx.locals.size(); i-- > length;) {
    // The lookup is used unchecked, since push_local made an entry for the name and popping keeps
    // it.
    index.innermost.find(std::string_view(ctx.locals[i].name))->second = index.shadowed[i];
  }
  // `length` must not exceed the current size, or these calls would add empty bindings;
  // restore_scope checks this before calling.
  index.shadowed.resize(length);
  ctx.locals.resize(length);
}

}  // namespace

bool UniqueNames::add(std::string_view name) {
  // Short lists are searched directly. The set stays empty until the list reaches kSearched names,
  // so a non-empty set also marks that the switch has happened.
  if (seen_.empty() && names_.size() < kSearched) {
    if (std::find(names_.begin(), names_.end(), name) != names_.end()) return false;
    names_.emplace_back(name);
    // The whole list is copied at the switch, because from then on the set alone decides what is a
    // duplicate.
    if (names_.size() == kSearched) seen_.insert(names_.begin(), names_.end());
    return true;
  }
  if (!seen_.emplace(name).second) return false;
  names_.emplace_back(name);
  return true;
}

void restore_scope(RustWalkCtx& ctx, ScopeMark mark) {
  if (ctx.locals.size() > mark.locals) pop_locals(ctx, mark.locals);
  if (ctx.local_items.size() > mark.items) truncate_local_items(ctx, mark.items);
  // The generation goes back as well, so the state counts as the marked one again and not as a new
  // one.
  ctx.scope_generation = mark.generation;
}

void push_local_item(RustWalkCtx& ctx, std::string name) {
  // A count per name lets is_local_item answer without searching `local_items`, and lets the same
  // name be declared in nested scopes.
  auto it = ctx.local_item_counts.find(std::string_view(name));
  if (it == ctx.local_item_counts.end()) it = ctx.local_item_counts.emplace(name, 0).first;
  ++it->second;
  // Moved last, because the lookup and the new entry above still read `name`.
  ctx.local_items.push_back(std::move(name));
}

void truncate_local_items(RustWalkCtx& ctx, std::size_t length) {
  // Entries stay at zero instead of being erased. With `f` declared twice, dropping the inner one
  // leaves a count of 1, so `f` is still a local item.
  for (std::size_t i = ctx.local_items.size(); i-- > length;) {
    --ctx.local_item_counts.find(std::string_view(ctx.local_items[i]))->second;
  }
  if (ctx.local_items.size() > length) ctx.local_items.resize(length);
}

bool is_local_item(const RustWalkCtx& ctx, std::string_view name) {
  const auto it = ctx.local_item_counts.find(name);
  // A zero count belongs to a name whose declarations have all gone out of scope.
  return it != ctx.local_item_counts.end() && it->second > 0;
}

OuterLocals enter_function_locals(RustWalkCtx& ctx) {
  // A nested function cannot use the bindings around it, so they are set aside whole.
  // `local_items` is left alone and stays visible in the body.
  OuterLocals outer{std::move(ctx.locals), std::move(ctx.local_index), ctx.scope_generation};
  if (ctx.spare_locals.empty()) {
    // A moved-from container has no guaranteed content, so both are reset explicitly.
    ctx.locals.clear();
    ctx.local_index = LocalNameIndex{};
  } else {
    // A spare was emptied by leave_function_locals before it was stored, so it brings its storage
    // and name entries but no bindings.
    ctx.locals = std::move(ctx.spare_locals.back().locals);
    ctx.local_index = std::move(ctx.spare_locals.back().index);
    ctx.spare_locals.pop_back();
  }
  // The body starts a scope state of its own, apart from the one saved in `outer`.
  ctx.touch_scope();
  return outer;
}

void leave_function_locals(RustWalkCtx& ctx, OuterLocals outer) {
  // Every name of the body goes out of scope, its entry kept for the next body.
  pop_locals(ctx, 0);
  // The body's containers must be moved out before the outer ones are moved in, or their storage
  // would be lost. Calls therefore pair up with enter_function_locals, innermost first.
  ctx.spare_locals.push_back(OuterLocals{std::move(ctx.locals), std::move(ctx.local_index)});
  ctx.locals = std::move(outer.locals);
  ctx.local_index = std::move(outer.index);
  ctx.scope_generation = outer.generation;
}

void declare_locals(RustWalkCtx& ctx, const std::vector<std::string>& names) {
  // Without names the bindings do not change, so the scope state is kept as it is.
  if (names.empty()) return;
  for (const std::string& n : names) push_local(ctx, n);
  ctx.touch_scope();
}

const LocalBinding* find_local(const RustWalkCtx& ctx, std::string_view name) {
  assert(ctx.local_index.shadowed.size() == ctx.locals.size());
  const auto it = ctx.local_index.innermost.find(name);
  // A name is absent either because it was not declared or because its last binding was popped,
  // which leaves kNone in its entry.
  if (it == ctx.local_index.innermost.end() || it->second == LocalNameIndex::kNone) return nullptr;
  // The pointer leads into `locals`, so it holds only until a binding is added or dropped.
  return &ctx.locals[it->second];
}

void declare_pattern_locals(RustWalkCtx& ctx, TSNode pattern, const std::vector<std::string>& names,
                            const std::optional<LocalType>& type) {
  // Taken before declaring, so typing reaches only the new entries. In `let x = ...` with an outer
  // `x` at 0, the new one sits at 1 and the outer type stays untouched.
  const std::size_t first = ctx.locals.size();
  declare_locals(ctx, names);
  if (type) bind_pattern_types(ctx, first, pattern, *type);
}

void set_binding_type(RustWalkCtx& ctx, std::size_t first, std::string_view name,
                      const LocalType& type) {
  // In a pattern, a capitalised name is by convention a constant or a variant and binds nothing.
  if (starts_upper(name)) return;
  for (std::size_t i = first; i < ctx.locals.size(); ++i) {
    if (ctx.locals[i].name == name) {
      ctx.locals[i].type = type;
      ctx.touch_scope();
      return;
    }
  }
}

void bind_pattern_types(RustWalkCtx& ctx, std::size_t first, TSNode pattern,
                        const LocalType& type) {
  struct Work {
    TSNode node;
    LocalType type;
  };
  std::vector<Work> stack{{pattern, type}};
  // The first entry of each name from `first` on, found once: a pattern binding
  // thousands of names types each in constant time.
  std::unordered_map<std::string_view, std::size_t> index;
  bool indexed = false;
  auto set_type = [&](std::string_view name, const LocalType& t) {
    if (starts_upper(name)) return;
    // Built on the first name that needs it. The keys are views of the names in `locals`, so no
    // binding may be added or dropped while the loop below runs.
    if (!indexed) {
      indexed = true;
      for (std::size_t i = first; i < ctx.locals.size(); ++i) index.emplace(ctx.locals[i].name, i);
    }
    // A name without an entry is passed over; typing does not create bindings.
    if (auto it = index.find(name); it != index.end()) {
      ctx.locals[it->second].type = t;
      ctx.touch_scope();
    }
  };
  // Later work is pushed first, so the pattern's parts are typed in source order.
  auto push_all = [&](std::vector<Work>& parts) {
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) stack.push_back(std::move(*it));
  };
  while (!stack.empty()) {
    // Moved out before the pop, since later pushes may reallocate the stack.
    Work w = std::move(stack.back());
    stack.pop_back();
    const TSNode node = w.node;
    if (node_is(node, "identifier")) {
      set_type(ctx.text(node), w.type);
    } else if (node_is(node, "mut_pattern") || node_is(node, "ref_pattern") ||
               node_is(node, "reference_pattern")) {
      // The wrapped pattern gets the type unchanged; references are not peeled here. The type is
      // moved, so the loop has to end at the first sub-pattern.
      for (TSNode c : node_children(node)) {
        if (ts_node_is_named(c) && !is_pattern_noise(c)) {
          stack.push_back({c, std::move(w.type)});
          break;
        }
      }
    } else if (node_is(node, "tuple_pattern")) {
      std::vector<Work> parts;
      const std::vector<TSNode> elements = pattern_elements(node, TSNode{});
      for (std::size_t i = 0; i < elements.size(); ++i) {
        // A known tuple type is taken apart by position, and an item that is missing or Unknown
        // leaves its names untyped. With another type the element is kept as a projection from it.
        if (w.type.kind() == LocalType::Kind::Tuple) {
          const std::vector<LocalType>& items = w.type.elements();
          if (i >= items.size() || items[i].kind() == LocalType::Kind::Unknown) continue;
          parts.push_back({elements[i], items[i]});
        } else {
          parts.push_back({elements[i], LocalType::tuple_element(w.type, i)});
        }
      }
      push_all(parts);
    } else if (node_is(node, "struct_pattern")) {
      const TSNode path = child_field(node, "type");
      if (ts_node_is_null(path)) continue;
      // The pattern's own path decides the field types, and the matched value's type is not used.
      // `Shape::Circle { r }` types `r` as field `r` of variant `Shape::Circle`.
      const std::vector<std::string> segments = split_path_segments(ctx.text(path));
      std::vector<Work> parts;
      for (TSNode f : node_children(node)) {
        if (!node_is(f, "field_pattern")) continue;
        std::vector<TSNode> bits;
        for (TSNode c : node_children(f)) {
          if (ts_node_is_named(c) && !is_pattern_noise(c)) bits.push_back(c);
        }
        // One node is the shorthand `x`, two are `x: pattern`; other shapes are ignored.
        if (bits.empty() || bits.size() > 2) continue;
        const std::string field(ctx.text(bits[0]));
        LocalType field_type;
        if (segments.size() == 1) {
          if (segments[0] == "Self") {
            field_type = LocalType::field(field, LocalType::self_value());
          } else if (starts_upper(segments[0])) {
            field_type = LocalType::field(field, LocalType::named(segments[0]));
          } else {
            continue;
          }
        } else if (segments.size() >= 2) {
          field_type = LocalType::variant_field(segments, field);
        } else {
          continue;
        }
        if (bits.size() == 1) {
          set_type(field, field_type);
        } else {
          parts.push_back({bits[1], std::move(field_type)});
        }
      }
      push_all(parts);
    } else if (node_is(node, "tuple_struct_pattern")) {
      const TSNode path = child_field(node, "type");
      if (ts_node_is_null(path)) continue;
      const std::vector<std::string> segments = split_path_segments(ctx.text(path));
      const std::vector<TSNode> elements = pattern_elements(node, path);
      if (segments.size() == 1) {
        // The count is of the elements before any rest pattern.
        if (elements.size() == 1 && (segments[0] == "Some" || segments[0] == "Ok")) {
          stack.push_back({elements[0], LocalType::unwrapped(std::move(w.type))});
        }
      } else if (segments.size() >= 2) {
        std::vector<Work> parts;
        for (std::size_t i = 0; i < elements.size(); ++i) {
          // Positional fields go by their number as text, so the first element of `E::V(a, b)` is
          // field "0".
          parts.push_back({elements[i], LocalType::variant_field(segments, std::to_string(i))});
        }
        push_all(parts);
      }
    }
  }
}

ArmBindings bind_match_arm(RustWalkCtx& ctx, TSNode arm,
                           const std::optional<LocalType>& scrutinee) {
  ArmBindings out;
  const TSNode p = child_field(arm, "pattern");
  if (ts_node_is_null(p)) return out;
  const TSNode guard = child_field(p, "condition");
  std::vector<TSNode> patterns;
  for (TSNode c : node_children(p)) {
    if (!ts_node_is_named(c) || (!ts_node_is_null(guard) && ts_node_eq(c, guard))) continue;
    patterns.push_back(c);
  }
  UniqueNames names;
  for (TSNode pattern : patterns) {
    PatternBindings b = pattern_bindings(ctx, pattern);
    // A name bound by several alternatives of the arm is declared once.
    for (const std::string& n : b.names) names.add(n);
    out.shapes.push_back(std::move(b.shape));
  }
  out.names = names.take();
  const std::size_t first = ctx.locals.size();
  declare_locals(ctx, out.names);
  // With several patterns the names stay declared but untyped. They remain in scope after the
  // return, so the caller has to mark the scope before and restore it after the arm.
  if (patterns.size() == 1 && scrutinee) bind_pattern_types(ctx, first, patterns[0], *scrutinee);
  return out;
}

}  // namespace tolv::symbols::rust
