/*
 * Checks how paths, language tags and extensions resolve to language adapters, and in what order
 * adapters are listed and described. A fake adapter is registered while static objects are
 * initialized, so the tests on the global lookup and list see it beside the built-ins. The contest
 * test instead builds its own tables from local registrations and reads the refused claims from
 * the captured log. The list test expects an exact set of names, so one more registration linked
 * into this binary would break it.
 */
#include "tolv/symbols/registry.hpp"

#include <gtest/gtest.h>

#include "tolv/log/receiver.hpp"
#include "tolv/symbols/fold.hpp"

namespace tolv::symbols {
namespace {

// A registered adapter that does nothing but name itself.
class FakeAdapter final : public LanguageAdapter {
 public:
  // Keeps a view, so the name must outlive the adapter; the makers below pass string literals.
  explicit FakeAdapter(std::string_view name) : name_(name) {}
  std::string_view name() const override { return name_; }
  std::string version() const override { return "fake/1"; }
  Fidelity fidelity() const override { return {2}; }
  Capabilities capabilities() const override { return set_capability({}, 3, 9); }
  ParseOutput parse(std::string_view, const languages::ParseOptions&) const override {
    return ParseOutput::no_source();
  }
  ExtractResult extract(const ParseOutput&, const SourceInfo& info) const override {
    return fold_no_adapter(info, "fake");
  }

 private:
  std::string_view name_;
};

// A function-local static gives one instance for the whole run, which lets tests compare adapters
// by address, as with &make_a().
const LanguageAdapter& make_zz() {
  static const FakeAdapter a("zz-test");
  return a;
}
const LanguageAdapter& make_a() {
  static const FakeAdapter a("a");
  return a;
}
const LanguageAdapter& make_b() {
  static const FakeAdapter a("b");
  return a;
}

// The built-in Python adapter already holds py, so that claim is refused; zzt is free and does
// resolve to this adapter.
constexpr std::string_view kZzExtensions[] = {"py", "zzt"};
const AdapterRegistration kZz{"zz-test", kZzExtensions, make_zz};
// Nothing names this object again; constructing it is what registers the adapter. It stands after
// kZ because objects in one file are initialized in order of declaration.
const base::Registration<AdapterRegistration> kZzNode{kZz};

TEST(AdapterFor, BuiltInLanguagesAndRegisteredExtensions) {
  struct Case {
    const char* path;
    const char* adapter;  // nullptr: none
  };
  // Extensions match without regard to case: main.PY and x.ZZT resolve like their lower-case
  // forms.
  const Case cases[] = {
      {"src/main.PY", "python"}, {"a/b.pyi", "python"},      {"x.rs", "rust"},
      {"README.md", "markdown"}, {"d.markdown", "markdown"}, {"ci.yml", "yaml"},
      {"ci.YAML", "yaml"},       {"p.cs", "csharp"},         {"Cargo.toml", nullptr},
      {"Makefile", nullptr},     {".gitignore", nullptr},    {"NOTES.TXT", nullptr},
      {"x.ZZT", "zz-test"},
  };
  for (const Case& c : cases) {
    const LanguageAdapter* a = adapter_for_path(c.path);
    if (c.adapter == nullptr) {
      EXPECT_EQ(a, nullptr) << c.path;
    } else {
      ASSERT_NE(a, nullptr) << c.path;
      EXPECT_EQ(a->name(), c.adapter) << c.path;
    }
  }
  EXPECT_EQ(adapter_for(walk::LangTag::other("yaml")), &yaml_adapter());
  EXPECT_EQ(adapter_for(walk::LangTag::markdown()), &markdown_adapter());
  EXPECT_EQ(adapter_for(walk::LangTag::toml()), nullptr);
}

TEST(AdapterTable, BuiltInsKeepTheirExtensionsAndTheFirstNameWinsAContest) {
  constexpr std::string_view kNew[] = {"new"};
  constexpr std::string_view kPyNew[] = {"py", "new"};
  const AdapterRegistration a{"a", kNew, make_a};
  const AdapterRegistration b{"b", kPyNew, make_b};
  // Both orders must give the same table: new goes to a because its name sorts first, and b stays
  // listed although it loses both of its extensions.
  for (auto order : {std::vector{&b, &a}, std::vector{&a, &b}}) {
    log::LogCapture capture("info");
    AdapterTable t = build_adapter_table({order.begin(), order.end()});
    ASSERT_EQ(t.adapters.size(), 2u);
    EXPECT_EQ(t.adapters[0].adapter->name(), "a");
    EXPECT_EQ(t.find("new"), &make_a());
    // The table answers for registered claims; py stays with the built-in, so b's refused claim
    // leaves no entry.
    EXPECT_EQ(t.find("py"), nullptr);
    EXPECT_TRUE(capture.contains(
        "two adapters claim one extension extension=\"py\" kept=\"python\" dropped=\"b\""))
        << capture.text();
    EXPECT_TRUE(capture.contains("extension=\"new\" kept=\"a\" dropped=\"b\"")) << capture.text();
    EXPECT_TRUE(capture.contains("adapter registered language=\"a\""));
  }
}

TEST(ListAdapters, BuiltInsFirstThenRegisteredAndOpaqueRowLast) {
  std::vector<std::string_view> names;
  for (const LanguageAdapter* a : list_adapters()) names.push_back(a->name());
  EXPECT_EQ(names, (std::vector<std::string_view>{"rust", "markdown", "yaml", "python", "csharp",
                                                  "zz-test"}));
  EXPECT_EQ(adapter_for_path("main.py"), &python_adapter());

  const std::vector<AdapterRow> rows = describe_adapters();
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows[1].extensions, (std::vector<std::string>{"md", "markdown"}));
  EXPECT_EQ(rows[4].name, "csharp");
  EXPECT_EQ(rows[4].fidelity.text(), "F1");
  for (std::uint8_t atom = 0; atom < 8; ++atom) {
    EXPECT_EQ(rows[4].capabilities[atom].atom, atom);
    EXPECT_EQ(rows[4].capabilities[atom].precision, atom == 2 ? 6 : 0);
  }
  // A registered adapter lists its whole claim, refused extensions included.
  EXPECT_EQ(rows[5].extensions, (std::vector<std::string>{"py", "zzt"}));
  EXPECT_EQ(rows[5].capabilities[3].precision, 9);
  EXPECT_EQ(rows[6].name, "opaque");
  EXPECT_TRUE(rows[6].extensions.empty());
  EXPECT_EQ(rows[6].version, "tolv-symbols/v15/opaque");
  EXPECT_EQ(rows[6].fidelity.text(), "F0");
  EXPECT_EQ(rows[2].version, "tolv-symbols/v15/yaml:line-scanner");
  EXPECT_TRUE(rows[0].version.starts_with("tolv-symbols/v15/rust:tree-sitter-rust@"))
      << rows[0].version;
  EXPECT_EQ(rust_adapter().fidelity().text(), "F3");
}

TEST(SetCapability, ReplacesAnAtomByAppending) {
  // Setting atom 2 again drops its old pair and puts the new one at the end: {2,1}, {4,7} becomes
  // {4,7}, {2,5}.
  Capabilities caps = set_capability(set_capability(set_capability({}, 2, 1), 4, 7), 2, 5);
  EXPECT_EQ(caps, (Capabilities{{4, 7}, {2, 5}}));
}

}  // namespace
}  // namespace tolv::symbols
