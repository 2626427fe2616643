// Parsing a source text with its language's grammar, bounded twice: by a byte cap
// checked before any work, and by a deadline on the monotonic clock enforced while the
// parser runs. A failed parse is not an error of the run: callers fold the file into a
// hole or an opaque unit.
#pragma once

#include <tree_sitter/api.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "tolv/base/result.hpp"
#include "tolv/languages/bounded_parse.hpp"
#include "tolv/languages/language.hpp"

namespace tolv::languages {

inline constexpr std::uint64_t kMaxParseCap = 4294967295u;

struct ParseOptions {
  std::uint64_t max_bytes = 2097152;                     // 2 MiB
  std::chrono::nanoseconds timeout = std::chrono::seconds(2);
};

// The cap a parse applies: `max_bytes`, but never above what a tree can address.
inline std::uint64_t effective_cap(const ParseOptions& options) {
  return options.max_bytes < kMaxParseCap ? options.max_bytes : kMaxParseCap;
}

struct ParseError {
  enum class Kind : std::uint8_t { TooLarge, TimedOut, GrammarUnavailable, TooDeep };

  Kind kind = Kind::GrammarUnavailable;
  std::uint64_t size = 0;  // TooLarge: the text's byte length; TooDeep: the line
  std::uint64_t cap = 0;   // TooLarge: the effective cap; TooDeep: the nesting limit

  static ParseError too_large(std::uint64_t size, std::uint64_t cap) {
    return {Kind::TooLarge, size, cap};
  }
  static ParseError timed_out() { return {Kind::TimedOut, 0, 0}; }
  static ParseError grammar_unavailable() { return {Kind::GrammarUnavailable, 0, 0}; }
  static ParseError too_deep(std::uint64_t line, std::uint64_t limit) { return {Kind::TooDeep, line, limit}; }

  // "input is {size} bytes, over the cap of {cap} bytes", "parse timed out",
  // "grammar unavailable" or "containers may nest deeper than {cap} levels at line
  // {size}": the reason a failed extraction carries.
  std::string display() const;
  bool operator==(const ParseError&) const = default;
};

// A successful parse: the tree, a shared copy of the source it was parsed from, and the
// part of the parse's time budget that the parse left unused. Follow-up parses of the
// same file (Markdown inline code) run within that rest, so the file's parsing as a
// whole keeps to its timeout. Move-only; the source copy may outlive it through
// `shared_source()`.
class ParsedTree {
 public:
  ParsedTree(TreeHandle tree, std::shared_ptr<const std::string> source, LanguageId language,
             std::chrono::nanoseconds unused_budget)
      : tree_(std::move(tree)), source_(std::move(source)), language_(language),
        unused_budget_(unused_budget) {}

  TSNode root_node() const { return ts_tree_root_node(tree_.get()); }
  // True when an ERROR or MISSING node lies anywhere in the tree.
  bool has_error() const { return ts_node_has_error(root_node()); }
  const TSTree* tree() const { return tree_.get(); }
  std::string_view source() const { return *source_; }
  const std::shared_ptr<const std::string>& shared_source() const { return source_; }
  std::uint64_t size() const { return source_->size(); }
  LanguageId language() const { return language_; }
  std::chrono::nanoseconds unused_budget() const { return unused_budget_; }

 private:
  TreeHandle tree_;
  std::shared_ptr<const std::string> source_;
  LanguageId language_;
  std::chrono::nanoseconds unused_budget_;
};

// The one parsing entry point. The cap is checked first for every language (YAML
// included, which then answers GrammarUnavailable); a parse stopped by the deadline
// answers TimedOut and returns no partial tree.
base::Result<ParsedTree, ParseError> parse_source(LanguageId language, std::string_view source,
                                                  const ParseOptions& options);

}  // namespace tolv::languages
