// The strict decoder of lock records over toml++'s tree.
//
// Every record has a field table in declaration order. A record is read from a table by
// key (keys in byte order, which is toml++'s table order; unknown keys passed over
// unread) or, nested, from an array by position. toml++ gives dates and times nodes of
// their own; the decoder treats them as the one-entry table a date-time is presented as
// by record readers: a record finds none of its keys in it, a text, counter or list
// field sees a map.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tolv/lock/file.hpp"
#include "tolv/log/redact.hpp"
#include "tolv/log/utf8.hpp"
#include "tolv/toml/parse.hpp"
#include "tolv/toml/value_kind.hpp"

namespace tolv::lock {

// Keeps the text beside the tree because toml++ nodes know only line and column numbers; the
// marked line and the byte range of an error are worked out from the text afterwards.
struct ParsedLock::Impl {
  toml::table root;
  std::string_view text;
};

// The constructor and the defaulted members below stand here, not in the header, because
// `unique_ptr` can destroy an `Impl` only where that type is complete.
ParsedLock::ParsedLock(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ParsedLock::ParsedLock(ParsedLock&&) noexcept = default;
ParsedLock& ParsedLock::operator=(ParsedLock&&) noexcept = default;
ParsedLock::~ParsedLock() = default;

namespace {

using base::fail;
using tolv::toml::DateTimeAs;

// The key under which a date-time presents its text when taken as a table.
constexpr std::string_view kDateTimeKey = "$__datetime";

// A failure while decoding: the node it is about (innermost first) and the keys from
// that node outwards.
struct Fault {
  std::string message;
  // Null when the failure has no node of its own. `decode_table` and `decode_array` then fill in
  // the value they were reading; a key missing from the root stays without one.
  const toml::node* at = nullptr;
  // Grows while the failure travels outwards, each table level appending its key; `to_error` turns
  // the order round.
  std::vector<std::string> path;
};

using Step = base::Result<void, Fault>;

// Starts with an empty path: the function that finds the failure does not know under which key its
// node sits.
Fault fault(std::string message, const toml::node* at) { return Fault{std::move(message), at, {}}; }

// Accepts a TOML string only and copies it, so the record does not depend on the parsed tree.
// Numbers and booleans are not converted to text.
Step read_text(const toml::node& node, std::string& out) {
  if (const auto* text = node.as_string()) {
    out = **text;
    return {};
  }
  return fail(fault(tolv::toml::invalid_type(node, DateTimeAs::Map, "a string"), &node));
}

// Runs only for a key or array element that is present, so an absent one leaves the optional
// empty, while a present `""` gives an engaged optional holding an empty text.
Step read_text(const toml::node& node, std::optional<std::string>& out) {
  out.emplace();
  return read_text(node, *out);
}

Step read_u32(const toml::node& node, std::uint32_t& out) {
  const auto* integer = node.as_integer();
  if (integer == nullptr) {
    return fail(fault(tolv::toml::invalid_type(node, DateTimeAs::Map, "u32"), &node));
  }
  const std::int64_t value = **integer;
  // TOML integers are signed 64-bit, so the range is tested before the cast. 4294967295 still
  // fits; -1 and 4294967296 are refused as invalid values, not as wrong types.
  if (value < 0 || value > 4294967295LL) {
    return fail(fault(
        tolv::toml::invalid_value(tolv::toml::found_text(node, DateTimeAs::Map), "u32"), &node));
  }
  out = static_cast<std::uint32_t>(value);
  return {};
}

Step read_kind(const toml::node& node, AckLogKind& out) {
  static constexpr std::array<std::string_view, 1> kVariants = {"rename"};
  auto variant = tolv::toml::read_variant(node, kVariants);
  if (!variant) {
    auto error = std::move(variant).error();
    // The failing node comes from `read_variant` and may differ from `node`.
    return fail(fault(std::move(error.message), error.node));
  }
  // With a single variant, success can only mean Rename, so the result is not inspected. A second
  // `AckLogKind` needs an entry in `kVariants` and a mapping here.
  out = AckLogKind::Rename;
  return {};
}

// The place of an entry in `kFields` is its field number everywhere: the `field` argument of
// `set`, the bit in `decode_table` and the element index in `decode_array`.
struct FieldSpec {
  std::string_view name;
  bool required;
};

// Per record: its fields in declaration order, its expectation texts and how a field is
// set from a value.
template <class R>
struct Record;

// Declared ahead of its body because lists and the nested fields of records call it, while the
// body in turn relies on the `Record` specialisations below.
template <class R>
Step decode_record(const toml::node& node, R& out);

// Decodes an array whose elements are records, each of them a table or a positional array. No
// element index goes on the key path: a bad `sig` in the third symbol row is reported as
// `symbol.sig`, and the position tells which row it was.
template <class R>
Step read_list(const toml::node& node, std::vector<R>& out) {
  const auto* array = node.as_array();
  if (array == nullptr) {
    return fail(fault(tolv::toml::invalid_type(node, DateTimeAs::Map, "a sequence"), &node));
  }
  out.clear();
  out.reserve(array->size());
  for (const toml::node& element : *array) {
    R record;
    // The first bad element ends the list; a record is appended only once it is complete.
    TOLV_TRY(decode_record(element, record));
    out.push_back(std::move(record));
  }
  return {};
}

// The simplest of the field tables. The number in `kArrayExpect` is written by hand and has to
// follow the size of `kFields`, as in the specialisations below.
template <>
struct Record<LockTarget> {
  static constexpr std::array<FieldSpec, 2> kFields = {{{"ref", true}, {"digest", true}}};
  static constexpr std::string_view kExpect = "struct LockTarget";
  static constexpr std::string_view kArrayExpect = "struct LockTarget with 2 elements";
  static Step set(LockTarget& r, std::size_t field, const toml::node& v) {
    return field == 0 ? read_text(v, r.ref) : read_text(v, r.digest);
  }
};

// The case numbers in `set` repeat the order of `kFields`, with `default` standing for the last
// field. Inserting a field therefore means shifting the cases and the count in `kArrayExpect` too;
// a missed case would put a text into the wrong member without any error. In the positional form,
// `targets` at index 10 can be reached only with a string for `reason` at index 9, since TOML has
// no null.
template <>
struct Record<SymbolRow> {
  static constexpr std::array<FieldSpec, 11> kFields = {{{"identity", true},
                                                         {"symref", true},
                                                         {"sig", true},
                                                         {"body", true},
                                                         {"doc", true},
                                                         {"attr", true},
                                                         {"contract", true},
                                                         {"acked_by", true},
                                                         {"acked_at", true},
                                                         {"reason", false},
                                                         {"targets", false}}};
  static constexpr std::string_view kExpect = "struct SymbolRow";
  static constexpr std::string_view kArrayExpect = "struct SymbolRow with 11 elements";
  static Step set(SymbolRow& r, std::size_t field, const toml::node& v) {
    switch (field) {
      case 0: return read_text(v, r.identity);
      case 1: return read_text(v, r.symref);
      case 2: return read_text(v, r.sig);
      case 3: return read_text(v, r.body);
      case 4: return read_text(v, r.doc);
      case 5: return read_text(v, r.attr);
      case 6: return read_text(v, r.contract);
      case 7: return read_text(v, r.acked_by);
      case 8: return read_text(v, r.acked_at);
      case 9: return read_text(v, r.reason);
      default: return read_list(v, r.targets);
    }
  }
};

// The optional field comes last, so a positional end may have two elements; `shape_contract` then
// stays empty.
template <>
struct Record<FlowEnd> {
  static constexpr std::array<FieldSpec, 3> kFields = {
      {{"identity", true}, {"contract", true}, {"shape_contract", false}}};
  static constexpr std::string_view kExpect = "struct FlowEnd";
  static constexpr std::string_view kArrayExpect = "struct FlowEnd with 3 elements";
  static Step set(FlowEnd& r, std::size_t field, const toml::node& v) {
    switch (field) {
      case 0: return read_text(v, r.identity);
      case 1: return read_text(v, r.contract);
      default: return read_text(v, r.shape_contract);
    }
  }
};

// Both ends are records of their own and go back through `decode_record`, so each may be a table
// or an array. A producer without `contract` fails at the producer's node, with the path
// `flow.producer`.
template <>
struct Record<FlowRow> {
  static constexpr std::array<FieldSpec, 6> kFields = {{{"key", true},
                                                        {"producer", true},
                                                        {"consumer", true},
                                                        {"acked_by", true},
                                                        {"acked_at", true},
                                                        {"reason", false}}};
  static constexpr std::string_view kExpect = "struct FlowRow";
  static constexpr std::string_view kArrayExpect = "struct FlowRow with 6 elements";
  static Step set(FlowRow& r, std::size_t field, const toml::node& v) {
    switch (field) {
      case 0: return read_text(v, r.key);
      case 1: return decode_record(v, r.producer);
      case 2: return decode_record(v, r.consumer);
      case 3: return read_text(v, r.acked_by);
      case 4: return read_text(v, r.acked_at);
      default: return read_text(v, r.reason);
    }
  }
};

// `reason` is required here and is the last field, so a positional entry needs all six elements,
// including a string for the optional `target` in the middle.
template <>
struct Record<AckLogEntry> {
  static constexpr std::array<FieldSpec, 6> kFields = {{{"kind", true},
                                                        {"subject", true},
                                                        {"target", false},
                                                        {"actor", true},
                                                        {"at", true},
                                                        {"reason", true}}};
  static constexpr std::string_view kExpect = "struct AckLogEntry";
  static constexpr std::string_view kArrayExpect = "struct AckLogEntry with 6 elements";
  static Step set(AckLogEntry& r, std::size_t field, const toml::node& v) {
    switch (field) {
      case 0: return read_kind(v, r.kind);
      case 1: return read_text(v, r.subject);
      case 2: return read_text(v, r.target);
      case 3: return read_text(v, r.actor);
      case 4: return read_text(v, r.at);
      default: return read_text(v, r.reason);
    }
  }
};

// Has no `symref` field: `read_entries` takes that from the key the row stands under.
template <>
struct Record<RowV1> {
  static constexpr std::array<FieldSpec, 7> kFields = {{{"sig", true},
                                                        {"body", true},
                                                        {"doc", true},
                                                        {"acked_by", true},
                                                        {"acked_at", true},
                                                        {"reason", false},
                                                        {"targets", false}}};
  static constexpr std::string_view kExpect = "struct RowV1";
  static constexpr std::string_view kArrayExpect = "struct RowV1 with 7 elements";
  static Step set(RowV1& r, std::size_t field, const toml::node& v) {
    switch (field) {
      case 0: return read_text(v, r.sig);
      case 1: return read_text(v, r.body);
      case 2: return read_text(v, r.doc);
      case 3: return read_text(v, r.acked_by);
      case 4: return read_text(v, r.acked_at);
      case 5: return read_text(v, r.reason);
      default: return read_list(v, r.targets);
    }
  }
};

// `entries` of a version-1 document: entry key to row.
Step read_entries(const toml::node& node, std::map<std::string, RowV1>& out) {
  // toml++ iterates a table in byte order of its keys, the order of `out` as well, so the hint at
  // the end is right each time and no insertion has to search.
  if (const auto* table = node.as_table()) {
    for (const auto& [key, value] : *table) {
      RowV1 row;
      Step step = decode_record(value, row);
      if (!step) {
        Fault error = std::move(step).error();
        // Entry keys are data, not fields, so no `decode_table` call adds them. Appended here, the
        // key lands between the row's field and `entries`, giving a path such as entries, symref,
        // `sig`.
        error.path.emplace_back(key.str());
        return fail(std::move(error));
      }
      out.emplace_hint(out.end(), std::string(key.str()), std::move(row));
    }
    return {};
  }
  if (tolv::toml::is_date_time(node)) {
    // The one entry of the presented table holds the date-time's text, not a row.
    Fault error = fault(tolv::toml::invalid_type("string " + tolv::toml::quoted_text(
                                                                 tolv::toml::date_time_text(node)),
                                                 Record<RowV1>::kExpect),
                        &node);
    // The key is added so that the path has the same depth as for a real entry whose value is no
    // row.
    error.path.emplace_back(kDateTimeKey);
    return fail(std::move(error));
  }
  return fail(fault(tolv::toml::invalid_type(node, DateTimeAs::Map, "a map"), &node));
}

// `renamed`: old anchor to new anchor. A date-time is refused: the entry it would present
// maps no anchor.
Step read_renamed(const toml::node& node, std::map<std::string, std::string>& out) {
  const auto* table = node.as_table();
  if (table == nullptr) {
    return fail(fault(tolv::toml::invalid_type(node, DateTimeAs::Text, "a map"), &node));
  }
  // Anchors are taken as they stand: each value must be a string, but neither side is compared
  // with the rows. The old anchor joins the path when its value fails.
  for (const auto& [key, value] : *table) {
    std::string target;
    Step step = read_text(value, target);
    if (!step) {
      Fault error = std::move(step).error();
      error.path.emplace_back(key.str());
      return fail(std::move(error));
    }
    out.emplace_hint(out.end(), std::string(key.str()), std::move(target));
  }
  return {};
}

// Both fields are optional, so an empty root decodes to the defaults: scheme 1 and no entries.
// `version` is not listed and is passed over as an unknown key. There are no expectation texts
// because a root goes straight to `decode_table`, never through `decode_record`.
template <>
struct Record<FileV1> {
  static constexpr std::array<FieldSpec, 2> kFields = {
      {{"digest_scheme", false}, {"entries", false}}};
  static Step set(FileV1& r, std::size_t field, const toml::node& v) {
    return field == 0 ? read_u32(v, r.digest_scheme) : read_entries(v, r.entries);
  }
};

// Any u32 passes as `version`; choosing the decoder that fits it is up to the caller, who reads
// the header first. The three lists and tables may be absent and then stay empty, while
// `digest_scheme` is required here, unlike in version 1.
template <>
struct Record<FileV2> {
  static constexpr std::array<FieldSpec, 6> kFields = {{{"version", true},
                                                        {"digest_scheme", true},
                                                        {"symbol", false},
                                                        {"flow", false},
                                                        {"renamed", false},
                                                        {"ack_log", false}}};
  static Step set(FileV2& r, std::size_t field, const toml::node& v) {
    switch (field) {
      case 0: return read_u32(v, r.version);
      case 1: return read_u32(v, r.digest_scheme);
      case 2: return read_list(v, r.symbol);
      case 3: return read_list(v, r.flow);
      case 4: return read_renamed(v, r.renamed);
      default: return read_list(v, r.ack_log);
    }
  }
};

// Answers the number of fields for an unknown name. In a `SymbolRow`, `sig` gives 2 and a name not
// in the table gives 11.
template <class R>
std::size_t field_index(std::string_view name) {
  const auto& fields = Record<R>::kFields;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].name == name) return i;
  }
  return fields.size();
}

std::string missing_field(std::string_view name) {
  return "missing field `" + std::string(name) + "`";
}

// `at` is where a missing key is reported: the table, or nothing for the root.
template <class R>
Step decode_table(const toml::table& table, R& out, const toml::node* at) {
  const auto& fields = Record<R>::kFields;
  // One bit for each field number, so a record can have at most 32 fields; the largest one here
  // has 11.
  std::uint32_t seen = 0;
  for (const auto& [key, value] : table) {
    const std::size_t index = field_index<R>(key.str());
    // Skipped before the value is touched, so an unknown key can hold a value of any kind.
    if (index == fields.size()) continue;
    seen |= 1u << index;
    Step step = Record<R>::set(out, index, value);
    if (!step) {
      Fault error = std::move(step).error();
      // An inner level may have set a more exact node already; that one is kept.
      if (error.at == nullptr) error.at = &value;
      error.path.emplace_back(key.str());
      return fail(std::move(error));
    }
  }
  // Runs after all present keys, so a wrong kind is reported before an absence: a target with `ref
  // = 1` and no `digest` fails on `ref`. Several absent keys are reported by the first in
  // declaration order.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].required && (seen & (1u << i)) == 0) {
      return fail(fault(missing_field(fields[i].name), at));
    }
  }
  return {};
}

// Reads element i as field i, so order alone decides what a value means. Elements beyond the last
// field are not looked at, and optional fields beyond the end of the array keep their defaults.
template <class R>
Step decode_array(const toml::array& array, R& out) {
  const auto& fields = Record<R>::kFields;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i < array.size()) {
      const toml::node& element = *array.get(i);
      Step step = Record<R>::set(out, i, element);
      if (!step) {
        Fault error = std::move(step).error();
        // Only the node is filled in; a position has no key, so the path is left as it is.
        if (error.at == nullptr) error.at = &element;
        return fail(std::move(error));
      }
    } else if (fields[i].required) {
      // The number is the index of the first required field without an element: a symbol row of
      // four texts gives "invalid length 4, expected struct SymbolRow with 11 elements".
      return fail(fault(
          "invalid length " + std::to_string(i) + ", expected " + std::string(Record<R>::kArrayExpect),
          &array));
    }
  }
  return {};
}

// Chooses the form by the kind of the node. A table passes itself on as the place for missing
// keys, so a nested record's missing field has a position, unlike one of the root.
template <class R>
Step decode_record(const toml::node& node, R& out) {
  if (const auto* table = node.as_table()) return decode_table(*table, out, &node);
  if (const auto* array = node.as_array()) return decode_array(*array, out);
  if (tolv::toml::is_date_time(node)) {
    // The presented table's one key is no field: the first required field is missing.
    for (const auto& field : Record<R>::kFields) {
      if (field.required) return fail(fault(missing_field(field.name), &node));
    }
    // Reached only for a record without required fields; each record that is decoded through here
    // at present has at least one.
    return {};
  }
  return fail(fault(tolv::toml::invalid_type(node, DateTimeAs::Map, Record<R>::kExpect), &node));
}

// Line `line` (1-based) of `text` and the byte offset where it starts.
std::pair<std::size_t, std::string_view> line_at(std::string_view text, std::size_t line) {
  std::size_t start = 0;
  for (std::size_t current = 1; current < line; ++current) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) return {text.size(), {}};
    start = lf + 1;
  }
  std::size_t end = text.find('\n', start);
  if (end == std::string_view::npos) end = text.size();
  std::string_view out = text.substr(start, end - start);
  if (!out.empty() && out.back() == '\r') out.remove_suffix(1);
  return {start, out};
}

// Byte offset of the 1-based `column` (in characters) within `line`.
std::size_t column_offset(std::string_view line, std::size_t column) {
  // Column 1 is offset 0. In a line starting with "é", column 2 is offset 2, as that character
  // takes two bytes.
  std::size_t at = 0;
  for (std::size_t c = 1; c < column && at < line.size(); ++c) {
    at += tolv::log::utf8_sequence_length(static_cast<unsigned char>(line[at]));
  }
  // A sequence cut off at the end of the line can step past it, hence the clamp.
  return std::min(at, line.size());
}

// Counts by lead bytes without decoding; a sequence cut off at the end still counts as one
// character.
std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count) {
    at += tolv::log::utf8_sequence_length(static_cast<unsigned char>(text[at]));
  }
  return count;
}

// The position from a reader's begin (and, when on the same line, exclusive end) place.
std::optional<TextPosition> position_at(std::string_view text, std::size_t line,
                                        std::size_t column, std::size_t end_line,
                                        std::size_t end_column) {
  if (line == 0) return std::nullopt;
  auto [start, line_text] = line_at(text, line);
  TextPosition out;
  out.line = line;
  out.column = column == 0 ? 1 : column;
  const std::size_t length = character_count(line_text);
  // Worked example: in `version = "x"` the value begins at column 11 and its exclusive end is 14,
  // so the last marked column is 13 and the byte range covers offsets 10 to 13 of the line.
  std::size_t last = out.column;
  if (end_line == line && end_column > out.column) {
    last = end_column - 1;
  } else if (end_line > line) {
    // A value that goes on over further lines is marked up to the end of its first line.
    last = std::max(length, out.column);
  }
  out.end_column = last;
  out.range.begin = start + column_offset(line_text, out.column);
  // Only the first line is shown, so the range of a longer value also stops at the end of that
  // line and does not reach the value's own end.
  out.range.end = end_line == line ? start + column_offset(line_text, last + 1)
                                   : start + line_text.size();
  out.range.end = std::max(out.range.end, out.range.begin);
  out.line_text = std::string(line_text);
  return out;
}

// Takes the fault by value to move its texts out. Reversing the path turns `sig`, `symbol` into
// `symbol`, `sig`, the order in which a reader descends. The result holds its own copy of the
// marked line and points into neither the tree nor the text.
LockDecodeError to_error(Fault fault, std::string_view text) {
  LockDecodeError out;
  out.message = std::move(fault.message);
  if (fault.at != nullptr) {
    const auto& source = fault.at->source();
    out.position =
        position_at(text, source.begin.line, source.begin.column, source.end.line, source.end.column);
  }
  out.key_path.assign(std::make_move_iterator(fault.path.rbegin()),
                      std::make_move_iterator(fault.path.rend()));
  return out;
}

template <class R>
DecodeResult<R> decode_root(const toml::table& root, std::string_view text) {
  R out;
  // The null place leaves a key missing from the root without a position, and `display` then shows
  // the bare message.
  Step step = decode_table(root, out, nullptr);
  if (!step) return fail(to_error(std::move(step).error(), text));
  return out;
}

// Letters, digits, `_` and `-` are what TOML allows in an unquoted key; an empty key has to be
// quoted as well.
bool is_bare_key(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::string LockDecodeError::display() const {
  // Three shapes come out of this function: the bare message without a line break, the message
  // with its key path, and the message under the marked line. The last two end in a line break.
  if (!position) {
    if (key_path.empty()) return message;
    std::string out = message + "\nin `";
    for (std::size_t i = 0; i < key_path.size(); ++i) {
      if (i > 0) out += '.';
      // Quoting keeps a dot inside a key from looking like a step in the path, as with an entry
      // key that contains one.
      out += is_bare_key(key_path[i]) ? key_path[i] : tolv::toml::quoted_text(key_path[i]);
    }
    return out + "`\n";
  }
  const TextPosition& at = *position;
  const std::string number = std::to_string(at.line);
  const std::string gutter(number.size(), ' ');
  // The column counts characters, while `redact_excerpt` takes and gives back a byte offset.
  std::size_t offset = 0;
  for (std::size_t c = 1; c < at.column && offset < at.line_text.size(); ++c) {
    offset += tolv::log::utf8_sequence_length(static_cast<unsigned char>(at.line_text[offset]));
  }
  // The file under the name can be a link to any file: the line shows with its secrets
  // masked, the marker under the text it pointed at.
  const tolv::log::RedactedExcerpt shown = tolv::log::redact_excerpt(at.line_text, offset);
  std::string out = "TOML parse error at line " + number + ", column " + std::to_string(at.column) +
                    "\n" + gutter + " |\n" + number + " | " + shown.text + "\n" + gutter + " | ";
  // Tabs before the marker are kept so that it lines up under the value.
  const std::string_view line = shown.text;
  // Emits one character of padding per character of the line, not per byte, and starts from the
  // offset in the masked text, which may have moved. An offset past the end of the line stops the
  // padding there.
  for (std::size_t i = 0; i < shown.offset && i < line.size();
       i += tolv::log::utf8_sequence_length(static_cast<unsigned char>(line[i]))) {
    out += line[i] == '\t' ? '\t' : ' ';
  }
  // Both columns are inclusive: 11 to 13 gives three marks. The count is unsigned, so it relies on
  // `end_column` being at least `column`, which `position_at` ensures.
  out.append(at.end_column - at.column + 1, '^');
  out += "\n" + message + "\n";
  return out;
}

DecodeResult<ParsedLock> parse_lock_document(std::string_view text) {
  auto parsed = tolv::toml::parse(text);
  if (!parsed) {
    const auto& error = parsed.error();
    LockDecodeError out;
    out.message = error.description;
    // A parse failure is a single place, so the exclusive end is set one column on and one
    // character is marked. The key path stays empty, as there is no tree to descend yet.
    out.position = position_at(text, error.line, error.column, error.line, error.column + 1);
    return fail(std::move(out));
  }
  auto impl = std::make_unique<ParsedLock::Impl>();
  impl->root = std::move(*parsed);
  // Stores only the view; every later decode error takes its marked line from here.
  impl->text = text;
  return ParsedLock(std::move(impl));
}

DecodeResult<Header> decode_lock_header(const ParsedLock& parsed) {
  // Only `version` is looked at; the rest of the root may hold anything.
  const toml::table& root = parsed.impl_->root;
  Header out;
  const toml::node* version = root.get("version");
  // Built directly with neither position nor path, in line with how `decode_root` reports a key
  // missing from the root.
  if (version == nullptr) return fail(LockDecodeError{missing_field("version"), {}, {}});
  Step step = read_u32(*version, out.version);
  if (!step) {
    Fault error = std::move(step).error();
    // `decode_table` is not involved here, so the key is added by hand.
    error.path.emplace_back("version");
    return fail(to_error(std::move(error), parsed.impl_->text));
  }
  return out;
}

// Reads the tree without changing it and copies every text, so one `ParsedLock` can be decoded
// more than once and the record may outlive it.
DecodeResult<FileV1> decode_lock_v1(const ParsedLock& parsed) {
  return decode_root<FileV1>(parsed.impl_->root, parsed.impl_->text);
}

DecodeResult<FileV2> decode_lock_v2(const ParsedLock& parsed) {
  return decode_root<FileV2>(parsed.impl_->root, parsed.impl_->text);
}

// Absent and wrongly typed values both give an empty result, not an error. The integer comes back
// unchecked, so a negative one or one above the u32 range is returned, though the full decoders
// would refuse it.
std::optional<std::int64_t> peek_digest_scheme(const ParsedLock& parsed) {
  const toml::node* scheme = parsed.impl_->root.get("digest_scheme");
  if (scheme == nullptr || !scheme->is_integer()) return std::nullopt;
  return **scheme->as_integer();
}

// The parsed document is local to this overload and the two below. That is enough because records
// and errors own their texts. Each call parses anew; reading the header and then the record from
// one parse takes the `ParsedLock` overloads.
DecodeResult<Header> decode_lock_header(std::string_view text) {
  auto parsed = parse_lock_document(text);
  if (!parsed) return fail(std::move(parsed).error());
  return decode_lock_header(*parsed);
}

DecodeResult<FileV1> decode_lock_v1(std::string_view text) {
  auto parsed = parse_lock_document(text);
  if (!parsed) return fail(std::move(parsed).error());
  return decode_lock_v1(*parsed);
}

DecodeResult<FileV2> decode_lock_v2(std::string_view text) {
  auto parsed = parse_lock_document(text);
  if (!parsed) return fail(std::move(parsed).error());
  return decode_lock_v2(*parsed);
}

}  // namespace tolv::lock
