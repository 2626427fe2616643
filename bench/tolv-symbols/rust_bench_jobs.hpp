// Extraction of one Rust text for the Rust benchmarks, under extraction's parse options
// or, with QUORVEL_BENCH_NO_DEADLINE set (runs under valgrind, where a large file would
// pass the parse deadline and drop out), without the deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tolv/languages/parse.hpp"
#include "tolv/symbols/pipeline.hpp"
#include "tolv/symbols/registry.hpp"
#include "tolv/walk/walk.hpp"

namespace tolv::bench {

inline bool no_deadline() {
  static const bool set = std::getenv("QUORVEL_BENCH_NO_DEADLINE") != nullptr;
  return set;
}

// Extraction's parse options, without the deadline when asked.
inline languages::ParseOptions parse_options() {
  languages::ParseOptions options = symbols::extraction_options();
  if (no_deadline()) options.timeout = std::chrono::hours(24);
  return options;
}

// `extract_file` of `text`, under `parse_options()`.
inline symbols::ExtractResult extract_text(std::string_view path, std::string_view text) {
  const walk::WalkedFile file{std::string(path), walk::lang_tag_of_path(path), text.size(), {}};
  if (!no_deadline()) return symbols::extract_file(file, text);
  const symbols::LanguageAdapter* adapter = symbols::adapter_for(file.lang);
  const std::string digest = file.digest.hex();
  const symbols::SourceInfo info{file.path, digest, static_cast<std::uint32_t>(text.size())};
  const symbols::ParseOutput output = adapter->parse(text, parse_options());
  return adapter->extract(output, info);
}

}  // namespace tolv::bench
