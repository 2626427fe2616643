/*
 * Words the failures of strict TOML readers and reads enumeration variants from nodes. A node is
 * first turned into a short description of what was found, with numbers and dates formatted by the
 * helpers here, and that description is then joined to what was expected. String values and
 * unknown variant names pass through secret masking before they enter a message. Variant reading
 * shares the same wording and also hands back the node at fault, so that a caller can place the
 * error.
 */
#include "tolv/toml/value_kind.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "tolv/log/event.hpp"
#include "tolv/log/redact.hpp"

namespace tolv::toml {
namespace {

// Writes the last two decimal digits with a leading zero, so 7 becomes "07".
void append_two(std::string& out, unsigned value) {
  out += static_cast<char>('0' + value / 10 % 10);
  out += static_cast<char>('0' + value % 10);
}

void append_date(std::string& out, const ::toml::date& date) {
  char year[8];
  // Padded to four digits, so year 979 is written "0979".
  std::snprintf(year, sizeof year, "%04u", static_cast<unsigned>(date.year));
  out += year;
  out += '-';
  append_two(out, date.month);
  out += '-';
  append_two(out, date.day);
}

void append_time(std::string& out, const ::toml::time& time) {
  append_two(out, time.hour);
  out += ':';
  append_two(out, time.minute);
  out += ':';
  append_two(out, time.second);
  // The fraction is padded to nine digits before its trailing zeros go: 1000000 ns gives
  // "001000000", then ".001". Skipping zero here also ensures that the trimming loop meets a
  // nonzero digit and stops.
  if (time.nanosecond != 0) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%09u", static_cast<unsigned>(time.nanosecond));
    std::string_view fraction(digits);
    while (fraction.back() == '0') fraction.remove_suffix(1);
    out += '.';
    out += fraction;
  }
}

void append_offset(std::string& out, const ::toml::time_offset& offset) {
  // A zero offset is written "Z", even where the file spelled it "+00:00".
  if (offset.minutes == 0) {
    out += 'Z';
    return;
  }
  const int minutes = offset.minutes;
  out += minutes < 0 ? '-' : '+';
  // The sign is already written, so hours and minutes are split from the magnitude: -90 gives 90,
  // then "-01:30".
  const unsigned magnitude = static_cast<unsigned>(minutes < 0 ? -minutes : minutes);
  append_two(out, magnitude / 60);
  out += ':';
  append_two(out, magnitude % 60);
}

}  // namespace

bool is_date_time(const ::toml::node& node) {
  return node.is_date() || node.is_time() || node.is_date_time();
}

std::string date_time_text(const ::toml::node& node) {
  std::string out;
  if (const auto* date = node.as_date()) {
    append_date(out, **date);
  } else if (const auto* time = node.as_time()) {
    append_time(out, **time);
  } else if (const auto* stamp = node.as_date_time()) {
    const ::toml::date_time& value = **stamp;
    append_date(out, value.date);
    out += 'T';
    append_time(out, value.time);
    // A local date-time has no offset and ends after its time.
    if (value.offset) append_offset(out, *value.offset);
  }
  return out;
}

std::string quoted_text(std::string_view text) {
  std::string out;
  // Room for the text and its two quotes; escapes can make it grow further.
  out.reserve(text.size() + 2);
  tolv::log::append_quoted(out, text);
  return out;
}

std::string float_text(double value) {
  // These must be handled first: their to_chars form has no "e", which the layout below relies on
  // finding.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The shortest digits that read back, from their scientific form, laid out without
  // an exponent.
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  std::string out;
  // The sign is set aside so that only digits are laid out; negative zero keeps it and gives
  // "-0.0".
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  // from_chars accepts a "-" but not a "+", so a plus sign is stepped over.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(),
                  exponent);
  // The decimal point goes after digit number `point` (counted from 1).
  const int point = exponent + 1;
  // The value is below 1 and needs zeros after the point: 0.00125 is "1.25e-03", so `point` is -2
  // and two zeros go before "125".
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    // All digits are before the point, with zeros filling up to it: 1500 is "1.5e+03", so "15"
    // gets two zeros and then ".0".
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
    out += ".0";
  } else {
    // The point falls among the digits: 12.5 is "1.25e+01", so "125" is cut after two digits.
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

std::string found_text(const ::toml::node& node, DateTimeAs dates) {
  switch (node.type()) {
    case ::toml::node_type::string:
      // A value quoted back from a file is masked like an excerpt of it.
      return "string " + quoted_text(tolv::log::redact_secrets(**node.as_string()));
    case ::toml::node_type::integer:
      return "integer `" + std::to_string(**node.as_integer()) + "`";
    case ::toml::node_type::floating_point:
      return "floating point `" + float_text(**node.as_floating_point()) + "`";
    case ::toml::node_type::boolean:
      return std::string("boolean `") + (**node.as_boolean() ? "true" : "false") + "`";
    case ::toml::node_type::date:
    case ::toml::node_type::time:
    case ::toml::node_type::date_time:
      if (dates == DateTimeAs::Map) return "map";
      // Quoted like a string value, but not masked, since the text is built only from numbers and
      // separators.
      return "string " + quoted_text(date_time_text(node));
    case ::toml::node_type::array:
      return "sequence";
    case ::toml::node_type::table:
      return "map";
    case ::toml::node_type::none:
      break;
  }
  return "unit value";
}

namespace {

// "{prefix}{found}, expected {expected}"
std::string found_expected(std::string_view prefix, std::string_view found,
                           std::string_view expected) {
  std::string out(prefix);
  out += found;
  out += ", expected ";
  out += expected;
  return out;
}

}  // namespace

std::string invalid_type(std::string_view found, std::string_view expected) {
  return found_expected("invalid type: ", found, expected);
}

std::string invalid_type(const ::toml::node& node, DateTimeAs dates, std::string_view expected) {
  return invalid_type(found_text(node, dates), expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  return found_expected("invalid value: ", found, expected);
}

// These are TOML's own names, unlike those of found_text, which calls an array a "sequence" and a
// table a "map". The views point at string literals, so they stay valid after the node is gone.
std::string_view type_name(const ::toml::node& node) {
  switch (node.type()) {
    case ::toml::node_type::string: return "string";
    case ::toml::node_type::integer: return "integer";
    case ::toml::node_type::floating_point: return "float";
    case ::toml::node_type::boolean: return "boolean";
    case ::toml::node_type::date:
    case ::toml::node_type::time:
    case ::toml::node_type::date_time: return "date-time";
    case ::toml::node_type::array: return "array";
    case ::toml::node_type::table: return "table";
    case ::toml::node_type::none: break;
  }
  return "nothing";
}

std::string unknown_variant(std::string_view text, std::span<const std::string_view> variants) {
  std::string out = "unknown variant `";
  // The rejected name comes from the input and is masked; the accepted names are the caller's and
  // are shown as they are.
  out += tolv::log::redact_secrets(std::string(text));
  out += "`, expected ";
  if (variants.empty()) return out + "nothing";
  if (variants.size() == 1) return out + "`" + std::string(variants[0]) + "`";
  if (variants.size() == 2) {
    return out + "`" + std::string(variants[0]) + "` or `" + std::string(variants[1]) + "`";
  }
  out += "one of ";
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (i > 0) out += ", ";
    out += "`";
    out += variants[i];
    out += "`";
  }
  return out;
}

tolv::base::Result<std::size_t, VariantError> read_variant(
    const ::toml::node& node, std::span<const std::string_view> variants) {
  using tolv::base::fail;
  // Finds a name by exact, case-sensitive comparison; if `variants` held a name twice, the first
  // index would win. The error keeps a pointer to `at`, so the parsed tree must outlive it.
  auto by_name = [&](std::string_view name,
                     const ::toml::node& at) -> tolv::base::Result<std::size_t, VariantError> {
    for (std::size_t i = 0; i < variants.size(); ++i) {
      if (variants[i] == name) return i;
    }
    return fail(VariantError{unknown_variant(name, variants), &at});
  };
  if (const auto* text = node.as_string()) return by_name(**text, node);
  const auto* table = node.as_table();
  // Date-times end up here too, along with numbers, booleans and arrays.
  if (table == nullptr) return fail(VariantError{"wanted string or table", &node});
  if (table->size() > 1) {
    return fail(VariantError{"wanted exactly 1 element, more than 1 element", &node});
  }
  // Runs at most once, because larger tables were refused above and every path in the body
  // returns.
  for (const auto& [key, value] : *table) {
    auto index = by_name(key.str(), value);
    // The key is judged before its value, so an unknown key with a bad value is reported as an
    // unknown variant.
    if (!index) return index;
    if (const auto* inner = value.as_table()) {
      if (!inner->empty()) return fail(VariantError{"expected empty table", &value});
    } else if (const auto* inner_array = value.as_array()) {
      if (!inner_array->empty()) return fail(VariantError{"expected empty array", &value});
    } else {
      // For example, `{ a = 1 }` with "a" a known variant gives "expected table, found integer".
      return fail(
          VariantError{"expected table, found " + std::string(type_name(value)), &value});
    }
    return index;
  }
  return fail(VariantError{"wanted exactly 1 element, found 0 elements", &node});  // empty
}

}  // namespace tolv::toml
