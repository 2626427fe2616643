/*
 * Writes the default settings of the registered tables into an existing `quorvel.toml` and checks
 * the resulting text, the reloaded values and a second run. The three belong together: the text
 * must keep what the user wrote, the written defaults must load as the built-in ones, and a
 * repeated run must change nothing. Table descriptions decide what is written, so a changed knob
 * description, default or `materialize` flag shows up here as a changed text.
 */
#include "tolv/config/materialize.hpp"

#include <gtest/gtest.h>

#include "quorvel/check/config.hpp"
#include "support/temp_dir.hpp"
#include "tolv/config/compute.hpp"

namespace {

using tolv::testing::TempDir;

TEST(MaterializeProductTables, WritesOnlyTheMarkedKnobsAndReloadsToDefaults) {
  TempDir dir;
  // The starting file has a comment at the top, a value that differs from its default, and a
  // comment at the end, so that a rewrite losing any of them can be noticed.
  dir.write("quorvel.toml", "# repository settings\n[quorvel]\nstrict = true\n\n# end\n");
  // The tables of a check run; other components linked here may register more.
  std::vector<tolv::config::TableDescription> tables;
  // Without this filter the expected key list would depend on which components happen to be linked
  // into the binary.
  for (auto& table : tolv::config::registered_table_descriptions()) {
    if (table.name != "directives") tables.push_back(table);
  }
  auto r = tolv::config::materialize_config(dir.path(), "quorvel", tables);
  ASSERT_TRUE(r.has_value()) << r.error().display();
  // Tables come in name order but knobs in the order of their description, which is why `fail_on`
  // stands before `base`. `quorvel.models` is last in this list although its table is first in the
  // file.
  EXPECT_EQ(r->added, (std::vector<std::string>{"check.fail_on", "check.fail_on_unresolved", "check.base",
                                                "check.sibling_timeout_secs", "check.require_siblings",
                                                "compute.public_signatures", "compute.effects",
                                                "compute.dynamic_calls", "compute.expansion_steps",
                                                "compute.normalization", "compute.notebook_order",
                                                "packs.enabled", "packs.lock", "quorvel.models"}));
  const std::string text = dir.read("quorvel.toml");
  // The missing key goes into the existing `[quorvel]` table below the user's `strict`, and new
  // tables follow after it. Each description line becomes a comment line above its key.
  EXPECT_NE(text.find("[quorvel]\nstrict = true\n"
                      "# Root `.qvrl` files, one independent model each; only files reachable "
                      "from them through\n"
                      "# `include` are loaded (MDL019 names the rest, MDL021 fires when none is "
                      "declared).\n"
                      "models = [\"design/model.qvrl\"]\n"
                      "\n[check]\n"
                      "# Lowest severity that makes `nerl check` exit 1; `none` never fails.\n"
                      "fail_on = \"error\"\n"
                      "# Which Unresolved findings fail the gate: `required`, `never` or `all`.\n"
                      "fail_on_unresolved = \"required\"\n"
                      "# Ref the diff of a `--ticket` run (SCOPE001, TICK002) is taken against.\n"
                      "base = \"main\"\n"
                      "# Wall-clock bound in seconds of one sibling `check --json` run "
                      "(sibling-contract.md section 7).\n"
                      "sibling_timeout_secs = 120\n"
                      "# When true an unusable configured sibling is a required Unresolved (`SIB001`).\n"
                      "require_siblings = true\n"
                      "\n[compute]\n"),
            std::string::npos)
      << text;
  // `[packs]` is the last table added, and the user's closing comment still stands after it.
  EXPECT_NE(text.find("\n[packs]\n# Enabled pack ids in load order.\nenabled = []\n"
                      "# Path of the pack lock, relative to the repository root.\n"
                      "lock = \"quorvel.packs.lock\"\n\n# end\n"),
            std::string::npos)
      << text;
  // Knobs without the `materialize` flag must not appear, neither as a key nor in a comment.
  EXPECT_EQ(text.find("external"), std::string::npos);
  EXPECT_EQ(text.find("rename_min_tokens"), std::string::npos);
  EXPECT_EQ(text.find("[perf]"), std::string::npos);

  auto roots = quorvel::check::load_model_roots_config(dir.path());
  ASSERT_TRUE(roots.has_value()) << roots.error().display();
  EXPECT_EQ(roots->models, quorvel::check::default_models());
  // The user's `true` survives while the default is `false`, so existing values aren't reset.
  EXPECT_TRUE(roots->strict);
  auto packs = quorvel::check::load_packs_config(dir.path());
  ASSERT_TRUE(packs.has_value()) << packs.error().display();
  // Every default written as TOML text has to parse back to the value the struct holds by itself;
  // a default text that disagrees with its member would fail here.
  EXPECT_EQ(*packs, quorvel::check::PacksConfig{});
  auto compute = tolv::config::load_compute(dir.path(), "quorvel");
  ASSERT_TRUE(compute.has_value());
  EXPECT_EQ(compute->knobs, tolv::config::ComputeKnobs{});

  // The second run finds all keys present: it reports nothing added and leaves the file identical
  // byte for byte.
  auto again = tolv::config::materialize_config(dir.path(), "quorvel", tables);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->added.empty());
  EXPECT_EQ(dir.read("quorvel.toml"), text);
}

}  // namespace
