// The doctor verb on real trees: configuration state, model rows and language rows.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace {

using nlohmann::json;

// Runs `doctor` in temporary directories and compares its JSON with expected rows. Each test
// writes its files first, then calls doctor_in, which runs the program there and returns the
// parsed output. A wrong exit code is recorded but does not stop the parse, and the runs expected
// to exit 3 must still print a JSON document, since their error fields are read from it.
json doctor_in(const tolv::testing::TempDir& dir, int want_exit = 0) {
  tolv::testing::RunOptions options;
  options.cwd = dir.path();
  options.env = {{"NERL_LOG", std::nullopt}, {"NO_COLOR", std::nullopt}};
  const auto run = tolv::testing::run_quorvel({"doctor"}, options);
  EXPECT_EQ(run.exit_code, want_exit) << run.out << run.err;
  return json::parse(run.out);
}

TEST(DoctorVerb, ConfigRowFollowsWhatLoads) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    bool present;
    std::string status_prefix;
    // Held as json so that a case can expect null, which a string could not express.
    json source;
    json enabled;
    bool unloaded;
  };
  // `present` follows quorvel.toml alone: the nerl.toml case expects false although its settings
  // are the source. In the bad compute case the [packs] table is valid, yet the enabled list is
  // expected empty and nothing counts as unloaded. The external case shows that packs can be
  // unloaded while the enabled list is empty.
  const std::vector<Case> cases = {
      {"no files", {}, false, "ok", "quorvel", json::array(), false},
      {"nerl.toml", {{"nerl.toml", "[compute]\n"}}, false, "ok", "nerl", json::array(), false},
      {"bad compute", {{"quorvel.toml", "[compute]\neffect = 1\n[packs]\nenabled = [\"p\"]\n"}}, true,
       "unknown key `effect` in [compute]", nullptr, json::array(), false},
      {"bad packs", {{"quorvel.toml", "[packs]\nlock = 1\n"}}, true, "invalid [packs]: ", nullptr,
       json::array(), false},
      {"packs enabled", {{"quorvel.toml", "[packs]\nenabled = [\"p\"]\n"}}, true, "ok", "quorvel",
       json({"p"}), true},
      {"only external", {{"quorvel.toml", "[[packs.external]]\nid = \"ext/a\"\nurl = \"u\"\ndigest = \"d\"\n"}},
       true, "ok", "quorvel", json::array(), true},
  };
  for (const Case& c : cases) {
    // A new directory for each case keeps one case's settings out of the next.
    const tolv::testing::TempDir dir;
    for (const auto& [path, text] : c.files) dir.write(path, text);
    const json doc = doctor_in(dir);
    const json& row = doc["data"]["config"];
    EXPECT_EQ(row["present"], c.present) << c.name;
    EXPECT_EQ(row["status"].get<std::string>().rfind(c.status_prefix, 0), 0u) << c.name << row.dump();
    EXPECT_EQ(row["compute_source"], c.source) << c.name;
    // A digest is expected exactly when there is a source, so a null source must come with no
    // digest string.
    EXPECT_EQ(row["compute_digest"].is_string(), c.source.is_string()) << c.name;
    EXPECT_EQ(row["packs_enabled"], c.enabled) << c.name;
    EXPECT_EQ(row["packs_unloaded"], c.unloaded) << c.name;
    EXPECT_EQ(doc["warnings"].size(), c.unloaded ? 1u : 0u) << c.name;
  }
}

TEST(DoctorVerb, ModelAndLanguageRowsAndNothingWritten) {
  const tolv::testing::TempDir dir;
  // The two backticks are the two holes expected below; the file still counts as parsed.
  dir.write("design/b.qvrl", "quorvel = \"2\";\nnode a { ` }\nnode b { ` }\n");
  dir.write("design/a.qvrl", "node a {}\n");
  // A hex escape takes in as many hex digits as follow it. The text can join directly here only
  // because "q" is not one.
  dir.write("design/c.qvrl", "\xEF\xBB\xBFquorvel = \"2\";\n");
  dir.write("src/lib.rs", "fn a() {}\n");
  dir.write("blob.bin", "\x01\x02");
  const json first = doctor_in(dir);
  const json& model = first["data"]["model"];
  ASSERT_EQ(model.size(), 3u);
  // Rows come in path order, not in the order of writing: b was written before a.
  EXPECT_EQ(model[0], json({{"holes", 0}, {"path", "design/a.qvrl"}, {"reason", "missing-version"}, {"status", "refused"}}));
  EXPECT_EQ(model[1], json({{"holes", 2}, {"path", "design/b.qvrl"}, {"reason", nullptr}, {"status", "parsed"}}));
  EXPECT_EQ(model[2]["status"], "opaque");
  std::vector<std::string> names;
  for (const json& row : first["data"]["languages"]) {
    names.push_back(row["language"]);
    EXPECT_EQ(row["capabilities"].size(), 5u);
  }
  // The order matters, since the assertions below pick rows by position: 0 is rust, 5 is qvrl and
  // 6 is opaque. Markdown and yaml have a row although the tree holds no such file.
  EXPECT_EQ(names, (std::vector<std::string>{"rust", "markdown", "yaml", "python", "csharp", "qvrl", "opaque"}));
  EXPECT_EQ(first["data"]["languages"][0]["files"], 1);
  // All three model files count as qvrl, even the refused one and the one whose model status is
  // opaque. That leaves only blob.bin for the opaque row.
  EXPECT_EQ(first["data"]["languages"][5]["files"], 3);
  EXPECT_EQ(first["data"]["languages"][6]["files"], 1);
  EXPECT_EQ(first["data"]["languages"][6]["fidelity"], "F0");
  EXPECT_EQ(first["data"]["root"], dir.path().string());
  // A second run must give an equal document, so the output can hold nothing that varies between
  // runs, such as a time.
  EXPECT_EQ(doctor_in(dir), first);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "quorvel.toml"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / ".quorvel"));
}

TEST(DoctorVerb, AnInvalidCheckTableIsAConfigRefusal) {
  const tolv::testing::TempDir dir;
  dir.write("quorvel.toml", "[check]\nfail_on = \"Warn\"\n");
  const json doc = doctor_in(dir, 3);
  EXPECT_EQ(doc["error"]["code"], "E-CONFIG");
  EXPECT_EQ(doc["data"], nullptr);
  // The walk reads [check] for its size cap, so a directory in place of the file is
  // already a refusal there.
  const tolv::testing::TempDir other;
  std::filesystem::create_directory(other.path() / "quorvel.toml");
  const json refused = doctor_in(other, 3);
  EXPECT_NE(refused["error"]["message"].get<std::string>().find("quorvel.toml: Is a directory"), std::string::npos);
}

}  // namespace
