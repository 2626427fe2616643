// Rust bodies through the default handlers: the terms of blocks and binding
// constructs, how patterns declare and type their names, call records and the
// receiver types of method calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "rust_test_support.hpp"
#include "small_stack.hpp"
#include "tolv/ir/print.hpp"
#include "tolv/symbols/pipeline.hpp"

namespace tolv::symbols::rust {
namespace {

using namespace testing;

// A readable text of a local type, for comparing whole trees.
std::string show(const LocalType& t);

// The second argument is looked at only when there is a first, so a record holding a second alone
// prints as its bare head. `Vec` with the first argument `_` gives `Vec<_>`.
std::string show_record(const TypeRecord& r) {
  std::string out = r.head;
  if (r.first_arg) out += "<" + *r.first_arg + (r.second_arg ? "," + *r.second_arg : "") + ">";
  return out;
}

// Separators come before every text but the first, so an empty list prints as `[]` and two texts
// as `[a, b]`. The expected strings of the tests rely on this exact spacing.
std::string show_texts(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) out += (i ? ", " : "") + texts[i];
  return out + "]";
}

// The kind decides which accessors are read, so a new kind needs its own case here. Children are
// printed in full by recursion: a receiver shared by two parents is written out twice, and the
// text can be far longer than the stored tree.
std::string show(const LocalType& t) {
  using K = LocalType::Kind;
  switch (t.kind()) {
    case K::SelfValue:
      return "SelfValue";
    case K::Named:
      return "Named(" + t.text() + ")";
    case K::Record:
      return "Record(" + show_record(t.type_record()) + ")";
    case K::Item:
      return "Item(" + show(t.inner()) + ")";
    // Prints what was adapted, then what the closure yields, then the number. For
    // `self.items.iter().map(|x| x.len())` the `iter` call comes first, the `len` call second, and
    // the `iter` call shows up again inside the `Item` that types `x`.
    case K::Adapted:
      return "Adapted(" + show(t.inner()) + ", " + show(t.result()) + ", " +
             std::to_string(t.number()) + ")";
    case K::Collection:
      return "Collection(" + show_record(t.type_record()) + ", " + show(t.inner()) + ")";
    case K::Slice:
      return "Slice(" + show(t.inner()) + ")";
    case K::Member:
      return "Member(" + t.text() + ", " + show(t.inner()) + ")";
    case K::Tuple: {
      std::string out = "Tuple(";
      for (std::size_t i = 0; i < t.elements().size(); ++i)
        out += (i ? ", " : "") + show(t.elements()[i]);
      return out + ")";
    }
    case K::Element:
      return "Element(" + show(t.inner()) + ")";
    case K::VariantField:
      return "VariantField(" + show_texts(t.texts()) + ", " + t.text() + ")";
    case K::Field:
      return "Field(" + t.text() + ", " + show(t.inner()) + ")";
    // `absent` means the call has no receiver at all, as in `make()`. A receiver whose type could
    // not be inferred prints as `Unknown`, so the two cases stay apart in the comparisons.
    case K::Call: {
      const CallInfo& c = *t.call_info();
      return "Call{" + c.name + ", " + show_texts(c.path_segments) + ", " + show_texts(c.bounds) +
             ", " + (c.receiver ? show(*c.receiver) : "absent") + ", " + std::to_string(c.arity) +
             "}";
    }
    case K::TupleElement:
      return "TupleElement(" + show(t.inner()) + ", " + std::to_string(t.number()) + ")";
    case K::Unwrapped:
      return "Unwrapped(" + show(t.inner()) + ")";
    case K::TraitSet:
      return "TraitSet(" + show_texts(t.texts()) + ")";
    case K::NamedValue:
      return "NamedValue(" + t.text() + ")";
    case K::Unknown:
      return "Unknown";
  }
  // Every kind the switch lists returns by itself, so this is reached only for a value outside
  // them. Leaving out a `default` lets the compiler warn when a new kind has no case.
  return "?";
}

// The receiver of the first method call named `method`.
std::string receiver_of(const FileExtraction& x, std::string_view method) {
  // Calls are searched in the order they were recorded and the whole name must match, so `probe2`
  // is never taken for `probe`. A test should use its probe name once per source, since later
  // calls of that name are not looked at.
  for (const CallRecord& c : x.file_symbols.calls) {
    if (c.name == method && c.kind == kCallKindMethod)
      return c.receiver ? show(*c.receiver) : "absent";
  }
  // A call that was never recorded gives a text of its own, so a test that expects `Unknown` fails
  // when the call is lost instead of passing by accident.
  return "no call " + std::string(method);
}

// The first term node with the operator `op` and the first text `first`, pre-order.
std::optional<ir::NodeId> find_term(const FileExtraction& x, ir::Op op, std::string_view first) {
  // The nodes to visit wait on an explicit stack, so the depth of a term costs heap and not call
  // stack.
  std::vector<ir::NodeId> stack{x.term.root()};
  while (!stack.empty()) {
    const ir::NodeId n = stack.back();
    stack.pop_back();
    const auto& node = x.term.node(n);
    if (node.kind().is_op(op) && node.kind().first() == first) return n;
    const auto& kids = node.children();
    // The last pushed node is visited first, so the children go in from right to left. Pushing
    // them in source order would visit the rightmost subtree first, and the search would return a
    // later node where several match.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
  }
  return std::nullopt;
}

// A node that is not found gives the one entry `missing`. An empty list then means that the node
// exists and binds no names.
std::vector<std::string> binders_of(const FileExtraction& x, ir::Op op, std::string_view first) {
  auto n = find_term(x, op, first);
  if (!n) return {"missing"};
  return x.term.node(*n).binders();
}

// Prints the last child of the last item in the file. The function under test must therefore come
// last in its source, and the source must not be empty, because `back()` needs at least one child
// at both levels.
std::string body_print(const FileExtraction& x) {
  const auto& file = x.term.node(x.term.root());
  const ir::NodeId f = file.children().back();
  return ir::print_subtree(x.term, x.term.node(f).children().back());
}

// Past the searched prefix the names are kept by a set: the order and the single copy of
// each name must not change there, nor the count of local items a cut-back gives back.
TEST(RustBlocks, NameListsStayInFirstSeenOrderPastTheirSearchedPrefix) {
  UniqueNames names;
  std::vector<std::string> expected;
  for (int i = 0; i < 40; ++i) {
    const std::string n = "a" + std::to_string(i % 25);
    // The 40 calls use 25 different names: `i` from 0 to 24 adds `a0` to `a24` and must return
    // true, while 25 to 39 repeats `a0` to `a14` and must return false without adding anything.
    EXPECT_EQ(names.add(n), i < 25) << n;
    if (i < 25) expected.push_back(n);
  }
  EXPECT_EQ(names.names(), expected);

  // `f` is pushed on both sides of the mark. Cutting back to the mark drops the second `f` and
  // `g`, but `f` must still be found because its first push remains. A lookup that forgot a name
  // on its first removal would fail here.
  RustWalkCtx ctx("src/lib.rs", "", {});
  push_local_item(ctx, "f");
  const std::size_t mark = ctx.local_items.size();
  push_local_item(ctx, "f");
  push_local_item(ctx, "g");
  EXPECT_TRUE(is_local_item(ctx, "g"));
  truncate_local_items(ctx, mark);
  EXPECT_TRUE(is_local_item(ctx, "f"));
  EXPECT_FALSE(is_local_item(ctx, "g"));
  truncate_local_items(ctx, 0);
  EXPECT_FALSE(is_local_item(ctx, "f"));
}

TEST(RustBlocks, LetScopesOverTheRestOfItsBlock) {
  // The first child of a `let` bind is the rest of the block, which is its scope. The second holds
  // the pattern and the value and lies outside it. References count binders from the outermost:
  // `a` is `#0`, both as the value of `b` and elsewhere, and the final `b` is `#1`.
  const FileExtraction x = must(extract("fn f() { let a = 1; let b = a; b }\n"));
  EXPECT_EQ(
      body_print(x),
      "(group \"sequence\" @rust (bind \"let\" \"\" \\1 (group \"sequence\" (bind \"let\" \"\" \\1 "
      "(group \"sequence\" (ref #1)) (group \"sequence\" (lit \"pattern\" \"_\") (ref #0)))) "
      "(group \"sequence\" (lit \"pattern\" \"_\") (lit \"integer_literal\" \"1\"))))");
  EXPECT_EQ(binders_of(x, ir::Op::Bind, "let"), std::vector<std::string>{"a"});

  // A last `let` has an empty rest group at its end.
  const std::string text = "fn f() { let (x, y) = g(); }\n";
  const FileExtraction last = must(extract(text));
  const ir::NodeId bind = *find_term(last, ir::Op::Bind, "let");
  const auto& rest = last.term.node(last.term.node(bind).children().front());
  EXPECT_EQ(rest.children().size(), 0u);
  // The empty group must sit just behind the semicolon of the `let`. That semicolon is at offset
  // 25 in this text, so the expected range is 26 to 26.
  const auto end = static_cast<text::TextSize>(text.find(';') + 1);
  EXPECT_EQ(rest.origin().range, text::TextRange(end, end));
  EXPECT_EQ(last.term.node(bind).binders(), (std::vector<std::string>{"x", "y"}));
}

// Each `let` holds the rest of its block, so a run of them nests one level per statement. The walk
// gives 159 of them a shape and turns everything from the 160th on, up to and including `done();`,
// into one opaque node.
TEST(RustBlocks, TheHundredSixtiethLetCollapsesWithTheRest) {
  std::string text = "fn f() {\n";
  for (int i = 1; i <= 170; ++i)
    text += "let a" + std::to_string(i) + " = g" + std::to_string(i) + "();\n";
  text += "done();\n}\n";
  const FileExtraction x = must(extract(text));
  const std::string print = body_print(x);
  const std::size_t at = print.find("(opaque \"depth-limit\" b\"let a160 = g160 ( ) ;");
  ASSERT_NE(at, std::string::npos);
  // The search starts one past the first hit, so it finds only a second opaque node that begins
  // with a `let`. There must be none: `a161` to `a170` belong to the text of the first.
  EXPECT_EQ(print.find("(opaque \"depth-limit\" b\"let", at + 1), std::string::npos);
  EXPECT_NE(print.find("done ( ) ;\")", at), std::string::npos);
  EXPECT_EQ(print.find("a159 = g159"), std::string::npos);  // a `let` of the walk is a shape
  // The calls of the collapsed code still reach the file's calls.
  std::vector<std::string> names;
  for (const CallRecord& c : x.file_symbols.calls) names.push_back(c.name);
  // There is one call for each of the 170 `let` values, plus `done`. A count of 159 would mean
  // that the collapsed statements had lost their calls.
  EXPECT_EQ(names.size(), 171u);
  EXPECT_NE(std::find(names.begin(), names.end(), "done"), names.end());
}

TEST(RustCalls, OnlyCalleesNamedByABinderAreCertain) {
  // `m` and `g` are binders; the method `.m`, the path `a::m` and `h` name none of them.
  const FileExtraction x = must(extract(
      "fn f(g: G) { let m = |v| v; m(1); g(); x.m(); a::m(); h(); { let h = g; h(); } }\n"));
  // Certainty 2 marks a callee that names a binder in scope and 0 one that does not. `h` appears
  // with both: the first call comes before any `h` is bound, the second follows `let h = g` in the
  // inner block. The closure and that `let` add no calls of their own.
  std::vector<std::pair<std::string, int>> got;
  for (const CallRecord& c : x.file_symbols.calls) got.emplace_back(c.callee, c.certainty);
  const std::vector<std::pair<std::string, int>> want{
      {"m(..)", 2}, {"g(..)", 2}, {"x.m(..)", 0}, {"a::m(..)", 0}, {"h(..)", 0}, {"h(..)", 2}};
  EXPECT_EQ(got, want);
}

TEST(RustBlocks, LocalFunctionItemsBindTheirName) {
  const FileExtraction x = must(extract("fn f() { setup(); fn setup() { setup(); } setup(); }\n"));
  EXPECT_EQ(binders_of(x, ir::Op::Bind, "item"), std::vector<std::string>{"setup"});
  // The checks below index the list, so a wrong count has to stop the test here.
  ASSERT_EQ(x.file_symbols.calls.size(), 3u);
  // Before the item and inside its own body the name is no local item; after it, it is.
  EXPECT_EQ(x.file_symbols.calls[0].certainty, 0);
  EXPECT_EQ(x.file_symbols.calls[1].certainty, 0);
  // A local function item gives 1, a value between 0 for a name that is not bound and 2 for a name
  // bound by a parameter or a `let`.
  EXPECT_EQ(x.file_symbols.calls[2].certainty, 1);
}

TEST(RustBlocks, BindingConstructsAndTheirBinders) {
  struct Case {
    const char* body;
    ir::Op op;
    const char* label;
    std::vector<std::string> binders;
  };
  // Binders are listed once each, in the order expected here. The closure names `a` twice and
  // still has two binders. In the chained `if let` the names of the later condition come first, so
  // `y` stands before `x`. For the `match`, the search stops at the first `pattern` node, which is
  // the `Ok(v)` arm.
  const Case cases[] = {
      {"let c = |a, (b, a)| a + b;", ir::Op::Anon, "closure", {"a", "b"}},
      {"for (i, x) in v.iter().enumerate() { x; }", ir::Op::Bind, "for", {"i", "x"}},
      {"if let Some(x) = o { x } else { y };", ir::Op::Bind, "if-let", {"x"}},
      {"if let Some(x) = o { x };", ir::Op::Bind, "if-let", {"x"}},
      {"while let Some(v) = stack.pop() { v; }", ir::Op::Bind, "while-let", {"v"}},
      {"if let Some(x) = a && let Some(y) = b { x + y };", ir::Op::Bind, "if-let", {"y", "x"}},
      {"match r { Ok(v) if v > 0 => v, _ => 0 };", ir::Op::Bind, "pattern", {"v"}},
  };
  for (const Case& c : cases) {
    const FileExtraction x = must(extract("fn f() { " + std::string(c.body) + " }\n"));
    EXPECT_EQ(binders_of(x, c.op, c.label), c.binders) << c.body;
  }
  // An else branch sits beside the bind; a plain `if` or `while` stays syntax.
  const FileExtraction e = must(extract("fn f() { if let Some(x) = o { x } else { x }; }\n"));
  // The same name is printed in two ways: `(ref #0)` in the first branch, where the pattern binds
  // it, and `(ref "x")` in the else branch, which lies outside the bind. The matched value `o` is
  // outside as well and also keeps its name.
  EXPECT_NE(body_print(e).find("(group \"sequence\" (bind \"if-let\" \"\" \\1 (group \"sequence\" "
                               "(ref #0)) (group \"sequence\" (lit \"pattern\" \"Some ( _ )\") "
                               "(ref \"o\"))) (rust.else_clause (lit \"else\" \"else\") (group "
                               "\"sequence\" (ref \"x\")))"),
            std::string::npos)
      << body_print(e);
  const FileExtraction w = must(extract("fn f() { while running { step(); } }\n"));
  EXPECT_NE(body_print(w).find("(rust.while_expression"), std::string::npos);
  const FileExtraction m = must(extract("fn f() { match r { Ok(v) if v > 0 => v, _ => 0 } }\n"));
  // The guard and the result of an arm share one group under the bind, so both see `v` as `#0`.
  // The `_` arm is a bind too, but without a binder count and with an empty pattern text.
  EXPECT_NE(body_print(m).find(
                "(bind \"pattern\" \"\" \\1 (group \"sequence\" (rust.binary_expression "
                "(ref #0) (lit \">\" \">\") (lit \"integer_literal\" \"0\")) (ref #0)) "
                "(lit \"pattern\" \"Ok ( _ )\")) (bind \"pattern\" \"\" "
                "(group \"sequence\" (lit \"integer_literal\" \"0\")) (lit \"pattern\" \"\"))"),
            std::string::npos)
      << body_print(m);
}

// Each construct's names are gone after it: the probe's receiver is typed only inside.
TEST(RustBlocks, ScopesEndWithTheirConstruct) {
  // Each body calls `inside` where `v` is bound and `probe` where it is not. The last one turns
  // the order round: the nested function `g` must not see the `v` of its surroundings, and `v`
  // must still have its type after `g`.
  const char* const bodies[] = {
      "{ let v = Vec::new(); v.inside(); } v.probe();",
      "let c = |v: String| v.inside(); v.probe();",
      "for v in vec![1] { v.inside(); } v.probe();",
      "if let Some(v) = make() { v.inside(); } v.probe();",
      "while let Some(v) = vec![1].pop() { v.inside(); } v.probe();",
      "match String::new() { v => v.inside(), }; v.probe();",
      "let v = Vec::new(); fn g() { v.probe(); } v.inside();",
  };
  for (const char* body : bodies) {
    const FileExtraction x = must(extract("fn f() { " + std::string(body) + " }\n"));
    // This check gives the next one its meaning. If `v` had no type even inside its construct,
    // `probe` would be `Unknown` whether or not the scope had ended.
    EXPECT_NE(receiver_of(x, "inside"), "Unknown") << body;
    EXPECT_EQ(receiver_of(x, "probe"), "Unknown") << body;
  }
}

// Each function body starts without the names of the bodies walked before it, nested
// or side by side, whatever storage it takes over from them.
TEST(RustBlocks, NoBodySeesTheLocalsOfAnEarlierOne) {
  // Names are used before or without a declaration of their own, after an earlier body has
  // declared them. `v.from_g()` comes before the `let v` of `g`, `w` is declared only in `inner`,
  // `deep` is walked before the rest of `h`, and `q` is a parameter, so parameters must be cleared
  // like locals.
  const FileExtraction x = must(extract(
      "fn f() { let v = Vec::new(); v.in_f(); fn inner() { let w = String::new(); w.in_inner(); v.from_inner(); } }\n"
      "fn g() { v.from_g(); w.w_from_g(); let v = \"s\"; v.in_g(); }\n"
      "fn h() { fn deep() { let v = Vec::new(); v.in_deep(); } v.from_h(); w.w_from_h(); }\n"
      "fn p(q: Vec<u8>) { q.in_p(); }\n"
      "fn r() { q.from_r(); }\n"));
  EXPECT_NE(receiver_of(x, "in_f"), "Unknown");
  EXPECT_NE(receiver_of(x, "in_inner"), "Unknown");
  EXPECT_NE(receiver_of(x, "in_g"), "Unknown");
  EXPECT_NE(receiver_of(x, "in_deep"), "Unknown");
  EXPECT_NE(receiver_of(x, "in_p"), "Unknown");
  for (const char* call : {"from_inner", "from_g", "w_from_g", "from_h", "w_from_h", "from_r"}) {
    EXPECT_EQ(receiver_of(x, call), "Unknown") << call;
  }
}

// A name declared again hides its earlier binding until the later one's scope ends;
// a nested function starts without the outer names and gives them back after it.
TEST(RustBlocks, ShadowedNamesComeBackWhenTheirScopeEnds) {
  const FileExtraction x = must(extract(
      "fn f() { let a = Vec::new(); let b = \"s\";\n"
      "  { let a = \"t\"; let a = b; a.twice(); { let b = 1; } b.inner(); }\n"
      "  a.outer();\n"
      "  fn g() { a.nested(); let a = \"u\"; a.in_g(); }\n"
      "  a.after_fn();\n"
      "  match a { a => a.arm(), }; a.after_arm();\n"
      "  let a = b; a.last(); }\n"));
  // The two types are taken from the extraction itself and the other calls are compared with them.
  // `outer` follows a block that hid `a` twice, so it already needs the first binding back, while
  // `in_g` reads a string literal bound just before it.
  const std::string vec = receiver_of(x, "outer");
  const std::string str = receiver_of(x, "in_g");
  EXPECT_NE(vec, "Unknown");
  EXPECT_NE(str, "Unknown");
  // If both names had the same type, the equalities below would hold even when the wrong binding
  // was found.
  EXPECT_NE(vec, str);
  EXPECT_EQ(receiver_of(x, "twice"), str);
  // `let b = 1` hides `b` only within its own braces. The call after them must find the string of
  // the outer block again.
  EXPECT_EQ(receiver_of(x, "inner"), str);
  EXPECT_EQ(receiver_of(x, "nested"), "Unknown");
  EXPECT_EQ(receiver_of(x, "after_fn"), vec);
  // A pattern that is just a name takes the type of the matched value. The arm's `a` therefore has
  // the type of the outer `a`, and leaving the `match` must not disturb that outer binding.
  EXPECT_EQ(receiver_of(x, "arm"), vec);
  EXPECT_EQ(receiver_of(x, "after_arm"), vec);
  EXPECT_EQ(receiver_of(x, "last"), str);
}

TEST(RustPatterns, NamesTypedThroughThePattern) {
  struct Case {
    const char* setup;  // declares the names
    // Empty when the setup calls `probe` itself. Names bound by `if let` or `match` end with their
    // construct, so a call added behind it could not reach them.
    const char* name;
    const char* type;
  };
  // `p` is `Named(Pair)` in each case, and the type of a name is the path from there. A tuple
  // position counts only before `..`: `first` is element 0, but `last` depends on the unknown
  // length and stays `Unknown`. A path of two segments, such as `Shape::Circle`, is read as a
  // variant, while a lone `Point(a, b)` gives no type. A renamed field goes by the field: `path:
  // q` types `q` as `path`.
  const Case cases[] = {
      {"let (a, b) = (String::new(), x);", "a", "Named(String)"},
      {"let (a, b) = (String::new(), x);", "b", "Unknown"},
      {"let (a, b) = p;", "b", "TupleElement(Named(Pair), 1)"},
      {"let (first, .., last) = p;", "first", "TupleElement(Named(Pair), 0)"},
      {"let (first, .., last) = p;", "last", "Unknown"},
      {"let &(ref a, mut b) = p;", "a", "TupleElement(Named(Pair), 0)"},
      {"let Some(v) = p else { return };", "v", "Unwrapped(Named(Pair))"},
      {"if let Ok(v) = p { v.probe(); }", "", "Unwrapped(Named(Pair))"},
      {"if let Err(e) = p { e.probe(); }", "", "Unknown"},
      {"let Point(a, b) = p;", "a", "Unknown"},
      {"let Shape::Circle(r) = p;", "r", "VariantField([Shape, Circle], 0)"},
      {"let Self { inner, .. } = p;", "inner", "Field(inner, SelfValue)"},
      {"let Config { path: q, .. } = p;", "q", "Field(path, Named(Config))"},
      {"let msg::Move { x, .. } = p;", "x", "VariantField([msg, Move], x)"},
      {"let [a, b] = p;", "a", "Unknown"},
      {"let a @ Some(_) = p;", "a", "Unknown"},
      {"match p { Some(x) if x.probe() => 1, _ => 0 };", "", "Unwrapped(Named(Pair))"},
      {"match p { A(x) | B(x) => x.probe(), _ => 0 };", "", "Unknown"},
  };
  for (const Case& c : cases) {
    std::string body = "let p = Pair::new(); " + std::string(c.setup);
    if (*c.name != '\0') body += " " + std::string(c.name) + ".probe();";
    const FileExtraction x = must(extract("fn f() { " + body + " }\n"));
    EXPECT_EQ(receiver_of(x, "probe"), c.type) << c.setup << " " << c.name;
  }
  // The binder list of `msg::Move { x, .. }` counts the module segment.
  const FileExtraction m = must(extract("fn f() { let msg::Move { x, .. } = p; }\n"));
  EXPECT_EQ(binders_of(m, ir::Op::Bind, "let"), (std::vector<std::string>{"msg", "x"}));
  // Both binders, `msg` and `x`, become `_` in the pattern text, while `Move` and the `..` are
  // kept.
  EXPECT_NE(body_print(m).find("(lit \"pattern\" \"_ :: Move { _ , .. }\")"), std::string::npos);
}

TEST(RustCalls, RecordsInnermostFirstWithTheirFields) {
  const FileExtraction x =
      must(extract("fn f() { a(b(c())); }\n"
                   "struct S { items: Vec<u8> }\n"
                   "impl S { fn g(&self) { self.items.push(x); } }\n"
                   "fn h<T: Default + Clone>() {\n"
                   "  Some(1); Point(1, 2); Shape::Circle(r);\n"
                   "  Vec::new(); Vec::<u8>::with_capacity(4);\n"
                   "  <T as Trait>::f(); T::default();\n"
                   "  parse::<u32>(s); f(a, /* c */ b);\n"
                   "}\n"));
  // Every call becomes one line of text, so a failed comparison shows all fields of all records at
  // once. A missing qualifier or receiver prints as `-`, a qualifier that is present starts with
  // `q=`, and 99 stands for a missing arity.
  std::vector<std::string> rows;
  for (const CallRecord& c : x.file_symbols.calls) {
    rows.push_back(c.source.text() + " " + std::to_string(c.kind) + " " + c.name + " " +
                   show_texts(c.path) + " " + show_texts(c.bounds) + " " + c.callee + " " +
                   (c.qualifier ? "q=" + *c.qualifier : "-") + " " +
                   (c.receiver ? show(*c.receiver) : "-") + " " +
                   std::to_string(c.arity.value_or(99)) + " " + std::to_string(c.line) + " " +
                   (c.generic_qualifier ? "g" : "-"));
  }
  // `c` comes before `b` and `a` because arguments are recorded before the call that takes them.
  // `Some(1)`, `Point(1, 2)` and `Shape::Circle(r)` have no row, since constructors are not
  // recorded as calls. The last `f` has arity 2: the comment between its arguments is not counted.
  // The final `g` marks calls through the type parameter `T`.
  const std::vector<std::string> want = {
      "src/a.rs::f 0 c [] [] c(..) - - 0 1 -",
      "src/a.rs::f 0 b [] [] b(..) - - 1 1 -",
      "src/a.rs::f 0 a [] [] a(..) - - 1 1 -",
      "src/a.rs::S.g 1 push [] [] self.items.push(..) - Field(items, SelfValue) 1 3 -",
      "src/a.rs::h 0 new [Vec] [] Vec::new(..) q=Vec - 0 6 -",
      "src/a.rs::h 0 with_capacity [Vec] [] Vec::<u8>::with_capacity(..) q= - 1 6 -",
      "src/a.rs::h 0 f [] [] <T as Trait>::f(..) q= - 0 7 g",
      "src/a.rs::h 0 default [T] [Default, Clone] T::default(..) q=T - 0 7 g",
      "src/a.rs::h 0 parse [] [] parse::<u32>(..) - - 1 8 -",
      "src/a.rs::h 0 f [] [] f(..) - - 2 8 -",
  };
  EXPECT_EQ(rows, want);
  // The callee of a plain call is no reference; names in its arguments are.
  for (const RefRecord& r : x.file_symbols.refs) {
    EXPECT_NE(r.target, "c");
    EXPECT_NE(r.target, "parse");
  }
  const FileExtraction m = must(extract("fn f() { self.items.push(x); }\n"));
  // The method name keeps its dot in the term, which sets `.push` apart from a function called
  // `push`. The receiver follows as the first operand, ahead of the arguments.
  EXPECT_NE(
      body_print(m).find("(apply \"method\" (ref \".push\") (rust.field_expression (ref \"self\") "
                         "(lit \".\" \".\") (lit \"field_identifier\" \"items\")) (ref \"x\"))"),
      std::string::npos)
      << body_print(m);
  const FileExtraction c = must(extract("fn f() { Some(x); parse::<u32>(s); }\n"));
  // A constructor has its own label, `construct`, in the term although it leaves no call record.
  // Type arguments of an ordinary call come directly after the callee.
  EXPECT_NE(body_print(c).find("(apply \"construct\" (ref \"Some\") (ref \"x\"))"),
            std::string::npos);
  EXPECT_NE(body_print(c).find("(apply \"call\" (ref \"parse\") (rust.type_arguments"),
            std::string::npos);
}

// Each body is placed in a method of `S`, so that `self` has a meaning. Nothing it calls is
// declared, so a type stays a description of how to reach it: `make()` is kept as a `Call` and
// `self.items` as a `Field` of `SelfValue`.
TEST(RustReceivers, InferredTypes) {
  struct Case {
    const char* body;  // ends in a call of `probe`
    const char* type;
  };
  // A closure parameter is typed by its position. `map` and a one-parameter `retain` give the item
  // of the receiver; `fold` gives it to the second parameter and leaves the accumulator `Unknown`;
  // `retain` with two parameters gives `Unknown`. For `collect`, `Vec<_>` keeps the source as a
  // `Collection`, while `Vec<String>` is complete and becomes a `Record`. An `Unknown` base makes
  // `v[0]` and `opt?` `Unknown` too.
  const Case cases[] = {
      {"self.probe();", "SelfValue"},
      {"self.items.iter().map(|x| x.len()).probe();",
       "Adapted(Call{iter, [], [], Field(items, SelfValue), 0}, Call{len, [], [], "
       "Item(Call{iter, [], [], Field(items, SelfValue), 0}), 0}, 0)"},
      {"let v = Vec::new(); v.probe();", "Named(Vec)"},
      {"\"abc\".probe();", "Named(str)"},
      {"format!(\"{}\", x).probe();", "Named(String)"},
      {"vec![1, 2].probe();", "Named(Vec)"},
      {"(0..n).probe();", "Named((range))"},
      {"let o = make(); o.unwrap().probe();", "Unwrapped(Call{make, [], [], absent, 0})"},
      {"let o = make(); o.unwrap_or_default().probe();",
       "Call{unwrap_or_default, [], [], Call{make, [], [], absent, 0}, 0}"},
      {"let v = Vec::new(); v.get(1..3).probe();", "Unknown"},
      {"let v = Vec::new(); v[0].name.probe();", "Field(name, Element(Named(Vec)))"},
      {"let v = Vec::new(); v[1..].probe();", "Slice(Named(Vec))"},
      {"v[0].probe();", "Unknown"},
      {"let t = make(); t.0.probe();", "Unknown"},
      {"let v = Vec::new(); v.iter().collect::<Vec<_>>().probe();",
       "Collection(Vec<_>, Call{iter, [], [], Named(Vec), 0})"},
      {"let v = Vec::new(); v.iter().collect::<Vec<String>>().probe();", "Record(Vec<String>)"},
      {"let v = Vec::new(); v.iter().collect::<String>().probe();", "Named(String)"},
      {"let v = Vec::new(); let w: Vec<_> = v.iter().collect(); w.probe();",
       "Collection(Vec<_>, Call{iter, [], [], Named(Vec), 0})"},
      {"let v = Vec::new(); v.iter().fold(0, |acc, x| { acc.probe(); x.probe2() });", "Unknown"},
      {"let v = Vec::new(); v.iter().fold(0, |acc, x| x.probe());",
       "Item(Call{iter, [], [], Named(Vec), 0})"},
      {"let v = Vec::new(); v.retain(|k, x| x.probe());", "Unknown"},
      {"let v = Vec::new(); v.retain(|x| x.probe());", "Item(Named(Vec))"},
      {"let v = Vec::new(); v.iter().map(|v| v.probe());",
       "Item(Call{iter, [], [], Named(Vec), 0})"},
      {"MAX_SIZE.probe();", "NamedValue(MAX_SIZE)"},
      {"max_size.probe();", "Unknown"},
      {"(a, \"s\").probe();", "Tuple(Unknown, Named(str))"},
      {"[a, b].probe();", "Named([])"},
      {"let x = String::new(); (&mut x).probe();", "Named(String)"},
      {"Config { a: 1 }.probe();", "Named(Config)"},
      {"Shape::Circle { r }.probe();", "Named(Shape)"},
      {"Color::Red.probe();", "Member(Red, Named(Color))"},
      {"u32::MAX.probe();", "Unknown"},
      {"make_config().probe();", "Call{make_config, [], [], absent, 0}"},
      {"Shape::Circle(r).probe();", "Named(Shape)"},
      {"Point(1, 2).probe();", "Unknown"},
      {"let f = |x| x; f(1).probe();", "Unknown"},
      {"let s = String::new(); s.iter().map(|x| { log(x); x }).probe();",
       "Call{map, [], [], Call{iter, [], [], Named(String), 0}, 1}"},
      {"opt?.probe();", "Unknown"},
      {"let o = make(); o?.probe();", "Unwrapped(Call{make, [], [], absent, 0})"},
  };
  for (const Case& c : cases) {
    const FileExtraction x =
        must(extract("impl S { fn f(&self) { " + std::string(c.body) + " } }\n"));
    EXPECT_EQ(receiver_of(x, "probe"), c.type) << c.body;
  }
  const FileExtraction g =
      must(extract("fn f<T: Default>(t: T) { T::new().probe(); U::new().probe2(); }\n"));
  // A constructor called through a type parameter keeps its bounds, since they are all that is
  // known about `T`. Without a bound, as in the next source, nothing is left to go by and the
  // receiver is `Unknown`.
  EXPECT_EQ(receiver_of(g, "probe"), "Call{new, [T], [Default], absent, 0}");
  const FileExtraction u = must(extract("fn f<T>() { T::new().probe(); }\n"));
  EXPECT_EQ(receiver_of(u, "probe"), "Unknown");
}

// Runs the parser and the default handlers directly, with parse options chosen here for the long
// sources below. The size is narrowed to 32 bits, which those sources, with a few hundred thousand
// bytes at most, fit easily.
FileExtraction extract_large(const std::string& text) {
  const ParseOutput output =
      rust_adapter().parse(text, languages::ParseOptions{16u << 20, std::chrono::seconds(120)});
  const SourceInfo info{"src/a.rs", kZeroDigest, static_cast<std::uint32_t>(text.size())};
  return must(extract_rust_with(output, info, kDefaultItemHandlers));
}

// Chains of adaptors share their receivers: inference stays linear and every receiver
// stays below the size cap, also where the cap turns it into Unknown.
TEST(RustReceivers, LongChainsStayLinearAndBounded) {
  // Each link uses its receiver twice, once as the adapted value and once to type `x`, so the size
  // written out in full roughly doubles per link. At 30 links that is already about a billion
  // nodes, which only sharing and the size cap keep in hand.
  for (std::size_t links : {30u, 300u}) {
    std::string text = "fn f(v: Vec<String>) { v.iter()";
    for (std::size_t i = 0; i < links; ++i) text += ".map(|x| x.len())";
    text += ".probe(); }\n";
    const FileExtraction x = extract_large(text);
    // Each link records a `map` and a `len`; `iter` and `probe` add two more. That makes 62 calls
    // for 30 links and 602 for 300.
    EXPECT_EQ(x.file_symbols.calls.size(), 2 * links + 2);
    for (const CallRecord& c : x.file_symbols.calls) {
      ASSERT_TRUE(c.receiver);
      EXPECT_LE(c.receiver->logical_size(), kMaxLocalTypeSize);
    }
  }
  std::string text = "fn f(v: Vec<String>) { v";
  for (int i = 0; i < 3000; ++i) text += ".m" + std::to_string(i) + "()";
  text += "; }\n";
  const FileExtraction x = extract_large(text);
  EXPECT_EQ(x.file_symbols.calls.size(), 3000u);
  // The chain starts at offset 23, right after `{ `, and the last `()` belongs to `.m2999`. The
  // expected display is therefore that of everything from `v` up to and including the last method
  // name.
  EXPECT_EQ(x.file_symbols.calls.back().callee,
            call_display(std::string_view(text).substr(23, text.rfind("()") - 23)));
  for (const CallRecord& c : x.file_symbols.calls) {
    ASSERT_TRUE(c.receiver);
    EXPECT_LE(c.receiver->logical_size(), kMaxLocalTypeSize);
  }
}

// The display of a long callee is read from a prefix of it, cut where the whole text
// would be cut.
TEST(RustCalls, DisplaysOfLongCalleesAreCutAsAWhole) {
  // The three gaps put no blank, a line break with indentation, or a long run of spaces before
  // each link, so a cut can fall in a word as well as in white space.
  for (const char* gap : {"", "\n        ", "                                      "}) {
    std::string chain = "v";
    for (int i = 0; i < 60; ++i) chain += std::string(gap) + ".m" + std::to_string(i) + "()";
    const FileExtraction x = must(extract("fn f() { " + chain + "; }\n"));
    ASSERT_EQ(x.file_symbols.calls.size(), 60u);
    for (int i = 0; i < 60; ++i) {
      // The callee of call `i` runs from the start of the chain to the end of its method name: the
      // position of the name plus 2 for `.m` plus its digits. Without a gap, `.m5` starts at 26,
      // so the callee has 29 bytes. The `()` in the search makes the whole number match.
      const std::string callee = chain.substr(
          0, chain.find(".m" + std::to_string(i) + "()") + 2 + std::to_string(i).size());
      EXPECT_EQ(x.file_symbols.calls[static_cast<std::size_t>(i)].callee, call_display(callee));
    }
  }
}

// The prefix read for a long callee gives the display of the whole callee, wherever
// the prefix ends: inside a word, inside a character, inside a run of white space, or in
// a callee without any blank.
TEST(RustCalls, BoundedDisplaysEqualWholeDisplays) {
  // The order matters, because a round draws from the first few pieces only. With one or two kinds
  // the text has no blank at all, the third adds a space and the fourth a long blank run. Later
  // pieces add characters of several bytes, and `\xff`, which never occurs in valid UTF-8.
  const std::vector<std::string> pieces = {
      "v", ".m12()", " ", "\n        ", "\xc3\xa9", "\xe3\x80\x80", "\xf0\x9d\x94\xb8",
      "\t", "::", "\xff", "ab"};
  // The seed is fixed, so every run tests the same texts and a failure can be repeated. The
  // unsigned product wraps by definition.
  std::uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    // The low bits of such a generator repeat after short periods, so the lowest eight are
    // dropped. The result lies between 0 and 65535.
    return (seed >> 8) & 0xFFFFu;
  };
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    // The target is 200 to 2099 bytes. Whole pieces are appended until it is reached, so a text
    // can end a few bytes beyond it.
    const std::size_t length = 200 + next() % 1900;
    // Some texts draw only from a few pieces: long words, long blank runs.
    const std::size_t kinds = 1 + next() % pieces.size();
    while (text.size() < length) text += pieces[next() % kinds];
    ASSERT_EQ(bounded_call_display(text), call_display(text)) << round << ": " << text;
  }
  // The lengths lie just below, at and just above 256 and 512, with one far longer word. The
  // positions below are chosen around the same two values.
  for (std::size_t n : {255u, 256u, 257u, 511u, 512u, 513u, 5000u}) {
    const std::string word(n, 'x');
    EXPECT_EQ(bounded_call_display(word), call_display(word));
    for (std::size_t at : {250u, 252u, 253u, 254u, 255u, 256u, 508u, 510u, 511u}) {
      if (at >= n) continue;
      for (const char* wide : {"\xe3\x80\x80", "\xf0\x9d\x94\xb8", "\xc3\xa9"}) {
        std::string t = std::string(at, ' ') + word;
        // The wide piece goes between the blanks and the word. At 255, a piece of three bytes
        // covers bytes 255 to 257, so a cut at 256 would fall inside it.
        t.insert(at, wide);
        EXPECT_EQ(bounded_call_display(t), call_display(t));
        std::string u = std::string(75, 'y') + std::string(at, ' ') + word;
        // Here a word of 75 bytes comes first and the wide piece lands in the middle of the blank
        // run: for `at` 250 it is inserted at offset 200.
        u.insert(75 + at / 2, wide);
        EXPECT_EQ(bounded_call_display(u), call_display(u));
      }
    }
  }
}

TEST(RustReceivers, DeepReceiversAndPatternsOnASmallStack) {
  const std::string parens =
      "fn f() { " + std::string(100000, '(') + "x" + std::string(100000, ')') + ".probe(); }\n";
  // The comma in each `,)` makes every level a tuple pattern of one element. Without it they would
  // be plain parentheses, and no chain of tuple elements would be built for `a`.
  std::string tuple = "fn f(p: (u8,)) { let ";
  for (int i = 0; i < 10000; ++i) tuple += "(";
  tuple += "a";
  for (int i = 0; i < 10000; ++i) tuple += ",)";
  tuple += " = p; a.probe(); }\n";
  // The sources are built outside, while parsing, extraction and the printing of the receiver all
  // run on the small stack. A step that recursed once per nesting level would overflow it.
  symbols::testing::on_small_stack([&] {
    const FileExtraction x = extract_large(parens);
    EXPECT_EQ(receiver_of(x, "probe"), "Unknown");
    const FileExtraction y = extract_large(tuple);
    // Only the existence of the call is checked. The type of a name this deep is left open, so the
    // test shows that the walk reached the end and not what it inferred.
    EXPECT_NE(receiver_of(y, "probe"), "no call probe");
  });
}

// Opt-in (QUORVEL_RUST_RECORDS_OUT=<file>): writes the term print, every symbol with its
// facet digests, and every record of each Rust file of the local cargo registry (or of
// the directory QUORVEL_RUST_RECORDS_ROOT names), with the largest receiver's logical
// size, so that the records of two builds can be compared.
TEST(RustRegistryRecords, WrittenForComparison) {
  const char* out_path = std::getenv("QUORVEL_RUST_RECORDS_OUT");
  if (out_path == nullptr) GTEST_SKIP() << "QUORVEL_RUST_RECORDS_OUT unset";
  const char* root = std::getenv("QUORVEL_RUST_RECORDS_ROOT");
  namespace fs = std::filesystem;
  std::vector<fs::path> paths;
  std::error_code ec;
  // With an error code the iterator does not throw when the root is missing. The loop then sees no
  // entries, and the check for an empty list below fails the test instead.
  for (const auto& entry :
       fs::recursive_directory_iterator(root ? root : "/usr/share/cargo/registry", ec)) {
    if (entry.is_regular_file() && entry.path().extension() == ".rs") paths.push_back(entry.path());
  }
  // Directory order is unspecified and may differ between runs. Sorting gives the files the same
  // order each time, so two outputs can be compared line by line.
  std::sort(paths.begin(), paths.end());
  ASSERT_FALSE(paths.empty());
  std::ofstream out(out_path, std::ios::binary);
  std::uint64_t largest = 0;
  std::string largest_at;
  for (const fs::path& p : paths) {
    std::ifstream in(p, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    const walk::WalkedFile file{p.string(), walk::lang_tag_of_path(p.string()), text.size(), {}};
    auto x = extract_file(file, text);
    out << "== " << p.string() << "\n";
    // A file that cannot be extracted still leaves its heading and an `error` line, so a file that
    // fails in only one of two builds shows up as a difference.
    if (!x) {
      out << "error\n";
      continue;
    }
    out << ir::print_subtree(x->term, x->term.root()) << "\n";
    const FileSymbols& s = x->file_symbols;
    out << s.status.debug() << "\n";
    for (const ViewSymbol& v : s.symbols) {
      // The casts print plain numbers. Kind and visibility are written side by side without a
      // separator.
      out << v.symref.text() << " | " << int(v.kind) << int(v.visibility) << " | "
          << (v.parent ? v.parent->text() : "-") << " | " << v.span.to_string()
          << " | " << (v.implements ? *v.implements : std::string("-"));
      for (const base::Digest32& d : v.facet_digests) out << " " << base::to_hex(d);
      out << "\n";
    }
    for (const RefRecord& r : s.refs) out << "ref " << r.source.text() << " " << r.target << "\n";
    for (const ImportBinding& b : s.import_bindings) {
      out << "import " << (b.target ? b.target->text() : "-") << " " << b.import.path << " "
          << b.import.name << "\n";
    }
    for (const std::string& n : s.names) out << "name " << n << "\n";
    // Field types and derives are written as counts only, unlike the lists around them.
    out << "field_types " << s.field_types.size() << " derives " << s.derives.size() << "\n";
    for (const CallRecord& c : x->file_symbols.calls) {
      out << c.source.text() << " | " << c.callee << " | " << int(c.certainty) << " | "
          << (c.arity ? std::to_string(*c.arity) : "-") << " | " << c.name << " | " << show_texts(c.path)
          << " | " << show_texts(c.bounds) << " | " << c.qualifier.value_or("-") << " | "
          << c.enclosing_macro.value_or("-") << " | " << (c.receiver ? show(*c.receiver) : "absent") << " | "
          << c.line << " | " << int(c.kind) << int(c.in_macro) << int(c.generic_qualifier) << "\n";
      // The comparison is strict, so among receivers of equal size the first one in sorted file
      // order is reported.
      if (c.receiver && c.receiver->logical_size() > largest) {
        largest = c.receiver->logical_size();
        largest_at = p.string() + ":" + std::to_string(c.line);
      }
    }
  }
  // The summary goes to standard output and not into the record file.
  std::cout << "files " << paths.size() << ", largest receiver " << largest << " at " << largest_at << "\n";
}

}  // namespace
}  // namespace tolv::symbols::rust
