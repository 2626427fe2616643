/*
 * Turns TOML text into a toml++ table, or into an error that shows the offending line with a
 * caret. The nesting scan runs first, and toml++ gets the text only when that scan finds nothing.
 * A fault from toml++ carries just a place and a description, so make_parse_error looks the line
 * up again and needs the same text that was parsed.
 */
#include "tolv/toml/parse.hpp"

#include <exception>

#include "tolv/log/redact.hpp"
#include "tolv/log/utf8.hpp"
#include "tolv/toml/position.hpp"

namespace tolv::toml {
namespace {

// Line `line` (1-based) of `text`, without its line ending.
std::string_view nth_line(std::string_view text, std::size_t line) {
  std::size_t start = 0;
  for (std::size_t current = 1; current < line; ++current) {
    std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) return {};
    start = lf + 1;
  }
  std::size_t end = text.find('\n', start);
  std::string_view out =
      text.substr(start, end == std::string_view::npos ? text.size() - start : end - start);
  if (!out.empty() && out.back() == '\r') out.remove_suffix(1);
  return out;
}

// Byte length of the next scalar value of `text` at `at` (a stray byte counts as one).
std::size_t scalar_length(std::string_view text, std::size_t at) {
  char32_t code = 0;
  std::size_t len = tolv::log::decode_utf8(text, at, code);
  // Never 0, so the loops that step by this length always move forward.
  return len == 0 ? 1 : len;
}

ParseError from_toml_error(std::string_view text, const ::toml::parse_error& error) {
  const auto& begin = error.source().begin;
  return make_parse_error(text, TextPosition{begin.line, begin.column},
                          std::string(error.description()));
}

}  // namespace

TextPosition position_of(std::string_view text, std::size_t offset) {
  TextPosition out{1, 1};
  std::size_t i = 0;
  // An offset inside a multi-byte character gives the column after it, and one past the end gives
  // the position of the end.
  while (i < offset && i < text.size()) {
    if (text[i] == '\n') {
      ++out.line;
      out.column = 1;
      ++i;
    } else {
      ++out.column;
      i += scalar_length(text, i);
    }
  }
  return out;
}

ParseError make_parse_error(std::string_view text, TextPosition where, std::string description) {
  ParseError out;
  out.line = where.line;
  out.column = where.column;
  out.message = "line " + std::to_string(where.line) + ", column " +
                std::to_string(where.column) + ": " + description;
  out.description = std::move(description);
  if (where.line == 0) return out;
  const std::string_view line = nth_line(text, where.line);
  std::size_t at = 0;
  // Turns the column into a byte offset; a column past the end leaves the caret just after the
  // last character.
  for (std::size_t column = 1; column < where.column && at < line.size(); ++column) at += scalar_length(line, at);
  // The line may be anyone's (a configuration file can be a link to any file): its
  // secrets are masked, and the caret moves with the text it points at.
  const tolv::log::RedactedExcerpt shown = tolv::log::redact_excerpt(line, at);
  const std::string number = std::to_string(where.line);
  std::string pad;
  for (std::size_t i = 0; i < shown.offset && i < shown.text.size(); i += scalar_length(shown.text, i)) {
    pad += shown.text[i] == '\t' ? '\t' : ' ';
  }
  out.message += "\n " + number + " | " + shown.text;
  // Blanks as wide as the number keep the two bars aligned.
  out.message += "\n " + std::string(number.size(), ' ') + " | " + pad + "^";
  return out;
}

tolv::base::Result<::toml::table, ParseError> parse(std::string_view text) {
  if (auto deep = find_deep_nesting(text)) return tolv::base::fail(std::move(*deep));
#if TOML_EXCEPTIONS
  // toml++'s parse_error is itself a std::exception, so its handler must come first or the
  // position would be lost.
  try {
    return ::toml::parse(text);
  } catch (const ::toml::parse_error& error) {
    return tolv::base::fail(from_toml_error(text, error));
  } catch (const std::exception& error) {
    return tolv::base::fail(ParseError{0, 0, error.what(), error.what()});
  }
#else
  ::toml::parse_result parsed = ::toml::parse(text);
  if (!parsed) return tolv::base::fail(from_toml_error(text, parsed.error()));
  return std::move(parsed).table();
#endif
}

}  // namespace tolv::toml
