// tolv-symbols: the YAML adapter's line scanner and fold.
//
// YAML files are read without a grammar: a line scanner finds the mapping keys and nests
// them by indentation; every key whose name is a plain identifier becomes a unit whose
// body text is the key's whole block. List items, block scalars, flow collections,
// anchors, tags and comments are never parsed; they only extend the text of the keys
// that enclose them. Malformed YAML is never an error. Scanning and folding are single
// passes with explicit stacks, whatever the nesting depth.
//
// Every key's text holds its whole block, and a unit's digests cover its nested units,
// so the work of a key grows with its depth. Keys nested deeper than `kYamlMaxDepth`
// are therefore not recorded: their lines stay in the text of the deepest recorded key
// above them, which carries one "unmodelled" hole in their place. Any file thus folds in
// time linear in its size, and files within the bound fold exactly as without it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tolv/symbols/adapter.hpp"

namespace tolv::symbols {

// Keys at this nesting depth (1 for a key at the top) are the deepest recorded.
inline constexpr std::size_t kYamlMaxDepth = 16;

struct YamlKey {
  std::string key;                    // as written, quotes included
  std::vector<std::size_t> children;  // positions of the keys nested directly under it
  std::size_t indent = 0;             // bytes of leading white space of its line
  std::size_t start = 0;              // offset of the key's first character
  std::size_t end = 0;                // offset where its block ends
  bool plain = false;                 // only ASCII letters, digits, "-" and "_"
  // At the depth bound only: the offset of the first key nested under it, from where
  // its nested keys are left unmodelled.
  std::optional<std::size_t> unmodelled_from;

  friend bool operator==(const YamlKey&, const YamlKey&) = default;
};

// The keys of `text` in line order.
std::vector<YamlKey> scan_yaml_keys(std::string_view text);

// Folds a YAML text into its file unit and key units, fidelity F1; status `Complete`, or
// `Partial` with the number of "unmodelled" holes when keys lie past the depth bound.
ExtractResult fold_yaml_text(std::string_view text, const SourceInfo& info);

}  // namespace tolv::symbols
