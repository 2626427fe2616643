/*
 * Runs tree-sitter parses that are bounded by a number of progress checks and can be cut short on
 * errors. `parse` sets the parser up on first use and feeds it the text through `read_text`. A
 * `Progress` record carries the limits to `halt` and brings back why it stopped, which is how a
 * parse without a tree is told apart as Errors or OverBudget.
 */
#include "tolv/languages/reparse.hpp"

namespace tolv::languages {
namespace {

struct Progress {
  std::uint64_t budget = 0;
  std::uint64_t checks = 0;
  bool stop_at_error = false;
  bool stopped_at_error = false;
};

// Hands over the whole rest of the text as one chunk; zero bytes read tells the runtime that the
// input has ended.
const char* read_text(void* payload, std::uint32_t byte_index, TSPoint, std::uint32_t* bytes_read) {
  const auto* text = static_cast<const std::string_view*>(payload);
  if (byte_index >= text->size()) {
    *bytes_read = 0;
    return "";
  }
  *bytes_read = static_cast<std::uint32_t>(text->size() - byte_index);
  return text->data() + byte_index;
}

bool halt(TSParseState* state) {
  auto* p = static_cast<Progress*>(state->payload);
  ++p->checks;
  // Tested before the budget, so a check that meets both conditions counts as an error stop.
  if (p->stop_at_error && state->has_error) {
    p->stopped_at_error = true;
    return true;
  }
  // With a budget of 3, three checks pass and the fourth halts the parse.
  return p->checks > p->budget;
}

}  // namespace

Reparser::Parsed Reparser::parse(std::string_view text, std::uint64_t budget, bool stop_at_error) {
  checks_ = 0;
  if (unavailable_ || text.size() > 4294967295u) return {};
  if (!parser_) {
    const auto grammar = grammar_of(language_);
    ParserHandle parser(ts_parser_new());
    if (!grammar || !ts_parser_set_language(parser.get(), grammar->entry())) {
      // Remembered, so later calls return at once without trying the grammar again.
      unavailable_ = true;
      return {};
    }
    parser_ = std::move(parser);
  }
  Progress progress{budget, 0, stop_at_error, false};
  TSInput input{};
  input.payload = &text;
  input.read = read_text;
  input.encoding = TSInputEncodingUTF8;
  TSParseOptions options{};
  options.payload = &progress;
  options.progress_callback = halt;
  TreeHandle tree(ts_parser_parse_with_options(parser_.get(), nullptr, input, options));
  // A halted parse would otherwise resume on the next call; a finished one leaves
  // nothing behind, so the reset is cheap.
  ts_parser_reset(parser_.get());
  checks_ = progress.checks;
  if (!tree) {
    return {progress.stopped_at_error ? Outcome::Errors : Outcome::OverBudget, nullptr};
  }
  const Outcome outcome =
      ts_node_has_error(ts_tree_root_node(tree.get())) ? Outcome::Errors : Outcome::Clean;
  return {outcome, std::move(tree)};
}

}  // namespace tolv::languages
