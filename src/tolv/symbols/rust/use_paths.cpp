// Use declarations become one "use" term over a "use-path" literal per imported path,
// and, outside function bodies, import records. Also the path-text rules the rest of
// the adapter shares. Use trees are walked with a work stack.
#include <cstring>

#include "tolv/languages/tree_walk.hpp"
#include "tolv/log/event.hpp"
#include "tolv/symbols/rust/walk_ctx.hpp"

namespace tolv::symbols::rust {
namespace {

bool is(TSNode n, const char* kind) { return std::strcmp(ts_node_type(n), kind) == 0; }

TSNode field(TSNode n, const char* name) {
  return ts_node_child_by_field_name(n, name, static_cast<std::uint32_t>(std::strlen(name)));
}

// Use lists nested deeper than this inside one declaration are not modelled: every
// path below them would repeat the whole prefix.
constexpr std::size_t kMaxUseNesting = 160;

// The first error or missing node at or below `node`.
TSNode first_broken(TSNode node) {
  TSNode found{};
  bool done = false;
  languages::walk_nodes(node, [&](TSNode n) {
    if (done) return false;
    if (ts_node_is_error(n) || ts_node_is_missing(n)) {
      found = n;
      done = true;
      return false;
    }
    return ts_node_has_error(n);
  });
  return found;
}

// One imported path, or a broken part of the tree that stands in place of one.
struct UseEntry {
  std::vector<std::string> segments;
  std::optional<std::string> alias;
  TSNode broken{};  // non-null: a hole, no path
  bool unmodelled = false;
};

// An error or missing token directly inside a clause or scoped list (outside its
// fields) stands for the whole clause.
bool broken_token(TSNode node, std::vector<UseEntry>& out) {
  for (TSNode c : node_children(node)) {
    if (ts_node_is_error(c) || ts_node_is_missing(c)) {
      UseEntry e;
      e.broken = c;
      out.push_back(std::move(e));
      return true;
    }
  }
  return false;
}

struct UseWork {
  TSNode node;
  std::size_t prefix_len;  // segments of `prefix` that apply
  std::size_t nesting;
  std::optional<std::string> alias;
};

// Walks one use tree; `prefix` is shared by the whole walk and cut back to the
// length each entry of the work stack applies.
//
// A long prefix shared by many names repeats in every path: past a budget linear in
// the tree's size, the remaining names become one "unmodelled" entry.
void collect_use_tree(const RustWalkCtx& ctx, TSNode root, std::vector<UseEntry>& out) {
  std::uint64_t budget =
      4 * std::uint64_t{ts_node_end_byte(root) - ts_node_start_byte(root)} + 1024;
  auto within_budget = [&](std::size_t segments) {
    if (segments <= budget) {
      budget -= segments;
      return true;
    }
    UseEntry e;
    e.broken = root;
    e.unmodelled = true;
    out.push_back(std::move(e));
    return false;
  };
  std::vector<std::string> prefix;
  // Each work item records the prefix it applies; a later item at a shorter prefix
  // sees the prefix cut back, and the longer ones pushed after it were used before it.
  struct Item {
    UseWork work;
    std::vector<std::string> extend;  // segments to append to the prefix first
  };
  std::vector<Item> stack;
  stack.push_back({{root, 0, 0, std::nullopt}, {}});
  auto emit_broken = [&](TSNode n) {
    UseEntry e;
    e.broken = first_broken(n);
    if (ts_node_is_null(e.broken)) e.broken = n;
    out.push_back(std::move(e));
  };
  while (!stack.empty()) {
    Item item = std::move(stack.back());
    stack.pop_back();
    prefix.resize(item.work.prefix_len);
    prefix.insert(prefix.end(), item.extend.begin(), item.extend.end());
    const TSNode node = item.work.node;
    const std::size_t len = prefix.size();
    if (ts_node_is_error(node) || ts_node_is_missing(node)) {
      emit_broken(node);
    } else if (is(node, "line_comment") || is(node, "block_comment")) {
      if (ts_node_has_error(node)) emit_broken(node);
    } else if (is(node, "use_list")) {
      std::vector<TSNode> named;
      for (TSNode c : node_children(node)) {
        if (ts_node_is_named(c) || ts_node_is_missing(c)) named.push_back(c);
      }
      for (auto it = named.rbegin(); it != named.rend(); ++it) {
        stack.push_back({{*it, len, item.work.nesting, std::nullopt}, {}});
      }
    } else if (is(node, "use_wildcard")) {
      if (ts_node_has_error(node)) {
        emit_broken(node);
        continue;
      }
      if (!within_budget(prefix.size() + 1)) return;
      UseEntry e;
      e.segments = prefix;
      if (ts_node_named_child_count(node) > 0) {
        for (std::string& s : split_path_segments(ctx.text(ts_node_named_child(node, 0))))
          e.segments.push_back(std::move(s));
      }
      e.segments.push_back("*");
      e.alias.emplace(1, '*');
      out.push_back(std::move(e));
    } else if ((is(node, "use_as_clause") || is(node, "scoped_use_list")) &&
               broken_token(node, out)) {
    } else if (is(node, "use_as_clause")) {
      const TSNode alias = field(node, "alias");
      const TSNode path = field(node, "path");
      if (!ts_node_is_null(alias) && ts_node_has_error(alias)) {
        emit_broken(alias);
        continue;
      }
      std::optional<std::string> name;
      if (!ts_node_is_null(alias)) name = std::string(ctx.text(alias));
      if (!ts_node_is_null(path)) stack.push_back({{path, len, item.work.nesting, name}, {}});
    } else if (is(node, "scoped_use_list")) {
      const TSNode path = field(node, "path");
      const TSNode list = field(node, "list");
      if (!ts_node_is_null(path) && ts_node_has_error(path)) {
        emit_broken(path);
        continue;
      }
      if (item.work.nesting >= kMaxUseNesting) {
        UseEntry e;
        e.broken = node;
        e.unmodelled = true;
        out.push_back(std::move(e));
        continue;
      }
      std::vector<std::string> extend;
      if (!ts_node_is_null(path)) extend = split_path_segments(ctx.text(path));
      if (!ts_node_is_null(list)) {
        stack.push_back({{list, len, item.work.nesting + 1, std::nullopt}, std::move(extend)});
      }
    } else if (ts_node_has_error(node)) {
      emit_broken(node);
    } else {
      std::vector<std::string> segments = split_path_segments(ctx.text(node));
      if (!within_budget(prefix.size() + segments.size())) return;
      UseEntry e;
      e.alias = item.work.alias;
      e.segments = prefix;
      if (!(segments.size() == 1 && segments[0] == "self" && !prefix.empty())) {
        e.segments.insert(e.segments.end(), segments.begin(), segments.end());
      }
      out.push_back(std::move(e));
    }
  }
}

std::string join(const std::vector<std::string>& segments, std::size_t from = 0) {
  std::string out;
  for (std::size_t i = from; i < segments.size(); ++i) {
    if (!out.empty()) out += "::";
    out += segments[i];
  }
  return out;
}

std::string resolve(const RustWalkCtx& ctx, const std::vector<std::string>& segments) {
  if (segments.empty()) return {};
  std::vector<std::string> path;
  if (segments[0] == "self") {
    path.push_back("crate");
    path.insert(path.end(), ctx.module_path.begin(), ctx.module_path.end());
    path.insert(path.end(), segments.begin() + 1, segments.end());
    return join(path);
  }
  if (segments[0] == "super") {
    std::vector<std::string> module = ctx.module_path;
    std::size_t i = 0;
    for (; i < segments.size() && segments[i] == "super"; ++i) {
      if (!module.empty()) module.pop_back();
    }
    path.push_back("crate");
    path.insert(path.end(), module.begin(), module.end());
    path.insert(path.end(), segments.begin() + static_cast<std::ptrdiff_t>(i), segments.end());
    return join(path);
  }
  return join(segments);
}

}  // namespace

std::vector<std::string> split_path_segments(std::string_view text) {
  std::string outside;
  outside.reserve(text.size());
  std::size_t depth = 0;
  for (char c : text) {
    if (c == '<') {
      ++depth;
    } else if (c == '>') {
      if (depth > 0) --depth;
    } else if (depth == 0) {
      outside += c;
    }
  }
  if (!is_plain_ascii(outside)) return split_stripped(outside, "::");
  // Without white space there is nothing to strip: the non-empty pieces between "::".
  std::vector<std::string> out;
  std::string_view rest = outside;
  for (;;) {
    const std::size_t at = rest.find("::");
    const std::string_view piece = rest.substr(0, at);
    if (!piece.empty()) out.emplace_back(piece);
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + 2);
  }
  return out;
}

Added fold_use_declaration(RustWalkCtx& ctx, TSNode node) {
  bool is_public = false;
  bool seen_visibility = false;
  const TSNode argument = field(node, "argument");
  // Broken parts of the declaration outside its tree (a missing ";", an error in the
  // visibility) give holes after the paths.
  std::vector<TSNode> broken;
  for (TSNode c : node_children(node)) {
    if (is(c, "visibility_modifier") && !seen_visibility) {
      is_public = squash_whitespace(ctx.text(c)) == "pub";
      seen_visibility = true;
    }
    if (!ts_node_eq(c, argument) && (ts_node_has_error(c) || ts_node_is_missing(c))) {
      broken.push_back(c);
    }
  }
  std::vector<ir::NodeId> children;
  if (!ts_node_is_null(argument)) {
    std::vector<UseEntry> entries;
    collect_use_tree(ctx, argument, entries);
    for (UseEntry& e : entries) {
      if (!ts_node_is_null(e.broken)) {
        auto hole = e.unmodelled
                        ? push_term(ctx.ctx, ir::NodeKind::hole("unmodelled"), e.broken, {})
                        : hole_term(ctx, e.broken);
        if (!hole) return hole;
        children.push_back(*hole);
        continue;
      }
      std::string path = resolve(ctx, e.segments);
      std::string name = e.alias              ? *e.alias
                         : e.segments.empty() ? std::string()
                                              : e.segments.back();
      auto lit =
          push_term(ctx.ctx, ir::NodeKind::lit("use-path", path + " as " + name), argument, {});
      if (!lit) return lit;
      children.push_back(*lit);
      if (ctx.body_depth == 0) {
        TOLV_TRACE(kTarget, "rust import", {"file", ctx.path}, {"target", path});
        std::optional<std::uint64_t> slot;
        if (!ctx.item_slots.empty()) slot = ctx.item_slots.back();
        ctx.import_records.push_back({slot, std::move(name), std::move(path), is_public});
      }
    }
  }
  for (TSNode b : broken) {
    if (Status e = holes_below(ctx, b, children)) return base::fail(*e);
  }
  if (is_public) {
    auto vis = push_term(ctx.ctx, ir::NodeKind::lit("visibility", "pub"), node, {});
    if (!vis) return vis;
    children.push_back(*vis);
  }
  return push_term(ctx.ctx, ir::NodeKind::syntax("rust", "use", 2), node, std::move(children));
}

std::optional<std::string> scoped_type_path(const RustWalkCtx& ctx, TSNode node) {
  const TSNode path = field(node, "path");
  if (ts_node_is_null(path)) return std::nullopt;
  std::vector<std::string> segments = split_path_segments(ctx.text(path));
  for (const std::string& s : segments) {
    if (starts_upper(s)) return std::nullopt;
  }
  const TSNode name = field(node, "name");
  if (ts_node_is_null(name)) return std::nullopt;
  segments.emplace_back(ctx.text(name));
  return join(segments);
}

std::optional<std::string> nominal_type_name(const RustWalkCtx& ctx, TSNode type) {
  // References are looked through in a loop: `&&&...T` is as deep as the file makes it.
  while (!ts_node_is_null(type) && is(type, "reference_type")) type = field(type, "type");
  if (ts_node_is_null(type)) return std::nullopt;
  std::optional<std::string> candidate;
  if (is(type, "type_identifier") || is(type, "primitive_type")) {
    candidate = std::string(ctx.text(type));
  } else if (is(type, "scoped_type_identifier")) {
    candidate = scoped_type_path(ctx, type);
  } else if (is(type, "generic_type")) {
    const TSNode inner = field(type, "type");
    if (!ts_node_is_null(inner) && is(inner, "type_identifier")) {
      candidate = std::string(ctx.text(inner));
    } else if (!ts_node_is_null(inner) && is(inner, "scoped_type_identifier")) {
      candidate = scoped_type_path(ctx, inner);
    }
  }
  if (!candidate) return std::nullopt;
  const std::size_t cut = candidate->rfind("::");
  const std::string_view last = cut == std::string::npos
                                    ? std::string_view(*candidate)
                                    : std::string_view(*candidate).substr(cut + 2);
  static const char* const kWrappers[] = {"_",
                                          "Rc",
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
  for (const char* w : kWrappers) {
    if (last == w) return std::nullopt;
  }
  for (const std::string& g : ctx.generic_names) {
    if (last == g) return std::nullopt;
  }
  return candidate;
}

bool is_type_argument_node(TSNode node) {
  return ts_node_is_named(node) && !is(node, "lifetime") && !is(node, "line_comment") &&
         !is(node, "block_comment");
}

}  // namespace tolv::symbols::rust
