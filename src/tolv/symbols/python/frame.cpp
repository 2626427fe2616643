// The Python adapter's file fold: the module docstring, the scope pre-scan, the
// statement walk under the file unit, sealing, the scope graph, the symbol view, the
// status, and the summary lists from the records the walk gathered, in the order it
// completed them.
#include <algorithm>
#include <mutex>
#include <utility>

#include "tolv/languages/language.hpp"
#include "tolv/log/event.hpp"
#include "tolv/symbols/builtin.hpp"
#include "tolv/symbols/fold.hpp"
#include "tolv/symbols/pipeline.hpp"
#include "tolv/symbols/python/walk_ctx.hpp"

namespace tolv::symbols {
namespace python {
namespace {

struct KindName {
  const char* name;
  Kind kind;
};

// Node type names as the grammar spells them. KindTable compares every grammar symbol with this
// list, so two symbols that share a name both get its kind, and a symbol not listed here stays
// Kind::Other.
constexpr KindName kKindNames[] = {
    {"comment", Kind::Comment},
    {"call", Kind::Call},
    {"identifier", Kind::Identifier},
    {"attribute", Kind::Attribute},
    {"keyword_argument", Kind::KeywordArgument},
    {"lambda", Kind::Lambda},
    {"string", Kind::String},
    {"concatenated_string", Kind::ConcatenatedString},
    {"interpolation", Kind::Interpolation},
    {"class_definition", Kind::ClassDefinition},
    {"function_definition", Kind::FunctionDefinition},
    {"decorated_definition", Kind::DecoratedDefinition},
    {"decorator", Kind::Decorator},
    {"import_statement", Kind::ImportStatement},
    {"import_from_statement", Kind::ImportFromStatement},
    {"future_import_statement", Kind::FutureImportStatement},
    {"aliased_import", Kind::AliasedImport},
    {"wildcard_import", Kind::WildcardImport},
    {"match_statement", Kind::MatchStatement},
    {"type", Kind::Type},
    {"dotted_name", Kind::DottedName},
    {"global_statement", Kind::GlobalStatement},
    {"nonlocal_statement", Kind::NonlocalStatement},
    {"assignment", Kind::Assignment},
    {"augmented_assignment", Kind::AugmentedAssignment},
    {"for_statement", Kind::ForStatement},
    {"for_in_clause", Kind::ForInClause},
    {"named_expression", Kind::NamedExpression},
    {"as_pattern", Kind::AsPattern},
    {"except_clause", Kind::ExceptClause},
    {"case_clause", Kind::CaseClause},
    {"case_pattern", Kind::CasePattern},
    {"subscript", Kind::Subscript},
    {"expression_statement", Kind::ExpressionStatement},
    {"argument_list", Kind::ArgumentList},
    {"generator_expression", Kind::GeneratorExpression},
    {"keyword_separator", Kind::KeywordSeparator},
    {"positional_separator", Kind::PositionalSeparator},
    {"typed_parameter", Kind::TypedParameter},
    {"default_parameter", Kind::DefaultParameter},
    {"typed_default_parameter", Kind::TypedDefaultParameter},
};

struct FieldName {
  const char* name;
  Field field;
};

// Row order is free, because KindTable stores each id at the index of its Field value.
constexpr FieldName kFieldNames[] = {
    {"alias", Field::Alias},
    {"arguments", Field::Arguments},
    {"attribute", Field::Attribute},
    {"body", Field::Body},
    {"definition", Field::Definition},
    {"function", Field::Function},
    {"left", Field::Left},
    {"module_name", Field::ModuleName},
    {"name", Field::Name},
    {"object", Field::Object},
    {"parameters", Field::Parameters},
    {"return_type", Field::ReturnType},
    {"superclasses", Field::Superclasses},
    {"value", Field::Value},
};
// A Field added without a row here stops the build instead of leaving its id unset. Only the
// number of rows is checked, so a field listed twice in place of another would pass.
static_assert(std::size(kFieldNames) == kFieldCount);

// The names one node binds directly (before its children are looked at), by kind.
void names_of(const PyWalkCtx& ctx, TSNode node, Kind kind, NameList& out, NameList& outside) {
  // Appends without looking for duplicates and without descending into bodies or right-hand sides;
  // scope_bound_names visits those nodes itself and removes duplicates at the end.
  switch (kind) {
    case Kind::Assignment:
    case Kind::AugmentedAssignment:
    case Kind::ForStatement:
    case Kind::ForInClause: {
      const TSNode left = ctx.field(node, Field::Left);
      if (!ts_node_is_null(left)) pattern_names(ctx, left, out);
      return;
    }
    case Kind::NamedExpression: {
      const TSNode name = ctx.field(node, Field::Name);
      if (!ts_node_is_null(name)) pattern_names(ctx, name, out);
      return;
    }
    case Kind::AsPattern:
    case Kind::ExceptClause: {
      const TSNode alias = ctx.field(node, Field::Alias);
      if (!ts_node_is_null(alias)) pattern_names(ctx, alias, out);
      return;
    }
    case Kind::CaseClause: {
      const ScratchFrame children(ctx, node);
      // Only the patterns are searched here. A name bound in the guard or the body is found when
      // the scan reaches that node.
      for (std::size_t i = children.begin(); i < children.end(); ++i) {
        if (ctx.kind(children[i]) == Kind::CasePattern) pattern_names(ctx, children[i], out);
      }
      return;
    }
    case Kind::GlobalStatement:
    case Kind::NonlocalStatement: {
      const ScratchFrame children(ctx, node);
      for (std::size_t i = children.begin(); i < children.end(); ++i) {
        // These names go to a separate list because the statement binds nothing itself: it makes
        // the scope's other bindings of the name belong elsewhere.
        if (ctx.kind(children[i]) == Kind::Identifier) outside.push_back(ctx.text(children[i]));
      }
      return;
    }
    default:
      return;
  }
}

void sort_unique(NameList& names) {
  std::stable_sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
}

}  // namespace

// A null language gives empty kind and name tables, and no field ids are looked up.
KindTable::KindTable(const TSLanguage* language) : language_(language) {
  const std::uint32_t count = language ? ts_language_symbol_count(language) : 0;
  kinds_.assign(count, Kind::Other);
  names_.resize(count);
  for (std::uint32_t s = 0; s < count; ++s) {
    const char* name = ts_language_symbol_name(language, static_cast<TSSymbol>(s));
    if (name == nullptr) continue;
    names_[s] = name;
    for (const KindName& k : kKindNames) {
      if (std::strcmp(k.name, name) == 0) kinds_[s] = k.kind;
    }
  }
  if (language == nullptr) return;
  for (const FieldName& f : kFieldNames) {
    // Tree-sitter returns id 0 for a field name the grammar does not have.
    fields_[static_cast<std::size_t>(f.field)] = ts_language_field_id_for_name(
        language, f.name, static_cast<std::uint32_t>(std::strlen(f.name)));
  }
}

// The returned reference may point into `local`, so the caller must keep that optional alive and
// unchanged for as long as it uses the table.
const KindTable& kind_table_for(TSNode root, std::optional<KindTable>& local) {
  // Built on the first call and only read afterwards. Initialisation of a local static is
  // thread-safe, so files folded on several threads can share it. A tree whose language differs
  // from this one gets its own table in `local`.
  static const KindTable python = [] {
    const auto grammar = languages::grammar_of(languages::LanguageId::Python);
    return KindTable(grammar ? grammar->entry() : nullptr);
  }();
  const TSLanguage* language = ts_node_language(root);
  if (language == python.language()) return python;
  local.emplace(language);
  return *local;
}

// Collects the identifiers an assignment target binds, in source order: `(a, *b, c.d, e[i])` gives
// a and b. The work stack is shared with callers that may have nodes waiting on it, so the loop
// stops at `base` and leaves theirs untouched.
void pattern_names(const PyWalkCtx& ctx, TSNode node, NameList& out) {
  // The scratch stack above `base` is this search's own.
  std::vector<TSNode>& stack = ctx.scratch;
  const std::size_t base = stack.size();
  stack.push_back(node);
  while (stack.size() > base) {
    const TSNode n = stack.back();
    stack.pop_back();
    switch (ctx.kind(n)) {
      case Kind::Comment:
      // Storing to an attribute or an element changes an existing object and binds no name, so
      // neither the object nor the index below is searched.
      case Kind::Attribute:
      case Kind::Subscript:
        continue;
      case Kind::Identifier:
        out.push_back(ctx.text(n));
        continue;
      default:
        break;
    }
    push_children_reversed(ctx, stack, n);
  }
}

// Returns the names bound in one scope, sorted and without duplicates. Names declared global or
// nonlocal anywhere in the statements are taken out, even those passed in `initial`: `global n; n
// = 1; m = 2` gives only m.
NameList scope_bound_names(const PyWalkCtx& ctx, NameList initial,
                           const std::vector<TSNode>& statements) {
  NameList names = std::move(initial);
  NameList outside;
  if (statements.empty()) {
    sort_unique(names);
    return names;
  }
  // Every node below the statements, nested definitions and lambdas left out. The
  // names are sorted at the end, so the visiting order does not matter: children are
  // read with the context's reader (cheaper than stepping a cursor) onto the scratch
  // stack, whose part above `base` is this scan's own.
  std::vector<TSNode>& stack = ctx.scratch;
  const std::size_t base = stack.size();
  stack.insert(stack.end(), statements.begin(), statements.end());
  while (stack.size() > base) {
    // Copied before the pop, since appending the children below can overwrite or reallocate the
    // stack's storage.
    const TSNode n = stack.back();
    stack.pop_back();
    const Kind kind = ctx.kind(n);
    if (kind == Kind::Lambda || kind == Kind::ClassDefinition ||
        kind == Kind::FunctionDefinition || kind == Kind::DecoratedDefinition)
      continue;
    // Imports and strings without an interpolation (which starts with "{") hold no node
    // that binds, unless the parser had to repair them.
    if ((kind == Kind::ImportStatement || kind == Kind::ImportFromStatement ||
         kind == Kind::FutureImportStatement ||
         (kind == Kind::String && ctx.text(n).find('{') == std::string_view::npos)) &&
        !ts_node_has_error(n))
      continue;
    // The children are scanned even when the node itself binds. In `a = b = 1` the outer
    // assignment gives a, and the inner one, which is its right side, gives b.
    names_of(ctx, n, kind, names, outside);
    ctx.append_children(n, stack);
  }
  if (!outside.empty()) {
    // binary_search below needs this order. The removal waits until the scan is over because a
    // declaration may be visited after the bindings it affects.
    sort_unique(outside);
    std::erase_if(names, [&](std::string_view name) {
      return std::binary_search(outside.begin(), outside.end(), name);
    });
  }
  sort_unique(names);
  return names;
}

}  // namespace python

ExtractResult extract_python(const ParseOutput& output, const SourceInfo& info) {
  using namespace python;
  const languages::ParsedTree* tree = output.as_tree();
  if (tree == nullptr) {
    const languages::ParseError* failed = output.as_failed();
    return fold_parse_failed(info, "python",
                             failed ? *failed : languages::ParseError::grammar_unavailable());
  }
  const TSNode root = tree->root_node();
  // Declared before the context, which is handed a table that may live in here, so that it is
  // destroyed after it.
  std::optional<KindTable> local_kinds;
  PyWalkCtx ctx(info.path, tree->source(), kind_table_for(root, local_kinds));

  std::vector<TSNode> statements = node_children(root);
  const TSNode doc_statement = split_docstring(ctx, statements);
  // The scan runs before the walk because callees are classified by whether their first name is in
  // scope. With `h = make()` further down the module, an earlier `h.run()` is still a method call
  // on an unknown receiver and not a path through h.
  NameList module_names = scope_bound_names(ctx, {}, statements);
  ctx.scope_names.emplace_back(module_names.begin(), module_names.end());

  std::vector<ir::NodeId> children;
  // A root the parser could not place at all is an error node whose children are
  // still walked as statements; a hole in front records that the file is broken.
  if (is_broken(root)) {
    auto hole = hole_term(ctx, root);
    if (!hole) return base::fail(Error(hole.error()));
    children.push_back(*hole);
  }
  if (!ts_node_is_null(doc_statement)) {
    auto doc = build_doc_facet(ctx, docstring_of(ctx, doc_statement));
    if (!doc) return base::fail(Error(doc.error()));
    children.push_back(*doc);
  }
  children.reserve(children.size() + statements.size());
  for (TSNode statement : statements) {
    auto walked = walk_statement(ctx, statement, 1);
    if (!walked) return base::fail(Error(walked.error()));
    children.push_back(*walked);
  }
  // Owned copies for the file unit, in the sorted order of the scan, so the same source gives the
  // same binder list.
  std::vector<std::string> binders(module_names.begin(), module_names.end());
  auto file = ctx.ctx.builder().add_node(
      ir::NodeSpec(ir::NodeKind::unit("file", "impl"), ctx.ctx.span(0, info.size))
          .with_binders(std::move(binders)),
      std::move(children));
  if (!file) return base::fail(Error(file.error()));
  // Records name their enclosing unit by slot, because a unit's node id exists only once its
  // children have been added. Slot 0 is the file unit and must be filled before the records are
  // resolved below.
  ctx.unit_slots[0] = *file;
  auto term = ir::seal_term(ctx.ctx.take_builder(), *file);
  if (!term) return base::fail(Error(term.error()));
  // No syntax node is read from here on.
  output.release_tree();
  ir::ScopeGraph graph = ir::derive_scope_graph(*term);
  SymbolView view = build_symbol_view(*term, info.path, ViewDialect::Python);

  FileSymbols symbols = FileSymbols::make(info, "python");
  symbols.fidelity = Fidelity{2};
  symbols.status = folded_status(*term);

  for (PyImportRecord& r : ctx.import_records) {
    symbols.imports.push_back({r.import_path, {}});
    std::optional<Symref> importer;
    // An import without a scope slot, or whose slot resolves to no declaration, is still listed,
    // with an empty importer. Calls and references without a caller are dropped instead.
    if (r.scope_slot) importer = resolved_decl_entry(ctx.unit_slots, view, *r.scope_slot);
    symbols.import_bindings.push_back(
        {std::move(importer), {std::move(r.target), std::move(r.local)}, false});
  }
  // Sized once: a file of many calls would otherwise hold its records twice while the
  // list grows.
  std::size_t call_count = 0;
  // Each comparison adds 0 or 1: ten records with three references reserve seven calls and three
  // refs. Both are upper bounds, as records without a caller are skipped below.
  for (const PyCallRecord& r : ctx.call_records) call_count += !r.is_reference;
  symbols.calls.reserve(call_count);
  symbols.refs.reserve(ctx.call_records.size() - call_count);
  for (PyCallRecord& r : ctx.call_records) {
    std::optional<Symref> caller = resolved_decl_entry(ctx.unit_slots, view, r.caller_slot);
    if (!caller) continue;
    if (r.is_reference) {
      symbols.refs.push_back({std::move(*caller), std::move(r.name), std::nullopt, 0});
      continue;
    }
    CallRecord c;
    c.source = std::move(*caller);
    c.callee = std::move(r.display);
    // With demotion 0 the result is 2 when the callee resolves only to binders, else 0. A complex
    // callee has no recorded term and so gets 0.
    c.certainty = reference_certainty(graph, r.callee_term, 0);
    c.arity = r.arity;
    c.name = std::move(r.name);
    c.path = std::move(r.path_segments);
    c.qualifier = std::move(r.qualifier);
    c.receiver = std::move(r.receiver);
    c.line = r.line;
    c.kind = r.is_method ? kCallKindMethod : kCallKindCall;
    symbols.calls.push_back(std::move(c));
  }
  // Moved out only after both loops, since resolved_decl_entry reads the view for every record it
  // places.
  symbols.symbols = std::move(view.symbols);
  symbols.entries = std::move(view.entries);

  TOLV_DEBUG(kTarget, "python file folded", {"path", info.path},
             {"symbols", static_cast<std::uint64_t>(symbols.symbols.size())},
             {"calls", static_cast<std::uint64_t>(symbols.calls.size())},
             {"refs", static_cast<std::uint64_t>(symbols.refs.size())},
             {"status", symbols.status.debug()});
  return FileExtraction{std::move(*term), std::move(graph), std::move(symbols)};
}

}  // namespace tolv::symbols
