// The unit of a class, function or method and its pieces: the sig parts, the names the
// parameters bind, the docstring's doc node, the visibility rule, and which files and
// units are test code. The layout decides what each facet of a unit digests: doc node,
// decorators, the sig group (a second copy of the decorators, the name, the flat tokens
// of the parameters and return annotation or of the base list), then the body group.
#include "tolv/languages/white_space.hpp"
#include "tolv/log/event.hpp"
#include "tolv/symbols/python/test_code.hpp"
#include "tolv/symbols/python/walk_ctx.hpp"

namespace tolv::symbols::python {
namespace {

// Plain range tests do not depend on the locale and are well defined for bytes above 127, where a
// negative `char` passed to `std::isalpha` would not be.
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Returns a view into `path`, so it lives no longer than the caller's text. "a/b/test_x.py" gives
// "test_x.py", and a path ending in "/" gives an empty name.
std::string_view file_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

Added build_unit(PyWalkCtx& ctx, std::uint64_t slot, TSNode span, std::string kind,
                 std::string name, std::string_view visibility, std::optional<ir::NodeId> doc,
                 const std::vector<TSNode>& decorators, std::vector<ir::NodeId> sig_parts,
                 std::vector<ir::NodeId> body, NameList binders) {
  std::vector<ir::NodeId> children;
  if (doc) children.push_back(*doc);
  std::vector<ir::NodeId> sig;
  sig.reserve(decorators.size() + sig_parts.size());
  for (TSNode d : decorators) {
    auto attr = build_decorator_attr(ctx, d);
    if (!attr) return attr;
    children.push_back(*attr);
    // Built a second time so that the unit and its sig group each hold a node of their own,
    // instead of sharing one id between two parents.
    auto copy = build_decorator_attr(ctx, d);
    if (!copy) return copy;
    sig.push_back(*copy);
  }
  sig.insert(sig.end(), sig_parts.begin(), sig_parts.end());
  auto group = ctx.ctx.builder().add_node(
      with_str_attr(ir::NodeSpec(ir::NodeKind::group(ir::GroupOrder::Kind::Sequence),
                                 node_span(ctx.ctx, span)),
                    "ir.facet", "sig"),
      std::move(sig));
  if (!group) return group;
  children.push_back(*group);
  children.insert(children.end(), body.begin(), body.end());

  ir::NodeSpec spec(ir::NodeKind::unit(kind, "impl"), node_span(ctx.ctx, span));
  spec.with_declared_name(name).with_binders(
      std::vector<std::string>(binders.begin(), binders.end()));
  set_str_attr(spec.attributes, "visibility", std::string(visibility));
  auto unit = ctx.ctx.builder().add_node(std::move(spec), std::move(children));
  if (!unit) return unit;
  // Completes the slot that the class or function walk reserved before its body. It is reached
  // only once the unit's node exists, so a failed unit stores nothing.
  ctx.unit_slots[slot] = *unit;
  TOLV_TRACE(kTarget, "python unit", {"path", ctx.path}, {"kind", kind}, {"name", name});
  return unit;
}

// The name comes first, then the tokens of the signature parts in the order given. A null part is
// normal, such as a function without a return annotation, and adds nothing.
Status sig_parts(PyWalkCtx& ctx, TSNode name, std::initializer_list<TSNode> signature,
                 std::vector<ir::NodeId>& out) {
  auto lit = push_lit_term(ctx.ctx, "name", ctx.text(name), name);
  if (!lit) return lit.error();
  out.push_back(*lit);
  for (TSNode s : signature) {
    if (ts_node_is_null(s)) continue;
    if (Status e = flat_leaves(ctx, s, out)) return e;
  }
  return {};
}

NameList parameter_names(const PyWalkCtx& ctx, TSNode parameters) {
  NameList names;
  const ScratchFrame children(ctx, parameters);
  for (std::size_t i = children.begin(); i < children.end(); ++i) {
    const TSNode c = children[i];
    // Unnamed nodes are punctuation such as parentheses and commas, which bind nothing.
    if (!ts_node_is_named(c)) continue;
    switch (ctx.kind(c)) {
      case Kind::Comment:
      case Kind::KeywordSeparator:
      case Kind::PositionalSeparator:
        break;
      case Kind::TypedParameter:
        // The pattern is taken by position: in `b: int` the first named child is `b`, and the
        // annotation is not searched for names.
        if (ts_node_named_child_count(c) > 0) pattern_names(ctx, ts_node_named_child(c, 0), names);
        break;
      case Kind::DefaultParameter:
      case Kind::TypedDefaultParameter: {
        // Only the name field is searched, so `x=y` binds `x`, and the `y` in the default is not
        // mistaken for a parameter.
        const TSNode name = ctx.field(c, Field::Name);
        if (!ts_node_is_null(name)) pattern_names(ctx, name, names);
        break;
      }
      default:
        pattern_names(ctx, c, names);
        break;
    }
  }
  return names;
}

// Returns the string inside the statement, or a null node when the statement is not a lone string.
// A second named child rules it out, so a string that is one of several expressions does not
// count.
TSNode docstring_of(const PyWalkCtx& ctx, TSNode statement) {
  if (ctx.kind(statement) != Kind::ExpressionStatement ||
      ts_node_named_child_count(statement) != 1) {
    return TSNode{};
  }
  const TSNode string = ts_node_named_child(statement, 0);
  const Kind kind = ctx.kind(string);
  return kind == Kind::String || kind == Kind::ConcatenatedString ? string : TSNode{};
}

// Only the first statement that is not a comment is considered; comments before it stay in the
// list. The node is copied before `erase`, which invalidates the iterator.
TSNode split_docstring(const PyWalkCtx& ctx, std::vector<TSNode>& statements) {
  for (auto it = statements.begin(); it != statements.end(); ++it) {
    if (ctx.kind(*it) == Kind::Comment) continue;
    // A docstring the parser had to repair stays a statement, so its holes show.
    if (ts_node_has_error(*it) || ts_node_is_null(docstring_of(ctx, *it))) return TSNode{};
    const TSNode doc = *it;
    statements.erase(it);
    return doc;
  }
  return TSNode{};
}

// Removes the prefix letters, one layer of quotes, then the outer white space. For `r"""  Hi """`
// one letter goes, then three quotes at either end, and "Hi" is left.
std::string clean_docstring(std::string_view text) {
  std::size_t letters = 0;
  while (letters < text.size() && is_ascii_letter(text[letters])) ++letters;
  text.remove_prefix(letters);
  const auto quoted = [&](std::string_view q) {
    // The minimum of six bytes keeps the opening and closing quotes from overlapping. The two-byte
    // `""` goes to the branch below and yields an empty text.
    return text.size() >= 6 && text.starts_with(q) && text.ends_with(q);
  };
  if (quoted("\"\"\"") || quoted("'''")) {
    text = text.substr(3, text.size() - 6);
  } else if (text.size() > 1 && (text.front() == '"' || text.front() == '\'') &&
             text.back() == text.front()) {
    text = text.substr(1, text.size() - 2);
  }
  text.remove_prefix(languages::leading_white_space(text));
  return std::string(languages::trim_trailing_white_space(text));
}

// The literal holds the cleaned text, so `'''x'''` and `"x"` give the same one. Its origin is
// still the whole string in the source.
Added build_doc_facet(PyWalkCtx& ctx, TSNode string) {
  auto lit = push_lit_term(ctx.ctx, "str", clean_docstring(ctx.text(string)), string);
  if (!lit) return lit;
  return push_term(ctx.ctx, ir::NodeKind::attr("doc"), string, {*lit});
}

std::string_view python_visibility(std::string_view name) {
  // Five bytes means at least one between the underscore pairs: "__x__" is public, while "____"
  // falls through and is private, like "_x" and "__x". An empty name is public.
  if (name.size() >= 5 && name.starts_with("__") && name.ends_with("__")) return "public";
  if (name.empty() || name.front() != '_') return "public";
  return "private";
}

bool is_python_test_file(std::string_view path) {
  const std::string_view file = file_name(path);
  // Seven bytes are the three of ".py" plus four before it, so "test.py" just passes. The match is
  // case-sensitive and needs no underscore after "test": "testing.py" counts, "Test.py" does not.
  if (!file.ends_with(".py") || file.size() < 7) return false;
  return file.starts_with("test") || file.ends_with("_test.py") || file.ends_with("_tests.py");
}

bool is_python_test_unit(const ViewSymbol& symbol) {
  const Symref& ref = symbol.symref;
  // The empty check has to precede `back()`, which is undefined on an empty list.
  if (!ref.is_code() || ref.segments().empty()) return false;
  if (!is_python_test_file(ref.file())) return false;
  const std::string& name = ref.segments().back();
  if (name.size() < 4 || !name.starts_with("test")) return false;
  const std::size_t depth = ref.segments().size();
  // The depth is the number of name segments: one for a module-level function, two for a method of
  // a module-level class. A function nested in another also has two, but its kind is not Method,
  // so it does not count.
  return (symbol.kind == SymbolKind::Function && depth == 1) ||
         (symbol.kind == SymbolKind::Method && depth == 2);
}

}  // namespace tolv::symbols::python
