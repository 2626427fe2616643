// tolv-check: findings as the result cache keeps them.
//
// A payload is a compact JSON array of stored findings that name files by
// repository-relative path, never by `FileId` (ids live only inside one run's
// `FileTable`). Decoding maps paths back to the current run: a payload that is not a
// well-formed array of stored findings is logged and missed; one that names an invalid
// rule, an unknown path or a backwards range is missed silently. Nothing decodes
// partially. Fingerprints are recomputed, required reasons are not kept.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tolv/rules/finding.hpp"
#include "tolv/text/file.hpp"

namespace tolv::check {

struct EncodedFindings {
  std::vector<std::uint8_t> bytes;
  // False when some text was not valid UTF-8 and was replaced: reading the payload back
  // would give other messages and fingerprints, so callers store only lossless payloads.
  bool lossless = true;
};

EncodedFindings encode_stored_findings(const std::vector<rules::Finding>& findings, const text::FileTable& files);

// Resolves a stored path to the current run's id; nothing makes the payload a miss.
using PathResolver = std::function<std::optional<text::FileId>(std::string_view path)>;

// Only paths the walk knows resolve (`files.find`); the table is not changed.
// With `report` false a malformed payload is missed without its warning.
std::optional<std::vector<rules::Finding>> decode_stored_findings(std::span<const std::uint8_t> payload,
                                                                  const text::FileTable& files,
                                                                  bool report = true);
// Every path is interned into `files`, so no path makes the payload miss; paths interned
// before a failure stay.
std::optional<std::vector<rules::Finding>> decode_group_findings(std::span<const std::uint8_t> payload,
                                                                 text::FileTable& files);
std::optional<std::vector<rules::Finding>> decode_findings_with(std::span<const std::uint8_t> payload,
                                                                const PathResolver& resolve,
                                                                bool report = true);

}  // namespace tolv::check
