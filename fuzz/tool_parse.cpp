// fuzz-link: tolv-check
//
// The zizmor and actionlint output readers: any text reads to records or to an error
// with a position; records encode back to a document of their format that reads to the
// same records; mapping and conversion by byte offsets give ranges in order.
#include <cstdint>
#include <string>

#include "fuzz/fuzz.hpp"
#include "tolv/check/tool_parse.hpp"

namespace {

using tolv::check::ToolFinding;
using tolv::check::ToolLineColumn;
using tolv::check::ToolOffsets;
using tolv::check::ToolParser;

// Goes through the JSON library so that quotes, backslashes and control characters come out
// escaped and the result includes its own quotes. With default settings dump() throws on invalid
// UTF-8, so the strings passed in must be valid.
std::string text(const std::string& s) { return nlohmann::json(s).dump(); }

// Leaves out "locations" only when a record has neither a path nor offsets. If just one is
// present, the other gets a placeholder, "{}" for the key or null for "concrete", so a half-filled
// record can still be compared after the second read.
std::string encode_zizmor(const std::vector<ToolFinding>& findings) {
  std::string out = "[";
  for (const ToolFinding& f : findings) {
    // The opening bracket makes the size 1, so anything longer means a record came before and
    // needs a comma.
    if (out.size() > 1) out += ",";
    out += R"({"ident":)" + text(f.tool_id) + R"(,"desc":)" + text(f.message);
    const auto* offsets = std::get_if<ToolOffsets>(&f.location);
    if (!f.path.empty() || offsets != nullptr) {
      out += R"(,"locations":[{"symbolic":{"key":)";
      out += f.path.empty() ? std::string("{}") : R"({"Local":{"verbatim_path":)" + text(f.path) + "}}";
      out += R"(,"kind":"Primary"},"concrete":)";
      out += offsets == nullptr ? std::string("null")
                                : R"({"location":{"offset_span":{"start":)" + std::to_string(offsets->start) +
                                      R"(,"end":)" + std::to_string(offsets->end) + "}}}";
      out += "}]";
    }
    out += "}";
  }
  return out + "]";
}

// std::get throws if a record holds another kind of location, so this must only be given records
// read by the actionlint parser.
std::string encode_actionlint(const std::vector<ToolFinding>& findings) {
  std::string out = "[";
  for (const ToolFinding& f : findings) {
    const auto& at = std::get<ToolLineColumn>(f.location);
    if (out.size() > 1) out += ",";
    out += R"({"message":)" + text(f.message) + R"(,"filepath":)" + text(f.path) + R"(,"line":)" +
           std::to_string(at.line) + R"(,"column":)" + std::to_string(at.column) + R"(,"kind":)" + text(f.tool_id) +
           R"(,"end_column":)" + std::to_string(at.end_column) + "}";
  }
  return out + "]";
}

void check_parser(ToolParser parser, std::string_view input) {
  const auto parsed = tolv::check::parse_tool_output(parser, input);
  if (!parsed) {
    FUZZ_CHECK(parsed.error().error.line >= 1);
    return;
  }
  const std::string again_text =
      parser == ToolParser::ZizmorJsonV1 ? encode_zizmor(*parsed) : encode_actionlint(*parsed);
  const auto again = tolv::check::parse_tool_output(parser, again_text);
  // has_value() comes first because the comparison dereferences the second result.
  FUZZ_CHECK(again.has_value() && *again == *parsed);

  tolv::check::ToolStage stage;
  stage.name = "fuzz";
  stage.command = "fuzz";
  stage.parser = parser;
  stage.labels = {"x"};
  tolv::text::FileTable files;
  tolv::check::ToolTextCache texts(0);
  for (const ToolFinding& record : *parsed) {
    if (const auto* at = std::get_if<ToolLineColumn>(&record.location)) {
      // An end must lie past its start, so column 7 needs at least 8. At UINT32_MAX no larger
      // 32-bit value exists, hence the exemption.
      FUZZ_CHECK(at->end_column > at->column || at->column == UINT32_MAX);
      continue;  // converting reads files; only offsets are converted here
    }
    const auto mapped = tolv::check::map_tool_finding(stage, record);
    if (!mapped) continue;
    const auto finding =
        tolv::check::convert_tool_finding(stage, record, mapped->first, mapped->second, "/w/repo", files, texts);
    const std::string rel = tolv::check::tool_relative_path(record.path, "/w/repo");
    FUZZ_CHECK(!rel.starts_with("./"));
    // Offsets alone give no span: a record with offsets 3 to 9 but an empty relative path must
    // convert without one.
    FUZZ_CHECK(finding.span.has_value() == (!rel.empty() && std::holds_alternative<ToolOffsets>(record.location)));
    // The prefix joins the stage name set above and the tool's id, so id "x" gives "fuzz/x: ".
    FUZZ_CHECK(finding.message.starts_with("fuzz/" + record.tool_id + ": "));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The limit is inclusive: exactly 1 MiB still runs.
  if (size > 1024 * 1024) return 0;
  const std::string_view input = fuzz::as_text(data, size);
  check_parser(ToolParser::ZizmorJsonV1, input);
  check_parser(ToolParser::ActionlintJson, input);
  return 0;
}
