// Receiver type inference: what a body's syntax says about the type of an expression,
// from the locals in scope, the file's constants, the current `Self` type and a table
// of iterator adaptors. Values are shared trees, so a receiver typed once is never
// copied; every result is memoised per syntax node for the scope state it was
// computed in, so each link of a chain is inferred once however often it is asked for.
// Inference follows the tree at most `kMaxTypeDepth` levels (deeper gives Unknown), and
// a value larger than `kMaxLocalTypeSize` nodes becomes Unknown.
#include <algorithm>
#include <array>

#include "tolv/symbols/rust/walk_ctx.hpp"

namespace tolv::symbols::rust {
namespace {

using Kind = LocalType::Kind;

// Treats a trait set as no answer, like Unknown, where one concrete type is needed: `known`,
// indexing, closure results and method receivers. Field access, `?` and `let_binding_type` test
// for Unknown alone, so a trait set passes through them.
bool is_vague(const LocalType& t) {
  return t.kind() == Kind::Unknown || t.kind() == Kind::TraitSet;
}

bool is_named_code(TSNode node) { return ts_node_is_named(node) && !is_comment_node(node); }

// Drops punctuation and comments, so child 0 or a count of two refers to real operands even when a
// comment stands between them.
std::vector<TSNode> named_code_children(TSNode node) {
  std::vector<TSNode> out = node_children(node);
  retain_named_non_comments(out);
  return out;
}

// The closure adaptors: which parameters of a closure at which argument position get
// the item type of the receiver.
struct Adaptor {
  // A row matches on method name, closure position and, where `required` is set, the closure's
  // parameter count. The mask 1 marks the first parameter, 2 the second and 3 both.
  std::string_view method;
  std::uint8_t position;
  std::uint8_t params;    // bit i: parameter i is an element
  std::uint8_t required;  // parameter count, 0 for any
};
// `map_or`, `map_or_else` and `fold` take their element closure as the second argument, hence
// position 1. For `fold`, mask 2 leaves the accumulator untyped and types only the item. `retain`
// demands one parameter, because the closure of a map's `retain` takes a key and a value, and
// neither is the whole item.
constexpr std::array<Adaptor, 32> kAdaptors{{
    {"map", 0, 1, 0},
    {"filter", 0, 1, 0},
    {"for_each", 0, 1, 0},
    {"any", 0, 1, 0},
    {"all", 0, 1, 0},
    {"find", 0, 1, 0},
    {"position", 0, 1, 0},
    {"take_while", 0, 1, 0},
    {"skip_while", 0, 1, 0},
    {"filter_map", 0, 1, 0},
    {"flat_map", 0, 1, 0},
    {"inspect", 0, 1, 0},
    {"find_map", 0, 1, 0},
    {"max_by_key", 0, 1, 0},
    {"min_by_key", 0, 1, 0},
    {"map_while", 0, 1, 0},
    {"partition", 0, 1, 0},
    {"is_some_and", 0, 1, 0},
    {"is_none_or", 0, 1, 0},
    {"is_ok_and", 0, 1, 0},
    {"and_then", 0, 1, 0},
    {"map_or", 1, 1, 0},
    {"map_or_else", 1, 1, 0},
    {"retain", 0, 1, 1},
    {"sort_by_key", 0, 1, 0},
    {"sort_unstable_by_key", 0, 1, 0},
    {"fold", 1, 2, 0},
    {"max_by", 0, 3, 0},
    {"min_by", 0, 3, 0},
    {"sort_by", 0, 3, 0},
    {"sort_unstable_by", 0, 3, 0},
    {"reduce", 0, 3, 0},
}};

// The innermost `Self` is the last entry. The pointer refers into `self_types`, so copy the string
// before anything can push or pop there; the callers here do.
const std::string* current_self(const RustWalkCtx& ctx) {
  return ctx.self_types.empty() ? nullptr : &ctx.self_types.back();
}

class Inference {
 public:
  explicit Inference(RustWalkCtx& ctx) : ctx_(ctx) {}

  // Entry point for every recursive step. Callers going down a syntax level pass `level + 1`,
  // which is what makes the depth limit hold. A node beyond the limit returns before the memo is
  // consulted, so its Unknown is not stored under its own key.
  LocalType infer(TSNode node, std::size_t level) {
    if (ts_node_is_null(node)) return LocalType();
    if (level > kMaxTypeDepth) return LocalType();
    const void* key = node.id;
    // An entry from another generation is ignored rather than erased, since the same node may have
    // a different type once locals have changed. It is overwritten below.
    if (auto it = ctx_.infer_memo.find(key);
        it != ctx_.infer_memo.end() && it->second.generation == ctx_.scope_generation) {
      return it->second.type;
    }
    // Read before `by_kind` runs, because `closure_result` declares locals and restores the scope
    // on the way. The entry is thus tagged with the scope in which the question was asked.
    const std::uint64_t generation = ctx_.scope_generation;
    LocalType t = by_kind(node, level);
    // The size check comes before the store, so an oversized value is not kept in the memo, and
    // later links build on Unknown instead of growing it further.
    if (t.logical_size() > kMaxLocalTypeSize) t = LocalType();
    // A value cut short by the depth cap is kept too: the next link of a chain then
    // starts from it, so a chain far deeper than the cap costs linear time.
    ctx_.infer_memo[key] = InferMemo{generation, t};
    return t;
  }

  std::optional<LocalType> known(TSNode node, std::size_t level) {
    LocalType t = infer(node, level);
    if (is_vague(t)) return std::nullopt;
    return t;
  }

  // Sorts a callee into four shapes: scoped path, bare name, method, or complex. `Vec::new` gives
  // name `new` and qualifier `Vec`; `x.len` gives a method with its receiver already inferred; a
  // callee such as a call result ends up complex.
  CalleeInfo callee(TSNode callee, std::size_t level) {
    CalleeInfo info;
    // A generic function is analysed through its function, however many wrap it.
    while (node_is(callee, "generic_function")) {
      const TSNode function = child_field(callee, "function");
      if (ts_node_is_null(function)) break;
      callee = function;
    }
    const RustKind kind = rust_kind(callee);
    const TSNode name = kind == RustKind::ScopedIdentifier ? child_field(callee, "name") : TSNode{};
    if (!ts_node_is_null(name)) {
      info.name = std::string(ctx_.text(name));
      info.is_construct = starts_upper(info.name);
      const TSNode path = child_field(callee, "path");
      // A path with a leading `::` and a single name has no `path` child. The result then has no
      // qualifier and empty segments, which `call` handles like a bare name.
      if (ts_node_is_null(path)) return info;
      // Generic arguments go first, so a `::` inside brackets cannot be mistaken for the end of
      // the path: `Foo<a::B>` becomes `Foo`.
      const std::string stripped = strip_generic_args(ctx_.text(path));
      info.qualifier = std::string(last_path_piece(stripped));
      info.path_segments = split_path_segments(ctx_.text(path));
      // Searched from the back so that the innermost generic scope wins when an outer one declares
      // the same name.
      for (auto it = ctx_.generic_bounds.rbegin(); it != ctx_.generic_bounds.rend(); ++it) {
        if (it->first == *info.qualifier) {
          info.bounds = it->second;
          break;
        }
      }
      static const char* const kPlainPaths[] = {"self",
                                                "crate",
                                                "super",
                                                "identifier",
                                                "generic_type",
                                                "scoped_identifier",
                                                "generic_type_with_turbofish"};
      // Any other kind of path node, such as a bracketed `<T as Trait>`, counts as generic, as
      // does a qualifier naming a generic parameter in scope. `call` gives up on such a qualifier
      // unless bounds were found for it; with bounds, they travel in the call record.
      bool plain = false;
      for (const char* k : kPlainPaths) plain = plain || node_is(path, k);
      info.generic_qualifier =
          !plain || std::find(ctx_.generic_names.begin(), ctx_.generic_names.end(),
                              *info.qualifier) != ctx_.generic_names.end();
      return info;
    }
    if (kind == RustKind::Identifier) {
      info.name = std::string(ctx_.text(callee));
      info.is_construct = starts_upper(info.name);
      return info;
    }
    const TSNode field =
        node_is(callee, "field_expression") ? child_field(callee, "field") : TSNode{};
    if (!ts_node_is_null(field)) {
      info.name = std::string(ctx_.text(field));
      info.is_method = true;
      // The receiver is inferred here, one level down, so `method_call` can rely on it without
      // looking at the tree again. A receiver that cannot be typed is present but Unknown.
      info.receiver = infer(child_field(callee, "value"), level + 1);
      return info;
    }
    info.is_complex = true;
    return info;
  }

  // Declares the closure's parameters as locals and leaves them in scope. The caller must take a
  // scope mark beforehand and restore it after the body, as `closure_result` does. Without a site
  // the parameters are still declared, typed only by what is written on them.
  std::vector<ClosureParameter> bind_parameters(TSNode parameters,
                                                const std::optional<ClosureSite>& site,
                                                std::size_t level) {
    const std::vector<TSNode> params = named_code_children(parameters);
    // The adaptor the closure is handed to, and the item type of its receiver, taken
    // before any parameter is declared: a parameter may shadow the receiver's name.
    const Adaptor* adaptor = nullptr;
    std::optional<LocalType> element;
    TSNode function = site ? child_field(site->call, "function") : TSNode{};
    if (!ts_node_is_null(function) && node_is(function, "generic_function"))
      function = child_field(function, "function");
    if (!ts_node_is_null(function) && node_is(function, "field_expression") &&
        !ts_node_is_null(child_field(function, "field"))) {
      const std::string_view method = ctx_.text(child_field(function, "field"));
      for (const Adaptor& a : kAdaptors) {
        // The position must match as well as the name: in `opt.map_or(0, |x| x + 1)` the closure
        // is at position 1, which matches the `map_or` row.
        if (a.method == method && a.position == site->position &&
            (a.required == 0 || a.required == params.size())) {
          adaptor = &a;
          break;
        }
      }
      if (adaptor != nullptr) {
        // A vague receiver leaves `element` empty, so the parameters stay untyped instead of
        // getting an item type derived from nothing.
        if (auto r = known(child_field(function, "value"), level + 1))
          element = LocalType::item(std::move(*r));
      }
    }
    std::vector<ClosureParameter> out;
    for (std::size_t i = 0; i < params.size(); ++i) {
      const TSNode param = params[i];
      TSNode pattern = param;
      const bool is_parameter = node_is(param, "parameter");
      // A parameter with a written type wraps its pattern in a `parameter` node; a bare one is the
      // pattern itself.
      if (is_parameter && !ts_node_is_null(child_field(param, "pattern")))
        pattern = child_field(param, "pattern");
      PatternBindings b = pattern_bindings(ctx_, pattern);
      std::optional<LocalType> type;
      const TSNode written = is_parameter ? child_field(param, "type") : TSNode{};
      if (!ts_node_is_null(written)) type = declared_local_type(ctx_, written);
      // A written type takes precedence over the adaptor's. The mask has eight bits, so the `i <
      // 8` test must come before the shift. For `fold`, mask 2 gives 0 at `i` = 0 and 1 at `i` =
      // 1, so only the second parameter receives the element type.
      if (!type && adaptor != nullptr && i < 8 && ((adaptor->params >> i) & 1U) != 0)
        type = element;
      // Declared even without a type: an untyped local still hides an outer one of the same name,
      // and `identifier` then answers Unknown instead of the outer type. The names are moved away
      // on the next line, so this call has to come first.
      declare_pattern_locals(ctx_, pattern, b.names, type);
      out.push_back({std::move(b.names), std::move(b.shape), param});
    }
    return out;
  }

  // Types a closure by its body, either an expression or a block holding exactly one item. With
  // more items, such as a `let` before the tail, it gives no result, because the earlier
  // statements would have to be declared first.
  std::optional<LocalType> closure_result(TSNode closure, const ClosureSite& site,
                                          std::size_t level) {
    const TSNode body = child_field(closure, "body");
    if (ts_node_is_null(body)) return std::nullopt;
    TSNode result = body;
    if (node_is(body, "block")) {
      std::vector<TSNode> inner;
      for (TSNode c : node_children(body)) {
        if (is_comment_node(c) || (!ts_node_is_named(c) && (node_is(c, "{") || node_is(c, "}"))))
          continue;
        inner.push_back(c);
      }
      if (inner.size() != 1) return std::nullopt;
      result = inner[0];
    }
    // The mark precedes the parameters and the restore precedes both returns, so no parameter
    // leaks into the enclosing scope. The result is a value of its own and outlives the restore.
    const ScopeMark mark = mark_scope(ctx_);
    for (TSNode c : node_children(closure)) {
      if (node_is(c, "closure_parameters")) {
        bind_parameters(c, site, level);
        break;
      }
    }
    LocalType t = infer(result, level + 1);
    restore_scope(ctx_, mark);
    if (is_vague(t)) return std::nullopt;
    return t;
  }

 private:
  // Chooses by node kind; a kind not listed gives Unknown. Branches that look into a subexpression
  // go through `infer`, so they share its memo and its limits.
  LocalType by_kind(TSNode node, std::size_t level) {
    const char* kind = ts_node_type(node);
    auto is = [kind](const char* k) { return std::strcmp(kind, k) == 0; };
    if (is("self")) return LocalType::self_value();
    if (is("identifier")) return identifier(ctx_.text(node));
    if (is("try_expression")) {
      const std::vector<TSNode> kids = named_code_children(node);
      if (kids.empty()) return LocalType();
      LocalType t = infer(kids[0], level + 1);
      return t.kind() == Kind::Unknown ? t : LocalType::unwrapped(std::move(t));
    }
    if (is("string_literal") || is("raw_string_literal")) return LocalType::named("str");
    if (is("call_expression")) return call(node, level);
    // The names `(range)` and `[]` are markers that cannot clash with a type path from the source.
    if (is("range_expression")) return LocalType::named("(range)");
    if (is("array_expression")) return LocalType::named("[]");
    if (is("tuple_expression")) {
      std::vector<LocalType> items;
      // Unknown items stay in the tuple, so the others keep their positions.
      for (TSNode c : named_code_children(node)) items.push_back(infer(c, level + 1));
      return LocalType::tuple(std::move(items));
    }
    if (is("macro_invocation")) {
      const TSNode m = child_field(node, "macro");
      if (ts_node_is_null(m)) return LocalType();
      const std::string name = last_path_segment(ctx_, m);
      if (name == "vec") return LocalType::named("Vec");
      if (name == "format") return LocalType::named("String");
      return LocalType();
    }
    if (is("index_expression")) {
      const std::vector<TSNode> kids = named_code_children(node);
      if (kids.size() != 2) return LocalType();
      LocalType b = infer(kids[0], level + 1);
      if (is_vague(b)) return LocalType();
      // A range index keeps the container shape, any other takes an item out: `v[1..3]` is a slice
      // of `v`'s type, `v[0]` an element of it.
      return node_is(kids[1], "range_expression") ? LocalType::slice(std::move(b))
                                                  : LocalType::element(std::move(b));
    }
    if (is("field_expression")) {
      LocalType b = infer(child_field(node, "value"), level + 1);
      const TSNode f = child_field(node, "field");
      // The field must be a named one; a tuple index such as `t.0` is a different node kind and
      // gives Unknown.
      if (b.kind() == Kind::Unknown || ts_node_is_null(f) || !node_is(f, "field_identifier"))
        return LocalType();
      return LocalType::field(std::string(ctx_.text(f)), std::move(b));
    }
    if (is("scoped_identifier")) return scoped_name(node);
    if (is("struct_expression")) return struct_value(node);
    // Borrowing is ignored: `&x` has the type of `x`.
    if (is("reference_expression")) return infer(child_field(node, "value"), level + 1);
    if (is("parenthesized_expression")) {
      const std::vector<TSNode> kids = named_code_children(node);
      return kids.empty() ? LocalType() : infer(kids[0], level + 1);
    }
    return LocalType();
  }

  // Locals are asked first, then the file's constants, then capitalised names that are not local
  // items. A hit ends the search even when it has no type, so shadowing holds.
  LocalType identifier(std::string_view name) {
    if (const LocalBinding* local = find_local(ctx_, name)) return local->type ? *local->type : LocalType();
    if (auto it = ctx_.module_types.find(std::string(name)); it != ctx_.module_types.end())
      return it->second ? *it->second : LocalType();
    if (starts_upper(name) && !is_local_item(ctx_, name)) {
      return LocalType::named_value(std::string(name));
    }
    return LocalType();
  }

  // Accepts a single capitalised owner and a capitalised name: `Color::Red` is member `Red` of
  // `Color`. `a::Color::Red` and `Color::red` both give Unknown.
  LocalType scoped_name(TSNode node) {
    const TSNode path = child_field(node, "path");
    const TSNode name = child_field(node, "name");
    if (ts_node_is_null(path) || ts_node_is_null(name)) return LocalType();
    std::string owner;
    const std::string_view path_text = ctx_.text(path);
    if (path_text == "Self") {
      const std::string* self = current_self(ctx_);
      if (self == nullptr) return LocalType();
      owner = *self;
    } else if (node_is(path, "identifier") && starts_upper(path_text)) {
      owner = std::string(path_text);
    } else {
      return LocalType();
    }
    const std::string_view name_text = ctx_.text(name);
    if (!starts_upper(name_text)) return LocalType();
    return LocalType::member(std::string(name_text), LocalType::named(std::move(owner)));
  }

  LocalType nominal(TSNode name) {
    if (auto n = nominal_type_name(ctx_, name)) return LocalType::named(std::move(*n));
    return LocalType();
  }

  LocalType self_named() {
    const std::string* self = current_self(ctx_);
    return self == nullptr ? LocalType() : LocalType::named(*self);
  }

  // When the segment before the last is capitalised, the last is taken as a variant and the value
  // has the type before it: `geo::Shape::Circle { .. }` is `geo::Shape`. In `geo::Circle { .. }`
  // that segment is lower case, so the whole name is resolved by `nominal`.
  LocalType struct_value(TSNode node) {
    const TSNode name = child_field(node, "name");
    if (ts_node_is_null(name)) return LocalType();
    const std::vector<std::string> s = split_path_segments(ctx_.text(name));
    if (s.size() == 1 && s[0] == "Self") return self_named();
    if (s.size() >= 2 && starts_upper(s[s.size() - 2])) {
      if (s.size() == 2 && s[0] == "Self") return self_named();
      std::string joined;
      for (std::size_t i = 0; i + 1 < s.size(); ++i) {
        if (i > 0) joined += "::";
        joined += s[i];
      }
      return LocalType::named(std::move(joined));
    }
    return nominal(name);
  }

  // Tries constructors, methods and well-known functions in turn, and otherwise returns an
  // unresolved call record. The order matters: generic qualifiers and locally defined names must
  // be turned away before a call is recorded by name alone.
  LocalType call(TSNode node, std::size_t level) {
    const TSNode function = child_field(node, "function");
    if (ts_node_is_null(function)) return LocalType();
    TSNode callee_node = function;
    if (node_is(function, "generic_function") &&
        !ts_node_is_null(child_field(function, "function")))
      callee_node = child_field(function, "function");
    CalleeInfo info = callee(callee_node, level);
    const std::uint64_t n = argument_count(node);
    if (info.is_construct) {
      // `Shape::Circle(1.0)` has the type `Shape`, while `Some(1)` has no path and
      // `geo::Circle(1)` a lower-case one, so both give Unknown.
      if (info.path_segments.empty() || !starts_upper(info.path_segments.back()))
        return LocalType();
      const std::vector<std::string>& s = info.path_segments;
      if (s.size() == 1 && s[0] == "Self") return self_named();
      std::string joined;
      for (const std::string& seg : s) {
        if (!joined.empty()) joined += "::";
        joined += seg;
      }
      return LocalType::named(std::move(joined));
    }
    if (info.is_complex || (info.generic_qualifier && info.bounds.empty())) return LocalType();
    // The original `function` node is passed on, not the unwrapped callee, because `collect` needs
    // the type arguments of the generic wrapper.
    if (info.is_method) return method_call(node, function, info, n, level);
    if (info.path_segments.empty()) {
      const std::string& name = info.name;
      const bool local = find_local(ctx_, name) != nullptr || is_local_item(ctx_, name);
      if (local) return LocalType();
    }
    if (!info.path_segments.empty()) {
      static const char* const kCtors[] = {"new", "from", "default", "with_capacity"};
      static const char* const kStd[] = {"Vec",      "String",   "HashMap", "HashSet",
                                         "BTreeMap", "BTreeSet", "VecDeque"};
      const std::string& last = info.path_segments.back();
      const bool ctor = std::any_of(std::begin(kCtors), std::end(kCtors),
                                    [&](const char* c) { return info.name == c; });
      // Only the last segment is compared, so `std::collections::HashMap::new()` and
      // `HashMap::new()` both give `HashMap`.
      if (ctor &&
          std::any_of(std::begin(kStd), std::end(kStd), [&](const char* c) { return last == c; })) {
        return LocalType::named(last);
      }
    }
    if (info.name == "default" && n == 0 && info.path_segments.size() == 1 &&
        info.path_segments[0] == "Self") {
      return self_named();
    }
    return LocalType::call(CallInfo{std::move(info.name), std::move(info.path_segments),
                                    std::move(info.bounds), std::nullopt, n});
  }

  // Special cases come first; a method that matches none, or whose special case yields nothing, is
  // recorded as a call on its receiver. `r` refers into `info`, which must stay unmoved until the
  // return.
  LocalType method_call(TSNode node, TSNode function, CalleeInfo& info, std::uint64_t n,
                        std::size_t level) {
    if (!info.receiver || is_vague(*info.receiver)) return LocalType();
    const LocalType& r = *info.receiver;
    const TSNode args = child_field(node, "arguments");
    std::vector<TSNode> arg_nodes;
    if (!ts_node_is_null(args)) arg_nodes = named_code_children(args);
    const std::string& m = info.name;
    // With a range, `get` yields a subslice and not one element, so it must not be recorded like
    // `get(0)`.
    if ((m == "get" || m == "get_mut") && !arg_nodes.empty() &&
        node_is(arg_nodes[0], "range_expression")) {
      return LocalType();
    }
    // The value 255 means that the method is none of the three adaptors.
    const std::uint8_t adaptor = m == "map"          ? LocalType::kMap
                                 : m == "and_then"   ? LocalType::kAndThen
                                 : m == "filter_map" ? LocalType::kFilterMap
                                                     : 255;
    if (adaptor != 255 && n == 1 && !ts_node_is_null(args)) {
      std::size_t position = 0;
      for (TSNode c : node_children(args)) {
        // Only the first closure is tried. If its body cannot be typed, the loop ends and the
        // plain call record below is used.
        if (node_is(c, "closure_expression")) {
          if (auto result = closure_result(c, ClosureSite{c, node, position}, level))
            return LocalType::adapted(r, std::move(*result), adaptor);
          break;
        }
        if (is_named_code(c)) ++position;
      }
    } else if ((m == "unwrap" || m == "expect") && n <= 1) {
      return LocalType::unwrapped(r);
    } else if (m == "collect" && n == 0 && node_is(function, "generic_function")) {
      // In `it.collect::<Vec<_>>()` the first type argument names the target, and the receiver is
      // passed along as the source of its items.
      const TSNode targs = child_field(function, "type_arguments");
      if (!ts_node_is_null(targs)) {
        const TSNode first = first_type_generic(node_children(targs));
        if (!ts_node_is_null(first)) {
          if (auto t = collection_type(ctx_, first, r)) return *t;
        }
      }
    }
    return LocalType::call(CallInfo{m, {}, {}, r, n});
  }

  RustWalkCtx& ctx_;
};

}  // namespace

std::uint64_t count_named_non_comments(const std::vector<TSNode>& nodes) {
  return static_cast<std::uint64_t>(std::count_if(nodes.begin(), nodes.end(), is_named_code));
}

void retain_named_non_comments(std::vector<TSNode>& nodes) {
  nodes.erase(
      std::remove_if(nodes.begin(), nodes.end(), [](TSNode n) { return !is_named_code(n); }),
      nodes.end());
}

// A node without an argument list counts as zero arguments; commas and comments are not counted.
std::uint64_t argument_count(TSNode node) {
  const TSNode args = child_field(node, "arguments");
  if (ts_node_is_null(args)) return 0;
  return count_named_non_comments(node_children(args));
}

// Keeps only text outside angle brackets: `Vec<Vec<u8>>::new` becomes `Vec::new`, and
// `Vec::<u8>::new` keeps both separators as `Vec::::new`. An unpaired `>` is dropped without
// lowering the depth, which would otherwise wrap around and swallow the rest.
std::string strip_generic_args(std::string_view text) {
  std::string out;
  std::size_t depth = 0;
  for (char c : text) {
    if (c == '<') {
      ++depth;
    } else if (c == '>') {
      if (depth > 0) --depth;
    } else if (depth == 0) {
      out += c;
    }
  }
  return out;
}

std::string last_path_segment(const RustWalkCtx& ctx, TSNode node) {
  return std::string(last_path_piece(ctx.text(node)));
}

// The public wrappers build a short-lived `Inference` starting at level 0. The memo belongs to the
// context, so results carry over from one call to the next.
CalleeInfo analyze_callee(RustWalkCtx& ctx, TSNode callee) {
  return Inference(ctx).callee(callee, 0);
}

LocalType infer_expr_type(RustWalkCtx& ctx, TSNode node) { return Inference(ctx).infer(node, 0); }

std::optional<LocalType> known_expr_type(RustWalkCtx& ctx, TSNode node) {
  return Inference(ctx).known(node, 0);
}

std::vector<ClosureParameter> bind_closure_parameters(RustWalkCtx& ctx, TSNode parameters,
                                                      const std::optional<ClosureSite>& site) {
  return Inference(ctx).bind_parameters(parameters, site, 0);
}

// Gives nothing for heads outside the list, and for a `String` with an argument; `method_call`
// then falls back to a call record.
std::optional<LocalType> collection_type(RustWalkCtx& ctx, TSNode type, const LocalType& source) {
  std::optional<TypeRecord> f = field_type_of(ctx, type);
  if (!f) return std::nullopt;
  if (f->head == "String") {
    if (f->first_arg) return std::nullopt;
    return LocalType::named("String");
  }
  static const char* const kCollections[] = {"Vec",      "HashSet",  "HashMap",   "VecDeque",
                                             "BTreeSet", "BTreeMap", "BinaryHeap"};
  if (std::none_of(std::begin(kCollections), std::end(kCollections),
                   [&](const char* c) { return f->head == c; })) {
    return std::nullopt;
  }
  // `Vec<_>`, or a bare `Vec` without a tuple, leaves the item type open, so the source is kept to
  // supply it. `Vec<u8>` states it, and the source is dropped.
  const bool collected = f->first_arg ? *f->first_arg == "_" : !f->tuple.has_value();
  if (collected) return LocalType::collection(std::move(*f), source);
  return LocalType::record(std::move(*f));
}

// A type already chosen by the caller wins over the initialiser. Otherwise direct constructors are
// tried before general inference, which would record `Config::new()` as an unresolved call instead
// of naming `Config`.
std::optional<LocalType> let_binding_type(RustWalkCtx& ctx, std::optional<LocalType> chosen,
                                          TSNode value) {
  if (chosen) return chosen;
  if (ts_node_is_null(value)) return std::nullopt;
  if (node_is(value, "call_expression")) {
    const TSNode function = child_field(value, "function");
    if (!ts_node_is_null(function) && node_is(function, "scoped_identifier")) {
      const TSNode name = child_field(function, "name");
      const TSNode path = child_field(function, "path");
      if (!ts_node_is_null(name) && !ts_node_is_null(path)) {
        static const char* const kWrappers[] = {"Rc",
                                                "Box",
                                                "Arc",
                                                "Cow",
                                                "Pin",
                                                "Ref",
                                                "Self",
                                                "Mutex",
                                                "RefMut",
                                                "RwLock",
                                                "RefCell",
                                                "MutexGuard",
                                                "ManuallyDrop",
                                                "RwLockReadGuard",
                                                "RwLockWriteGuard"};
        const std::string_view n = ctx.text(name);
        const std::string_view p = ctx.text(path);
        // Assumes that `new` or `default` on a plain capitalised name returns that type. The
        // listed wrappers are left to general inference, and so is a generic parameter, whose name
        // is not a concrete type. A longer path such as `a::Config::new()` also falls through.
        if ((n == "new" || n == "default") && node_is(path, "identifier") && starts_upper(p) &&
            std::none_of(std::begin(kWrappers), std::end(kWrappers),
                         [&](const char* w) { return p == w; }) &&
            std::find(ctx.generic_names.begin(), ctx.generic_names.end(), p) ==
                ctx.generic_names.end()) {
          return LocalType::named(std::string(p));
        }
      }
    }
  } else if (node_is(value, "struct_expression")) {
    const TSNode name = child_field(value, "name");
    if (!ts_node_is_null(name)) {
      if (auto n = nominal_type_name(ctx, name)) return LocalType::named(std::move(*n));
    }
  }
  LocalType t = infer_expr_type(ctx, value);
  // Unknown becomes an empty result, so callers see a missing type in one form only.
  if (t.kind() == Kind::Unknown) return std::nullopt;
  return t;
}

}  // namespace tolv::symbols::rust
