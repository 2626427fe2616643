// The Python adapter's frame, statement walk and units over real parses.
#include <gtest/gtest.h>

#include "python_test_support.hpp"
#include "tolv/log/receiver.hpp"

namespace tolv::symbols::python {
namespace {

using namespace testing;
using Strings = std::vector<std::string>;

// The name, fidelity and version prefix are compared as exact text, so changing one of them in the
// adapter means changing it here too. An empty source is a valid input: it still yields a term
// with a root, and that root has no children and no binders.
TEST(PythonAdapter, IdentityAndAnEmptyFile) {
  const LanguageAdapter& a = python_adapter();
  EXPECT_EQ(a.name(), "python");
  EXPECT_EQ(a.fidelity().text(), "F2");
  EXPECT_TRUE(a.version().starts_with("tolv-symbols/v15/")) << a.version();
  EXPECT_EQ(a.capabilities(), (Capabilities{{0, 2}, {1, 4}, {2, 7}, {5, 7}, {4, 7}}));
  // Compared by address: looking up a .pyi path must return the same adapter object that
  // python_adapter() returns, not an equal copy.
  EXPECT_EQ(adapter_for_path("pkg/a.pyi"), &a);

  const FileExtraction x = extract("");
  EXPECT_TRUE(x.term.node(x.term.root()).children().empty());
  EXPECT_TRUE(file_binders(x).empty());
  EXPECT_EQ(x.file_symbols.status, ExtractStatus::complete());
  EXPECT_EQ(x.file_symbols.fidelity.level, 2);
  EXPECT_EQ(x.file_symbols.language, "python");
}

// A parse that gave no tree is not an error of extract: both calls return a value, and the failure
// is carried in the status of the file's symbols. The timed-out case checks only the status kind,
// while the missing-source case also pins the reason text.
TEST(PythonAdapter, FailedParseFoldsToAHole) {
  const SourceInfo info{"pkg/a.py", kZeroDigest, 3};
  auto r = python_adapter().extract(ParseOutput::failed(languages::ParseError::timed_out()), info);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->file_symbols.status.kind(), ExtractStatus::Kind::Failed);
  auto none = python_adapter().extract(ParseOutput::no_source(), info);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->file_symbols.status, ExtractStatus::failed("grammar unavailable"));
}

// Binders come out in byte order, so B sorts before a, and b is listed once although it is
// assigned twice and augmented once. Targets such as x.y and z[0] bind nothing. A global statement
// removes its names wherever it stands: q is dropped although its assignment comes first, and only
// s remains.
TEST(PythonScope, ModuleBindersAreSortedOnceWithoutGlobals) {
  struct Case {
    const char* text;
    Strings binders;
  };
  // The scan is generous in two places: the comprehension variable y counts as a name of the
  // module, and a pattern gives its class name Point and keyword x along with the captures. It
  // stops at definitions and lambdas, so neither f, inner, attr nor the walrus target v shows up
  // in the last case.
  const Case cases[] = {
      {"b = 1\nB = 2\nb += 3\na, (c, d) = t\nx.y = 1\nz[0] = 1\n", {"B", "a", "b", "c", "d"}},
      {"q = 1\nglobal q, r\nr = 2\ns = 3\n", {"s"}},
      {"[y for y in z]\nwith open(p) as f, g as (h, i): pass\n", {"f", "h", "i", "y"}},
      {"try:\n  pass\nexcept E as e:\n  pass\nif (w := 1): pass\nfor k in v: pass\n",
       {"e", "k", "w"}},
      {"match p:\n  case Point(x=0, y=yy) | [a, *rest]:\n    pass\n",
       {"Point", "a", "rest", "x", "y", "yy"}},
      {"def f():\n  inner = 1\nclass C:\n  attr = 2\nlambda u: (v := u)\n@d\ndef g(): pass\n", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(file_binders(extract(c.text)), c.binders) << c.text;
}

// In f, the chained assignment g = a = 1 adds only a, because g is declared global. The bare / and
// * separators add no name, and z belongs to inner alone. C assigns y and still has an empty list.
TEST(PythonScope, FunctionBindersAreParametersAndBodyNamesAndClassesHaveNone) {
  const FileExtraction x = extract(
      "def f(b, *args, c: int = 1, key=None, /, *, kw, **rest) -> T:\n"
      "    global g\n    g = a = 1\n    def inner(): z = 2\n"
      "class C:\n    y = 1\n    def m(self): pass\n"
      "def d(zed, able):\n    'only a docstring'\n");
  // The five units are f, inner, C, m and d. The binder lookups below go by declared name, which
  // works because no two of them share one.
  ASSERT_EQ(x.file_symbols.symbols.size(), 5u);
  // Scans the node ids in storage order instead of descending from the root, so nested units are
  // found without recursion. Both returns build a Strings, which the deduced return type requires
  // and which makes the result independent of the term.
  const auto binders_of = [&](std::string_view symref) {
    for (std::uint32_t i = 0; i < x.term.node_count(); ++i) {
      const auto& n = x.term.node(ir::NodeId{i});
      if (n.kind().is_op(ir::Op::Unit) && n.declared_name() == symref)
        return Strings(n.binders().begin(), n.binders().end());
    }
    // A marker no Python name can equal, so that a unit that was not found differs from one with
    // an empty list, as the check on C needs.
    return Strings{"<none>"};
  };
  // A nested definition's name is not among the names its scope binds.
  EXPECT_EQ(binders_of("f"), (Strings{"a", "args", "b", "c", "key", "kw", "rest"}));
  EXPECT_EQ(binders_of("inner"), (Strings{"z"}));
  EXPECT_EQ(binders_of("C"), Strings{});
  EXPECT_EQ(binders_of("m"), (Strings{"self"}));
  // A body of only a docstring leaves no statement to scan; the parameters are still sorted.
  EXPECT_EQ(binders_of("d"), (Strings{"able", "zed"}));
}

// The decorators appear twice: as children of the unit and again at the head of the signature
// group, so a changed decorator also changes the signature. The spaces in "app . route" are gone
// from the attr name. The signature leaves out def, -> and the colon but keeps the parentheses,
// commas and the default.
TEST(PythonUnits, ChildrenAreDocDecoratorsSigAndBody) {
  const std::string printed = print_first(
      "@app . route('/x')\n@property\ndef f(a, b=1) -> int:\n    '''  word '''\n    return a\n");
  // The \2 is the number of binders, here a and b, and (ref #0) in the return is an index into
  // that sorted list. Renaming a parameter without changing its sorted place would leave the
  // reference itself as it is.
  EXPECT_EQ(printed,
            "(unit \"function\" \"impl\" @python name=\"f\" \\2 (attr \"doc\" (lit \"str\" "
            "\"word\")) (attr \"app.route\" (lit \"(\" \"(\") (lit \"string_start\" \"'\") (lit "
            "\"string_content\" \"/x\") (lit \"string_end\" \"'\") (lit \")\" \")\")) (attr "
            "\"property\") (group \"sequence\" (attr \"app.route\" (lit \"(\" \"(\") (lit "
            "\"string_start\" \"'\") (lit \"string_content\" \"/x\") (lit \"string_end\" \"'\") "
            "(lit \")\" \")\")) (attr \"property\") (lit \"name\" \"f\") (lit \"(\" \"(\") (lit "
            "\"identifier\" \"a\") (lit \",\" \",\") (lit \"identifier\" \"b\") (lit \"=\" \"=\") "
            "(lit \"integer\" \"1\") (lit \")\" \")\") (lit \"identifier\" \"int\")) (group "
            "\"sequence\" (python.return_statement (lit \"return\" \"return\") (ref #0))))");
  // With no docstring and no decorator those children are left out, not printed empty, and no
  // binder count appears because a class binds nothing. The keyword metaclass is kept in the
  // signature as a plain identifier.
  EXPECT_EQ(print_first("class C(B, metaclass=M):\n    pass\n"),
            "(unit \"class\" \"impl\" @python name=\"C\" (group \"sequence\" (lit \"name\" \"C\") "
            "(lit \"(\" \"(\") (lit \"identifier\" \"B\") (lit \",\" \",\") (lit \"identifier\" "
            "\"metaclass\") (lit \"=\" \"=\") (lit \"identifier\" \"M\") (lit \")\" \")\")) (group "
            "\"sequence\" (python.pass_statement (lit \"pass\" \"pass\"))))");
}

// One leading underscore or two make a name private, unless it also ends in two, as __init__ and
// __eq__ do. A definition inside a function is private whatever its name, so nested and Local are
// private while outer is public. The kind is Method only for a function directly in a class.
TEST(PythonUnits, KindsAndVisibility) {
  const FileExtraction x = extract(
      "def __init__(): pass\ndef _hidden(): pass\ndef pub(): pass\ndef __x(): pass\n"
      "class C:\n    def __private(self): pass\n    def __eq__(self, o): pass\n"
      "    class _Inner: pass\n"
      "def outer():\n    def nested(): pass\n    class Local: pass\n");
  struct Want {
    const char* symref;
    SymbolKind kind;
    Visibility visibility;
  };
  const Want wants[] = {
      {"pkg/mod.py::__init__", SymbolKind::Function, Visibility::Public},
      {"pkg/mod.py::_hidden", SymbolKind::Function, Visibility::Private},
      {"pkg/mod.py::pub", SymbolKind::Function, Visibility::Public},
      {"pkg/mod.py::__x", SymbolKind::Function, Visibility::Private},
      {"pkg/mod.py::C", SymbolKind::Class, Visibility::Public},
      {"pkg/mod.py::C.__private", SymbolKind::Method, Visibility::Private},
      {"pkg/mod.py::C.__eq__", SymbolKind::Method, Visibility::Public},
      {"pkg/mod.py::C._Inner", SymbolKind::Class, Visibility::Private},
      {"pkg/mod.py::outer", SymbolKind::Function, Visibility::Public},
      {"pkg/mod.py::outer.nested", SymbolKind::Function, Visibility::Private},
      {"pkg/mod.py::outer.Local", SymbolKind::Class, Visibility::Private},
  };
  // Fatal on a mismatch, because the loop indexes both lists together. The order is part of the
  // check: an enclosing unit comes before the units inside it, and siblings follow the source.
  ASSERT_EQ(x.file_symbols.symbols.size(), std::size(wants));
  for (std::size_t i = 0; i < std::size(wants); ++i) {
    const ViewSymbol& s = x.file_symbols.symbols[i];
    EXPECT_EQ(s.symref.text(), wants[i].symref);
    EXPECT_EQ(s.kind, wants[i].kind) << wants[i].symref;
    EXPECT_EQ(s.visibility, wants[i].visibility) << wants[i].symref;
  }
}

// A prefix such as r, b or f goes together with the quotes, and outer blanks are trimmed. Adjacent
// literals are cleaned as one piece of text, so 'a' 'b' loses only its first and last quote and
// keeps the inner ones.
TEST(PythonUnits, DocstringCleaning) {
  struct Case {
    const char* text;
    const char* doc;  // nullptr: no doc node
  };
  // An empty docstring is not the same as none: "" expects a doc node with empty text, and nullptr
  // expects no doc node. Comments ahead of the string do not disqualify it, but a statement does.
  const Case cases[] = {
      {"def f():\n    ''' word '''\n", "word"},
      {"def f():\n    \"\"\n", ""},
      {"def f():\n    r\"\"\"raw \"\"\"\n", "raw"},
      {"def f():\n    b'bytes'\n", "bytes"},
      {"def f():\n    # first\n    # second\n    \"doc\"\n", "doc"},
      {"def f():\n    x = 1\n    \"not doc\"\n", nullptr},
      {"def f():\n    'a' 'b'\n", "a' 'b"},
      {"def f():\n    f'{x}'\n", "{x}"},
  };
  for (const Case& c : cases) {
    const std::string printed = print_first(c.text);
    if (c.doc == nullptr) {
      EXPECT_EQ(printed.find("(attr \"doc\""), std::string::npos) << c.text;
    } else {
      // The closing quote and parentheses are part of the search text. Without them "raw" would
      // also match an untrimmed "raw ".
      EXPECT_NE(printed.find("(attr \"doc\" (lit \"str\" \"" + std::string(c.doc) + "\"))"),
                std::string::npos)
          << c.text << printed;
    }
  }
  // Five quotes are too short for triple quotes: one quote goes at each end.
  EXPECT_EQ(clean_docstring("\"\"\"\"\""), "\"\"\"");
}

// The doc node is placed first even when a comment precedes the docstring in the source. The
// string is moved, not copied: a file of only a docstring prints the attr and no expression
// statement.
TEST(PythonUnits, ModuleDocstringFollowsCommentsOnly) {
  const FileExtraction x = extract("# lead\n\"\"\"Module.\"\"\"\nx = 1\n");
  EXPECT_EQ(print_children(x),
            "(attr \"doc\" @python (lit \"str\" \"Module.\"))\n(comment \"# lead\" @python)\n"
            "(python.expression_statement @python (python.assignment (ref \"x\") (lit \"=\" "
            "\"=\") (lit \"integer\" \"1\")))\n");
  EXPECT_EQ(print_children(extract("'''only'''\n")),
            "(attr \"doc\" @python (lit \"str\" \"only\"))\n");
  EXPECT_EQ(print_children(extract("x = 1\n'late'\n")).find("attr \"doc\""), std::string::npos);
}

TEST(PythonUnits, DefaultsChangeTheSigFacetAndBodiesDoNot) {
  // Returns the digests by value, since x dies with the call. The at(0) throws if no symbol was
  // extracted, where a plain index would read out of bounds.
  const auto digests = [](std::string_view text) {
    const FileExtraction x = extract(text);
    EXPECT_EQ(x.file_symbols.symbols.size(), 1u);
    return x.file_symbols.symbols.at(0).facet_digests;
  };
  const auto base = digests("def f(a=1):\n    return a\n");
  const auto other_default = digests("def f(a=2):\n    return a\n");
  const auto other_body = digests("def f(a=1):\n    return a + 1\n");
  // Digest 0 follows the signature and digest 1 the body. Going from a=1 to a=2 moves the first,
  // and returning a + 1 moves the second while the first stays put. The last check shows that
  // adding an annotation alone also moves digest 0.
  EXPECT_NE(base[0], other_default[0]);
  EXPECT_EQ(base[0], other_body[0]);
  EXPECT_NE(base[1], other_body[1]);
  EXPECT_NE(base[0], digests("def f(a: int = 1):\n    return a\n")[0]);
}

// Names that are not evaluated as values stay literals: the int of an annotation and the names in
// a global statement. A plain string is one literal with its quotes, while an f-string is opened
// up so that b inside the braces becomes a reference. A dotted name is one reference when it is
// called, as in o.k(n=v), and an attribute node otherwise.
TEST(PythonWalk, ExpressionModeShapes) {
  struct Case {
    const char* text;
    const char* printed;
  };
  const Case cases[] = {
      {"x: int = 1\n",
       "(python.expression_statement @python (python.assignment (ref \"x\") (lit \":\" \":\") "
       "(python.type (lit \"identifier\" \"int\")) (lit \"=\" \"=\") (lit \"integer\" \"1\")))"},
      {"global a, b\n",
       "(python.global_statement @python (lit \"global\" \"global\") (lit \"identifier\" \"a\") "
       "(lit \",\" \",\") (lit \"identifier\" \"b\"))"},
      {"x = f'a{b}'\n",
       "(python.expression_statement @python (python.assignment (ref \"x\") (lit \"=\" \"=\") "
       "(python.string (lit \"string_start\" \"f'\") (lit "
       "\"string_content\" \"a\") (python.interpolation (lit \"{\" \"{\") (ref \"b\") (lit \"}\" "
       "\"}\")) (lit \"string_end\" \"'\"))))"},
      {"x = 'plain'\n",
       "(python.expression_statement @python (python.assignment (ref \"x\") (lit \"=\" \"=\") "
       "(lit \"string\" \"'plain'\")))"},
      {"lambda b, a=g(): a\n",
       "(python.expression_statement @python (anon \"lambda\" \\2 (ref #0)))"},
      {"lambda: 1\n",
       "(python.expression_statement @python (anon \"lambda\" (lit \"integer\" \"1\")))"},
      {"o.k(n=v)\n",
       "(python.expression_statement @python (apply \"call\" (ref \"o.k\") "
       "(python.keyword_argument (lit \"kwarg\" \"n\") (ref \"v\"))))"},
      {"a.b\n",
       "(python.expression_statement @python (python.attribute (ref \"a\") (lit \"attr\" \"b\")))"},
  };
  for (const Case& c : cases) EXPECT_EQ(print_first(c.text), c.printed) << c.text;
  // Printing shows only how many binders a lambda has, so the names are read from the Anon node
  // itself. They are sorted, which is why a was #0 above although b is declared first. The default
  // g() is absent from the printed lambda, yet its call must still be recorded.
  const FileExtraction lambda = extract("lambda b, a=g(), *c: a\n");
  std::vector<std::string> binders;
  for (std::uint32_t i = 0; i < lambda.term.node_count(); ++i) {
    const auto& n = lambda.term.node(ir::NodeId{i});
    if (n.kind().is_op(ir::Op::Anon)) binders.assign(n.binders().begin(), n.binders().end());
  }
  EXPECT_EQ(binders, (Strings{"a", "b", "c"}));
  ASSERT_EQ(lambda.file_symbols.calls.size(), 1u);
  EXPECT_EQ(lambda.file_symbols.calls[0].name, "g");
  // A function defined inside an if block stays in place as a unit under the block. The loop below
  // checks the other compound statements one at a time, since a search in the combined text would
  // not tell which of them produced the block.
  const std::string blocks = print_first(
      "if a:\n    def inner(): pass\nfor x in y: pass\nwhile 1: pass\ntry: pass\nfinally: pass\n"
      "with w: pass\n");
  EXPECT_NE(blocks.find("(python.if_statement"), std::string::npos);
  EXPECT_NE(blocks.find("(python.block (unit \"function\""), std::string::npos) << blocks;
  for (const char* stmt :
       {"for x in y: pass\n", "while 1: pass\n", "try: pass\nfinally: pass\n", "with w: pass\n"}) {
    EXPECT_NE(print_first(stmt).find("(python.block "), std::string::npos) << stmt;
  }
}

TEST(PythonWalk, MatchIsARawNodeEndingInAnUnmodelledHole) {
  // The capture has to exist before extract runs, or the debug event would be missed.
  tolv::log::LogCapture capture("tolv_symbols::python=debug");
  const FileExtraction x = extract("match p:\n  case 1:\n    pass\n");
  const std::string printed = print_children(x);
  EXPECT_TRUE(printed.starts_with("(python.match_statement @python (lit \"match\" \"match\")"));
  // The hole must be the last child, which the closing parentheses in the suffix ensure. That one
  // hole makes the status partial(1), although the source itself is valid Python.
  EXPECT_TRUE(printed.ends_with("(hole \"unmodelled\"))\n")) << printed;
  EXPECT_EQ(x.file_symbols.status, ExtractStatus::partial(1));
  EXPECT_TRUE(capture.contains("python match statement is unmodelled path=\"pkg/mod.py\""))
      << capture.text();
}

// 200 parentheses exceed the limit of 160, so the inside becomes an opaque node. That is a loss of
// detail and not an error: the status stays complete, and the call f(y) at the bottom is still
// found and recorded.
TEST(PythonWalk, DepthLimitCollapsesEachChildBelowTheLimitAndKeepsCalls) {
  std::string nested;
  for (int i = 0; i < 200; ++i) nested += "(";
  nested += "f(y)";
  for (int i = 0; i < 200; ++i) nested += ")";
  tolv::log::LogCapture capture("tolv_symbols::python=debug");
  const FileExtraction x = extract("x = " + nested + "\n");
  const std::string printed = print_children(x);
  EXPECT_NE(printed.find("(opaque \"depth-limit\""), std::string::npos);
  EXPECT_EQ(x.file_symbols.status, ExtractStatus::complete());
  ASSERT_EQ(x.file_symbols.calls.size(), 1u);
  EXPECT_EQ(x.file_symbols.calls[0].name, "f");
  EXPECT_TRUE(capture.contains("depth limit: subtree collapsed path=\"pkg/mod.py\" start="))
      << capture.text();

  // Exactly at the limit: the node at depth 160 is walked, its children collapse.
  auto tree = languages::parse_source(languages::LanguageId::Python, "a(b, c)\n", {});
  ASSERT_TRUE(tree);
  // Declared before ctx and therefore destroyed after it, so a table stored here stays valid as
  // long as the context does.
  std::optional<KindTable> local;
  PyWalkCtx ctx("pkg/mod.py", tree->source(), kind_table_for(tree->root_node(), local));
  // The call is walked on its own, without the module that would normally open a scope, so one is
  // pushed by hand. It is empty, which makes a an unbound name.
  ctx.scope_names.emplace_back();
  // The first step goes from the module to the expression statement, the second from there to the
  // call.
  const TSNode call = ts_node_named_child(ts_node_named_child(tree->root_node(), 0), 0);
  // Starting with kMaxDepth as the depth puts the call exactly on the limit without building a
  // deeply nested source. The callee a is still printed as a reference, while b and c collapse
  // into an opaque node apiece, holding their source text.
  auto walked = walk_statement(ctx, call, kMaxDepth);
  ASSERT_TRUE(walked);
  auto term = ir::seal_term(ctx.ctx.take_builder(), *walked);
  ASSERT_TRUE(term);
  EXPECT_EQ(ir::print_subtree(*term, term->root()),
            "(apply \"call\" @python (ref \"a\") (opaque \"depth-limit\" b\"b\") (opaque "
            "\"depth-limit\" b\"c\"))");
}

// A syntax error leaves the file Partial, not Failed, and the tree around the hole is kept. The
// first three cases pin the kind of hole; the others search for the bare prefix, so a hole of
// another kind also passes.
TEST(PythonWalk, SyntaxErrorsAreHoles) {
  struct Case {
    const char* text;
    const char* hole;
  };
  const Case cases[] = {
      {"def f(a=[1):\n  pass\n", "(hole \"missing\")"},
      {"def f(a, b c):\n  pass\n", "(hole \"parse-error\")"},
      {"@d(1 2)\ndef f(): pass\n", "(hole \"parse-error\")"},
      {"import a.\n", "(hole"},
      {"x = (\n", "(hole"},
      {"class C(:\n  pass\n", "(hole"},
  };
  tolv::log::LogCapture capture("tolv_symbols::python=debug");
  for (const Case& c : cases) {
    const FileExtraction x = extract(c.text);
    EXPECT_EQ(x.file_symbols.status.kind(), ExtractStatus::Kind::Partial) << c.text;
    EXPECT_NE(print_children(x).find(c.hole), std::string::npos) << c.text << print_children(x);
  }
  EXPECT_TRUE(capture.contains("python hole path=\"pkg/mod.py\" kind=")) << capture.text();
}

}  // namespace
}  // namespace tolv::symbols::python
