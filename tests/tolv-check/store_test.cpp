/*
 * Tests the form in which findings are kept in the cache. Encoding turns file ids into paths, and
 * decoding maps the paths back to ids of the current run's table and computes the fingerprints
 * again. Anything that cannot be restored gives no result, which callers treat as a miss:
 * malformed payloads are logged, while well-formed ones that do not fit this run are silent. The
 * tests therefore compare exact bytes, values and log events.
 */
#include <gtest/gtest.h>

#include <string>

#include "tolv/cache/cache.hpp"
#include "tolv/check/report.hpp"
#include "tolv/check/store.hpp"
#include "tolv/log/receiver.hpp"

namespace tolv::check {
namespace {

using rules::Finding;

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }
std::string text_of(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

// Dereferences the parsed id without a check, so tests must pass a well-formed one.
Finding finding(std::string_view rule, std::string message, std::optional<text::Span> span = std::nullopt) {
  Finding f{*rules::parse_rule_id(rule)};
  f.message = std::move(message);
  f.span = span;
  f.severity = rules::Severity::Warn;
  return f;
}

TEST(StoredFindings, TheWrittenFormIsCompactAndExact) {
  text::FileTable files;
  const auto a = files.intern_file("src/a.rs");
  EXPECT_EQ(text_of(encode_stored_findings({finding("READ001", "x", text::Span{a, {4, 9}})}, files).bytes),
            R"([{"rule":"READ001","severity":"Warn","span":["src/a.rs",4,9],"message":"x","fix":null}])");
  EXPECT_EQ(text_of(encode_stored_findings({}, files).bytes), "[]");

  Finding fixed = finding("SYS001", "q\"\\\n\x01/é");
  // Id 99 was never interned, so it has no path to write. The edit on it is left out and the span
  // set on the next line becomes null.
  fixed.fix = rules::Fix{"t", {{a, {1, 2}, "r"}, {text::FileId(99), {0, 0}, "lost"}}, rules::FixKind::FixIt};
  fixed.span = text::Span{text::FileId(99), {0, 1}};
  const auto enc = encode_stored_findings({fixed}, files);
  // Dropping unknown files does not count as loss; the flag concerns text, as the invalid UTF-8
  // byte at the end of this test shows.
  EXPECT_TRUE(enc.lossless);
  EXPECT_EQ(text_of(enc.bytes),
            "[{\"rule\":\"SYS001\",\"severity\":\"Warn\",\"span\":null,\"message\":\"q\\\"\\\\\\n\\u0001/é\","
            "\"fix\":{\"kind\":\"FixIt\",\"title\":\"t\",\"edits\":[{\"path\":\"src/a.rs\",\"start\":1,\"end\":2,"
            "\"replacement\":\"r\"}]}}]");
  EXPECT_FALSE(encode_stored_findings({finding("SYS001", "bad \xff")}, files).lossless);
}

TEST(StoredFindings, RoundTripKeepsEverythingButTheRequiredReasonAndRecomputesFingerprints) {
  text::FileTable files;
  const auto a = files.intern_file("src/a.rs");
  Finding located = finding("MDL003", "cycle \"a\" -> b\n\tüber", text::Span{a, {0, 3}});
  located.fix = rules::Fix{"t", {{a, {1, 2}, "r"}}, rules::FixKind::Manual};
  // Set only to show that the payload does not carry it: the decoded finding has no reason.
  located.required = rules::RequiredReason::sibling_missing("nerl");
  Finding unlocated = finding("SYS001", "no owner");
  const auto payload = encode_stored_findings({located, unlocated}, files).bytes;

  const auto back = decode_stored_findings(payload, files);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ((*back)[0].message, located.message);
  EXPECT_EQ((*back)[0].span, located.span);
  EXPECT_EQ((*back)[0].fix, located.fix);
  EXPECT_EQ((*back)[0].required, std::nullopt);
  // The fingerprint is not in the payload; it is derived from rule, path and message, with an
  // empty path for a finding without a span.
  EXPECT_EQ((*back)[0].fingerprint, rules::finding_fingerprint("MDL003", "src/a.rs", located.message));
  EXPECT_EQ((*back)[1].fingerprint, rules::finding_fingerprint("SYS001", "", "no owner"));
  EXPECT_EQ(decode_stored_findings(bytes_of("[]  \n"), files), std::vector<Finding>{});
  // The clean payload, read without a parse, and its near forms, read with one.
  for (std::string_view clean : {"[]", "[ ]", " []"}) {
    EXPECT_EQ(decode_stored_findings(bytes_of(clean), files), std::vector<Finding>{}) << clean;
  }
  for (std::string_view bad : {"[", "[]]", "[],", "{}"}) {
    EXPECT_EQ(decode_stored_findings(bytes_of(bad), files), std::nullopt) << bad;
  }

  // A path this run did not walk misses for per-file rows and is interned for groups.
  text::FileTable fresh;
  // The same payload that decoded above now misses, because the new table does not know src/a.rs.
  // The group decoder interns the path instead, so its span gets a valid id.
  EXPECT_EQ(decode_stored_findings(payload, fresh), std::nullopt);
  const auto group = decode_group_findings(payload, fresh);
  ASSERT_TRUE(group);
  EXPECT_EQ(fresh.find("src/a.rs"), (*group)[0].span->file);
}

TEST(StoredFindings, MalformedPayloadsAreLoggedMissesAndUnfitOnesSilentMisses) {
  text::FileTable files;
  // Makes "a" a known path, so the cases on it fail for their own reason and only "elsewhere"
  // fails for an unknown path.
  files.intern_file("a");
  struct Case {
    std::string payload;
    std::string err;  // empty: a silent miss
  };
  // Left without its closing brace so that cases can append further fields. Span and fix may be
  // absent.
  const std::string ok = R"({"rule":"SYS001","severity":"Warn","message":"m")";
  // Ranges are checked after the types: 4294967296 does not fit u32 and is malformed, whereas a
  // span from 5 to 4 is well typed but reversed, and so a silent miss.
  const std::vector<Case> cases = {
      {"{}", "invalid type: map, expected a sequence"},
      {"[1]", "expected struct StoredFinding"},
      {R"([{"rule":"SYS001","severity":"Warn"}])", "missing field `message`"},
      {R"([{"rule":"SYS001","rule":"SYS002","severity":"Warn","message":"m"}])", "duplicate field `rule`"},
      {R"([{"rule":"SYS001","severity":"warn","message":"m"}])", "unknown variant `warn`"},
      {R"([{"rule":"SYS001","severity":"warning","message":"m"}])", "unknown variant `warning`"},
      {"[" + ok + R"(,"span":["a",1]}])", "invalid length 2, expected a tuple of size 3"},
      {"[" + ok + R"(,"span":["a",1,4294967296]}])", "expected u32"},
      {"[" + ok + R"(,"fix":{"kind":"manual","title":"t","edits":[]}}])", "unknown variant `manual`"},
      {"[" + ok + R"(,"fix":{"kind":"Manual","title":"t","edits":[{"path":"a","start":0}]}}])",
       "missing field `end`"},
      {"[" + ok + R"(,"fix":5}])", "expected struct StoredFix"},
      {"[" + ok + "}] x", "at line 1"},
      // Unfit for this run: no event.
      {R"([{"rule":"bad id","severity":"Warn","message":"m"}])", ""},
      {"[" + ok + R"(,"span":["elsewhere",0,1]}])", ""},
      {"[" + ok + R"(,"span":["a",5,4]}])", ""},
      {"[" + ok + R"(,"fix":{"kind":"Manual","title":"t","edits":[{"path":"a","start":3,"end":2,"replacement":""}]}}])",
       ""},
  };
  for (const Case& c : cases) {
    // A capture per case, at debug level, so that an empty text proves that a silent miss logs
    // nothing even there.
    log::LogCapture capture("debug");
    EXPECT_EQ(decode_stored_findings(bytes_of(c.payload), files), std::nullopt) << c.payload;
    if (c.err.empty()) {
      EXPECT_EQ(capture.text(), "") << c.payload;
    } else {
      EXPECT_TRUE(capture.contains("tolv_check::store: cached findings undecodable err=")) << capture.text();
      EXPECT_TRUE(capture.contains(c.err)) << c.payload << "\n" << capture.text();
    }
  }
  // Unknown keys are skipped, at every level.
  const auto extra = decode_stored_findings(
      bytes_of("[" + ok + R"(,"extra":{"deep":[1]},"fix":{"kind":"Manual","title":"t","edits":[],"x":1}}])"), files);
  ASSERT_TRUE(extra);
  EXPECT_EQ(extra->size(), 1u);
}

TEST(EngineCacheKey, AppendsTheExtractorVersion) {
  // The suffix is part of the key, so a new extractor version stops matching rows stored under the
  // old one. This literal has to be updated along with it.
  EXPECT_EQ(engine_cache_key("tolv-cache/0.532.0/exe:1-2"), "tolv-cache/0.532.0/exe:1-2/extractor-v15");
}

}  // namespace
}  // namespace tolv::check
