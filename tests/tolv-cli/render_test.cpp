/*
 * Checks how the outcome of a verb becomes stdout text, stderr text and an exit code. A VerbOutput
 * goes through render_success and a VerbFailure through render_failure, and each comes out as a
 * one-line JSON document or as plain text. Mostly whole strings are compared, so key order,
 * spacing and the closing line feed are fixed here too. Large raw texts take a second route, in
 * which RenderedParts and OutputText hold pieces by shared ownership and write them to a
 * descriptor. Plain text must also show terminal escapes as visible characters.
 */
#include "tolv/cli/render.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <limits>
#include <memory>
#include <thread>

#include "tolv/log/receiver.hpp"
#include "tolv/rules/id.hpp"

namespace {

using nlohmann::json;
using tolv::diagnostics::Refusal;
using tolv::diagnostics::RefusalClass;
using tolv::cli::VerbFailure;
using tolv::cli::VerbOutput;

// Sets only the data and the already flag; findings, warnings, rows and raw members keep their
// defaults unless a test fills them in.
VerbOutput output(json data, bool already = false) {
  VerbOutput out;
  out.data = std::move(data);
  out.already = already;
  return out;
}

TEST(RenderSuccess, JsonIsOneLineWithShellKeysFirstAndIgnoresQuiet) {
  // The keys go in as b, a and come out as a, b because json sorts them. The line feed inside the
  // value must leave as the two characters \n, or the document would no longer be one line.
  VerbOutput out = output(json{{"b", 1}, {"a", "x\ny"}}, true);
  out.warnings = {"careful"};
  const auto r = tolv::cli::render_success("exceptions.list", out, /*json=*/true, /*quiet=*/true, true);
  EXPECT_EQ(r.out,
            "{\"verb\":\"exceptions.list\",\"already\":true,\"ok\":true,\"data\":{\"a\":\"x\\ny\",\"b\":1},"
            "\"findings\":[],\"warnings\":[\"careful\"],\"error\":null,\"schema_version\":1}\n");
  EXPECT_EQ(r.err, "");
  // A warning does not change the exit code of a success.
  EXPECT_EQ(r.exit_code, 0u);
}

// The data is printed straight from the sorted value; the text must equal the envelope's
// own serialisation of the same value, escapes, number kinds and nesting included.
TEST(RenderSuccess, JsonDataPrintsAsTheEnvelopeWouldPrintIt) {
  json data = json::parse(R"({"z":[1,-2,2.5,true,null,{}],"a":{"y":[],"b":{"c":"t\u0001"}},"10":"é"})");
  // Neither string is valid UTF-8: 0xff never occurs in it, and 0xc3 is a lead byte with nothing
  // after it. A strict dump would throw here, so printing has to substitute U+FFFD in keys as well
  // as in values.
  data["bad\xff"] = "v\xc3";
  // 18446744073709551615 does not fit a signed 64-bit integer, so it must be printed through the
  // unsigned kind.
  data["big"] = std::numeric_limits<std::uint64_t>::max();
  tolv::diagnostics::Envelope envelope;
  envelope.ok = true;
  // An ordered_json keeps insertion order. Filled from a sorted json it receives the keys already
  // sorted, so both routes print them in the same order.
  envelope.data = nlohmann::ordered_json(data);
  envelope.warnings = {"w"};
  const std::string expected = tolv::cli::serialize_envelope(envelope, "v", false);
  VerbOutput out = output(data);
  out.warnings = {"w"};
  EXPECT_EQ(tolv::cli::render_success("v", out, true, false, true).out, expected);
  // A failed gate prints the same document as a success; its summary "s" appears nowhere in the
  // JSON.
  const auto failure = VerbFailure::gate_failed(data, "s", {"w"});
  EXPECT_EQ(tolv::cli::render_failure("v", failure, true).out, expected);
  // The comparisons above only show that the routes agree. This one fixes what they agree on: each
  // broken byte becomes EF BF BD, the UTF-8 form of U+FFFD.
  EXPECT_NE(expected.find("\"bad\xef\xbf\xbd\":\"v\xef\xbf\xbd\""), std::string::npos) << expected;
}

// A raw member prints its text in its placeholder's place: as it stands when it is in
// printed form, read and printed again when not, null when it does not read.
TEST(RenderSuccess, RawMembersPrintTheirTextInPlaceOfTheirPlaceholders) {
  struct Case {
    std::string text;
    std::string printed;
  } cases[] = {
      {R"([{"a":1},"x"])", R"([{"a":1},"x"])"},
      {R"([ {"b":1, "a":"\u0041"} ])", R"([{"a":"A","b":1}])"},
      {"[1,", "null"},
  };
  for (const Case& c : cases) {
    // The member takes the text together with a shared pointer to it, so the text can outlive this
    // scope. The printed flag is left at its default, so the caller makes no promise about the
    // text's form.
    auto text = std::make_shared<const std::string>(c.text);
    std::vector<tolv::cli::RawDataMember> raw{{"rows", *text, text}};
    // The null under "rows" marks the place of the raw text. Neighbours on both sides show that
    // the splice keeps the sorted position and the commas.
    VerbOutput out = output(json{{"a", 1}, {"rows", nullptr}, {"z", 2}});
    out.raw_members = raw;
    const std::string expected =
        "{\"verb\":\"v\",\"already\":false,\"ok\":true,\"data\":{\"a\":1,\"rows\":" + c.printed +
        ",\"z\":2},\"findings\":[],\"warnings\":[],\"error\":null,\"schema_version\":1}\n";
    EXPECT_EQ(tolv::cli::render_success("v", out, true, false, true).out, expected) << c.text;
    const auto failure = VerbFailure::gate_failed(out.data, "s", {}, raw);
    EXPECT_EQ(tolv::cli::render_failure("v", failure, true).out, expected) << c.text;
  }
}

// A printed raw text is written from its owner: the parts hold the owner after the verb's
// output is gone, and joining them gives the document the other path prints.
TEST(RenderParts, PrintedRawTextsStayInTheirOwnersUntilWritten) {
  // Builds [0,1,...,99999]: 488890 digits, 99999 commas and 2 brackets make 588891 bytes, big
  // enough that holding it by reference matters.
  std::string rows = "[";
  for (int i = 0; i < 100000; ++i) rows += (i == 0 ? "" : ",") + std::to_string(i);
  rows += "]";
  const std::string expected = "{\"verb\":\"v\",\"already\":false,\"ok\":true,\"data\":{\"a\":1,\"rows\":" + rows +
                               ",\"z\":{\"k\":[]}},\"findings\":[],\"warnings\":[\"w\"],\"error\":null,"
                               "\"schema_version\":1}\n";
  for (const bool gate : {false, true}) {
    auto text = std::make_shared<const std::string>(rows);
    // A weak pointer sees whether the text is still alive without keeping it alive itself.
    const std::weak_ptr<const std::string> watch = text;
    std::vector<tolv::cli::RawDataMember> raw{{"rows", *text, text, /*printed=*/true}};
    // From here on the member in raw is what keeps the string alive, so the later checks on watch
    // tell who holds it.
    text.reset();
    std::optional<tolv::cli::RenderedParts> parts;
    {
      // The inner scope ends the life of out, and of failure in the gate case, before the parts
      // are looked at. Anything in the parts that pointed into them without a share of ownership
      // would dangle.
      VerbOutput out = output(json{{"a", 1}, {"rows", nullptr}, {"z", {{"k", json::array()}}}});
      out.warnings = {"w"};
      out.raw_members = std::move(raw);
      if (gate) {
        const auto failure = VerbFailure::gate_failed(out.data, "s", out.warnings, out.raw_members);
        parts = tolv::cli::render_failure_parts("v", failure, true);
      } else {
        parts = tolv::cli::render_success_parts("v", std::move(out), true, false, true);
      }
    }
    // Still alive although every local holder is gone, so the parts have a share in the owner and
    // did not just copy the characters.
    EXPECT_FALSE(watch.expired()) << gate;
    EXPECT_EQ(parts->out.size(), expected.size()) << gate;
    EXPECT_EQ(parts->out.str(), expected) << gate;
    // The failed gate prints the same text as the success, so the exit code is what tells the two
    // apart.
    EXPECT_EQ(parts->joined().exit_code, gate ? 1u : 0u);
    parts.reset();
    // Once the parts are gone nothing may still hold the text; a live pointer here would mean a
    // leaked share.
    EXPECT_TRUE(watch.expired()) << gate;
  }
}

// Reads until read returns 0, which on a pipe happens only after every write end is closed, or
// until it fails. A caller that leaves its write end open waits here forever.
std::string drain(int fd) {
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  return out;
}

// Pieces go out in order, spliced texts at their places (also first, last, empty and
// side by side), across more than a pipe holds at once.
TEST(OutputText, WritesEveryPieceInOrder) {
  // The pieces add up to 400018 bytes, 300003 of them in this one text. That is far above the
  // usual 64 KiB of a Linux pipe, so write_to has to carry on after the pipe has filled up.
  const auto big = std::make_shared<const std::string>(std::string(300000, 'x') + "end");
  const auto small = std::make_shared<const std::string>("<s>");
  tolv::cli::OutputText text;
  text.splice(*small, small);
  text += "head,";
  text.splice(*big, big);
  // An empty piece without an owner must add nothing and must not end the writing early.
  text.splice("", nullptr);
  text.splice(*small, small);
  text += ',';
  text += std::string(100000, 'y');
  text.splice(*small, small);
  const std::string expected = "<s>head," + *big + "<s>," + std::string(100000, 'y') + "<s>";
  EXPECT_EQ(text.str(), expected);
  EXPECT_EQ(text.size(), expected.size());

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string received;
  // The reader needs its own thread: with nobody reading, write_to would block for good once the
  // pipe is full.
  std::thread reader([&] { received = drain(fds[0]); });
  const auto failed = text.write_to(fds[1]);
  ::close(fds[1]);
  // The write end is closed before the join, since drain returns only at end of file. The join
  // must come before received is read, because the other thread writes to it.
  reader.join();
  ::close(fds[0]);
  EXPECT_EQ(failed, std::nullopt);
  EXPECT_EQ(received, expected);
}

TEST(OutputText, AWriteToAReaderThatWentAwayGivesItsReason) {
  // By default, writing to a pipe without a reader kills the process with SIGPIPE. With the signal
  // ignored the write fails with EPIPE instead, whose system message is "Broken pipe". The old
  // handler is put back for the tests that follow.
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  tolv::cli::OutputText text("x");
  const auto failed = text.write_to(fds[1]);
  ::close(fds[1]);
  std::signal(SIGPIPE, previous);
  EXPECT_EQ(failed, std::optional<std::string>("Broken pipe"));
}

TEST(RenderSuccess, TextViewIsAnOutlineInKeyOrder) {
  // Strings print without quotes and null prints as none. A scalar list item follows its dash on
  // the same line, while a list or object item leaves the dash alone and goes two spaces deeper.
  // An empty object leaves just its key. Data that is not a container takes one indented line.
  struct Case {
    json data;
    bool already;
    const char* text;
  } cases[] = {
      {json{{"b", 1}, {"a", {{"x", nullptr}}}}, false, "v: ok\n  a:\n    x: none\n  b: 1\n"},
      {json("done"), true, "v: ok (already)\n  done\n"},
      {json{{"list", {1, json::array({true}), {{"k", 0.5}}}}, {"empty", json::object()}}, false,
       "v: ok\n  empty:\n  list:\n    - 1\n    -\n      - true\n    -\n      k: 0.5\n"},
      {json(nullptr), false, "v: ok\n  none\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tolv::cli::render_success("v", output(c.data, c.already), false, false, true).out, c.text);
  }
}

TEST(RenderSuccess, RowsReplaceTheHeaderAndDataAndWarningsFollow) {
  VerbOutput out = output(json{{"ignored", 1}});
  // An empty list of rows is not the same as no rows: it still suppresses the "v: ok" header and
  // the data, leaving only the warnings.
  out.rows = std::vector<std::string>{};
  out.warnings = {"w1", "w2"};
  EXPECT_EQ(tolv::cli::render_success("v", out, false, false, true).out, "warning: w1\nwarning: w2\n");
  out.rows = std::vector<std::string>{"row one"};
  EXPECT_EQ(tolv::cli::render_success("v", out, false, false, true).out,
            "row one\nwarning: w1\nwarning: w2\n");
}

TEST(RenderSuccess, QuietTextPrintsNothing) {
  VerbOutput out = output(json{{"a", 1}});
  // Quiet drops the warnings along with the data, and they do not move to stderr either.
  out.warnings = {"w"};
  const auto r = tolv::cli::render_success("v", out, false, true, true);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

TEST(RenderSuccess, RepositoryTextCannotDriveTheTerminal) {
  VerbOutput out = output(json{{"path\x1b[2J", "msg\x1b]0;x\x07 \xE2\x80\xAE"}});
  out.warnings = {"bad\rline"};
  EXPECT_EQ(tolv::cli::render_success("v", out, false, false, true).out,
            "v: ok\n  path\\u{1b}[2J: msg\\u{1b}]0;x\\u{7} \\u{202e}\nwarning: bad\\u{d}line\n");
}

// A key, a value, a row or a warning fills one line of the view: a line feed in one (a
// model file named with one, say) is escaped and starts no line of its own. The same
// names in JSON stay as they are.
TEST(RenderSuccess, OutsideTextCannotStartALineOfTheTextView) {
  // Each value imitates the layout of the view: a forged second file name, a split key, and a root
  // whose second line is indented like an entry of its own.
  VerbOutput out = output(json{{"model", json::array({json{{"path", "design/nl\nforged.qvrl"}}})},
                               {"k\ney", "v"},
                               {"root", "/r/x\n  languages:"}});
  out.warnings = {"design/nl\nforged.qvrl: cannot read"};
  EXPECT_EQ(tolv::cli::render_success("doctor", out, false, false, true).out,
            "doctor: ok\n  k\\u{a}ey: v\n  model:\n    -\n      path: design/nl\\u{a}forged.qvrl\n"
            "  root: /r/x\\u{a}  languages:\nwarning: design/nl\\u{a}forged.qvrl: cannot read\n");
  out.rows = std::vector<std::string>{"a\nb"};
  EXPECT_EQ(tolv::cli::render_success("doctor", out, false, false, true).out,
            "a\\u{a}b\nwarning: design/nl\\u{a}forged.qvrl: cannot read\n");
  // The rows set above play no part in JSON, which still carries the data. Parsing the document
  // gives back real line feeds, since JSON's own escaping already keeps them off the output line.
  const auto as_json = json::parse(tolv::cli::render_success("doctor", out, true, false, true).out);
  EXPECT_EQ(as_json["data"]["model"][0]["path"], "design/nl\nforged.qvrl");
  EXPECT_EQ(as_json["warnings"][0], "design/nl\nforged.qvrl: cannot read");
}

// Makes a finding whose span names file 7, an id that the renderer is given no source for, so no
// path or line can be found. The id must parse, as the result is dereferenced unchecked.
tolv::rules::Finding finding_at_unknown_file(std::string message) {
  tolv::rules::Finding f{*tolv::rules::parse_rule_id("ZZZ900"), std::move(message)};
  f.span = tolv::text::Span{tolv::text::FileId{7}, tolv::text::TextRange(tolv::text::TextSize(0), tolv::text::TextSize(1))};
  f.severity = tolv::rules::Severity::Warn;
  return f;
}

TEST(RenderSuccess, FindingsBecomeRecordsWithoutLocationInJsonAndAReportInText) {
  // The capture has to exist before the rendering, or the warning about the unresolved span would
  // go unrecorded.
  tolv::log::LogCapture capture("warn");
  VerbOutput out = output(json{{"a", 1}});
  out.findings = {finding_at_unknown_file("slow \x1b[2J")};
  const auto as_json = tolv::cli::render_success("v", out, true, false, true);
  const auto doc = json::parse(as_json.out);
  ASSERT_EQ(doc["findings"].size(), 1u);
  EXPECT_EQ(doc["findings"][0]["rule"], "ZZZ900");
  EXPECT_EQ(doc["findings"][0]["severity"], "warning");
  // A location that cannot be found gives null fields instead of dropping the finding.
  EXPECT_EQ(doc["findings"][0]["file"], nullptr);
  EXPECT_EQ(doc["findings"][0]["line"], nullptr);
  EXPECT_TRUE(capture.contains("span did not resolve to a line")) << capture.text();

  const auto as_text = tolv::cli::render_success("v", out, false, false, /*no_color=*/true);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(as_text.out.rfind("v: ok\n  a: 1\n\n(no location)\n", 0), 0u) << as_text.out;
  // Without colour there may be no escape byte at all, which also covers the one inside the
  // finding's message.
  EXPECT_EQ(as_text.out.find('\x1b'), std::string::npos) << as_text.out;
  EXPECT_NE(as_text.out.find("0 errors, 1 warnings, 0 advisory, 0 unresolved (0 required)\n"), std::string::npos);
  const auto coloured = tolv::cli::render_success("v", out, false, false, /*no_color=*/false);
  EXPECT_NE(coloured.out.find("\x1b["), std::string::npos);
}

TEST(RenderFailure, ExitCodesAndErrorBodiesFollowTheFailure) {
  // The refusal's class decides the exit code and the retryable flag: Timeout gives 3 and true,
  // GuardNeedsAction 3 and false, DomainNegative 1 and false.
  Refusal timeout = Refusal::make("E-TOOL-TIMEOUT", RefusalClass::Timeout, "took too long");
  Refusal human = Refusal::make("E-CONFIG", RefusalClass::GuardNeedsAction, "bad knob");
  human.with_remedy("fix quorvel.toml as described, then rerun");
  // The requires_human key appears in the JSON only when this is set; the other cases must print
  // no such key, not a false one.
  human.requires_human = true;
  struct Case {
    VerbFailure failure;
    unsigned exit;
    const char* error_json;
  } cases[] = {
      {VerbFailure::refused(timeout), 3,
       R"({"code":"E-TOOL-TIMEOUT","message":"took too long","remedy":null,"retryable":true})"},
      {VerbFailure::refused(human), 3,
       R"({"code":"E-CONFIG","message":"bad knob","remedy":"fix quorvel.toml as described, then rerun","retryable":false,"requires_human":true})"},
      {VerbFailure::refused(Refusal::make("E-NO", RefusalClass::DomainNegative, "no")), 1,
       R"({"code":"E-NO","message":"no","remedy":null,"retryable":false})"},
      {VerbFailure::usage("bad"), 2, R"({"code":"E-USAGE","message":"bad","remedy":null,"retryable":false})"},
      {VerbFailure::negative("nope"), 1,
       R"({"code":"E-NEGATIVE","message":"nope","remedy":null,"retryable":false})"},
      {VerbFailure::internal("boom"), 4,
       R"({"code":"E-INTERNAL","message":"boom","remedy":null,"retryable":false})"},
  };
  for (const auto& c : cases) {
    // Without a verb name the document still has its verb key, with null as the value.
    const auto r = tolv::cli::render_failure(std::nullopt, c.failure, true);
    EXPECT_EQ(r.exit_code, c.exit);
    EXPECT_EQ(r.out, std::string("{\"verb\":null,\"already\":false,\"ok\":false,\"data\":null,\"findings\":[],"
                                 "\"warnings\":[],\"error\":") +
                         c.error_json + ",\"schema_version\":1}\n");
    // With JSON asked for, the error travels inside the document on stdout, and stderr stays
    // empty.
    EXPECT_EQ(r.err, "");
  }
}

TEST(RenderFailure, TextGoesToStderrWithRemedyAndRequiresHumanLines) {
  Refusal human = Refusal::make("E-CONFIG", RefusalClass::GuardNeedsAction, "bad \x1b[31mknob");
  human.with_remedy("fix it");
  human.requires_human = true;
  const auto r = tolv::cli::render_failure("check", VerbFailure::refused(human), false);
  // Plain-text failures leave stdout empty, so a reader of the verb's output never takes an error
  // for data.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "error[E-CONFIG]: bad \\u{1b}[31mknob\n  remedy: fix it\n"
            "  requires_human: a person must do this; an agent must stop and tell the user\n");
  EXPECT_EQ(r.exit_code, 3u);
}

// A failure's message keeps the line breaks the program put in it (an excerpt under a
// parse error); its remedy is one line.
TEST(RenderFailure, MessageKeepsItsLineFeedsAndTheRemedyIsOneLine) {
  Refusal refusal = Refusal::make("E-CONFIG", RefusalClass::GuardNeedsAction,
                                  "cannot parse q.toml: line 1, column 5: bad\n 1 | x = =\n   |     ^");
  refusal.with_remedy("quorvel ack 'a\nb'");
  const auto r = tolv::cli::render_failure("check", VerbFailure::refused(refusal), false);
  EXPECT_EQ(r.err,
            "error[E-CONFIG]: cannot parse q.toml: line 1, column 5: bad\n 1 | x = =\n   |     ^\n"
            "  remedy: quorvel ack 'a\\u{a}b'\n");
}

TEST(RenderFailure, FailedGateKeepsItsDataInJsonAndIsANegativeInText) {
  const auto failure = VerbFailure::gate_failed(json{{"files", 2}}, "1 file(s) not formatted", {"w"});
  // A failed gate ran to its end, so ok is true and error is null; only exit code 1 says that it
  // did not pass.
  const auto as_json = tolv::cli::render_failure("fmt", failure, true);
  EXPECT_EQ(as_json.exit_code, 1u);
  EXPECT_EQ(as_json.out,
            "{\"verb\":\"fmt\",\"already\":false,\"ok\":true,\"data\":{\"files\":2},\"findings\":[],"
            "\"warnings\":[\"w\"],\"error\":null,\"schema_version\":1}\n");
  // The text form drops both the data and the warning "w", and reports the summary under the code
  // E-NEGATIVE.
  const auto as_text = tolv::cli::render_failure("fmt", failure, false);
  EXPECT_EQ(as_text.out, "");
  EXPECT_EQ(as_text.err, "error[E-NEGATIVE]: 1 file(s) not formatted\n");
  EXPECT_EQ(failure.display(), "gate failed: 1 file(s) not formatted");
}

TEST(VerbFailureDisplay, NamesTheVariant) {
  EXPECT_EQ(VerbFailure::usage("x").display(), "usage: x");
  EXPECT_EQ(VerbFailure::negative("x").display(), "negative: x");
  EXPECT_EQ(VerbFailure::internal("x").display(), "internal: x");
  // A refusal is prefixed with its own code, not with its class: even class Internal gives "E-A:
  // m".
  EXPECT_EQ(VerbFailure::refused(Refusal::make("E-A", RefusalClass::Internal, "m")).display(), "E-A: m");
}

TEST(UsageLines, PicksLinesStartingWithUsage) {
  // The carriage return before each line feed is stripped from the result. The parentheses around
  // the vector keep the macro from splitting its arguments at the comma.
  EXPECT_EQ(tolv::cli::usage_lines("error: x\r\n\r\nUsage: a b\r\nmore\nUsage: c\n"),
            (std::vector<std::string>{"Usage: a b", "Usage: c"}));
  EXPECT_TRUE(tolv::cli::usage_lines("nothing here").empty());
}

}  // namespace
