// quorvel-model: the lexer of the model language.
//
// `lex_model` turns the text of one `.qvrl` file into tokens, comments and diagnostics
// in a single pass. It never fails: every lexical error becomes an MDL000 diagnostic,
// most also leave an `Invalid` token, and lexing goes on after the offending text so
// the parser can turn the error into a hole and read on. Reserved words come out as
// plain identifiers; the parser decides where they are refused.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/model/span.hpp"

namespace quorvel::model {

// The order is the kind's number.
enum class MdlTokenKind : std::uint8_t {
  Ident,
  Number,
  Quantity,
  Date,
  Str,
  Punct,
  Eof,
  Invalid,
};

// The 19 punctuators; the order is the punctuator's number.
enum class Punct : std::uint8_t {
  LBrace,
  RBrace,
  LParen,
  RParen,
  LBracket,
  RBracket,
  Semi,
  Comma,
  Colon,
  ColonColon,
  Dot,
  Eq,
  Arrow,
  Le,
  Amp,
  Pipe,
  Bang,
  Tilde,
  Ne,
};

inline constexpr std::size_t kPunctCount = 19;

// "{", "::", "->", ...
std::string_view punct_text(Punct punct);

struct MdlToken {
  MdlTokenKind kind = MdlTokenKind::Eof;
  // Punct only.
  Punct punct = Punct::LBrace;
  // Quantity only: where the unit starts, counted from the start of the token.
  std::uint32_t unit_at = 0;
  // Ident, Number, Date: the source text; Quantity: the number text; Str: the decoded
  // value without quotes; empty otherwise. It views the lexed text or a string of the
  // `LexOutput`, so it is valid while both live.
  std::string_view text;
  ByteSpan span;

  // Quantity only: the unit text ("s", "%", "req/s"); empty otherwise.
  std::string_view unit() const {
    if (kind != MdlTokenKind::Quantity) return {};
    return std::string_view(text.data() + unit_at, span.end - span.start - unit_at);
  }
  bool is_punct(Punct p) const { return kind == MdlTokenKind::Punct && punct == p; }
  bool is_ident(std::string_view word) const { return kind == MdlTokenKind::Ident && text == word; }
};

enum class CommentKind : std::uint8_t { Line, Doc, Block };

struct MdlComment {
  // The comment with its markers; line comments without trailing CRs, block comments
  // with CR LF folded to LF.
  std::string text;
  ByteSpan span;
  CommentKind kind = CommentKind::Line;
};

// Tokens are small and hold no text of their own: a large file lexes into a token vector
// a few times its size instead of many times.
struct LexOutput {
  std::vector<MdlToken> tokens;  // always ends with exactly one Eof
  std::vector<MdlComment> comments;
  std::vector<QvrlDiagnostic> diagnostics;  // all MDL000
  // The decoded values of strings written with escapes, which their tokens view; a
  // deque, so that they never move.
  std::deque<std::string> strings;
};

// The tokens view `text`, which must outlive them.
LexOutput lex_model(std::string_view text);

// How parser messages name a token: "`node`", "number `3`", "a string", "end of file".
std::string describe_token(const MdlToken& token);

// Words returned as identifiers that the parser refuses where it expects a name. One
// linear table in its historical order; a lookup scans from the start.
inline constexpr std::array<std::string_view, 64> RESERVED_WORDS = {
    "accept",    "age",        "allocates",   "alias",    "as",      "assumed",    "at",
    "attr",      "blocked_by", "bound",       "boundary", "claim",   "clearance",  "condition",
    "consumer",  "contract",   "declassify",  "decides",  "defer",   "digest",     "endorse",
    "evidence",  "excuses",    "extend",      "fanout",   "flow",    "growth",     "hotfix",
    "include",   "kind",       "label",       "latency",  "level",   "may",        "module",
    "namespace", "node",       "noflow",      "of",       "on",      "owns",       "pack",
    "part",      "producer",   "proof",       "reach",    "ref",     "refines",    "renamed_from",
    "rate",      "runnable",   "satisfies",   "shape",    "size",    "supersedes", "surface",
    "tests",     "transport",  "utilization", "verifies", "version", "versioning", "vmodel",
    "when",
};

bool is_reserved_word(std::string_view word);

}  // namespace quorvel::model
