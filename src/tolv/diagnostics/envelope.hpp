// tolv-diagnostics: the envelope every verb answers in.
//
// An `Envelope` says whether the verb did what was asked and carries its data, its
// findings as records, non-fatal warnings and, on failure, the `EnvelopeError` body. On
// the wire its six keys come in declaration order and are always present (null or []
// when empty); the shell prints it as one compact line after its own "verb" and
// "already" keys. JSON text from files or tools may hold invalid UTF-8, so every dump
// here replaces bad bytes instead of throwing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tolv/diagnostics/record.hpp"
#include "tolv/diagnostics/refusal.hpp"

namespace tolv::diagnostics {

struct EnvelopeError {
  std::string code;
  std::string message;
  std::optional<std::string> remedy{};
  bool retryable = false;
  bool requires_human = false;  // written only when true

  // Code, message and remedy copied; retryable by the class; requires_human copied.
  static EnvelopeError from_refusal(const Refusal& refusal);
  // A body made of a code and a message alone ("E-USAGE", "E-NEGATIVE", "E-INTERNAL").
  static EnvelopeError of(std::string code, std::string message);

  nlohmann::ordered_json to_json() const;
  static nlohmann::json json_schema();
  friend bool operator==(const EnvelopeError&, const EnvelopeError&) = default;
};

struct Envelope {
  bool ok = false;
  std::optional<nlohmann::ordered_json> data{};
  std::vector<FindingRecord> findings{};
  std::vector<std::string> warnings{};
  std::optional<EnvelopeError> error{};
  std::uint32_t schema_version = 1;

  // The six keys in wire order.
  nlohmann::ordered_json to_json() const;
  static nlohmann::json json_schema();
};

// ok false, no data, no findings or warnings, the given error. Logs "failure envelope
// built" {code}.
Envelope failure_envelope(EnvelopeError error);

// A failed gate in JSON: ok stays true with the verb's data, no findings, the failure's
// warnings and no error body; the exit code (1) alone says the gate failed.
Envelope gate_failed_envelope(std::optional<nlohmann::ordered_json> data, std::vector<std::string> warnings);

// The printed document: {"verb":..., "already":..., then the envelope's keys}, compact,
// followed by a line feed.
std::string render_envelope_line(std::string_view verb, bool already, const Envelope& envelope);

// Compact JSON text; invalid UTF-8 in strings becomes U+FFFD instead of throwing.
std::string dump_compact(const nlohmann::ordered_json& value);
std::string dump_compact(const nlohmann::json& value);

// The JSON Schema (draft 2020-12) of the envelope with its data as any value.
nlohmann::json envelope_schema();

}  // namespace tolv::diagnostics
