/*
 * Pins down the message folding, fingerprints, builders and JSON forms that belong to a finding. A
 * fingerprint hashes rule, anchor and message, with the message normalized first, so changes in
 * counts or spacing leave it alone. The digests and JSON texts are exact: a change to
 * normalization, field order or length prefixes shows up here, and would also stop new
 * fingerprints from matching any stored earlier.
 */
#include "tolv/rules/finding.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tolv::rules {
namespace {

// Dereferences the parse result unchecked, so it takes well-formed ids only.
RuleId id(std::string_view text) { return *parse_rule_id(text); }

struct NormalizeCase {
  std::string message;
  std::string expected;
};

// A run of ASCII digits becomes one #, and a run of white space becomes one space, or nothing when
// the message is blank. Full-width digits, U+001F, U+200B and bytes that are not UTF-8 pass
// through unchanged.
TEST(NormalizeMessage, FoldsWhiteSpaceAndDigitRuns) {
  const NormalizeCase cases[] = {
      {"line 12:  bad", "line #: bad"},
      {"3 files  over 2048 bytes", "# files over # bytes"},
      {"12 files over 4096\tbytes", "# files over # bytes"},
      {"abc123def456", "abc#def#"},
      {"release 1.2.3", "release #.#.#"},
      {"\xef\xbc\x91\xef\xbc\x92 full-width", "\xef\xbc\x91\xef\xbc\x92 full-width"},  // kept
      {"a\xc2\xa0" "b", "a b"},                                // U+00A0 separates
      {"a\x1f" "b", "a\x1f" "b"},                              // U+001F does not
      {"a\xe2\x80\x83" "b\xe3\x80\x80" "c\xe2\x80\xa8" "d", "a b c d"},  // U+2003, U+3000, U+2028
      {"a\xc2\x85" "b\xe1\x9a\x80" "c\xe2\x81\x9f" "d\xe2\x80\xaf" "e", "a b c d e"},
      {"a\xe2\x80\x8b" "b", "a\xe2\x80\x8b" "b"},              // U+200B is not white space
      {"  \n\r\v\f ", ""},
      {"", ""},
      {"\xff 1\xfe", "\xff #\xfe"},                            // stray bytes are ordinary
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_message(c.message), c.expected) << c.message;
}

// Expected digests computed independently with the BLAKE3 reference implementation over
// the length-prefixed fields.
TEST(FindingFingerprint, MatchesIndependentVectors) {
  EXPECT_EQ(finding_fingerprint(id("CI001"), "a.yml", "line 12:  bad").to_hex(),
            "47d2c55e23d422c45f80e5c3deb58bcd012cebb18a2152adef938c00410804ef");
  // Both this message and the one above normalize to "line #: bad", hence the same digest.
  EXPECT_EQ(finding_fingerprint(id("CI001"), "a.yml", "line 7: bad").to_hex(),
            "47d2c55e23d422c45f80e5c3deb58bcd012cebb18a2152adef938c00410804ef");
  EXPECT_EQ(finding_fingerprint("", "", "").to_hex(),
            "db27f030ad8e467c098bebb9e7c39e0acaf794b9bbd83cea95d93e08d60827a7");
  EXPECT_EQ(finding_fingerprint(id("READ001"), "src/lib.rs", "3 files  over 2048 bytes").to_hex(),
            "cac50623440d76f90e31f78eab7b9971e00d9a8c1b3d03060e9afef454a33ecc");
  // The no-break space folds to a plain space, so the text hashed is "a b". The anchor may be
  // empty.
  EXPECT_EQ(finding_fingerprint(id("CI001"), "", "a\xc2\xa0" "b").to_hex(),
            "493cf4c074a77c06b8f192fb8fa86f02eaa97fb5e2f7db2b8d0ae7d2f127f166");
}

// Joined without lengths, both calls would hash the same bytes, "AB001xm". The prefixes 5 and 1
// against 4 and 2 tell them apart.
TEST(FindingFingerprint, LengthPrefixesKeepFieldsApart) {
  EXPECT_EQ(finding_fingerprint("AB001", "x", "m").to_hex(),
            "12c6d71d947aabaf7a5889e8fcd897ef13d94b3776590c2889ea2e41258d9567");
  EXPECT_EQ(finding_fingerprint("AB00", "1x", "m").to_hex(),
            "ce5cb562485b60daf07f1396d0cd3eab5a685c2b9e05d132a4d6c91b6718fbee");
}

TEST(FindingFingerprint, AnchorMattersAndBlankMessagesAgree) {
  EXPECT_NE(finding_fingerprint("CI001", "a.yml", "m"), finding_fingerprint("CI001", "b.yml", "m"));
  // Three spaces normalize to the empty string, so blank and empty messages share a fingerprint.
  EXPECT_EQ(finding_fingerprint("CI001", "a", "   "), finding_fingerprint("CI001", "a", ""));
}

TEST(Fingerprint, ZeroPrintsAsSixtyFourZeros) { EXPECT_EQ(Fingerprint{}.to_hex(), std::string(64, '0')); }

// Each with_ call overwrites what an earlier one set, so the last reason and the last fix remain.
// The fingerprint is stored, not recomputed by the builders.
TEST(Finding, BuildersReplaceAndKeepTheFingerprint) {
  const Fingerprint fp = finding_fingerprint("SYS005", "a", "m");
  Finding f = Finding{.rule = id("SYS005"), .message = "m", .fingerprint = fp, .severity = Severity::Unresolved}
                  .with_required(RequiredReason::zero_subjects("SYS005"))
                  .with_required(RequiredReason::tool_failed("lint"))
                  .with_fix(Fix{.title = "one"})
                  .with_fix(Fix{.title = "two", .kind = FixKind::FixIt});
  EXPECT_EQ(f.required, RequiredReason::tool_failed("lint"));
  ASSERT_TRUE(f.fix.has_value());
  EXPECT_EQ(f.fix->title, "two");
  EXPECT_EQ(f.fingerprint, fp);
}

TEST(FixKind, NamesRoundTrip) {
  // A new kind must be added to this list by hand, or its name goes unchecked.
  for (FixKind k : {FixKind::Manual, FixKind::Deterministic, FixKind::VerifyCommit, FixKind::FixIt}) {
    EXPECT_EQ(fix_kind_from_name(fix_kind_name(k)), k);
  }
  EXPECT_EQ(fix_kind_name(FixKind::VerifyCommit), "VerifyCommit");
}

TEST(RequiredReason, DisplayTexts) {
  EXPECT_EQ(RequiredReason::sibling_missing("nerl").display(), "sibling-missing: nerl");
  // Only a true flag adds the suffix; a false one leaves no trace in the text.
  EXPECT_EQ(RequiredReason::annotation_required("X", true).display(), "annotation-required: X (public)");
  EXPECT_EQ(RequiredReason::annotation_required("X", false).display(), "annotation-required: X");
  EXPECT_EQ(RequiredReason::zero_subjects("SYS005").display(), "zero-subjects: SYS005");
  EXPECT_EQ(RequiredReason::evaluation_failed("SYS006", "bad lock").display(),
            "evaluation-failed: SYS006: bad lock");
  EXPECT_EQ(RequiredReason::tool_failed("zizmor").display(), "tool-failed: zizmor");
}

TEST(RequiredReason, JsonPutsKindFirstThenFieldsInOrder) {
  // The text is compared byte for byte, so the order of keys counts. The default nlohmann::json
  // would sort them and put "error" before "kind"; the result must keep insertion order.
  EXPECT_EQ(RequiredReason::evaluation_failed("SYS006", "e").to_json().dump(),
            R"({"kind":"evaluation_failed","rule":"SYS006","error":"e"})");
  EXPECT_EQ(RequiredReason::annotation_required("C", true).to_json().dump(),
            R"({"kind":"annotation_required","code":"C","public_surface":true})");
  EXPECT_EQ(RequiredReason::sibling_missing("nerl").to_json().dump(), R"({"kind":"sibling_missing","product":"nerl"})");
}

TEST(RequiredReason, SchemaListsTheFiveVariantsInOrder) {
  const nlohmann::json schema = required_reason_schema();
  EXPECT_EQ(schema["description"], "Why an Unresolved finding is required, so the gate fails on it (exit 1).");
  ASSERT_EQ(schema["oneOf"].size(), 5u);
  // The array follows the order of the schema's variants, and the checks below rely on it too:
  // index 1 is annotation_required and index 3 is evaluation_failed.
  const char* kinds[] = {"sibling_missing", "annotation_required", "zero_subjects", "evaluation_failed",
                         "tool_failed"};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(schema["oneOf"][i]["properties"]["kind"]["const"], kinds[i]);
    EXPECT_EQ(schema["oneOf"][i]["type"], "object");
  }
  const auto& annotation = schema["oneOf"][1];
  EXPECT_EQ(annotation["properties"]["public_surface"]["type"], "boolean");
  // JSON arrays compare in order, so the required names must come sorted, with "code" before
  // "kind", unlike the written objects, where "kind" is first.
  EXPECT_EQ(annotation["required"], nlohmann::json({"code", "kind", "public_surface"}));
  EXPECT_EQ(schema["oneOf"][3]["properties"]["error"]["description"], "The underlying error, as text.");
}

}  // namespace
}  // namespace tolv::rules
