// Python calls and imports: the records the walk gathers, their order, and what reaches
// the file's summary.
#include <gtest/gtest.h>

#include "python_test_support.hpp"
#include "tolv/log/receiver.hpp"

namespace tolv::symbols::python {
namespace {

using namespace testing;

// One record per line: "ref v" or "call inner/1", method calls "call .save/0 self|?",
// qualified ones with their path "call os.path.join/2".
std::vector<std::string> describe(const std::vector<PyCallRecord>& records) {
  // Gives the records in the order they were gathered, so comparing the result also checks that
  // order.
  std::vector<std::string> out;
  for (const PyCallRecord& r : records) {
    // Handled first because a reference is written by name alone, with no arity or receiver.
    if (r.is_reference) {
      out.push_back("ref " + r.name);
      continue;
    }
    std::string s = "call ";
    if (r.is_method) s += ".";
    // Segments are joined with dots ahead of the name: os and path before join give
    // "os.path.join/2". A call whose callee has no name, such as the outer one in f()(), comes out
    // as "/0".
    for (const std::string& p : r.path_segments) s += p + ".";
    s += r.name + "/" + std::to_string(r.arity);
    // Only the bare self value counts as self. Any other receiver prints as "?", and a call
    // without one gets no suffix.
    if (r.receiver) s += r.receiver->kind() == LocalType::Kind::SelfValue ? " self" : " ?";
    out.push_back(std::move(s));
  }
  return out;
}

// A call is recorded once its arguments are done, so outer(inner(v)) yields v, then inner, then
// outer. Whoever reorders the walk changes these lists.
TEST(PythonCalls, RecordsInCompletionOrder) {
  struct Case {
    const char* text;
    std::vector<std::string> records;
  };
  // A bare name passed as an argument is a reference unless the scope binds it: handler disappears
  // once it is a parameter, and x once the generator binds it. The iterated xs gives no record in
  // either generator case. Keyword arguments count towards the arity and comments do not, so f(a,
  // # note b) has arity 2. Calls inside an annotation are not recorded.
  const Case cases[] = {
      {"outer(inner(v))\n", {"ref v", "call inner/1", "call outer/1"}},
      {"def f():\n    register(handler, key=callback)\n",
       {"ref handler", "ref callback", "call register/2"}},
      {"def f(handler):\n    register(handler, key=callback)\n",
       {"ref callback", "call register/2"}},
      {"class C:\n    def m(self):\n        super().save()\n", {"call super/0", "call .save/0 ?"}},
      {"f()()\n", {"call f/0", "call /0"}},
      {"def f():\n    sum(x for x in xs)\n", {"call sum/1"}},
      {"def f():\n    sum(x for y in xs)\n", {"ref x", "call sum/1"}},
      {"class C:\n    def m(self, items):\n        self.save(x)\n        self.repo.save()\n"
       "        cls.registry.add(k)\n        items.append(x)\n",
       {"ref x", "call .save/1 self", "call .save/0 ?", "ref k", "call .add/1 ?", "ref x",
        "call .append/1 ?"}},
      {"os.path.join(a, b)\n", {"ref a", "ref b", "call os.path.join/2"}},
      {"import os\nos.path.join(a)\n", {"ref a", "call os.path.join/1"}},
      {"os = get()\nos.path.join(a)\n", {"call get/0", "ref a", "call .join/1 ?"}},
      {"f(a, # note\n  b)\n", {"ref a", "ref b", "call f/2"}},
      {"x: g(1) = 2\n", {}},
  };
  // These are the walk's own records, taken before they are turned into the file's summary. The os
  // cases depend on how the name is bound: unbound or imported, os.path.join stays a qualified
  // call, but after os = get() it is a method call on an unknown receiver.
  for (const Case& c : cases) EXPECT_EQ(describe(walk_records(c.text).calls), c.records) << c.text;
}

// A self receiver is left out of the term and shows only in the leading dot of ".save". Any other
// receiver becomes the first child after the name, so self.repo.save() has an attribute node
// there, with self as #0. Comments keep their place among the arguments although the arity ignores
// them.
TEST(PythonCalls, CallTermsFollowTheCalleeShape) {
  struct Case {
    const char* text;
    const char* printed;
  };
  const Case cases[] = {
      {"class C:\n    def m(self):\n        self.save(x)\n",
       "(apply \"method\" (ref \".save\") (ref \"x\"))"},
      {"class C:\n    def m(self):\n        self.repo.save()\n",
       "(apply \"method\" (ref \".save\") (python.attribute (ref #0) (lit \"attr\" \"repo\")))"},
      {"os.path.join(a, b)\n", "(apply \"call\" (ref \"os.path.join\") (ref \"a\") (ref \"b\"))"},
      {"f()()\n", "(apply \"call\" (apply \"call\" (ref \"f\")))"},
      {"f(a, # note\n  b)\n",
       "(apply \"call\" (ref \"f\") (ref \"a\") (comment \"# note\") (ref \"b\"))"},
      {"sum(x for x in xs)\n", "(apply \"call\" (ref \"sum\") (python.generator_expression"},
  };
  for (const Case& c : cases) {
    // Searched in the whole print because the method calls sit inside units. The generator pattern
    // is deliberately left open at its end, so only the start of that node is pinned.
    const std::string printed = print_children(extract(c.text));
    EXPECT_NE(printed.find(c.printed), std::string::npos) << c.text << printed;
  }
}

// Decorators, defaults and base classes run in the enclosing scope, so route, default and base
// have the module as their source. The call in the class body belongs to C, and the one in the
// method to C.m.
TEST(PythonCalls, SummaryCallersAndFields) {
  const FileExtraction x = extract(
      "@app . route('/x')\ndef view(a=default()):\n    helper(a)\n"
      "class C(base()):\n    attr = make()\n    def m(self):\n        self.save(1)\n"
      "os.path.join(p, q)\n");
  const auto& calls = x.file_symbols.calls;
  std::vector<std::string> got;
  for (const CallRecord& c : calls) got.push_back(c.name + "@" + c.source.text());
  // Calls in decorators, defaults and bases belong to the enclosing unit; the decorator's
  // attr nodes, built twice, record nothing more.
  EXPECT_EQ(got, (std::vector<std::string>{"route@pkg/mod.py", "default@pkg/mod.py",
                                           "helper@pkg/mod.py::view", "base@pkg/mod.py",
                                           "make@pkg/mod.py::C", "save@pkg/mod.py::C.m",
                                           "join@pkg/mod.py"}));
  // The last call stands on the eighth line of the text, counting from 1. Its callee text has the
  // arguments replaced by two dots, and the qualifier is the last path segment, so path {os, path}
  // gives "path".
  const CallRecord& join = calls.back();
  EXPECT_EQ(join.callee, "os.path.join(..)");
  EXPECT_EQ(join.path, (std::vector<std::string>{"os", "path"}));
  EXPECT_EQ(join.qualifier, "path");
  EXPECT_EQ(join.arity, 2u);
  EXPECT_EQ(join.line, 8u);
  EXPECT_EQ(join.kind, kCallKindCall);
  // Index 5 is the sixth entry in the list above, save. A method call has a receiver in place of a
  // qualifier.
  const CallRecord& save = calls[5];
  EXPECT_EQ(save.kind, kCallKindMethod);
  EXPECT_EQ(save.receiver, LocalType::self_value());
  EXPECT_FALSE(save.qualifier);
  // The callee text keeps the spacing of the source, while the attr name for the same decorator is
  // written without spaces.
  EXPECT_EQ(calls[0].callee, "app . route(..)");
  EXPECT_NE(print_children(x).find("(attr \"app.route\""), std::string::npos);
  // Only p and q remain: the a in helper(a) is a parameter of view, and the literal 1 names
  // nothing.
  std::vector<std::string> refs;
  for (const RefRecord& r : x.file_symbols.refs) refs.push_back(r.target + "@" + r.source.text());
  EXPECT_EQ(refs, (std::vector<std::string>{"p@pkg/mod.py", "q@pkg/mod.py"}));
}

// Needs the trace level, and the capture must be in place before the extraction. The last event is
// a total for the file, where symbols=1 shows that the module itself is not counted.
TEST(PythonCalls, TraceEvents) {
  tolv::log::LogCapture capture("tolv_symbols::python=trace");
  extract("def f():\n    g()\n");
  EXPECT_TRUE(capture.contains("python call path=\"pkg/mod.py\" callee=\"g\"")) << capture.text();
  EXPECT_TRUE(capture.contains("python unit path=\"pkg/mod.py\" kind=\"function\" name=\"f\""))
      << capture.text();
  EXPECT_TRUE(
      capture.contains("python file folded path=\"pkg/mod.py\" symbols=1 calls=1 refs=0 "
                       "status=\"Complete\""))
      << capture.text();
}

// A plain dotted import binds only its first segment: import os.path gives local os and target os,
// while the path keeps os.path. With an alias the target is the full dotted name. Relative imports
// keep their leading dots, so from ..core import Base targets ..core.Base, and a star import uses
// * as its local name.
TEST(PythonImports, RecordsLocalTargetAndPath) {
  struct Case {
    const char* text;
    std::vector<std::string> records;  // "local target path"
  };
  const Case cases[] = {
      {"import os\n", {"os os os"}},
      {"import os.path\n", {"os os os.path"}},
      {"import os . path\n", {"os os os.path"}},
      {"import numpy as np\n", {"np numpy numpy"}},
      {"import a.b as c, d\n", {"c a.b a.b", "d d d"}},
      {"from pkg.mod import a as b, c\n", {"b pkg.mod.a pkg.mod.a", "c pkg.mod.c pkg.mod.c"}},
      {"from . import views\n", {"views .views .views"}},
      {"from ..core import Base\n", {"Base ..core.Base ..core.Base"}},
      {"from pkg import *\n", {"* pkg.* pkg.*"}},
      {"from pkg import (a, # c\n    b)\n", {"a pkg.a pkg.a", "b pkg.b pkg.b"}},
      {"from __future__ import annotations\n", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const PyImportRecord& r : walk_records(c.text).imports) {
      got.push_back(r.local + " " + r.target + " " + r.import_path);
      // None of these imports stands inside a function or class, so no record may carry a scope
      // slot.
      EXPECT_FALSE(r.scope_slot);
    }
    EXPECT_EQ(got, c.records) << c.text;
  }
  // Unlike in a call, the comment between the imported names is dropped from the term.
  EXPECT_EQ(print_children(extract("from pkg import (a, # c\n    b)\n")),
            "(python.import @python (lit \"from\" \"from\") (lit \"identifier\" \"pkg\") (lit "
            "\"import\" \"import\") (lit \"(\" \"(\") (lit \"identifier\" \"a\") (lit \",\" \",\") "
            "(lit \"identifier\" \"b\") (lit \")\" \")\"))\n");
  // A __future__ import gives no record but still leaves its node in the term. The 16 characters
  // compared are exactly the node's opening up to the @.
  EXPECT_EQ(print_children(extract("from __future__ import annotations\n")).substr(0, 16),
            "(python.import @");
}

// An import and its binding differ for import os.path: the import keeps the full path, while the
// binding names os, which is what the statement brings into scope.
TEST(PythonImports, SummaryBindingsAndEvents) {
  tolv::log::LogCapture capture("tolv_symbols::python=trace");
  const FileExtraction x =
      extract("import os.path\nimport numpy as np\ndef f():\n    import json\n");
  const auto& s = x.file_symbols;
  ASSERT_EQ(s.imports.size(), 3u);
  EXPECT_EQ(s.imports[0].path, "os.path");
  ASSERT_EQ(s.import_bindings.size(), 3u);
  // A binding made at module level has no target. The one inside f carries the symref of f, so a
  // reader of the summary can tell where json is visible.
  EXPECT_FALSE(s.import_bindings[0].target);
  EXPECT_EQ(s.import_bindings[0].import.path, "os");
  EXPECT_EQ(s.import_bindings[0].import.name, "os");
  EXPECT_EQ(s.import_bindings[1].import.path, "numpy");
  EXPECT_EQ(s.import_bindings[1].import.name, "np");
  ASSERT_TRUE(s.import_bindings[2].target);
  EXPECT_EQ(s.import_bindings[2].target->text(), "pkg/mod.py::f");
  for (const ImportBinding& b : s.import_bindings) EXPECT_FALSE(b.is_public);
  EXPECT_TRUE(capture.contains("python import path=\"pkg/mod.py\" local=\"np\" target=\"numpy\""))
      << capture.text();
  // The trace reports np, whose local name differs from its target, but has no event for os, where
  // the two are equal.
  EXPECT_FALSE(capture.contains("local=\"os\"")) << capture.text();
}

}  // namespace
}  // namespace tolv::symbols::python
