// Rust declarations through the default handlers: the units of every item kind, function
// signatures, type tables (field types, derives, aliases, module types), generic scopes
// and the type reductions, on real parses.
#include <gtest/gtest.h>

#include "rust_test_support.hpp"
#include "tolv/ir/print.hpp"
#include "tolv/languages/parse.hpp"
#include "tolv/log/receiver.hpp"

namespace tolv::symbols::rust {
namespace {

using namespace testing;

// An absent attribute reads as "-", so tables can state absence as plain text beside real values.
std::string attr(const FileExtraction& x, ir::NodeId node, std::string_view key) {
  auto v = ir::attr_string(x.term.node(node).attributes(), key);
  return v ? std::string(*v) : "-";
}

// Every unit below the file unit in pre-order: kind, role, name, visibility, qualifier
// and implements.
std::vector<std::string> unit_rows(const FileExtraction& x) {
  std::vector<std::string> out;
  for (const auto& [loc, node] : x.term.declared_nodes()) {
    const auto& n = x.term.node(node);
    // The root is the file unit. It is a Unit like the others, so it has to be left out by
    // identity rather than by kind.
    if (!n.kind().is_op(ir::Op::Unit) || node == x.term.root()) continue;
    out.push_back(std::string(n.kind().first()) + " " + std::string(n.kind().second()) + " " +
                  n.declared_name().value_or("") + " " + attr(x, node, "visibility") + " " +
                  attr(x, node, "ir.qualifier") + " " + attr(x, node, "implements"));
  }
  return out;
}

// Uses the same filter and order as unit_rows but keeps the node ids, for tests that go on to read
// attributes, binders or children.
std::vector<ir::NodeId> unit_nodes(const FileExtraction& x) {
  std::vector<ir::NodeId> out;
  for (const auto& [loc, node] : x.term.declared_nodes()) {
    if (x.term.node(node).kind().is_op(ir::Op::Unit) && node != x.term.root()) out.push_back(node);
  }
  return out;
}

// The unit named `name` (the first one in pre-order).
ir::NodeId unit_named(const FileExtraction& x, std::string_view name) {
  for (ir::NodeId n : unit_nodes(x)) {
    if (x.term.node(n).declared_name() == name) return n;
  }
  // The failure is recorded without stopping the test. Returning the root gives the caller a node
  // that exists in the term, so its later lookups still work on a valid id.
  ADD_FAILURE() << "no unit " << name;
  return x.term.root();
}

// The canonical print of a unit's sig group.
std::string sig_of(const FileExtraction& x, ir::NodeId unit) {
  // Only direct children are searched, so the sig group of a nested unit is not mistaken for this
  // one's. A unit without a sig group gives an empty string.
  for (ir::NodeId c : x.term.node(unit).children()) {
    if (ir::attr_string(x.term.node(c).attributes(), "ir.facet") == "sig")
      return ir::print_subtree(x.term, c);
  }
  return "";
}

// The rows fix where visibility comes from when none is written: members of a trait impl are
// public, trait methods and enum variants take it from their trait or enum, and #[macro_export]
// makes a macro public. Members of an inherent impl stay private. The role is "sig" for a
// declaration without a body, as in "mod m;", and "impl" otherwise. The function inside the extern
// block yields no row.
TEST(RustItems, EveryItemKindBecomesItsUnit) {
  struct Case {
    const char* text;
    std::vector<std::string> units;
  };
  const Case cases[] = {
      {"mod m;\nmod n {}\n", {"module sig m private - -", "module impl n private - -"}},
      {"impl Trait for Foo { fn f() {} }\n",
       {"impl impl Foo - Trait Trait", "method impl f public - Trait"}},
      {"impl Foo { fn f() {} }\n", {"impl impl Foo - impl -", "method impl f private - -"}},
      {"impl Display for &mut Foo {}\nimpl a::b::Foo {}\nimpl<T> Foo<T> {}\n"
       "impl Trait for (A, B) {}\n",
       {"impl impl Foo - Display Display", "impl impl Foo - impl -", "impl impl Foo - impl -",
        "impl impl (A, B) - Trait Trait"}},
      {"impl Iterator < Item = u8 > for It { type Item = u8; const N: u8 = 1; }\n",
       {"impl impl It - Iterator<Item=u8> Iterator<Item=u8>",
        "type impl Item public - Iterator<Item=u8>", "const impl N public - Iterator<Item=u8>"}},
      {"pub enum E { A, B(u8) }\nenum F { C }\n",
       {"enum impl E public - -", "variant impl A public - -", "variant impl B public - -",
        "enum impl F private - -", "variant impl C private - -"}},
      {"pub(crate) trait T { fn a(&self); fn b(&self) {} }\n",
       {"trait impl T crate - -", "method sig a crate - -", "method impl b crate - -"}},
      {"#[macro_export]\nmacro_rules! m { () => {} }\nmacro_rules! n { () => {} }\n",
       {"macro impl m public - -", "macro impl n private - -"}},
      {"union U { a: u8 }\nstruct S;\ntype A = u8;\npub const C: u8 = 1;\nstatic S2: u8 = 2;\n",
       {"struct impl U private - -", "struct impl S private - -", "type impl A private - -",
        "const impl C public - -", "static impl S2 private - -"}},
      {"mod m { pub fn f() {} }\nextern \"C\" { fn g(); }\n",
       {"module impl m private - -", "function impl f public - -"}},
  };
  for (const Case& c : cases) {
    const FileExtraction x = must(extract(c.text));
    EXPECT_EQ(unit_rows(x), c.units) << c.text;
    // The status is checked as well, so a construct that yields no unit, such as the extern block,
    // must not turn the extraction partial.
    EXPECT_EQ(x.file_symbols.status, ExtractStatus::complete()) << c.text;
  }
}

// Every unit's symbol reference parses back to itself, impls of types written with white
// space (`dyn X`, a tuple) included; members of an impl are named after its type.
TEST(RustItems, SymbolReferencesOfImplsAndTheirMembersParseBack) {
  const FileExtraction x = must(extract(
      "pub struct Point { x: i32 }\n"
      "impl Point { pub fn len(&self) -> i32 { self.x } }\n"
      "impl std::fmt::Display for Point { fn fmt(&self, f: &mut Formatter) -> Result { Ok(()) } }\n"
      "pub trait X { fn q(&self); }\n"
      "impl dyn X { pub fn y(&self) {} }\n"
      "impl Trait for (A, B) { fn t() {} }\n"));
  std::vector<std::string> refs;
  for (const ViewSymbol& s : x.file_symbols.symbols) {
    refs.push_back(s.symref.text());
    auto parsed = parse_symref(refs.back());
    // The assertion stops the test on a failed parse, because the next line dereferences the
    // result.
    ASSERT_TRUE(parsed) << refs.back();
    EXPECT_EQ(*parsed, s.symref) << refs.back();
  }
  // An impl is told apart from its type by a bracketed suffix holding the trait as written, or
  // "impl" when there is none. White space cannot stay in a reference: "dyn X" becomes "dyn-X" and
  // "(A, B)" becomes "(A,B)". The struct field x gets no symbol.
  EXPECT_EQ(refs, (std::vector<std::string>{
                      "src/a.rs::Point", "src/a.rs::Point[impl]", "src/a.rs::Point.len",
                      "src/a.rs::Point[std::fmt::Display]", "src/a.rs::Point.fmt", "src/a.rs::X", "src/a.rs::X.q",
                      "src/a.rs::dyn-X[impl]", "src/a.rs::dyn-X.y", "src/a.rs::(A,B)[Trait]", "src/a.rs::(A,B).t"}));
}

TEST(RustItems, UnitsCarryTheirSigPartsAndBodies) {
  const FileExtraction x = must(
      extract("pub struct S<T> { pub a: Vec<T>, b: u32 }\nstruct U;\nmacro_rules! m { () => {} }\n"
              "const C: u8 = f();\n"));
  const ir::NodeId s = unit_named(x, "S");
  // The print holds the visibility, the keyword and the type parameters, but not the declared name
  // S and not the fields.
  EXPECT_EQ(
      sig_of(x, s),
      "(group \"sequence\" @rust (rust.visibility_modifier (lit \"pub\" \"pub\")) (lit \"struct\" "
      "\"struct\") (rust.type_parameters (lit \"<\" \"<\") (rust.type_parameter (lit "
      "\"type_identifier\" \"T\")) (lit \">\" \">\")))");
  ASSERT_EQ(x.term.node(s).children().size(), 2u);  // the sig group and the field list
  // A unit struct has no field list, so its closing semicolon belongs to the signature.
  EXPECT_EQ(sig_of(x, unit_named(x, "U")),
            "(group \"sequence\" @rust (lit \"struct\" \"struct\") (lit "
            "\";\" \";\"))");
  const ir::NodeId m = unit_named(x, "m");
  EXPECT_EQ(sig_of(x, m), "(group \"sequence\" @rust (lit \"keyword\" \"macro_rules!\"))");
  EXPECT_EQ(x.term.node(m).children().size(), 4u);  // sig, "{", the rule, "}"
  // A const's value is its body: the call in it is collected for the const.
  EXPECT_TRUE(x.file_symbols.refs.empty());
  // The source of the call is the const itself, since no function encloses it.
  ASSERT_EQ(x.file_symbols.calls.size(), 1u);
  EXPECT_EQ(x.file_symbols.calls[0].source.text(), "src/a.rs::C");
}

TEST(RustFunctions, MethodSignatureChildrenBindersAndFacts) {
  const FileExtraction x =
      must(extract("impl S {\n    fn f(&self, x: u32) -> bool { x > 1 }\n}\n"));
  const ir::NodeId f = unit_named(x, "f");
  const auto& n = x.term.node(f);
  EXPECT_EQ(n.kind().first(), "method");
  EXPECT_EQ(n.kind().second(), "impl");
  // The binders list the receiver too, while the arity below counts just the parameters after it:
  // two binders, arity 1.
  EXPECT_EQ(n.binders(), (std::vector<std::string>{"self", "x"}));
  EXPECT_EQ(attr(x, f, "self_kind"), "ref");
  EXPECT_EQ(attr(x, f, "arity"), "1");
  EXPECT_EQ(attr(x, f, "ret"), "bool");
  EXPECT_EQ(attr(x, f, "visibility"), "private");
  // The parameter's name is replaced by "_" in the signature and survives only as a binder. The
  // receiver is kept as written.
  EXPECT_EQ(sig_of(x, f),
            "(group \"sequence\" @rust (lit \"fn\" \"fn\") (lit \"self_parameter\" \"&self\") "
            "(rust.parameter (lit \"pattern\" \"_\") (lit \"primitive_type\" \"u32\")) (lit \"->\" "
            "\"->\") (lit \"primitive_type\" \"bool\"))");
  // The impl unit itself has no signature facts.
  EXPECT_EQ(attr(x, unit_named(x, "S"), "self_kind"), "-");

  // A return record keeps "Self"; a generic parameter is no type name.
  const FileExtraction y = must(extract(
      "impl Foo {\n    fn e() -> Self {}\n    fn g<T>() -> T {}\n    fn h<T>() -> Vec<T> {}\n}\n"));
  EXPECT_EQ(attr(y, unit_named(y, "e"), "ret"), "Self");
  // The T returned by g is its own type parameter, so no return head is recorded. For h the head
  // Vec stands, and only the argument T is dropped.
  EXPECT_EQ(attr(y, unit_named(y, "g"), "ret"), "-");
  EXPECT_EQ(attr(y, unit_named(y, "h"), "ret"), "Vec");
  EXPECT_EQ(attr(y, unit_named(y, "h"), "ret_arg"), "-");
}

TEST(RustFunctions, ParameterShapesHideTheNamesTheyBind) {
  const FileExtraction x = must(extract("fn f(mut a: u8, (b, c): (u8, u8), (d, d): P) {}\n"));
  const ir::NodeId f = unit_named(x, "f");
  // Arity counts parameters, binders count distinct names. Three parameters bind five names in the
  // text, and the repeated d is listed once, leaving four.
  EXPECT_EQ(x.term.node(f).binders(), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(attr(x, f, "arity"), "3");
  const std::string sig = sig_of(x, f);
  EXPECT_NE(sig.find("(lit \"pattern\" \"mut _\")"), std::string::npos) << sig;
  EXPECT_NE(sig.find("(lit \"pattern\" \"( _ , _ )\")"), std::string::npos) << sig;

  // Renaming parameters changes the binders, never the sig facet.
  const FileExtraction y = must(extract("fn f(mut z: u8, (q, r): (u8, u8), (s, s): P) {}\n"));
  const ir::NodeId g = unit_named(y, "f");
  EXPECT_NE(x.term.node(f).binders(), y.term.node(g).binders());
  // The digest is taken over shapes in which bound names are masked, so a, b, c, d and z, q, r, s
  // give the same value. If a name leaked into the shape, a mere rename would look like a changed
  // signature.
  EXPECT_EQ(ir::facet_digest(x.term, f, ir::Facet::Sig),
            ir::facet_digest(y.term, g, ir::Facet::Sig));
  // Equal digests prove little unless they were really computed, so the kind is checked too.
  EXPECT_EQ(ir::facet_digest(x.term, f, ir::Facet::Sig).kind(), ir::FacetDigest::Kind::Exact);
}

TEST(RustFunctions, PatternNamesAndShapes) {
  struct Case {
    const char* pattern;
    std::vector<std::string> names;
    const char* shape;
  };
  const Case cases[] = {
      {"Some(ref mut x)", {"x"}, "Some ( ref mut _ )"},
      {"Point { x, y: py, .. }", {"x", "py"}, "Point { _ , y : _ , .. }"},
      {"a::b::C(v)", {"v"}, "a :: b :: C ( _ )"},
      {"(a, a)", {"a"}, "( _ , _ )"},
      {"_", {}, "_"},
      {"MAX", {}, "MAX"},
      {"msg::Move { x, .. }", {"msg", "x"}, "_ :: Move { _ , .. }"},
      {"a::b::Move { x }", {"x"}, "a :: b :: Move { _ }"},
      {"&(a, /* c */ b)", {"a", "b"}, "& ( _ , _ )"},
  };
  for (const Case& c : cases) {
    // A pattern cannot be parsed alone, so it is placed as the parameter of a small function. The
    // nodes are then reached from the root: first the function, then its first parameter, then
    // that parameter's pattern field.
    const std::string text = std::string("fn f(") + c.pattern + ": T) {}";
    const ParseOutput out = rust_adapter().parse(text, languages::ParseOptions{});
    ASSERT_NE(out.as_tree(), nullptr);
    RustWalkCtx ctx("src/a.rs", out.as_tree()->source(), {});
    const TSNode fn = ts_node_named_child(out.as_tree()->root_node(), 0);
    const TSNode param = ts_node_named_child(field(fn, "parameters"), 0);
    const PatternBindings got = pattern_bindings(ctx, field(param, "pattern"));
    EXPECT_EQ(got.names, c.names) << c.pattern;
    EXPECT_EQ(got.shape, c.shape) << c.pattern;
  }
}

// A receiver with a written type counts as "value" even when that type is a reference, as in
// "self: &Self", because only the short form with a leading & is read as a reference. The variadic
// parameter adds to the arity but binds no name: "a: u8, mut args: ..." has arity 2 and the single
// binder a. A repeated name likewise counts twice in the arity and once in the binders.
TEST(RustFunctions, SelfKindsAndArity) {
  struct Case {
    const char* text;
    const char* self_kind;
    const char* arity;
    std::vector<std::string> binders;
  };
  const Case cases[] = {
      {"fn f() {}", "none", "0", {}},
      {"fn f(&self) {}", "ref", "0", {"self"}},
      {"fn f(&'a self) {}", "ref", "0", {"self"}},
      {"fn f(&mut self, a: u8) {}", "refmut", "1", {"self", "a"}},
      {"fn f(&'a mut self) {}", "refmut", "0", {"self"}},
      {"fn f(self) {}", "value", "0", {"self"}},
      {"fn f(mut self) {}", "value", "0", {"self"}},
      {"fn f(self: &Self) {}", "value", "0", {"self"}},
      {"fn f(self: Box<Self>, x: u8) {}", "value", "1", {"self", "x"}},
      {"unsafe extern \"C\" fn f(a: u8, mut args: ...) {}", "none", "2", {"a"}},
      {"fn f(a: u8, a: u16) {}", "none", "2", {"a"}},
  };
  for (const Case& c : cases) {
    // Each function is wrapped in an impl, where a receiver is meaningful.
    const std::string text = std::string("impl S { ") + c.text + " }";
    const FileExtraction x = must(extract(text));
    const ir::NodeId f = unit_named(x, "f");
    EXPECT_EQ(attr(x, f, "self_kind"), c.self_kind) << c.text;
    EXPECT_EQ(attr(x, f, "arity"), c.arity) << c.text;
    EXPECT_EQ(x.term.node(f).binders(), c.binders) << c.text;
  }
  // The classifier is also called on bare receiver text, with no tree behind it. Space after the &
  // and a lifetime before mut are allowed, and empty text, having no leading &, counts as a value.
  const std::pair<const char*, std::uint8_t> texts[] = {{"&self", kSelfRef},
                                                        {"&mut self", kSelfRefMut},
                                                        {"& 'a mut self", kSelfRefMut},
                                                        {"&'mut_x self", kSelfRefMut},
                                                        {"&'\xC3\xA9mut self", kSelfRef},
                                                        {"mut self", kSelfValue},
                                                        {"", kSelfValue},
                                                        {"&'a self", kSelfRef}};
  for (const auto& [t, want] : texts) EXPECT_EQ(self_kind_of(t), want) << t;
}

// Signature facts must be missing, not empty, on a trait, a const or a struct, which is what "-"
// shows here. A function with no receiver still carries the fact, as "none". In a returned tuple
// the elements are reduced to their heads, so (A, _, Vec<u8>) is stored as "A,_,Vec" and the
// argument u8 is lost.
TEST(RustFunctions, OnlyFunctionUnitsCarrySignatureFacts) {
  const FileExtraction x =
      must(extract("trait T { fn a(&self); }\nfn b() -> Result<u32, E> {}\nconst C: u8 = 1;\n"
                   "fn d() -> (A, _, Vec<u8>) {}\nstruct S;\nfn e() -> Self {}\n"));
  struct Row {
    const char* name;
    const char* role;
    const char* self_kind;
    const char* ret;
    const char* ret_arg;
    const char* ret_arg2;
    const char* ret_tuple;
  };
  const Row rows[] = {
      {"T", "impl", "-", "-", "-", "-", "-"},
      {"a", "sig", "ref", "-", "-", "-", "-"},
      {"b", "impl", "none", "Result", "u32", "E", "-"},
      {"C", "impl", "-", "-", "-", "-", "-"},
      {"d", "impl", "none", "(tuple)", "-", "-", "A,_,Vec"},
      {"S", "impl", "-", "-", "-", "-", "-"},
      {"e", "impl", "none", "Self", "-", "-", "-"},
  };
  for (const Row& r : rows) {
    const ir::NodeId u = unit_named(x, r.name);
    EXPECT_EQ(x.term.node(u).kind().second(), r.role) << r.name;
    EXPECT_EQ(attr(x, u, "self_kind"), r.self_kind) << r.name;
    // Arity and self_kind come as a pair: a unit has both or neither.
    EXPECT_EQ(attr(x, u, "arity") != "-", std::string(r.self_kind) != "-") << r.name;
    EXPECT_EQ(attr(x, u, "ret"), r.ret) << r.name;
    EXPECT_EQ(attr(x, u, "ret_arg"), r.ret_arg) << r.name;
    EXPECT_EQ(attr(x, u, "ret_arg2"), r.ret_arg2) << r.name;
    EXPECT_EQ(attr(x, u, "ret_tuple"), r.ret_tuple) << r.name;
  }
}

TEST(RustFunctions, BodiesAreCodeOwnedByTheFunction) {
  const FileExtraction x = must(extract("fn f(a: T) -> U { g; use h::i; }\nuse j::k;\n"));
  // The only reference is g. The types T and U in the signature are not collected as references of
  // the body.
  ASSERT_EQ(x.file_symbols.refs.size(), 1u);
  EXPECT_EQ(x.file_symbols.refs[0].source.text(), "src/a.rs::f");
  EXPECT_EQ(x.file_symbols.refs[0].target, "g");
  ASSERT_EQ(x.file_symbols.imports.size(), 1u);  // the body's use records no import
  EXPECT_EQ(x.file_symbols.imports[0].path, "j::k");
}

// A broken parameter list still reports its holes.
TEST(RustFunctions, BrokenParametersKeepTheirHoles) {
  for (const char* text : {"fn f(a: u8 {}\n", "fn f(a u8) {}\n", "fn f(&self a) {}\n",
                           "fn f((a, b: u8) {}\n", "fn f(a: ) {}\n"}) {
    const ParseOutput out = rust_adapter().parse(text, languages::ParseOptions{});
    // The parse error is asserted first, so that the partial status below is known to belong to
    // broken input. If the grammar came to accept one of these texts, this line would say so.
    ASSERT_TRUE(out.as_tree()->has_error()) << text;
    const FileExtraction x = must(extract(text));
    EXPECT_EQ(x.file_symbols.status.kind(), ExtractStatus::Kind::Partial) << text;
  }
}

// A tuple element without a usable type prints as "~". It needs its own mark because "-" already
// means that an argument or the whole tuple is absent.
std::string opt(const std::optional<std::string>& s) { return s ? *s : "~"; }

// Renders a record as head, first argument, second argument and tuple, parted by bars. Vec<Row>
// gives "Vec|Row|-|-" and (T, String) with a generic T gives "(tuple)|-|-|[~,String]".
std::string record_text(const std::string& head, const std::optional<std::string>& a,
                        const std::optional<std::string>& b,
                        const std::optional<std::vector<std::optional<std::string>>>& tuple) {
  std::string out = head + "|" + (a ? *a : "-") + "|" + (b ? *b : "-") + "|";
  if (!tuple) return out + "-";
  out += "[";
  for (std::size_t i = 0; i < tuple->size(); ++i) out += (i ? "," : "") + opt((*tuple)[i]);
  return out + "]";
}

std::string field_text(const FieldTypeRecord& f) {
  return f.owner + "." + f.field + " " +
         record_text(f.type_head, f.first_arg, f.second_arg, f.tuple);
}

// References and lifetimes are stripped before a type is reduced, and generic parameters never
// appear in a record. A tuple keeps its positions, so an element that cannot be reduced leaves a
// gap instead of shifting the rest. Trait objects list their traits sorted and without repeats:
// "dyn A + B + A" becomes "dyn:A+B". Locks keep the head of what they guard, so RwLock<HashMap<K,
// V>> gives RwLock and HashMap. Box<Node> and Arc<Mutex<State>> yield no record at all.
TEST(RustFieldTypes, WrittenTypesReduceToRecords) {
  struct Case {
    const char* type;
    const char* record;  // "" for none
  };
  const Case cases[] = {
      {"u64", "u64|-|-|-"},
      {"String", "String|-|-|-"},
      {"crate::model::Node", "crate::model::Node|-|-|-"},
      {"&'a mut Vec<Row>", "Vec|Row|-|-"},
      {"[u16; 32]", "[]|u16|-|-"},
      {"[(u32, String); 4]", "[]|-|-|[u32,String]"},
      {"(A, B)", "(tuple)|-|-|[A,B]"},
      {"(T, String)", "(tuple)|-|-|[~,String]"},
      {"(Self, dyn Write, [u8; 4])", "(tuple)|-|-|[Self,dyn:Write,~]"},
      {"(Arc<dyn Write + Send>, Rc<dyn A + B + A>)", "(tuple)|-|-|[dyn:Send+Write,dyn:A+B]"},
      {"(Box<String>, Box<dyn A, Alloc>, Vec<dyn A>, &mut dyn Write)",
       "(tuple)|-|-|[~,~,Vec,dyn:Write]"},
      {"()", ""},
      {"Box<Node>", ""},
      {"Arc<Mutex<State>>", ""},
      {"T", ""},
      {"Self::Output", ""},
      {"Self", "Self|-|-|-"},
      {"dyn Any + Send", "dyn:Any+Send|-|-|-"},
      {"T + 'a", ""},
      {"RwLock<HashMap<K, V>>", "RwLock|HashMap|-|-"},
      {"std::sync::Mutex<Vec<T>>", "Mutex|Vec|-|-"},
      {"RefCell<(A, B)>", "RefCell|-|-|[A,B]"},
      {"Vec<Item>", "Vec|Item|-|-"},
      {"HashMap<String, Vec<u16>>", "HashMap|String|Vec|-"},
      {"Option<Box<dyn Handler>>", "Option|dyn:Handler|-|-"},
      {"Cow<'static, str>", "str|-|-|-"},
      {"Cow<'a, [T]>", "[]|-|-|-"},
      {"Cow<'a, String>", ""},
      {"impl DoubleEndedIterator<Item = &'a Token>", "(iter)|Token|-|-"},
      {"impl Iterator<Item = Entry>", "(iter)|Entry|-|-"},
      {"impl Iterator<Item = (Key, Value)> + '_", "(iter)|-|-|[Key,Value]"},
      {"impl Iterator<Item = T>", ""},
      {"impl Iterator", ""},
      {"impl std::iter::Iterator<Item = u8>", ""},
      {"impl Fn() -> u32", ""},
  };
  for (const Case& c : cases) {
    // The struct declares T, which makes T generic in each case. Names such as A, B or K are not
    // declared and therefore count as ordinary types.
    const std::string text = std::string("struct S<T> { f: ") + c.type + " }\n";
    const FileExtraction x = must(extract(text));
    EXPECT_EQ(x.file_symbols.status, ExtractStatus::complete()) << c.type;
    std::string got;
    // Records are appended to one string, so a case without a record must leave it empty and an
    // unexpected second record would break the comparison.
    for (const FieldTypeRecord& f : x.file_symbols.field_types)
      got += record_text(f.type_head, f.first_arg, f.second_arg, f.tuple);
    EXPECT_EQ(got, c.record) << c.type;
  }
  // A generic parameter named like a lock is not taken for the lock.
  const FileExtraction x = must(extract("struct S<Mutex> { f: Mutex<u8> }\n"));
  EXPECT_TRUE(x.file_symbols.field_types.empty());
}

TEST(RustFieldTypes, PrePassConstsFirstThenFieldsInSourceOrder) {
  // The capture has to exist before the extraction runs, since the trace events checked at the end
  // are emitted during it.
  tolv::log::LogCapture capture("tolv_symbols::rust=trace");
  const FileExtraction x = must(
      extract("struct A { x: u8, y: Box<u8> }\nstruct P(pub u8, #[doc(hidden)] Box<u8>, String);\n"
              "impl Config { const DEFAULT_PORT: u16 = 80; }\n"
              "enum E { U, T(u8, String), S { f: Vec<u8> } }\nenum G<T> { V, W(T, u8) }\n"
              "impl<T> Wrapper<T> { const ZERO: Self = 0; const ONE: T = 1; }\n"
              "trait Tr { const X: u8; }\nfn f() { const Y: u8 = 1; }\nunion U { f: u32 }\n"
              "mod m { impl Inner { const Z: (Self, u8) = (0, 0); } }\n"));
  std::vector<std::string> got;
  for (const FieldTypeRecord& f : x.file_symbols.field_types) got.push_back(field_text(f));
  // Constants of impls come first, even Inner.Z, which stands last in the source; the fields
  // follow in source order. Self is replaced by the impl's type, so ZERO has the type Wrapper. A
  // skipped field still uses up its index: the Box at P.1 has no row, yet String is P.2. The unit
  // variant U has the type of its enum, while V of the generic G has no row. Constants of traits
  // and function bodies and the union field are left out too.
  const std::vector<std::string> expected = {"Config.DEFAULT_PORT u16|-|-|-",
                                             "Wrapper.ZERO Wrapper|-|-|-",
                                             "Inner.Z (tuple)|-|-|[Inner,u8]",
                                             "A.x u8|-|-|-",
                                             "P.0 u8|-|-|-",
                                             "P.2 String|-|-|-",
                                             "E.U E|-|-|-",
                                             "E.T.0 u8|-|-|-",
                                             "E.T.1 String|-|-|-",
                                             "E.S.f Vec|u8|-|-",
                                             "G.W.1 u8|-|-|-"};
  EXPECT_EQ(got, expected);
  EXPECT_TRUE(capture.contains("field type")) << capture.text();
  EXPECT_TRUE(capture.contains("owner=\"Config\"")) << capture.text();
}

TEST(RustModuleTypes, FileLevelConstsAndStaticsByName) {
  const std::string text =
      "const LIMIT: usize = 1;\nmod m { const LIMIT: usize = 2; static NAME: &str = \"\"; "
      "const V: Vec<u8> = Vec::new(); }\nimpl X { const A: u8 = 1; }\nfn f() { const B: u8 = 1; }\n"
      "trait T { const C: u8; }\nstatic D: [u8; 2] = [0; 2];\n";
  const ParseOutput out = rust_adapter().parse(text, languages::ParseOptions{});
  RustWalkCtx ctx("src/a.rs", out.as_tree()->source(), {});
  scan_module_types(ctx, out.as_tree()->root_node());
  // The four names are LIMIT, NAME, V and D. Constants of the file and of inline modules count;
  // those inside the impl, the function and the trait do not.
  ASSERT_EQ(ctx.module_types.size(), 4u);
  // LIMIT is declared twice, at the top and inside m. The table is keyed by bare name, so the
  // entry stays but holds no type, even though both are usize.
  EXPECT_FALSE(ctx.module_types.at("LIMIT"));
  // The reference is dropped and str has no arguments, so a plain name is enough. V and D need a
  // record to hold their element type.
  EXPECT_EQ(ctx.module_types.at("NAME"), LocalType::named("str"));
  EXPECT_EQ(ctx.module_types.at("V"),
            LocalType::record(TypeRecord{"Vec", "u8", std::nullopt, std::nullopt}));
  EXPECT_EQ(ctx.module_types.at("D"),
            LocalType::record(TypeRecord{"[]", "u8", std::nullopt, std::nullopt}));
  // The scan must leave the walk's scopes as it found them, or the names would leak into the walk
  // that follows.
  EXPECT_TRUE(ctx.self_types.empty());
  EXPECT_TRUE(ctx.generic_names.empty());
}

// Traits of several attributes on one item join in source order, and repeats are kept. A path is
// cut to its last segment, so std::fmt::Debug is stored as Debug, and a derive inside cfg_attr
// counts whatever its condition. Stray commas add no empty names. An empty derive gives no record,
// nor does one on a union or a type alias.
TEST(RustDerives, DeriveAttributesNameTheirTraits) {
  struct Case {
    const char* text;
    std::vector<std::string> derives;  // "Owner: A,B"
  };
  const Case cases[] = {
      {"#[derive(Debug)]\n#[derive(Clone, PartialEq)]\nstruct S;", {"S: Debug,Clone,PartialEq"}},
      {"#[derive()]\nstruct S;\nstruct T;", {}},
      {"#[derive(my_macros::Builder)]\nstruct S { a: u8 }", {"S: Builder"}},
      {"#[derive(Debug,,Clone)]\nstruct S;", {"S: Debug,Clone"}},
      {"#[derive( std::fmt::Debug, Clone, )]\nstruct S;", {"S: Debug,Clone"}},
      {"#[cfg_attr(test, derive(PartialEq))]\nstruct S;", {"S: PartialEq"}},
      {"#[derive(Clone, Copy)]\nunion U { f: u32 }", {}},
      {"#[derive(Debug, Debug)]\npub enum E { A }", {"E: Debug,Debug"}},
      {"#[derive(Debug)]\ntype A = u8;", {}},
  };
  for (const Case& c : cases) {
    const FileExtraction x = must(extract(c.text));
    std::vector<std::string> got;
    for (const DeriveRecord& d : x.file_symbols.derives) {
      std::string row = d.owner + ":";
      // The first trait follows a space and the later ones a comma, which gives rows like "S:
      // Debug,Clone".
      for (std::size_t i = 0; i < d.traits.size(); ++i) row += (i ? "," : " ") + d.traits[i];
      got.push_back(row);
    }
    EXPECT_EQ(got, c.derives) << c.text;
  }
}

// An alias is transparent when its first type parameter is also the first argument of a Result or
// Option on the right. Such an alias leaves the names list empty, and any other alias of these two
// names is put on it. Lifetimes are not counted, so Result<'a, T> passes. Result<E> = Result<(),
// E> does not, because E lands in the second place.
TEST(RustAliases, ResultAndOptionAliasesThatDoNotPassTheirParameterOn) {
  struct Case {
    const char* text;
    bool transparent;
  };
  const Case cases[] = {
      {"type Result<T> = std::result::Result<T, Error>;", true},
      {"type Result<'a, T> = Result<T, Box<dyn Error + 'a>>;", true},
      {"type Result<T> = Option<T>;", true},
      {"type Result = std::io::Result<()>;", false},
      {"type Result<E> = Result<(), E>;", false},
      {"type Option<T> = Maybe<T>;", false},
      {"type Option<T> = u8;", false},
  };
  for (const Case& c : cases) {
    const FileExtraction x = must(extract(c.text));
    const std::vector<std::string> none;
    // "type " takes five characters and both names are six long, so this cut always yields the
    // alias name.
    const std::string name = std::string(c.text).substr(5, 6) == "Option" ? "Option" : "Result";
    EXPECT_EQ(x.file_symbols.names, c.transparent ? none : std::vector<std::string>{name})
        << c.text;
  }
  // An alias with another name is not recorded, however its target looks.
  EXPECT_TRUE(must(extract("type Other = Maybe<u8>;")).file_symbols.names.empty());
}

// Parses `text`, pushes the generic scope (and self type) of every impl and function
// on the way to the first parameter, and hands over that parameter's type node.
struct ParamFixture {
  // Declared first so that it is initialized before ctx, which is built from its source, and
  // destroyed after it. The type node also points into this tree, so it must not outlive the
  // fixture.
  ParseOutput out;
  std::unique_ptr<RustWalkCtx> ctx;
  // Stays a null node when no parameter is found, which callers have to check before using it.
  TSNode type{};

  explicit ParamFixture(const std::string& text)
      : out(rust_adapter().parse(text, languages::ParseOptions{})) {
    ctx = std::make_unique<RustWalkCtx>("src/a.rs", out.as_tree()->source(),
                                        std::vector<std::string>{});
    TSNode n = out.as_tree()->root_node();
    // For a method the way down is the file, the impl, its declaration list, the function, the
    // parameter list and the parameter. Scopes are pushed in that order, outer before inner, and
    // are not popped, so they are still in force when the caller reduces the type.
    for (;;) {
      if (node_is(n, "impl_item")) {
        push_generic_scope(*ctx, n);
        ctx->self_types.push_back(impl_type_name(*ctx, field(n, "type")));
      } else if (node_is(n, "function_item")) {
        push_generic_scope(*ctx, n);
      } else if (node_is(n, "parameter")) {
        type = field(n, "type");
        return;
      }
      if (ts_node_named_child_count(n) == 0) return;
      // Descend to the child on the way to the parameter.
      TSNode next{};
      // The first matching child wins. A receiver has a node kind of its own and is passed over,
      // so the first ordinary parameter is the one found.
      for (TSNode c : node_children(n)) {
        if (node_is(c, "declaration_list") || node_is(c, "function_item") ||
            node_is(c, "impl_item") || node_is(c, "parameters") || node_is(c, "parameter"))
          next = c;
        if (!ts_node_is_null(next)) break;
      }
      if (ts_node_is_null(next)) return;
      n = next;
    }
  }
};

// Kinds that the tables do not expect collapse into "other", which matches no row and so shows up
// as a failed comparison.
std::string local_text(const std::optional<LocalType>& t) {
  if (!t) return "-";
  switch (t->kind()) {
    case LocalType::Kind::Named:
      return "Named " + t->text();
    case LocalType::Kind::Record: {
      const TypeRecord& r = t->type_record();
      return "Record " + record_text(r.head, r.first_arg, r.second_arg, r.tuple);
    }
    case LocalType::Kind::TraitSet: {
      std::string out = "TraitSet";
      for (const std::string& s : t->texts()) out += " " + s;
      return out;
    }
    default:
      return "other";
  }
}

// An impl type or a bounded generic gives its traits in written order without repeats, unlike a
// trait object, whose traits are sorted. A generic without bounds and a function pointer give
// nothing. Box and Arc around a trait object are looked through. Self becomes the impl's type when
// there is one and stays Self in a free function. A function's own T hides the impl's: g<T: Clone>
// gives Clone, and without that declaration the outer bound Copy applies.
TEST(RustLocalTypes, DeclaredTypesOfParameters) {
  struct Case {
    const char* text;
    const char* type;
  };
  const Case cases[] = {
      {"fn f(x: impl Display + Send) {}", "TraitSet Display Send"},
      {"fn f(x: &impl Display) {}", "TraitSet Display"},
      {"fn f(x: &mut (dyn Write + Send)) {}", "Record (tuple)|-|-|[dyn:Send+Write]"},
      {"fn f(x: &dyn Write) {}", "Record dyn:Write|-|-|-"},
      {"fn f<T: Read>(x: T) {}", "TraitSet Read"},
      {"fn f<T>(x: &T) where T: Read + Send + Read {}", "TraitSet Read Send"},
      {"fn f<T>(x: T) {}", "-"},
      {"fn f(x: Box<dyn Write>) {}", "Record dyn:Write|-|-|-"},
      {"fn f(x: Arc<dyn Write + Send>) {}", "Record dyn:Send+Write|-|-|-"},
      {"fn f(x: impl Iterator<Item = (K, V)> + '_) {}", "TraitSet Iterator"},
      {"fn f<T>(x: &mut Vec<T>) {}", "Named Vec"},
      {"fn f(x: Vec<u8>) {}", "Record Vec|u8|-|-"},
      {"fn f(x: (u8, u8)) {}", "Record (tuple)|-|-|[u8,u8]"},
      {"fn f(x: [Self; 2]) {}", "Record []|Self|-|-"},
      {"fn f(x: u32) {}", "Named u32"},
      {"fn f(x: fn(u8)) {}", "-"},
      {"impl Foo { fn f(x: Self) {} }", "Named Foo"},
      {"impl Foo { fn f(x: [Self; 2]) {} }", "Record []|Foo|-|-"},
      {"impl Foo { fn f(x: Vec<Self>) {} }", "Record Vec|Foo|-|-"},
      {"impl<T: Copy> W<T> { fn g<T: Clone>(x: T) {} }", "TraitSet Clone"},
      {"impl<T: Copy> W<T> { fn g(x: T) {} }", "TraitSet Copy"},
  };
  for (const Case& c : cases) {
    ParamFixture p(c.text);
    ASSERT_FALSE(ts_node_is_null(p.type)) << c.text;
    EXPECT_EQ(local_text(declared_local_type(*p.ctx, p.type)), c.type) << c.text;
  }
}

// Lifetimes are neither names nor bounds, and a const parameter is a name without a bounds entry.
// Bounds from the where clause are added after the inline ones, so "T: Clone + Debug" with "where
// T: Send" gives Clone, Debug, Send. Clauses on anything but a plain name, such as Vec<T> or
// T::Item, are ignored, as are ?Sized and for<'a> bounds. Self can have bounds without being
// listed as a name.
TEST(RustGenerics, ScopesNamesAndBounds) {
  struct Case {
    const char* text;
    std::vector<std::string> names;
    std::vector<std::string> bounds;  // "T: A B"
  };
  const Case cases[] = {
      {"fn f<T: Clone + Debug, U>() where T: Send, U: Iterator<Item = T> {}",
       {"T", "U"},
       {"T: Clone Debug Send", "U: Iterator"}},
      {"fn f<'a, T: 'a>() {}", {"T"}, {"T:"}},
      {"fn f<const N: usize, T>() {}", {"N", "T"}, {"T:"}},
      {"fn f<T>() where T: Clone, T: Send {}", {"T"}, {"T: Clone Send"}},
      {"fn f<T>() where Vec<T>: Debug, T::Item: Clone, for<'a> F: Fn(&'a u8), 'b: 'c {}",
       {"T"},
       {"T:"}},
      {"fn f<T: Iterator<Item = u8> + Clone + 'static + ?Sized + for<'a> Fn(&'a u8) + "
       "std::fmt::Debug>() {}",
       {"T"},
       {"T: Iterator Clone Debug"}},
      {"fn f() where Self: Sized {}", {}, {"Self: Sized"}},
  };
  for (const Case& c : cases) {
    const ParseOutput out = rust_adapter().parse(c.text, languages::ParseOptions{});
    RustWalkCtx ctx("src/a.rs", out.as_tree()->source(), {});
    // Stands for a scope that is already open. Pushing must add behind it and popping must bring
    // back exactly this one entry.
    ctx.generic_names.push_back("Outer");
    const TSNode fn = ts_node_named_child(out.as_tree()->root_node(), 0);
    const std::vector<TSNode> children = node_children(fn);
    // The item alone, and with its children read already, as a function's fold reads them.
    for (const bool read_already : {false, true}) {
      SCOPED_TRACE(read_already);
      const GenericScopeMark mark =
          read_already ? push_generic_scope(ctx, fn, children) : push_generic_scope(ctx, fn);
      // Skips the entry of the outer scope, so that only names added by this push are compared.
      std::vector<std::string> names(ctx.generic_names.begin() + 1, ctx.generic_names.end());
      EXPECT_EQ(names, c.names) << c.text;
      std::vector<std::string> bounds;
      for (const auto& [n, heads] : ctx.generic_bounds) {
        std::string row = n + ":";
        for (const std::string& h : heads) row += " " + h;
        bounds.push_back(row);
      }
      EXPECT_EQ(bounds, c.bounds) << c.text;
      // The mark remembers how far the scope reached before the push, and popping goes back to it
      // for names and bounds alike.
      pop_generic_scope(ctx, mark);
      EXPECT_EQ(ctx.generic_names, std::vector<std::string>{"Outer"});
      EXPECT_TRUE(ctx.generic_bounds.empty());
    }
  }
}

}  // namespace
}  // namespace tolv::symbols::rust
