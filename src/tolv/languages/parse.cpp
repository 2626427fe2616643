/*
 * Turns a source text into a ParsedTree, or into a ParseError that says why not. The checks run
 * before the parse: size, grammar, then Markdown nesting. Each failure leaves through one helper
 * that logs its reason.
 */
#include "tolv/languages/parse.hpp"

#include <utility>

#include "tolv/languages/nesting_guard.hpp"
#include "tolv/log/event.hpp"

namespace tolv::languages {

std::string ParseError::display() const {
  switch (kind) {
    case Kind::TooLarge:
      return "input is " + std::to_string(size) + " bytes, over the cap of " +
             std::to_string(cap) + " bytes";
    case Kind::TimedOut:
      return "parse timed out";
    case Kind::TooDeep:
      // For this kind `cap` holds the nesting limit and `size` the line number.
      return "containers may nest deeper than " + std::to_string(cap) + " levels at line " +
             std::to_string(size);
    case Kind::GrammarUnavailable:
      break;
  }
  return "grammar unavailable";
}

namespace {

constexpr std::string_view kTarget = "tolv_languages::parse";

base::Failure<ParseError> unresolved(LanguageId language, ParseError error) {
  TOLV_DEBUG(kTarget, "parse unresolved", {"language", language_name(language)},
             {"reason", error.display()});
  return base::fail(error);
}

// Goes to the log only; the returned error carries just its kind.
std::string refusal_text(const TSLanguage* grammar) {
  return "the runtime accepts grammar ABI versions " +
         std::to_string(TREE_SITTER_MIN_COMPATIBLE_LANGUAGE_VERSION) + " to " +
         std::to_string(TREE_SITTER_LANGUAGE_VERSION) + " and refused this grammar (ABI " +
         std::to_string(ts_language_abi_version(grammar)) + ")";
}

}  // namespace

base::Result<ParsedTree, ParseError> parse_source(LanguageId language, std::string_view source,
                                                  const ParseOptions& options) {
  const std::uint64_t cap = effective_cap(options);
  // A text of exactly `cap` bytes is accepted: by default 2097152 passes and 2097153 does not.
  if (source.size() > cap) return unresolved(language, ParseError::too_large(source.size(), cap));

  const auto grammar = grammar_of(language);
  if (!grammar) return unresolved(language, ParseError::grammar_unavailable());

  // The runtime refuses a grammar whose ABI it cannot read.
  ParserHandle parser(ts_parser_new());
  if (!ts_parser_set_language(parser.get(), grammar->entry())) {
    TOLV_WARN(kTarget, "set_language failed", {"language", language_name(language)},
              {"err", refusal_text(grammar->entry())});
    return unresolved(language, ParseError::grammar_unavailable());
  }

  if (language == LanguageId::Markdown) {
    // Must come before parse_until, since the block grammar's scanner has no bound check of its
    // own.
    if (auto line = markdown_line_nesting_beyond(source, kMaxMarkdownNesting)) {
      return unresolved(language, ParseError::too_deep(*line, kMaxMarkdownNesting));
    }
  }

  // The clock starts after the checks, so they do not use up the timeout.
  const Deadline deadline = Deadline::starting_now(options.timeout);
  TreeHandle tree = parse_until(parser.get(), source, deadline);
  if (!tree) return unresolved(language, ParseError::timed_out());

  TOLV_DEBUG(kTarget, "parsed", {"language", language_name(language)},
             {"size", static_cast<std::uint64_t>(source.size())});

  // The tree gets its own copy of the text, so the caller's view may end. If a 2 s budget had 0.5
  // s used, the inline parses get the remaining 1.5 s.
  return ParsedTree(std::move(tree), std::make_shared<const std::string>(source), language,
                    deadline.remaining());
}

}  // namespace tolv::languages
