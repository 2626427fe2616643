/*
 * Checks the value types that carry a binding finding from a rule to the general finding format,
 * and the small text helpers around them. A rule records a BindFinding, which logs an event;
 * into_finding then checks the rule id, enters the path in a file table, narrows the span and
 * computes the fingerprint. An unresolved finding keeps its reason inside the message as a
 * bracketed prefix, which another helper reads back. Anchor paths, capped lists, selector unions
 * and row JSON are covered as separate pieces.
 */
#include "quorvel/bind/types.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "tolv/log/receiver.hpp"

namespace quorvel::bind {
namespace {

using tolv::rules::Severity;

std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  // The search resumes one character after each hit, so overlapping matches count: "aa" occurs
  // twice in "aaa".
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(IntoFinding, AnInvalidRuleIdIsDroppedWithOneError) {
  tolv::text::FileTable files;
  tolv::log::LogCapture capture("error");
  // "SYS1" fails the rule id check. The finding is dropped with a single error event, and its path
  // is not entered in the file table, as the size of zero at the end shows.
  BindFinding bad{"SYS1", "a", "m", BindLocation{"src/a.rs", 0, 1}, Severity::Warn, std::nullopt};
  EXPECT_FALSE(std::move(bad).into_finding(files).has_value());
  EXPECT_EQ(count_of(capture.text(), "binding finding names an invalid rule id"), 1u) << capture.text();
  EXPECT_TRUE(capture.contains("quorvel_bind::types")) << capture.text();
  EXPECT_TRUE(capture.contains("rule=\"SYS1\"")) << capture.text();
  EXPECT_EQ(files.size(), 0u);
}

TEST(IntoFinding, SpansAreOrderedAndClampedAndTheFingerprintCoversRuleAnchorAndMessage) {
  // Held in 64 bits so that kMax + 5 is a real larger offset and does not wrap before the
  // conversion sees it.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  struct Case {
    std::uint64_t start, end;
    std::uint32_t want_start, want_end;
  };
  // An end before the start is raised to the start: 9, 3 becomes 9, 9. Offsets above the 32-bit
  // limit are cut to it, so kMax + 5, 2 becomes kMax, kMax, with the start clamped and the end
  // raised to meet it.
  const std::vector<Case> cases = {
      {0, 0, 0, 0},           {3, 9, 3, 9},
      {9, 3, 9, 9},           {kMax + 5, 2, static_cast<std::uint32_t>(kMax), static_cast<std::uint32_t>(kMax)},
      {7, kMax + 1, 7, static_cast<std::uint32_t>(kMax)},
  };
  tolv::text::FileTable files;
  for (const Case& c : cases) {
    BindFinding finding{"SYS007", "quorvel.lock", "m", BindLocation{"quorvel.lock", c.start, c.end},
                        Severity::Error, std::nullopt};
    auto converted = std::move(finding).into_finding(files);
    ASSERT_TRUE(converted.has_value());
    ASSERT_TRUE(converted->span.has_value());
    EXPECT_EQ(converted->span->file, files.find("quorvel.lock").value());
    EXPECT_EQ(converted->span->range.start(), c.want_start) << c.start << ".." << c.end;
    EXPECT_EQ(converted->span->range.end(), c.want_end) << c.start << ".." << c.end;
  }
  // Five conversions name the same path, and the table holds it once.
  EXPECT_EQ(files.size(), 1u);

  const auto convert = [&files](std::string_view rule, std::string anchor, std::string message) {
    BindFinding f{rule, std::move(anchor), std::move(message), std::nullopt, Severity::Advisory, std::nullopt};
    // Dereferences the result without a check, so this helper may be used with valid rule ids
    // alone.
    return *std::move(f).into_finding(files);
  };
  // Without a location the finding has no span, and a location is no part of the fingerprint
  // inputs: rule, anchor and message.
  const tolv::rules::Finding plain = convert("SYS008", "a", "moved 12 times");
  EXPECT_EQ(plain.rule.text(), "SYS008");
  EXPECT_EQ(plain.message, "moved 12 times");
  EXPECT_EQ(plain.severity, Severity::Advisory);
  EXPECT_FALSE(plain.span.has_value());
  EXPECT_FALSE(plain.fix.has_value());
  EXPECT_FALSE(plain.required.has_value());
  EXPECT_EQ(plain.fingerprint, tolv::rules::finding_fingerprint("SYS008", "a", "moved 12 times"));
  // The number and the doubled space both differ from "moved 12 times", yet the fingerprint is the
  // same. A finding thus keeps its fingerprint when a count in its message changes, while "days"
  // for "times" gives a new one.
  EXPECT_EQ(convert("SYS008", "a", "moved  3 times").fingerprint, plain.fingerprint);  // normalised
  EXPECT_NE(convert("SYS007", "a", "moved 12 times").fingerprint, plain.fingerprint);
  EXPECT_NE(convert("SYS008", "b", "moved 12 times").fingerprint, plain.fingerprint);
  EXPECT_NE(convert("SYS008", "a", "moved 12 days").fingerprint, plain.fingerprint);
}

TEST(IntoFinding, ARequiredReasonIsCarriedAndLeavesTheFingerprintAlone) {
  tolv::text::FileTable files;
  BindFinding finding = BindFinding::unresolved("SYS007", UnresolvedReason::LockUnreadable, "x", "quorvel.lock",
                                                BindLocation{"quorvel.lock", 0, 0});
  // Copied before the finding is moved from, because the expected fingerprint is computed from the
  // full message with its prefix.
  const std::string message = finding.message;
  // The reason is attached after construction and arrives unchanged in the converted finding, but
  // the fingerprint is still that of rule, anchor and message.
  finding.required = tolv::rules::RequiredReason::evaluation_failed("SYS007", "E-LOCK-PARSE: x");
  const auto converted = std::move(finding).into_finding(files);
  ASSERT_TRUE(converted.has_value());
  EXPECT_EQ(converted->required, tolv::rules::RequiredReason::evaluation_failed("SYS007", "E-LOCK-PARSE: x"));
  EXPECT_EQ(converted->severity, Severity::Unresolved);
  EXPECT_EQ(converted->fingerprint, tolv::rules::finding_fingerprint("SYS007", "quorvel.lock", message));
}

TEST(UnresolvedMessages, ReasonWordsPrefixesAndCappedLists) {
  const std::vector<std::pair<UnresolvedReason, std::string>> words = {
      {UnresolvedReason::UnseenRemainder, "unseen-remainder"},
      {UnresolvedReason::MayOnlyOwner, "may-only-owner"},
      {UnresolvedReason::Fidelity, "fidelity"},
      {UnresolvedReason::InferenceUnavailable, "inference-unavailable"},
      {UnresolvedReason::Vacuous, "vacuous"},
      {UnresolvedReason::LockUnreadable, "lock-unreadable"},
  };
  // Writes the prefix and reads it back, so the two directions cannot drift apart in spelling.
  for (const auto& [reason, word] : words) {
    const BindFinding f = BindFinding::unresolved("SYS004", reason, "detail", "e", std::nullopt);
    EXPECT_EQ(f.message, "[sys-unresolved/" + word + "] detail");
    EXPECT_EQ(unresolved_reason_of(f.message), word);
  }

  // The prefix must begin at the first character, and the word ends at the first closing bracket,
  // so "a]b]" gives "a". An unknown word is returned as it stands. An empty word is a present but
  // empty result, while a missing bracket gives none.
  const std::vector<std::pair<std::string, std::optional<std::string>>> reasons = {
      {"[sys-unresolved/vacuous] nothing", "vacuous"},
      {"[sys-unresolved/anything-at-all] x", "anything-at-all"},
      {"[sys-unresolved/] x", ""},
      {"[sys-unresolved/open word", std::nullopt},
      {"[sys-unresolved/", std::nullopt},
      {"[sys-unresolved", std::nullopt},
      {"3 unowned file(s) in `src`", std::nullopt},
      {" [sys-unresolved/vacuous] x", std::nullopt},
      {"[sys-unresolved/a]b] x", "a"},
  };
  for (const auto& [message, word] : reasons) {
    const auto got = unresolved_reason_of(message);
    // The view is copied into a string so that both sides have the same optional type; an absent
    // result stays absent.
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, word) << message;
  }

  const std::vector<std::string> seven = {"a", "b", "c", "d", "e", "f", "g"};
  // Up to five entries are written out, and the rest are counted: six entries end in "(+1 more)",
  // seven in "(+2 more)".
  const std::vector<std::pair<std::size_t, std::string>> capped = {
      {0, ""}, {1, "a"}, {5, "a, b, c, d, e"}, {6, "a, b, c, d, e (+1 more)"}, {7, "a, b, c, d, e (+2 more)"},
  };
  for (const auto& [n, want] : capped) {
    // Views the first n entries of the one array, so n must not exceed its seven elements.
    EXPECT_EQ(join_capped(std::span<const std::string>(seven.data(), n)), want) << n;
  }
}

TEST(AnchorPath, TheFilePartOfAnAnchor) {
  // The cut falls at whichever of "::" and "#" comes first: "a.md#x::y" and "a.rs::b#c" both stop
  // at the file name. An anchor that begins with a separator gives an empty path.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"src/a.rs::f.g", "src/a.rs"},   {"docs/a.md#intro", "docs/a.md"}, {"src/a.rs", "src/a.rs"},
      {"a.md#x::y", "a.md"},           {"a.rs::b#c", "a.rs"},            {"", ""},
      {"::f", ""},
  };
  for (const auto& [anchor, path] : cases) {
    const std::string_view got = anchor_path(anchor);
    EXPECT_EQ(got, path) << anchor;
    // The result shares the argument's storage, so it is valid only as long as the anchor string
    // is. The pointer must match even when the path is empty.
    EXPECT_EQ(got.data(), anchor.data()) << "a prefix of the argument";
  }
}

// Both helpers append to the caller's vector in call order and log an event under the rules
// target.
TEST(Recording, EventsComeBeforeTheFindingsAndTheDetailIsLoggedWithoutItsPrefix) {
  std::vector<BindFinding> findings;
  tolv::log::LogCapture capture("debug");
  rule_fires(findings, "SYS001", Severity::Warn, "1 unowned file(s)", "src", BindLocation{"src/a", 1, 2});
  rule_unresolved(findings, "SYS009", UnresolvedReason::MayOnlyOwner, "only May rows", "flow/f", std::nullopt);
  ASSERT_EQ(findings.size(), 2u);
  EXPECT_EQ(findings[0],
            (BindFinding{"SYS001", "src", "1 unowned file(s)", BindLocation{"src/a", 1, 2}, Severity::Warn, std::nullopt}));
  // The stored message carries the reason prefix, whereas the event has the reason as its own
  // field and the bare detail as message.
  EXPECT_EQ(findings[1].message, "[sys-unresolved/may-only-owner] only May rows");
  EXPECT_EQ(findings[1].severity, Severity::Unresolved);
  EXPECT_TRUE(capture.contains(
      "quorvel_bind::rules: rule fires rule=\"SYS001\" anchor=\"src\" message=\"1 unowned file(s)\""))
      << capture.text();
  EXPECT_TRUE(capture.contains("quorvel_bind::rules: rule unresolved rule=\"SYS009\" anchor=\"flow/f\" "
                               "reason=\"may-only-owner\" message=\"only May rows\""))
      << capture.text();
}

TEST(SelectedPaths, TheUnionOfEverySelectorInByteOrder) {
  const std::vector<tolv::walk::WalkedFile> files = {
      {"b/x.rs", tolv::walk::LangTag::rust(), 0, {}},
      {"a/y.md", tolv::walk::LangTag::markdown(), 0, {}},
      {"a/z.rs", tolv::walk::LangTag::rust(), 0, {}},
  };
  // a/z.rs is picked by both selectors and appears once, b/x.rs by language alone and a/y.md by
  // path alone. The result is ordered by path and not by the order of the walk.
  std::vector<tolv::walk::Selector> selectors;
  selectors.push_back(*tolv::walk::Selector::parse("lang(rust)"));
  selectors.push_back(*tolv::walk::Selector::parse("\"a/**\""));
  EXPECT_EQ(selected_paths(selectors, files), (std::set<std::string>{"a/y.md", "a/z.rs", "b/x.rs"}));
  EXPECT_TRUE(selected_paths({}, files).empty());
}

TEST(BindingRowJson, SevenKeysInByteOrderWithNulls) {
  // A placeholder row has no identity and gives a reason instead. Absent values are written as
  // null, so the set of keys is the same for a placeholder and a bound row.
  const BindingRow placeholder{"node/a", std::nullopt, std::nullopt, "node/a/owns[0]", "unseen-remainder",
                               BindingStatus::Unknown, 4, BindingRole::Owns};
  EXPECT_EQ(placeholder.to_json().dump(),
            "{\"anchor\":\"node/a/owns[0]\",\"entity\":\"node/a\",\"identity\":null,\"rank\":4,"
            "\"reason\":\"unseen-remainder\",\"role\":\"owns\",\"status\":\"unknown\"}");
  // The "fn" kind has no key in the output, so two rows that differ in kind alone give the same
  // JSON.
  const BindingRow directive{"node/b", "src/a.rs::f", "fn", "src/a.rs@12", std::nullopt, BindingStatus::Must, 1,
                             BindingRole::Consumer};
  EXPECT_EQ(directive.to_json().dump(),
            "{\"anchor\":\"src/a.rs@12\",\"entity\":\"node/b\",\"identity\":\"src/a.rs::f\",\"rank\":1,"
            "\"reason\":null,\"role\":\"consumer\",\"status\":\"must\"}");
}

}  // namespace
}  // namespace quorvel::bind
