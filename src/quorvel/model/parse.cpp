/*
 * Turns the bytes of one model file into items, diagnostics and comments tied to constructs.
 * `parse_model_file` checks the raw bytes, lexes, drops invalid tokens, reads the version header,
 * then parses the module line and items and attaches the comments; an opaque or refused file
 * leaves before those last steps. The parser appends to the file's own diagnostics and continues
 * the hole count begun with the invalid tokens. Productions return false with an error recorded,
 * and the nearest item or clause loop puts a hole in place of the construct. Comments come last
 * because they are matched against anchors the productions leave behind.
 */
#include "quorvel/model/parse.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "tolv/log/event.hpp"

namespace quorvel::model {
namespace {

constexpr std::string_view kBareBecause =
    "a bare `because \"...\"` is not accepted; write `because=\"...\"`";
// Used where an item is expected and where a clause is, so the word gets this explanation in both
// places instead of the generic message about an unexpected word.
constexpr std::string_view kBaseline =
    "`baseline` is never written in a .qvrl file; pools live in the ratchet lock";

// ---- raw-byte checks ----------------------------------------------------------------

bool valid_utf8(std::span<const std::uint8_t> b) {
  // `i` stands on the first byte of a character at the top of the loop, so a sequence is judged
  // from its lead byte. An empty span passes.
  std::size_t i = 0;
  while (i < b.size()) {
    // Model files are mostly ASCII: skip eight such bytes at a time.
    if (i + 8 <= b.size()) {
      // Copying into `word` puts no alignment demand on the input. The mask keeps the top bit of
      // each byte, so the test does not depend on byte order. A non-zero result falls through to
      // the path below, which takes one character and then lets the fast path try again.
      std::uint64_t word = 0;
      std::memcpy(&word, b.data() + i, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    const std::uint8_t c = b[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    // `n` counts continuation bytes and `min` is the smallest code point that needs this length.
    // For C3 A9, `n` is 1 and `code` goes from 3 to (3 << 6) | 0x29 = 0xE9, which is above 0x80
    // and passes.
    std::size_t n = 0;
    std::uint32_t min = 0;
    std::uint32_t code = 0;
    if ((c & 0xE0) == 0xC0) {
      n = 1, min = 0x80, code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2, min = 0x800, code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3, min = 0x10000, code = c & 0x07;
    } else {
      return false;
    }
    // `i + n` is the index of the last continuation byte, so equality with the size already means
    // a truncated sequence. Testing it before the loop keeps `b[i + k]` in range.
    if (i + n >= b.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      if ((b[i + k] & 0xC0) != 0x80) return false;
      code = (code << 6) | (b[i + k] & 0x3F);
    }
    // Well-formed bit patterns can still be invalid: C0 80 decodes to 0, below its minimum of
    // 0x80; ED A0 80 decodes to the surrogate 0xD800; F4 90 80 80 decodes to 0x110000, past the
    // last code point.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

// `reason` becomes the short reason in the file's state and `message` the diagnostic text. Both
// view string literals, so a result may outlive the call that made it.
struct OpaqueCheck {
  std::string_view reason;
  std::string_view message;
};

// Reports the first problem found, or nothing when lexing may go ahead. The byte-order mark and
// NUL need tests of their own because both are valid UTF-8 and pass `valid_utf8`.
std::optional<OpaqueCheck> check_raw_bytes(std::span<const std::uint8_t> b) {
  if (b.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
    return OpaqueCheck{"not-utf8", "a byte-order mark is not allowed"};
  }
  if (!valid_utf8(b)) return OpaqueCheck{"not-utf8", "the file is not valid UTF-8"};
  // An empty span may carry a null data pointer, which `memchr` must not be given even with a
  // length of zero.
  if (!b.empty() && std::memchr(b.data(), 0, b.size()) != nullptr) {
    return OpaqueCheck{"not-utf8", "the file contains a NUL byte"};
  }
  const auto* end = b.data() + b.size();
  for (const auto* cr = b.data(); cr != end;) {
    cr = static_cast<const std::uint8_t*>(std::memchr(cr, '\r', static_cast<std::size_t>(end - cr)));
    if (cr == nullptr) break;
    // The end test comes first, so a CR in the last byte is refused without reading past the
    // buffer. After a CRLF the search resumes behind the LF: in `a\r\nb\rc` the first CR passes
    // and the second is refused.
    if (cr + 1 == end || cr[1] != '\n') return OpaqueCheck{"binary", "a bare CR is not a line terminator"};
    cr += 2;
  }
  return std::nullopt;
}

constexpr std::string_view kTarget = "quorvel_model::parse";

// Selector positions are 32-bit; a selector beyond that offset gets a base the selector
// lexer refuses, so it is reported rather than misplaced.
MdlSelector::Parsed parse_selector_text(std::string_view text, std::uint64_t start) {
  constexpr std::uint64_t kMax = std::numeric_limits<tolv::walk::Position>::max();
  const auto base = static_cast<tolv::walk::Position>(std::min(start, kMax));
  auto parsed = tolv::walk::Selector::parse_at(text, base);
  if (parsed) return std::move(parsed).value();
  return std::move(parsed).error();
}

// Accepts capital ASCII letters followed by digits, at least one of each, and nothing more.
// `SYS004` gives `letters` = 3 and `i` = 6, the full size; `SYS` fails for want of digits, `004`
// for want of letters and `SYS4a` because `i` stops at 4 of 5.
bool is_rule_id_form(std::string_view id) {
  std::size_t i = 0;
  while (i < id.size() && id[i] >= 'A' && id[i] <= 'Z') ++i;
  const std::size_t letters = i;
  while (i < id.size() && id[i] >= '0' && id[i] <= '9') ++i;
  return letters > 0 && i > letters && i == id.size();
}

// Walks the enumerators by value, so they must run without gaps from 0 and `BlockedBy` must stay
// the last. A kind added after it would not be recognised as a clause keyword.
std::optional<VModelLinkKind> link_kind(std::string_view word) {
  for (std::size_t i = 0; i <= static_cast<std::size_t>(VModelLinkKind::BlockedBy); ++i) {
    const auto kind = static_cast<VModelLinkKind>(i);
    if (keyword_of(kind) == word) return kind;
  }
  return std::nullopt;
}

// Doubles as the test for whether a word opens an exception, both among items and among clauses.
std::optional<MdlExceptionKind> exception_kind(std::string_view word) {
  if (word == "accept") return MdlExceptionKind::Accept;
  if (word == "defer") return MdlExceptionKind::Defer;
  if (word == "hotfix") return MdlExceptionKind::Hotfix;
  return std::nullopt;
}

// ---- the parser ---------------------------------------------------------------------

struct ItemAnchor {
  // `close_start` has a meaning only when this is set. For a construct without a body, `open_end`
  // equals `end`.
  bool has_body = false;
  std::uint64_t close_start = 0;
  AnchorId id = 0;
  std::uint64_t start = 0;
  // End of the opening `{` when there is a body, so that a comment on the rest of that line can be
  // tied to the construct it opens.
  std::uint64_t open_end = 0;
  std::uint64_t end = 0;
};

// An error waiting to be reported: its message goes into the diagnostic and, for items and
// clauses, into the hole that replaces the construct.
struct MdlSyntaxError {
  std::string message;
  ByteSpan span;
};

// Recursive descent over the tokens with one token of look-ahead (two after a `.`).
// Productions return false after recording their error in `error_`; the item and
// clause loops turn that error into a diagnostic and a hole. The only recursion is
// through nested namespaces, which stop at `kMaxNamespaceDepth`.
class ModelParser {
 public:
  ModelParser(std::string_view text, std::vector<MdlToken> tokens, std::uint64_t holes,
              std::vector<QvrlDiagnostic>& diagnostics)
      : text_(text), tokens_(std::move(tokens)), holes_(holes), diags_(diagnostics) {
    // An anchored construct other than a hole takes two tokens or more. Reserving that
    // many keeps a large file from copying its anchors into fresh pages at each doubling;
    // pages past the ones filled are never touched.
    anchors_.reserve(tokens_.size() / 2 + 1);
  }

  // The count given at construction plus one for each module line, item or clause the parser gave
  // up on.
  std::uint64_t holes() const { return holes_; }
  ByteSpan first_token_span() const { return token_at(0).span; }

  // The four tokens `quorvel = "<major>" ;` at the start of the file.
  std::optional<VersionHeader> version_header() {
    // Short files need no length check, because `token_at` answers with the last token for
    // positions past the end, and the end token fails the tests below. The version must be a
    // single string token: `quorvel = "2" "";` is no header, although strings elsewhere are
    // joined.
    const MdlToken& name = token_at(0);
    const MdlToken& eq = token_at(1);
    const MdlToken& value = token_at(2);
    const MdlToken& semi = token_at(3);
    if (!name.is_ident("quorvel") || !eq.is_punct(Punct::Eq) || value.kind != MdlTokenKind::Str ||
        !semi.is_punct(Punct::Semi)) {
      return std::nullopt;
    }
    // Moves only on a match. `module_line` relies on this to start right behind the header.
    pos_ = 4;
    return VersionHeader{std::string(value.text), ByteSpan{name.span.start, semi.span.end}};
  }

  // Must run after a successful `version_header` and before `items`. When neither keyword is
  // there, nothing is consumed and no hole is counted, so `items` starts on the same token. A line
  // that begins with its keyword and then breaks counts as a hole and is skipped.
  std::optional<ModuleLine> module_line() {
    const std::size_t start = pos_;
    bool part_of = false;
    error_.reset();
    bool ok = true;
    if (cur().is_ident("part")) {
      advance();
      part_of = true;
      if (!eat_keyword("of")) ok = unexpected("`of`");
    } else if (cur().is_ident("module")) {
      advance();
    } else {
      diag("expected `module NAME;` or `part of NAME;` after the version header", rule_mdl_syntax(),
           cur().span);
      return std::nullopt;
    }
    SpannedText name;
    // Skipped when `of` was missing, since the name production could otherwise replace that first
    // error with a later one.
    if (ok) ok = expect_name("a module name", name) && expect_punct(Punct::Semi);
    if (!ok) {
      ++holes_;
      diag(error_->message, rule_mdl_syntax(), error_->span);
      skip_to_recovery_point(true);
      return std::nullopt;
    }
    ModuleLine line;
    line.name = std::move(name.text);
    line.name_span = name.span;
    line.part_of = part_of;
    line.span = ByteSpan{token_at(start).span.start, last_end(start)};
    line.anchor = add_anchor(line.span);
    return line;
  }

  // Runs until the end token, so the token list must finish with one.
  std::vector<MdlItem> items() {
    std::vector<MdlItem> out;
    while (cur().kind != MdlTokenKind::Eof) {
      const std::size_t before = pos_;
      out.push_back(parse_item());
      // Guarantees progress: an item that consumed nothing would otherwise be tried on the same
      // token forever.
      if (pos_ == before) advance();
    }
    return out;
  }

  void attach_comments(const std::vector<MdlComment>& comments, DocComments& docs) const;

 private:
  // ---- token access -----------------------------------------------------------------

  const MdlToken& token_at(std::size_t i) const { return tokens_[std::min(i, tokens_.size() - 1)]; }
  const MdlToken& cur() const { return token_at(pos_); }
  // Stays on the last token instead of passing it, so productions that look further at the end of
  // the file keep seeing the end token and fail normally.
  void advance() {
    if (pos_ + 1 < tokens_.size()) ++pos_;
  }
  bool at_eof() const { return cur().kind == MdlTokenKind::Eof; }

  // End of the last token consumed since `start`, at least the end of token `start`.
  std::uint64_t last_end(std::size_t start) const {
    // With nothing consumed since `start`, the result still reaches the end of that token, so a
    // hole made on the spot covers the token that caused it.
    std::uint64_t end = token_at(start).span.end;
    if (pos_ > start) end = std::max(end, tokens_[pos_ - 1].span.end);
    return end;
  }

  void diag(std::string message, const tolv::rules::RuleId& rule, ByteSpan span) {
    diags_.push_back(make_diagnostic(std::move(message), rule, span));
  }

  // Always returns false, so a production can end with `return fail(...)`. A second call
  // overwrites the first error, and nothing is reported until an item, clause or module-line
  // handler picks it up.
  bool fail(std::string message, ByteSpan span) {
    error_ = MdlSyntaxError{std::move(message), span};
    return false;
  }

  // Describes the current token, so it has to be called before advancing past the offending one.
  bool unexpected(std::string_view what) {
    return fail("unexpected " + describe_token(cur()) + ", expected " + std::string(what),
                cur().span);
  }

  // Call this once the construct's last token is consumed, as the span is final here. Nested
  // constructs therefore sit before their parent in `anchors_`. Ids start at 1 and are not reused
  // even after `item_hole` drops anchors.
  AnchorId add_anchor(ByteSpan span) {
    ItemAnchor anchor;
    anchor.id = ++last_anchor_;
    anchor.start = span.start;
    anchor.open_end = span.end;
    anchor.end = span.end;
    anchors_.push_back(anchor);
    return anchor.id;
  }

  // The two extra offsets serve comments: `open_end` catches one that follows `{` on the same
  // line, and `close_start` catches one that stands directly before `}`.
  AnchorId add_body_anchor(ByteSpan span, std::uint64_t open_end, std::uint64_t close_start) {
    ItemAnchor anchor;
    anchor.has_body = true;
    anchor.id = ++last_anchor_;
    anchor.start = span.start;
    anchor.open_end = open_end;
    anchor.close_start = close_start;
    anchor.end = span.end;
    anchors_.push_back(anchor);
    return anchor.id;
  }

  // ---- small productions ------------------------------------------------------------

  bool expect_ident(std::string_view what, SpannedText& out) {
    // Takes any identifier, reserved or not, which suits kinds, labels, metrics and atoms. `out`
    // is written only on success.
    if (cur().kind != MdlTokenKind::Ident) return unexpected(what);
    out = SpannedText{std::string(cur().text), cur().span};
    advance();
    return true;
  }

  // A reserved word is reported but still accepted, so the construct stays whole in the tree and
  // no hole is counted. True therefore does not mean that the name was free of diagnostics.
  bool expect_name(std::string_view what, SpannedText& out) {
    if (!expect_ident(what, out)) return false;
    if (is_reserved_word(out.text)) {
      diag("`" + out.text + "` is a reserved word and cannot be used as " + std::string(what),
           rule_mdl_syntax(), out.span);
    }
    return true;
  }

  bool expect_punct(Punct punct) {
    if (eat_punct(punct)) return true;
    return unexpected("`" + std::string(punct_text(punct)) + "`");
  }

  bool eat_punct(Punct punct) {
    if (!cur().is_punct(punct)) return false;
    advance();
    return true;
  }

  bool eat_keyword(std::string_view word) {
    if (!cur().is_ident(word)) return false;
    advance();
    return true;
  }

  // Adjacent string tokens join into one value: `"ab" "cd"` gives `abcd`. The span then runs from
  // the first token to the last, including what lies between them, so an offset in the text cannot
  // be mapped straight onto the span.
  bool parse_string(std::string_view what, SpannedText& out) {
    if (cur().kind != MdlTokenKind::Str) return unexpected(what);
    out = SpannedText{std::string(cur().text), cur().span};
    advance();
    while (cur().kind == MdlTokenKind::Str) {
      out.text += cur().text;
      out.span.end = cur().span.end;
      advance();
    }
    return true;
  }

  bool parse_scalar_value(MdlValue& out) {
    // The reference outlives `advance`, which changes only the position. Numbers, quantities and
    // dates are carried on as token text; nothing here converts them or checks their range.
    const MdlToken& t = cur();
    switch (t.kind) {
      case MdlTokenKind::Str: {
        SpannedText s;
        parse_string("a string", s);
        out.kind = MdlValueKind::String;
        out.text = std::move(s.text);
        out.span = s.span;
        // Returns directly because `parse_string` has already moved past its tokens; the shared
        // `advance` below would swallow one more.
        return true;
      }
      case MdlTokenKind::Number:
        out.kind = MdlValueKind::Number;
        break;
      case MdlTokenKind::Quantity:
        out.kind = MdlValueKind::Quantity;
        out.unit = t.unit();
        break;
      case MdlTokenKind::Date:
        out.kind = MdlValueKind::Date;
        break;
      case MdlTokenKind::Ident:
        out.kind = MdlValueKind::Ident;
        break;
      default:
        return unexpected("a value");
    }
    out.text = t.text;
    out.span = t.span;
    advance();
    return true;
  }

  // Lists hold scalars only, so this never nests deeper than one list.
  bool parse_value(MdlValue& out) {
    // `[]` gives an empty list and a trailing comma is allowed, so `[a, b,]` has two items. In `[a
    // b]` the missing comma ends the loop, and the check for `]` then reports `b`.
    if (!cur().is_punct(Punct::LBracket)) return parse_scalar_value(out);
    out.kind = MdlValueKind::List;
    out.span.start = cur().span.start;
    advance();
    while (!cur().is_punct(Punct::RBracket)) {
      if (cur().is_punct(Punct::LBracket)) return fail("lists do not nest", cur().span);
      MdlValue item;
      if (!parse_scalar_value(item)) return false;
      out.items.push_back(std::move(item));
      if (!eat_punct(Punct::Comma)) break;
    }
    // Taken before the bracket is consumed, because afterwards the current token is the one behind
    // it.
    out.span.end = cur().span.end;
    return expect_punct(Punct::RBracket);
  }

  bool parse_attributes(std::vector<MdlAttribute>& out) {
    // Stopping at `on` keeps it from being read as a key. An exception takes `on` before its
    // attributes, so in `accept SYS004 because="x" on a;` the loop ends at `on` and the caller
    // reports it where it expects `;`.
    while (cur().kind == MdlTokenKind::Ident && cur().text != "on") {
      SpannedText key;
      if (!expect_ident("an attribute key", key)) return false;
      if (eat_punct(Punct::Eq)) {
        MdlAttribute attribute;
        attribute.key = std::move(key.text);
        attribute.key_span = key.span;
        if (!parse_value(attribute.value)) return false;
        out.push_back(std::move(attribute));
      } else if (key.text == "because") {
        // The span runs through the token after the word, so the diagnostic covers the string of a
        // bare `because "..."` as well.
        return fail(std::string(kBareBecause), ByteSpan{key.span.start, cur().span.end});
      } else {
        return unexpected("`=`");
      }
    }
    return true;
  }

  bool parse_quantity(MdlQuantity& out) {
    // A plain number is accepted too and gets an empty unit; whether the metric needs one is not
    // decided here.
    const MdlToken& t = cur();
    if (t.kind == MdlTokenKind::Number) {
      out = MdlQuantity{std::string(t.text), "", t.span};
    } else if (t.kind == MdlTokenKind::Quantity) {
      out = MdlQuantity{std::string(t.text), std::string(t.unit()), t.span};
    } else {
      return unexpected("a quantity such as `30 s`");
    }
    advance();
    return true;
  }

  // Looks at both tokens before either is consumed. In `a.b.;` the last dot stays unread, so the
  // reference is `a.b` and the caller reports the dot.
  bool dot_then_ident() const {
    return cur().is_punct(Punct::Dot) && token_at(pos_ + 1).kind == MdlTokenKind::Ident;
  }

  // `::a.b` sets `anchored` and gives the segments `a` and `b`. `out` is reset first and filled
  // along the way, so after a failure it may hold part of a reference.
  bool parse_model_ref(std::string_view what, ModelRef& out) {
    out = ModelRef{};
    out.span.start = cur().span.start;
    out.anchored = eat_punct(Punct::ColonColon);
    SpannedText segment;
    if (!expect_name(what, segment)) return false;
    out.segments.push_back(std::move(segment.text));
    out.span.end = segment.span.end;
    while (dot_then_ident()) {
      advance();
      if (!expect_name(what, segment)) return false;
      out.segments.push_back(std::move(segment.text));
      out.span.end = segment.span.end;
    }
    return true;
  }

  bool parse_capability_atom(CapabilityAtom& out) {
    out = CapabilityAtom{};
    SpannedText first;
    if (!expect_ident("a capability atom", first)) return false;
    out.span = first.span;
    out.atom = std::move(first.text);
    if (eat_punct(Punct::ColonColon)) {
      // The first identifier counts as the atom until `::` shows that it named a pack. `p::x.y`
      // thus ends with pack `p` and atom `x.y`, while `x.y` leaves the pack unset.
      out.pack = std::move(out.atom);
      SpannedText atom;
      if (!expect_ident("an atom name after `::`", atom)) return false;
      out.atom = std::move(atom.text);
      out.span.end = atom.span.end;
    }
    while (dot_then_ident()) {
      advance();
      SpannedText segment;
      if (!expect_ident("an atom segment", segment)) return false;
      out.atom += '.';
      out.atom += segment.text;
      out.span.end = segment.span.end;
    }
    return true;
  }

  // Delimits a selector by tokens: it stops at `{`, `}`, end of file, or a `;` outside
  // parentheses. The walk layer's selector language gives it meaning.
  bool parse_model_selector(MdlSelector& out) {
    const MdlToken& first = cur();
    if (first.is_punct(Punct::Semi) || first.is_punct(Punct::RBrace) ||
        first.kind == MdlTokenKind::Eof) {
      return fail("expected a selector", first.span);
    }
    const std::size_t start = pos_;
    // In `owns f(a; b);` the first `;` is met at depth 1 and passed, and the second at depth 0
    // ends the selector. A surplus `)` leaves the count at 0 instead of wrapping it. Braces stop
    // the scan at any depth, so an unclosed parenthesis cannot run out of the entity.
    std::size_t depth = 0;
    while (true) {
      const MdlToken& t = cur();
      if (t.kind == MdlTokenKind::Eof || t.is_punct(Punct::LBrace) || t.is_punct(Punct::RBrace)) {
        break;
      }
      if (t.is_punct(Punct::Semi) && depth == 0) break;
      if (t.is_punct(Punct::LParen)) ++depth;
      if (t.is_punct(Punct::RParen) && depth > 0) --depth;
      advance();
    }
    out.span = ByteSpan{token_at(start).span.start, last_end(start)};
    out.text = slice(out.span);
    out.parsed = parse_selector_text(out.text, out.span.start);
    // Selector errors are reported without failing the production. The clause keeps its selector
    // text and does not become a hole.
    for (const tolv::walk::SyntaxError& error : out.errors()) {
      diag("selector: " + error.message, rule_mdl_selector(),
           ByteSpan{error.span.start(), error.span.end()});
    }
    return true;
  }

  // The file text of `span`, or empty when it would split a UTF-8 character.
  std::string slice(ByteSpan span) const {
    auto boundary = [&](std::uint64_t at) {
      return at >= text_.size() || (static_cast<unsigned char>(text_[at]) & 0xC0) != 0x80;
    };
    if (span.end > text_.size() || !boundary(span.start) || !boundary(span.end)) return {};
    return std::string(text_.substr(span.start, span.end - span.start));
  }

  // Callers have already checked that the current word is an exception keyword, so the fallback to
  // `Accept` does not decide anything for them. The closing `;` is left to the caller, since items
  // and clauses handle it in different places.
  bool parse_exception(ExceptionDecl& out) {
    out = ExceptionDecl{};
    out.kind = exception_kind(cur().text).value_or(MdlExceptionKind::Accept);
    advance();
    if (!expect_ident("a rule id", out.rule)) return false;
    // Reported but kept: the declaration stays in the tree with the identifier as written.
    if (!is_rule_id_form(out.rule.text)) {
      diag("`" + out.rule.text +
               "` is not a rule id; rule ids are written in their id form such as `SYS004`, "
               "never as slug aliases",
           rule_mdl_syntax(), out.rule.span);
    }
    if (eat_keyword("on")) {
      ModelRef target;
      if (!parse_model_ref("an entity name", target)) return false;
      out.target = std::move(target);
    }
    return parse_attributes(out.attributes);
  }

  // ---- recovery ---------------------------------------------------------------------

  // Skips to just after the `;` that ends the broken construct or the `}` that closes a
  // block it entered. A `}` at depth 0 is consumed for items and left for clauses, so a
  // broken clause never eats the brace of its entity.
  void skip_to_recovery_point(bool consume_close) {
    // Counts the blocks entered while skipping. For a broken `node 5 { owns a; }` the skip starts
    // at `5`, enters the block at depth 1, passes the inner `;` and stops behind the `}`. Reaching
    // the end of the file ends it as well.
    std::size_t depth = 0;
    while (!at_eof()) {
      const MdlToken& t = cur();
      if (t.is_punct(Punct::LBrace)) {
        advance();
        ++depth;
      } else if (t.is_punct(Punct::RBrace)) {
        if (depth == 0) {
          if (consume_close) advance();
          return;
        }
        advance();
        if (--depth == 0) return;
      } else if (t.is_punct(Punct::Semi) && depth == 0) {
        advance();
        return;
      } else {
        advance();
      }
    }
  }

  // Turns a failed item into a hole. The anchors of constructs inside the dropped item
  // are withdrawn, so comments there attach to the hole itself.
  MdlItem item_hole(std::size_t start, std::size_t anchor_mark) {
    // The fallback message serves items whose first token is not an identifier, because
    // `parse_item` comes here before any production could record an error.
    MdlSyntaxError error = error_.value_or(
        MdlSyntaxError{"unexpected " + describe_token(token_at(start)) + ", expected an item",
                       token_at(start).span});
    error_.reset();
    diag(error.message, rule_mdl_syntax(), error.span);
    // Adds to the holes already counted inside the dropped item; those and their diagnostics
    // remain although their nodes are gone.
    ++holes_;
    if (pos_ == start && (cur().is_punct(Punct::RBrace) || cur().is_punct(Punct::Semi))) advance();
    skip_to_recovery_point(true);
    // Has to come before the hole's own anchor is added, or that one would be cut off too. The id
    // counter is not rolled back, so ids stay unique.
    anchors_.resize(anchor_mark);
    MdlItem item;
    item.span = ByteSpan{token_at(start).span.start, last_end(start)};
    item.anchor = add_anchor(item.span);
    item.body = HoleItem{std::move(error.message)};
    return item;
  }

  // ---- items ------------------------------------------------------------------------

  MdlItem parse_item() {
    const std::size_t start = pos_;
    // Remembers how many anchors existed before this item, so that a failure can withdraw those
    // made inside it.
    const std::size_t anchor_mark = anchors_.size();
    error_.reset();
    const MdlToken& first = cur();
    if (first.kind != MdlTokenKind::Ident) return item_hole(start, anchor_mark);
    const std::string word(first.text);

    MdlItem item;
    bool ok = false;
    if (exception_kind(word)) {
      ExceptionDecl decl;
      ok = parse_exception(decl) && expect_punct(Punct::Semi);
      if (ok) {
        item.span = ByteSpan{first.span.start, last_end(start)};
        item.anchor = add_anchor(item.span);
        item.body = std::move(decl);
      }
    } else if (word == "extend") {
      ok = parse_extend(start, item);
    } else if (word == "include") {
      ok = parse_include(start, item);
    } else if (word == "baseline") {
      ok = fail(std::string(kBaseline), first.span);
    } else if (word == "namespace") {
      ok = parse_namespace(start, item);
    } else if (const auto kind = entity_kind_from_keyword(word)) {
      ok = parse_entity(*kind, start, item);
    } else {
      ok = fail("unexpected `" + word + "`, expected an item", first.span);
    }
    // On failure `item` is thrown away, and the hole is built from the start token and the
    // recorded error instead.
    if (!ok) return item_hole(start, anchor_mark);
    return item;
  }

  bool parse_include(std::size_t start, MdlItem& item) {
    advance();
    IncludeItem include;
    if (!parse_string("an include path string", include.path)) return false;
    if (eat_keyword("as")) {
      ModelRef prefix;
      if (!parse_model_ref("a mount prefix", prefix)) return false;
      include.prefix = std::move(prefix);
    }
    // The order is fixed: path, then `as`, then `outside`. Writing `outside as p` fails at `as`,
    // where `;` is expected.
    include.outside = eat_keyword("outside");
    if (!expect_punct(Punct::Semi)) return false;
    item.span = ByteSpan{token_at(start).span.start, last_end(start)};
    item.anchor = add_anchor(item.span);
    item.body = std::move(include);
    return true;
  }

  bool parse_namespace(std::size_t start, MdlItem& item) {
    const ByteSpan keyword = cur().span;
    advance();
    // `depth_` counts the namespaces already open, so the test allows exactly `kMaxNamespaceDepth`
    // levels and bounds the recursion on the call stack. The block is still unread when this
    // fails, so recovery skips it whole, nested braces included.
    if (depth_ >= kMaxNamespaceDepth) {
      return fail("namespaces nest at most " + std::to_string(kMaxNamespaceDepth) + " deep",
                  keyword);
    }
    NamespaceItem ns;
    if (!expect_name("a namespace name", ns.name)) return false;
    // Read while the brace is still the current token. If something else stands there, the next
    // check fails and the value is never used.
    const std::uint64_t open_end = cur().span.end;
    if (!expect_punct(Punct::LBrace)) return false;
    // Nothing returns between this and the matching decrement, so a broken item inside cannot
    // leave the depth count off for its siblings.
    ++depth_;
    while (!cur().is_punct(Punct::RBrace) && !at_eof()) {
      const std::size_t before = pos_;
      ns.items.push_back(parse_item());
      if (pos_ == before && !at_eof()) advance();
    }
    --depth_;
    const std::uint64_t close_start = cur().span.start;
    if (!expect_punct(Punct::RBrace)) return false;
    item.span = ByteSpan{keyword.start, last_end(start)};
    item.anchor = add_body_anchor(item.span, open_end, close_start);
    item.body = std::move(ns);
    return true;
  }

  bool parse_extend(std::size_t start, MdlItem& item) {
    advance();
    SpannedText kind_word;
    if (!expect_ident("an entity kind keyword", kind_word)) return false;
    const auto kind = entity_kind_from_keyword(kind_word.text);
    if (!kind) return fail("`" + kind_word.text + "` is not an entity kind", kind_word.span);
    EntityDecl decl;
    decl.kind = *kind;
    decl.extend = true;
    if (!parse_model_ref("an entity name", decl.reference)) return false;
    // For `extend node ::a.b { ... }` the name is `b`, but its span is that of the whole
    // reference, so a diagnostic on the name points at `::a.b`.
    decl.name = SpannedText{decl.reference.segments.back(), decl.reference.span};
    // An extension has no head of its own, whatever its kind: `extend flow f : a -> b { ... }`
    // fails at the colon, where `{` is expected.
    decl.head = PlainHead{};
    return parse_body(start, std::move(decl), false, item);
  }

  bool parse_entity(EntityKind kind, std::size_t start, MdlItem& item) {
    advance();
    EntityDecl decl;
    decl.kind = kind;
    if (!expect_name("an entity name", decl.name)) return false;
    // A declared name is also stored as a one-segment reference, so `reference` is filled for
    // declarations and extensions alike.
    decl.reference.segments = {decl.name.text};
    decl.reference.span = decl.name.span;
    switch (kind) {
      case EntityKind::Node: {
        NodeHead head;
        if (eat_punct(Punct::Colon)) {
          SpannedText trust;
          if (!expect_ident("a trust level", trust)) return false;
          head.trust = std::move(trust);
        }
        decl.head = std::move(head);
        break;
      }
      case EntityKind::Flow: {
        FlowHead head;
        // The endpoints are mandatory, unlike the trust level of a node, so `flow f { ... }` fails
        // at the brace.
        if (!expect_punct(Punct::Colon) || !parse_model_ref("a node name", head.from) ||
            !expect_punct(Punct::Arrow) || !parse_model_ref("a node name", head.to)) {
          return false;
        }
        decl.head = std::move(head);
        break;
      }
      case EntityKind::Boundary: {
        BoundaryHead head;
        if (eat_keyword("endorse")) {
          head.direction = BoundaryDirection::Endorse;
        } else if (eat_keyword("declassify")) {
          head.direction = BoundaryDirection::Declassify;
        } else {
          return unexpected("`endorse` or `declassify`");
        }
        // The full form is `boundary b endorse f : x -> y when "..."`. Only the `when` part may be
        // left out.
        if (!parse_model_ref("a flow name", head.flow) || !expect_punct(Punct::Colon) ||
            !expect_ident("a lattice element", head.from) || !expect_punct(Punct::Arrow) ||
            !expect_ident("a lattice element", head.to)) {
          return false;
        }
        if (eat_keyword("when")) {
          SpannedText predicate;
          if (!parse_string("a predicate string", predicate)) return false;
          head.when = std::move(predicate);
        }
        decl.head = std::move(head);
        break;
      }
      default:
        decl.head = PlainHead{};
        break;
    }
    // Only a boundary may end in `;` without a body; other kinds need braces, even if empty.
    // Extensions need them too, including an extended boundary.
    return parse_body(start, std::move(decl), kind == EntityKind::Boundary, item);
  }

  bool parse_body(std::size_t start, EntityDecl decl, bool may_end_with_semi, MdlItem& item) {
    if (may_end_with_semi && eat_punct(Punct::Semi)) {
      item.span = ByteSpan{token_at(start).span.start, last_end(start)};
      item.anchor = add_anchor(item.span);
      item.body = std::move(decl);
      return true;
    }
    const std::uint64_t open_end = cur().span.end;
    if (!expect_punct(Punct::LBrace)) return false;
    parse_clauses(decl.clauses);
    // `parse_clauses` stops only at `}` or at the end of the file, so the check below fails only
    // for an entity that is never closed.
    const std::uint64_t close_start = cur().span.start;
    if (!expect_punct(Punct::RBrace)) return false;
    item.span = ByteSpan{token_at(start).span.start, last_end(start)};
    item.anchor = add_body_anchor(item.span, open_end, close_start);
    item.body = std::move(decl);
    return true;
  }

  // ---- clauses ----------------------------------------------------------------------

  void parse_clauses(std::vector<MdlClause>& out) {
    while (!cur().is_punct(Punct::RBrace) && !at_eof()) {
      const std::size_t start = pos_;
      // Cleared for each clause, so a failure is never reported with an error left from an earlier
      // one.
      error_.reset();
      MdlClause clause;
      if (parse_clause(clause.body) && expect_punct(Punct::Semi)) {
        clause.span = ByteSpan{token_at(start).span.start, last_end(start)};
        clause.anchor = add_anchor(clause.span);
        out.push_back(std::move(clause));
        continue;
      }
      // Dereferenced without a check, so any clause production that returns false must have called
      // `fail` or `unexpected` first. A new clause that returns false silently would read an empty
      // optional here.
      MdlSyntaxError error = std::move(*error_);
      error_.reset();
      ++holes_;
      diag(error.message, rule_mdl_syntax(), error.span);
      if (pos_ == start && cur().is_punct(Punct::Semi)) advance();
      skip_to_recovery_point(false);
      clause.body = HoleItem{std::move(error.message)};
      clause.span = ByteSpan{token_at(start).span.start, last_end(start)};
      // A broken clause gets an anchor like a good one, so comments beside it still have a
      // construct to attach to.
      clause.anchor = add_anchor(clause.span);
      out.push_back(std::move(clause));
      if (pos_ == start && !cur().is_punct(Punct::RBrace) && !at_eof()) advance();
    }
  }

  // These helpers assign `body` only after the whole clause has parsed, so a half-read clause
  // never reaches the tree.
  template <class Clause>
  bool selector_clause(MdlClause::Body& body) {
    Clause clause;
    if (!parse_model_selector(clause.selector)) return false;
    body = std::move(clause);
    return true;
  }

  // The member pointer says which text field receives the word, letting one function serve clauses
  // whose fields have different names.
  template <class Clause>
  bool ident_clause(std::string_view what, SpannedText Clause::*field, MdlClause::Body& body) {
    Clause clause;
    if (!expect_ident(what, clause.*field)) return false;
    body = std::move(clause);
    return true;
  }

  template <class Clause>
  bool string_clause(std::string_view what, SpannedText Clause::*field, MdlClause::Body& body) {
    Clause clause;
    if (!parse_string(what, clause.*field)) return false;
    body = std::move(clause);
    return true;
  }

  template <class Clause>
  bool attributes_clause(MdlClause::Body& body) {
    Clause clause;
    if (!parse_attributes(clause.attributes)) return false;
    body = std::move(clause);
    return true;
  }

  // One clause without its `;`.
  bool parse_clause(MdlClause::Body& body) {
    const MdlToken& keyword = cur();
    if (keyword.kind != MdlTokenKind::Ident) return unexpected("a clause keyword");
    const std::string word(keyword.text);
    // Kept for the two errors at the end of the function: the keyword is consumed by then, and
    // they must point at it rather than at the token after it.
    const ByteSpan word_span = keyword.span;

    if (const auto link = link_kind(word)) {
      advance();
      return parse_link(*link, body);
    }
    // Checked before the shared `advance` below, because `parse_exception` reads the kind from the
    // keyword itself and then consumes it.
    if (exception_kind(word)) {
      ExceptionClause clause;
      if (!parse_exception(clause.decl)) return false;
      body = std::move(clause);
      return true;
    }
    advance();

    if (word == "alias") {
      AliasClause clause;
      if (!expect_name("an alias", clause.name)) return false;
      body = std::move(clause);
      return true;
    }
    if (word == "renamed_from") {
      RenamedFromClause clause;
      if (!expect_name("a former name", clause.name)) return false;
      body = std::move(clause);
      return true;
    }
    if (word == "attr") {
      AttrClause clause;
      if (!expect_name("an attribute key", clause.key)) return false;
      // `attr key;` leaves the value unset, which keeps it distinct from a key given an empty
      // string.
      if (eat_punct(Punct::Eq)) {
        MdlValue value;
        if (!parse_value(value)) return false;
        clause.value = std::move(value);
      }
      body = std::move(clause);
      return true;
    }
    if (word == "kind") return ident_clause("a kind", &KindClause::kind, body);
    if (word == "clearance") return ident_clause("a label", &ClearanceClause::label, body);
    if (word == "owns") return selector_clause<OwnsClause>(body);
    if (word == "surface") return selector_clause<SurfaceClause>(body);
    if (word == "producer") return selector_clause<ProducerClause>(body);
    if (word == "consumer") return selector_clause<ConsumerClause>(body);
    if (word == "shape") return selector_clause<ShapeClause>(body);
    if (word == "runnable") return selector_clause<RunnableClause>(body);
    if (word == "may") return parse_may(body);
    if (word == "excuses") {
      ExcusesClause clause;
      if (!parse_capability_atom(clause.atom) || !parse_attributes(clause.attributes)) return false;
      body = std::move(clause);
      return true;
    }
    if (word == "label") return ident_clause("a label", &LabelClause::label, body);
    if (word == "rate" || word == "age" || word == "size") {
      MetricClause clause;
      clause.metric = word == "rate"  ? MetricKind::Rate
                      : word == "age" ? MetricKind::Age
                                      : MetricKind::Size;
      if (!parse_quantity(clause.quantity)) return false;
      body = std::move(clause);
      return true;
    }
    if (word == "fanout") {
      if (cur().kind != MdlTokenKind::Number) return unexpected("a number");
      body = FanoutClause{SpannedText{std::string(cur().text), cur().span}};
      advance();
      return true;
    }
    if (word == "growth") {
      GrowthClause clause;
      if (!parse_quantity(clause.quantity)) return false;
      body = std::move(clause);
      return true;
    }
    if (word == "transport") {
      TransportClause clause;
      // At least one atom is required. A trailing comma is an error here, unlike in lists and
      // `may` arguments, since another atom must follow each comma.
      do {
        CapabilityAtom atom;
        if (!parse_capability_atom(atom)) return false;
        clause.atoms.push_back(std::move(atom));
      } while (eat_punct(Punct::Comma));
      body = std::move(clause);
      return true;
    }
    if (word == "condition") {
      return ident_clause("`on_ok` or `on_err`", &ConditionClause::condition, body);
    }
    if (word == "contract") {
      ContractClause clause;
      if (!parse_model_ref("a contract name", clause.contract)) return false;
      body = std::move(clause);
      return true;
    }
    if (word == "versioning") return attributes_clause<VersioningClause>(body);
    if (word == "noflow" || word == "reach") {
      PathClause clause;
      clause.kind = word == "noflow" ? PathClauseKind::NoFlow : PathClauseKind::Reach;
      if (!parse_model_ref("a node name", clause.from) || !expect_punct(Punct::Arrow) ||
          !parse_model_ref("a node name", clause.to)) {
        return false;
      }
      body = std::move(clause);
      return true;
    }
    if (word == "bound") {
      PathClause clause;
      // A bound has one subject, held in `to`, and leaves `from` empty: `bound m f <= 30 s` gives
      // metric `m`, subject `f` and the limit.
      clause.kind = PathClauseKind::Bound;
      if (!expect_ident("a metric", clause.metric) ||
          !parse_model_ref("a node or flow name", clause.to) || !expect_punct(Punct::Le) ||
          !parse_quantity(clause.limit)) {
        return false;
      }
      body = std::move(clause);
      return true;
    }
    if (word == "proof") return ident_clause("a proof level", &ProofClause::level, body);
    if (word == "assumed") return attributes_clause<AssumedClause>(body);
    if (word == "evidence") {
      EvidenceClause clause;
      if (eat_keyword("tests")) {
        clause.kind = EvidenceKind::Tests;
        MdlSelector selector;
        if (!parse_model_selector(selector)) return false;
        clause.tests = std::move(selector);
      } else if (eat_keyword("ref")) {
        clause.kind = EvidenceKind::Ref;
        if (!parse_string("a symref string", clause.symref)) return false;
      } else {
        return unexpected("`tests` or `ref`");
      }
      body = std::move(clause);
      return true;
    }
    if (word == "level") return ident_clause("a level", &LevelClause::level, body);
    if (word == "ref") return string_clause("a symref string", &RefClause::symref, body);
    if (word == "version") return string_clause("a version string", &VersionClause::version, body);
    if (word == "digest") return string_clause("a digest string", &DigestClause::digest, body);
    if (word == "baseline") return fail(std::string(kBaseline), word_span);
    return fail("unexpected `" + word + "`, expected a clause", word_span);
  }

  bool parse_may(MdlClause::Body& body) {
    MayClause clause;
    if (!parse_capability_atom(clause.atom)) return false;
    if (eat_punct(Punct::LParen)) {
      // `may x()` and `may x` both end with no arguments, so the tree does not tell them apart. A
      // trailing comma before `)` is accepted.
      while (!cur().is_punct(Punct::RParen)) {
        SpannedText arg;
        if (!parse_string("a string argument", arg)) return false;
        clause.args.push_back(std::move(arg));
        if (!eat_punct(Punct::Comma)) break;
      }
      if (!expect_punct(Punct::RParen)) return false;
    }
    if (eat_keyword("at")) {
      MdlSelector selector;
      if (!parse_model_selector(selector)) return false;
      clause.at = std::move(selector);
    }
    body = std::move(clause);
    return true;
  }

  // A link takes a target and at most a reason. Attributes after `because=` are not
  // dropped: they make the clause a hole, so the file is reported and never rewritten
  // without them.
  bool parse_link(VModelLinkKind kind, MdlClause::Body& body) {
    VModelLinkClause clause;
    clause.link = kind;
    if (!parse_model_ref("a vmodel name", clause.target)) return false;
    // Any other word here is left unread, and the caller reports it where it expects `;`.
    if (cur().is_ident("because")) {
      std::vector<MdlAttribute> attributes;
      if (!parse_attributes(attributes)) return false;
      // The list cannot be empty: the current word was `because`, so `parse_attributes` either
      // failed or stored it first.
      const MdlAttribute& because = attributes.front();
      if (because.value.kind != MdlValueKind::String) return unexpected("`because=\"...\"`");
      if (attributes.size() > 1) {
        const MdlAttribute& extra = attributes[1];
        return fail("unexpected attribute `" + extra.key + "` after `because=`; a " +
                        std::string(keyword_of(kind)) + " link takes only a reason",
                    extra.key_span);
      }
      clause.reason = SpannedText{because.value.text, because.value.span};
    }
    body = std::move(clause);
    return true;
  }

  // Only a view, so the file text must stay in place and unchanged as long as the parser is used.
  std::string_view text_;
  // Not changed after construction, which lets productions hold references to tokens while they
  // advance. `attach_comments` searches it again and needs it in source order.
  std::vector<MdlToken> tokens_;
  std::size_t pos_ = 0;
  std::uint64_t holes_ = 0;
  std::vector<QvrlDiagnostic>& diags_;
  std::vector<ItemAnchor> anchors_;
  AnchorId last_anchor_ = 0;
  std::size_t depth_ = 0;
  // Set by `fail` and taken by whoever makes the hole. It is cleared before each item and clause.
  std::optional<MdlSyntaxError> error_;
};

// ---- comment attachment -------------------------------------------------------------

// Attaches each comment once, with binary searches over tables built once, so a file
// with many comments and anchors stays linear up to a logarithm.
void ModelParser::attach_comments(const std::vector<MdlComment>& comments,
                                  DocComments& docs) const {
  // Without a module line or any item there is nothing to attach to, so the comments all count as
  // leading.
  if (anchors_.empty()) {
    for (std::size_t i = 0; i < comments.size(); ++i) docs.leading.push_back(i);
    return;
  }
  const std::size_t n = anchors_.size();

  // Positions a trailing comment can follow: every anchor's open_end and end.
  struct Pos {
    std::uint64_t at;
    std::size_t anchor;
  };
  std::vector<Pos> ends;
  ends.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    // The index serves as the tie-breaker at equal offsets, so the search below picks the anchor
    // made first. Anchors without a body have equal `open_end` and `end` and enter once.
    ends.push_back({anchors_[i].open_end, i});
    if (anchors_[i].end != anchors_[i].open_end) ends.push_back({anchors_[i].end, i});
  }
  std::sort(ends.begin(), ends.end(), [](const Pos& a, const Pos& b) {
    return a.at != b.at ? a.at < b.at : a.anchor < b.anchor;
  });

  std::vector<std::uint64_t> line_feeds;
  for (std::size_t at = text_.find('\n'); at != std::string_view::npos; at = text_.find('\n', at + 1)) {
    line_feeds.push_back(at);
  }
  auto line_feed_between = [&](std::uint64_t from, std::uint64_t to) {
    // Covers `from` but not `to`: a line feed exactly at the anchor's end separates it from the
    // comment.
    auto it = std::lower_bound(line_feeds.begin(), line_feeds.end(), from);
    return it != line_feeds.end() && *it < to;
  };

  // Anchors by start: outer (longer) first, and among equal spans the earlier last, so
  // that the first entry of a start is the longest made last and the enclosing sweep
  // below keeps the innermost, earliest anchor on top.
  std::vector<std::size_t> by_start(n);
  for (std::size_t i = 0; i < n; ++i) by_start[i] = i;
  std::sort(by_start.begin(), by_start.end(), [&](std::size_t a, std::size_t b) {
    const ItemAnchor& x = anchors_[a];
    const ItemAnchor& y = anchors_[b];
    if (x.start != y.start) return x.start < y.start;
    if (x.end != y.end) return x.end > y.end;
    return a > b;
  });

  // Start offsets of closing braces, sorted so that a comment standing last in a body can be led
  // from the `}` after it back to the construct.
  std::vector<Pos> closes;
  for (std::size_t i = 0; i < n; ++i) {
    if (anchors_[i].has_body) closes.push_back({anchors_[i].close_start, i});
  }
  std::sort(closes.begin(), closes.end(), [](const Pos& a, const Pos& b) {
    return a.at != b.at ? a.at < b.at : a.anchor < b.anchor;
  });

  std::vector<std::size_t> open;  // enclosing candidates, innermost on top
  // Moves forward only, so `comments` must come in source order. Each anchor is pushed and popped
  // at most once over the whole run.
  std::size_t next_start = 0;

  for (std::size_t ci = 0; ci < comments.size(); ++ci) {
    const MdlComment& comment = comments[ci];
    const ByteSpan c = comment.span;

    // Keep the sweep current for this comment whichever rule decides it.
    while (next_start < n && anchors_[by_start[next_start]].start < c.start) {
      open.push_back(by_start[next_start++]);
    }
    while (!open.empty() && anchors_[open.back()].end < c.end) open.pop_back();

    std::optional<std::size_t> target;
    // A plain comment first tries to trail what ends before it on its line, so in `owns a; // x`
    // it goes to the clause, and behind `node n {` to the node. Doc comments skip this step and
    // look to what follows.
    if (comment.kind != CommentKind::Doc) {
      auto it = std::upper_bound(ends.begin(), ends.end(), c.start,
                                 [](std::uint64_t v, const Pos& p) { return v < p.at; });
      if (it != ends.begin()) {
        const std::uint64_t best = std::prev(it)->at;
        // Goes back to the first entry at the same offset, since `std::prev(it)` is the last of a
        // run of equal ones.
        auto first = std::lower_bound(ends.begin(), it, best,
                                      [](const Pos& p, std::uint64_t v) { return p.at < v; });
        if (!line_feed_between(best, c.start)) target = first->anchor;
      }
    }
    if (!target) {
      // Otherwise the next token decides. One that starts an anchor takes the comment, and where
      // several anchors start there the longest wins.
      auto tok =
          std::lower_bound(tokens_.begin(), tokens_.end(), c.end,
                           [](const MdlToken& t, std::uint64_t v) { return t.span.start < v; });
      const MdlToken& t = tok != tokens_.end() ? *tok : tokens_.back();
      auto at =
          std::lower_bound(by_start.begin(), by_start.end(), t.span.start,
                           [&](std::size_t a, std::uint64_t v) { return anchors_[a].start < v; });
      if (at != by_start.end() && anchors_[*at].start == t.span.start) {
        target = *at;
      } else if (t.is_punct(Punct::RBrace)) {
        // No construct follows in this body, so the comment belongs to the one being closed. The
        // exact offset check passes over braces whose construct became a hole and has no body
        // anchor.
        auto close = std::lower_bound(closes.begin(), closes.end(), t.span.start,
                                      [](const Pos& p, std::uint64_t v) { return p.at < v; });
        if (close != closes.end() && close->at == t.span.start) target = close->anchor;
      }
    }
    // Reached when the next token neither starts nor closes an anchor, as for a comment in the
    // middle of a clause. The innermost construct around it takes it.
    if (!target && !open.empty()) target = open.back();

    if (target) {
      // `ci` is an index into the comment list passed in, so that list must keep its order once
      // the attachments are made.
      docs.by_anchor[anchors_[*target].id].push_back(ci);
    } else {
      // A comment above the version header ends here, because the header itself has no anchor.
      docs.leading.push_back(ci);
    }
  }
}

}  // namespace

ParsedFile parse_model_file(std::string_view path, std::span<const std::uint8_t> bytes) {
  ParsedFile file;
  file.path = std::string(path);
  file.size = bytes.size();

  if (const auto opaque = check_raw_bytes(bytes)) {
    file.state = ModelFileState{ModelFileStateKind::Opaque, std::string(opaque->reason)};
    // An opaque file keeps its raw bytes and leaves `text` empty, so text that reaches the lexer
    // has passed the checks for UTF-8, NUL and line endings.
    file.bytes.assign(bytes.begin(), bytes.end());
    file.diagnostics.push_back(make_diagnostic(std::string(opaque->message), rule_mdl_syntax(),
                                               ByteSpan{0, bytes.size()}));
    TOLV_WARN(kTarget, "qvrl file is opaque", {"path", file.path}, {"reason", file.state.reason});
    return file;
  }

  file.text.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  LexOutput lexed = lex_model(file.text);
  file.comments = std::move(lexed.comments);
  file.diagnostics = std::move(lexed.diagnostics);
  std::vector<MdlToken>& tokens = lexed.tokens;
  for (const MdlToken& token : tokens) {
    // `file.holes` lists only the spans of invalid tokens. Broken items and clauses are added to
    // `num_holes` further down but not to this list.
    if (token.kind == MdlTokenKind::Invalid) file.holes.push_back(token.span);
  }
  // The grammar has no case for invalid tokens, so they are dropped once noted. Their neighbours
  // then become adjacent for the parser, which can still read the construct around them.
  tokens.erase(std::remove_if(tokens.begin(), tokens.end(),
                              [](const MdlToken& t) { return t.kind == MdlTokenKind::Invalid; }),
               tokens.end());

  // The parser keeps a view of `file.text` and a reference to `file.diagnostics`, so neither may
  // be replaced while it is in use. Version errors below go into the same vector, behind those of
  // the lexer.
  ModelParser parser(file.text, std::move(tokens), file.holes.size(), file.diagnostics);
  file.version = parser.version_header();
  if (!file.version) {
    file.state = ModelFileState{ModelFileStateKind::Refused, "missing-version"};
    file.diagnostics.push_back(
        make_diagnostic("the file must start with the version header `quorvel = \"2\";`",
                        rule_mdl_version(), parser.first_token_span()));
  } else if (file.version->text != kLanguageMajor) {
    file.state = ModelFileState{ModelFileStateKind::Refused, "unsupported-version"};
    file.diagnostics.push_back(make_diagnostic("language major `" + file.version->text +
                                                   "` is not read by this binary (it reads `" +
                                                   std::string(kLanguageMajor) + "`)",
                                               rule_mdl_version(), file.version->span));
  } else {
    file.state = ModelFileState{ModelFileStateKind::Parsed, ""};
    // These calls share the parser's position and depend on this order: the module line starts
    // behind the header, the items start where it stopped, and the comments need the anchors of
    // both.
    file.module = parser.module_line();
    file.items = parser.items();
    parser.attach_comments(file.comments, file.docs);
  }
  // Read after parsing so that it includes the holes made there. For a refused file it equals the
  // number of invalid tokens.
  file.num_holes = parser.holes();
  TOLV_DEBUG(kTarget, "qvrl file parsed", {"path", file.path}, {"items", file.items.size()},
             {"holes", file.num_holes}, {"diags", file.diagnostics.size()});
  return file;
}

ParsedFile parse_model_file(std::string_view path, std::string_view bytes) {
  return parse_model_file(
      path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                          bytes.size()));
}

}  // namespace quorvel::model
