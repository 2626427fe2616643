// C# units: declarations split into attributes, header and body, attribute terms and
// records, header tokens, visibility, the unit layout with its details, and the members,
// fields and enum members that become units.
#include <algorithm>
#include <cstring>

#include "tolv/languages/white_space.hpp"
#include "tolv/log/event.hpp"
#include "tolv/symbols/csharp/walk_ctx.hpp"

namespace tolv::symbols::csharp {
namespace {

bool has(const std::vector<std::string>& texts, std::string_view word) {
  for (const std::string& t : texts) {
    if (t == word) return true;
  }
  return false;
}

// Gives a zeroed node, which ts_node_is_null accepts as null, when no direct child has the kind.
// Callers must test for that before they read the node's text or position.
TSNode first_child_of_kind(CsWalkCtx& ctx, TSNode node, std::string_view kind) {
  const ScratchFrame children(ctx, node);
  for (std::size_t i = children.begin(); i < children.end(); ++i) {
    if (kind_is(children[i], kind)) return children[i];
  }
  return TSNode{};
}

std::string trimmed(std::string_view s) {
  s.remove_prefix(languages::leading_white_space(s));
  return std::string(languages::trim_trailing_white_space(s));
}

// The argument text of an attribute: its list on one line, without the parentheses.
std::string argument_text(const CsWalkCtx& ctx, TSNode args) {
  // The size test comes first because front and back are undefined on an empty string. Only one
  // outer pair goes: "(1, (2))" becomes "1, (2)" and "()" becomes empty, while a list without its
  // closing parenthesis, "(1", keeps its text.
  std::string text = squash_whitespace(ctx.text(args));
  if (text.size() > 1 && text.front() == '(' && text.back() == ')')
    text = text.substr(1, text.size() - 2);
  return trimmed(text);
}

// The hole standing for declarators whose units would pass the copy budget.
Added push_budget_hole(CsWalkCtx& ctx, TSNode first, TSNode last) {
  TOLV_DEBUG(kTarget, "csharp construct unmodelled", {"path", ctx.path},
             {"what", "declarators beyond the header copy budget"},
             {"at", ts_node_start_byte(first)});
  // One hole spans from the start of the first skipped declarator to the end of the last, so the
  // skipped stretch of source stays accounted for by a single node.
  return ctx.ctx.builder().add_node(
      ir::NodeSpec(ir::NodeKind::hole("unmodelled"),
                   ctx.ctx.span(ts_node_start_byte(first), ts_node_end_byte(last))),
      {});
}

// The name node, name, kind and qualifier of a member; no name node when the child the
// kind requires is absent.
struct MemberName {
  // The node that build_declaration_unit leaves out of the header tokens, because the name is
  // pushed on its own. It can be a keyword or an operator token instead of an identifier. The kind
  // below views string literals or is empty, so copying it is cheap and it never dangles.
  TSNode node{};
  std::string name;
  std::string_view kind;
  std::optional<std::string> qualifier;
};

// Picks by node kind which child serves as the name. A kind not listed here leaves the node null,
// just like an absent name, and walk_member turns both into a parse hole. The name string must
// therefore not be used before the node is checked.
MemberName member_name(CsWalkCtx& ctx, TSNode node, bool is_static) {
  const std::string_view kind = ts_node_type(node);
  MemberName m;
  const TSNode name = child_by_field(node, "name");
  if (kind == "method_declaration" || kind == "property_declaration" ||
      kind == "event_declaration" || kind == "local_function_statement") {
    m.node = name;
    m.kind = kind == "method_declaration"     ? "method"
             : kind == "property_declaration" ? "property"
             : kind == "event_declaration"    ? "event"
                                              : "function";
    if (!ts_node_is_null(name)) m.name = std::string(ctx.text(name));
  } else if (kind == "constructor_declaration") {
    m.node = name;
    m.kind = "constructor";
    // A static constructor is spelled like the instance constructor, so it gets a name of its own
    // to keep the two apart. The node is still the written identifier, which keeps that identifier
    // out of the header tokens.
    if (!ts_node_is_null(name)) m.name = is_static ? "$cctor" : std::string(ctx.text(name));
  } else if (kind == "destructor_declaration") {
    m.node = name;
    m.kind = "method";
    if (!ts_node_is_null(name)) m.name = "~" + std::string(ctx.text(name));
  } else if (kind == "operator_declaration") {
    m.node = child_by_field(node, "operator");
    m.kind = "operator";
    if (!ts_node_is_null(m.node)) m.name = operator_name(ctx.text(m.node));
  } else if (kind == "conversion_operator_declaration") {
    // The keyword stands in for the name, since a conversion has none. Every implicit conversion
    // of a type is thus called "operator-implicit", and the target type goes into the qualifier to
    // tell them apart. A type text that normalizes to empty leaves the qualifier unset.
    m.node = first_child_of_kind(ctx, node, "implicit");
    if (ts_node_is_null(m.node)) m.node = first_child_of_kind(ctx, node, "explicit");
    m.kind = "operator";
    if (!ts_node_is_null(m.node)) {
      m.name = "operator-" + std::string(ctx.text(m.node));
      const TSNode type = child_by_field(node, "type");
      if (!ts_node_is_null(type)) {
        std::string q = normalize_type_text(ctx.text(type));
        if (!q.empty()) m.qualifier = std::move(q);
      }
    }
  } else if (kind == "indexer_declaration") {
    m.node = first_child_of_kind(ctx, node, "this");
    m.kind = "indexer";
    m.name = "this";
  }
  return m;
}

}  // namespace

// Sorts the direct children into attributes, header and body in source order, dropping comments. A
// modifier lands in two places: as text for the visibility and partial checks, and as a node so
// that it also becomes part of the signature. A constructor initializer counts as body. A child in
// the field named by body_field is body whatever its kind; an empty body_field turns that test
// off.
HeaderParts split_header(CsWalkCtx& ctx, TSNode node, std::string_view body_field) {
  HeaderParts parts;
  TSTreeCursor& cursor = ctx.header_cursor.at(node);
  if (ts_tree_cursor_goto_first_child(&cursor)) {
    do {
      const TSNode c = ts_tree_cursor_current_node(&cursor);
      const std::string_view kind = ts_node_type(c);
      const char* field = ts_tree_cursor_current_field_name(&cursor);
      // In a do-while, continue jumps to the loop condition, so the cursor still moves on to the
      // next sibling.
      if (kind == "comment") continue;
      if (kind == "attribute_list") {
        parts.attributes.push_back(c);
      } else if (kind == "modifier") {
        parts.modifiers.push_back(strip_whitespace(ctx.text(c)));
        parts.header.push_back(c);
      } else if (kind == "block" || kind == "accessor_list" || kind == "declaration_list" ||
                 kind == "arrow_expression_clause" || kind == "constructor_initializer" ||
                 kind == "enum_member_declaration_list" ||
                 (!body_field.empty() && field != nullptr && field == body_field)) {
        parts.body.push_back(c);
      } else {
        parts.header.push_back(c);
      }
    } while (ts_tree_cursor_goto_next_sibling(&cursor));
  }
  return parts;
}

// Appends one attr term per attribute to terms and, when records is given, one text record beside
// it. Each call creates new nodes, so build_declaration_unit calls it twice to place the
// attributes in two spots and asks for records only once to avoid duplicates.
Status build_attributes(CsWalkCtx& ctx, const std::vector<TSNode>& lists,
                        std::vector<ir::NodeId>& terms, std::vector<AttrRecord>* records) {
  for (TSNode list : lists) {
    // The target is written once per list but holds for all its attributes: in "[return: A, B]"
    // both records get "return". That is why it is copied into each record below and not moved.
    std::optional<std::string> target;
    const TSNode spec = first_child_of_kind(ctx, list, "attribute_target_specifier");
    if (!ts_node_is_null(spec)) {
      std::string t = strip_whitespace(ctx.text(spec));
      while (!t.empty() && t.back() == ':') t.pop_back();
      target = std::move(t);
    }
    const ScratchFrame items(ctx, list);
    for (std::size_t i = items.begin(); i < items.end(); ++i) {
      const TSNode c = items[i];
      if (!kind_is(c, "attribute")) {
        // Broken tokens of the list itself ("[A" without "]") stay gaps.
        if (Status e = holes_below(ctx, c, terms)) return e;
        continue;
      }
      const TSNode name = child_by_field(c, "name");
      std::string key = ts_node_is_null(name) ? std::string() : strip_whitespace(ctx.text(name));
      std::vector<ir::NodeId> tokens;
      std::string args;
      TSNode arg_list{};
      const ScratchFrame parts(ctx, c);
      for (std::size_t j = parts.begin(); j < parts.end(); ++j) {
        const TSNode part = parts[j];
        // Only the first argument list becomes tokens and text. Other parts, such as the name
        // already held in the key, are searched just for holes, so broken syntax inside them still
        // shows up under the attribute.
        if (ts_node_is_null(arg_list) && kind_is(part, "attribute_argument_list")) {
          arg_list = part;
          if (Status e = flatten_tokens(ctx, part, tokens)) return e;
          args = argument_text(ctx, part);
        } else if (Status e = holes_below(ctx, part, tokens)) {
          return e;
        }
      }
      if (Status e = push(push_term(ctx.ctx, ir::NodeKind::attr(key), c, std::move(tokens)), terms))
        return e;
      // The key may be moved only here, after the term above has been built from it.
      if (records) records->push_back({std::move(key), std::move(args), target});
    }
  }
  return {};
}

// Walks depth first without recursion, so deep nesting cannot exhaust the call stack. Leaves come
// out as literal terms in source order, comments are dropped, and a broken node becomes one hole
// whose children are not visited.
Status flatten_tokens(CsWalkCtx& ctx, TSNode node, std::vector<ir::NodeId>& out) {
  // The scratch stack above `base` is this traversal's own.
  std::vector<TSNode>& stack = ctx.scratch;
  const std::size_t base = stack.size();
  Status failed;
  stack.push_back(node);
  while (stack.size() > base) {
    // Copied by value because the pop, and the append further down, would invalidate a reference
    // into the vector.
    const TSNode n = stack.back();
    stack.pop_back();
    const std::string_view kind = ts_node_type(n);
    if (kind == "comment") continue;
    if (is_broken_node(n)) {
      if ((failed = push(push_parse_hole(ctx, n), out))) break;
      continue;
    }
    // There is no continue after the hole: the conditional's children are still flattened, so the
    // hole marks the spot and the tokens follow it.
    if (kind.starts_with("preproc_if")) {
      if ((failed = push(push_unmodelled_hole(ctx, n, "conditional inside a declaration header"),
                         out)))
        break;
    }
    if (ts_node_child_count(n) > 0) {
      // Children are appended in source order and the top is popped first, so the new stretch is
      // reversed: a, b, c is stored as c, b, a and a is handled next.
      const std::size_t at = stack.size();
      ctx.reader.append(n, stack);
      std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(at), stack.end());
      continue;
    }
    if ((failed = push(push_lit_term(ctx.ctx, kind, ctx.text(n), n), out)))
      break;
  }
  // Failures break out of the loop instead of returning so that this line runs on every path. It
  // drops leftover nodes and gives callers back the stack as they left it.
  stack.resize(base);
  return failed;
}

// Builds the signature as attributes, then the name, then the remaining header tokens. For "public
// int Foo(int x)" the tokens are Foo, public, int, (, int, x, ). The name node is skipped only
// when it is itself an entry of parts.header, not when it is nested in one. The body nodes must
// already be built.
Added build_declaration_unit(CsWalkCtx& ctx, TSNode node, const HeaderParts& parts,
                             UnitSpec spec, std::vector<ir::NodeId> body) {
  UnitDraft draft;
  std::vector<AttrRecord> records;
  if (Status e = build_attributes(ctx, parts.attributes, draft.leading, &records))
    return base::fail(*e);
  if (Status e = build_attributes(ctx, parts.attributes, draft.sig, nullptr))
    return base::fail(*e);
  auto name = push_lit_term(ctx.ctx, "name", spec.name, spec.name_node);
  if (!name) return name;
  draft.sig.push_back(*name);
  for (TSNode h : parts.header) {
    if (ts_node_eq(h, spec.name_node)) continue;
    if (Status e = flatten_tokens(ctx, h, draft.sig)) return base::fail(*e);
  }
  draft.detail.attributes = std::move(records);
  draft.detail.bases = std::move(spec.bases);
  draft.detail.modifiers = parts.modifiers;
  draft.detail.partial = has(parts.modifiers, "partial");
  draft.name = std::move(spec.name);
  draft.body = std::move(body);
  draft.qualifier = std::move(spec.qualifier);
  draft.implements = std::move(spec.implements);
  draft.kind = spec.kind;
  draft.visibility = spec.visibility;
  // The span is that of the whole declaration node, so units made from several declarators of one
  // field declaration share the same range.
  draft.start = ts_node_start_byte(node);
  draft.end = ts_node_end_byte(node);
  return build_csharp_unit(ctx, std::move(draft));
}

// Lays out the unit's children as leading attributes, then the signature group, then the body
// group; both groups are added even when empty. The draft is consumed, except for the name and
// kind that the trace line still reads.
Added build_csharp_unit(CsWalkCtx& ctx, UnitDraft draft) {
  const ir::Origin origin = ctx.ctx.span(draft.start, draft.end);
  ir::TermBuilder& b = ctx.ctx.builder();
  auto sig = b.add_node(with_str_attr(ir::NodeSpec(ir::NodeKind::group(ir::GroupOrder::Kind::Unordered), origin),
                                      "ir.facet", "sig"),
                        std::move(draft.sig));
  if (!sig) return sig;
  auto body = b.add_node(ir::NodeSpec(ir::NodeKind::group(ir::GroupOrder::Kind::Unordered), origin),
                         std::move(draft.body));
  if (!body) return body;
  ir::NodeSpec spec(ir::NodeKind::unit(std::string(draft.kind), "impl"), origin);
  spec.with_declared_name(draft.name);
  set_str_attr(spec.attributes, "visibility", std::string(draft.visibility));
  if (draft.qualifier) set_str_attr(spec.attributes, "ir.qualifier", std::move(*draft.qualifier));
  if (draft.implements) set_str_attr(spec.attributes, "implements", std::move(*draft.implements));
  std::vector<ir::NodeId> children = std::move(draft.leading);
  children.push_back(*sig);
  children.push_back(*body);
  auto unit = b.add_node(std::move(spec), std::move(children));
  if (!unit) return unit;
  // Copied, not moved, because later units under the same conditions need them too. The unit must
  // be built while its conditions are still in force. The pair added next is what extract_csharp
  // later matches to a symbol through the node id.
  draft.detail.conditions = ctx.conditions;
  ctx.details.emplace_back(*unit, std::move(draft.detail));
  TOLV_TRACE(kTarget, "csharp unit", {"path", ctx.path}, {"kind", draft.kind},
             {"name", draft.name});
  return unit;
}

// The order of the tests decides combined modifiers. "private protected" gives crate because it is
// caught before plain protected, and "protected internal" gives public because protected is tested
// before internal. With no access modifier the fallback is returned as a view, so its storage must
// outlive the result.
std::string_view csharp_visibility(const std::vector<std::string>& modifiers,
                                   std::string_view fallback, bool force_public) {
  if (force_public || has(modifiers, "public")) return "public";
  if (has(modifiers, "file")) return "private";
  const bool is_protected = has(modifiers, "protected");
  if (is_protected && has(modifiers, "private")) return "crate";
  if (is_protected) return "public";
  if (has(modifiers, "internal")) return "crate";
  if (has(modifiers, "private")) return "private";
  return fallback;
}

// Without a usable name no unit is built: an absent name node yields a hole for the whole
// declaration, a missing one a hole at the name itself. A local function is private whatever its
// modifiers, and an explicit interface implementation is public since it is reached through the
// interface.
Added walk_member(CsWalkCtx& ctx, TSNode node, std::uint32_t depth) {
  HeaderParts parts = split_header(ctx, node, "value");
  MemberName m = member_name(ctx, node, has(parts.modifiers, "static"));
  if (ts_node_is_null(m.node)) return push_parse_hole(ctx, node);
  if (is_missing_node(m.node)) return push_parse_hole(ctx, m.node);
  std::optional<std::string> implements;
  const TSNode explicit_spec = first_child_of_kind(ctx, node, "explicit_interface_specifier");
  if (!ts_node_is_null(explicit_spec)) {
    std::string t = strip_whitespace(ctx.text(explicit_spec));
    while (!t.empty() && t.back() == '.') t.pop_back();
    implements = std::move(t);
  }
  const std::string_view visibility =
      m.kind == "function"
          ? "private"
          : csharp_visibility(parts.modifiers, default_visibility(ctx), implements.has_value());
  std::vector<ir::NodeId> body;
  if (Status e = walk_code_nodes(ctx, parts.body, depth, body)) return base::fail(*e);
  UnitSpec spec{std::move(m.name), {}, std::move(m.qualifier), std::move(implements), m.kind,
                visibility, m.node};
  return build_declaration_unit(ctx, node, parts, std::move(spec), std::move(body));
}

// Makes one unit per declarator, each with its own copy of the shared header. The type is taken
// out of the variable declaration and appended after the other header nodes; this departs from
// source order, which the unordered signature group allows.
Status walk_field_declaration(CsWalkCtx& ctx, TSNode node, std::vector<ir::NodeId>& out) {
  HeaderParts parts = split_header(ctx, node, {});
  std::size_t at = parts.header.size();
  for (std::size_t i = 0; i < parts.header.size(); ++i) {
    if (kind_is(parts.header[i], "variable_declaration")) {
      at = i;
      break;
    }
  }
  if (at == parts.header.size()) return push(push_parse_hole(ctx, node), out);
  const TSNode declaration = parts.header[at];
  parts.header.erase(parts.header.begin() + static_cast<std::ptrdiff_t>(at));
  std::vector<TSNode> declarators;
  for (TSNode c : children_of(ctx, declaration)) {
    // Ordinary separators are dropped, but a comma the parser had to supply falls through to the
    // header and so reaches flatten_tokens.
    if (kind_is(c, ",") && !is_missing_node(c)) continue;
    if (kind_is(c, "variable_declarator")) {
      declarators.push_back(c);
    } else {
      parts.header.push_back(c);
    }
  }
  const std::string_view kind = kind_is(node, "event_field_declaration") ? "event"
                                : has(parts.modifiers, "const")        ? "const"
                                                                       : "field";
  const std::string_view visibility =
      csharp_visibility(parts.modifiers, default_visibility(ctx), false);

  // The nodes one declarator's unit adds for the shared header, known after the first.
  std::optional<std::uint64_t> header_cost;
  for (std::size_t d = 0; d < declarators.size(); ++d) {
    const TSNode declarator = declarators[d];
    TSNode name = child_by_field(declarator, "name");
    if (ts_node_is_null(name)) name = first_child_of_kind(ctx, declarator, "identifier");
    if (ts_node_is_null(name)) {
      if (Status e = push(push_parse_hole(ctx, declarator), out)) return e;
      continue;
    }
    if (is_missing_node(name)) {
      if (Status e = push(push_parse_hole(ctx, name), out)) return e;
      continue;
    }
    // The first unit built is free and sets the price of each further one. With a cost of 12 and a
    // budget of 30, the second leaves 18 and the third 6; the fourth does not fit, so one hole
    // covers it and all that follow. Comparing before subtracting keeps the unsigned budget from
    // wrapping. The budget lives in the context, so spending carries over to later declarations.
    if (header_cost) {
      if (ctx.header_budget < *header_cost)
        return push(push_budget_hole(ctx, declarator, declarators.back()), out);
      ctx.header_budget -= *header_cost;
    }
    std::vector<TSNode> values;
    for (TSNode c : children_of(ctx, declarator)) {
      if (!ts_node_eq(c, name)) values.push_back(c);
    }
    std::vector<ir::NodeId> body;
    if (Status e = walk_code_nodes(ctx, values, kValueDepth, body)) return e;
    // Counted after the initializer is walked, so that only the nodes of the repeated header and
    // its unit enter the cost, not the size of the first value.
    const std::uint32_t before = ctx.ctx.builder().node_count();
    UnitSpec spec{std::string(ctx.text(name)), {}, std::nullopt, std::nullopt, kind, visibility,
                  name};
    if (Status e = push(build_declaration_unit(ctx, node, parts, std::move(spec), std::move(body)),
                        out))
      return e;
    if (!header_cost) header_cost = ctx.ctx.builder().node_count() - before;
  }
  return {};
}

// The signature holds just the attributes and the name. The rest goes to the body, so for "A = 1"
// a change of the value leaves the signature alone. Visibility is fixed because enum members have
// no access modifiers.
Added walk_enum_member(CsWalkCtx& ctx, TSNode node) {
  const TSNode name = child_by_field(node, "name");
  if (ts_node_is_null(name)) return push_parse_hole(ctx, node);
  if (is_missing_node(name)) return push_parse_hole(ctx, name);
  HeaderParts parts = split_header(ctx, node, "value");
  std::vector<ir::NodeId> body;
  if (Status e = walk_code_nodes(ctx, nodes_except(parts.header, parts.body, name), kValueDepth,
                                 body))
    return base::fail(*e);
  HeaderParts sig_parts;
  sig_parts.attributes = std::move(parts.attributes);
  UnitSpec spec{std::string(ctx.text(name)), {}, std::nullopt, std::nullopt, "variant", "public",
                name};
  return build_declaration_unit(ctx, node, sig_parts, std::move(spec), std::move(body));
}

// Joins without a separator, unlike the hyphen that member_name puts into conversion names.
std::string operator_name(std::string_view token) {
  return "operator" + normalize_type_text(token);
}

std::string normalize_type_text(std::string_view text) {
  std::string out;
  normalize_brackets(out, strip_whitespace(text));
  return out;
}

}  // namespace tolv::symbols::csharp
