/*
 * Tests the JSON document built from a finished check run: findings, suppressed findings, rule
 * rows, exceptions, invocation and bindings. The tests fill a CheckRun by hand, without running a
 * check, then build the document and compare its fields. Findings carry only a file id and byte
 * offsets, so the builder reads the files under run.root to work out lines and columns; what lies
 * on disk when document() is called therefore matters. The last test covers the printable variant,
 * which can hand over the bindings as stored text beside a JSON value.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvel/check/sibling.hpp"
#include "support/temp_dir.hpp"
#include "tolv/check/pipeline.hpp"
#include "tolv/config/compute.hpp"
#include "tolv/log/receiver.hpp"

namespace quorvel::check {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tolv::rules::Finding;
using tolv::rules::RequiredReason;
using tolv::rules::Severity;

// The rule id must parse, because the result is dereferenced unchecked; it need not be registered,
// which the ZZZ999 case relies on. The finding gets no span here, so it has no position.
Finding make(std::string_view rule, std::string message, Severity severity = Severity::Error) {
  Finding f{*tolv::rules::parse_rule_id(rule), std::move(message)};
  f.severity = severity;
  return f;
}

// The offsets are a half-open byte range, as in 0 to 2 for the first two bytes of a file.
Finding at(std::string_view rule, tolv::text::FileId file, std::uint32_t start, std::uint32_t end,
           std::string message = "m") {
  Finding f = make(rule, std::move(message));
  f.span = tolv::text::Span{file, tolv::text::TextRange(start, end)};
  return f;
}

// The keys as the value holds them: parse output into `ordered_json` to see its order.
template <class Json>
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// Holds one temporary directory and one run rooted in it. The constructor gives the run an empty
// model view; a test that needs exceptions replaces it, since the view is held as const.
class Sibling : public ::testing::Test {
 protected:
  Sibling() {
    run.root = dir.path();
    run.model_view = std::make_shared<const ModelView>();
  }

  // Interns the path whether or not a file is written. With nullopt nothing is created, so a test
  // can leave the path absent or put a FIFO or a link there afterwards.
  tolv::text::FileId file(std::string_view path, std::optional<std::string_view> content) {
    if (content) dir.write(path, *content);
    return run.engine.file_table.intern_file(path);
  }

  json document() { return build_sibling_document(run); }

  tolv::testing::TempDir dir;
  CheckRun run;
};

TEST_F(Sibling, FindingObjectsTakeTheirPositionsFromEachFilesCurrentContentReadOnce) {
  const auto a = file("src/a.rs", "fn a() {}\n\nfn b() {}\n");
  const auto bad = file("src/bad.rs", "\xff\nx");
  const auto gone = file("src/gone.rs", std::nullopt);
  const auto fifo = file("src/fifo.rs", std::nullopt);
  // The src directory exists by now because src/a.rs was written first. Opening a FIFO that has no
  // writer would normally block, so the builder has to turn it down without waiting on it.
  ASSERT_EQ(::mkfifo((dir.path() / "src/fifo.rs").c_str(), 0600), 0);
  const auto link = file("src/link.rs", std::nullopt);
  // The link leads to a readable file and still has to give no position, which shows that the
  // target's content is not used in its place.
  fs::create_symlink(dir.path() / "src/a.rs", dir.path() / "src/link.rs");
  const auto big = file("src/big.rs", std::string(64, 'x'));
  // src/a.rs has 21 bytes and fits under this cap; src/big.rs has 64 and does not.
  run.size_cap = 32;
  run.engine.findings = {at("SYS001", a, 0, 2), at("SYS001", a, 11, 13), at("SYS001", bad, 4, 5),
                         at("SYS001", gone, 3, 7), at("SYS001", fifo, 0, 1), at("SYS001", link, 0, 1),
                         at("SYS001", big, 0, 1)};
  // The suppressed finding points at src/a.rs too, so that file is needed by three spans while it
  // may be read only once.
  run.engine.suppressed = {{at("SYS002", a, 0, 1), "x"}};

  // The capture must exist before the document is built, since the log lines counted at the end
  // are written during the build.
  tolv::log::LogCapture capture("debug");
  const json doc = document();
  const json& findings = doc["findings"];
  ASSERT_EQ(findings.size(), 7u);
  EXPECT_EQ(keys_of(findings[0]),
            (std::vector<std::string>{"anchor", "column", "entity", "file", "fingerprint", "fix", "line", "maybe",
                                      "message", "polarity", "range", "reason", "remedy", "required", "rule",
                                      "severity", "slug", "subjects_examined"}));
  const auto position = [&](std::size_t i) {
    return std::make_tuple(findings[i]["file"], findings[i]["line"], findings[i]["column"]);
  };
  EXPECT_EQ(position(0), std::make_tuple(json("src/a.rs"), json(1), json(1)));
  EXPECT_EQ(position(1), std::make_tuple(json("src/a.rs"), json(3), json(1)));
  // The invalid byte reads as U+FFFD, three bytes, and the span's offsets are kept.
  EXPECT_EQ(position(2), std::make_tuple(json("src/bad.rs"), json(2), json(1)));
  // Offsets refer to the decoded text: the replacement character takes 0 to 2, the line feed 3 and
  // x 4. In the raw bytes x would be at 2.
  EXPECT_EQ(findings[2]["range"], (json{{"end", 5}, {"start", 4}}));
  // These are the absent file, the FIFO, the link and the oversized file, in that order. File,
  // line and column are null together, while the byte range survives, as the next check on the
  // absent file shows.
  for (std::size_t i = 3; i < 7; ++i) {
    EXPECT_EQ(position(i), std::make_tuple(json(nullptr), json(nullptr), json(nullptr))) << i;
  }
  EXPECT_EQ(findings[3]["range"], (json{{"end", 7}, {"start", 3}}));
  EXPECT_EQ(doc["suppressed"][0]["finding"]["line"], 1);
  // Two files were readable; each was read and registered once.
  std::size_t registered = 0;
  for (std::size_t at = capture.text().find("source registered"); at != std::string::npos;
       at = capture.text().find("source registered", at + 1)) {
    ++registered;
  }
  EXPECT_EQ(registered, 2u) << capture.text();
}

// The reason of an unresolved finding comes from its required object if it has one, else from a
// [sys-unresolved/...] tag at the start of the message, else it is "fidelity". The findings are
// pushed in case order, so index i of the document belongs to case i.
TEST_F(Sibling, ReasonsRequiredObjectsAndUnregisteredRules) {
  struct Case {
    Finding finding;
    json reason;
  };
  const auto unresolved = [](std::string message, std::optional<RequiredReason> required = std::nullopt) {
    Finding f = make("SYS003", std::move(message), Severity::Unresolved);
    f.required = std::move(required);
    return f;
  };
  // This finding has both a tag and a required object that would give a reason, but its severity
  // is Error, so the reason must be null. Reasons belong to unresolved findings only.
  Finding decided = make("SYS003", "[sys-unresolved/vacuous] x", Severity::Error);
  decided.required = RequiredReason::zero_subjects("SYS003");
  const std::vector<Case> cases = {
      {unresolved("x", RequiredReason::sibling_missing("nerl")), "incompatible"},
      {unresolved("x", RequiredReason::annotation_required("C", true)), "annotation-required"},
      {unresolved("x", RequiredReason::zero_subjects("SYS003")), "vacuous"},
      {unresolved("x", RequiredReason::evaluation_failed("SYS003", "e")), "evaluation-failed"},
      {unresolved("x", RequiredReason::tool_failed("tool:t")), "tool-failed"},
      {unresolved("[sys-unresolved/may-only-owner] owned twice"), "may-only-owner"},
      {unresolved("plain"), "fidelity"},
      {decided, nullptr},
  };
  for (const Case& c : cases) run.engine.findings.push_back(c.finding);
  // The id parses but the registry does not know it, so the slug is null and the polarity falls
  // back to "P+". It also has no span and no subject count, which gives null positions and a count
  // of 0.
  run.engine.findings.push_back(make("ZZZ999", "unregistered"));
  run.engine.subjects_examined = {{"SYS003", 4}};
  const json doc = document();
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(doc["findings"][i]["reason"], cases[i].reason) << i;
  EXPECT_EQ(doc["findings"][1]["required"].dump(),
            R"({"code":"C","kind":"annotation_required","public_surface":true})");
  EXPECT_EQ(doc["findings"][6]["required"], nullptr);
  EXPECT_EQ(doc["findings"][0]["subjects_examined"], 4);
  EXPECT_EQ(doc["findings"][0]["slug"], tolv::rules::RuleRegistry::global().lookup("SYS003")->slug);
  const json& unknown = doc["findings"].back();
  EXPECT_EQ(unknown["slug"], nullptr);
  EXPECT_EQ(unknown["polarity"], "P+");
  EXPECT_EQ(unknown["subjects_examined"], 0);
  EXPECT_EQ(unknown["file"], nullptr);
  EXPECT_EQ(unknown["range"], nullptr);
  EXPECT_EQ(unknown["maybe"], json::array());
}

// A rule gets a row from its subject count, not from its findings. SYS009 has a finding but no
// count, and SYS005 has a count of 0 and is marked not applicable, so neither has a row; MDL001
// has 2 subjects and no findings and still has one.
TEST_F(Sibling, RuleRowsSkipNotApplicableAndSubjectlessRulesAndExceptionsCountDistinctKeys) {
  const auto a = file("src/a.rs", "fn a() {}\n");
  Finding open = at("SYS001", a, 0, 1, "open");
  open.severity = Severity::Unresolved;
  run.engine.findings = {at("SYS001", a, 0, 1), open, make("SYS009", "no subjects"), make("SYS005", "vacuous")};
  run.engine.subjects_examined = {{"SYS001", 3}, {"SYS005", 0}, {"MDL001", 2}};
  run.not_applicable = {{"SYS005", "no flows"}};
  const Finding twice = at("SYS001", a, 2, 3, "twice");
  // The same finding is suppressed twice, and a third one has a key that is missing from
  // run.suppressions. The rule row counts 3 suppressions, the exception counts 1 distinct key, and
  // the third entry prints an empty exception id.
  run.engine.suppressed = {{twice, "ignored"}, {twice, "ignored"}, {at("SYS001", a, 5, 6, "unknown"), "ignored"}};
  // Maps a finding's identity key to the id of the exception that covers it; the id has to equal
  // that of a view exception for the count to reach it.
  run.suppressions = {{tolv::check::finding_identity_key(twice, run.engine.file_table), "00000000000000aa"}};
  ModelView view;
  ViewException with_ticket;
  with_ticket.id = "00000000000000aa";
  with_ticket.kind = "defer";
  with_ticket.rule = "SYS001";
  with_ticket.file = "design/model.qvrl";
  with_ticket.line = 4;
  with_ticket.ticket = "T-1";
  ViewException plain = with_ticket;
  plain.id = "00000000000000bb";
  plain.kind = "accept";
  plain.ticket.reset();
  plain.until = "2030-01-01";
  view.exceptions = {with_ticket, plain};
  run.model_view = std::make_shared<const ModelView>(view);

  const json doc = document();
  // Rows come in rule id order. The unresolved finding is counted in both columns, so SYS001 shows
  // 2 findings of which 1 is unresolved.
  const json rule_rows = {
      {{"findings", 0}, {"polarity", "P+"}, {"rule", "MDL001"}, {"subjects_examined", 2}, {"suppressed", 0},
       {"unresolved", 0}},
      {{"findings", 2}, {"polarity", tolv::rules::polarity_text(tolv::rules::RuleRegistry::global().lookup("SYS001")->polarity)},
       {"rule", "SYS001"}, {"subjects_examined", 3}, {"suppressed", 3}, {"unresolved", 1}},
  };
  EXPECT_EQ(doc["rules"], rule_rows);
  EXPECT_EQ(doc["suppressed"][0]["exception"], "00000000000000aa");
  EXPECT_EQ(doc["suppressed"][2]["exception"], "");
  ASSERT_EQ(doc["exceptions"].size(), 2u);
  EXPECT_EQ(doc["exceptions"][0],
            (json{{"because", ""}, {"exit_state", "unresolved_exit"}, {"file", "design/model.qvrl"},
                  {"id", "00000000000000aa"}, {"kind", "defer"}, {"line", 4}, {"on", ""}, {"rule", "SYS001"},
                  {"status", nullptr}, {"suppresses", 1}, {"ticket", "T-1"}, {"until", nullptr}}));
  EXPECT_EQ(doc["exceptions"][1]["exit_state"], "evaluated");
  EXPECT_EQ(doc["exceptions"][1]["suppresses"], 0);
  EXPECT_EQ(doc["exceptions"][1]["until"], "2030-01-01");
  // The separate exceptions builder must give the same rows as the whole document.
  EXPECT_EQ(json(exceptions_json(run)), doc["exceptions"]);
}

// Starts with an untouched run to pin the defaults, then sets config_present, base and
// ticket_scope and checks what changes.
TEST_F(Sibling, TopLevelKeysInByteOrderWithPacksOnlyForAConfigurationFile) {
  const std::vector<std::string> without = {"bindings",   "compute",        "compute_digest", "entities",
                                            "exceptions", "fidelity",       "findings",       "invocation",
                                            "product",    "product_version", "rules",         "schema_version",
                                            "suppressed", "timing"};
  const std::string plain = document().dump();
  // The text is parsed into ordered_json because plain json sorts its keys, which would hide a
  // wrong order in the output.
  EXPECT_EQ(keys_of(nlohmann::ordered_json::parse(plain)), without);
  const json doc = json::parse(plain);
  EXPECT_EQ(doc["invocation"], (json{{"base", nullptr}, {"root", "."}, {"ticket_scope", nullptr}, {"verb", "check"}}));
  EXPECT_EQ(doc["schema_version"], "tolv.sibling/1");
  EXPECT_EQ(doc["product"], "quorvel");
  EXPECT_EQ(doc["product_version"], "0.532.0");
  EXPECT_EQ(doc["compute_digest"], run.compute.digest());
  EXPECT_EQ(doc["findings"], json::array());
  EXPECT_EQ(doc["timing"], (json{{"elapsed_ms", 0}}));

  run.config_present = true;
  run.base = "main";
  run.ticket_scope = std::vector<std::string>{"a", "b"};
  const json with = document();
  std::vector<std::string> keys = without;
  // Index 8 is "product", so the two pack keys land between "invocation" and "product", where byte
  // order puts them.
  keys.insert(keys.begin() + 8, {"packs", "packs_digest"});
  EXPECT_EQ(keys_of(nlohmann::ordered_json::parse(with.dump())), keys);
  EXPECT_EQ(with["packs"], json::array());
  // With no packs the digest is taken over "[]", the printed form of the empty array, and not over
  // an empty text.
  EXPECT_EQ(with["packs_digest"], tolv::config::blake3_text_digest("[]"));
  EXPECT_EQ(with["packs_digest"].get<std::string>().rfind("blake3:", 0), 0u);
  EXPECT_EQ(with["invocation"]["base"], "main");
  EXPECT_EQ(with["invocation"]["ticket_scope"], (json{"a", "b"}));
}

// Unread rows in printed form print from their stored text, with the document's text
// unchanged; rows in any other form, or rows already read, are values as before.
TEST_F(Sibling, UnreadRowsInPrintedFormPrintFromTheirStoredText) {
  struct Case {
    std::string rows;
    bool from_text;
  } cases[] = {
      {R"([{"a":1,"b":"x\u0001"},{"c":[]}])", true},
      {R"([{"b":1,"a":2}])", false},
      {R"([ {"a":1} ])", false},
      {R"([{"a":"\u0041"}])", false},
  };
  for (const Case& c : cases) {
    const std::string prefix = R"({"bindings":)";
    const std::string text = prefix + c.rows + "}";
    // The two offsets bound the rows inside the payload. The prefix has 12 bytes and the first
    // case's rows have 32, so its range runs from 12 to 44. Assigning new rows for each case also
    // keeps one case from affecting the next.
    run.bindings = BindingRows::in_payload(std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()),
                                           prefix.size(), prefix.size() + c.rows.size(), 1);
    // This builds the full document before the printable one, so the first case also shows that
    // doing so does not make the rows count as read.
    const std::string whole = document().dump();
    const PrintableSiblingDocument printable = build_printable_sibling_document(run);
    // A non-null owner is the sign that bindings_text is in use; a caller that sees null finds the
    // rows in the value as usual.
    EXPECT_EQ(printable.bindings_owner != nullptr, c.from_text) << c.rows;
    if (!c.from_text) {
      EXPECT_EQ(printable.value.dump(), whole) << c.rows;
      continue;
    }
    EXPECT_EQ(printable.bindings_text, c.rows);
    EXPECT_TRUE(printable.value["bindings"].is_null());
    std::string spliced = printable.value.dump();
    const std::string placeholder = R"("bindings":null)";
    // Puts the stored rows where the null stands. "bindings" is the first key in byte order, so
    // the first match of the placeholder is the top-level one.
    spliced.replace(spliced.find(placeholder), placeholder.size(), R"("bindings":)" + c.rows);
    EXPECT_EQ(spliced, whole);
  }
  // Rows given as values have no stored text behind them, so they stay in the document even though
  // they would print in the same form.
  run.bindings = BindingRows(std::vector<json>{json{{"a", 1}}});
  const PrintableSiblingDocument read = build_printable_sibling_document(run);
  EXPECT_EQ(read.bindings_owner, nullptr);
  EXPECT_EQ(read.value["bindings"], (json{{{"a", 1}}}));
}

}  // namespace
}  // namespace quorvel::check
