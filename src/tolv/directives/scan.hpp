// tolv-directives: the directive scanner.
//
// Finds `namespace:verb args` directives in the comments of one source file, checks each
// against the verb table of the honoured namespaces and attaches it to a symbol of the
// file or to the whole file. A comment line whose prefix before the first colon is an
// honoured namespace is never dropped silently: either a `Directive` comes out or a
// finding says why not (PARSE001 malformed, DSL001 unknown verb with a did-you-mean,
// DSL002 abbreviated ticket id). Other comments are ignored. A scanner is immutable once
// built; scans of different files may run on different threads at the same time.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tolv/directives/bind.hpp"
#include "tolv/directives/comments.hpp"
#include "tolv/directives/lex.hpp"
#include "tolv/directives/verbs.hpp"
#include "tolv/languages/language.hpp"
#include "tolv/rules/finding.hpp"
#include "tolv/symbols/adapter.hpp"
#include "tolv/symbols/symref.hpp"
#include "tolv/symbols/view.hpp"
#include "tolv/text/file.hpp"

namespace tolv::directives {

struct DirectiveScannerConfig {
  std::vector<std::string> namespaces;  // the honoured namespace words
  std::string product;                  // for the construction event only
};

struct Directive {
  std::string namespace_;
  std::string verb;
  DirectiveArgs args;
  text::Span span;  // the whole comment segment
  // The unit the directive binds to; absent for the whole file. A `tests` directive
  // written on a test item carries the target it names here instead.
  std::optional<symbols::Symref> attachment;
  // The test item a reoriented `tests` directive was written on.
  std::optional<symbols::Symref> test_item;
};

struct DirectiveScan {
  std::vector<Directive> directives;  // in comment order
  std::vector<rules::Finding> findings;
};

class DirectiveScanner {
 public:
  explicit DirectiveScanner(const DirectiveScannerConfig& config);

  // Scans one file with its extraction: the path names it in fingerprints and log
  // fields, the symbol view's symbols receive the directives. Every span of the result
  // carries the first id of a fresh file table.
  DirectiveScan scan_source(languages::LanguageId language, std::string_view text,
                            const symbols::FileSymbols& file) const;
  // As above for a file known by its path alone: every directive binds to the file.
  DirectiveScan scan_source(languages::LanguageId language, std::string_view text,
                            std::string_view path) const;

  // As `scan_source`, with spans in `file`.
  DirectiveScan scan_file(text::FileId file, languages::LanguageId language, std::string_view text,
                          std::string_view path, std::span<const symbols::ViewSymbol> view) const;

  // The DSL001 message for an unknown verb of `ns`.
  std::string unknown_verb_message(std::string_view ns, std::string_view verb) const;

  const std::vector<std::string>& namespaces() const { return namespaces_; }
  std::size_t verb_count() const { return table_.size(); }

 private:
  std::vector<std::string> namespaces_;
  std::string product_;
  std::map<std::pair<std::string, std::string>, const DirectiveEntry*> table_;
};

// Levenshtein distance between `a` and `b`, counted in characters.
std::size_t edit_distance(std::string_view a, std::string_view b);

}  // namespace tolv::directives
