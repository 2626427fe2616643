/*
 * Tests the path from a refusal to the line a verb prints. A Refusal is built from a code, a class
 * and a message, EnvelopeError turns it into its wire form, and the envelope wraps either that
 * error or a verb's data, findings and warnings. Most expectations compare whole printed strings,
 * so key order and explicit nulls are part of what is fixed here. The last tests hold the
 * published schema to a golden file and to its looser points.
 */
#include "tolv/diagnostics/envelope.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tolv/log/receiver.hpp"

namespace tolv::diagnostics {
namespace {

// Exit code 3 covers three classes, so the code alone does not say whether to try again; the
// retryable flag separates waiting and timeout (true) from needing action (false).
TEST(RefusalClass, ExitCodesAndRetryFlags) {
  struct Row {
    RefusalClass c;
    int exit;
    bool retryable;
    const char* name;
  };
  const Row rows[] = {{RefusalClass::DomainNegative, 1, false, "DomainNegative"},
                      {RefusalClass::UsageError, 2, false, "UsageError"},
                      {RefusalClass::GuardRetryByWaiting, 3, true, "GuardRetryByWaiting"},
                      {RefusalClass::GuardNeedsAction, 3, false, "GuardNeedsAction"},
                      {RefusalClass::Timeout, 3, true, "Timeout"},
                      {RefusalClass::Internal, 4, false, "Internal"}};
  for (const auto& r : rows) {
    EXPECT_EQ(refusal_class_exit_code(r.c), r.exit) << r.name;
    EXPECT_EQ(refusal_class_name(r.c), r.name);
    const Refusal refusal = Refusal::make("E-X", r.c, "m");
    EXPECT_EQ(EnvelopeError::from_refusal(refusal).retryable, r.retryable) << r.name;
  }
}

TEST(Refusal, MakeLogsAndDisplaysCodeAndMessageOnly) {
  // The capture has to exist before make runs, because the log line is written while the refusal
  // is being built.
  log::LogCapture capture("debug");
  Refusal r = Refusal::make("E-CONFIG", RefusalClass::GuardNeedsAction, "bad key")
                  .with_remedy("first")
                  .with_remedy("fix quorvel.toml as described, then rerun");
  EXPECT_TRUE(capture.contains("refusal built code=\"E-CONFIG\" class=\"GuardNeedsAction\"")) << capture.text();
  EXPECT_EQ(r.display(), "E-CONFIG: bad key");
  // A second with_remedy replaces the first; remedies are not collected.
  EXPECT_EQ(r.remedy, "fix quorvel.toml as described, then rerun");
  EXPECT_FALSE(r.requires_human);
  EXPECT_EQ(r.exit_code(), 3);
}

TEST(EnvelopeError, WireFormNullRemedyAndRequiresHumanOnlyWhenTrue) {
  const auto plain = EnvelopeError::from_refusal(Refusal::make("E-ACK-REFUSED", RefusalClass::GuardNeedsAction, "m"));
  EXPECT_EQ(dump_compact(plain.to_json()), R"({"code":"E-ACK-REFUSED","message":"m","remedy":null,"retryable":false})");
  // The retryable flag follows from the class and requires_human from the builder call, so one
  // error can carry both. When set, requires_human comes last.
  const auto human = EnvelopeError::from_refusal(
      Refusal::make("E-LEASE-HELD", RefusalClass::GuardRetryByWaiting, "m").with_remedy("ask").with_requires_human());
  EXPECT_EQ(dump_compact(human.to_json()),
            R"({"code":"E-LEASE-HELD","message":"m","remedy":"ask","retryable":true,"requires_human":true})");
  // An error built without a refusal has no class to derive a flag from, and comes out as not
  // retryable with a null remedy.
  EXPECT_EQ(dump_compact(EnvelopeError::of("E-USAGE", "u").to_json()),
            R"({"code":"E-USAGE","message":"u","remedy":null,"retryable":false})");
}

TEST(Envelope, FailureEnvelopeWritesEveryKey) {
  log::LogCapture capture("debug");
  // The message here already begins with its code. It is written as given, so the code shows up in
  // both fields.
  const Envelope e = failure_envelope(EnvelopeError::from_refusal(
      Refusal::make("E-ACK-DETACHED", RefusalClass::GuardNeedsAction,
                    "E-ACK-DETACHED: HEAD is detached; check out a branch before acking")
          .with_remedy("git switch <branch>")));
  EXPECT_TRUE(capture.contains("failure envelope built code=\"E-ACK-DETACHED\""));
  // The verb and already keys come ahead of the envelope's own keys, and the line ends in a single
  // line feed.
  EXPECT_EQ(render_envelope_line("ack", false, e),
            R"({"verb":"ack","already":false,"ok":false,"data":null,"findings":[],"warnings":[],)"
            R"("error":{"code":"E-ACK-DETACHED","message":"E-ACK-DETACHED: HEAD is detached; check out a branch )"
            R"(before acking","remedy":"git switch <branch>","retryable":false},"schema_version":1})"
            "\n");
}

TEST(Envelope, SuccessKeepsDataKeyOrderAndRecords) {
  Envelope e;
  e.ok = true;
  nlohmann::json generic = {{"zeta", 1}, {"alpha", 2}};  // a generic document: byte order
  // The plain json object has already sorted its keys, so converting it to ordered_json keeps
  // alpha before zeta, not the order written above.
  e.data = nlohmann::ordered_json(generic);
  // Fields not named here, such as slug, file and line, are still printed, as null, so a record
  // has the same keys whichever are set.
  e.findings.push_back(FindingRecord{.rule = "CI001", .severity = "warning", .message = "m", .fingerprint = "00"});
  e.warnings = {"careful"};
  EXPECT_EQ(dump_compact(e.to_json()),
            R"({"ok":true,"data":{"alpha":2,"zeta":1},"findings":[{"rule":"CI001","slug":null,"severity":"warning",)"
            R"("file":null,"line":null,"column":null,"message":"m","fingerprint":"00","fix":null,"required":null}],)"
            R"("warnings":["careful"],"error":null,"schema_version":1})");
}

TEST(Envelope, FailedGateKeepsOkTrueWithDataAndNoFindings) {
  // A failed gate is reported through warnings alone: ok stays true and error stays null, so a
  // reader looking only at those two would not notice it.
  const Envelope e = gate_failed_envelope(nlohmann::ordered_json{{"schema", "tolv.sibling/1"}}, {"gate failed"});
  EXPECT_EQ(dump_compact(e.to_json()),
            R"({"ok":true,"data":{"schema":"tolv.sibling/1"},"findings":[],"warnings":["gate failed"],)"
            R"("error":null,"schema_version":1})");
}

TEST(Envelope, DumpReplacesInvalidUtf8InsteadOfThrowing) {
  Envelope e;
  // The byte 0xff can never occur in valid UTF-8. The dump puts U+FFFD, the bytes ef bf bd, in its
  // place, and the rest of the line survives.
  e.warnings = {"bad \xff byte"};
  std::string line;
  EXPECT_NO_THROW(line = render_envelope_line("check", false, e));
  EXPECT_NE(line.find("bad \xef\xbf\xbd byte"), std::string::npos) << line;
}

TEST(EnvelopeSchema, MatchesTheGoldenFile) {
  std::ifstream in(std::string(TOLV_DIAGNOSTICS_TEST_DIR) + "/golden/envelope_schema.json");
  // An assertion that ends the test, since parsing the empty text of an unopened file would throw.
  ASSERT_TRUE(in.good());
  std::stringstream golden;
  golden << in.rdbuf();
  // Comparing parsed values first shows a difference in content apart from one in layout. The text
  // comparison after it also fixes the two-space indent and one final line feed, so the golden
  // file must be saved that way.
  EXPECT_EQ(envelope_schema(), nlohmann::json::parse(golden.str()));
  // Printed keys come in byte order.
  EXPECT_EQ(envelope_schema().dump(2) + "\n", golden.str());
}

TEST(EnvelopeSchema, DataIsUnconstrainedAndErrorIsOptional) {
  const nlohmann::json schema = envelope_schema();
  // With a description and no type, the data member accepts any JSON value.
  EXPECT_EQ(schema["properties"]["data"], (nlohmann::json{{"description", "Verb-specific payload."}}));
  // Arrays compare element by element, so the order of the names matters as well. Neither data nor
  // error is listed, so a document may omit both.
  EXPECT_EQ(schema["required"], nlohmann::json({"ok", "findings", "warnings", "schema_version"}));
  EXPECT_EQ(schema["$defs"].size(), 3u);
  EXPECT_FALSE(schema["$defs"]["FindingRecord"].contains("title"));
}

}  // namespace
}  // namespace tolv::diagnostics
