/*
 * Turns a parsed model file into its canonical text, or into a refusal that gives the reason.
 * `format_model_file` asks `refusal_of` first, and `FilePrinter` runs when that returns nothing;
 * the printer relies on this order, because it aborts on a hole item. The printer sorts items and
 * clauses by keys built from their printed form and appends to one string. Code lines go through
 * `write_line`, which does all the breaking of long lines, so the code that composes a line need
 * not watch its width.
 */
#include "quorvel/model/fmt.hpp"

#include <algorithm>
#include <array>
#include <compare>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#include "quorvel/model/fold.hpp"
#include "quorvel/model/lex.hpp"
#include "quorvel/model/print.hpp"
#include "tolv/log/event.hpp"
#include "tolv/log/utf8.hpp"

namespace quorvel::model {
namespace {

constexpr std::string_view kTarget = "quorvel_model::fmt";
constexpr std::size_t kMaxWidth = 100;
// Added to the indent of the line being broken, not to the left margin: a clause printed at indent
// 2 continues at column 6.
constexpr std::size_t kContinuation = 4;

// ---- refusal ------------------------------------------------------------------------

struct HoleSite {
  // Byte offset where the hole starts. `refusal_of` compares these to report the earliest hole,
  // whichever list it came from.
  std::uint64_t at = 0;
  // Borrowed from the lexer's list or from `file.diagnostics`, so a site must not outlive either
  // vector. Null when no diagnostic could be matched; such a site is passed over when the refusal
  // is worded.
  const QvrlDiagnostic* diagnostic = nullptr;
};

// Recognises the diagnostic by its wording, so a change to that message has to be made here as
// well.
bool is_reserved_word_diagnostic(const QvrlDiagnostic& d) {
  return d.message.find("` is a reserved word and cannot be used as ") != std::string::npos;
}

constexpr std::string_view kNoModuleLine =
    "expected `module NAME;` or `part of NAME;` after the version header";

// The diagnostic a parser hole was made from: the first parser diagnostic with the
// hole's message at or after the hole's start.
const QvrlDiagnostic* diagnostic_of(const ParsedFile& file, std::size_t first_parser_diag,
                                    const HoleItem& hole, ByteSpan span) {
  // Starting behind the lexer's diagnostics keeps a lexer message with the same words from being
  // taken for the parser's.
  for (std::size_t i = first_parser_diag; i < file.diagnostics.size(); ++i) {
    const QvrlDiagnostic& d = file.diagnostics[i];
    // Holes can share a message, so the position has to tell them apart. With equal messages at
    // bytes 12 and 52, the hole that starts at 50 passes over the first and takes the second.
    if (d.message == hole.message && d.span.start >= span.start) return &d;
  }
  return nullptr;
}

// Appends to one shared list while descending into namespaces. The order of the list matters
// little, since the caller compares offsets.
void collect_hole_items(const ParsedFile& file, std::size_t first_parser_diag,
                        const std::vector<MdlItem>& items, std::vector<HoleSite>& out) {
  for (const MdlItem& item : items) {
    if (const auto* hole = std::get_if<HoleItem>(&item.body)) {
      out.push_back({item.span.start, diagnostic_of(file, first_parser_diag, *hole, item.span)});
    } else if (const auto* ns = std::get_if<NamespaceItem>(&item.body)) {
      collect_hole_items(file, first_parser_diag, ns->items, out);
    } else if (const auto* entity = std::get_if<EntityDecl>(&item.body)) {
      for (const MdlClause& clause : entity->clauses) {
        if (const auto* h = std::get_if<HoleItem>(&clause.body)) {
          out.push_back(
              {clause.span.start, diagnostic_of(file, first_parser_diag, *h, clause.span)});
        }
      }
    }
  }
}

// Every place where the parser or the lexer left a hole, each with the diagnostic it
// came from when that can be found.
std::vector<HoleSite> hole_sites(const ParsedFile& file, const std::vector<QvrlDiagnostic>& lexed) {
  // The sites point into both `file` and `lexed`; the caller has to keep `lexed` alive for as long
  // as it reads them.
  std::vector<HoleSite> sites;
  for (const ByteSpan& span : file.holes) {
    HoleSite site{span.start, nullptr};
    // A lexer hole is matched by its exact span. When no diagnostic has the same span, the site is
    // still recorded, with a null diagnostic.
    for (const QvrlDiagnostic& d : lexed) {
      if (d.span == span) {
        site.diagnostic = &d;
        break;
      }
    }
    sites.push_back(site);
  }
  // The first `lexed.size()` entries of the file's list belong to the lexer. The minimum keeps the
  // index within the list: 5 lexed against 3 listed gives 3, and the parser part is then empty.
  const std::size_t first_parser_diag = std::min(lexed.size(), file.diagnostics.size());
  collect_hole_items(file, first_parser_diag, file.items, sites);
  // A broken module line leaves a hole but no construct: its diagnostic is the first one
  // of the parser, ahead of every item.
  if (!file.module) {
    // Without items the bound is the largest offset, so the position test below does not hold back
    // a diagnostic merely because there is nothing to compare it with.
    const std::uint64_t first_item =
        file.items.empty() ? std::numeric_limits<std::uint64_t>::max() : file.items[0].span.start;
    for (std::size_t i = first_parser_diag; i < file.diagnostics.size(); ++i) {
      const QvrlDiagnostic& d = file.diagnostics[i];
      // Passed over without ending the search, so that a reserved word reported earlier does not
      // hide the diagnostic of the module line.
      if (is_reserved_word_diagnostic(d)) continue;
      if (d.message != kNoModuleLine && d.span.start < first_item) {
        sites.push_back({d.span.start, &d});
      }
      // The first diagnostic that is not about a reserved word settles the matter, whether or not
      // it became a site.
      break;
    }
  }
  return sites;
}

FmtRefusal make_refusal(const ParsedFile& file, std::string reason,
                        std::optional<ByteSpan> span = std::nullopt) {
  return FmtRefusal{span, file.path, std::move(reason)};
}

// The span goes into the sentence for the reader and into the refusal's own field for code that
// needs the position.
FmtRefusal refusal_at(const ParsedFile& file, std::string_view what, const QvrlDiagnostic& d) {
  return make_refusal(file, std::string(what) + " at bytes " + to_string(d.span) + ": " + d.message,
                      d.span);
}

// Tests the state, then holes, then lexical errors, and returns the first reason found; a file
// with both a hole and a lexical error is therefore reported for the hole. No value means the file
// may be printed.
std::optional<FmtRefusal> refusal_of(const ParsedFile& file) {
  if (file.state.kind != ModelFileStateKind::Parsed) {
    return make_refusal(file, "the file is " + debug_text(file.state));
  }
  // Lexer diagnostics lead the file's list but are not marked apart; lexing again tells
  // them from the parser's. A file without diagnostics has none of either.
  const std::vector<QvrlDiagnostic> lexed =
      file.diagnostics.empty() ? std::vector<QvrlDiagnostic>{} : lex_model(file.text).diagnostics;
  if (file.num_holes != 0) {
    const std::vector<HoleSite> sites = hole_sites(file, lexed);
    const HoleSite* first = nullptr;
    // The strict comparison keeps the earlier list entry on a tie. Sites at 40, 12 and 12 give the
    // first of the two at 12, and lexer holes stand ahead of parser holes in the list.
    for (const HoleSite& site : sites) {
      if (site.diagnostic && (!first || site.at < first->at)) first = &site;
    }
    if (first) return refusal_at(file, "hole", *first->diagnostic);
    // No hole could be matched to a diagnostic. The file's first diagnostic stands in for it, and
    // without diagnostics the refusal has no span.
    if (!file.diagnostics.empty()) return refusal_at(file, "hole", file.diagnostics.front());
    return make_refusal(file, "the file contains a hole");
  }
  // A lexical error without a hole (a bad escape, an unterminated block comment) would be
  // printed as something else than what was written.
  if (!lexed.empty()) return refusal_at(file, "lexical error", lexed.front());
  return std::nullopt;
}

// ---- re-flow ------------------------------------------------------------------------

void write_trimmed(std::string& out, std::string_view piece) {
  while (!piece.empty() && piece.back() == ' ') piece.remove_suffix(1);
  // The blanks at the end are gone by now, so a broken line ends in its separator and not in the
  // blank after it. Without this, broken lines would carry trailing blanks.
  out += piece;
}

// One physical line, already holding its indentation.
void write_physical_line(std::string& out, std::string_view line, std::size_t continuation) {
  // Byte offset of every character, and one past the end.
  std::vector<std::size_t> at;
  // One entry per byte and one for the end is the upper bound, reached when the line is pure
  // ASCII.
  at.reserve(line.size() + 1);
  for (std::size_t i = 0; i < line.size();
       i += tolv::log::utf8_sequence_length(static_cast<unsigned char>(line[i]))) {
    at.push_back(i);
  }
  // Counted before the end offset is added. `chars` is thus the number of characters, while
  // `at[chars]` remains a valid lookup that gives the end of the line.
  const std::size_t chars = at.size();
  at.push_back(line.size());
  // The indentation is part of the line and counts. A line of exactly 100 characters stays whole.
  if (chars <= kMaxWidth) {
    out += line;
    out += '\n';
    return;
  }

  // Gives the first byte of a character. That is enough here, because the characters looked for
  // are ASCII and no byte of a longer UTF-8 sequence equals an ASCII one.
  auto char_at = [&](std::size_t i) { return line[at[i]]; };
  std::vector<std::size_t> breaks;  // character index after the blank of a separator
  bool in_string = false;
  for (std::size_t i = 0; i < chars; ++i) {
    const char c = char_at(i);
    if (in_string) {
      if (c == '\\') {
        // Steps over the escaped character, so that `\"` does not end the string and `\\` does not
        // escape the quote behind it.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if ((c == '&' || c == ',' || c == '|') && i + 1 < chars && char_at(i + 1) == ' ') {
      // Index of the first character after the separator's blank: in `a, b` the comma is at 1 and
      // the break at 3. The entries come out ascending, which the binary search below needs.
      breaks.push_back(i + 2);
    }
  }

  // `piece` is the first character not yet written. `width` is what the continuation indent
  // already takes up on the current output line; it starts at 0 because the first piece brings its
  // own indentation.
  std::size_t piece = 0;
  std::size_t width = 0;
  // The second condition guards the subtraction below: these are unsigned, and a continuation
  // indent wider than 100 would otherwise wrap to a huge limit.
  while (width + (chars - piece) > kMaxWidth && width < kMaxWidth) {
    const std::size_t limit = piece + (kMaxWidth - width);
    // Finds the last break within the limit. For 150 characters with breaks at 40, 90 and 120 and
    // a continuation of 4, the limit is 100 and the cut falls at 90; the remaining 60 characters
    // plus 4 blanks then fit on the second line.
    auto it = std::upper_bound(breaks.begin(), breaks.end(), limit);
    // A cut at or before `piece` would write nothing and loop forever. Without a usable break the
    // rest goes out as one line, however long.
    if (it == breaks.begin() || *std::prev(it) <= piece) break;
    const std::size_t cut = *std::prev(it);
    write_trimmed(out, line.substr(at[piece], at[cut] - at[piece]));
    out += '\n';
    out.append(continuation, ' ');
    piece = cut;
    width = continuation;
  }
  out += line.substr(at[piece]);
  out += '\n';
}

// ---- printing -----------------------------------------------------------------------

struct ItemSortKey {
  int group = 0;
  // The numeric value of the entity kind, so the order of the enumerators in `EntityKind` decides
  // the order of the output.
  int kind_rank = 0;
  std::string name;
  // 0 for a declaration and 1 for an extension, which places an entity ahead of extensions of the
  // same kind and name.
  int extend = 0;
  // Settles ties on the name: the mount prefix of an include, or the full printed text of an
  // exception for a rule that is named more than once.
  std::string secondary;
  // The defaulted comparison goes through the fields in the order they are declared. Moving a
  // field changes the canonical order of existing files.
  auto operator<=>(const ItemSortKey&) const = default;
};

// The groups give the order includes, packs, namespaces, other entities, exceptions. Names are
// compared only between items of the same group and kind.
ItemSortKey item_sort_key(const MdlItem& item) {
  return std::visit(
      [](const auto& body) -> ItemSortKey {
        using T = std::decay_t<decltype(body)>;
        if constexpr (std::is_same_v<T, IncludeItem>) {
          return {0, 0, body.path.text, 0, body.prefix ? print_ref(*body.prefix) : std::string()};
        } else if constexpr (std::is_same_v<T, NamespaceItem>) {
          return {2, 0, body.name.text, 0, {}};
        } else if constexpr (std::is_same_v<T, EntityDecl>) {
          const bool pack = body.kind == EntityKind::Pack;
          return {pack ? 1 : 3,
                  pack ? 0 : static_cast<int>(body.kind),
                  print_ref(body.reference),
                  body.extend ? 1 : 0,
                  {}};
        } else if constexpr (std::is_same_v<T, ExceptionDecl>) {
          return {4, 0, body.rule.text, 0, print_exception(body)};
        } else {
          // Holes get equal keys, which leaves them in source order at the end.
          return {5, 0, {}, 0, {}};
        }
      },
      item.body);
}

// Returns the header without its ending, because `print_entity` decides between `;` and an opening
// brace.
std::string entity_header(const EntityDecl& entity) {
  const std::string kind(keyword_of(entity.kind));
  if (entity.extend) return "extend " + kind + " " + print_ref(entity.reference);
  return std::visit(
      [&](const auto& head) -> std::string {
        using T = std::decay_t<decltype(head)>;
        const std::string& name = entity.name.text;
        if constexpr (std::is_same_v<T, NodeHead>) {
          if (head.trust) return kind + " " + name + " : " + head.trust->text;
          return kind + " " + name;
        } else if constexpr (std::is_same_v<T, FlowHead>) {
          return kind + " " + name + " : " + print_ref(head.from) + " -> " + print_ref(head.to);
        } else if constexpr (std::is_same_v<T, OutOfLine<BoundaryHead>>) {
          const BoundaryHead& boundary = *head;
          std::string out =
              kind + " " + name + " " +
              (boundary.direction == BoundaryDirection::Endorse ? "endorse" : "declassify") + " " +
              print_ref(boundary.flow) + " : " + boundary.from.text + " -> " + boundary.to.text;
          if (boundary.when) out += " when " + quote_string(boundary.when->text);
          return out;
        } else {
          return kind + " " + name;
        }
      },
      entity.head);
}

std::string normalized_doc_comment(std::string_view text) {
  // Drops the three bytes of the marker. The minimum keeps `substr` from throwing on a shorter
  // text.
  std::string_view rest = text.substr(std::min<std::size_t>(3, text.size()));
  // One blank goes and one is put back below, so `///x` becomes `/// x` while deeper indentation
  // survives and a second pass changes nothing.
  if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  // An empty doc comment is printed as the bare marker, without a trailing blank.
  if (rest.empty()) return "///";
  return "/// " + std::string(rest);
}

class FilePrinter {
 public:
  FilePrinter(const ParsedFile& file, std::string& out) : file_(file), out_(out) {}

  void print() {
    print_doc_comments(file_.docs.leading, 0);
    if (file_.version) write_line(out_, 0, "quorvel = " + quote_string(file_.version->text) + ";");
    if (file_.module) {
      print_anchor_comments(file_.module->anchor, 0);
      write_line(
          out_, 0,
          std::string(file_.module->part_of ? "part of " : "module ") + file_.module->name + ";");
    }
    // At the top level even the first item gets a blank line before it, which sets it apart from
    // the header; inside a namespace the first item follows the brace directly.
    print_items(file_.items, 0, true);
  }

 private:
  // Missing and empty lists both give null, so callers can read a non-null result as "has
  // comments".
  const std::vector<std::size_t>* comments_of(AnchorId anchor) const {
    const auto it = file_.docs.by_anchor.find(anchor);
    if (it == file_.docs.by_anchor.end() || it->second.empty()) return nullptr;
    return &it->second;
  }

  void print_anchor_comments(AnchorId anchor, std::size_t indent) {
    if (const auto* list = comments_of(anchor)) print_doc_comments(*list, indent);
  }

  // Line and block comments as written, then the doc comments normalised.
  void print_doc_comments(const std::vector<std::size_t>& list, std::size_t indent) {
    for (const std::size_t index : list) {
      const MdlComment& comment = file_.comments[index];
      if (comment.kind == CommentKind::Doc) continue;
      out_.append(indent, ' ');
      // Appended directly and not through `write_line`: comments are not broken at the width
      // limit, and line feeds inside a block comment stay where they are.
      out_ += comment.text;
      out_ += '\n';
    }
    for (const std::size_t index : list) {
      const MdlComment& comment = file_.comments[index];
      if (comment.kind != CommentKind::Doc) continue;
      out_.append(indent, ' ');
      out_ += normalized_doc_comment(comment.text);
      out_ += '\n';
    }
  }

  void print_items(const std::vector<MdlItem>& items, std::size_t indent, bool top_level) {
    // Keys hold printed text and are costly to build, so each is made once and sorted together
    // with a pointer. The items themselves do not move.
    std::vector<std::pair<ItemSortKey, const MdlItem*>> order;
    order.reserve(items.size());
    for (const MdlItem& item : items) order.emplace_back(item_sort_key(item), &item);
    // Stable, and comparing keys alone, so that items with equal keys keep their source order and
    // addresses never influence the output.
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    const MdlItem* previous = nullptr;
    for (const auto& [key, item] : order) {
      // Neighbouring includes form one block without blank lines; any other pair of neighbours is
      // separated by one.
      const bool include_pair = previous && std::holds_alternative<IncludeItem>(previous->body) &&
                                std::holds_alternative<IncludeItem>(item->body);
      if (!include_pair && (previous || top_level)) out_ += '\n';
      print_item(*item, indent);
      previous = item;
    }
  }

  void print_item(const MdlItem& item, std::size_t indent) {
    print_anchor_comments(item.anchor, indent);
    std::visit(
        [&](const auto& body) {
          using T = std::decay_t<decltype(body)>;
          if constexpr (std::is_same_v<T, IncludeItem>) {
            std::string line = "include " + quote_string(body.path.text);
            if (body.prefix) line += " as " + print_ref(*body.prefix);
            if (body.outside) line += " outside";
            write_line(out_, indent, line + ";");
          } else if constexpr (std::is_same_v<T, NamespaceItem>) {
            write_line(out_, indent, "namespace " + body.name.text + " {");
            print_items(body.items, indent + 2, false);
            write_line(out_, indent, "}");
          } else if constexpr (std::is_same_v<T, EntityDecl>) {
            print_entity(body, indent);
          } else if constexpr (std::is_same_v<T, ExceptionDecl>) {
            write_line(out_, indent, print_exception(body) + ";");
          } else {
            // The refusal step turns every file with a hole away before printing.
            std::fputs(
                "internal error: entered unreachable code: a file with a hole is never printed\n",
                stderr);
            std::abort();
          }
        },
        item.body);
  }

  void print_entity(const EntityDecl& entity, std::size_t indent) {
    const std::string header = entity_header(entity);
    // Only a declared boundary without clauses takes the short form. An extension, or another kind
    // of entity without clauses, is still printed with braces.
    if (!entity.extend && entity.kind == EntityKind::Boundary && entity.clauses.empty()) {
      write_line(out_, indent, header + ";");
      return;
    }
    write_line(out_, indent, header + " {");

    std::vector<ClauseKey> clauses;
    clauses.reserve(entity.clauses.size());
    for (std::size_t i = 0; i < entity.clauses.size(); ++i) {
      // The index is kept so that the clause's comments can be found again after sorting.
      clauses.push_back({clause_rank(entity.clauses[i]), clause_text(entity.clauses[i]), i});
    }
    sort_clause_keys(clauses);
    // Points into `clauses`, which must not change once the loop has begun.
    const std::string* last_kept = nullptr;
    for (const ClauseKey& printed : clauses) {
      const auto* comments = comments_of(entity.clauses[printed.position].anchor);
      // Sorting has brought equal texts together, so comparing with the last kept one finds
      // repeats. A repeat that has comments is printed all the same, since dropping it would lose
      // them.
      if (last_kept && *last_kept == printed.text && !comments) continue;
      if (comments) print_doc_comments(*comments, indent + 2);
      write_line(out_, indent + 2, printed.text + ";");
      last_kept = &printed.text;
    }
    write_line(out_, indent, "}");
  }

  // A comment written inside a selector is printed with the construct it is attached
  // to; the selector is printed without it, so the comment appears once.
  std::string clause_text(const MdlClause& clause) const {
    if (!has_comment_within(clause.span)) return print_clause(clause);
    // Stripping rewrites the selector, and the file is read-only here, so the work is done on a
    // copy.
    MdlClause copy = clause;
    std::visit(
        [&](auto& body) {
          using T = std::decay_t<decltype(body)>;
          if constexpr (std::is_same_v<T, OwnsClause> || std::is_same_v<T, SurfaceClause> ||
                        std::is_same_v<T, ProducerClause> || std::is_same_v<T, ConsumerClause> ||
                        std::is_same_v<T, ShapeClause> || std::is_same_v<T, RunnableClause>) {
            strip_comments(body.selector);
          } else if constexpr (std::is_same_v<T, MayClause>) {
            if (body.at) strip_comments(*body.at);
          } else if constexpr (std::is_same_v<T, EvidenceClause>) {
            if (body.tests) strip_comments(*body.tests);
          }
        },
        copy.body);
    return print_clause(copy);
  }

  // Comments are in source order; the first that starts at or after `span.start`.
  std::vector<MdlComment>::const_iterator first_comment_from(std::uint64_t start) const {
    return std::lower_bound(file_.comments.begin(), file_.comments.end(), start,
                            [](const MdlComment& c, std::uint64_t v) { return c.span.start < v; });
  }

  bool has_comment_within(ByteSpan span) const {
    // One comment is enough to look at: they are in source order, so when the first one from the
    // start ends beyond the span, the later ones do too.
    const auto it = first_comment_from(span.start);
    return it != file_.comments.end() && it->span.end <= span.end;
  }

  // Replaces every comment inside the selector's text by one blank and parses it again.
  void strip_comments(MdlSelector& selector) const {
    // The offsets below are taken from spans and hold only while the text is the exact source
    // slice. A selector of another length is left alone.
    if (selector.text.size() != selector.span.length()) return;
    std::string text;
    std::uint64_t cursor = selector.span.start;
    for (auto it = first_comment_from(selector.span.start);
         it != file_.comments.end() && it->span.end <= selector.span.end; ++it) {
      text.append(selector.text, cursor - selector.span.start, it->span.start - cursor);
      text += ' ';
      cursor = it->span.end;
    }
    // The cursor has not moved, so no comment was found and the existing parse stays valid.
    if (cursor == selector.span.start) return;
    text.append(selector.text, cursor - selector.span.start, selector.span.end - cursor);
    constexpr std::uint64_t kMax = std::numeric_limits<tolv::walk::Position>::max();
    // Clamped before the narrowing cast, so that an offset beyond the range of `Position` becomes
    // its largest value and does not wrap.
    const auto base = static_cast<tolv::walk::Position>(std::min(selector.span.start, kMax));
    auto parsed = tolv::walk::Selector::parse_at(text, base);
    if (parsed) {
      selector.parsed = std::move(parsed).value();
    } else {
      // A failed parse is stored as well; the selector then holds the error in place of a parsed
      // form.
      selector.parsed = std::move(parsed).error();
    }
    selector.text = std::move(text);
  }

  const ParsedFile& file_;
  std::string& out_;
};

}  // namespace

void write_line(std::string& out, std::size_t indent, std::string_view text) {
  // The indentation is joined to the text first so that it counts towards the width limit.
  std::string line(indent, ' ');
  line += text;
  const std::size_t continuation = indent + kContinuation;
  std::string_view rest = line;
  while (true) {
    const std::size_t feed = rest.find('\n');
    // When there is no line feed, `feed` is `npos` and this takes all that is left, so the last
    // line is written before the loop ends. Lines after the first keep their own indentation: at
    // indent 2, `a` and `b` split by a line feed give an indented `a` and an unindented `b`.
    write_physical_line(out, rest.substr(0, feed), continuation);
    if (feed == std::string_view::npos) break;
    rest.remove_prefix(feed + 1);
  }
}

FmtOutcome format_model_file(const ParsedFile& file) {
  if (auto refusal = refusal_of(file)) {
    // Has to come before the return, which moves the path and the reason out of the refusal.
    TOLV_INFO(kTarget, "fmt refused", {"path", refusal->path}, {"reason", refusal->reason});
    return FmtOutcome{std::move(*refusal)};
  }
  std::string text;
  FilePrinter(file, text).print();
  TOLV_DEBUG(kTarget, "formatted", {"path", file.path}, {"bytes", text.size()});
  return FmtOutcome{std::move(text)};
}

std::string print_fmt_refusal(const FmtRefusal& refusal) {
  return refusal.path + ": not rewritten, " + refusal.reason;
}

}  // namespace quorvel::model
