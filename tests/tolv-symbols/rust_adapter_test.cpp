/*
 * Exercises the Rust adapter from syntax tree to finished extraction: node kinds, module paths,
 * term shapes, units, imports, references, the depth limit and the status of broken code. Most
 * tests pass a short snippet through extract with a path and a set of item handlers, then compare
 * canonical prints or records flattened to strings. The path decides what self and super resolve
 * to, and the handlers decide whether items become units or stay plain syntax. The expected prints
 * are exact, so a change in how terms are built or printed shows up in these tables.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "rust_test_support.hpp"
#include "tolv/languages/language.hpp"
#include "tolv/log/receiver.hpp"
#include "tolv/symbols/fold.hpp"

namespace tolv::symbols::rust {
namespace {

using namespace testing;

// The unit nodes of the term, in pre-order.
std::vector<ir::NodeId> units(const FileExtraction& x) {
  std::vector<ir::NodeId> out;
  // Declared nodes can be of other kinds, hence the filter on the op. The file unit passes it too,
  // so index 0 is the file and the first item of a snippet is at index 1.
  for (const auto& [loc, node] : x.term.declared_nodes()) {
    if (x.term.node(node).kind().is_op(ir::Op::Unit)) out.push_back(node);
  }
  return out;
}

std::string attr(const FileExtraction& x, ir::NodeId node, std::string_view key) {
  auto v = ir::attr_string(x.term.node(node).attributes(), key);
  return v ? std::string(*v) : "<none>";
}

TEST(RustAdapter, IdentityFidelityAndCapabilities) {
  const LanguageAdapter& a = rust_adapter();
  EXPECT_EQ(a.name(), "rust");
  EXPECT_EQ(a.fidelity().text(), "F3");
  // Pairs of atom and precision, in the adapter's own order and not sorted: 5 stands before 4.
  const Capabilities expected = {{0, 3}, {1, 4}, {2, 6}, {5, 7}, {4, 7}, {7, 8}};
  EXPECT_EQ(a.capabilities(), expected);
  // The expected version is computed from the grammar's fingerprint instead of being written out,
  // so it follows a change of grammar.
  EXPECT_EQ(a.version(),
            "tolv-symbols/v15/" + languages::grammar_fingerprint(languages::LanguageId::Rust));
  EXPECT_EQ(a.version().find("0.24.2"), std::string::npos);

  // Input without a syntax tree is not an error of the call: extract still returns a value, and
  // the failure is told by the status inside it. This holds both for plain text and for no source.
  const SourceInfo info{"src/a.rs", kZeroDigest, 3};
  auto text = a.extract(ParseOutput::text(std::make_shared<const std::string>("abc")), info);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->file_symbols.status, ExtractStatus::failed("grammar unavailable"));
  auto none = a.extract(ParseOutput::no_source(), info);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->file_symbols.status, ExtractStatus::failed("grammar unavailable"));
}

// The symbol table answers as comparing the kind text would, for every node of code
// that holds most kinds, an error and a missing token.
TEST(RustKinds, SymbolTableAgreesWithKindTexts) {
  struct Row {
    const char* name;
    RustKind kind;
  };
  // Kinds that have an enumerator of their own; a kind text missing from this list must map to
  // Other. A new row also needs matching code in src, because each row must be met during the
  // walk.
  const Row rows[] = {
      {"line_comment", RustKind::LineComment},
      {"block_comment", RustKind::BlockComment},
      {"self", RustKind::Self},
      {"identifier", RustKind::Identifier},
      {"scoped_identifier", RustKind::ScopedIdentifier},
      {"macro_invocation", RustKind::MacroInvocation},
      {"call_expression", RustKind::CallExpression},
      {"block", RustKind::Block},
      {"if_expression", RustKind::IfExpression},
      {"while_expression", RustKind::WhileExpression},
      {"let_condition", RustKind::LetCondition},
      {"for_expression", RustKind::ForExpression},
      {"match_expression", RustKind::MatchExpression},
      {"closure_expression", RustKind::ClosureExpression},
      {"unsafe_block", RustKind::UnsafeBlock},
      {"function_item", RustKind::FunctionItem},
      {"use_declaration", RustKind::UseDeclaration},
      {"token_tree", RustKind::TokenTree},
      {"attribute", RustKind::Attribute},
      {"attribute_item", RustKind::AttributeItem},
      {"inner_attribute_item", RustKind::InnerAttributeItem},
      {"impl_item", RustKind::ImplItem},
      {"trait_item", RustKind::TraitItem},
      {"macro_definition", RustKind::MacroDefinition},
      {"const_item", RustKind::ConstItem},
      {"static_item", RustKind::StaticItem},
      {",", RustKind::Comma},
      {"{", RustKind::OpenBrace},
      {"}", RustKind::CloseBrace},
  };
  // Kinds that count as type-like although their text does not contain "type"; the walk below adds
  // those that do.
  const char* const type_like[] = {"label",
                                   "lifetime",
                                   "attribute",
                                   "token_tree",
                                   "where_clause",
                                   "trait_bounds",
                                   "attribute_item",
                                   "visibility_modifier",
                                   "inner_attribute_item"};
  const std::string src =
      "#![allow(x)]\n//! d\nuse a::{b, c};\n#[derive(Debug)]\nstruct S<'a, T: Clone> "
      "where T: Copy { f: &'a T }\nimpl<T> Tr for S<T> { const K: u8 = 1; fn m(&self) -> u8 "
      "{ 'l: loop { break 'l; } } }\ntrait Tr {}\nmacro_rules! m { () => {} }\nstatic X: u8 "
      "= 0;\nfn f(x: u32) { /* b */ let v = x as u64; if let Some(y) = g() { h(y) } while x > "
      "0 {} for i in 0..3 {} match x { _ => {} } let c = |z| z; unsafe { p() }; fn inner() {} "
      "println!(\"{}\", v); a::b(); self.q(); }\nfn broken( { let a = 1 let b = ; }\n";
  auto tree = languages::parse_source(languages::LanguageId::Rust, src, {});
  ASSERT_TRUE(tree);
  std::set<std::string> seen;
  // An explicit stack replaces recursion. The order of visits does not matter, since each node is
  // checked by itself. Children are taken with ts_node_child, which includes unnamed tokens;
  // otherwise the rows for the comma and the braces would not be reached.
  std::vector<TSNode> stack{tree->root_node()};
  while (!stack.empty()) {
    const TSNode n = stack.back();
    stack.pop_back();
    const char* text = ts_node_type(n);
    seen.insert(text);
    RustKind want = RustKind::Other;
    for (const Row& r : rows) {
      if (std::strcmp(text, r.name) == 0) want = r.kind;
    }
    // The substring test takes in kinds such as primitive_type. It would also take
    // type_cast_expression, the node for x as u64, which is an expression and so is excluded by
    // name.
    bool want_type_like =
        std::strstr(text, "type") != nullptr && std::strcmp(text, "type_cast_expression") != 0;
    for (const char* k : type_like) want_type_like = want_type_like || std::strcmp(text, k) == 0;
    const RustKindInfo got = rust_kind_info(n);
    EXPECT_EQ(got.kind, want) << text;
    EXPECT_EQ(got.type_like, want_type_like) << text;
    for (std::uint32_t i = 0; i < ts_node_child_count(n); ++i) stack.push_back(ts_node_child(n, i));
  }
  // Without these checks a kind that src no longer produces would pass unnoticed, as the loop
  // compares only the nodes it meets.
  for (const Row& r : rows) EXPECT_TRUE(seen.count(r.name)) << r.name;
  for (const char* k : {"ERROR", "type_cast_expression", "primitive_type", "lifetime"})
    EXPECT_TRUE(seen.count(k)) << k;
  // A zeroed TSNode is tree-sitter's null node; it must give Other like an unlisted kind.
  EXPECT_EQ(rust_kind(TSNode{}), RustKind::Other);
}

TEST(RustModulePath, FollowsTheSourceDirectory) {
  struct Case {
    const char* path;
    std::vector<std::string> expected;
  };
  // Directories up to and including src are dropped: crates/app/src/net/tcp.rs gives net, tcp.
  // Without a src directory the whole path counts, and a file that is itself named src keeps its
  // name. A mod.rs stands for its directory. lib.rs and main.rs vanish only at the top, so
  // src/x/lib.rs keeps lib and src/bin/main.rs keeps main. Only the last extension is cut, so
  // a.b.rs gives a.b.
  const Case cases[] = {
      {"crates/app/src/net/tcp.rs", {"net", "tcp"}},
      {"src/net/mod.rs", {"net"}},
      {"src/lib.rs", {}},
      {"src/main.rs", {}},
      {"src/bin/main.rs", {"bin", "main"}},
      {"build.rs", {"build"}},
      {"tests/it.rs", {"tests", "it"}},
      {"src/a.b.rs", {"a.b"}},
      {"src/lib/mod.rs", {"lib"}},
      {"lib.rs", {}},
      {"src/x/lib.rs", {"x", "lib"}},
      {"a/b/c.rs", {"a", "b", "c"}},
      {"src", {"src"}},
      {"a//src/b.rs", {"b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(module_path_of(c.path), c.expected) << c.path;
}

// Snippet, the canonical print of each child of the file unit, and the status; shapes
// taken from real parses. Modules, impls and functions are folded by the small test
// handlers.
TEST(RustExtraction, TermShapesAndStatuses) {
  struct Case {
    const char* text;
    const char* print;
    const char* status;
  };
  // Some rules these rows pin down: adjacent doc lines merge into one doc attribute, but a plain
  // comment after a doc line leaves both as comments. An outer attribute on a function prints
  // twice, on the unit and in its signature group, while one with no item after it stays a
  // rust.attribute_item. A function nested in a body becomes a bound anonymous function, not a
  // unit. Broken code leaves a hole, named parse-error for text that does not fit and missing for
  // an absent token.
  const Case cases[] = {
      {"", "", "Complete"},
      {"/// a\n// b\nfn f() {}\n",
       "(unit \"function\" \"impl\" @rust name=\"f\" (comment \"/// a\\n\") (comment \"// b\") "
       "(group \"sequence\" (lit \"fn\" \"fn\") (rust.parameters (lit \"(\" \"(\") (lit \")\" "
       "\")\"))) (group \"sequence\"))\n",
       "Complete"},
      {"fn f() {}\n//! crate doc\n",
       "(attr \"doc\" @rust (lit \"str\" \"crate doc\"))\n(unit \"function\" \"impl\" @rust "
       "name=\"f\" "
       "(group \"sequence\" (lit \"fn\" \"fn\") (rust.parameters (lit \"(\" \"(\") (lit \")\" "
       "\")\"))) (group \"sequence\"))\n",
       "Complete"},
      {"impl A {\n    //! no\n    fn f() {}\n}\n",
       "(unit \"impl\" \"impl\" @rust name=\"A\" q=\"impl\" (group \"sequence\" (lit \"impl\" "
       "\"impl\") (lit \"type_identifier\" \"A\")) (unit \"method\" \"impl\" name=\"f\" (comment "
       "\"//! no\\n\") (group \"sequence\" (lit \"fn\" \"fn\") (rust.parameters (lit \"(\" \"(\") "
       "(lit \")\" \")\"))) (group \"sequence\")))\n",
       "Complete"},
      {"#![allow(dead_code)]\nfn f() {}\n",
       "(attr \"allow\" @rust (lit \"(\" \"(\") (lit \"identifier\" \"dead_code\") (lit \")\" "
       "\")\"))\n(unit \"function\" \"impl\" @rust name=\"f\" (group \"sequence\" (lit \"fn\" "
       "\"fn\") (rust.parameters (lit \"(\" \"(\") (lit \")\" \")\"))) (group \"sequence\"))\n",
       "Complete"},
      {"#[cfg(test)] use x;\n", "(rust.use @rust (lit \"use-path\" \"x as x\"))\n", "Complete"},
      {"fn f() {}\n#[trailing]\n",
       "(unit \"function\" \"impl\" @rust name=\"f\" (group \"sequence\" (lit \"fn\" \"fn\") "
       "(rust.parameters "
       "(lit \"(\" \"(\") (lit \")\" \")\"))) (group \"sequence\"))\n(rust.attribute_item @rust "
       "(lit \"#\" \"#\") (lit \"[\" \"[\") (rust.attribute (lit \"identifier\" \"trailing\")) "
       "(lit \"]\" \"]\"))\n",
       "Complete"},
      {"#[inline]\nfn f() {}\n",
       "(unit \"function\" \"impl\" @rust name=\"f\" (attr \"inline\") (group \"sequence\" (attr "
       "\"inline\") (lit \"fn\" \"fn\") (rust.parameters (lit \"(\" \"(\") (lit \")\" \")\"))) "
       "(group \"sequence\"))\n",
       "Complete"},
      {"/// A\n/// B\nfn f() {}\n",
       "(unit \"function\" \"impl\" @rust name=\"f\" (attr \"doc\" (lit \"str\" \"A\\nB\")) (group "
       "\"sequence\" (lit \"fn\" \"fn\") (rust.parameters (lit \"(\" \"(\") (lit \")\" \")\"))) "
       "(group \"sequence\"))\n",
       "Complete"},
      {"/**   two   words  */\nfn f() {}\n",
       "(unit \"function\" \"impl\" @rust name=\"f\" (attr \"doc\" (lit \"str\" \"two words\")) "
       "(group \"sequence\" (lit \"fn\" \"fn\") (rust.parameters (lit \"(\" \"(\") (lit \")\" "
       "\")\"))) (group \"sequence\"))\n",
       "Complete"},
      {"mod m {\n    /*! x */\n}\n",
       "(unit \"module\" \"impl\" @rust name=\"m\" (group \"sequence\" (lit \"mod\" \"mod\")) "
       "(attr \"doc\" (lit \"str\" \"\")))\n",
       "Complete"},
      {"#[derive(Debug, Clone)]\nfn f() {}\n",
       "(unit \"function\" \"impl\" @rust name=\"f\" (attr \"derive\" (lit \"(\" \"(\") (lit "
       "\"identifier\" "
       "\"Debug\") (lit \",\" \",\") (lit \"identifier\" \"Clone\") (lit \")\" \")\")) (group "
       "\"sequence\" (attr \"derive\" (lit \"(\" \"(\") (lit \"identifier\" \"Debug\") (lit \",\" "
       "\",\") (lit \"identifier\" \"Clone\") (lit \")\" \")\")) (lit \"fn\" \"fn\") "
       "(rust.parameters "
       "(lit \"(\" \"(\") (lit \")\" \")\"))) (group \"sequence\"))\n",
       "Complete"},
      {"#[a] // note\nfn f() {}\n",
       "(unit \"function\" \"impl\" @rust name=\"f\" (attr \"a\") (comment \"// note\") (group "
       "\"sequence\" (attr \"a\") (lit \"fn\" \"fn\") (rust.parameters (lit \"(\" \"(\") (lit "
       "\")\" \")\"))) (group \"sequence\"))\n",
       "Complete"},
      {"use a::{self, b::C as D, e::*};\n",
       "(rust.use @rust (lit \"use-path\" \"a as a\") (lit \"use-path\" \"a::b::C as D\") (lit "
       "\"use-path\" \"a::e::* as *\"))\n",
       "Complete"},
      {"use ::std::fmt;\npub use a::b;\npub(crate) use c::d;\n",
       "(rust.use @rust (lit \"use-path\" \"std::fmt as fmt\"))\n(rust.use @rust (lit \"use-path\" "
       "\"a::b as b\") (lit \"visibility\" \"pub\"))\n(rust.use @rust (lit \"use-path\" \"c::d as "
       "d\"))\n",
       "Complete"},
      {"fn f() { x as u64; }\n",
       "(unit \"function\" \"impl\" @rust name=\"f\" (group \"sequence\" (lit \"fn\" \"fn\") "
       "(rust.parameters "
       "(lit \"(\" \"(\") (lit \")\" \")\"))) (group \"sequence\" (rust.expression_statement "
       "(rust.type_cast_expression "
       "(ref \"x\") (lit \"as\" \"as\") (lit \"primitive_type\" \"u64\")) (lit \";\" \";\"))))\n",
       "Complete"},
      {"fn f() { foo; Foo; \xC3\x9C"
       "n\xC3\xAF"
       "code; self; a::b::c; Ordering::Less; }\n",
       "(unit \"function\" \"impl\" @rust name=\"f\" (group \"sequence\" (lit \"fn\" \"fn\") "
       "(rust.parameters "
       "(lit \"(\" \"(\") (lit \")\" \")\"))) (group \"sequence\" (rust.expression_statement (ref "
       "\"foo\") (lit \";\" \";\")) (rust.expression_statement (ref \"Foo\") (lit \";\" \";\")) "
       "(rust.expression_statement (ref \"\\u{dc}n\\u{ef}code\") (lit \";\" \";\")) "
       "(rust.expression_statement "
       "(ref \"self\") (lit \";\" \";\")) (rust.expression_statement (ref \"a::b::c\") (lit \";\" "
       "\";\")) (rust.expression_statement (ref \"Ordering::Less\") (lit \";\" \";\"))))\n",
       "Complete"},
      {"fn f() { unsafe { g() } }\n",
       "(unit \"function\" \"impl\" @rust name=\"f\" (group \"sequence\" (lit \"fn\" \"fn\") "
       "(rust.parameters "
       "(lit \"(\" \"(\") (lit \")\" \")\"))) (group \"sequence\" (rust.expression_statement "
       "(region "
       "\"unsafe\" (lit \"unsafe\" \"unsafe\") (group \"sequence\" (apply \"call\" (ref "
       "\"g\")))))))\n",
       "Complete"},
      {"fn f() { fn inner(a: u8) -> u8 { a } }\n",
       "(unit \"function\" \"impl\" @rust name=\"f\" (group \"sequence\" (lit \"fn\" \"fn\") "
       "(rust.parameters "
       "(lit \"(\" \"(\") (lit \")\" \")\"))) (group \"sequence\" (bind \"item\" \"\" \\1 (group "
       "\"sequence\") (anon \"fn\" (lit \"fn\" \"fn\") (rust.parameters (lit \"(\" \"(\") "
       "(rust.parameter "
       "(lit \"identifier\" \"a\") (lit \":\" \":\") (lit \"primitive_type\" \"u8\")) (lit \")\" "
       "\")\")) (lit \"->\" \"->\") (lit \"primitive_type\" \"u8\") (group \"sequence\" (ref "
       "\"a\"))))))\n",
       "Complete"},
      {"fn f( {\n", "(hole \"parse-error\" @rust)\n", "Partial { holes: 1 }"},
      {"impl A { fn f() {}\n",
       "(unit \"impl\" \"impl\" @rust name=\"A\" q=\"impl\" (group \"sequence\" (lit \"impl\" "
       "\"impl\") (lit \"type_identifier\" \"A\")) (unit \"method\" \"impl\" name=\"f\" (group "
       "\"sequence\" (lit \"fn\" \"fn\") (rust.parameters (lit \"(\" \"(\") (lit \")\" \")\"))) "
       "(group \"sequence\")) (hole \"missing\"))\n",
       "Partial { holes: 1 }"},
      {"use a::{b c};\n",
       "(rust.use @rust (lit \"use-path\" \"a::b as b\") (hole \"parse-error\"))\n",
       "Partial { holes: 1 }"},
      {"#[cfg(all(unix,))]\n#[x(=)]\nfn f() {}\n",
       "(unit \"function\" \"impl\" @rust name=\"f\" (attr \"cfg\" (lit \"(\" \"(\") (lit "
       "\"identifier\" "
       "\"all\") (lit \"(\" \"(\") (lit \"identifier\" \"unix\") (lit \",\" \",\") (lit \")\" "
       "\")\") (lit \")\" \")\")) (attr \"x\" (lit \"(\" \"(\") (lit \"=\" \"=\") (lit \")\" "
       "\")\")) "
       "(group \"sequence\" (attr \"cfg\" (lit \"(\" \"(\") (lit \"identifier\" \"all\") (lit "
       "\"(\" \"(\") (lit \"identifier\" \"unix\") (lit \",\" \",\") (lit \")\" \")\") (lit \")\" "
       "\")\")) (attr \"x\" (lit \"(\" \"(\") (lit \"=\" \"=\") (lit \")\" \")\")) (lit \"fn\" "
       "\"fn\") (rust.parameters (lit \"(\" \"(\") (lit \")\" \")\"))) (group \"sequence\"))\n",
       "Complete"},
      {"foo!();\nextern crate core;\n",
       "(rust.expression_statement @rust (phase \"macro\" (group \"sequence\" (lit \"identifier\" "
       "\"foo\") (lit \"!\" \"!\") (lit \"(\" \"(\") (lit \")\" \")\"))) (lit \";\" "
       "\";\"))\n(rust.extern_crate_declaration @rust (lit \"extern\" \"extern\") (lit \"crate\" "
       "\"crate\") (lit \"identifier\" \"core\") (lit \";\" \";\"))\n",
       "Complete"},
  };
  for (const Case& c : cases) {
    const FileExtraction x = must(extract(c.text, "src/x/y.rs", test_handlers()));
    EXPECT_EQ(print_children(x), c.print) << c.text;
    // The debug text includes the number of holes, so a second hole from the same error would fail
    // the row too.
    EXPECT_EQ(x.file_symbols.status.debug(), c.status) << c.text;
    EXPECT_EQ(x.file_symbols.fidelity.text(), "F3");
    EXPECT_EQ(x.file_symbols.language, "rust");
  }
}

TEST(RustUnits, DocLinesLoseTheWhiteSpaceAroundThem) {
  struct Case {
    const char* doc;
    const char* text;  // as printed
  };
  const Case cases[] = {
      {"///  a b.", "a b."},
      {"/// a  ", "a"},
      {"/// a\t\r", "a"},
      {"/// \xc3\xa9", "\\u{e9}"},
      {"/// a\xc2\xa0", "a"},  // NO-BREAK SPACE
      {"/// a\xe3\x80\x80", "a"},  // IDEOGRAPHIC SPACE
      {"/// a\xc2\xa0" "b", "a\\u{a0}b"},
      {"///", ""},
  };
  for (const Case& c : cases) {
    const std::string text = std::string(c.doc) + "\nfn f() {}\n";
    const FileExtraction x = must(extract(text, "src/x/y.rs", test_handlers()));
    // The search text includes the closing quote and parentheses, so a trailing space left in the
    // doc text makes it fail.
    const std::string want = "(attr \"doc\" (lit \"str\" \"" + std::string(c.text) + "\"))";
    EXPECT_NE(print_children(x).find(want), std::string::npos) << c.doc;
  }
}

// A function item outside any handler is code: an anonymous function.
TEST(RustExtraction, WithoutHandlersItemsStayPlainSyntax) {
  const FileExtraction x =
      must(extract("/// d\nfn f() { a }\nmod m {}\n", "src/a.rs", ItemHandlers{}));
  // With no handler to claim them, the doc line stays a comment node instead of an attribute of
  // the function, the name f is gone from the term, and the module keeps its braces as literals.
  EXPECT_EQ(
      print_children(x),
      "(comment \"/// d\\n\" @rust)\n(anon \"fn\" @rust (lit \"fn\" \"fn\") (rust.parameters "
      "(lit \"(\" \"(\") (lit \")\" \")\")) (group \"sequence\" (ref \"a\")))\n(rust.mod_item "
      "@rust (lit \"mod\" \"mod\") (lit \"identifier\" \"m\") (rust.declaration_list (lit \"{\" "
      "\"{\") (lit \"}\" \"}\")))\n");
  // Symbols come from units, and none were made here. That alone does not lower the status, which
  // tells about the parse and not about missing handlers.
  EXPECT_TRUE(x.file_symbols.symbols.empty());
  EXPECT_EQ(x.file_symbols.status, ExtractStatus::complete());
}

TEST(RustUnits, VisibilityAndQualifierAttributes) {
  const FileExtraction x = must(
      extract("pub fn a() {}\npub(self) fn b() {}\npub( crate ) fn c() {}\npub(super) fn d() {}\n"
              "fn e() {}\nimpl T { fn m() {} pub fn n() {} }\n",
              "src/a.rs", test_handlers()));
  std::vector<std::string> got;
  for (ir::NodeId u : units(x)) {
    got.push_back(x.term.node(u).declared_name().value_or("") + ":" + attr(x, u, "visibility") +
                  ":" + attr(x, u, "ir.qualifier"));
  }
  // Visibility is reduced to three values: pub gives public, pub(crate) and pub(super) both give
  // crate, and pub(self) or nothing gives private. Spaces inside the parentheses do not matter. An
  // impl has no visibility of its own but carries the qualifier, which its methods do not repeat.
  const std::vector<std::string> expected = {
      ":<none>:<none>",  // the file unit
      "a:public:<none>",  "b:private:<none>", "c:crate:<none>",   "d:crate:<none>",
      "e:private:<none>", "T:<none>:impl",    "m:private:<none>", "n:public:<none>"};
  EXPECT_EQ(got, expected);
  // The sig facts of a function handler reach only its own unit.
  EXPECT_EQ(attr(x, units(x)[1], "self_kind"), "none");
  EXPECT_EQ(attr(x, units(x)[1], "arity"), "0");
  // Index 6 is the impl T, after the file unit at 0 and the functions a to e at 1 to 5.
  EXPECT_EQ(attr(x, units(x)[6], "self_kind"), "<none>");
}

TEST(RustUse, TextsResolveAgainstTheModulePath) {
  struct Case {
    const char* text;
    std::vector<std::string> paths;
  };
  // The file src/x/y.rs is the module x::y, so self::z::W becomes crate::x::y::z::W and super::W
  // becomes crate::x::W. Going up stops at the crate root: three supers from x::y give crate::W.
  // Other paths stay as written, except that a leading :: and type arguments are dropped. Comments
  // inside a list are skipped, and self in a list names the prefix itself.
  const Case cases[] = {
      {"use std::io::Read;", {"std::io::Read as Read"}},
      {"use std::io::Read as R;", {"std::io::Read as R"}},
      {"use std::io::*;", {"std::io::* as *"}},
      {"use a::{self};", {"a as a"}},
      {"use a::{self as b};", {"a as b"}},
      {"use self::z::W;", {"crate::x::y::z::W as W"}},
      {"use super::W;", {"crate::x::W as W"}},
      {"use super::super::super::W;", {"crate::W as W"}},
      {"use crate::a;", {"crate::a as a"}},
      {"use ::std::fmt;", {"std::fmt as fmt"}},
      {"use a::{/* c */ b, // d\n c};", {"a::b as b", "a::c as c"}},
      {"use Vec::<u8>::new;", {"Vec::new as new"}},
  };
  for (const Case& c : cases) {
    const FileExtraction x = must(extract(c.text, "src/x/y.rs"));
    std::vector<std::string> got;
    // The first child of the file unit is the rust.use node, and each of its children is a literal
    // whose second part is the path text. This works because no row is a pub use, which would add
    // a visibility literal to the children.
    for (ir::NodeId id : x.term.node(x.term.node(x.term.root()).children()[0]).children())
      got.emplace_back(x.term.node(id).kind().second());
    EXPECT_EQ(got, c.paths) << c.text;
  }
}

TEST(RustUse, ImportsInWalkOrderWithTheirImporter) {
  // The capture must exist before extract runs, and must let trace events of this target through,
  // for the log checks at the end to see the imports.
  tolv::log::LogCapture capture("tolv_symbols::rust=trace");
  const FileExtraction x = must(extract(
      "use a::b;\nmod m { pub use c::{d, e as f}; fn g() { use h::i; } }\npub(crate) use j::k;\n",
      "src/lib.rs", test_handlers()));
  const FileSymbols& s = x.file_symbols;
  std::vector<std::string> got;
  for (const ImportBinding& b : s.import_bindings) {
    // A binding at file level has no target and shows as "-"; one inside a module names that
    // module.
    got.push_back((b.target ? b.target->text() : "-") + " " + b.import.path + " as " +
                  b.import.name + (b.is_public ? " pub" : ""));
  }
  // Each name of a use list gets a binding of its own. The use inside the body of g yields none,
  // so h::i is absent here and, as checked below, from the log. Only a plain pub marks a binding
  // public, so j::k with pub(crate) does not.
  const std::vector<std::string> expected = {"- a::b as b", "src/lib.rs::m c::d as d pub",
                                             "src/lib.rs::m c::e as f pub", "- j::k as k"};
  EXPECT_EQ(got, expected);
  ASSERT_EQ(s.imports.size(), 4u);
  EXPECT_EQ(s.imports[1].path, "c::d");
  EXPECT_TRUE(capture.contains("rust import")) << capture.text();
  EXPECT_TRUE(capture.contains("file=\"src/lib.rs\"")) << capture.text();
  EXPECT_EQ(capture.text().find("target=\"h::i\""), std::string::npos);
}

TEST(RustExpr, ReferencesRecordLowerCaseNamesWithTheirQualifier) {
  const FileExtraction x =
      must(extract("fn f() { foo; Foo; \xC3\x9Cn\xC3\xAF"
                   "code; self; a::b::c; Ordering::Less; std::mem::take; }\n"
                   "static S: u8 = x;\n",
                   "src/a.rs", test_handlers()));
  std::vector<std::string> got;
  for (const RefRecord& r : x.file_symbols.refs)
    got.push_back(r.source.text() + " " + r.target + " " + r.detail.value_or("-"));
  // Of the seven paths in f, three are recorded. Foo, Ordering::Less and the name starting with Ü
  // are skipped because their last segment begins with a capital, and self is skipped as well.
  // Only the nearest qualifier is kept: a::b::c gives c with b, and std::mem::take gives take with
  // mem. The x in the static's initializer leaves no record.
  const std::vector<std::string> expected = {"src/a.rs::f foo -", "src/a.rs::f c b",
                                             "src/a.rs::f take mem"};
  EXPECT_EQ(got, expected);
  EXPECT_TRUE(x.file_symbols.calls.empty());
}

TEST(RustExpr, DeepBlocksCollapseIntoOpaquesWithoutComments) {
  std::string body;
  // 200 levels are meant to exceed the depth limit without naming it here. Each level carries a
  // comment, so comments are present wherever the cut falls.
  for (int i = 0; i < 200; ++i) body += "{ // c\n";
  body += "a /* b */ + 1";
  for (int i = 0; i < 200; ++i) body += "}";
  const FileExtraction x = must(extract("fn f() " + body + "\n", "src/a.rs", test_handlers()));
  std::size_t opaques = 0;
  std::string text;
  for (std::uint32_t i = 0; i < x.term.node_count(); ++i) {
    const ir::NodeKindView& k = x.term.node(ir::NodeId{i}).kind();
    if (!k.is_op(ir::Op::Opaque)) continue;
    ++opaques;
    EXPECT_EQ(k.first(), "depth-limit");
    // Keeps the source text of the last opaque node met, which the comment checks below inspect.
    text = k.second();
  }
  // If no node had collapsed, text would be empty and the two searches below would pass without
  // testing a thing.
  EXPECT_GT(opaques, 0u);
  EXPECT_EQ(text.find("//"), std::string::npos) << text;
  EXPECT_EQ(text.find("/*"), std::string::npos) << text;
  // Collapsing deep code is not a hole: code that parses cleanly stays complete.
  EXPECT_EQ(x.file_symbols.status, ExtractStatus::complete());
  // An error below the limit is still reported.
  const FileExtraction broken = must(extract(
      "fn f() " + body.substr(0, body.size() - 1) + " @@ }\n", "src/a.rs", test_handlers()));
  // The snippet drops the final brace and puts one back after @@, so the braces still balance and
  // the stray tokens are the only error.
  EXPECT_EQ(broken.file_symbols.status.kind(), ExtractStatus::Kind::Partial);
}

TEST(RustExtraction, AnyErrorInTheTreeMakesThePartial) {
  const char* fixtures[] = {
      "use a::{b::{c, d}, e as f};\n#[derive(Debug)]\npub struct S { a: u8 }\n",
      "impl<T: Clone> Tr for S<T> where T: Copy {\n    fn m(&self) -> Result<u8, E> { self.x? "
      "}\n}\n",
      "mod m {\n    //! doc\n    #[cfg(test)]\n    fn t() { let v = vec![1, 2]; for x in v { g(x); "
      "} }\n}\n",
      "fn f() { unsafe { match x { Some(a) => a as u64, _ => 0 } } }\n",
  };
  // A fixed seed gives the same cuts on each run. The standard fixes the output of mt19937 but not
  // that of its distributions, so the plain remainder also keeps the cuts the same across standard
  // libraries.
  std::mt19937 rng(46);
  for (const char* f : fixtures) {
    const std::string text = f;
    for (int round = 0; round < 40; ++round) {
      // The + 1 lets the cut equal the full length, so the whole fixture can come up as well as
      // the empty text.
      const std::size_t cut = rng() % (text.size() + 1);
      const std::string piece = text.substr(0, cut);
      const ParseOutput out = rust_adapter().parse(piece, languages::ParseOptions{});
      ASSERT_NE(out.as_tree(), nullptr);
      // Each piece runs under both handler sets, because they walk items along different paths and
      // an error must not get lost on either.
      for (const ItemHandlers* h : {&kDefaultItemHandlers, &test_handlers()}) {
        const FileExtraction x = must(extract(piece, "src/a.rs", *h));
        // The parser's own error flag decides what to expect. A cut does not always break the
        // code: the empty piece parses without error and must be complete.
        if (out.as_tree()->has_error()) {
          EXPECT_EQ(x.file_symbols.status.kind(), ExtractStatus::Kind::Partial) << piece;
        } else {
          EXPECT_EQ(x.file_symbols.status, ExtractStatus::complete()) << piece;
        }
      }
    }
  }
}

// A broken token among the parts of a call that are not walked as code still counts: the
// function holding it is not complete.
TEST(RustExtraction, ABrokenTokenInACallMakesThePartial) {
  for (const char* text : {"fn t(){t$()}", "fn t(){a::b$::c()}", "fn t(){x.y$()}", "fn t(){f::<u8>$()}"}) {
    const ParseOutput out = rust_adapter().parse(text, languages::ParseOptions{});
    ASSERT_NE(out.as_tree(), nullptr);
    // A snippet that the grammar accepts has no error to report, so the checks below would not
    // apply to it.
    if (!out.as_tree()->has_error()) continue;
    const FileExtraction x = must(extract(text));
    EXPECT_EQ(x.file_symbols.status.kind(), ExtractStatus::Kind::Partial) << text;
    ASSERT_FALSE(x.file_symbols.entries.empty()) << text;
    // The broken token lies in the body, so exactly that facet of t is unknown, and its other
    // facets still count as known.
    EXPECT_EQ(x.file_symbols.entries[0].unknown_facets, std::vector<std::string>{"body"}) << text;
  }
}

}  // namespace
}  // namespace tolv::symbols::rust
