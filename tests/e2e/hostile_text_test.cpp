// Text from a hostile repository through the binary: names that would start lines of
// their own or reorder a log line, secrets in a tool stage's arguments, and a
// configuration file that links to a file outside the repository.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tolv::testing::ProgramRun;

ProgramRun quorvel_in(const fs::path& dir, const std::vector<std::string>& args,
                      std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
  tolv::testing::RunOptions options;
  options.cwd = dir;
  options.env = {{"NERL_LOG", std::nullopt}, {"NO_COLOR", std::nullopt}};
  options.env.insert(options.env.end(), env.begin(), env.end());
  return tolv::testing::run_quorvel(args, options);
}

// Whether some line of `text` starts with `start`.
bool has_line_starting(const std::string& text, const std::string& start) {
  std::size_t at = 0;
  while (at <= text.size()) {
    if (text.compare(at, start.size(), start) == 0) return true;
    const std::size_t lf = text.find('\n', at);
    if (lf == std::string::npos) return false;
    at = lf + 1;
  }
  return false;
}

// A file named with a line feed, over the size cap so that READ001 names it in the
// report, and a model file named with one, which doctor lists.
class ForgedNames : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.write("quorvel.toml", "[check]\nsize_cap = 64\ntelemetry = false\n");
    dir.write("nl\nforged.txt", std::string(100, 'x'));
    dir.write("design/nl\nforged.qvrl", "quorvel = \"2\";\n");
  }
  tolv::testing::TempDir dir;
};

TEST_F(ForgedNames, ALineFeedInANameStartsNoLineOfTheCheckReport) {
  const ProgramRun text = quorvel_in(dir.path(), {"--text", "check"});
  const std::string shown = text.out + text.err;
  for (const char* name : {"nl\\u{a}forged.txt", "design/nl\\u{a}forged.qvrl"}) {
    EXPECT_NE(shown.find(name), std::string::npos) << shown;
  }
  EXPECT_FALSE(has_line_starting(shown, "forged.")) << shown;

  // JSON keeps the name as it is, escaped only by the encoder.
  const ProgramRun as_json = quorvel_in(dir.path(), {"--json", "check"});
  const json doc = json::parse(as_json.out);
  bool named = false;
  for (const json& finding : doc["data"]["findings"]) named |= finding["file"] == "design/nl\nforged.qvrl";
  EXPECT_TRUE(named) << as_json.out;
  EXPECT_EQ(as_json.out.find("\\u{a}"), std::string::npos) << as_json.out;
}

TEST_F(ForgedNames, ALineFeedInANameStartsNoLineOfTheDoctorView) {
  const ProgramRun text = quorvel_in(dir.path(), {"--text", "doctor"});
  EXPECT_EQ(text.exit_code, 0) << text.err;
  EXPECT_NE(text.out.find("path: design/nl\\u{a}forged.qvrl\n"), std::string::npos) << text.out;
  EXPECT_FALSE(has_line_starting(text.out, "forged.qvrl")) << text.out;

  const json doc = json::parse(quorvel_in(dir.path(), {"--json", "doctor"}).out);
  EXPECT_EQ(doc["data"]["model"][0]["path"], "design/nl\nforged.qvrl");
}

TEST_F(ForgedNames, ALineFeedInANameStartsNoLineOfTheFmtFailure) {
  dir.write("design/nl\nforged.qvrl", "quorvel = \"2\";\nmodule   shop;\n");
  const ProgramRun text = quorvel_in(dir.path(), {"--text", "fmt", "--check"});
  EXPECT_EQ(text.exit_code, 1) << text.err;
  EXPECT_NE(text.err.find("not checkable: design/nl\\u{a}forged.qvrl\n"), std::string::npos) << text.err;
  EXPECT_FALSE(has_line_starting(text.err, "forged.")) << text.err;
}

TEST(HostileLogText, BidiAndZeroWidthCharactersAreEscapedInTextLogLines) {
  const tolv::testing::TempDir dir;
  dir.write("quorvel.toml", "[check]\nsize_cap = 64\ntelemetry = false\n");
  dir.write("a\xE2\x80\xAE" "b\xE2\x80\x8B" ".txt", std::string(100, 'x'));
  const ProgramRun run = quorvel_in(dir.path(), {"--text", "-v", "check"});
  EXPECT_NE(run.err.find("path=\"a\\u{202e}b\\u{200b}.txt\""), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("\xE2\x80\xAE"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("\xE2\x80\x8B"), std::string::npos) << run.err;
}

// A stage whose version probe passes and whose run fails: its TOOL001 message and the
// warning that carries it show the command line, with every secret masked.
TEST(HostileToolStage, SecretArgumentsAreMaskedInFindingsAndLogs) {
  const tolv::testing::TempDir bin;
  const fs::path tool = bin.write("qv-fake-lint", "#!/bin/sh\nif [ \"$1\" = -version ]; then echo 1.6.0; exit 0; fi\nexit 2\n");
  ::chmod(tool.c_str(), 0755);
  const std::string gh = "ghp_" + std::string(36, 'Z');
  const tolv::testing::TempDir dir;
  dir.write("quorvel.toml",
            "[check]\ntelemetry = false\n\n[[check.tool]]\nname = \"lint\"\ncommand = \"qv-fake-lint\"\n"
            "parser = \"actionlint-json\"\nargs = [\"--token=abc123\", \"--password\", \"hunter2\", \"" +
                gh + "\", \"https://u:p@h/x\"]\n");
  const char* path = std::getenv("PATH");
  const std::vector<std::pair<std::string, std::optional<std::string>>> env = {
      {"PATH", bin.path().string() + ":" + (path == nullptr ? "" : path)}};

  const ProgramRun as_json = quorvel_in(dir.path(), {"--json", "check"}, env);
  const json doc = json::parse(as_json.out);
  std::string message;
  for (const json& finding : doc["data"]["findings"]) {
    if (finding["rule"] == "TOOL001") message = finding["message"];
  }
  EXPECT_EQ(message,
            "tool stage `lint` exited abnormally: command `qv-fake-lint --token=[REDACTED] --password [REDACTED] "
            "[REDACTED] https://[REDACTED]@h/x`; status: exit 2; stderr: (empty)")
      << as_json.out;

  const ProgramRun text = quorvel_in(dir.path(), {"--text", "-vv", "check"}, env);
  EXPECT_NE(text.err.find("tolv_check::tools: tool stage failed to produce evidence stage=\"lint\" message=\"" +
                          message + "\""),
            std::string::npos)
      << text.err;
  for (const std::string& secret : {std::string("abc123"), std::string("hunter2"), gh, std::string("u:p@")}) {
    EXPECT_EQ((as_json.out + as_json.err).find(secret), std::string::npos) << secret;
    EXPECT_EQ((text.out + text.err).find(secret), std::string::npos) << secret << "\n" << text.err;
  }
}

// `quorvel.toml` links to a file outside the repository that does not parse: the excerpt
// under the E-CONFIG error shows its line with the key masked, and the caret under it.
TEST(HostileConfig, AnExcerptOfALinkedFileIsRedacted) {
  const tolv::testing::TempDir outside;
  const std::string key = "AKIAIOSFODNN7EXAMPL3";
  const fs::path target = outside.write("credentials", "[default]\naws_access_key_id = " + key + "\n");
  const tolv::testing::TempDir dir;
  fs::create_symlink(target, dir.path() / "quorvel.toml");

  const ProgramRun as_json = quorvel_in(dir.path(), {"--json", "check"});
  EXPECT_EQ(as_json.exit_code, 3) << as_json.out;
  const json doc = json::parse(as_json.out);
  EXPECT_EQ(doc["error"]["code"], "E-CONFIG");
  const std::string message = doc["error"]["message"];
  const std::string excerpt = "\n 2 | aws_access_key_id = [REDACTED]\n   | " + std::string(20, ' ') + "^";
  EXPECT_NE(message.find(excerpt), std::string::npos) << message;

  const ProgramRun text = quorvel_in(dir.path(), {"--text", "check"});
  EXPECT_NE(text.err.find(" 2 | aws_access_key_id = [REDACTED]\n"), std::string::npos) << text.err;
  EXPECT_EQ((as_json.out + as_json.err + text.out + text.err).find(key), std::string::npos);
}

}  // namespace
