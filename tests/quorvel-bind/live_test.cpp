/*
 * Checks how the units of folded code files become the map of live symbols, keyed by identity,
 * with digests, spans, fidelity and inexact facets. Some tests fold real files from a temporary
 * directory and pass the fold to collect_live_symbols; others build the fold by hand to force
 * duplicate identities that are hard to get from real text. The remaining tests cover the digest
 * text form and the counting of body tokens.
 */
#include "quorvel/bind/live.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "tolv/base/digest.hpp"
#include "tolv/ir/term.hpp"
#include "tolv/log/receiver.hpp"
#include "tolv/symbols/symref.hpp"
#include "tolv/walk/lang_tag.hpp"

namespace quorvel::bind {
namespace {

tolv::walk::WalkedFile walked(std::string path) {
  tolv::walk::LangTag lang = tolv::walk::lang_tag_of_path(path);
  return tolv::walk::WalkedFile{std::move(path), std::move(lang), 0, {}};
}

bool is_hex64(const std::string& s) {
  return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// A digest's text is what the lock compares byte for byte: only its own lower-case
// 64 digits equal it, so a lock written in another case or cut short reads as changed.
TEST(LiveSymbols, ADigestEqualsOnlyItsOwnLowerCaseText) {
  FacetDigest digest{};
  // Multiplying by an odd number and keeping the low 8 bits gives distinct bytes. The first is 11,
  // or "0b", so the text holds a letter and its upper-case form really differs.
  for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<std::uint8_t>(i * 37 + 11);
  const std::string text = digest_text(digest);
  EXPECT_TRUE(is_hex64(text));
  EXPECT_EQ(text, tolv::base::to_hex(digest));
  std::string upper = text;
  // toupper needs a value in the unsigned char range; a negative char would be undefined
  // behaviour.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string last = text;
  // Picks a digit that is sure to differ from the present one, whatever the digest ends in.
  last.back() = last.back() == '0' ? '1' : '0';
  const struct {
    std::string text;
    bool equal;
  } cases[] = {{text, true}, {upper, false}, {text.substr(0, 63), false}, {text + "0", false}, {last, false}, {"", false}};
  for (const auto& c : cases) EXPECT_EQ(is_digest_text(c.text, digest), c.equal) << c.text;
}

TEST(LiveSymbols, AWalkOfOneUnseenFileListsItAndCollectsNothing) {
  tolv::testing::TempDir dir;
  // A lone 0xFF byte is not valid UTF-8, so the file ends up in the unreadable list instead of
  // giving symbols.
  dir.write("bad.md", std::string("\xff"));
  const CodeFold fold = fold_code_for_binding(dir.path(), std::vector{walked("bad.md")}, 1 << 20);
  tolv::log::LogCapture capture("info");
  const LiveSymbols live = collect_live_symbols(fold);
  EXPECT_TRUE(live.symbols.empty());
  EXPECT_EQ(live.unreadable, std::vector<std::string>{"bad.md"});
  EXPECT_TRUE(capture.contains("quorvel_bind::live: live symbols collected symbols=0 unreadable=1")) << capture.text();
}

TEST(LiveSymbols, UnitsOfFoldedFilesCarryDigestsSpansAndTheirFilesFidelity) {
  tolv::testing::TempDir dir;
  dir.write("docs/g.md", "# Guide\n\n## Setup\n\nRun the tool.\n");
  dir.write("ci.yaml", "on: push\n");
  const CodeFold fold =
      fold_code_for_binding(dir.path(), std::vector{walked("docs/g.md"), walked("ci.yaml"), walked("a.bin")}, 1 << 20);
  const LiveSymbols live = collect_live_symbols(fold);
  // a.bin is walked but never written, and even so it must not be listed as unreadable.
  EXPECT_TRUE(live.unreadable.empty());
  std::size_t units = 0;
  for (const FoldedFile& file : fold.folds) units += file.extraction->file_symbols.symbols.size();
  // Without at least one unit the loop below could run zero times and check nothing.
  ASSERT_GT(units, 0u);
  for (const auto& [identity, symbol] : live.symbols) {
    EXPECT_TRUE(is_hex64(digest_text(symbol.sig)) && is_hex64(digest_text(symbol.body)) &&
                is_hex64(digest_text(symbol.doc)) && is_hex64(digest_text(symbol.attr)) &&
                is_hex64(digest_text(symbol.contract)))
        << identity;
    // by_path gives an index into folds. at() throws for an unknown path, so a symbol whose path
    // has no fold fails the test.
    const FoldedFile& file = fold.folds[fold.by_path.at(live.path_of(symbol))];
    EXPECT_EQ(symbol.fidelity, file.fidelity) << identity;
    EXPECT_LE(symbol.start, symbol.end) << identity;
  }
  ASSERT_TRUE(live.symbols.count("docs/g.md#setup")) << live.symbols.size();
  const LiveSymbol& setup = live.symbols.at("docs/g.md#setup");
  EXPECT_EQ(live.path_of(setup), "docs/g.md");
  EXPECT_GT(setup.end, setup.start);
}

TEST(LiveSymbols, TheLaterEntryOfOneIdentityWinsAndInexactComesFromItsEntry) {
  using tolv::symbols::Symref;
  FoldedFile file;
  file.path = "src/x.md";
  file.adapter = "markdown";
  file.fidelity = 3;
  tolv::ir::TermBuilder builder("src/x.md", "markdown");
  const tolv::ir::NodeId root = *builder.add_node(tolv::ir::NodeSpec(tolv::ir::NodeKind::unit("file", "module")), {});
  file.extraction = tolv::symbols::FileExtraction{std::move(*tolv::ir::seal_term(std::move(builder), root)), {}, {}};
  tolv::symbols::FileSymbols& symbols = file.extraction->file_symbols;
  // Two units share the identity src/x.md#dup, with spans 4..7 and 9..12. Each symbol has its
  // entry at the same index, and only the second entry names an unknown facet.
  for (std::uint32_t start : {4u, 9u}) {
    tolv::symbols::ViewSymbol unit;
    unit.symref = Symref::anchor("src/x.md", "dup");
    unit.span = tolv::text::TextRange(start, start + 3);
    // Facet index 1 is read back as the body digest. Its first byte is the start offset, so a body
    // text beginning with "09" proves that the second unit won.
    unit.facet_digests[1][0] = static_cast<std::uint8_t>(start);
    symbols.symbols.push_back(unit);
    tolv::symbols::SymbolEntry entry;
    if (start == 9) entry.unknown_facets = std::vector<std::string>{"body"};
    symbols.entries.push_back(entry);
  }
  CodeFold fold;
  fold.folds.push_back(std::move(file));
  fold.by_path.emplace("src/x.md", 0);
  const LiveSymbols live = collect_live_symbols(fold);
  ASSERT_EQ(live.symbols.size(), 1u);
  const LiveSymbol& dup = live.symbols.at("src/x.md#dup");
  EXPECT_EQ(dup.start, 9u);
  EXPECT_EQ(dup.end, 12u);
  // The unknown facet "body" becomes the bit at the position of LiveFacet::Body, and no other bit
  // may be set.
  EXPECT_EQ(dup.inexact, 1U << static_cast<unsigned>(LiveFacet::Body));
  EXPECT_EQ(digest_text(dup.body).substr(0, 2), "09");
  EXPECT_TRUE(is_hex64(digest_text(dup.body)));
  EXPECT_EQ(dup.fidelity, 3);
}

// Three files that each declare the same 5000 anchors: the sorted entries hold runs of
// three equal identities, some across the boundaries of the pieces the map is built in.
TEST(LiveSymbols, ManyIdentitiesEachKeepTheirLastEntryInFileThenViewOrder) {
  using tolv::symbols::Symref;
  CodeFold fold;
  for (std::uint32_t f = 0; f < 3; ++f) {
    FoldedFile file;
    file.path = "src/x.md";  // one identity space: the anchors name the same path
    file.adapter = "markdown";
    file.fidelity = static_cast<std::uint8_t>(f + 1);
    tolv::ir::TermBuilder builder(file.path, "markdown");
    const tolv::ir::NodeId root =
        *builder.add_node(tolv::ir::NodeSpec(tolv::ir::NodeKind::unit("file", "module")), {});
    file.extraction = tolv::symbols::FileExtraction{
        std::move(*tolv::ir::seal_term(std::move(builder), root)), {}, {}};
    for (std::uint32_t u = 0; u < 5000; ++u) {
      tolv::symbols::ViewSymbol unit;
      // File 1 lists its anchors backwards, so view order and key order differ.
      const std::uint32_t n = f == 1 ? 4999 - u : u;
      // Adding 10000 keeps the numbers at five digits, a10000 to a14999, so string order in the
      // map equals numeric order.
      unit.symref = Symref::anchor("src/x.md", "a" + std::to_string(10000 + n));
      // The start encodes both file and view position: unit 7 of file 2 starts at 200007. A
      // survivor from the wrong file would therefore show. No entries are added, so the collector
      // must manage with fewer entries than symbols.
      unit.span = tolv::text::TextRange(f * 100000 + u, f * 100000 + u + 1);
      file.extraction->file_symbols.symbols.push_back(unit);
    }
    fold.folds.push_back(std::move(file));
  }
  const LiveSymbols live = collect_live_symbols(fold);
  ASSERT_EQ(live.symbols.size(), 5000u);
  std::uint32_t n = 0;
  for (const auto& [identity, symbol] : live.symbols) {
    EXPECT_EQ(identity, "src/x.md#a" + std::to_string(10000 + n));
    EXPECT_EQ(symbol.fidelity, 3) << identity;  // the last file's entry
    EXPECT_EQ(symbol.start, 200000u + n) << identity;
    ++n;
  }
}

TEST(LiveSymbols, BodyTokensSplitAtUnicodeWhiteSpaceAndParentheses) {
  struct Case {
    std::string printed;
    std::uint64_t want;
  };
  // Parentheses separate tokens and are not counted themselves: "a (b c)(d) e" gives a, b, c, d
  // and e. The no-break space splits as well, while an invalid byte such as 0xFF is part of a
  // token. The literals are split before "b" because a hex escape would otherwise swallow it as
  // another digit.
  const std::vector<Case> cases = {
      {"a (b c)(d) e", 5},
      {"", 0},
      {"  ( ) ", 0},
      {"a  b", 2},
      {"a\xe3\x80\x80" "b", 2},  // U+3000
      {"a\xc2\x85" "b", 2},      // U+0085
      {"a\xc2\xa0" "b\tc\nd", 4},
      {"\xff" "x", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(count_body_tokens(c.printed), c.want) << c.printed;
}

TEST(LiveSymbols, BodyTokenCountIsZeroForAnUnknownPathOrIdentity) {
  tolv::testing::TempDir dir;
  dir.write("docs/g.md", "# Guide\n\n## Setup\n\nRun the tool now.\n");
  const CodeFold fold = fold_code_for_binding(dir.path(), std::vector{walked("docs/g.md")}, 1 << 20);
  // An unknown path and an unknown identity both give 0 instead of an error. The identity is
  // spelled with "::" here, although the live symbol map uses "#" for the same heading.
  EXPECT_EQ(body_token_count(fold, "docs/other.md", "docs/other.md::setup"), 0u);
  EXPECT_EQ(body_token_count(fold, "docs/g.md", "docs/g.md::nothing"), 0u);
  EXPECT_GT(body_token_count(fold, "docs/g.md", "docs/g.md::setup"), 0u);
}

}  // namespace
}  // namespace quorvel::bind
