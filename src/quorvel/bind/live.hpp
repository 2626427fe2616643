// quorvel-bind: the live symbols of the walk.
//
// `collect_live_symbols` keys every unit of every folded file by its symbol reference,
// with its five facet digests, the facets that hold a hole, where it lives and the
// fidelity of its file; unseen files are listed by path. `body_token_count` counts the
// canonical tokens of one unit's Body, for the rename test of drift.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/bind/code.hpp"

namespace quorvel::bind {

struct LiveSymbol {
  std::string sig;  // facet digests, 64 lower-case hex digits each
  std::string body;
  std::string doc;
  std::string attr;
  std::string contract;
  std::vector<std::string> inexact;  // names of the facets that hold a hole
  std::string path;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint8_t fidelity = 0;
  bool operator==(const LiveSymbol&) const = default;
};

struct LiveSymbols {
  std::vector<std::string> unreadable;         // unseen files, in path order
  std::map<std::string, LiveSymbol> symbols;  // by identity
  bool operator==(const LiveSymbols&) const = default;
};

LiveSymbols collect_live_symbols(const CodeFold& fold);

// The non-empty pieces of a printed Body between Unicode white space, "(" and ")".
std::uint64_t count_body_tokens(std::string_view printed);

// The pieces of the printed Body of the unit named `identity` (identity.hpp; a locator
// text names a unit too) split at Unicode white space, "(" and ")"; 0 when the path, the
// unit or its printed Body is missing.
std::uint64_t body_token_count(const CodeFold& fold, std::string_view path, std::string_view identity);

}  // namespace quorvel::bind
