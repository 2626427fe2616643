// tolv-check: the readers of tool stage output, and how their records become findings.
//
// `parse_tool_output` reads the whole standard output of a tool ("zizmor-json-v1": a JSON
// array of zizmor findings with byte offsets; "actionlint-json": a JSON array of
// actionlint errors with lines and columns, or "null") into neutral `ToolFinding`s. The
// output is hostile: the reader is a strict pull parser over the text that refuses
// repeated keys, values of the wrong kind, numbers outside u32, trailing text and nesting
// past a fixed bound, skips unknown values without recursion, and reports the first
// problem with the line and column where it stopped. `map_tool_finding` resolves a record
// to a rule id and severity through the stage's `id_map` and the parser's built-in map;
// `convert_tool_finding` makes the `Finding`, with a repository-relative path and a span
// when one can be had. Nothing here keeps state between calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "tolv/base/result.hpp"
#include "tolv/check/config.hpp"
#include "tolv/check/json_reader.hpp"
#include "tolv/rules/finding.hpp"
#include "tolv/text/file.hpp"
#include "tolv/text/line_index.hpp"

namespace tolv::check {

struct ToolOffsets {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  bool operator==(const ToolOffsets&) const = default;
};

// 1-based line and byte columns; the end column is already at least `column` + 1.
struct ToolLineColumn {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  std::uint32_t end_column = 0;
  bool operator==(const ToolLineColumn&) const = default;
};

using ToolLocation = std::variant<std::monostate, ToolOffsets, ToolLineColumn>;

struct ToolFinding {
  std::string path;  // as the tool printed it: may be empty, relative or absolute
  std::string tool_id;
  std::string message;
  ToolLocation location;
  bool operator==(const ToolFinding&) const = default;
};

struct ToolParseError {
  std::string label;  // "zizmor json-v1" or "actionlint"
  JsonReadError error;

  // "output is not valid {label} JSON: {error with its line and column}"
  std::string display() const;
};

// Applied to every text a record takes from the output (path, tool id, description,
// annotation) before a message is composed from them; the tool step masks secrets here.
using ToolTextFilter = std::string (*)(std::string);

base::Result<std::vector<ToolFinding>, ToolParseError> parse_tool_output(ToolParser parser, std::string_view output,
                                                                         ToolTextFilter filter = nullptr);

// The resolved rule and severity of a record, or nothing when the record is dropped (an
// actionlint runner label the stage lists in `labels`).
std::optional<std::pair<rules::RuleId, rules::Severity>> map_tool_finding(const ToolStage& stage,
                                                                          const ToolFinding& finding);

// Line indexes of the files that one stage output's line-and-column records point into,
// each file read at most once; a file that cannot be read, is not UTF-8 or holds more
// than `read_limit` bytes is remembered as having none.
class ToolTextCache {
 public:
  explicit ToolTextCache(std::uint64_t read_limit) : read_limit_(read_limit) {}

  // The index of `file` (the path read) under its relative path `key`.
  const text::LineIndex* lookup(const std::string& key, const std::filesystem::path& file);
  std::size_t size() const { return entries_.size(); }

 private:
  std::uint64_t read_limit_;
  std::unordered_map<std::string, std::optional<text::LineIndex>> entries_;
};

// The path relative to `root`: separators turned to "/", the root and the "/" after it
// removed when the path lies under it, then every leading "./".
std::string tool_relative_path(std::string_view path, const std::filesystem::path& root);

rules::Finding convert_tool_finding(const ToolStage& stage, const ToolFinding& finding, const rules::RuleId& rule,
                                    rules::Severity severity, const std::filesystem::path& root,
                                    text::FileTable& files, ToolTextCache& texts);

}  // namespace tolv::check
