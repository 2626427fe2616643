// quorvel-model: the language adapter of model files, "qvrl".
//
// Model files travel through the same extraction pipeline as code: the adapter parses a
// `.qvrl` file with the model parser, folds it into the term IR and summarises it as
// `FileSymbols`, so model files get facet digests, a symbol view and a fidelity row. It
// is registered with the adapter registry at start-up for the extension "qvrl". Parser
// problems never fail an extraction: an opaque or refused file extracts as `Failed`
// with its reason code, a file with holes as `Partial`; a file that could not be read
// as text folds to one hole over the whole file. The adapter holds no state.
#pragma once

#include <string_view>

#include "tolv/ir/term.hpp"
#include "tolv/symbols/adapter.hpp"

namespace quorvel::model {

class QvrlAdapter final : public tolv::symbols::LanguageAdapter {
 public:
  std::string_view name() const override;
  // "quorvel-model/v1/qvrl:quorvel-model@0.532.0:major2"
  std::string version() const override;
  tolv::symbols::Fidelity fidelity() const override;
  tolv::symbols::Capabilities capabilities() const override;
  // The bytes as text, or too large when they exceed the byte cap; the deadline does not
  // apply to model files.
  tolv::symbols::ParseOutput parse(std::string_view bytes,
                                   const tolv::languages::ParseOptions& options) const override;
  tolv::symbols::ExtractResult extract(const tolv::symbols::ParseOutput& output,
                                       const tolv::symbols::SourceInfo& info) const override;
};

// The process-wide adapter value.
const tolv::symbols::LanguageAdapter& new_qvrl_adapter();

// Parses and folds a model file's text.
tolv::symbols::ExtractResult fold_model_text(std::string_view bytes,
                                             const tolv::symbols::SourceInfo& info);

// One unit("module", "declaration") over a "parse-failed" hole spanning the file, with
// the status `Failed` and `reason`.
tolv::symbols::ExtractResult fold_as_one_hole(std::string_view reason,
                                              const tolv::symbols::SourceInfo& info);

// The summary of a model file: language "qvrl", fidelity F4, `status`, and the symbol
// view of `term` when there is one.
tolv::symbols::FileSymbols model_file_symbols(const tolv::symbols::SourceInfo& info,
                                              tolv::symbols::ExtractStatus status,
                                              const tolv::ir::Term* term);

}  // namespace quorvel::model
