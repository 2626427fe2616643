// quorvel-bind: the live symbols of the walk.
//
// `collect_live_symbols` keys every unit of every folded file by its symbol reference,
// with its five facet digests, the facets that hold a hole, where it lives and the
// fidelity of its file; each extracted file's path is held once, in path order, and
// unseen files are listed by path. `body_token_count` counts the canonical tokens of one
// unit's Body, for the rename test of drift.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvel/bind/code.hpp"
#include "quorvel/bind/sorted_table.hpp"
#include "tolv/base/shared_text.hpp"

namespace quorvel::bind {

struct LiveSymbols {
  std::vector<std::string> unreadable;  // unseen files, in path order
  // The files the symbols live in, each once; `LiveSymbol::file` is a position here.
  std::vector<std::string> paths;
  using symbols_type = SortedTable<LiveSymbol>;
  symbols_type symbols;  // by identity
  bool operator==(const LiveSymbols&) const = default;

  const std::string& path_of(const LiveSymbol& symbol) const { return paths[symbol.file]; }
  // The position of `path` in `paths`, added at the end when missing.
  std::uint32_t add_path(std::string_view path);
};

LiveSymbols collect_live_symbols(const CodeFold& fold);
// The same, moving the live symbols out of the files' answers.
LiveSymbols take_live_symbols(CodeFold& fold);

// The live symbols of a file that holds its extraction, keyed by identity, in view order;
// `LiveSymbol::file` is 0. A key equal to the identity of one of `declared` (the file's
// declared units) shares that unit's text.
std::vector<std::pair<tolv::base::SharedText, LiveSymbol>> file_live_symbols(
    const FoldedFile& file, std::span<const DeclaredUnit> declared = {});

// The non-empty pieces of a printed Body between Unicode white space, "(" and ")".
std::uint64_t count_body_tokens(std::string_view printed);

// The pieces of the printed Body of the unit named `identity` (identity.hpp; a locator
// text names a unit too) split at Unicode white space, "(" and ")"; 0 when the path, the
// unit or its printed Body is missing. A file whose extraction was freed answers
// only for the units its fold task counted (`FileAnswers::body_tokens`).
std::uint64_t body_token_count(const CodeFold& fold, std::string_view path, std::string_view identity);

// The same count for the unit named `identity` in a file's extraction.
std::uint64_t unit_body_tokens(const tolv::symbols::FileExtraction& extraction, std::string_view identity);

}  // namespace quorvel::bind
