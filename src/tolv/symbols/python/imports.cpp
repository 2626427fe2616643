// Imports: every name an import statement binds becomes a record of its local name,
// the dotted text it stands for and the enclosing definition; the statement itself
// becomes one raw "import" node over its tokens. Dotted names are read without their
// white space, aliases as written.
#include "tolv/log/event.hpp"
#include "tolv/symbols/python/walk_ctx.hpp"

namespace tolv::symbols::python {
namespace {

// `alias` stays empty when the source has no `as`, which is how callers tell `import a.b` from
// `import a.b as c`. The latter gives name "a.b" and alias "c".
struct NameAlias {
  std::string name;
  std::optional<std::string> alias;
};

// A node that is not an aliased import is itself the name. In an aliased one, an absent name field
// leaves `name` empty instead of failing.
NameAlias import_name_alias(const PyWalkCtx& ctx, TSNode node) {
  if (ctx.kind(node) != Kind::AliasedImport) return {strip_whitespace(ctx.text(node)), {}};
  NameAlias out;
  const TSNode name = ctx.field(node, Field::Name);
  const TSNode alias = ctx.field(node, Field::Alias);
  if (!ts_node_is_null(name)) out.name = strip_whitespace(ctx.text(name));
  if (!ts_node_is_null(alias)) out.alias = std::string(ctx.text(alias));
  return out;
}

// The slot of the innermost definition being walked, or nothing at module level. A slot number
// serves because the definition's own node is built only after its body.
std::optional<std::uint64_t> scope_slot(const PyWalkCtx& ctx) {
  if (ctx.unit_stack.empty()) return std::nullopt;
  return ctx.unit_stack.back().slot;
}

void record_import(PyWalkCtx& ctx, std::string local, std::string target) {
  TOLV_TRACE(kTarget, "python import", {"path", ctx.path}, {"local", local}, {"target", target});
  // Copied before `target` is moved from below. Here both texts are equal; a plain dotted import
  // is the case where they differ.
  std::string path = target;
  ctx.import_records.push_back(
      {scope_slot(ctx), std::move(local), std::move(target), std::move(path)});
}

// The cursor is what exposes the field name of a child, and `from m import a, b` has several
// children under the same field. The cursor owns memory, so a new early return must delete it too.
std::vector<TSNode> name_children(TSNode node) {
  std::vector<TSNode> out;
  TSTreeCursor cursor = ts_tree_cursor_new(node);
  if (ts_tree_cursor_goto_first_child(&cursor)) {
    do {
      const char* field = ts_tree_cursor_current_field_name(&cursor);
      if (field != nullptr && std::strcmp(field, "name") == 0)
        out.push_back(ts_tree_cursor_current_node(&cursor));
    } while (ts_tree_cursor_goto_next_sibling(&cursor));
  }
  ts_tree_cursor_delete(&cursor);
  return out;
}

void record_from_import(PyWalkCtx& ctx, TSNode node, const std::vector<TSNode>& names) {
  const TSNode module = ctx.field(node, Field::ModuleName);
  std::string prefix = ts_node_is_null(module) ? std::string() : strip_whitespace(ctx.text(module));
  // Exactly one dot is added unless the module text already ends in one: "a.b" with `c` gives
  // "a.b.c", while ".." with `x` gives "..x". An absent module gives the prefix ".".
  if (prefix.empty() || !prefix.ends_with('.')) prefix += '.';
  for (TSNode c : node_children(node)) {
    if (ctx.kind(c) == Kind::WildcardImport) {
      record_import(ctx, "*", prefix + "*");
      break;
    }
  }
  for (TSNode n : names) {
    NameAlias na = import_name_alias(ctx, n);
    std::string local = na.alias ? std::move(*na.alias) : na.name;
    record_import(ctx, std::move(local), prefix + na.name);
  }
}

void record_plain_import(PyWalkCtx& ctx, const std::vector<TSNode>& names) {
  for (TSNode n : names) {
    NameAlias na = import_name_alias(ctx, n);
    if (na.alias) {
      record_import(ctx, std::move(*na.alias), std::move(na.name));
      continue;
    }
    // `import a.b` binds `a`.
    std::string first = na.name.substr(0, na.name.find('.'));
    ctx.import_records.push_back({scope_slot(ctx), first, first, std::move(na.name)});
  }
}

}  // namespace

Added walk_import(PyWalkCtx& ctx, TSNode node) {
  const std::vector<TSNode> names = name_children(node);
  // A `__future__` import matches neither branch, so it leaves its tokens but no record.
  const Kind kind = ctx.kind(node);
  if (kind == Kind::ImportFromStatement) {
    record_from_import(ctx, node, names);
  } else if (kind == Kind::ImportStatement) {
    record_plain_import(ctx, names);
  }
  std::vector<ir::NodeId> tokens;
  if (Status e = flat_leaves(ctx, node, tokens)) return base::fail(*e);
  return push_term(ctx.ctx, ir::NodeKind::syntax("python", "import", 2), node, std::move(tokens));
}

}  // namespace tolv::symbols::python
