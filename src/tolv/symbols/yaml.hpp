// tolv-symbols: the YAML adapter's line scanner and fold.
//
// YAML files are read without a grammar: a line scanner finds the mapping keys and nests
// them by indentation; every key whose name is a plain identifier becomes a unit whose
// body text is the key's whole block. List items, block scalars, flow collections,
// anchors, tags and comments are never parsed; they only extend the text of the keys
// that enclose them. Malformed YAML is never an error. Scanning and folding are single
// passes with explicit stacks, whatever the nesting depth.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tolv/symbols/adapter.hpp"

namespace tolv::symbols {

struct YamlKey {
  std::string key;                    // as written, quotes included
  std::vector<std::size_t> children;  // positions of the keys nested directly under it
  std::size_t indent = 0;             // bytes of leading white space of its line
  std::size_t start = 0;              // offset of the key's first character
  std::size_t end = 0;                // offset where its block ends
  bool plain = false;                 // only ASCII letters, digits, "-" and "_"

  friend bool operator==(const YamlKey&, const YamlKey&) = default;
};

// The keys of `text` in line order.
std::vector<YamlKey> scan_yaml_keys(std::string_view text);

// Folds a YAML text into its file unit and key units; status `Complete`, fidelity F1.
ExtractResult fold_yaml_text(std::string_view text, const SourceInfo& info);

}  // namespace tolv::symbols
