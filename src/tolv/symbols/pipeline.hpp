// tolv-symbols: the per-file entry of symbol extraction.
//
// `extract_file` chooses a walked file's adapter, parses the file under the extraction
// limits (2 MiB, 2 s) and hands the parse to the adapter's `extract`. A file no adapter
// claims is folded into one opaque unit without reading its text; a failed parse folds
// into one hole. Neither is an error: only a term the builder refused is. Runs for many
// files at once on the binding fold's worker threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "tolv/ir/scope.hpp"
#include "tolv/languages/parse.hpp"
#include "tolv/symbols/adapter.hpp"
#include "tolv/walk/walk.hpp"

namespace tolv::symbols {

inline constexpr std::uint64_t kExtractMaxBytes = 2097152;
inline constexpr std::chrono::seconds kExtractTimeout{2};

// The parse options of every extraction.
inline languages::ParseOptions extraction_options() {
  return languages::ParseOptions{kExtractMaxBytes, kExtractTimeout};
}

ExtractResult extract_file(const walk::WalkedFile& file, std::string_view bytes);

// The certainty code of a reference: 2 minus `demotion` when it resolves only to
// binders, else 0 (also without a node or a recorded reference).
std::uint8_t reference_certainty(const ir::ScopeGraph& graph, std::optional<ir::NodeId> node,
                                 std::uint8_t demotion);

}  // namespace tolv::symbols
