#include "quorvel/bind/live.hpp"

#include <utility>

#include "tolv/ir/print.hpp"
#include "tolv/log/event.hpp"
#include "tolv/log/utf8.hpp"
#include "tolv/symbols/context.hpp"

namespace quorvel::bind {
namespace {

constexpr std::string_view kTarget = "quorvel_bind::live";

}  // namespace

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

LiveSymbols collect_live_symbols(const CodeFold& fold) {
  LiveSymbols live;
  for (const FoldedFile& file : fold.folds) {
    if (!file.extraction) {
      live.unreadable.push_back(file.path);
      continue;
    }
    const tolv::symbols::FileSymbols& symbols = file.extraction->file_symbols;
    for (std::size_t i = 0; i < symbols.symbols.size(); ++i) {
      const tolv::symbols::ViewSymbol& unit = symbols.symbols[i];
      LiveSymbol out;
      const auto& d = unit.facet_digests;
      out.sig = tolv::symbols::fmt_digest_hex(d[0]);
      out.body = tolv::symbols::fmt_digest_hex(d[1]);
      out.doc = tolv::symbols::fmt_digest_hex(d[2]);
      out.attr = tolv::symbols::fmt_digest_hex(d[3]);
      out.contract = tolv::symbols::fmt_digest_hex(d[4]);
      // The entries run parallel to the units; an entry for another reference is not this unit's.
      if (i < symbols.entries.size() && symbols.entries[i].symref == unit.symref) {
        out.inexact = symbols.entries[i].unknown_facets;
      }
      out.path = file.path;
      out.start = unit.span.start();
      out.end = unit.span.end();
      out.fidelity = file.fidelity;
      live.symbols.insert_or_assign(unit.symref.text(), std::move(out));
    }
  }
  TOLV_INFO(kTarget, "live symbols collected", {"symbols", static_cast<std::uint64_t>(live.symbols.size())},
            {"unreadable", static_cast<std::uint64_t>(live.unreadable.size())});
  return live;
}

std::uint64_t body_token_count(const CodeFold& fold, std::string_view path, std::string_view identity) {
  auto at = fold.by_path.find(std::string(path));
  if (at == fold.by_path.end()) return 0;
  const FoldedFile& file = fold.folds[at->second];
  if (!file.extraction) return 0;
  const tolv::ir::Term& term = file.extraction->term;
  for (const auto& [locator, node] : term.declared_nodes()) {
    if (locator.text() != identity) continue;
    auto printed = tolv::ir::print_term(term, node, tolv::ir::Facet::Body);
    return printed ? count_body_tokens(*printed) : 0;
  }
  return 0;
}

}  // namespace quorvel::bind
