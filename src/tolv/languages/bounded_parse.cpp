/*
 * The parser pulls the text through `read_rest` and polls `past_deadline`; both payloads point at
 * objects that outlive the call, so nothing is copied.
 */
#include "tolv/languages/bounded_parse.hpp"

#include <cstdint>

namespace tolv::languages {

namespace {

const char* read_rest(void* payload, std::uint32_t byte_index, TSPoint, std::uint32_t* bytes_read) {
  const auto* text = static_cast<const std::string_view*>(payload);
  if (byte_index >= text->size()) {
    *bytes_read = 0;
    // Zero bytes read tells tree-sitter the input has ended.
    return "";
  }
  *bytes_read = static_cast<std::uint32_t>(text->size() - byte_index);
  // One read hands over the whole remainder, whose length fits 32 bits under the header's limit.
  return text->data() + byte_index;
}

bool past_deadline(TSParseState* state) {
  return static_cast<const Deadline*>(state->payload)->expired();
}

}  // namespace

TreeHandle parse_until(TSParser* parser, std::string_view text, const Deadline& deadline) {
  TSInput input{};
  input.payload = &text;
  input.read = read_rest;
  input.encoding = TSInputEncodingUTF8;
  TSParseOptions options{};
  // The option takes a mutable pointer, but the callback reads it as const.
  options.payload = const_cast<Deadline*>(&deadline);
  options.progress_callback = past_deadline;
  TreeHandle tree(ts_parser_parse_with_options(parser, nullptr, input, options));
  if (!tree) ts_parser_reset(parser);
  return tree;
}

}  // namespace tolv::languages
