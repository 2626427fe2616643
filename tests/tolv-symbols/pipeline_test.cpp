/*
 * Checks the step from a walked file to its extraction, and the small functions that decide a
 * result's status and certainty. Files without an adapter, too large, exactly at the cap or with a
 * size beyond 32 bits go through extract_file, and the tests look at both the term and the summary
 * it returns. One test runs the adapter by hand as well, to compare an extraction that frees its
 * syntax tree early with one that keeps it. Gap counting and reference certainty are tested on a
 * hand-built term and scope graph, without any source text.
 */
#include "tolv/symbols/pipeline.hpp"

#include <gtest/gtest.h>

#include "tolv/ir/print.hpp"
#include "tolv/log/receiver.hpp"
#include "tolv/symbols/context.hpp"
#include "tolv/symbols/fold.hpp"
#include "tolv/symbols/registry.hpp"

namespace tolv::symbols {
namespace {

// Size and digest come from the bytes given here, not from the text later passed to extract_file,
// so a test can make the two differ on purpose.
walk::WalkedFile walked(std::string path, std::string_view bytes) {
  walk::WalkedFile f{path, walk::lang_tag_of_path(path), bytes.size(), walk::content_digest(bytes)};
  return f;
}

TEST(ExtractFile, FileWithoutAdapterFoldsIntoOneOpaqueUnitUnread) {
  const std::string bytes = "[package]\nname = \"x\"\n";
  walk::WalkedFile f = walked("Cargo.toml", bytes);
  log::LogCapture capture("debug");
  // The text handed in is never looked at: an empty view stands for unread bytes.
  auto r = extract_file(f, "");
  ASSERT_TRUE(r) << r.error().message();
  const ir::Term& t = r->term;
  ASSERT_EQ(t.node_count(), 2u);
  const ir::TermNode& root = t.node(t.root());
  EXPECT_TRUE(root.kind().is_op(ir::Op::Unit));
  EXPECT_EQ(root.kind().first(), "file");
  EXPECT_EQ(root.kind().second(), "impl");
  // The range spans the recorded file size even though the text passed in was empty, which shows
  // that it is taken from the file record.
  EXPECT_EQ(root.origin().range, text::TextRange(0, static_cast<text::TextSize>(bytes.size())));
  const ir::TermNode& leaf = t.node(root.children()[0]);
  EXPECT_TRUE(leaf.kind().is_op(ir::Op::Opaque));
  EXPECT_EQ(leaf.kind().first(), "no-adapter");
  EXPECT_EQ(leaf.kind().second(), f.digest.hex());
  // The term takes its language from the extension, while the summary's language below stays empty
  // because no adapter handled the file.
  EXPECT_EQ(*t.language(), "toml");

  const FileSymbols& s = r->file_symbols;
  EXPECT_EQ(s.status, ExtractStatus::not_parsed());
  EXPECT_EQ(s.language, "");
  EXPECT_EQ(s.fidelity.text(), "F0");
  EXPECT_EQ(s.content_digest, f.digest.hex());
  EXPECT_EQ(s.size, bytes.size());
  EXPECT_TRUE(s.symbols.empty());
  EXPECT_FALSE(s.extraction_failed);
  const std::size_t first = capture.text().find("no adapter for language path=\"Cargo.toml\"");
  const std::size_t second =
      capture.text().find("no adapter: folded as one opaque unit path=\"Cargo.toml\"");
  // Both positions must be real before they are compared: npos is the largest value, so a second
  // message that was never logged would satisfy the order check.
  ASSERT_NE(first, std::string::npos) << capture.text();
  ASSERT_NE(second, std::string::npos) << capture.text();
  EXPECT_LT(first, second);
}

// Everything an extraction gives that a reader compares, as one text.
std::string extraction_text(const FileExtraction& x) {
  // Scopes, declarations and references enter as counts only, whereas calls carry their certainty
  // and line. A changed certainty therefore shows up in the text, but a scope graph that differs
  // with equal counts does not.
  std::string out = ir::print_subtree(x.term, x.term.root()) + "\n";
  const FileSymbols& s = x.file_symbols;
  out += s.status.debug() + " scopes=" + std::to_string(x.scopes.scope_count()) +
         " decls=" + std::to_string(x.scopes.decl_count()) +
         " refs=" + std::to_string(x.scopes.ref_count()) + "\n";
  for (const ViewSymbol& v : s.symbols) {
    out += v.symref.text();
    for (const base::Digest32& d : v.facet_digests) out += " " + fmt_digest_hex(d);
    out += "\n";
  }
  for (const CallRecord& c : s.calls) {
    out += "call " + c.source.text() + " " + c.callee + " " + c.name + " " +
           std::to_string(c.certainty) + " " + std::to_string(c.line) + "\n";
  }
  for (const RefRecord& r : s.refs) out += "ref " + r.source.text() + " " + r.target + "\n";
  for (const ImportBinding& b : s.import_bindings) {
    out += "import " + (b.target ? b.target->text() : "-") + " " + b.import.path + " " +
           b.import.name + "\n";
  }
  return out;
}

// `extract_file` lets the extractor free the tree once the term is sealed; the result must
// be what an extraction that keeps the tree to the end gives, for code with calls whose
// certainty needs the scope graph, imports, macros and a parse error. An output whose owner
// did not allow it keeps its tree.
TEST(ExtractFile, FreeingTheTreeEarlyChangesNoResult) {
  struct Case {
    const char* path;
    const char* text;
  };
  // Both sources end in the middle of a construct, so each holds a parse error in addition to its
  // calls and imports.
  for (const Case& c : {
           Case{"src/lib.rs",
                "use std::fmt;\nmod m { pub fn g(x: u8) -> u8 { x } }\n"
                "fn f(v: Vec<u8>) { let h = |y: u8| y; h(1); m::g(2); v.iter().map(|x| x); "
                "println!(\"{}\", g(3)); }\nstruct S { a: u8 }\nfn broken( {"},
           Case{"pkg/mod.py",
                "import os\nfrom a import b\n\ndef f(x):\n    g = lambda y: y\n"
                "    g(1)\n    os.path.join(x)\n    return b(x)\n\nclass C:\n"
                "    def m(self):\n        return self.n(\n"}}) {
    const walk::WalkedFile f = walked(c.path, c.text);
    auto early = extract_file(f, c.text);
    ASSERT_TRUE(early) << c.path;

    const LanguageAdapter* adapter = adapter_for(f.lang);
    ASSERT_NE(adapter, nullptr) << c.path;
    const std::string digest = f.digest.hex();
    const SourceInfo info{f.path, digest, static_cast<std::uint32_t>(f.size)};
    // This output never gets allow_release, so its tree has to survive the extraction; the check
    // after extract relies on that.
    const ParseOutput kept = adapter->parse(c.text, extraction_options());
    ASSERT_NE(kept.as_tree(), nullptr) << c.path;
    auto late = adapter->extract(kept, info);
    ASSERT_TRUE(late) << c.path;
    EXPECT_NE(kept.as_tree(), nullptr) << c.path << ": a tree freed without the owner allowing it";
    EXPECT_EQ(extraction_text(*early), extraction_text(*late)) << c.path;
    // Without at least one call, the comparison above would say nothing about call certainty.
    EXPECT_FALSE(early->file_symbols.calls.empty()) << c.path;

    ParseOutput allowed = adapter->parse(c.text, extraction_options());
    // The permission has to be given before extract runs. Afterwards the output has no tree and
    // reports no source, so it cannot be extracted from its tree a second time.
    allowed.allow_release();
    ASSERT_TRUE(adapter->extract(allowed, info)) << c.path;
    EXPECT_EQ(allowed.as_tree(), nullptr) << c.path;
    EXPECT_TRUE(allowed.is_no_source()) << c.path;
  }
}

TEST(ExtractFile, OpaqueTermLanguageIsTheLowerCasedExtension) {
  struct Case {
    const char* path;
    const char* language;
  };
  // Only the part after the last dot counts, so "a.tar.GZ" gives "gz". A name with no dot, or with
  // just a leading one as in ".env", has no extension and falls back to "opaque".
  for (const Case& c : {Case{"Makefile", "opaque"}, Case{"docs/NOTES.TXT", "txt"},
                        Case{".env", "opaque"}, Case{"a.tar.GZ", "gz"}}) {
    auto r = extract_file(walked(c.path, "x"), "x");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r->term.language(), c.language) << c.path;
  }
}

TEST(ExtractFile, OversizedRustFileFoldsIntoOneHole) {
  // 3145728 bytes is 3 MiB against a cap of 2 MiB (2097152). The file still has an adapter, so the
  // summary says "rust", but fidelity drops to F0 and the term holds a hole instead of the opaque
  // leaf of a file without an adapter.
  const std::string bytes(3145728, ' ');
  log::LogCapture capture("warn");
  auto r = extract_file(walked("src/big.rs", bytes), bytes);
  ASSERT_TRUE(r);
  const FileSymbols& s = r->file_symbols;
  const std::string reason = "input is 3145728 bytes, over the cap of 2097152 bytes";
  EXPECT_EQ(s.status, ExtractStatus::failed(reason));
  EXPECT_TRUE(s.extraction_failed);
  EXPECT_EQ(s.language, "rust");
  EXPECT_EQ(s.fidelity.text(), "F0");
  EXPECT_TRUE(s.symbols.empty());
  const ir::TermNode& hole = r->term.node(r->term.node(r->term.root()).children()[0]);
  EXPECT_TRUE(hole.kind().is_op(ir::Op::Hole));
  EXPECT_EQ(hole.kind().first(), "parse-failed");
  EXPECT_TRUE(capture.contains(
      "parse failed: file folded as one hole path=\"src/big.rs\" reason=\"" + reason + "\""))
      << capture.text();
}

TEST(ExtractFile, FileAtTheByteCapIsParsed) {
  // The cap is inclusive. The function text is exactly nine characters and replaces nine spaces,
  // so the length stays at 2097152; a longer replacement text would push the file over the cap.
  std::string bytes(2097152, ' ');
  bytes.replace(0, 9, "fn f() {}");
  auto r = extract_file(walked("src/cap.rs", bytes), bytes);
  ASSERT_TRUE(r);
  EXPECT_NE(r->file_symbols.status.kind(), ExtractStatus::Kind::Failed);
  EXPECT_FALSE(r->file_symbols.extraction_failed);
}

TEST(ExtractFile, SourceInfoSizeIsLimitedTo32Bits) {
  walk::WalkedFile f = walked("huge.bin", "");
  // The size is set by hand because a ".bin" file has no adapter and its text is not read, so no
  // huge buffer is needed. The value is clamped to the 32-bit maximum; plain truncation would give
  // 705032704 instead.
  f.size = 5'000'000'000ull;
  auto r = extract_file(f, "");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->file_symbols.size, 4294967295u);
}

TEST(CountGapHoles, CountsOnlyGapReasons) {
  // Leaves are added before the root because a node is created with the ids of its children, and
  // sealing then fixes the root of the finished term.
  auto term_with = [](std::vector<ir::NodeKind> leaves) {
    ir::TermBuilder b("a.rs", "rust");
    std::vector<ir::NodeId> ids;
    for (auto& k : leaves) ids.push_back(*b.add_node(ir::NodeSpec(std::move(k)), {}));
    ir::NodeId root = *b.add_node(ir::NodeSpec(ir::NodeKind::unit("file", "impl")), ids);
    return std::move(ir::seal_term(std::move(b), root)).value();
  };
  ir::Term all = term_with({ir::NodeKind::hole("missing"), ir::NodeKind::hole("unmodelled"),
                            ir::NodeKind::hole("parse-error"), ir::NodeKind::hole("parse-failed"),
                            ir::NodeKind::opaque("depth-limit", "")});
  // Three of the five leaves count. "parse-failed" is a hole but not a gap reason, and
  // "depth-limit" is an opaque node here, not a hole.
  EXPECT_EQ(count_gap_holes(all, 0, all.node_count(), 0), 3u);
  // The last argument is the count to start from: the range from 2 to 2 is empty, so the 7 comes
  // back unchanged.
  EXPECT_EQ(count_gap_holes(all, 2, 2, 7), 7u);
  EXPECT_EQ(folded_status(all), ExtractStatus::partial(3));
  ir::Term quiet =
      term_with({ir::NodeKind::hole("parse-failed"), ir::NodeKind::opaque("depth-limit", "")});
  // A term whose holes are not gaps counts as complete, so folded_status alone does not reveal a
  // failed parse.
  EXPECT_EQ(folded_status(quiet), ExtractStatus::complete());
}

TEST(ExtractStatus, DebugTextForLogFields) {
  EXPECT_EQ(ExtractStatus::complete().debug(), "Complete");
  EXPECT_EQ(ExtractStatus::partial(3).debug(), "Partial { holes: 3 }");
  // Quotes inside the reason are escaped with a backslash, so the reason remains one quoted string
  // within the log field.
  EXPECT_EQ(ExtractStatus::failed("parse \"timed\" out").debug(),
            "Failed { reason: \"parse \\\"timed\\\" out\" }");
  EXPECT_EQ(ExtractStatus::not_parsed().debug(), "NotParsed");
}

TEST(ReferenceCertainty, BindersOnlyCountMinusTheDemotion) {
  // The graph is built without a term; the node ids merely serve as keys that tie a reference to
  // its lookup.
  ir::ScopeGraph g;
  ir::ScopeId s = g.add_scope(std::nullopt);
  g.declare(s, "x", std::nullopt, ir::DeclKind::Binder, ir::Certainty::Must, ir::NodeId{1});
  g.declare(s, "y", std::nullopt, ir::DeclKind::Declared, ir::Certainty::Must, ir::NodeId{2});
  g.add_reference(s, "x", ir::NodeId{5});
  g.add_reference(s, "y", ir::NodeId{6});
  g.add_reference(s, "nothing", ir::NodeId{7});
  // A reference that resolves to a Must binder scores 2, and a demotion of 1 lowers it to 1. "y"
  // resolves just as surely but to a Declared entry, which scores 0. An unresolved name, a node
  // with no reference and an absent node give 0 as well, so 0 does not tell these cases apart.
  EXPECT_EQ(reference_certainty(g, ir::NodeId{5}, 0), 2);
  EXPECT_EQ(reference_certainty(g, ir::NodeId{5}, 1), 1);
  EXPECT_EQ(reference_certainty(g, ir::NodeId{6}, 0), 0);
  EXPECT_EQ(reference_certainty(g, ir::NodeId{7}, 0), 0);
  EXPECT_EQ(reference_certainty(g, ir::NodeId{9}, 0), 0);
  EXPECT_EQ(reference_certainty(g, std::nullopt, 0), 0);
}

}  // namespace
}  // namespace tolv::symbols
