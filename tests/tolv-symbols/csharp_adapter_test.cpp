// The C# adapter over real parses: the frame, the declaration walk, conditional
// regions, members and unit building.
#include <gtest/gtest.h>

#include "csharp_test_support.hpp"
#include "tolv/languages/language.hpp"

namespace tolv::symbols::csharp {
namespace {

using namespace testing;

// A missing unit is recorded as a failure and the root is returned in its place, so the calling
// test goes on without reading an empty optional. Further failures after that one may just be
// checks made on the root.
ir::NodeId unit_at(const FileExtraction& x, const std::vector<std::string>& path) {
  auto u = find_unit(x.term, path);
  EXPECT_TRUE(u.has_value()) << ::testing::PrintToString(path);
  return u.value_or(x.term.root());
}

TEST(CSharpAdapter, IdentityAndEmptySummaryLists) {
  const LanguageAdapter& a = csharp_adapter();
  EXPECT_EQ(a.name(), "csharp");
  EXPECT_EQ(a.fidelity().text(), "F1");
  EXPECT_EQ(a.capabilities(), (Capabilities{{2, 6}}));
  // The grammar fingerprint is part of the version, so a different fingerprint gives a different
  // adapter version.
  EXPECT_EQ(a.version(),
            "tolv-symbols/v15/" + languages::grammar_fingerprint(languages::LanguageId::CSharp));

  auto empty = must(extract(""));
  EXPECT_EQ(empty.file_symbols.status, ExtractStatus::complete());
  EXPECT_TRUE(empty.term.node(empty.term.root()).children().empty());
  EXPECT_EQ(empty.file_symbols.fidelity.level, 1);

  // The source has a using directive and a call, yet the call, reference and import lists stay
  // empty and the status is still complete. Empty lists therefore do not signal a gap for this
  // adapter.
  auto x = must(extract("using System;\nnamespace N { class C { void M() { F(); } } }\n"));
  EXPECT_EQ(x.file_symbols.language, "csharp");
  EXPECT_TRUE(x.file_symbols.calls.empty());
  EXPECT_TRUE(x.file_symbols.refs.empty());
  EXPECT_TRUE(x.file_symbols.imports.empty());
  EXPECT_TRUE(x.file_symbols.import_bindings.empty());
  EXPECT_EQ(x.file_symbols.status, ExtractStatus::complete());

  const SourceInfo info{"src/App.cs", kZeroDigest, 3};
  // A missing parse is not an error result: extract succeeds and the reason is carried in the
  // status, so callers have to read the status as well.
  auto none = a.extract(ParseOutput::no_source(), info);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->file_symbols.status, ExtractStatus::failed("grammar unavailable"));
  languages::ParseOptions tiny;
  // "class A {}" is ten bytes, over this limit of four, so the parse yields nothing usable and the
  // extraction again reports failure through its status.
  tiny.max_bytes = 4;
  auto big = a.extract(a.parse("class A {}", tiny), info);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->file_symbols.status.kind(), ExtractStatus::Kind::Failed);
}

TEST(CSharpAdapter, NamespacesNestOneUnitPerSegment) {
  const std::string text = "namespace A.B { class C { class D {} } }\nclass Top {}\n";
  auto x = must(extract(text));
  EXPECT_EQ(symrefs(x), (std::vector<std::string>{"src/App.cs::A", "src/App.cs::A.B",
                                                  "src/App.cs::A.B.C", "src/App.cs::A.B.C.D",
                                                  "src/App.cs::Top"}));
  const auto& s = x.file_symbols.symbols;
  const std::size_t decl_end = text.find('\n');
  EXPECT_EQ(s[0].span, text::TextRange(0, static_cast<text::TextSize>(decl_end)));
  // One declaration makes both A and A.B, so the two units share the span of the whole
  // declaration, which ends at the closing brace just before the line feed.
  EXPECT_EQ(s[1].span, s[0].span);
  EXPECT_EQ(s[0].kind, SymbolKind::Namespace);
  // No modifier is written here, so the C# defaults apply: a type directly in a namespace or file
  // is internal, shown as Crate, and a type nested in a class is private.
  EXPECT_EQ(s[2].visibility, Visibility::Crate);
  EXPECT_EQ(s[3].visibility, Visibility::Private);
  EXPECT_EQ(s[4].visibility, Visibility::Crate);

  const std::string scoped = "namespace global::N.M;\nclass X {}\ninterface I { void F(); }\n"
                             "enum E { V }\n";
  auto y = must(extract(scoped));
  EXPECT_EQ(symrefs(y), (std::vector<std::string>{
                            "src/App.cs::N", "src/App.cs::N.M", "src/App.cs::N.M.X",
                            "src/App.cs::N.M.I", "src/App.cs::N.M.I.F", "src/App.cs::N.M.E",
                            "src/App.cs::N.M.E.V"}));
  // A namespace declared with a semicolon takes in everything after it, so both of its units reach
  // the last byte of the file, final line feed included. The "global::" prefix adds no unit of its
  // own.
  const text::TextRange to_end(0, static_cast<text::TextSize>(scoped.size()));
  EXPECT_EQ(y.file_symbols.symbols[0].span, to_end);
  EXPECT_EQ(y.file_symbols.symbols[1].span, to_end);
  EXPECT_EQ(y.file_symbols.symbols[4].visibility, Visibility::Public);  // interface member
  EXPECT_EQ(y.file_symbols.symbols[6].visibility, Visibility::Public);  // enum member

  // Without a name the following declarations stay at the outer level.
  auto z = must(extract("namespace ;\nclass X {}\n"));
  EXPECT_EQ(symrefs(z), (std::vector<std::string>{"src/App.cs::X"}));
  EXPECT_EQ(z.file_symbols.status.kind(), ExtractStatus::Kind::Partial);
}

TEST(CSharpAdapter, ConditionalBranchesRecordTheirConditions) {
  auto x = must(extract(
      "#if OUTER\n#if A\nclass X { void M() {} }\n#elif B || C\nclass Y {}\n#else\nclass Z {}\n"
      "#endif\n#endif\nclass W {}\n"));
  // The conditions are kept in first_texts, outermost first. The helper dereferences the entry and
  // its facts unchecked, so it can be used just for symbols that exist and carry facts.
  auto conds = [&](std::string_view ref) { return entry(x, ref)->facts->first_texts; };
  using V = std::vector<std::string>;
  EXPECT_EQ(conds("src/App.cs::X"), (V{"OUTER", "A"}));
  EXPECT_EQ(conds("src/App.cs::X.M"), (V{"OUTER", "A"}));
  // A later branch applies only when the earlier ones failed, so their conditions are recorded
  // negated before its own. The parentheses matter for Z, where the negation has to cover the
  // whole of "B || C".
  EXPECT_EQ(conds("src/App.cs::Y"), (V{"OUTER", "!(A)", "B || C"}));
  EXPECT_EQ(conds("src/App.cs::Z"), (V{"OUTER", "!(A)", "!(B || C)"}));
  // W stands after the last #endif, so the list of open conditions must be empty again by then.
  EXPECT_EQ(conds("src/App.cs::W"), V{});
  EXPECT_EQ(x.file_symbols.status, ExtractStatus::complete());
}

TEST(CSharpAdapter, DirectivesStatementsAndCodeRegions) {
  struct Case {
    const char* text;
    std::size_t unmodelled;
  };
  const Case cases[] = {
      {"#region R\n#pragma warning disable 1\nclass A {}\n#endregion\n", 0},
      {"class A { void M() {\n#if D\n x();\n#endif\n } }\n", 1},
      {"System.Console.WriteLine(1);\n", 1},
  };
  for (const Case& c : cases) {
    auto x = must(extract(c.text));
    EXPECT_EQ(holes(x, "unmodelled"), c.unmodelled) << c.text;
    EXPECT_EQ(holes(x, "parse-error") + holes(x, "missing"), 0u) << c.text;
  }
  // The hole closes the raw node of the region inside the body.
  auto body = must(extract("class A { void M() {\n#if D\n x();\n#endif\n } }\n"));
  const ir::NodeId m = unit_at(body, {"A", "M"});
  const ir::NodeId block = body.term.node(body_group(body.term, m)).children()[0];
  // The path runs from the method's body group to its block and then to the block's second child,
  // the conditional region.
  const ir::NodeId region = body.term.node(block).children()[1];
  EXPECT_EQ(printed(body.term, body.term.node(region).children().back()),
            "(hole \"unmodelled\")");
  auto global = must(extract("System.Console.WriteLine(1);\n"));
  const auto top = printed_children(global.term, global.term.root());
  ASSERT_EQ(top.size(), 2u);
  EXPECT_TRUE(top[0].starts_with("(csharp.global_statement")) << top[0];
  // At file level the hole follows the statement as a sibling under the root, whereas in a body it
  // sits inside the region node.
  EXPECT_EQ(top[1], "(hole \"unmodelled\")");
}

TEST(CSharpAdapter, MembersAreNamedClassifiedAndGivenVisibility) {
  // The class gathers member forms that lack a plain name of their own or whose visibility does
  // not follow directly from one modifier. One class is enough, as each member gets a distinct
  // path.
  auto x = must(extract(
      "class Foo : IDisposable {\n"
      "  public static Foo() {}\n"
      "  Foo(int a) {}\n"
      "  ~Foo() {}\n"
      "  public static Foo operator +(Foo a, Foo b) => a;\n"
      "  public static implicit operator string(Foo f) => null;\n"
      "  public static explicit operator int[](Foo f) => null;\n"
      "  int this[int i] { get => i; }\n"
      "  void IDisposable.Dispose() {}\n"
      "  protected internal void PI() {}\n"
      "  private protected void PP() {}\n"
      "  internal void In() {}\n"
      "  protected void Pr() {}\n"
      "  public event System.EventHandler Ev { add {} remove {} }\n"
      "  void Outer() { int Local() => 1; }\n"
      "}\n"
      "file class F {}\n"));
  struct Row {
    std::vector<std::string> path;
    const char* kind;
    const char* visibility;
    // The target type of a conversion operator, which the path does not tell: both conversions are
    // named by their direction alone. Square brackets become round ones, so int[] is expected as
    // "int()".
    const char* qualifier;
    // The interface named in an explicit implementation. It is split off from the member's name,
    // so IDisposable.Dispose is found under "Dispose".
    const char* implements;
  };
  // Visibility is folded into three levels: protected and protected internal count as public,
  // internal and private protected as crate, and a file-local type as private. The explicit
  // interface member is public although no modifier is written. The static constructor gets the
  // path "$cctor", which keeps it apart from the instance constructor "Foo".
  const Row rows[] = {
      {{"Foo", "$cctor"}, "constructor", "public", "<none>", "<none>"},
      {{"Foo", "Foo"}, "constructor", "private", "<none>", "<none>"},
      {{"Foo", "~Foo"}, "method", "private", "<none>", "<none>"},
      {{"Foo", "operator+"}, "operator", "public", "<none>", "<none>"},
      {{"Foo", "operator-implicit"}, "operator", "public", "string", "<none>"},
      {{"Foo", "operator-explicit"}, "operator", "public", "int()", "<none>"},
      {{"Foo", "this"}, "indexer", "private", "<none>", "<none>"},
      {{"Foo", "Dispose"}, "method", "public", "<none>", "IDisposable"},
      {{"Foo", "PI"}, "method", "public", "<none>", "<none>"},
      {{"Foo", "PP"}, "method", "crate", "<none>", "<none>"},
      {{"Foo", "In"}, "method", "crate", "<none>", "<none>"},
      {{"Foo", "Pr"}, "method", "public", "<none>", "<none>"},
      {{"Foo", "Ev"}, "event", "public", "<none>", "<none>"},
      {{"Foo", "Outer", "Local"}, "function", "private", "<none>", "<none>"},
      {{"F"}, "class", "private", "<none>", "<none>"},
  };
  for (const Row& r : rows) {
    const ir::NodeId u = unit_at(x, r.path);
    const std::string where = ::testing::PrintToString(r.path);
    EXPECT_EQ(x.term.node(u).kind().first(), r.kind) << where;
    EXPECT_EQ(attr(x.term, u, "visibility"), r.visibility) << where;
    EXPECT_EQ(attr(x.term, u, "ir.qualifier"), r.qualifier) << where;
    EXPECT_EQ(attr(x.term, u, "implements"), r.implements) << where;
  }
  // A local function sits in its method's body group.
  const ir::NodeId outer = unit_at(x, {"Foo", "Outer"});
  EXPECT_NE(ir::print_subtree(x.term, body_group(x.term, outer)).find("(unit \"function\""),
            std::string::npos);
}

TEST(CSharpAdapter, FieldDeclaratorsRepeatTheHeader) {
  const std::string text = "class C { private const int A = 1, B = 2; }";
  auto x = must(extract(text));
  // The expected range covers the whole field declaration, from the first modifier through the
  // semicolon: bytes 10 to 41 here. A and B both get it, not the range of their own declarator.
  const std::size_t start = text.find("private");
  const std::size_t end = text.find(';') + 1;
  for (const char* name : {"A", "B"}) {
    const ir::NodeId u = unit_at(x, {"C", name});
    EXPECT_EQ(x.term.node(u).kind().first(), "const");
    EXPECT_EQ(attr(x.term, u, "visibility"), "private");
    EXPECT_EQ(x.term.node(u).origin().range, text::TextRange(static_cast<text::TextSize>(start),
                                                             static_cast<text::TextSize>(end)));
    // The signature holds the unit's own name, then the shared modifiers and semicolon, then the
    // type. Neither the values nor the other declarator's name appear, so changing 1 or 2 leaves
    // it as it was.
    EXPECT_EQ(printed_children(x.term, sig_group(x.term, u)),
              (std::vector<std::string>{"(lit \"name\" \"" + std::string(name) + "\")",
                                        "(lit \"private\" \"private\")", "(lit \"const\" \"const\")",
                                        "(lit \";\" \";\")",
                                        "(lit \"predefined_type\" \"int\")"}));
  }
  // Values are walked from depth 81: 80 levels of parentheses still walk, 81 collapse.
  auto depth = [](int parens) {
    std::string t = "class C { int A = " + std::string(parens, '(') + "1" +
                    std::string(parens, ')') + "; }";
    auto y = must(extract(t));
    // Looks for the marker anywhere in the printed term, so the helper tells whether something
    // collapsed, not where.
    return ir::print_subtree(y.term, y.term.root()).find("depth-limit") != std::string::npos;
  };
  // The two counts stand on either side of the limit: 79 pairs around the literal print no marker,
  // 80 do.
  EXPECT_FALSE(depth(79));
  EXPECT_TRUE(depth(80));
}

TEST(CSharpAdapter, EnumMembersAndPropertiesKeepValuesInTheBody) {
  auto x = must(extract("enum E { Red = 1, Green }\nclass C { public int X { get; set; } = 5; }\n"));
  const ir::NodeId red = unit_at(x, {"E", "Red"});
  EXPECT_EQ(x.term.node(red).kind().first(), "variant");
  EXPECT_EQ(attr(x.term, red, "visibility"), "public");
  // The value of an enum member goes to the body together with its equals sign, and the signature
  // below holds the name alone. A changed value therefore shows in the body and not in the
  // signature.
  EXPECT_EQ(printed_children(x.term, body_group(x.term, red)),
            (std::vector<std::string>{"(lit \"=\" \"=\")", "(lit \"integer_literal\" \"1\")"}));
  EXPECT_EQ(printed_children(x.term, sig_group(x.term, red)),
            (std::vector<std::string>{"(lit \"name\" \"Red\")"}));
  const ir::NodeId prop = unit_at(x, {"C", "X"});
  const auto body = printed_children(x.term, body_group(x.term, prop));
  ASSERT_EQ(body.size(), 2u);
  EXPECT_TRUE(body[0].starts_with("(csharp.accessor_list")) << body[0];
  // Unlike the enum value, a property's initializer comes without its equals sign. It follows the
  // accessor list as a second child of the body.
  EXPECT_EQ(body[1], "(lit \"integer_literal\" \"5\")");
}

TEST(CSharpAdapter, DetailsCarryAttributesBasesModifiersAndPartialParts) {
  const std::string text =
      "#if WIN\n"
      "[Range(1,\n   10)]\n[return: NotNull]\npublic static partial class P : Base {}\n"
      "#endif\n"
      "record R(int X) : Base(X), IFoo;\n"
      "record struct S(int X);\n";
  auto x = must(extract(text, "src/P.cs"));
  const SymbolEntry* p = entry(x, "src/P.cs::P");
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->facts);
  using Pair = SymbolFacts::Pair;
  // Each entry is the attribute's name, its argument text and its target. The line break inside
  // the Range arguments is squashed to one space, NotNull has no arguments and so an empty text,
  // and just the attribute written with "return:" has a target.
  EXPECT_EQ(p->facts->pairs, (std::vector<Pair>{{"Range", "1, 10", std::nullopt},
                                               {"NotNull", "", std::string("return")}}));
  EXPECT_EQ(p->facts->first_texts, (std::vector<std::string>{"WIN"}));
  EXPECT_EQ(p->facts->second_texts, (std::vector<std::string>{"Base"}));
  EXPECT_EQ(p->facts->third_texts, (std::vector<std::string>{"public", "static", "partial"}));
  EXPECT_TRUE(p->facts->flag);
  // The class is partial, so the flag is set and one group records this part: its file and the
  // conditions it was declared under. The record R further down is not partial and has neither.
  EXPECT_EQ(p->facts->groups,
            (std::vector<SymbolFacts::Group>{{"src/P.cs", std::vector<std::string>{"WIN"}}}));
  const ir::NodeId pu = unit_at(x, {"P"});
  const auto children = printed_children(x.term, pu);
  ASSERT_EQ(children.size(), 4u);  // two attributes, sig, body
  EXPECT_TRUE(children[0].starts_with("(attr \"Range\"")) << children[0];
  // An attribute appears twice in the term, as a direct child of the unit and again inside the
  // signature, where it comes first.
  EXPECT_TRUE(printed_children(x.term, sig_group(x.term, pu))[0].starts_with("(attr \"Range\""));

  const SymbolEntry* r = entry(x, "src/P.cs::R");
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->facts);
  // The base list keeps its written order and drops the constructor arguments, so "Base(X)"
  // becomes "Base".
  EXPECT_EQ(r->facts->second_texts, (std::vector<std::string>{"Base", "IFoo"}));
  EXPECT_FALSE(r->facts->flag);
  EXPECT_TRUE(r->facts->groups.empty());
  // A base list does not set this attribute on the type.
  EXPECT_EQ(attr(x.term, unit_at(x, {"R"}), "implements"), "<none>");
  // `record struct` parses as a record declaration with a "struct" token.
  EXPECT_EQ(x.term.node(unit_at(x, {"S"})).kind().first(), "record");
}

// Builds a chain of classes C0, C1 and so on, each inside the one before, with a field in the
// innermost. The field thus sits one level deeper than the number of classes, and as many braces
// close as were opened.
std::string nested_classes(int levels) {
  std::string text;
  for (int i = 0; i < levels; ++i) text += "class C" + std::to_string(i) + " { ";
  text += "int f; ";
  for (int i = 0; i < levels; ++i) text += "} ";
  return text;
}

TEST(CSharpAdapter, DeclarationsPastTheDepthLimitCollapse) {
  auto at_limit = must(extract(nested_classes(160)));
  EXPECT_EQ(at_limit.file_symbols.symbols.size(), 160u);  // the field sits at 161
  // All 160 classes fit, and the field one level below is the single collapsed piece: one hole,
  // and a partial status that counts one gap.
  EXPECT_EQ(holes(at_limit, "unmodelled"), 1u);
  EXPECT_EQ(at_limit.file_symbols.status, ExtractStatus::partial(1));
  auto deeper = must(extract(nested_classes(170)));
  // Ten more classes add no symbols: everything below level 160 collapses together with them.
  EXPECT_EQ(deeper.file_symbols.symbols.size(), 160u);
  const std::string printed = print_all(deeper);
  EXPECT_NE(printed.find("(group \"unordered\" (opaque \"depth-limit\""), std::string::npos);
  // Collapsed code without declarations is no gap.
  std::string code = "class C { int M() => " + std::string(200, '(') + "1" +
                     std::string(200, ')') + "; }";
  auto deep_code = must(extract(code));
  EXPECT_EQ(deep_code.file_symbols.status, ExtractStatus::complete());
  // Confirms that the 200 parentheses really did collapse; without this, the complete status above
  // would prove nothing.
  EXPECT_NE(print_all(deep_code).find("depth-limit"), std::string::npos);
}

}  // namespace
}  // namespace tolv::symbols::csharp
