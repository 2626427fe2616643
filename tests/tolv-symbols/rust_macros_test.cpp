// Rust macro invocations: the token term, the calls found in re-parsed standard macro
// arguments and by the token scan, and the bounds that keep both linear and the same at
// any machine load.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "rust_test_support.hpp"
#include "small_stack.hpp"
#include "tolv/languages/parse.hpp"
#include "tolv/log/receiver.hpp"
#include "tolv/symbols/rust/macros.hpp"

namespace tolv::symbols::rust {
namespace {

using namespace testing;
using symbols::testing::on_small_stack;

// Extracts small functions with macro invocations in their bodies and compares the calls recorded
// for them. show_call flattens a record to one line and macro_calls keeps the records marked as
// inside a macro, so most tests compare lists of lines in record order. In these expectations a
// call found by re-parsing a standard macro's arguments has an arity and the macro's name, while
// one found by the token scan has neither; that is how the two routes are told apart. FullLength
// switches the form of the re-parse for one scope, and both forms must agree.
std::vector<CallRecord> calls_of(std::string_view text) {
  return must(extract(text)).file_symbols.calls;
}

// The records of calls found inside macros, each as one line of its fields.
std::string show_call(const CallRecord& c) {
  // Optional fields are printed only when set, so a word missing from an expected line asserts an
  // absent field: "g g(..) kind=0 line=1" also says that there is no arity, macro, qualifier or
  // receiver.
  std::string out = c.name + " " + c.callee + " kind=" + std::to_string(c.kind) +
                    " line=" + std::to_string(c.line);
  if (c.arity) out += " arity=" + std::to_string(*c.arity);
  if (c.qualifier) out += " qualifier=" + *c.qualifier;
  if (c.enclosing_macro) out += " macro=" + *c.enclosing_macro;
  // The kind is printed as its enum number, so the numbers in the expected lines depend on the
  // enum's values.
  if (c.receiver) out += " receiver=" + std::to_string(static_cast<int>(c.receiver->kind()));
  for (const std::string& p : c.path) out += " path=" + p;
  for (const std::string& b : c.bounds) out += " bound=" + b;
  if (c.generic_qualifier) out += " generic";
  // macro_calls drops such records before printing, so this word can show up only where whole
  // record lists are compared.
  if (!c.in_macro) out += " outside";
  return out;
}

std::vector<std::string> macro_calls(std::string_view text) {
  std::vector<std::string> out;
  for (const CallRecord& c : calls_of(text)) {
    if (c.in_macro) out.push_back(show_call(c));
  }
  return out;
}

using Lines = std::vector<std::string>;

// Re-parses in full-length texts for one scope.
struct FullLength {
  FullLength() { set_full_length_macro_reparse(true); }
  // This sets the switch to false and does not restore an earlier value, so an inner scope would
  // end the mode for an outer one too.
  ~FullLength() { set_full_length_macro_reparse(false); }
};

TEST(RustMacros, InvocationIsAMacroPhaseOverItsTokens) {
  const FileExtraction x = must(extract("fn f() { println!(\"{}\", x) }"));
  const std::string printed = print_children(x);
  EXPECT_NE(printed.find("(phase \"macro\" (group"), std::string::npos) << printed;
  // Punctuation and brackets are looked for as well as names, since the term keeps them as tokens
  // of their own.
  for (const char* token : {"\"println\"", "\"!\"", "\"(\"", "\",\"", "\"x\"", "\")\""}) {
    EXPECT_NE(printed.find(token), std::string::npos) << token << "\n" << printed;
  }
  // Nothing inside a macro is a reference.
  EXPECT_TRUE(x.file_symbols.refs.empty());

  // Outside a body the term is the same and there are no records.
  const FileExtraction item = must(extract("static A: u8 = 0;\nm!(f(1));\n"));
  EXPECT_NE(print_children(item).find("(phase \"macro\""), std::string::npos);
  EXPECT_TRUE(item.file_symbols.calls.empty());
}

TEST(RustMacros, ErrorsInATokenTreeAreHoles) {
  // The `]` has no opening bracket inside the parentheses. The extraction still succeeds, but with
  // a hole in the term and a partial status.
  const FileExtraction x = must(extract("fn f() { m!(a b ]) }"));
  const std::string printed = print_children(x);
  EXPECT_NE(printed.find("(hole \"parse-error\""), std::string::npos) << printed;
  EXPECT_EQ(x.file_symbols.status.kind(), ExtractStatus::Kind::Partial);
}

TEST(RustMacros, StandardNamesAreComparedExactly) {
  struct Case {
    const char* macro;
    bool standard;
  };
  // Only the last piece of the path is compared, so `std::println` counts as `println`. A longer
  // name, another case or a mere prefix such as `vec` in `vecs` does not match.
  for (const Case& c : {Case{"println", true}, Case{"std::println", true},
                        Case{"core::panic", true}, Case{"debug_assert_ne", true},
                        Case{"println2", false}, Case{"Println", false}, Case{"my::vecs", false}}) {
    // Both routes find `g(1)`, so each case gives one record, and the arity and macro name show
    // which route it came by.
    const std::string text = std::string("fn f() { ") + c.macro + "!(\"{}\", g(1)) }";
    const Lines got = macro_calls(text);
    ASSERT_EQ(got.size(), 1u) << c.macro;
    const std::string name = std::string(last_path_piece(c.macro));
    EXPECT_EQ(got[0], c.standard ? "g g(..) kind=0 line=1 arity=1 macro=" + name
                                 : std::string("g g(..) kind=0 line=1"))
        << c.macro;
    EXPECT_EQ(is_standard_macro(name), c.standard) << c.macro;
  }
}

TEST(RustMacros, StandardArgumentsAreRewrittenBeforeTheReparse) {
  struct Case {
    const char* body;
    Lines calls;
  };
  // These macros take more than a list of expressions: a `;` in `vec!`, a pattern in `matches!`,
  // sigils on log fields. Where the rewrite works, the record names the macro. In `matches!(v(),
  // Some(_) if ok(1))` the scrutinee and the guard give records and `Some` gives none. The
  // `target:` form is left to the token scan, so `g` has no arity there.
  const Case cases[] = {
      {"vec![make(); n]", {"make make(..) kind=0 line=1 arity=0 macro=vec"}},
      {"vec![a(1), b(2)]",
       {"a a(..) kind=0 line=1 arity=1 macro=vec", "b b(..) kind=0 line=1 arity=1 macro=vec"}},
      {"matches!(c(), 'a'..='z' | '_')", {"c c(..) kind=0 line=1 arity=0 macro=matches"}},
      {"matches!(v(), Some(_) if ok(1))",
       {"v v(..) kind=0 line=1 arity=0 macro=matches",
        "ok ok(..) kind=0 line=1 arity=1 macro=matches"}},
      // Without a comma the arguments are no match: the token scan.
      {"matches!(x(1))", {"x x(..) kind=0 line=1"}},
      {"info!(?req(), status = %code(), \"sent\")",
       {"req req(..) kind=0 line=1 arity=0 macro=info",
        "code code(..) kind=0 line=1 arity=0 macro=info"}},
      // A try operator is no field sigil.
      {"info!(\"{}\", f()?)", {"f f(..) kind=0 line=1 arity=0 macro=info"}},
      {"info!(target: \"net\", \"{}\", g(1))", {"g g(..) kind=0 line=1"}},
      {"write!(out, \"{}\", h(1))", {"h h(..) kind=0 line=1 arity=1 macro=write"}},
      {"assert_eq!{k(1), 2}", {"k k(..) kind=0 line=1 arity=1 macro=assert_eq"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(macro_calls(std::string("fn f() { ") + c.body + " }"), c.calls) << c.body;
  }
}

TEST(RustMacros, ArgumentsThatDoNotParseAreLoggedAndScanned) {
  // The capture has to exist before the extraction runs, at trace level for this target. One text
  // holds both outcomes: `target:` does not parse as an expression, while `a.len()` does.
  log::LogCapture capture("tolv_symbols::rust=trace");
  (void)calls_of("fn f() { info!(target: \"net\", \"x\"); println!(\"{}\", a.len()) }");
  EXPECT_TRUE(capture.contains("macro arguments are not plain expressions path=\"src/a.rs\" "
                               "macro_name=\"info\""))
      << capture.text();
  EXPECT_TRUE(capture.contains("std macro arguments scanned as expressions path=\"src/a.rs\" "
                               "macro_name=\"println\""))
      << capture.text();
}

TEST(RustMacros, TokenTreesNearTheFileStartAreScanned) {
  // Only reachable from the scan itself: a body's macro always starts further in.
  for (const char* text : {"vec![f(1)]", "matches!(f(1), _)", "ab!(f(1))"}) {
    // The invocation is parsed with no function around it, so its bracket opens at byte 4, 8 or 3
    // of the text.
    const ParseOutput output = rust_adapter().parse(text, languages::ParseOptions{});
    ASSERT_TRUE(output.as_tree());
    RustWalkCtx ctx("src/a.rs", text, {});
    std::optional<TSNode> invocation =
        find_node_at(output.as_tree()->root_node(), "macro_invocation", 0);
    ASSERT_TRUE(invocation) << text;
    // Called directly, the scan gives bare records even for `vec` and `matches`, hence the checks
    // for no macro name and no arity.
    scan_macro_arguments(ctx, *invocation, 0);
    ASSERT_EQ(ctx.call_records.size(), 1u) << text;
    EXPECT_FALSE(ctx.call_records[0].enclosing_macro) << text;
    EXPECT_FALSE(ctx.call_records[0].arity) << text;
  }
}

TEST(RustMacros, ReparsedArgumentsGiveOrderedRecordsWithScopedLocals) {
  struct Case {
    const char* code;
    Lines calls;
  };
  // An outer call comes before the calls in its receiver, and those before the calls in its
  // arguments: `count`, `map`, `iter`, then `name` from the closure. A line that starts with a
  // space has an empty name: the callee is a local, such as the closure's `x` in `x(1)` or the
  // nested function `helper`, and only the callee text is kept.
  const Case cases[] = {
      {"println!(\"{}\", items.iter().map(|x| x.name()).count())",
       {"count items.iter().map(|x| x.name()).count(..) kind=1 line=1 arity=0 macro=println "
        "receiver=17",
        "map items.iter().map(..) kind=1 line=1 arity=1 macro=println receiver=17",
        "iter items.iter(..) kind=1 line=1 arity=0 macro=println receiver=17",
        "name x.name(..) kind=1 line=1 arity=0 macro=println receiver=17"}},
      // `x` is a local inside the closure only.
      {"println!(\"{} {}\", v.map(|x| x(1)), x(2))",
       {"map v.map(..) kind=1 line=1 arity=1 macro=println receiver=17",
        " x(..) kind=0 line=1 arity=1 macro=println",
        "x x(..) kind=0 line=1 arity=1 macro=println"}},
      {"assert!(check(a))", {"check check(..) kind=0 line=1 arity=1 macro=assert"}},
      {"assert!(Point(1, 2) == p)", {}},
      {"let f = |v| v + 1; println!(\"{}\", f(2))", {" f(..) kind=0 line=1 arity=1 macro=println"}},
      {"fn helper() {} println!(\"{}\", helper())",
       {" helper(..) kind=0 line=1 arity=0 macro=println"}},
      // `n` lives to the block's end; the value is walked before the name exists.
      {"vec![{ let n = len(); n() }, n()]",
       {"len len(..) kind=0 line=1 arity=0 macro=vec", " n(..) kind=0 line=1 arity=0 macro=vec",
        "n n(..) kind=0 line=1 arity=0 macro=vec"}},
      {"vec![{ let n = n(); n }]", {"n n(..) kind=0 line=1 arity=0 macro=vec"}},
      {"println!(\"{}\", if let Some(y) = o { y() } else { y() })",
       {" y(..) kind=0 line=1 arity=0 macro=println", "y y(..) kind=0 line=1 arity=0 macro=println"}},
      {"println!(\"{}\", { for k in ks { k(); } k() })",
       {" k(..) kind=0 line=1 arity=0 macro=println", "k k(..) kind=0 line=1 arity=0 macro=println"}},
      // A nested macro is the scan's: re-parsed again, named by itself.
      {"println!(\"{}\", format!(\"{}\", f(x)))", {"f f(..) kind=0 line=1 arity=1 macro=format"}},
      {"println!(\"{}\", other!(g(x)))", {"g g(..) kind=0 line=1"}},
      {"println!(\"{}\", crate::util::log(y), T::new())",
       {"log crate::util::log(..) kind=0 line=1 arity=1 qualifier=util macro=println path=crate "
        "path=util",
        "new T::new(..) kind=0 line=1 arity=0 qualifier=T macro=println path=T"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(macro_calls(std::string("fn f() { ") + c.code + " }"), c.calls) << c.code;
  }
}

TEST(RustMacros, MatchArmsInArgumentsTypeTheirNames) {
  // The type of `r` is declared outside the macro and has to reach the re-parsed arguments. There
  // `Some(v)` makes `v` an unwrapped value, while nothing gives `e` a type, so its receiver is
  // unknown.
  const std::vector<CallRecord> calls = calls_of(
      "fn f() { let r: Option<String> = None;\n"
      "  format!(\"{}\", match r { Some(v) => v.len(), None => e.code() }) }");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].name, "len");
  ASSERT_TRUE(calls[0].receiver);
  EXPECT_EQ(calls[0].receiver->kind(), LocalType::Kind::Unwrapped);
  EXPECT_EQ(calls[1].name, "code");
  ASSERT_TRUE(calls[1].receiver);
  EXPECT_EQ(calls[1].receiver->kind(), LocalType::Kind::Unknown);
}

TEST(RustMacros, TokenScanFindsNamePatterns) {
  // The scan sees tokens, not paths: from `crate::util::log` it keeps just the nearest segment
  // `util` as the qualifier and records no path. `Point(1, 2)` gives no record.
  EXPECT_EQ(macro_calls("fn f() { my_macro!(self.save(x), Vec::<u8>::new(), Point(1, 2), "
                        "crate::util::log(y)) }"),
            (Lines{"save .save(..) kind=1 line=1 receiver=17",
                   "new Vec::new(..) kind=0 line=1 qualifier=Vec",
                   "log util::log(..) kind=0 line=1 qualifier=util"}));
  // A group is finished before the groups nested in it, so `c` comes before `b` although `b`
  // stands earlier in the text.
  EXPECT_EQ(macro_calls("fn f() { m!(a(b(1)), c(2)) }"),
            (Lines{"a a(..) kind=0 line=1", "c c(..) kind=0 line=1", "b b(..) kind=0 line=1"}));
  // A qualifier's generic arguments are looked through up to a bound.
  std::string near = "fn f() { m!(A::<";
  std::string far = near;
  // Each round adds two tokens, `B` and a comma, so `near` has 200 tokens between the angle
  // brackets and `far` has 400. The bound lies between the two; past it the call is still recorded
  // but loses its qualifier.
  for (int i = 0; i < 100; ++i) near += "B,";
  for (int i = 0; i < 200; ++i) far += "B,";
  near += ">::g(1)) }";
  far += ">::g(1)) }";
  EXPECT_EQ(macro_calls(near), (Lines{"g A::g(..) kind=0 line=1 qualifier=A"}));
  EXPECT_EQ(macro_calls(far), (Lines{"g g(..) kind=0 line=1"}));
}

TEST(RustMacros, TokenScanOfManyClosingAngles) {
  std::string text = "fn f() { m!(";
  // Each `>` before `::f` invites a search back for a `<` that is nowhere in the text. Without a
  // bound, 4000 such searches over ever more tokens would take quadratic time.
  for (int i = 0; i < 4000; ++i) text += ">::f() ";
  text += ") }";
  const std::vector<CallRecord> calls = calls_of(text);
  ASSERT_EQ(calls.size(), 4000u);
  // The last call has the most tokens before it and still must not find a qualifier.
  EXPECT_FALSE(calls.back().qualifier);
}

TEST(RustMacros, LinesAreTheFilesInBothReparseForms) {
  const std::string text =
      "\n\n\n// x\nfn f() {\n  println!(\"{}\",\n    g(1), format!(\"{}\",\n h(2)), "
      "m!(\nk(3)));\n}\n";
  const Lines expected{"g g(..) kind=0 line=7 arity=1 macro=println",
                       "h h(..) kind=0 line=8 arity=1 macro=format", "k k(..) kind=0 line=9"};
  EXPECT_EQ(macro_calls(text), expected);
  // Set after the first comparison, this lasts to the end of the test, so the same text is read
  // once in each form.
  FullLength full;
  EXPECT_EQ(macro_calls(text), expected);
}

TEST(RustMacros, CallsInMacrosBelowTheDepthLimitAreFound) {
  std::string text = "fn f() { ";
  // The 200 nested blocks put both macros past the depth at which the walk collapses code, and
  // their calls must be recorded all the same.
  for (int i = 0; i < 200; ++i) text += "{ ";
  text += "println!(\"{}\", g(1)); m!(h(2));";
  for (int i = 0; i < 200; ++i) text += " }";
  text += " }";
  // The collapse takes the last statement first.
  EXPECT_EQ(macro_calls(text),
            (Lines{"h h(..) kind=0 line=1", "g g(..) kind=0 line=1 arity=1 macro=println"}));
}

// Snippets whose records must not depend on how the re-parsed text is laid out.
const char* const kSnippets[] = {
    "println!(\"{}\", items.iter().map(|x| x.name()).count())",
    "vec![make(); n]",
    "vec![{ let n = len(); n * 2 }, n.f()]",
    "matches!(c.kind(), 'a'..='z' | '_')",
    "matches!(x)",
    "info!(?req, status = %code.get(), \"sent\")",
    "info!(target: \"net\", \"x {}\", y.z())",
    "debug!(\"{:?}\",\n  self.items.iter().filter(|i| i.ok()).collect::<Vec<_>>())",
    "assert_eq!(a.len(), b.len(), \"{}\", c.d())",
    "format!(\"{}\", match r { Ok(v) => v.len(), Err(e) => e.code() })",
    "println!(\"{}\", format!(\"{}\", f(x)), vec![g(); 2])",
    "println!(\"{}\", if let Some(y) = o { y.a() } else { b() })",
    "write!(f, \"{}\", { for k in ks { k.go(); } 1 })",
    "eprintln!(\"{}\", |a: &str| a.len())",
    "panic!(\"{}\", T::new().x(), <T as U>::y())",
    "dbg!(a(b(c(d()))))",
    "unreachable!(\"{}\", while let Some(q) = it.next() { q.r(); })",
    "todo!()",
    "assert!(m!(x(1)) && n(2))",
    "println!(\"{}\", \"é\".len(), 'ü')",
    "vec![1; ]",
    "println!(\"{}\", a b)",
};

// Puts all the snippets into one function, each as a statement followed by a blank line, so that
// later macros start at growing offsets and lines.
std::string joined_snippets() {
  std::string text = "fn f() {\n";
  for (const char* s : kSnippets) text += std::string("  ") + s + ";\n\n";
  return text + "}\n";
}

TEST(RustMacros, CompactReparseGivesTheFullLengthRecords) {
  std::vector<std::string> texts;
  for (const char* s : kSnippets) texts.push_back(std::string("fn f() {\n ") + s + "\n}\n");
  texts.push_back(joined_snippets());
  // The leading newlines shift all the lines, and the outer function turns the snippets' own
  // function into a nested one.
  texts.push_back("\n\n\n\n\n\n\n\nfn f() { " + joined_snippets() + " }");
  for (const std::string& text : texts) {
    const std::vector<CallRecord> compact = calls_of(text);
    std::vector<CallRecord> full;
    {
      // The inner block ends this mode before the next text is read, so the next `compact` list
      // really comes from the compact form.
      FullLength mode;
      full = calls_of(text);
    }
    // The sizes must match before both lists are read by one index.
    ASSERT_EQ(compact.size(), full.size()) << text;
    for (std::size_t i = 0; i < compact.size(); ++i) {
      EXPECT_EQ(show_call(compact[i]), show_call(full[i])) << text;
      // show_call prints just the receiver's kind, so whole receivers are compared separately.
      EXPECT_EQ(compact[i].receiver, full[i].receiver) << text;
    }
  }
}

TEST(RustMacros, NestedReparsesStopAtTheNestingBound) {
  // Nine nested standard macros: the ninth is scanned as tokens.
  std::string text = "fn f() { ";
  for (int i = 0; i < 9; ++i) text += "format!(\"{}\", ";
  text += "deep(1)";
  for (int i = 0; i < 9; ++i) text += ")";
  text += " }";
  // No arity and no macro name: the innermost `format!` was read as tokens. The eight-deep text
  // below sits exactly at the bound and still gets both.
  EXPECT_EQ(macro_calls(text), (Lines{"deep deep(..) kind=0 line=1"}));
  std::string eight = "fn f() { ";
  for (int i = 0; i < 8; ++i) eight += "format!(\"{}\", ";
  eight += "deep(1)";
  for (int i = 0; i < 8; ++i) eight += ")";
  eight += " }";
  EXPECT_EQ(macro_calls(eight), (Lines{"deep deep(..) kind=0 line=1 arity=1 macro=format"}));
}

TEST(RustMacros, ReparsedBytesAreBoundedPerFile) {
  // Eight nested macros over long arguments would re-parse four and a half times the
  // file: the inner ones are scanned once the file's share is spent.
  std::string filler;
  // One filler is 256 times 8 bytes, 2048 in all. The outermost macro's arguments hold eight
  // fillers, the next one's seven, and so on down to one: 36 fillers to re-parse against 8 in the
  // file, which is the factor of 4.5.
  for (int i = 0; i < 256; ++i) filler += "a.b(1), ";
  std::string text = "fn f() { ";
  for (int i = 0; i < 8; ++i) text += "println!(\"{}\", " + filler;
  text += "deep(1)";
  for (int i = 0; i < 8; ++i) text += ")";
  text += " }";
  const std::vector<CallRecord> calls = calls_of(text);
  std::size_t deep = 0;
  for (const CallRecord& c : calls) {
    // The filler's own `b` calls are passed over, and their number is not checked.
    if (c.name != "deep") continue;
    ++deep;
    // The call is still found once the share is spent, but by the token scan.
    EXPECT_FALSE(c.enclosing_macro);
  }
  EXPECT_EQ(deep, 1u);
  // Without the bound the innermost macro is re-parsed.
  FullLength full;
  // The full-length form also lifts the per-file bound, so the same text now gives `deep` with its
  // macro name.
  const std::vector<CallRecord> unbounded = calls_of(text);
  EXPECT_EQ(std::count_if(unbounded.begin(), unbounded.end(),
                          [](const CallRecord& c) {
                            return c.name == "deep" && c.enclosing_macro == "println";
                          }),
            1);
}

TEST(RustMacros, DeepArgumentsNeedNoCallStack) {
  std::string text = "fn f() { println!(\"{}\", ";
  // A walk that used a stack frame for each parenthesis would need 3000 of them, and the three
  // closures after them nest once more inside each other.
  for (int i = 0; i < 3000; ++i) text += "(";
  text += "g(1)";
  for (int i = 0; i < 3000; ++i) text += ")";
  text += ", |a| |b| |c| a.x()); }";
  on_small_stack([&] {
    const std::vector<CallRecord> calls = calls_of(text);
    // A failed ASSERT returns from this lambda only, which is enough to guard the two index reads
    // below.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].name, "g");
    EXPECT_EQ(calls[1].name, "x");
  });
}

}  // namespace
}  // namespace tolv::symbols::rust
