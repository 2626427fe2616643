#include "tolv/symbols/pipeline.hpp"

#include <algorithm>
#include <limits>

#include "tolv/log/event.hpp"
#include "tolv/platform/allocator.hpp"
#include "tolv/symbols/fold.hpp"
#include "tolv/symbols/registry.hpp"

namespace tolv::symbols {
namespace {

constexpr std::string_view kTarget = "tolv_symbols::pipeline";

// A parse frees working memory of many times its input as it ends (the parser's stacks
// and the nodes it did not keep), scattered among the nodes of the tree it keeps. The
// heap holds freed pages for reuse, and the extraction that follows asks for blocks of
// other sizes, so after a parse of this many bytes or more those pages go back to the
// system first: the file's extraction then grows from the tree instead of from the
// parse's peak.
constexpr std::size_t kTrimAfterParse = std::size_t{1} << 20;

std::uint32_t clamp32(std::uint64_t n) {
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

ExtractResult extract_file(const walk::WalkedFile& file, std::string_view bytes) {
  const std::string digest = file.digest.hex();
  const LanguageAdapter* adapter = adapter_for(file.lang);
  if (adapter == nullptr) {
    const SourceInfo info{file.path, digest, clamp32(file.size)};
    TOLV_DEBUG(kTarget, "no adapter for language", {"path", file.path});
    return fold_no_adapter(info, extension_tag(file.path));
  }
  const SourceInfo info{file.path, digest, clamp32(bytes.size())};
  // The parse output (tree and source copy) lives at most until `extract` returns; an
  // extractor may free it as soon as its term is sealed.
  ParseOutput output = adapter->parse(bytes, extraction_options());
  if (bytes.size() >= kTrimAfterParse && output.as_tree() != nullptr)
    platform::release_free_memory();
  output.allow_release();
  return adapter->extract(output, info);
}

std::uint8_t reference_certainty(const ir::ScopeGraph& graph, std::optional<ir::NodeId> node,
                                 std::uint8_t demotion) {
  if (!node) return 0;
  const std::optional<ir::RefId> ref = graph.ref_of_node(*node);
  if (!ref) return 0;
  const ir::Resolution res = ir::resolve_reference(graph, *ref);
  if (res.kind() == ir::Resolution::Kind::Unknown || res.decls().empty()) return 0;
  const bool binders = std::all_of(res.decls().begin(), res.decls().end(), [&](ir::DeclId d) {
    return graph.declaration(d).kind == ir::DeclKind::Binder;
  });
  if (!binders) return 0;
  return demotion >= 2 ? 0 : static_cast<std::uint8_t>(2 - demotion);
}

}  // namespace tolv::symbols
