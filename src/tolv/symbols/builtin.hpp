// tolv-symbols: the fold entry of each built-in adapter, called by that adapter's
// `extract` with the output of its own `parse`. Each folds `ParseOutput::Failed` (or an
// output it cannot read) through `fold_parse_failed`.
#pragma once

#include "tolv/symbols/adapter.hpp"

namespace tolv::symbols {

ExtractResult extract_rust(const ParseOutput& output, const SourceInfo& info);
ExtractResult extract_markdown(const ParseOutput& output, const SourceInfo& info);
ExtractResult extract_yaml(const ParseOutput& output, const SourceInfo& info);
ExtractResult extract_python(const ParseOutput& output, const SourceInfo& info);
ExtractResult extract_csharp(const ParseOutput& output, const SourceInfo& info);

}  // namespace tolv::symbols
