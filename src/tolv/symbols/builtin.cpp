/*
 * Defines the built-in language adapters and hands each out as a process-wide singleton. One class
 * serves the languages with a grammar, set up with a language id, a fidelity, capability pairs and
 * a fold function; YAML and the opaque adapter have their own classes. A caller runs `parse` and
 * passes the output to the same adapter's `extract`, since the form of the output differs between
 * adapters. No adapter changes its members after construction, so one instance can serve many
 * threads.
 */
#include "tolv/symbols/builtin.hpp"

#include "tolv/symbols/fold.hpp"
#include "tolv/symbols/registry.hpp"

namespace tolv::symbols {
namespace {

// Shared prefix of every adapter's version, so raising `kExtractorVersion` changes all identities
// together. The opaque adapter, for example, gives tolv-symbols/v15/opaque.
std::string identity(std::string_view tail) {
  return "tolv-symbols/v" + std::to_string(kExtractorVersion) + "/" + std::string(tail);
}

// Adds the pairs one by one through `set_capability`, so the listed order is kept and a repeated
// atom ends with its last pair: {0, 3}, {0, 5} would leave only {0, 5}.
Capabilities capabilities_of(std::initializer_list<AdapterCapability> pairs) {
  Capabilities caps;
  for (const AdapterCapability& p : pairs)
    caps = set_capability(std::move(caps), p.atom, p.precision);
  return caps;
}

// An adapter over one grammar of the language table.
class GrammarAdapter final : public LanguageAdapter {
 public:
  using Extract = ExtractResult (*)(const ParseOutput&, const SourceInfo&);

  GrammarAdapter(std::string_view name, languages::LanguageId language, std::uint8_t fidelity,
                 std::initializer_list<AdapterCapability> caps, Extract extract)
      : name_(name),
        language_(language),
        fidelity_{fidelity},
        caps_(capabilities_of(caps)),
        extract_(extract) {}

  std::string_view name() const override { return name_; }
  std::string version() const override {
    return identity(languages::grammar_fingerprint(language_));
  }
  Fidelity fidelity() const override { return fidelity_; }
  Capabilities capabilities() const override { return caps_; }
  ParseOutput parse(std::string_view bytes, const languages::ParseOptions& options) const override {
    auto tree = languages::parse_source(language_, bytes, options);
    // A parse error is wrapped as an output rather than returned separately, so the caller goes on
    // to `extract` in either case and the fold function deals with the failure.
    if (!tree) return ParseOutput::failed(tree.error());
    return ParseOutput::tree(std::move(*tree));
  }
  ExtractResult extract(const ParseOutput& output, const SourceInfo& info) const override {
    return extract_(output, info);
  }

 private:
  // A view, not a copy: the name passed in must outlive the adapter, as the string literals below
  // do.
  std::string_view name_;
  languages::LanguageId language_;
  Fidelity fidelity_;
  Capabilities caps_;
  Extract extract_;
};

// YAML has no grammar: its parse keeps one shared copy of the bytes for the scanner.
class YamlAdapter final : public LanguageAdapter {
 public:
  std::string_view name() const override { return "yaml"; }
  std::string version() const override {
    return identity(languages::grammar_fingerprint(languages::LanguageId::Yaml));
  }
  Fidelity fidelity() const override { return {1}; }
  Capabilities capabilities() const override { return {}; }
  ParseOutput parse(std::string_view bytes, const languages::ParseOptions&) const override {
    // `bytes` is only a view, so the copy lets the output outlive the caller's buffer. Copies of
    // the shared pointer then refer to the same text.
    return ParseOutput::text(std::make_shared<const std::string>(bytes));
  }
  ExtractResult extract(const ParseOutput& output, const SourceInfo& info) const override {
    return extract_yaml(output, info);
  }
};

// Reads no content: `parse` ignores the bytes, and `extract` works from the source info alone,
// using the path to derive a tag.
class OpaqueAdapter final : public LanguageAdapter {
 public:
  std::string_view name() const override { return "opaque"; }
  std::string version() const override { return identity("opaque"); }
  Fidelity fidelity() const override { return {0}; }
  Capabilities capabilities() const override { return {}; }
  ParseOutput parse(std::string_view, const languages::ParseOptions&) const override {
    return ParseOutput::no_source();
  }
  ExtractResult extract(const ParseOutput&, const SourceInfo& info) const override {
    return fold_no_adapter(info, extension_tag(info.path));
  }
};

}  // namespace

const LanguageAdapter& rust_adapter() {
  // Built on the first call, with concurrent first callers waiting. Each pair is an atom, then its
  // precision; the order written here, with atom 5 before 4, is the order `capabilities` returns.
  static const GrammarAdapter a("rust", languages::LanguageId::Rust, 3,
                                {{0, 3}, {1, 4}, {2, 6}, {5, 7}, {4, 7}, {7, 8}}, extract_rust);
  return a;
}

const LanguageAdapter& markdown_adapter() {
  static const GrammarAdapter a("markdown", languages::LanguageId::Markdown, 4,
                                {{0, 5}, {1, 5}, {5, 7}, {7, 8}, {2, 1}, {3, 1}, {4, 1}, {6, 1}},
                                extract_markdown);
  return a;
}

const LanguageAdapter& yaml_adapter() {
  static const YamlAdapter a;
  return a;
}

const LanguageAdapter& python_adapter() {
  static const GrammarAdapter a("python", languages::LanguageId::Python, 2,
                                {{0, 2}, {1, 4}, {2, 7}, {5, 7}, {4, 7}}, extract_python);
  return a;
}

// The doubled braces are needed even for one capability: the outer pair makes the list, the inner
// one the element with atom 2 and precision 6.
const LanguageAdapter& csharp_adapter() {
  static const GrammarAdapter a("csharp", languages::LanguageId::CSharp, 1, {{2, 6}},
                                extract_csharp);
  return a;
}

const LanguageAdapter& opaque_adapter() {
  static const OpaqueAdapter a;
  return a;
}

}  // namespace tolv::symbols
