// The entity and lock rules through the whole binding run, on small repositories.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvel/bind/drift.hpp"
#include "quorvel/bind/lib.hpp"
#include "support/temp_dir.hpp"
#include "tolv/lock/render.hpp"
#include "tolv/walk/lang_tag.hpp"

namespace quorvel::bind {
namespace {

model::ModelFiles model_of(const std::string& text) {
  model::ModelFiles files;
  files.files.emplace("design/model.qvrl", "quorvel = \"2\";\n" + text);
  return std::move(files).with_roots({"design/model.qvrl"});
}

std::vector<tolv::walk::WalkedFile> walked(std::initializer_list<const char*> paths) {
  std::vector<tolv::walk::WalkedFile> out;
  for (std::string path : paths) {
    tolv::walk::LangTag lang = tolv::walk::lang_tag_of_path(path);
    out.push_back(tolv::walk::WalkedFile{std::move(path), std::move(lang), 0, {}});
  }
  return out;
}

std::vector<std::string> messages_of(const BindOutcome& outcome, std::string_view rule) {
  std::vector<std::string> out;
  for (const BindFinding& f : outcome.findings) {
    if (f.rule == rule) out.push_back(f.message);
  }
  return out;
}

TEST(BindEntityRules, AnOwnsClauseNamingNoUnitOfAWalkedFileFires) {
  const tolv::testing::TempDir dir;
  dir.write("docs/g.md", "# Guide\n\n## Setup\n\nRun the tool.\n");
  dir.write("src/lib.rs", "pub fn run() {}\n");
  const model::ModelFiles models =
      model_of("node ghost { owns \"src/lib.rs::Nope\"; }\nnode docs { owns \"docs/g.md::setup\"; }\n");
  const std::vector<tolv::walk::WalkedFile> files = walked({"docs/g.md", "src/lib.rs"});
  const BindOutcome outcome = bind(BindInput{.root = dir.path(), .files = files, .models = models});
  EXPECT_EQ(messages_of(outcome, "SYS004"), std::vector<std::string>{"node/ghost/owns[0] matches no unit and hides none"});
  EXPECT_EQ(outcome.subjects.at("SYS004"), 2u);
}

// A flow between two sections, acked from one run's live symbols, then one section edited.
TEST(BindLockRules, AnAckedSectionFlowEndWhoseTextChangedDrifts) {
  const tolv::testing::TempDir dir;
  const std::string guide = "# Guide\n\n## Setup\n\nRun the tool.\n\n## Usage\n\nCall it with care.\n";
  dir.write("docs/g.md", guide);
  const model::ModelFiles models = model_of(
      "node docs { owns \"docs/**\"; }\n"
      "flow f : docs -> docs { producer \"docs/g.md::setup\"; consumer \"docs/g.md::usage\"; }\n");
  const std::vector<tolv::walk::WalkedFile> files = walked({"docs/g.md"});
  const BindInput input{.root = dir.path(), .files = files, .models = models};

  const BindOutcome before = bind(input);
  tolv::lock::LockFile lock;
  tolv::lock::FlowEntry flow;
  flow.acked_by = "ann";
  flow.acked_at = "2026-01-01T00:00:00Z";
  for (const auto& [role, end] : {std::pair{BindingRole::Producer, &flow.producer},
                                  std::pair{BindingRole::Consumer, &flow.consumer}}) {
    const FlowEndState state = flow_end_state(before.rows, before.live, "flow/f", role, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<EndBound>(state)) << std::get<DriftUnresolved>(state).message;
    const EndBound& bound = std::get<EndBound>(state);
    *end = tolv::lock::FlowEnd{bound.identity, bound.contract, std::nullopt};
    const LiveSymbol& s = *bound.symbol;
    lock.symbols.emplace(bound.identity, tolv::lock::SymbolEntry{s.sig, s.body, s.doc, s.attr, s.contract, "ann",
                                                                 "2026-01-01T00:00:00Z", {}, std::nullopt,
                                                                 std::nullopt});
  }
  EXPECT_EQ(flow.producer.identity, "docs/g.md#setup");
  lock.flows.emplace("flow/f", flow);
  const auto rendered = tolv::lock::render_lock(lock);
  ASSERT_TRUE(rendered.has_value()) << rendered.error().display();
  dir.write("quorvel.lock", *rendered);

  const BindOutcome acked = bind(input);
  EXPECT_TRUE(messages_of(acked, "SYS007").empty());
  // Both ends are found under their symbol references and compared: two sections hold
  // different Contract digests, which is a skew of the ends themselves.
  const std::vector<std::string> skew = messages_of(acked, "SYS006");
  ASSERT_EQ(skew.size(), 1u);
  EXPECT_TRUE(skew[0].starts_with("contract skew on flow/f: producer docs/g.md#setup and consumer docs/g.md#usage; "
                                  "the ends differ: producer "))
      << skew[0];
  EXPECT_EQ(acked.subjects.at("SYS006"), 1u);
  EXPECT_EQ(acked.subjects.at("SYS007"), 2u);

  dir.write("docs/g.md", "# Guide\n\n## Setup\n\nRun the tool twice.\n\n## Usage\n\nCall it with care.\n");
  const BindOutcome edited = bind(input);
  const std::vector<std::string> drift = messages_of(edited, "SYS007");
  ASSERT_EQ(drift.size(), 1u);
  EXPECT_TRUE(drift[0].starts_with("kind facet: docs/g.md#setup changed since ack (")) << drift[0];
  for (const std::string& message : messages_of(edited, "SYS006")) {
    EXPECT_EQ(message.find("has no facet digests"), std::string::npos) << message;
  }
}

}  // namespace
}  // namespace quorvel::bind
