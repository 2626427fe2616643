#include "tolv/log/event.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "tolv/log/receiver.hpp"

namespace {

using tolv::log::Level;
using tolv::log::LogCapture;
using tolv::log::Span;

int g_evaluations = 0;
int counted() { return ++g_evaluations; }

TEST(Event, DisabledEventsNeverEvaluateTheirFields) {
  LogCapture capture("warn");
  g_evaluations = 0;
  TOLV_DEBUG("tolv_cli::cli", "verb registered", {"n", counted()});
  TOLV_WARN("tolv_cli::cli", "kept", {"n", counted()});
  EXPECT_EQ(g_evaluations, 1);
  EXPECT_FALSE(capture.contains("verb registered"));
  EXPECT_TRUE(capture.contains("kept n=1"));
}

TEST(Event, TextLineHasLevelTargetMessageAndQuotedFields) {
  LogCapture capture("trace");
  TOLV_INFO("tolv_cli::render", "writing stdout failed", {"error", "broken\npipe\x1b[31m"},
            {"count", 3u}, {"ok", false});
  const std::string& line = capture.text();
  EXPECT_NE(line.find("  INFO tolv_cli::render: writing stdout failed "
                      "error=\"broken\\npipe\\u{1b}[31m\" count=3 ok=false\n"),
            std::string::npos)
      << line;
  EXPECT_EQ(line.find('\x1b'), std::string::npos);
  EXPECT_EQ(line.back(), '\n');
  EXPECT_EQ(line.find('\n'), line.size() - 1);
}

// A right-to-left override or a zero-width space in a field would reorder or hide what
// the line shows: escaped like the controls. JSON lines keep them, escaped by the encoder.
TEST(Event, BidiAndZeroWidthCharactersAreEscapedInTextLines) {
  LogCapture capture("trace");
  TOLV_INFO("tolv_walk::walk", "entry", {"path", "a\xE2\x80\xAE" "b\xE2\x80\x8B" "c\xEF\xBB\xBF" "d\xE2\x81\xA6"});
  EXPECT_NE(capture.text().find("path=\"a\\u{202e}b\\u{200b}c\\u{feff}d\\u{2066}\""), std::string::npos)
      << capture.text();
}

TEST(Event, C1ControlsAreEscapedAndOtherTextIsKept) {
  LogCapture capture("trace");
  TOLV_INFO("tolv_walk::walk", "entry", {"path", "a\xC2\x9B" "31m\xC2\xA0\xC3\xA9\xC2"});
  EXPECT_NE(capture.text().find("path=\"a\\u{9b}31m\xC2\xA0\xC3\xA9\xC2\""), std::string::npos) << capture.text();
}

TEST(Span, EventsInsideCarryTheSpanAndItsClosingReportsBusyAndIdle) {
  LogCapture capture("info");
  {
    Span span(Level::Info, "tolv_cli::cli", "cli.verb", {{"verb", "exceptions.list"}});
    auto entered = span.enter();
    TOLV_INFO("quorvel::check", "inside");
  }
  TOLV_INFO("quorvel::check", "outside");
  std::istringstream lines(capture.text());
  std::string inside, close, outside;
  std::getline(lines, inside);
  std::getline(lines, close);
  std::getline(lines, outside);
  EXPECT_NE(inside.find("cli.verb{verb=\"exceptions.list\"}: quorvel::check: inside"),
            std::string::npos)
      << inside;
  EXPECT_NE(close.find("cli.verb{verb=\"exceptions.list\"}: tolv_cli::cli: close time.busy="),
            std::string::npos)
      << close;
  EXPECT_NE(close.find(" time.idle="), std::string::npos);
  EXPECT_NE(outside.find("INFO quorvel::check: outside"), std::string::npos) << outside;
}

TEST(Span, DisabledSpanLogsNothingAtAll) {
  LogCapture capture("warn");
  {
    Span span(Level::Info, "tolv_exec::runner", "exec.spawn", {{"program", "zizmor"}});
    auto entered = span.enter();
  }
  EXPECT_EQ(capture.text(), "");
}

TEST(Event, JsonLinesCarryFieldsTargetAndSpans) {
  LogCapture capture("debug", /*json=*/true);
  {
    Span span(Level::Info, "tolv_exec::runner", "exec.spawn", {{"program", "zizmor"}});
    auto entered = span.enter();
    TOLV_DEBUG("tolv_exec::runner", "child started", {"pid", 42});
  }
  std::istringstream lines(capture.text());
  std::string first, second;
  std::getline(lines, first);
  std::getline(lines, second);
  const auto event = nlohmann::json::parse(first);
  EXPECT_EQ(event["level"], "DEBUG");
  EXPECT_EQ(event["target"], "tolv_exec::runner");
  EXPECT_EQ(event["fields"]["message"], "child started");
  EXPECT_EQ(event["fields"]["pid"], 42);
  EXPECT_EQ(event["span"]["name"], "exec.spawn");
  EXPECT_EQ(event["spans"][0]["program"], "zizmor");
  const auto closing = nlohmann::json::parse(second);
  EXPECT_EQ(closing["fields"]["message"], "close");
  EXPECT_TRUE(closing["fields"].contains("time.busy"));
  EXPECT_TRUE(closing["fields"].contains("time.idle"));
}

}  // namespace
