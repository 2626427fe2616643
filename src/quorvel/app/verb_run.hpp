// The run operation every product verb shares: a handler returns its data record with
// whatever findings, warnings, text rows and `already` flag it produced, or a
// `VerbFailure`. The record becomes a generic JSON value whose objects list their keys
// in byte order at every depth; a record that cannot be converted is an internal
// failure carrying the conversion error. A handler's failure passes through unchanged.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tolv/base/result.hpp"
#include "tolv/cli/verb.hpp"
#include "tolv/rules/finding.hpp"

namespace quorvel::app {

template <class Data>
struct VerbReply {
  Data data;
  std::vector<tolv::rules::Finding> findings{};
  std::vector<std::string> warnings{};
  std::optional<std::vector<std::string>> rows{};
  bool already = false;
};

template <class Data>
using HandlerResult = tolv::base::Result<VerbReply<Data>, tolv::cli::VerbFailure>;

template <class Data>
tolv::cli::VerbResult to_verb_result(HandlerResult<Data> result) {
  if (!result) return tolv::base::fail(std::move(result).error());
  VerbReply<Data> reply = std::move(result).value();
  tolv::cli::VerbOutput out;
  try {
    // nlohmann::json keeps object keys in a std::map: byte order at every depth.
    out.data = nlohmann::json(std::move(reply.data));
  } catch (const nlohmann::json::exception& e) {
    return tolv::base::fail(tolv::cli::VerbFailure::internal(e.what()));
  }
  out.findings = std::move(reply.findings);
  out.warnings = std::move(reply.warnings);
  out.rows = std::move(reply.rows);
  out.already = reply.already;
  return out;
}

}  // namespace quorvel::app
