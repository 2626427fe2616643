#include "tolv/config/materialize.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/temp_dir.hpp"
#include "tolv/config/compute.hpp"

namespace {

namespace fs = std::filesystem;
using tolv::config::ComputeKnobs;
using tolv::config::ConfigError;
using tolv::config::KnobDescription;
using tolv::config::materialize_config;
using tolv::config::TableDescription;
using tolv::testing::TempDir;

KnobDescription knob(std::string key, std::string description, std::string default_toml,
                     bool materialize = true) {
  KnobDescription k;
  k.key = std::move(key);
  k.description = std::move(description);
  k.default_toml = std::move(default_toml);
  k.schema = nlohmann::json::object();
  k.materialize = materialize;
  return k;
}

TableDescription table(std::string name, std::vector<KnobDescription> knobs,
                       bool materialize = true) {
  TableDescription t;
  t.name = std::move(name);
  t.knobs = std::move(knobs);
  t.materialize = materialize;
  return t;
}

// Two knobs to write and one that is never written.
TableDescription alpha() {
  return table("alpha", {knob("one", "First knob.", "1"), knob("two", "Second\n\nknob.", "[\"x\"]"),
                         knob("never", "Not written.", "false", false)});
}

const char* const kComputeBlock =
    "[compute]\n"
    "# How an unannotated public signature is treated (`warn-unresolved` or `required`).\n"
    "public_signatures = \"warn-unresolved\"\n"
    "# How an undeclared effect is treated.\n"
    "effects = \"warn-unresolved\"\n"
    "# How a dynamic call is treated.\n"
    "dynamic_calls = \"warn-unresolved\"\n"
    "# The macro and template expansion step budget.\n"
    "expansion_steps = 1000\n"
    "# How an unnormalizable construct is treated.\n"
    "normalization = \"warn-unresolved\"\n"
    "# How a notebook with an undeclared cell order is treated.\n"
    "notebook_order = \"warn-unresolved\"\n";

class Materialize : public ::testing::Test {
 protected:
  fs::path file() const { return dir_.path() / "quorvel.toml"; }
  std::string read() const { return dir_.read("quorvel.toml"); }
  // Writes `before`, materialises `tables` and returns the file's new text.
  std::string run(std::string_view before, const std::vector<TableDescription>& tables) {
    dir_.write("quorvel.toml", before);
    auto r = materialize_config(dir_.path(), "quorvel", tables);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().display());
    return read();
  }
  ConfigError failure(std::string_view before, const std::vector<TableDescription>& tables) {
    dir_.write("quorvel.toml", before);
    auto r = materialize_config(dir_.path(), "quorvel", tables);
    EXPECT_FALSE(r.has_value());
    EXPECT_EQ(read(), before) << "a failure leaves the file untouched";
    return r ? ConfigError{} : r.error();
  }
  TempDir dir_;
};

TEST_F(Materialize, CreatesTheFileWithTheComputeTableAndReloadsToDefaults) {
  auto r = materialize_config(dir_.path(), "quorvel", {ComputeKnobs::describe()});
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_TRUE(r->created);
  EXPECT_EQ(r->path, file());
  EXPECT_EQ(r->added,
            (std::vector<std::string>{"compute.public_signatures", "compute.effects",
                                      "compute.dynamic_calls", "compute.expansion_steps",
                                      "compute.normalization", "compute.notebook_order"}));
  EXPECT_EQ(read(), kComputeBlock);
  auto loaded = tolv::config::load_compute(dir_.path(), "quorvel");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->knobs, ComputeKnobs{});
}

TEST_F(Materialize, RerunOnItsOwnOutputWritesNothing) {
  ASSERT_TRUE(materialize_config(dir_.path(), "quorvel", {ComputeKnobs::describe()}));
  struct stat before {};
  ASSERT_EQ(::stat(file().c_str(), &before), 0);
  auto r = materialize_config(dir_.path(), "quorvel", {ComputeKnobs::describe()});
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->added.empty());
  EXPECT_FALSE(r->created);
  struct stat after {};
  ASSERT_EQ(::stat(file().c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino) << "the file was replaced";
}

TEST_F(Materialize, NothingToAddCreatesNoFile) {
  auto r = materialize_config(dir_.path(), "quorvel",
                              {table("alpha", {knob("never", "", "1", false)}),
                               table("skipped", {knob("k", "", "1")}, false)});
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->added.empty());
  EXPECT_FALSE(r->created);
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(Materialize, EmptyExistingFileGetsTheTablesButIsNotCreated) {
  dir_.write("quorvel.toml", "");
  auto r = materialize_config(dir_.path(), "quorvel", {alpha()});
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->created);
  EXPECT_EQ(r->added, (std::vector<std::string>{"alpha.one", "alpha.two"}));
  EXPECT_EQ(read(), "[alpha]\n# First knob.\none = 1\n# Second\n#\n# knob.\ntwo = [\"x\"]\n");
}

TEST_F(Materialize, MissingKeysFollowTheTablesLastKeyValueLine) {
  const std::string before =
      "# project settings\n"
      "[alpha]   # the alpha table\n"
      "two = [\n"
      "  \"a\",  # first\n"
      "  \"b\",\n"
      "]\n"
      "\n"
      "# leads into beta\n"
      "[beta]\n"
      "k=1\n";
  EXPECT_EQ(run(before, {alpha()}),
            "# project settings\n"
            "[alpha]   # the alpha table\n"
            "two = [\n"
            "  \"a\",  # first\n"
            "  \"b\",\n"
            "]\n"
            "# First knob.\n"
            "one = 1\n"
            "\n"
            "# leads into beta\n"
            "[beta]\n"
            "k=1\n");
}

TEST_F(Materialize, KeysOfAnEmptySectionFollowItsHeader) {
  EXPECT_EQ(run("[alpha]\n# comment\n\n[beta]\n", {table("alpha", {knob("one", "", "1")})}),
            "[alpha]\none = 1\n# comment\n\n[beta]\n");
}

TEST_F(Materialize, NewTablesFollowTheExistingOnesBeforeTrailingComments) {
  const std::string before =
      "top = \"\"\"\n[alpha]\n\"\"\"\n"
      "[beta]\n"
      "k = 1 # note\n"
      "\n"
      "# trailing\n";
  EXPECT_EQ(run(before, {alpha(), table("gamma", {knob("g", "", "\"x\"")})}),
            "top = \"\"\"\n[alpha]\n\"\"\"\n"
            "[beta]\n"
            "k = 1 # note\n"
            "\n[alpha]\n# First knob.\none = 1\n# Second\n#\n# knob.\ntwo = [\"x\"]\n"
            "\n[gamma]\ng = \"x\"\n"
            "\n"
            "# trailing\n");
}

TEST_F(Materialize, KeysForTheLastTableComeBeforeNewTablesAtTheSameSpot) {
  EXPECT_EQ(run("[zeta]\nz = 1", {alpha(), table("zeta", {knob("y", "", "2")})}),
            "[zeta]\nz = 1\ny = 2\n"
            "\n[alpha]\n# First knob.\none = 1\n# Second\n#\n# knob.\ntwo = [\"x\"]\n");
}

TEST_F(Materialize, CrlfFilesGetCrlfInsertions) {
  EXPECT_EQ(run("[alpha]\r\none = 5\r\n", {alpha()}),
            "[alpha]\r\none = 5\r\n# Second\r\n#\r\n# knob.\r\ntwo = [\"x\"]\r\n");
}

TEST_F(Materialize, TableMadeOfDottedKeysGetsDottedKeys) {
  const std::string out = run("alpha.one = 2\nother = 1\n", {alpha()});
  EXPECT_EQ(out, "alpha.one = 2\n# Second\n#\n# knob.\nalpha.two = [\"x\"]\nother = 1\n");
}

TEST_F(Materialize, TableKnownOnlyThroughANestedHeaderGetsItsOwnHeader) {
  const std::string out = run("[alpha.inner]\nx = 1\n", {table("alpha", {knob("one", "", "1")})});
  EXPECT_EQ(out, "[alpha.inner]\nx = 1\n\n[alpha]\none = 1\n");
}

TEST_F(Materialize, DottedTableNamesWriteTheFullHeader) {
  EXPECT_EQ(run("", {table("a.b", {knob("k", "", "1")}), table("a.c", {knob("k", "", "2")})}),
            "[a.b]\nk = 1\n\n[a.c]\nk = 2\n");
}

TEST_F(Materialize, ValuesThatLookLikeHeadersOrCommentsDoNotMisplaceKeys) {
  const char* const before[] = {
      R"([ "alpha" ]
z = 1
)",
      R"([alpha]
s = '''
[beta]
x = 1
'''
)",
      R"([alpha]
s = """
q \"""
[beta]\
"""""
)",
      R"([alpha]
d = 1979-05-27 07:32:00Z
f = nan
)",
      R"([alpha]
a = [ { x = "]" }, ["#"], # ]
  '[beta]' ] # c
)",
      R"([alpha]
"quoted.key" = 1
'lit' = "v\"q"
)",
  };
  for (const char* text : before) {
    EXPECT_EQ(run(text, {alpha()}),
              std::string(text) + "# First knob.\none = 1\n# Second\n#\n# knob.\ntwo = [\"x\"]\n")
        << text;
  }
  // A quoted key with an escape names the knob it spells.
  EXPECT_EQ(run("[alpha]\n\"tw\\u006f\" = 1\n", {alpha()}),
            "[alpha]\n\"tw\\u006f\" = 1\n# First knob.\none = 1\n");
}

TEST_F(Materialize, PresentKeysOfAnyTypeAreNeverChanged) {
  const std::string before = "[alpha]\none = \"not a number\"\ntwo = { x = 1 }\n";
  dir_.write("quorvel.toml", before);
  auto r = materialize_config(dir_.path(), "quorvel", {alpha()});
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->added.empty());
  EXPECT_EQ(read(), before);
}

TEST_F(Materialize, InlineTablesAndArraysOfTablesAreRefused) {
  for (const char* before : {"alpha = { one = 1 }\n", "[[alpha]]\none = 1\n", "alpha = 3\n"}) {
    auto error = failure(before, {alpha()});
    EXPECT_EQ(error.display(), "invalid [alpha]: `alpha` is not a table") << before;
  }
  auto error = failure("a = { b = { k = 1 } }\n", {table("a.b", {knob("x", "", "1")})});
  EXPECT_EQ(error.display(), "invalid [a.b]: `a` is not a table");
}

TEST_F(Materialize, RefusalOfALaterTableWritesNothingForEarlierOnes) {
  auto error = failure("zeta = 1\n", {alpha(), table("zeta", {knob("z", "", "1")})});
  EXPECT_EQ(error.display(), "invalid [zeta]: `zeta` is not a table");
}

TEST_F(Materialize, BadFilesAndBadDefaultsAreErrors) {
  EXPECT_EQ(failure("k = \"\xff\"\n", {alpha()}).kind, ConfigError::Kind::Io);
  EXPECT_EQ(failure("[alpha\n", {alpha()}).kind, ConfigError::Kind::Parse);
  auto error = failure("", {table("alpha", {knob("one", "", "[1,")})});
  EXPECT_EQ(error.kind, ConfigError::Kind::Invalid);
  EXPECT_EQ(error.display().rfind("invalid [alpha]: default of `one` is not valid TOML: ", 0), 0u)
      << error.display();
}

TEST_F(Materialize, ReplacementKeepsPermissionsAndLeavesNoTemporaryFile) {
  dir_.write("quorvel.toml", "[beta]\n");
  fs::permissions(file(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_TRUE(materialize_config(dir_.path(), "quorvel", {alpha()}));
  EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_.path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST_F(Materialize, FailedWriteIsAnIoError) {
  const fs::path missing = dir_.path() / "missing";
  auto r = materialize_config(missing, "quorvel", {alpha()});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(),
            "cannot access " + (missing / "quorvel.toml").string() + ": No such file or directory");
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(Materialize, LinkInsideTheRepositoryIsWrittenThroughAndOneOutsideRefused) {
  dir_.write("config/real.toml", "[beta]\n");
  fs::create_symlink("config/real.toml", file());
  ASSERT_TRUE(materialize_config(dir_.path(), "quorvel", {table("alpha", {knob("one", "", "1")})}));
  EXPECT_TRUE(fs::is_symlink(file()));
  EXPECT_EQ(dir_.read("config/real.toml"), "[beta]\n\n[alpha]\none = 1\n");

  TempDir outside;
  outside.write("elsewhere.toml", "[beta]\n");
  fs::remove(file());
  fs::create_symlink(outside.path() / "elsewhere.toml", file());
  auto r = materialize_config(dir_.path(), "quorvel", {alpha()});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ConfigError::Kind::Io);
  EXPECT_EQ(outside.read("elsewhere.toml"), "[beta]\n");
}

TEST(DescriptionComment, LinesBecomeHashLines) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"One line.", "# One line.\n"},
      {"a\n\nb", "# a\n#\n# b\n"},
      {"ends with a feed\n", "# ends with a feed\n"},
      {"crlf\r\nnext", "# crlf\n# next\n"},
  };
  for (const auto& [description, expected] : cases) {
    EXPECT_EQ(tolv::config::description_comment_lines(description), expected) << description;
  }
}

}  // namespace
