/*
 * Carries a model file from bytes to a term, its scopes and a symbol summary. `parse` only checks
 * the size and keeps the text; the model parser runs later, when `extract` calls
 * `fold_model_text`. An input without text goes to `fold_as_one_hole` instead, and both paths
 * build their summary with `model_file_symbols`. Trouble with the file ends up in the extraction
 * status, while an error result means that folding or building the term itself failed.
 */
#include "quorvel/model/adapter.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "quorvel/model/fold.hpp"
#include "quorvel/model/parse.hpp"
#include "tolv/base/startup_registry.hpp"
#include "tolv/ir/scope.hpp"
#include "tolv/log/event.hpp"
#include "tolv/symbols/registry.hpp"
#include "tolv/symbols/view.hpp"
#include "tolv/text/file.hpp"

namespace quorvel::model {
namespace {

namespace symbols = tolv::symbols;

constexpr std::string_view kTarget = "quorvel_model::adapter";
constexpr int kIdentityScheme = 1;
constexpr std::string_view kName = "qvrl";

// The state is tested before the holes, so a file that was not parsed is failed, never partial,
// whatever its hole count.
symbols::ExtractStatus status_of(const ParsedFile& file) {
  if (file.state.kind != ModelFileStateKind::Parsed) {
    return symbols::ExtractStatus::failed(file.state.reason);
  }
  if (file.num_holes != 0) {
    // The status holds 32 bits. Clamping keeps a count of 4294967296 at 4294967295, where a bare
    // cast would wrap it to 0.
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
    return symbols::ExtractStatus::partial(
        static_cast<std::uint32_t>(std::min(file.num_holes, kMax)));
  }
  return symbols::ExtractStatus::complete();
}

constexpr std::string_view kExtensions[] = {"qvrl"};

// Defined before the node that registers it, since objects of one file are initialised in order.
// It holds the address of `new_qvrl_adapter`, so this line does not construct the adapter.
const symbols::AdapterRegistration kQvrlRegistration{kName, kExtensions, &new_qvrl_adapter};
const tolv::base::Registration<symbols::AdapterRegistration> kQvrlNode{kQvrlRegistration};

}  // namespace

std::string_view QvrlAdapter::name() const { return kName; }

// The string changes with the identity scheme, the package version in the tag or the language
// major.
std::string QvrlAdapter::version() const {
  const std::string tag = "qvrl:quorvel-model@0.532.0:major" + std::string(kLanguageMajor);
  return "quorvel-model/v" + std::to_string(kIdentityScheme) + "/" + tag;
}

symbols::Fidelity QvrlAdapter::fidelity() const { return symbols::Fidelity{4}; }

symbols::Capabilities QvrlAdapter::capabilities() const {
  symbols::Capabilities list;
  // The first pair is spelled out so that the list's element type can be deduced; the bare braces
  // after it take that type.
  for (const auto& [atom, precision] :
       {std::pair{0, 2}, {1, 8}, {5, 7}, {7, 8}, {2, 1}, {3, 1}, {4, 1}, {6, 1}}) {
    list = symbols::set_capability(std::move(list), static_cast<std::uint8_t>(atom),
                                   static_cast<std::uint8_t>(precision));
  }
  return list;
}

symbols::ParseOutput QvrlAdapter::parse(std::string_view bytes,
                                        const tolv::languages::ParseOptions& options) const {
  const std::uint64_t cap = tolv::languages::effective_cap(options);
  // A file of exactly `cap` bytes is accepted. The test comes before the copy below, so an
  // oversized file is never copied.
  if (bytes.size() > cap) {
    return symbols::ParseOutput::failed(tolv::languages::ParseError::too_large(bytes.size(), cap));
  }
  // The text is copied into a shared string, so the output does not depend on the caller's buffer.
  return symbols::ParseOutput::text(std::make_shared<const std::string>(bytes));
}

// The last return takes any output that is neither text, a failure nor an absent source, such as a
// tree made by another adapter. The reason given here becomes the reason of the failed status.
symbols::ExtractResult QvrlAdapter::extract(const symbols::ParseOutput& output,
                                            const symbols::SourceInfo& info) const {
  if (const auto* text = output.as_text()) return fold_model_text(**text, info);
  if (const auto* failed = output.as_failed()) return fold_as_one_hole(failed->display(), info);
  if (output.is_no_source()) return fold_as_one_hole("no source text", info);
  return fold_as_one_hole("not a qvrl tree", info);
}

const symbols::LanguageAdapter& new_qvrl_adapter() {
  // Built on the first call, once even when several threads arrive together.
  static const QvrlAdapter adapter;
  return adapter;
}

symbols::ExtractResult fold_model_text(std::string_view bytes, const symbols::SourceInfo& info) {
  const ParsedFile file = parse_model_file(info.path, bytes);
  // The status comes from the parse, so a refused file is still folded and returned with a term,
  // marked as failed.
  symbols::ExtractStatus status = status_of(file);
  auto folded = fold_model_file(file, "");
  if (!folded) return tolv::base::fail(symbols::Error(folded.error()));
  TOLV_DEBUG(kTarget, "qvrl adapter fold", {"path", info.path}, {"status", status.debug()});
  // Must come before the return, which moves the term that this summary reads.
  symbols::FileSymbols summary = model_file_symbols(info, std::move(status), &folded->term);
  return symbols::FileExtraction{std::move(folded->term), std::move(folded->scopes),
                                 std::move(summary)};
}

// Used when there is no text to parse, so the extent comes from `info.size`: a file of 120 bytes
// gives a hole and a unit that both span 0 to 120.
symbols::ExtractResult fold_as_one_hole(std::string_view reason, const symbols::SourceInfo& info) {
  tolv::text::FileTable files;
  const tolv::text::FileId id = files.intern_file(info.path);
  tolv::ir::TermBuilder builder{std::string(info.path), std::string(kName)};
  const auto whole = tolv::ir::Origin::span(id, 0, info.size);
  // Added before the unit, which needs the hole's id as its child.
  auto hole =
      builder.add_node(tolv::ir::NodeSpec(tolv::ir::NodeKind::hole("parse-failed"), whole), {});
  if (!hole) return tolv::base::fail(symbols::Error(hole.error()));
  auto unit = builder.add_node(
      tolv::ir::NodeSpec(tolv::ir::NodeKind::unit("module", "declaration"), whole), {*hole});
  if (!unit) return tolv::base::fail(symbols::Error(unit.error()));
  auto term = tolv::ir::seal_term(std::move(builder), *unit);
  if (!term) return tolv::base::fail(symbols::Error(term.error()));
  tolv::ir::ScopeGraph scopes = tolv::ir::derive_scope_graph(*term);
  TOLV_WARN(kTarget, "qvrl file folded as one hole", {"path", info.path}, {"why", reason});
  // No term is passed, so the summary gets no symbol view, although the extraction does return a
  // term.
  symbols::FileSymbols summary =
      model_file_symbols(info, symbols::ExtractStatus::failed(std::string(reason)), nullptr);
  return symbols::FileExtraction{std::move(*term), std::move(scopes), std::move(summary)};
}

symbols::FileSymbols model_file_symbols(const symbols::SourceInfo& info,
                                        symbols::ExtractStatus status, const tolv::ir::Term* term) {
  symbols::FileSymbols summary = symbols::FileSymbols::make(info, kName);
  // Read before the next line moves `status` away.
  summary.extraction_failed = status.kind() == symbols::ExtractStatus::Kind::Failed;
  summary.status = std::move(status);
  // The same value as `QvrlAdapter::fidelity`; the two need to agree.
  summary.fidelity = symbols::Fidelity{4};
  if (term) {
    auto view = symbols::build_model_symbol_view(*term, info.path);
    summary.symbols = std::move(view.first);
    summary.entries = std::move(view.second);
  }
  return summary;
}

}  // namespace quorvel::model
