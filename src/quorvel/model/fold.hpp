// quorvel-model: folding model files into the term IR.
//
// `fold_model_file` turns a `ParsedFile` and its mount prefix into a sealed term, so
// model entities get units, facet digests and a symbol view like code. The root is
// unit("module", "declaration") with the version header as attr("quorvel-version"); a
// file that is not parsed adds one opaque node with its reason and stops there. A parsed
// file adds attr("module"), one unordered group of its declarations (includes, mounted
// includes, namespaces and entities as units named under prefix and namespaces, items
// that failed to parse as holes, then the lexer's holes), the exception nodes of the
// whole file and the file-level comments. Entity clauses fold in canonical order
// (`sort_clause_keys`), repeated clauses dropped unless commented, each clause node
// carrying its anchor text ("node/shop.api/alias[1]") in `qvrl.anchor`. Every node
// carries the name text `quorvel="2"` (or `quorvel="?"` without a header). Directives of
// the file's comments (`check_model_directives`) fold as attr("ns:verb") nodes after
// their item's comments and come back attached to their item's anchor and node. The
// scope graph gets a scope of builtin names (trust levels, data classes, selector heads,
// capability atoms, rule ids).
//
// The whole file is built as a draft tree and lowered once (draft.hpp), so reordering
// clauses, list values, atoms or selector operands never changes the term. The fold
// reads only its input and the start-up catalogues of capability atoms and rules, so it
// may run on many threads at once. A parsed file always folds.
//
// `fold_model_directives` gives a file's directives and their attachments alone, from the
// same walk of the items but without drafts, lowering or sealing. `collect_model_binds`
// reads the `quorvel:binds` directives of every file of a model from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvel/model/directive.hpp"
#include "quorvel/model/draft.hpp"
#include "quorvel/model/model.hpp"
#include "quorvel/model/syntax_tree.hpp"
#include "tolv/base/result.hpp"
#include "tolv/ir/scope.hpp"
#include "tolv/ir/term.hpp"
#include "tolv/ir/term_error.hpp"

namespace quorvel::model {

// ---- clauses ------------------------------------------------------------------------

// Where an entity's unit holds a clause: a direct child marked as signature, inside the
// unit's body group, or after that group.
enum class ClausePlacement : std::uint8_t { Signature = 0, Body = 1, Attribute = 2 };

// The canonical position of a clause kind among an entity's clauses.
std::uint8_t clause_rank(const MdlClause& clause);

struct ClauseKey {
  std::uint8_t rank = 0;
  std::string text;  // the printed clause
  std::size_t position = 0;
};

// Ascending by rank, then text bytes, then position.
void sort_clause_keys(std::vector<ClauseKey>& keys);

// The raw contents of a string, the printed text of any other value.
std::string value_text(const MdlValue& value);

std::pair<DraftNode, ClausePlacement> fold_clause(const MdlClause& clause, EntityKind entity);
DraftNode fold_exception(const ExceptionDecl& exception, ByteSpan span);
DraftNode fold_clause_selector(const MdlSelector& selector);
DraftNode fold_selector(const tolv::walk::Selector& selector);
DraftNode fold_attribute(const MdlAttribute& attribute);

// ---- files --------------------------------------------------------------------------

struct FoldedDirective {
  std::string ns;
  std::string verb;
  std::string args;
  std::optional<DirectiveProblem> problem;
  std::uint64_t comment = 0;
  ByteSpan span;
  // The anchor text of the item whose comments hold the directive, or "file".
  std::string attachment;
  tolv::ir::NodeId node;  // that item's node, or the root
};

struct FoldedModelFile {
  tolv::ir::Term term;
  tolv::ir::ScopeGraph scopes;
  std::vector<FoldedDirective> directives;
};

// The prefix (when not empty), the namespaces and the name joined with ".".
std::string entity_path(std::string_view prefix, const std::vector<std::string>& namespaces,
                        std::string_view name);

// Folds `file` under the mount prefix `prefix` (empty for a file folded on its own). The
// only failure is a term the builder refuses, returned unchanged.
tolv::base::Result<FoldedModelFile, tolv::ir::TermError> fold_model_file(const ParsedFile& file,
                                                                         std::string_view prefix);

// The directives of `fold_model_file(file, prefix)` with the same attachment texts, found
// without building the term: `node` is left at its default. Never fails.
std::vector<FoldedDirective> fold_model_directives(const ParsedFile& file, std::string_view prefix);

// ---- bind directives ----------------------------------------------------------------

struct ModelBind {
  std::string attachment;
  std::string attachment_key;  // the attachment cut before its second "/"
  std::string target;          // the first argument token, as written
  std::string file;
  ByteSpan span;
  bool manual = false;  // a later token is exactly `via="manual"`
  bool operator==(const ModelBind&) const = default;
};

// One record per `quorvel:binds` directive with a target, in load order, then in the
// order of each file's directives.
std::vector<ModelBind> collect_model_binds(const Model& model);

}  // namespace quorvel::model
