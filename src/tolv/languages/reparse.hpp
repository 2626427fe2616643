// Parses of many short texts of one file with one parser, each bounded by a count of
// parser operations rather than by the clock, so the same text gives the same answer
// however busy the machine is. A parse may also stop as soon as every parse version is
// in error recovery, for callers that only want clean trees.
#pragma once

#include <tree_sitter/api.h>

#include <cstdint>
#include <string_view>

#include "tolv/languages/bounded_parse.hpp"
#include "tolv/languages/language.hpp"

namespace tolv::languages {

// The runtime reports progress once every this many parser operations.
inline constexpr std::uint64_t kOperationsPerProgressCheck = 100;

class Reparser {
 public:
  enum class Outcome : std::uint8_t {
    Clean,        // a tree without ERROR or MISSING nodes
    Errors,       // the text does not parse cleanly
    OverBudget,   // stopped after `budget` progress checks
    Unavailable,  // no grammar, or a text no tree can address
  };
  struct Parsed {
    Outcome outcome = Outcome::Unavailable;
    TreeHandle tree;  // set for Clean, and for Errors when the parse ran to its end
  };

  explicit Reparser(LanguageId language) : language_(language) {}

  // Parses `text` from scratch. `budget` counts progress checks (one per
  // `kOperationsPerProgressCheck` operations); with `stop_at_error` the parse ends at
  // the first check that finds every version in error, answering Errors without a tree.
  Parsed parse(std::string_view text, std::uint64_t budget, bool stop_at_error);

  // Progress checks used by the last parse.
  std::uint64_t checks_used() const { return checks_; }

 private:
  LanguageId language_;
  ParserHandle parser_;
  bool unavailable_ = false;
  std::uint64_t checks_ = 0;
};

}  // namespace tolv::languages
