/*
 * Checks the conversions between what a verb's handler produces and what the command line reports.
 * On the success side, to_verb_result turns a typed record into JSON through its to_json overload
 * and carries warnings, rows and the already flag along; a failure goes through it unchanged. On
 * the error side, config_failure and check_error_failure turn library errors into a VerbFailure,
 * whose exit code and error body are compared with tables. The small record types exist only to
 * drive the conversion.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "quorvel/app/failure.hpp"
#include "quorvel/app/verb_run.hpp"

namespace quorvel::app {
namespace {

using tolv::cli::VerbFailure;

struct Inner {
  std::string zeta = "z";
  std::string alpha = "a";
};
void to_json(nlohmann::json& j, const Inner& v) {
  // Declaration order on purpose: the output must not keep it.
  j = nlohmann::ordered_json{{"zeta", v.zeta}, {"alpha", v.alpha}};
}

struct Outer {
  Inner inner;
  std::string text;
};
// The keys are deliberately unsorted at this level too, and the inner record goes through its own
// to_json. "_first" must come out first because the underscore (0x5F) sorts before lowercase
// letters.
void to_json(nlohmann::json& j, const Outer& v) {
  j = nlohmann::ordered_json{{"text", v.text}, {"inner", nlohmann::json(v.inner)}, {"_first", 1}};
}

TEST(VerbRun, DataKeysComeInByteOrderAtEveryDepthAndTheRestPassesThrough) {
  // The empty braces leave inner with its member defaults, "z" and "a".
  VerbReply<Outer> reply{Outer{{}, "t"}};
  reply.warnings = {"w"};
  reply.rows = std::vector<std::string>{"row"};
  reply.already = true;
  auto result = to_verb_result<Outer>(std::move(reply));
  ASSERT_TRUE(result);
  // dump() without an indent adds no spaces, so the literal fixes both key order and layout.
  EXPECT_EQ(result->data.dump(), R"({"_first":1,"inner":{"alpha":"a","zeta":"z"},"text":"t"})");
  EXPECT_EQ(result->warnings, std::vector<std::string>{"w"});
  EXPECT_EQ(result->rows, std::vector<std::string>{"row"});
  EXPECT_TRUE(result->already);
}

struct Unconvertible {};
// Throws during the conversion, so to_verb_result has to catch it and return an error; otherwise
// the exception would escape into the test.
void to_json(nlohmann::json&, const Unconvertible&) {
  throw nlohmann::json::other_error::create(501, "record not convertible", nullptr);
}

TEST(VerbRun, AnUnconvertibleRecordIsAnInternalFailureAndFailuresPassUnchanged) {
  auto bad = to_verb_result<Unconvertible>(VerbReply<Unconvertible>{});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().exit_code(), 4u);
  // A substring search, because the library puts its own prefix with the exception name and id
  // before the text.
  EXPECT_NE(bad.error().display().find("record not convertible"), std::string::npos);

  HandlerResult<Outer> refused = tolv::base::fail(VerbFailure::usage("no such flow"));
  auto passed = to_verb_result<Outer>(std::move(refused));
  ASSERT_FALSE(passed);
  EXPECT_EQ(passed.error().exit_code(), 2u);
  // Compared with a freshly built failure, since the first one was moved from.
  EXPECT_EQ(passed.error().display(), VerbFailure::usage("no such flow").display());
}

TEST(ConfigFailure, EveryConfigErrorIsTheSameRefusalWithItsOwnText) {
  using tolv::config::ConfigError;
  // Only the message varies between the rows. An unknown key gets the "did you mean" part only
  // when a suggestion is given; nullopt drops it along with the semicolon.
  const std::vector<std::pair<ConfigError, std::string>> cases = {
      {ConfigError::io("/r/quorvel.toml", "permission denied"), "cannot access /r/quorvel.toml: permission denied"},
      {ConfigError::parse("/r/quorvel.toml", "bad"), "cannot parse /r/quorvel.toml: bad"},
      {ConfigError::unknown_key("check", "fail-on", "fail_on"),
       "unknown key `fail-on` in [check]; did you mean `fail_on`?"},
      {ConfigError::unknown_key("check", "zzz", std::nullopt), "unknown key `zzz` in [check]"},
      {ConfigError::invalid("perf", "expected a table"), "invalid [perf]: expected a table"},
  };
  for (const auto& [error, message] : cases) {
    const VerbFailure failure = config_failure(error);
    EXPECT_EQ(failure.exit_code(), 3u) << message;
    const auto body = failure.error_body();
    EXPECT_EQ(body.code, "E-CONFIG");
    EXPECT_EQ(body.message, message);
    EXPECT_EQ(body.remedy, std::optional<std::string>("fix quorvel.toml as described, then rerun"));
    EXPECT_FALSE(body.retryable);
  }
}

TEST(CheckErrorFailure, EachKindMapsToItsFailureCodeAndExit) {
  using tolv::check::CheckError;
  struct Case {
    CheckError error;
    std::uint32_t exit;
    std::string code;
    std::string message;
  };
  // Each layer puts its own code in front of the text it receives, so a bad glob reads
  // E-CHECK-WALK, then E-WALK-GLOB, then the detail. The leading space in " foo" must survive into
  // the message. A wrapped config error keeps the plain text it has in the test above.
  const std::vector<Case> cases = {
      {CheckError::config(tolv::config::ConfigError::unknown_key("check", "fail-on", "fail_on")), 3, "E-CONFIG",
       "unknown key `fail-on` in [check]; did you mean `fail_on`?"},
      {CheckError::unknown_family(" foo"), 2, "E-USAGE", "E-CHECK-ONLY: ` foo` is neither a rule family nor a rule id"},
      {CheckError::walk(tolv::walk::WalkError{"[", "unclosed"}), 4, "E-INTERNAL",
       "E-CHECK-WALK: E-WALK-GLOB: invalid exclude glob `[`: unclosed"},
      {CheckError::lock("E-LOCK-IO: gone"), 4, "E-INTERNAL", "E-CHECK-LOCK: E-LOCK-IO: gone"},
  };
  for (const Case& c : cases) {
    const VerbFailure failure = check_error_failure(c.error);
    EXPECT_EQ(failure.exit_code(), c.exit) << c.message;
    const auto body = failure.error_body();
    EXPECT_EQ(body.code, c.code);
    EXPECT_EQ(body.message, c.message);
    // Only the config case offers a remedy; the usage and internal failures must leave it unset.
    EXPECT_EQ(body.remedy.has_value(), c.code == "E-CONFIG");
  }
}

}  // namespace
}  // namespace quorvel::app
