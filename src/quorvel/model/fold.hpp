// quorvel-model: folding one parsed model file into the term IR.
//
// `fold_model_file` turns a `ParsedFile` into a sealed term, so model files get facet
// digests and a symbol view like code files. The root is unit("module", "declaration")
// over the whole file with the version header as attr("quorvel-version"); a file that is
// not parsed adds one opaque node with its reason code and stops there. A parsed file
// adds attr("module") for its module line, then one unordered group holding a node per
// top-level item (includes as apply("include"), namespaces and entities as units with
// their full dotted names in `qvrl.anchor`, entity heads marked as signature) followed
// by one hole("parse-error") per lexer hole, then the comments of holes and of the file.
// Comments fold as attr("doc") for doc comments and `comment` nodes for the others.
//
// The fold reads only the file; it is pure apart from its debug event and may run on
// many threads at once.
#pragma once

#include <string_view>

#include "quorvel/model/syntax_tree.hpp"
#include "tolv/base/result.hpp"
#include "tolv/ir/scope.hpp"
#include "tolv/ir/term.hpp"
#include "tolv/ir/term_error.hpp"

namespace quorvel::model {

struct FoldedModelFile {
  tolv::ir::Term term;
  tolv::ir::ScopeGraph scopes;
};

// Folds `file` under the mount prefix `prefix` (empty for a file folded on its own). The
// only failure is a term the builder refuses, returned unchanged.
tolv::base::Result<FoldedModelFile, tolv::ir::TermError> fold_model_file(const ParsedFile& file,
                                                                         std::string_view prefix);

}  // namespace quorvel::model
