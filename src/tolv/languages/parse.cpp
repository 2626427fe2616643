#include "tolv/languages/parse.hpp"

#include <utility>

namespace tolv::languages {

std::string ParseError::display() const {
  switch (kind) {
    case Kind::TooLarge:
      return "input is " + std::to_string(size) + " bytes, over the cap of " +
             std::to_string(cap) + " bytes";
    case Kind::TimedOut:
      return "parse timed out";
    case Kind::GrammarUnavailable:
      break;
  }
  return "grammar unavailable";
}

base::Result<ParsedTree, ParseError> parse_source(LanguageId language, std::string_view source,
                                                  const ParseOptions& options) {
  const std::uint64_t cap = effective_cap(options);
  if (source.size() > cap) return base::fail(ParseError::too_large(source.size(), cap));

  const auto grammar = grammar_of(language);
  if (!grammar) return base::fail(ParseError::grammar_unavailable());

  // The runtime refuses a grammar whose ABI it cannot read.
  ParserHandle parser(ts_parser_new());
  if (!ts_parser_set_language(parser.get(), grammar->entry())) {
    return base::fail(ParseError::grammar_unavailable());
  }

  const Deadline deadline = Deadline::starting_now(options.timeout);
  TreeHandle tree = parse_until(parser.get(), source, deadline);
  if (!tree) return base::fail(ParseError::timed_out());

  return ParsedTree(std::move(tree), std::make_shared<const std::string>(source), language,
                    deadline);
}

}  // namespace tolv::languages
