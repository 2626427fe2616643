/*
 * Pins how the `[quorvel]` and `[packs]` tables of `quorvel.toml` are read, down to the exact
 * error texts. Each fixture writes a TOML text into its own temporary directory, then runs a
 * loader on that directory, so the loaders are tested through the file system and not on strings.
 * The remaining tests look at the table descriptions, whose knob order, default texts and
 * `materialize` flags are compared by position, and at the TOML form of an external pack, which
 * has to read back unchanged.
 */
#include "quorvel/check/config.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace {

using quorvel::check::ExternalPack;
using quorvel::check::ModelRootsConfig;
using quorvel::check::PacksConfig;
using tolv::testing::TempDir;

class QuorvelTable : public ::testing::Test {
 protected:
  // Expects the load to fail and returns the message. A gtest `ASSERT_*` can't be used in a
  // function that returns a value, so an unexpected success is recorded by `EXPECT_FALSE` and
  // yields an empty string, which then also fails the caller's comparison.
  std::string error_for(std::string_view text) {
    dir_.write("quorvel.toml", text);
    auto r = quorvel::check::load_model_roots_config(dir_.path());
    EXPECT_FALSE(r.has_value()) << text;
    return r ? std::string() : r.error().display();
  }
  // Counterpart of `error_for` for texts that must load. On failure it records the error text and
  // hands back a default config, so the caller's checks still run without touching an absent
  // value.
  ModelRootsConfig load(std::string_view text) {
    dir_.write("quorvel.toml", text);
    auto r = quorvel::check::load_model_roots_config(dir_.path());
    EXPECT_TRUE(r.has_value()) << text << (r ? "" : r.error().display());
    return r ? *r : ModelRootsConfig{};
  }
  // gtest builds a new fixture for each test, so every test starts in a directory without a
  // `quorvel.toml`; within one test a later write replaces the earlier text.
  TempDir dir_;
};

TEST_F(QuorvelTable, AbsentKeysTakeTheirDefaultsAndPresentOnesReplaceThemWhole) {
  // Has to run before the first `load`, because it covers the case where the file itself is
  // missing: that is a success with defaults, not an error.
  auto absent = quorvel::check::load_model_roots_config(dir_.path());
  ASSERT_TRUE(absent.has_value());
  EXPECT_EQ(absent->models, std::vector<std::string>{"design/model.qvrl"});
  EXPECT_TRUE(absent->modeled.empty());
  EXPECT_FALSE(absent->strict);
  EXPECT_EQ(absent->rename_min_tokens, 12u);

  auto strict_only = load("[quorvel]\nstrict = true\n");
  EXPECT_TRUE(strict_only.strict);
  EXPECT_EQ(strict_only.models, quorvel::check::default_models());

  // A present key replaces the default and is not merged with it: `models = []` leaves no root at
  // all, the repeated glob stays twice, and 0 is accepted as the lower end of the unsigned count.
  auto custom =
      load("[quorvel]\nmodels = []\nmodeled = [\"src/**\", \"src/**\"]\nrename_min_tokens = 0\n");
  EXPECT_TRUE(custom.models.empty()) << "an empty list adds no default root";
  EXPECT_EQ(custom.modeled, (std::vector<std::string>{"src/**", "src/**"}));
  EXPECT_EQ(custom.rename_min_tokens, 0u);
}

TEST_F(QuorvelTable, BadValuesAndUnknownKeysFailWithExactTexts) {
  // Two message shapes are pinned. A bad value gives "invalid [quorvel]: ", the reason, and then,
  // when a key is to blame, a line "in `key`" that ends in a newline. An unknown key gives a
  // single line without that newline, with a suggestion only when a known key is close: `model`,
  // `modele` and `Models` lead to `models`, while `x` gets none.
  const std::pair<const char*, const char*> cases[] = {
      {"quorvel = 1\n", "invalid [quorvel]: expected a table"},
      {"[quorvel]\nrename_min_tokens = -1\n",
       "invalid [quorvel]: invalid value: integer `-1`, expected u64\nin `rename_min_tokens`\n"},
      {"[quorvel]\nrename_min_tokens = 12.5\n",
       "invalid [quorvel]: invalid type: floating point `12.5`, expected u64\nin `rename_min_tokens`\n"},
      {"[quorvel]\nstrict = \"true\"\n",
       "invalid [quorvel]: invalid type: string \"true\", expected a boolean\nin `strict`\n"},
      {"[quorvel]\nmodels = \"design/model.qvrl\"\n",
       "invalid [quorvel]: invalid type: string \"design/model.qvrl\", expected a sequence\nin `models`\n"},
      {"[quorvel]\nmodels = [1]\n",
       "invalid [quorvel]: invalid type: integer `1`, expected a string\nin `models`\n"},
      {"[quorvel]\nstrict = 1\nmodels = 2\n",
       "invalid [quorvel]: invalid type: integer `2`, expected a sequence\nin `models`\n"},
      {"[quorvel]\nmodel = 1\n", "unknown key `model` in [quorvel]; did you mean `models`?"},
      {"[quorvel]\nmodele = 1\n", "unknown key `modele` in [quorvel]; did you mean `models`?"},
      {"[quorvel]\nModels = []\n", "unknown key `Models` in [quorvel]; did you mean `models`?"},
      {"[quorvel]\nx = 1\n", "unknown key `x` in [quorvel]"},
      {"[quorvel]\nzz = 1\nmodel = 1\n",
       "unknown key `model` in [quorvel]; did you mean `models`?"},
  };
  // One error is reported per load, and not by position in the text: with `strict = 1` before
  // `models = 2` the message is about `models`, and with `zz` before `model` it is about `model`.
  for (const auto& [text, message] : cases) EXPECT_EQ(error_for(text), message) << text;
}

TEST(QuorvelTableDescription, KnobsTextsDefaultsAndFlags) {
  auto d = ModelRootsConfig::describe();
  EXPECT_EQ(d.name, "quorvel");
  EXPECT_TRUE(d.materialize);
  ASSERT_EQ(d.knobs.size(), 4u);
  EXPECT_EQ(d.knobs[0].key, "models");
  EXPECT_EQ(d.knobs[0].default_toml, "[\"design/model.qvrl\"]");
  // One newline means two lines of description, which the materializer writes as two comment lines
  // above the key.
  EXPECT_EQ(std::count(d.knobs[0].description.begin(), d.knobs[0].description.end(), '\n'), 1);
  EXPECT_EQ(d.knobs[1].default_toml, "[]");
  EXPECT_EQ(d.knobs[2].default_toml, "false");
  EXPECT_EQ(d.knobs[3].default_toml, "12");
  std::vector<bool> written;
  for (const auto& k : d.knobs) written.push_back(k.materialize);
  // Only `models` is written out by the materializer; the other three knobs keep working through
  // their defaults without appearing in the file.
  EXPECT_EQ(written, (std::vector<bool>{true, false, false, false}));
}

class PacksTable : public ::testing::Test {
 protected:
  // Returns the result unopened, unlike the helper of the other fixture, because the callers here
  // check both values and errors.
  tolv::config::ConfigResult<PacksConfig> load(std::string_view text) {
    dir_.write("quorvel.toml", text);
    return quorvel::check::load_packs_config(dir_.path());
  }
  TempDir dir_;
};

TEST_F(PacksTable, DefaultsAndConfiguredState) {
  auto r = quorvel::check::load_packs_config(dir_.path());
  ASSERT_TRUE(r.has_value());
  // A missing file must equal a default-constructed `PacksConfig`, so the member defaults and the
  // loader's defaults can't drift apart.
  EXPECT_EQ(*r, PacksConfig{});
  EXPECT_EQ(r->lock, "quorvel.packs.lock");
  EXPECT_FALSE(r->configured());

  // An `enabled` key with an empty list doesn't count as configured; the state follows the content
  // and not the presence of the table.
  r = load("[packs]\nenabled = []\n");
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->configured());

  // `configured()` turns true here although `enabled` stays empty. The lock path names a file that
  // doesn't exist, and loading still succeeds, so the path is only recorded at this stage.
  r = load(
      "[packs]\nlock = \"missing/file.lock\"\n[[packs.external]]\nid = \"ext/a\"\n"
      "url = \"https://x\"\ndigest = \"blake3:00\"\n[packs.severity.atom]\nRULE001 = \"off\"\n");
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_TRUE(r->configured());
  EXPECT_TRUE(r->enabled.empty());
  EXPECT_EQ(r->lock, "missing/file.lock");
  EXPECT_EQ(r->external, (std::vector<ExternalPack>{{"ext/a", "https://x", "blake3:00"}}));
  EXPECT_EQ(r->severity.at("atom").at("RULE001"), "off");
}

TEST_F(PacksTable, ExternalEntriesAsTablesOrArraysOfThreeTexts) {
  // The array form is positional: `["b", "v", "e"]` fills id, url and digest in that order, and
  // both forms may be mixed in one list.
  auto r = load(
      "[packs]\nexternal = [{ id = \"a\", url = \"u\", digest = \"d\" }, [\"b\", \"v\", "
      "\"e\"]]\n");
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(r->external, (std::vector<ExternalPack>{{"a", "u", "d"}, {"b", "v", "e"}}));
}

TEST_F(PacksTable, MalformedEntriesFailWithTheReadersTexts) {
  // The trailing path goes down through tables, as in `external.id` or `severity.atom.R`, but
  // gives no index for list elements. Arrays of the wrong length have two texts: two elements are
  // reported against the three that are needed, four as too many.
  const std::pair<const char*, const char*> cases[] = {
      {"external = [{ id = \"a\", url = \"u\" }]", "missing field `digest`\nin `external`\n"},
      {"external = [{ id = \"a\", url = \"u\", digest = \"d\", version = \"1\" }]",
       "unknown field `version`, expected one of `id`, `url`, `digest`\nin `external`\n"},
      {"external = [{ zeta = \"a\" }]",
       "unknown field `zeta`, expected one of `id`, `url`, `digest`\nin `external`\n"},
      {"external = [[\"a\", \"u\"]]",
       "invalid length 2, expected struct ExternalPack with 3 elements\nin `external`\n"},
      {"external = [[\"a\", \"u\", \"d\", \"x\"]]",
       "invalid length 4, expected fewer elements in array\nin `external`\n"},
      {"external = [\"ext/a\"]",
       "invalid type: string \"ext/a\", expected struct ExternalPack\nin `external`\n"},
      {"external = [{ id = 1, url = \"u\", digest = \"d\" }]",
       "invalid type: integer `1`, expected a string\nin `external.id`\n"},
      {"severity = { atom = { R = 3 } }",
       "invalid type: integer `3`, expected a string\nin `severity.atom.R`\n"},
      {"lock = []", "invalid type: sequence, expected a string\nin `lock`\n"},
  };
  for (const auto& [line, message] : cases) {
    auto r = load(std::string("[packs]\n") + line + "\n");
    ASSERT_FALSE(r.has_value()) << line;
    EXPECT_EQ(r.error().display(), std::string("invalid [packs]: ") + message);
  }
  // Unknown keys are checked on the table itself, so this text lacks the "invalid [packs]: "
  // prefix the loop above adds to each message.
  auto r = load("[packs]\nenable = []\n");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "unknown key `enable` in [packs]; did you mean `enabled`?");
}

TEST(ExternalPackWriter, WritesAnInlineTableThatReadsBack) {
  // The quote inside the id is the point of this value: unless `to_toml` escapes it, the string
  // ends early and the text no longer reads back as the same pack.
  const ExternalPack pack{"ext/a\"b", "https://x", "blake3:00"};
  // An inline table is a TOML value and can't stand alone in a document, hence the throwaway key
  // `v`.
  auto table = toml::parse("v = " + pack.to_toml());
  auto read = quorvel::check::read_external_pack(*table.get("v"));
  ASSERT_TRUE(read.has_value()) << read.error().text();
  EXPECT_EQ(*read, pack);
}

TEST(PacksTableDescription, OnlyEnabledAndLockAreWrittenAndExternalBringsItsDefinition) {
  auto d = PacksConfig::describe();
  ASSERT_EQ(d.knobs.size(), 4u);
  std::vector<std::string> defaults;
  std::vector<bool> written;
  // Gathered into lists first, so that one comparison covers number, order and content and a
  // failure prints the whole row.
  for (const auto& k : d.knobs) {
    defaults.push_back(k.default_toml);
    written.push_back(k.materialize);
  }
  EXPECT_EQ(defaults, (std::vector<std::string>{"[]", "\"quorvel.packs.lock\"", "[]", "{}"}));
  EXPECT_EQ(written, (std::vector<bool>{true, true, false, false}));
  // Index 2 is the list of external packs; its element type is described through a named
  // definition that the knob must carry along.
  EXPECT_TRUE(d.knobs[2].definitions.contains("ExternalPack"));
}

}  // namespace
