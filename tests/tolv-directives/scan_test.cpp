/*
 * Runs the scanner over small sources and checks which comments become directives and which become
 * findings. The scanner is built from a set of namespaces; a comment outside them is ignored,
 * while one inside them must have a known verb and valid arguments or it is reported. Expected
 * ranges are absolute byte offsets, so editing a sample text shifts the numbers after it. Later
 * tests cover fingerprints, the scan without a syntax tree, logging and the edit distance.
 */
#include "tolv/directives/scan.hpp"

#include <gtest/gtest.h>

#include "tolv/directives/rules.hpp"
#include "tolv/log/receiver.hpp"

namespace tolv::directives {
namespace {

using languages::LanguageId;
using text::TextRange;

// The default namespaces are `nerl`, `quorvel` and `vesko`. The last declares no verbs, which one
// of the cases below relies on.
DirectiveScanner all_namespaces() { return DirectiveScanner({default_namespaces(), "quorvel"}); }

struct Reported {
  std::string rule;
  std::string message;
  TextRange range;
};

// Reads the span of each finding without checking it, so it suits only scans whose findings all
// carry one.
std::vector<Reported> reported(const DirectiveScan& scan) {
  std::vector<Reported> out;
  for (const auto& f : scan.findings) out.push_back({f.rule.str(), f.message, f.span->range});
  return out;
}

TEST(DirectiveScanner, IgnoresCommentsWithoutAnHonouredNamespace) {
  const auto scan = all_namespaces().scan_source(
      LanguageId::Rust, "// TODO: fix\n// note: x\n// Nerl: y\n// other:binds x\n// nerl-x:y\n",
      "src/a.rs");
  EXPECT_TRUE(scan.directives.empty());
  EXPECT_TRUE(scan.findings.empty());
}

// An empty `message` means that no verb is close enough to suggest, so the test builds the text
// that lists the known verbs.
struct VerbCase {
  std::string_view line;  // after "// "
  std::string_view rule;
  std::string_view message;
  TextRange range;  // relative to the line
};

TEST(DirectiveScanner, ReportsMissingMalformedAndUnknownVerbs) {
  // Holds the seventeen `nerl` verbs in sorted order. A new verb in that namespace must be added
  // here too.
  const std::string_view kKnown =
      "known verbs: accept, calls, core, defer, dispatcher, doc, effects, honest, hook, "
      "idempotent, invariant, pure, shell, tests, ticket, todo, trusted";
  // Suggestions appear for near misses: `bind` is one edit from `binds`, and `tikcet` two from
  // `ticket`. `tset` is three edits from `tests` and gets the full list instead. A space right
  // after the colon counts as a missing verb, even if a word follows.
  const VerbCase cases[] = {
      {"nerl:", "PARSE001", "`nerl:` is missing a verb", TextRange(0, 5)},
      {"nerl: ticket x", "PARSE001", "`nerl:` is missing a verb", TextRange(0, 5)},
      {"nerl:Ticket x", "PARSE001",
       "malformed verb `Ticket`; expected lowercase letters, digits, `_` and `-`",
       TextRange(5, 11)},
      {"nerl:ticket:x", "PARSE001",
       "malformed verb `ticket:x`; expected lowercase letters, digits, `_` and `-`",
       TextRange(5, 13)},
      {"vesko:check x", "DSL001",
       "unknown directive `vesko:check`; namespace `vesko` declares no verbs", TextRange(6, 11)},
      {"quorvel:bind x", "DSL001",
       "unknown directive `quorvel:bind`; did you mean `quorvel:binds`?", TextRange(8, 12)},
      {"nerl:tikcet x", "DSL001", "unknown directive `nerl:tikcet`; did you mean `nerl:ticket`?",
       TextRange(5, 11)},
      {"nerl:idempotency", "DSL001",
       "unknown directive `nerl:idempotency`; did you mean `nerl:idempotent`?", TextRange(5, 16)},
      {"nerl:tested x", "DSL001", "unknown directive `nerl:tested`; did you mean `nerl:tests`?",
       TextRange(5, 11)},
      {"nerl:tset", "DSL001", "", TextRange(5, 9)},
      {"nerl:reticulate", "DSL001", "", TextRange(5, 15)},
  };
  const auto scanner = all_namespaces();
  for (const auto& c : cases) {
    const std::string text = "fn a() {}\n// " + std::string(c.line) + "\n";
    const auto scan = scanner.scan_source(LanguageId::Rust, text, "src/a.rs");
    ASSERT_EQ(scan.findings.size(), 1u) << c.line;
    EXPECT_TRUE(scan.directives.empty());
    const auto& f = scan.findings[0];
    EXPECT_EQ(f.rule.str(), c.rule) << c.line;
    // Cuts the verb out of the line by the expected range, so for cases with an empty message that
    // range must cover the verb and nothing else.
    const std::string verb(c.line.substr(c.range.start(), c.range.length()));
    const std::string message =
        c.message.empty() ? "unknown directive `nerl:" + verb + "`; " + std::string(kKnown)
                          : std::string(c.message);
    EXPECT_EQ(f.message, message) << c.line;
    // The shift of 13 is the 10 bytes of the first source line plus the 3 of `// `.
    EXPECT_EQ(f.span->range, TextRange(13 + c.range.start(), 13 + c.range.end())) << c.line;
    EXPECT_EQ(f.severity, rules::Severity::Error);
    EXPECT_FALSE(f.fix);
  }
}

TEST(DirectiveScanner, ArgumentAndTicketProblemsArePointedAt) {
  const std::string text =
      "// quorvel:binds \"x\n"                        // 0: unterminated quote at 17
      "// nerl:ticket\n"                              // 20: missing id, whole segment
      "// nerl:accept SYS1 because=x\n"               // 35: invalid rule at 50..54
      "// nerl:ticket T-0042\n"                       // 65: DSL002 at 80..86
      "// nerl:todo TICKETS later\n"                  // 87: not a ticket id at 100..107
      "// nerl:ticket 01ARZ3NDEKTSV4RRFFQ69G5FAV\n";  // accepted
  // Each of the six comments is judged on its own: five give one finding each, in source order,
  // and a bad one does not stop those after it.
  const auto scan = all_namespaces().scan_source(LanguageId::Rust, text, "src/a.rs");
  const auto got = reported(scan);
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0].message, "`quorvel:binds`: unterminated quoted value");
  EXPECT_EQ(got[0].range, TextRange(17, 18));
  EXPECT_EQ(got[1].message, "`nerl:ticket`: missing required argument `id`");
  // With no argument to point at, the range covers the whole segment, 23 to 34, without the
  // comment marker.
  EXPECT_EQ(got[1].range, TextRange(23, 34));
  EXPECT_EQ(got[2].message,
            "`nerl:accept`: invalid value \"SYS1\" for `rule`: expected a rule id such as COV006");
  EXPECT_EQ(got[2].range, TextRange(50, 54));
  // A shortened id such as `T-0042` has its own rule, while `TICKETS`, which is no id at all,
  // counts as a malformed directive.
  EXPECT_EQ(got[3].rule, "DSL002");
  EXPECT_EQ(got[3].range, TextRange(80, 86));
  EXPECT_EQ(got[4].rule, "PARSE001");
  EXPECT_EQ(got[4].message, "`nerl:todo`: `TICKETS` is not a ticket id");
  EXPECT_EQ(got[4].range, TextRange(100, 107));
  ASSERT_EQ(scan.directives.size(), 1u);
  EXPECT_EQ(scan.directives[0].verb, "ticket");
  // The span starts after `// ` at 117 and runs to the end of the id: 11 bytes of name, a space
  // and 26 of id make 38, ending at 155.
  EXPECT_EQ(scan.directives[0].span, (text::Span{text::FileId(0), TextRange(117, 155)}));
}

TEST(DirectiveScanner, FingerprintsFollowThePath) {
  const auto scanner = all_namespaces();
  const std::string_view text = "// nerl:tikcet x\n";
  const auto a = scanner.scan_source(LanguageId::Rust, text, "src/a.rs");
  const auto b = scanner.scan_source(LanguageId::Rust, text, "src/b.rs");
  ASSERT_EQ(a.findings.size(), 1u);
  // The fingerprint is computed from rule, path and message. No offset goes in, so moving the
  // comment within its file keeps the same value.
  EXPECT_EQ(a.findings[0].fingerprint,
            rules::finding_fingerprint(a.findings[0].rule, "src/a.rs", a.findings[0].message));
  EXPECT_NE(a.findings[0].fingerprint, b.findings[0].fingerprint);
}

TEST(DirectiveScanner, HonoursOnlyTheConfiguredNamespaces) {
  // With `nerl` left out, its misspelled verb in the sample is not even reported, and `binds` is
  // the one verb counted.
  const DirectiveScanner scanner({{"quorvel"}, "quorvel"});
  EXPECT_EQ(scanner.verb_count(), 1u);
  const auto scan = scanner.scan_source(
      LanguageId::Python,
      "# nerl:tikcet x\n# quorvel:binds design:node/cli role=producer\n# quorvel:binds\n",
      "src/a.py");
  ASSERT_EQ(scan.directives.size(), 1u);
  EXPECT_EQ(scan.directives[0].namespace_, "quorvel");
  EXPECT_EQ(scan.directives[0].args.get("role"), "producer");
  EXPECT_EQ(scan.directives[0].args.positional[0].value, "design:node/cli");
  ASSERT_EQ(scan.findings.size(), 1u);
  EXPECT_EQ(scan.findings[0].message, "`quorvel:binds`: missing required argument `target`");
}

TEST(DirectiveScanner, LanguagesWithoutTreesAndOversizedFilesStillScan) {
  const auto scanner = all_namespaces();
  // The path `f` has no extension, so the language passed in decides how comments are found.
  for (auto [language, text] : {std::pair{LanguageId::Toml, "a = 1 # nerl:pure\n"},
                                std::pair{LanguageId::Yaml, "# nerl:pure\nk: v\n"},
                                std::pair{LanguageId::Markdown, "# T\n<!-- nerl:pure -->\n"},
                                std::pair{LanguageId::CSharp, "/// nerl:pure\nclass A {}\n"}}) {
    const auto scan = scanner.scan_source(language, text, "f");
    EXPECT_EQ(scan.directives.size(), 1u) << text;
    EXPECT_TRUE(scan.findings.empty()) << text;
  }
  // The padding takes the text past 2 MiB, where the scanner logs that it has no tree and still
  // finds the directive after it.
  std::string big(2 * 1024 * 1024 + 1, ' ');
  big += "\n// nerl:pure\nfn a() {}\n";
  tolv::log::LogCapture capture("tolv_directives=warn");
  const auto scan = scanner.scan_source(LanguageId::Rust, big, "src/big.rs");
  EXPECT_EQ(scan.directives.size(), 1u);
  EXPECT_TRUE(capture.contains("no syntax tree; scanning comments as plain text"))
      << capture.text();
}

TEST(DirectiveScanner, LogsConstructionAndScans) {
  // The capture must exist before the scanner does, because building the scanner is itself logged.
  // The unknown verb `x` is there to produce a finding event, and the 18 verbs are 17 from `nerl`
  // and one from `quorvel`.
  tolv::log::LogCapture capture("tolv_directives=debug");
  const auto scanner = all_namespaces();
  (void)scanner.scan_source(LanguageId::Rust, "// nerl:x\n", "src/a.rs");
  EXPECT_TRUE(capture.contains("directive scanner built")) << capture.text();
  EXPECT_TRUE(capture.contains("verbs=18")) << capture.text();
  EXPECT_TRUE(capture.contains("directive finding")) << capture.text();
  EXPECT_TRUE(capture.contains("directive scan done")) << capture.text();
}

TEST(EditDistance, CountsCharacters) {
  // Swapping two neighbours costs two edits, not one. The last case shows that a two-byte letter
  // counts as a single character.
  EXPECT_EQ(edit_distance("tikcet", "ticket"), 2u);
  EXPECT_EQ(edit_distance("", "abc"), 3u);
  EXPECT_EQ(edit_distance("\u00e9a", "ea"), 1u);
}

}  // namespace
}  // namespace tolv::directives
