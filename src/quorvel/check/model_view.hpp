// quorvel-check: the model view, the model's own words as a check run reports them.
//
// `build_model_view` loads every model of a run's `ModelFiles` and lists each entity
// declaration (anchor, position, `renamed_from` names and the `nerl` directives of its
// file attached to it) and each `accept`, `defer` and `hotfix` exception with its stable
// 16-hex-digit id and, when its rule text is a rule id, the `RuleException` that
// suppresses findings. Entities are ordered by (anchor, file, start) and exceptions by
// (file, start), texts compared byte for byte; a declaration or exception that several
// models include is listed once, as the model loaded last sees it. The view owns copies
// of every text and never refers back to the loaded models. It never fails: a file that
// is not parsed contributes nothing, a file whose fold fails contributes no directives.
// Lines are 1-based, counted in LF bytes before the offset. Runs on the calling thread;
// the finished view is immutable and may be shared between threads.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvel/model/fold.hpp"
#include "quorvel/model/model.hpp"
#include "tolv/base/result.hpp"
#include "tolv/ir/term_error.hpp"
#include "tolv/rules/exception.hpp"

namespace quorvel::check {

// One `nerl` directive of a model-file comment.
struct DirectiveRecord {
  std::string verb;  // without the namespace
  std::string args;
  std::uint32_t line = 1;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool operator==(const DirectiveRecord&) const = default;
};

// One entity declaration (never an `extend` item).
struct EntityRecord {
  std::string anchor;  // kind word, "/", full dotted name (mount prefix and namespaces first)
  std::string kind;
  std::string name;    // as written in the declaration
  std::string module;  // the module line of the model's root file, or empty
  std::string file;
  std::uint32_t line = 1;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::vector<std::string> renamed_from;      // clause order
  std::vector<DirectiveRecord> directives;  // attached to this anchor in this file
  bool operator==(const EntityRecord&) const = default;
};

// One exception item, or one exception clause inside an entity declaration.
struct ViewException {
  std::string id;    // 16 lower-case hex digits
  std::string kind;  // "accept", "defer" or "hotfix"
  std::string rule;  // as written; not necessarily a rule id
  std::string on;    // the target as written, the entity's anchor for a clause, or empty
  std::string file;  // the file that holds the exception
  std::uint32_t line = 1;
  std::string because;  // empty when absent or not a string or date
  std::optional<std::string> until;
  std::optional<std::string> ticket;  // never for `accept`
  // Present exactly when `rule` is a rule id; covers the target's file and byte range.
  std::optional<tolv::rules::RuleException> matcher;
  bool operator==(const ViewException&) const = default;
};

struct ModelView {
  std::vector<EntityRecord> entities;
  std::vector<ViewException> exceptions;
  bool operator==(const ModelView&) const = default;
};

// The fold's directives of one model file under its mount prefix, with their attachment
// texts; `model::fold_model_directives` unless a caller substitutes its own.
using ModelFold = std::function<tolv::base::Result<std::vector<model::FoldedDirective>, tolv::ir::TermError>(
    const model::ParsedFile&, std::string_view)>;

// Emits "model view built" (INFO, quorvel_check::model_view) with the number of input
// files and the two list lengths.
ModelView build_model_view(const model::ModelFiles& files);
ModelView build_model_view(const model::ModelFiles& files, const ModelFold& fold);
// The same view over `models`, which must be `model::load_models(files)`: a run that loads
// its models once for several readers builds the view without loading them again.
ModelView build_model_view(const model::ModelFiles& files, const std::vector<model::Model>& models);
ModelView build_model_view(const model::ModelFiles& files, const std::vector<model::Model>& models,
                           const ModelFold& fold);

// One JSON object per record, in list order, keys in byte order.
std::vector<nlohmann::json> entities_json(const std::vector<EntityRecord>& entities);
nlohmann::json directive_json(const DirectiveRecord& directive);

}  // namespace quorvel::check
