// Writing missing knobs into the product configuration file (used by `init`).
//
// Every knob a table marks for writing that the file lacks is added with its default,
// preceded by its description as "# " comment lines: inside the existing table after
// its last key/value line, or in a new table after the existing ones. Every byte of the
// file that is not an insertion stays as it was. The new text replaces the file
// atomically, and only when something was added.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tolv/config/describe.hpp"
#include "tolv/config/load.hpp"

namespace tolv::config {

struct MaterializeReport {
  // The configuration file examined.
  std::filesystem::path path;
  // Full dotted key of every knob added, in the order added.
  std::vector<std::string> added;
  // The file did not exist and was written by this call.
  bool created = false;
};

// The comment text written before a knob: "# line" per line ("#" for an empty line),
// each ended by `line_ending`; empty for an empty description.
std::string description_comment_lines(std::string_view description,
                                      std::string_view line_ending = "\n");

// Adds the missing knobs of `tables`, in the order given, to the file of `product` at
// `root`. Io, Parse or Invalid on failure; the file is untouched by every failure.
ConfigResult<MaterializeReport> materialize_config(
    const std::filesystem::path& root, std::string_view product,
    const std::vector<const TableDescription*>& tables);
ConfigResult<MaterializeReport> materialize_config(const std::filesystem::path& root,
                                                   std::string_view product,
                                                   const std::vector<TableDescription>& tables);

}  // namespace tolv::config
