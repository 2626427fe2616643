// How strict TOML readers name values in their failures, one wording for all of them
// (the lock decoder, the check settings): "invalid type: {found}, expected {expected}"
// where {found} names the kind of value and, for scalars, the value itself
// (`string "a"`, "integer `-1`", "floating point `1.0`", "boolean `true`", "sequence",
// "map"), and {expected} what the field takes ("a string", "u32", "a sequence",
// "a map", "struct FlowEnd").
//
// A date, time or date-time has no kind of its own in these texts: a reader that takes
// it as text names it as the string of its TOML text; a reader that decodes records
// sees it as the one-entry table a date-time is presented as, a "map".
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include <toml++/toml.h>

#include "tolv/base/result.hpp"

namespace tolv::toml {

enum class DateTimeAs {
  Text,  // `string "2024-01-31"`
  Map,   // "map"
};

bool is_date_time(const ::toml::node& node);

// The TOML text of a date, time or date-time ("1979-05-27T07:32:00.5-07:00",
// "07:32:00", "1979-05-27"); empty for any other value. A fraction of a second is
// written without trailing zeros.
std::string date_time_text(const ::toml::node& node);

// A text between double quotes with `"`, `\` and control characters escaped, the way
// failures show a string value.
std::string quoted_text(std::string_view text);

// The shortest decimal text that reads back as `value`, always with a decimal point
// ("12.5", "1.0"); "inf", "-inf" and "NaN" otherwise.
std::string float_text(double value);

// {found} of an invalid-type or invalid-value failure.
std::string found_text(const ::toml::node& node, DateTimeAs dates);

// "invalid type: {found}, expected {expected}"
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_type(const ::toml::node& node, DateTimeAs dates, std::string_view expected);
// "invalid value: {found}, expected {expected}"
std::string invalid_value(std::string_view found, std::string_view expected);

// The plain name of a value's TOML type: "string", "integer", "float", "boolean",
// "date-time", "array", "table".
std::string_view type_name(const ::toml::node& node);

// "unknown variant `{text}`, expected `a`", "… expected `a` or `b`", "… expected one of
// `a`, `b`, `c`"
std::string unknown_variant(std::string_view text, std::span<const std::string_view> variants);

// A failure of `read_variant`, at `node` (the value itself or the one entry of a table).
struct VariantError {
  std::string message;
  const ::toml::node* node = nullptr;
};

// Reads the variant of a unit-only enumeration: a string naming it, or a table of
// exactly one entry whose key names it and whose value is an empty table or array.
// Returns the index in `variants`. Date-times are neither strings nor tables here.
tolv::base::Result<std::size_t, VariantError> read_variant(
    const ::toml::node& node, std::span<const std::string_view> variants);

}  // namespace tolv::toml
