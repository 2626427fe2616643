#include "fixtures.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/run_program.hpp"

namespace tolv::testing {
namespace {

constexpr const char* kGuide = "# Guide\n\n## Setup\n\nRun make.\n\n## Usage\n\nRun it.\n\n## Other\n\nUnbound.\n";

// A small shop: orders own the code, payments own nothing yet and defer MDL005 for it.
const FileList kShop = {
    {".gitignore", ".quorvel/\ntarget/\n"},
    {"quorvel.toml", "[quorvel]\n"},
    {"Cargo.toml", "[package]\nname = \"shop\"\nversion = \"0.1.0\"\nedition = \"2021\"\n"},
    {"design/model.qvrl",
     "quorvel = \"2\";\nmodule model;\n\nnode orders : trusted {\n  owns \"src/**\";\n}\n\n"
     "node payments : trusted {\n  owns \"src/payments/**\";\n"
     "  defer MDL005 ticket=\"01J9Z8X7W6V5T4S3R2Q1P0N9M8\" because=\"payments land later\";\n}\n"},
    {"src/lib.rs", "//! A tiny shop.\n\npub mod orders;\n\n/// Money in whole cents.\npub type Cents = u64;\n"},
    {"src/orders/mod.rs",
     "use crate::Cents;\n\n/// One line of an order.\npub struct Line {\n    pub quantity: u32,\n"
     "    pub unit_price: Cents,\n}\n\n/// Sums the lines of an order.\npub fn total(lines: &[Line]) -> Cents {\n"
     "    lines.iter().map(|l| l.unit_price * u64::from(l.quantity)).sum()\n}\n"},
    {"docs/architecture.md", "# Shop architecture\n\n## Orders\n\nOrders are priced by summing their lines.\n"},
};

std::vector<RepoFixture> make_fixtures() {
  std::vector<RepoFixture> out;
  // As `init` leaves a repository (check_test).
  out.push_back({.name = "seeded", .steps = {{"init"}}});
  // A model error, an exception that suppresses a finding and one that suppresses none
  // (check_test).
  out.push_back({.name = "exceptions",
                 .files = {{".gitignore", ".quorvel/\n"},
                           {"src/lib.rs", "pub fn run() {}\n"},
                           {"design/model.qvrl",
                            "quorvel = \"2\";\nmodule model;\n\nnode app {\n  owns \"src/**\";\n}\n\n"
                            "node later : trusted {\n  owns \"later/**\";\n  defer MDL005 "
                            "ticket=\"01J9Z8X7W6V5T4S3R2Q1P0N9M8\" because=\"planned\";\n}\n\n"
                            "accept SYS004 on app because=\"nothing to accept yet\";\n"}}});
  // Sections of a guide bound by a model, before and after they are acknowledged, and
  // with one edited since (ack_test).
  const FileList guide = {{"quorvel.toml", "[quorvel]\n"},
                          {"design/model.qvrl",
                           "quorvel = \"2\";\nmodule model;\nvmodel v0 { ref \"docs/g.md#setup\"; }\n"
                           "vmodel v1 { ref \"docs/g.md#usage\"; }\n"},
                          {"docs/g.md", kGuide}};
  out.push_back({.name = "guide", .files = guide});
  out.push_back({.name = "guide-acked",
                 .files = guide,
                 .steps = {{"ack", "docs/g.md#setup", "docs/g.md#usage", "--reason", "fixture"}},
                 .edits = {{"docs/g.md", "# Guide\n\n## Setup\n\nRun make twice.\n\n## Usage\n\nRun it.\n"}}});
  // Model files that do not parse, a byte-order mark, code and an opaque file, outside
  // git (doctor_test, verb_schema_test).
  out.push_back({.name = "broken-models",
                 .git = false,
                 .files = {{"design/b.qvrl", "quorvel = \"2\";\nnode a { ` }\nnode b { ` }\n"},
                           {"design/a.qvrl", "node a {}\n"},
                           {"design/c.qvrl", "\xEF\xBB\xBFquorvel = \"2\";\n"},
                           {"src/lib.rs", "fn a() {}\n"},
                           {"blob.bin", "\x01\x02"}}});
  // Formatted and unformatted models outside git (fmt_test).
  out.push_back({.name = "fmt-models",
                 .git = false,
                 .files = {{"design/a.qvrl", "quorvel = \"2\";\nmodule   shop;\n"},
                           {"design/b.qvrl", "quorvel = \"2\";\nmodule shop;\n"},
                           {"design/d.qvrl", "node n {}\n"}}});
  // Settings the check refuses (fmt_test) and settings it takes (init_test).
  out.push_back({.name = "bad-settings", .git = false, .files = {{"quorvel.toml", "[check]\nsize_cap = \"big\"\n"}}});
  out.push_back({.name = "excluded-design",
                 .files = {{"quorvel.toml", "[check]\nexclude = [\"design/**\"]\n"}, {"design/model.qvrl", "mine\n"}}});
  // A repository with nothing of the product (version_test).
  out.push_back({.name = "readme-only", .files = {{"README.md", "# fixture\n"}}});
  // A suppressed finding of its own: the deferred MDL005 of the shop.
  out.push_back({.name = "suppressed", .files = kShop});
  // The shop with its orders acknowledged and `total()` edited since: a SYS007 drift
  // error beside the suppressed finding.
  out.push_back({.name = "drift",
                 .files = kShop,
                 .steps = {{"ack", "src/orders/mod.rs", "--reason", "fixture"}},
                 .edits = {{"src/orders/mod.rs",
                            "use crate::Cents;\n\n/// One line of an order.\npub struct Line {\n    pub quantity: u32,\n"
                            "    pub unit_price: Cents,\n}\n\n/// Sums the lines of an order.\npub fn total(lines: &[Line]) "
                            "-> Cents {\n    lines.iter().map(|l| l.unit_price * u64::from(l.quantity) + 1).sum()\n}\n"}}});
  return out;
}

}  // namespace

const std::vector<RepoFixture>& repo_fixtures() {
  static const std::vector<RepoFixture> fixtures = make_fixtures();
  return fixtures;
}

const RepoFixture& repo_fixture(const std::string& name) {
  for (const RepoFixture& f : repo_fixtures()) {
    if (f.name == name) return f;
  }
  throw std::invalid_argument("no fixture " + name);
}

std::unique_ptr<TempDir> build_fixture(const RepoFixture& fixture) {
  std::unique_ptr<TempDir> dir;
  const TempGitRepo* repo = nullptr;
  if (fixture.git) {
    auto git = std::make_unique<TempGitRepo>();
    repo = git.get();
    dir = std::move(git);
  } else {
    dir = std::make_unique<TempDir>();
  }
  for (const auto& [path, text] : fixture.files) dir->write(path, text);
  if (repo != nullptr) repo->commit_all("fixture");
  // A fresh HOME keeps the machine's git configuration out of the steps.
  static const TempDir home;
  for (const std::vector<std::string>& step : fixture.steps) {
    RunOptions options;
    options.cwd = dir->path();
    options.env = {{"NERL_LOG", std::nullopt},
                   {"NO_COLOR", std::nullopt},
                   {"HOME", home.path().string()},
                   {"XDG_CONFIG_HOME", home.path().string()},
                   {"GIT_CONFIG_NOSYSTEM", "1"}};
    const ProgramRun run = run_quorvel(step, options);
    EXPECT_EQ(run.exit_code, 0) << fixture.name << ": " << step.front() << "\n" << run.out << run.err;
  }
  if (repo != nullptr && !fixture.steps.empty()) repo->commit_all("steps");
  for (const auto& [path, text] : fixture.edits) dir->write(path, text);
  return dir;
}

}  // namespace tolv::testing
