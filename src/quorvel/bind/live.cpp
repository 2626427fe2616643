#include "quorvel/bind/live.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "tolv/ir/print.hpp"
#include "tolv/log/event.hpp"
#include "tolv/log/utf8.hpp"
#include "tolv/symbols/context.hpp"

namespace quorvel::bind {
namespace {

constexpr std::string_view kTarget = "quorvel_bind::live";

std::optional<LiveFacet> live_facet_of_word(std::string_view word) {
  constexpr std::pair<std::string_view, LiveFacet> kWords[] = {{"sig", LiveFacet::Sig},
                                                               {"body", LiveFacet::Body},
                                                               {"doc", LiveFacet::Doc},
                                                               {"attr", LiveFacet::Attr},
                                                               {"contract", LiveFacet::Contract}};
  for (const auto& [text, facet] : kWords) {
    if (text == word) return facet;
  }
  return std::nullopt;
}

constexpr char kHexDigits[] = "0123456789abcdef";

}  // namespace

std::string digest_text(const FacetDigest& digest) {
  std::string out(2 * digest.size(), '0');
  for (std::size_t i = 0; i < digest.size(); ++i) {
    out[2 * i] = kHexDigits[digest[i] >> 4];
    out[2 * i + 1] = kHexDigits[digest[i] & 0xF];
  }
  return out;
}

bool is_digest_text(std::string_view text, const FacetDigest& digest) {
  if (text.size() != 2 * digest.size()) return false;
  for (std::size_t i = 0; i < digest.size(); ++i) {
    if (text[2 * i] != kHexDigits[digest[i] >> 4] || text[2 * i + 1] != kHexDigits[digest[i] & 0xF]) return false;
  }
  return true;
}

std::uint32_t LiveSymbols::add_path(std::string_view path) {
  for (std::size_t i = paths.size(); i-- > 0;) {
    if (paths[i] == path) return static_cast<std::uint32_t>(i);
  }
  paths.emplace_back(path);
  return static_cast<std::uint32_t>(paths.size() - 1);
}

std::vector<std::pair<tolv::base::SharedText, LiveSymbol>> file_live_symbols(const FoldedFile& file,
                                                                             std::span<const DeclaredUnit> declared) {
  std::vector<std::pair<tolv::base::SharedText, LiveSymbol>> out;
  if (!file.extraction) return out;
  const tolv::symbols::FileSymbols& symbols = file.extraction->file_symbols;
  out.reserve(symbols.symbols.size());
  DeclaredIdentities identities(declared);
  for (std::size_t i = 0; i < symbols.symbols.size(); ++i) {
    const tolv::symbols::ViewSymbol& unit = symbols.symbols[i];
    LiveSymbol symbol;
    const auto& d = unit.facet_digests;
    symbol.sig = d[0];
    symbol.body = d[1];
    symbol.doc = d[2];
    symbol.attr = d[3];
    symbol.contract = d[4];
    // The entries run parallel to the units; a view may record none.
    if (i < symbols.entries.size() && symbols.entries[i].unknown_facets) {
      for (const std::string& word : *symbols.entries[i].unknown_facets) {
        if (const std::optional<LiveFacet> facet = live_facet_of_word(word)) symbol.set_hole(*facet);
      }
    }
    symbol.start = unit.span.start();
    symbol.end = unit.span.end();
    symbol.fidelity = file.fidelity;
    std::string identity = unit.symref.text();
    const tolv::base::SharedText* held = identities.find(identity);
    out.emplace_back(held != nullptr ? *held : tolv::base::SharedText(identity), std::move(symbol));
  }
  return out;
}

// A byte that starts no well-formed sequence counts as an ordinary character.
std::uint64_t count_body_tokens(std::string_view text) {
  std::uint64_t count = 0;
  bool in_piece = false;
  for (std::size_t at = 0; at < text.size();) {
    char32_t code = 0;
    std::size_t len = tolv::log::decode_utf8(text, at, code);
    bool separator = false;
    if (len == 0) {
      len = 1;
    } else {
      separator = code == U'(' || code == U')' || tolv::log::is_unicode_white_space(code);
    }
    if (separator) {
      in_piece = false;
    } else if (!in_piece) {
      in_piece = true;
      ++count;
    }
    at += len;
  }
  return count;
}

namespace {

using Keyed = std::vector<std::pair<tolv::base::SharedText, LiveSymbol>>;

// The live symbols of every file, from its answers or its extraction, on the worker pool;
// `take` moves them out of the answers.
std::vector<Keyed> per_file_live_symbols(const CodeFold& fold, CodeFold* take) {
  std::vector<Keyed> per_file(fold.folds.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, fold.folds.size()),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      for (std::size_t f = range.begin(); f != range.end(); ++f) {
                        const FoldedFile& file = fold.folds[f];
                        if (!file.answers) {
                          per_file[f] = file_live_symbols(file);
                        } else if (take != nullptr) {
                          per_file[f] = std::move(take->folds[f].answers->live);
                        } else {
                          per_file[f] = file.answers->live;
                        }
                      }
                    });
  return per_file;
}

// The entries are sorted by identity on the pool, the later entry of one identity (in
// file order, then view order) winning as a map filled in that order would keep it, and
// the winners make the table's one run.
void merge_by_sorting(std::vector<Keyed>& per_file, LiveSymbols& live);

// As `merge_by_sorting` gives it: each file's entries are put in identity order on the
// pool, the last of each identity kept. When the files' identity ranges then follow one
// another in file order, as identities that begin with their file's path make them do,
// no identity is in two files and each file's entries are a run of the table; otherwise
// every entry is sorted together.
LiveSymbols merge_live_symbols(const CodeFold& fold, std::vector<Keyed>& per_file) {
  LiveSymbols live;
  for (std::size_t f = 0; f < fold.folds.size(); ++f) {
    if (!was_extracted(fold.folds[f])) {
      live.unreadable.push_back(fold.folds[f].path);
      per_file[f].clear();
      continue;
    }
    if (per_file[f].empty()) continue;
    const auto file = static_cast<std::uint32_t>(live.paths.size());
    live.paths.push_back(fold.folds[f].path);
    for (auto& entry : per_file[f]) entry.second.file = file;
  }
  // File f's kept entries, by position in its list, in identity order.
  std::vector<std::vector<std::uint32_t>> order(per_file.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, per_file.size()),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      for (std::size_t f = range.begin(); f != range.end(); ++f) {
                        const Keyed& own = per_file[f];
                        std::vector<std::uint32_t>& kept = order[f];
                        kept.resize(own.size());
                        for (std::uint32_t i = 0; i < own.size(); ++i) kept[i] = i;
                        std::stable_sort(kept.begin(), kept.end(), [&own](std::uint32_t a, std::uint32_t b) {
                          return own[a].first < own[b].first;
                        });
                        // The last of each run of equal identities stays.
                        std::size_t out = 0;
                        for (std::size_t i = 0; i < kept.size(); ++i) {
                          if (i + 1 < kept.size() && own[kept[i + 1]].first == own[kept[i]].first) continue;
                          kept[out++] = kept[i];
                        }
                        kept.resize(out);
                      }
                    });
  const tolv::base::SharedText* last = nullptr;
  for (std::size_t f = 0; f < per_file.size(); ++f) {
    if (order[f].empty()) continue;
    if (last != nullptr && !(*last < per_file[f][order[f].front()].first)) {
      merge_by_sorting(per_file, live);
      return live;
    }
    last = &per_file[f][order[f].back()].first;
  }
  // Each file's kept entries, in identity order, are a run of the table: one file a task.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, per_file.size()),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      for (std::size_t f = range.begin(); f != range.end(); ++f) {
                        // Every entry kept, in its own order: the list is the run as it is.
                        if (order[f].size() == per_file[f].size() &&
                            std::is_sorted(order[f].begin(), order[f].end()))
                          continue;
                        Keyed run;
                        run.reserve(order[f].size());
                        for (const std::uint32_t i : order[f]) run.push_back(std::move(per_file[f][i]));
                        per_file[f] = std::move(run);
                      }
                    });
  live.symbols = SortedTable<LiveSymbol>(std::move(per_file));
  return live;
}

void merge_by_sorting(std::vector<Keyed>& per_file, LiveSymbols& live) {
  // Every entry with its position in file order, then view order.
  std::vector<std::pair<Keyed::value_type*, std::size_t>> entries;
  for (Keyed& file : per_file) {
    for (auto& entry : file) entries.emplace_back(&entry, entries.size());
  }
  // Equal identities stay in position order, so the last of a run of equals is the winner.
  tbb::parallel_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    if (const int order = a.first->first.view().compare(b.first->first.view()); order != 0) return order < 0;
    return a.second < b.second;
  });
  // The winners first, read-only, so that no piece below reads a key another has moved.
  std::vector<std::uint8_t> wins(entries.size(), 0);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, entries.size()),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      for (std::size_t i = range.begin(); i != range.end(); ++i) {
                        wins[i] = i + 1 == entries.size() ||
                                  entries[i + 1].first->first != entries[i].first->first;
                      }
                    });
  // The winners go to their places in the table, in pieces on the pool.
  constexpr std::size_t kPiece = 4096;
  const std::size_t pieces = (entries.size() + kPiece - 1) / kPiece;
  std::vector<std::size_t> at(pieces + 1, 0);
  for (std::size_t p = 0; p < pieces; ++p) {
    const std::size_t end = std::min(entries.size(), (p + 1) * kPiece);
    at[p + 1] = at[p] + static_cast<std::size_t>(std::count(wins.begin() + static_cast<std::ptrdiff_t>(p * kPiece),
                                                            wins.begin() + static_cast<std::ptrdiff_t>(end), 1));
  }
  Keyed table(at.back());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pieces, 1),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      for (std::size_t p = range.begin(); p != range.end(); ++p) {
                        std::size_t out = at[p];
                        for (std::size_t i = p * kPiece; i < std::min(entries.size(), (p + 1) * kPiece); ++i) {
                          if (wins[i]) table[out++] = std::move(*entries[i].first);
                        }
                      }
                    });
  live.symbols = SortedTable<LiveSymbol>(std::move(table));
}

LiveSymbols collected(LiveSymbols live) {
  TOLV_INFO(kTarget, "live symbols collected", {"symbols", static_cast<std::uint64_t>(live.symbols.size())},
            {"unreadable", static_cast<std::uint64_t>(live.unreadable.size())});
  return live;
}

}  // namespace

LiveSymbols collect_live_symbols(const CodeFold& fold) {
  std::vector<Keyed> per_file = per_file_live_symbols(fold, nullptr);
  return collected(merge_live_symbols(fold, per_file));
}

LiveSymbols take_live_symbols(CodeFold& fold) {
  std::vector<Keyed> per_file = per_file_live_symbols(fold, &fold);
  return collected(merge_live_symbols(fold, per_file));
}

std::uint64_t unit_body_tokens(const tolv::symbols::FileExtraction& extraction, std::string_view identity) {
  const tolv::ir::Term& term = extraction.term;
  auto count = [&term](tolv::ir::NodeId node) -> std::uint64_t {
    auto printed = tolv::ir::print_term(term, node, tolv::ir::Facet::Body);
    return printed ? count_body_tokens(*printed) : 0;
  };
  // A code unit is named by its symbol reference (identity.hpp), any other by its locator.
  for (const tolv::symbols::ViewSymbol& unit : extraction.file_symbols.symbols) {
    if (unit.symref.is_code() && unit.symref.text_equals(identity)) return count(unit.node);
  }
  for (const tolv::ir::NodeId node : term.declared_node_ids()) {
    if (term.locator_text(node) == identity) return count(node);
  }
  return 0;
}

std::uint64_t body_token_count(const CodeFold& fold, std::string_view path, std::string_view identity) {
  auto at = fold.by_path.find(std::string(path));
  if (at == fold.by_path.end()) return 0;
  const FoldedFile& file = fold.folds[at->second];
  if (file.extraction) return unit_body_tokens(*file.extraction, identity);
  if (!file.answers) return 0;
  for (const auto& [unit, tokens] : file.answers->body_tokens) {
    if (unit == identity) return tokens;
  }
  return 0;
}

}  // namespace quorvel::bind
