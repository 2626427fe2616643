// quorvel-model: directives written in model-file comments.
//
// `check_model_directives` reads the comments of one parsed model file and returns every
// directive of the two namespaces that model files honour, `quorvel` and `nerl`, each
// with the problem that makes it malformed, unknown, refused or short of an argument.
// Doc comments never carry directives; a block comment carries one per line. No
// configuration changes which namespaces count. The result is a pure function of the
// comment list, so the fold and the model checks see the same directives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quorvel/model/lex.hpp"
#include "quorvel/model/span.hpp"

namespace quorvel::model {

struct DirectiveProblem {
  std::string rule;  // "PARSE001", "DSL001", "DSL002" or "MDL013"
  std::string message;
  bool operator==(const DirectiveProblem&) const = default;
};

// `DirectiveProblem { rule: "DSL001", message: "..." }`
std::string debug_text(const DirectiveProblem& problem);

struct ModelDirective {
  std::string ns;    // "quorvel" or "nerl"
  std::string verb;  // empty when missing
  std::string args;  // the text after the verb, trimmed
  std::optional<DirectiveProblem> problem;
  std::uint64_t comment = 0;  // index into the file's comments
  ByteSpan span;              // the trimmed directive text
  bool operator==(const ModelDirective&) const = default;
};

std::vector<ModelDirective> check_model_directives(const std::vector<MdlComment>& comments);

}  // namespace quorvel::model
