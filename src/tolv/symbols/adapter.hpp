// tolv-symbols: the language-adapter interface and what flows through it.
//
// A language adapter is a stateless singleton that names itself, states its identity
// text, fidelity and capabilities, parses a file's bytes and folds the parse into a
// `FileExtraction`: the file's sealed term, its scope graph and its `FileSymbols`
// summary, which the binding, drift detection, acknowledgement and directive attachment
// read. Adapters run on many worker threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tolv/base/result.hpp"
#include "tolv/ir/scope.hpp"
#include "tolv/ir/term.hpp"
#include "tolv/languages/parse.hpp"
#include "tolv/symbols/code_walk.hpp"
#include "tolv/symbols/error.hpp"
#include "tolv/symbols/symref.hpp"
#include "tolv/symbols/view.hpp"

namespace tolv::symbols {

// How completely an adapter models its language, 0 to 4.
struct Fidelity {
  std::uint8_t level = 0;
  // "F0" ... "F4".
  std::string text() const { return "F" + std::to_string(level); }
  friend auto operator<=>(const Fidelity&, const Fidelity&) = default;
};

struct AdapterCapability {
  std::uint8_t atom = 0;  // 0 to 7
  std::uint8_t precision = 0;
  friend bool operator==(const AdapterCapability&, const AdapterCapability&) = default;
};
using Capabilities = std::vector<AdapterCapability>;

// `list` with `atom` set: any pair of that atom removed, the new pair appended.
Capabilities set_capability(Capabilities list, std::uint8_t atom, std::uint8_t precision);

// What `parse` hands to `extract`.
class ParseOutput {
 public:
  struct NoSource {};
  using SharedBytes = std::shared_ptr<const std::string>;

  static ParseOutput tree(languages::ParsedTree tree) { return ParseOutput(std::move(tree)); }
  static ParseOutput failed(languages::ParseError error) { return ParseOutput(error); }
  static ParseOutput no_source() { return ParseOutput(NoSource{}); }
  static ParseOutput text(SharedBytes bytes) { return ParseOutput(std::move(bytes)); }

  const languages::ParsedTree* as_tree() const { return std::get_if<languages::ParsedTree>(&v_); }
  const languages::ParseError* as_failed() const { return std::get_if<languages::ParseError>(&v_); }
  bool is_no_source() const { return std::holds_alternative<NoSource>(v_); }
  const SharedBytes* as_text() const { return std::get_if<SharedBytes>(&v_); }

  // Lets the extractor free the tree early: once `allow_release` is called (by an owner
  // that reads the output no more after `extract`), `release_tree` frees the tree and its
  // source copy and the output holds no source; without it `release_tree` does nothing.
  // An extractor calls `release_tree` once its term is sealed and no node is read again,
  // so that a large file's tree and the records built from its term are not held at once.
  void allow_release() { releasable_ = true; }
  void release_tree() const {
    if (releasable_ && std::holds_alternative<languages::ParsedTree>(v_)) v_ = NoSource{};
  }

 private:
  using V = std::variant<languages::ParsedTree, languages::ParseError, NoSource, SharedBytes>;
  template <class T>
  explicit ParseOutput(T&& v) : v_(std::forward<T>(v)) {}
  // Mutable for `release_tree` only, which an owner allowed.
  mutable V v_;
  bool releasable_ = false;
};

// Borrowed from the caller for one `extract`.
struct SourceInfo {
  std::string_view path;
  std::string_view content_digest;  // 64 lower-case hex digits
  std::uint32_t size = 0;
};

class ExtractStatus {
 public:
  enum class Kind : std::uint8_t { Complete, Partial, Failed, NotParsed };

  static ExtractStatus complete() { return ExtractStatus(Kind::Complete); }
  static ExtractStatus partial(std::uint32_t holes) {
    ExtractStatus s(Kind::Partial);
    s.holes_ = holes;
    return s;
  }
  static ExtractStatus failed(std::string reason) {
    ExtractStatus s(Kind::Failed);
    s.reason_ = std::move(reason);
    return s;
  }
  static ExtractStatus not_parsed() { return ExtractStatus(Kind::NotParsed); }

  Kind kind() const { return kind_; }
  std::uint32_t holes() const { return holes_; }
  const std::string& reason() const { return reason_; }

  // For log fields: Complete, Partial { holes: 3 }, Failed { reason: "parse timed out" },
  // NotParsed.
  std::string debug() const;

  friend bool operator==(const ExtractStatus&, const ExtractStatus&) = default;

 private:
  explicit ExtractStatus(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::uint32_t holes_ = 0;
  std::string reason_;
};

// The records adapters add to `FileSymbols`.
struct CallRecord {
  Symref source;       // the calling unit
  std::string callee;  // display text
  std::uint8_t certainty = 0;
  std::optional<std::uint64_t> arity;
  std::string name;                 // the called name
  std::vector<std::string> path;    // the path segments in front of the name
  std::vector<std::string> bounds;  // trait bounds of a generic qualifier
  std::optional<std::string> qualifier;
  std::optional<std::string> enclosing_macro;
  std::optional<LocalType> receiver;
  std::uint32_t line = 0;  // 1-based; 0 when unknown
  std::uint8_t kind = 0;   // kCallKindCall or kCallKindMethod
  bool in_macro = false;
  bool generic_qualifier = false;
};

inline constexpr std::uint8_t kCallKindCall = 0;
inline constexpr std::uint8_t kCallKindMethod = 1;

struct RefRecord {
  Symref source;
  std::string target;
  std::optional<std::string> detail;
  std::uint8_t kind = 0;  // 0 a reference, 1 a document link
};

inline constexpr std::uint8_t kRefKindLink = 1;

struct ImportRecord {
  std::string path;
  std::string name;
};

struct ImportBinding {
  std::optional<Symref> target;  // Rust and Python: the importing unit
  ImportRecord import;
  bool is_public = false;  // re-exported (`pub use`)
};

struct FieldTypeRecord {
  std::string owner;
  std::string field;
  std::string type_head;
  std::optional<std::string> first_arg;
  std::optional<std::string> second_arg;
  std::optional<std::vector<std::optional<std::string>>> tuple;
};

struct DeriveRecord {
  std::string owner;
  std::vector<std::string> traits;
};

struct FileSymbols {
  std::string path;
  std::string content_digest;
  std::string language;  // the producing adapter's name; empty without adapter
  std::uint32_t size = 0;
  ExtractStatus status = ExtractStatus::not_parsed();
  Fidelity fidelity;
  bool extraction_failed = false;
  std::vector<ViewSymbol> symbols;
  std::vector<SymbolEntry> entries;  // parallel to `symbols`
  std::vector<CallRecord> calls;
  std::vector<RefRecord> refs;
  std::vector<ImportRecord> imports;
  std::vector<ImportBinding> import_bindings;
  std::vector<FieldTypeRecord> field_types;
  std::vector<DeriveRecord> derives;
  std::vector<std::string> names;  // Rust: the non-transparent aliases

  // Path, digest and size copied from `info`, empty lists, `NotParsed`, F0.
  static FileSymbols make(const SourceInfo& info, std::string_view language);
};

struct FileExtraction {
  ir::Term term;
  ir::ScopeGraph scopes;
  FileSymbols file_symbols;
};

using ExtractResult = base::Result<FileExtraction, Error>;

class LanguageAdapter {
 public:
  virtual ~LanguageAdapter() = default;

  virtual std::string_view name() const = 0;
  // The identity text shown by `doctor` and in fidelity rows; computed on every call.
  virtual std::string version() const = 0;
  virtual Fidelity fidelity() const = 0;
  virtual Capabilities capabilities() const = 0;
  virtual ParseOutput parse(std::string_view bytes,
                            const languages::ParseOptions& options) const = 0;
  // An error only for a term the builder refused; parse failures fold into a hole.
  virtual ExtractResult extract(const ParseOutput& output, const SourceInfo& info) const = 0;
};

// The version of the extraction rules, part of every built-in adapter's identity.
inline constexpr int kExtractorVersion = 15;

}  // namespace tolv::symbols
