// tolv-symbols, Rust adapter: macro invocations.
//
// Every invocation becomes a `phase` "macro" term over a sequence of its tokens (an
// ERROR among them a "parse-error" hole); no names inside become references. Inside a
// body, the calls in the arguments become call records. For the standard macros whose
// arguments are expressions, the token tree is rewritten into a call argument list (a
// `match` for `matches!`), parsed again as code in a short text of its own, and walked
// for calls with `locals` in step with the scopes written inside; every other macro, and
// arguments that do not parse cleanly, fall back to a scan of the tokens for `name(`.
//
// The re-parsed text is "fn g(){" and the rewritten token tree, so a tree node's offset
// plus the token tree's start, less the wrapper's length, is its offset in the file, and
// its row plus the file's line of the token tree is its row in the file: node texts,
// lines and the macros nested inside all read the file itself. Each file has one
// parser; a parse is bounded by a count of parser operations proportional to its text,
// the bytes re-parsed per file by a multiple of the file's size, and nested re-parses by
// `kMaxMacroNesting`: past any bound the token scan takes over, at any machine load.
#pragma once

#include <tree_sitter/api.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "tolv/symbols/rust/walk_ctx.hpp"

namespace tolv::symbols::rust {

// Re-parses nested inside re-parsed arguments beyond this many are token-scanned.
inline constexpr std::size_t kMaxMacroNesting = 8;
// The bytes re-parsed in one file: at most this many times its size, plus the slack.
inline constexpr std::uint64_t kReparseBytesPerFileByte = 4;
inline constexpr std::uint64_t kReparseBytesSlack = 4096;
// Progress checks (of 100 parser operations each) one re-parse may use per byte of its
// text, plus the slack: far beyond what a clean parse needs.
inline constexpr std::uint64_t kReparseChecksPerByte = 1;
inline constexpr std::uint64_t kReparseChecksSlack = 64;
// The token scan looks this many tokens back for the `<` that opens a qualifier's
// generic arguments; a longer run gives no qualifier.
inline constexpr std::size_t kMaxQualifierLookback = 256;

// Whether `name` (the last segment of a macro path) is one of the 26 standard macros.
bool is_standard_macro(std::string_view name);

Added walk_macro_invocation(RustWalkCtx& ctx, TSNode node);
// Appends the call records of the invocation's arguments, with `slot` as their caller.
void scan_macro_arguments(RustWalkCtx& ctx, TSNode node, std::uint64_t slot);

// The first of `children` of kind `text` without children of its own.
std::optional<TSNode> find_top_level_token(const std::vector<TSNode>& children,
                                           std::string_view text);
// Depth first, last pushed first: the first node of `kind` at byte `start`; a
// "call_expression" is at the start of its "function" child.
std::optional<TSNode> find_node_at(TSNode root, const char* kind, std::uint32_t start);

// For tests: re-parse in a text as long as the file up to the token tree's end, its
// bytes before the token tree blanked, without the per-file byte bound or the stop at
// the first error. Records must come out the same either way. Per thread.
void set_full_length_macro_reparse(bool on);

}  // namespace tolv::symbols::rust
