/*
 * Pins how the six compute knobs get their defaults, are read from disk and are reduced to a
 * digest. load_compute takes one file whole: nerl.toml if it is there as a file, otherwise the one
 * named after the caller's product. The digest is taken over the canonical JSON text, so a change
 * in key order, spacing or escaping changes it.
 */
#include "tolv/config/compute.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.hpp"

namespace {

using tolv::config::ComputeKnobs;
using tolv::config::load_compute;
using tolv::testing::TempDir;

// BLAKE3 of the 193-byte default canonical text, from the reference implementation.
constexpr const char* kDefaultDigest =
    "blake3:d2159af7d6267882f0176e553b7db75cd7ce68c9d1cd6dcc2b9a3a35a059f5eb";

TEST(ComputeKnobs, DefaultsHaveTheCanonicalTextAndDigest) {
  ComputeKnobs knobs;
  const std::string text = knobs.canonical_json();
  // The keys stand in alphabetical order here, not in the order in which the knobs are declared.
  EXPECT_EQ(text,
            "{\"dynamic_calls\":\"warn-unresolved\",\"effects\":\"warn-unresolved\","
            "\"expansion_steps\":1000,\"normalization\":\"warn-unresolved\","
            "\"notebook_order\":\"warn-unresolved\",\"public_signatures\":\"warn-unresolved\"}");
  EXPECT_EQ(text.size(), 193u);
  EXPECT_EQ(knobs.digest(), kDefaultDigest);
  // The text and the JSON value are two routes to the same bytes and must not drift apart.
  EXPECT_EQ(knobs.to_json_value().dump(), text);
  EXPECT_EQ(tolv::config::blake3_text_digest("[]"),
            "blake3:d53d18c23212ea7b6300594bb89bce60218f6eff2b9d628b8cc42d3e79bbd5ab");
}

TEST(ComputeKnobs, CanonicalTextEscapesLikeCompactJson) {
  ComputeKnobs knobs;
  knobs.effects = "a\"b\\c\td\xc3\xa9/\x7f\x01";
  const std::string expected = "\"effects\":\"a\\\"b\\\\c\\td\xc3\xa9/\x7f\\u0001\"";
  EXPECT_NE(knobs.canonical_json().find(expected), std::string::npos) << knobs.canonical_json();
  EXPECT_EQ(knobs.to_json_value().dump(), knobs.canonical_json());
}

class LoadCompute : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so no test sees files another one wrote.
  TempDir dir_;
};

TEST_F(LoadCompute, NoFilesGiveDefaultsFromTheCallersProduct) {
  auto r = load_compute(dir_.path(), "quorvel");
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(r->source, "quorvel");
  EXPECT_EQ(r->knobs, ComputeKnobs{});
  EXPECT_EQ(r->knobs.digest(), kDefaultDigest);
}

TEST_F(LoadCompute, NerlFileWinsWholeEvenWithoutAComputeTable) {
  // This setting must have no effect: nerl.toml is present, and its lack of a compute table means
  // defaults, not a fall back to this file.
  dir_.write("quorvel.toml", "[compute]\neffects = \"required\"\n");
  dir_.write("nerl.toml", "[tickets]\ndir = \"t\"\n");
  auto r = load_compute(dir_.path(), "quorvel");
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(r->source, "nerl");
  EXPECT_EQ(r->knobs, ComputeKnobs{});

  dir_.write("nerl.toml", "[compute]\nnormalization = \"required\"\n");
  r = load_compute(dir_.path(), "quorvel");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->knobs.normalization, "required");
  // The other file still says "required" on disk; the default here shows that the two are not
  // merged knob by knob.
  EXPECT_EQ(r->knobs.effects, "warn-unresolved");
}

TEST_F(LoadCompute, DirectoryNamedNerlTomlDoesNotCount) {
  std::filesystem::create_directory(dir_.path() / "nerl.toml");
  dir_.write("quorvel.toml", "[compute]\neffects = \"required\"\n");
  auto r = load_compute(dir_.path(), "quorvel");
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(r->source, "quorvel");
  EXPECT_EQ(r->knobs.effects, "required");
}

TEST_F(LoadCompute, KnobValuesAreReadStrictly) {
  // Only the type of a value is checked. Zero steps and a word outside the usual set both load as
  // given.
  dir_.write("quorvel.toml", "[compute]\nexpansion_steps = 0\npublic_signatures = \"anything\"\n");
  auto r = load_compute(dir_.path(), "quorvel");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->knobs.expansion_steps, 0u);
  EXPECT_EQ(r->knobs.public_signatures, "anything");
  EXPECT_EQ(r->knobs.dynamic_calls, "warn-unresolved");

  // This is 2^63 - 1, the largest integer TOML's signed 64-bit range holds, although the knob
  // itself is unsigned.
  dir_.write("quorvel.toml", "[compute]\nexpansion_steps = 9223372036854775807\n");
  r = load_compute(dir_.path(), "quorvel");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->knobs.expansion_steps, 9223372036854775807u);

  // The first two entries fail while a value is read, so the message ends with the key. The third
  // fails on the key itself and offers the nearest knob.
  const std::pair<const char*, const char*> bad[] = {
      {"expansion_steps = -1",
       "invalid [compute]: invalid value: integer `-1`, expected u64\nin `expansion_steps`\n"},
      {"effects = 3",
       "invalid [compute]: invalid type: integer `3`, expected a string\nin `effects`\n"},
      {"effect = \"x\"", "unknown key `effect` in [compute]; did you mean `effects`?"},
  };
  for (const auto& [line, message] : bad) {
    dir_.write("quorvel.toml", std::string("[compute]\n") + line + "\n");
    r = load_compute(dir_.path(), "quorvel");
    ASSERT_FALSE(r.has_value()) << line;
    EXPECT_EQ(r.error().display(), message);
  }
}

TEST_F(LoadCompute, ErrorsNameTheNerlFileWhenItIsTheSource) {
  // The header is never closed. The error's path must point to the file that was read, not to the
  // one named after the caller's product.
  dir_.write("nerl.toml", "[compute\n");
  auto r = load_compute(dir_.path(), "quorvel");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().path, (dir_.path() / "nerl.toml").string());
}

TEST_F(LoadCompute, DeeplyNestedNerlFileIsAParseError) {
  // The brackets start in column 5, after "x = ", so column 132 in the message is the 128th of
  // them. Nesting this deep has to be refused before a recursive parser runs out of stack.
  dir_.write("nerl.toml", "[compute]\nx = " + std::string(32000, '[') + "\n");
  auto r = load_compute(dir_.path(), "quorvel");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, tolv::config::ConfigError::Kind::Parse);
  EXPECT_NE(r.error().message.find("line 2, column 132: array nests deeper than 128 levels"),
            std::string::npos);
}

TEST(ComputeKnobs, DescriptionListsTheSixKnobsInDeclarationOrder) {
  auto d = ComputeKnobs::describe();
  EXPECT_EQ(d.name, "compute");
  EXPECT_TRUE(d.materialize);
  std::vector<std::string> keys;
  for (const auto& k : d.knobs) {
    keys.push_back(k.key);
    EXPECT_TRUE(k.materialize);
  }
  // Declaration order matters to readers of the description; the canonical text sorts the same
  // keys by name instead.
  EXPECT_EQ(keys, (std::vector<std::string>{"public_signatures", "effects", "dynamic_calls",
                                            "expansion_steps", "normalization", "notebook_order"}));
  // Defaults are given as TOML source, so a string carries its quotes.
  EXPECT_EQ(d.knobs[0].default_toml, "\"warn-unresolved\"");
  EXPECT_EQ(d.knobs[3].default_toml, "1000");
  EXPECT_EQ(d.knobs[3].schema,
            (nlohmann::json{{"type", "integer"}, {"format", "uint64"}, {"minimum", 0}}));
}

}  // namespace
