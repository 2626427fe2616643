// The entity rules SYS004, SYS009, SYS010 and SYS011 through the whole binding run: a
// model file over a small Rust repository, so that every clause binding comes from a real
// extraction and selection.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "quorvel/bind/lib.hpp"
#include "support/temp_dir.hpp"
#include "tolv/log/receiver.hpp"
#include "tolv/walk/lang_tag.hpp"

namespace quorvel::bind {
namespace {

// src/gone.rs and tests/gone.rs are walked but removed before the run: unseen files.
struct Repository {
  tolv::testing::TempDir dir;
  std::vector<tolv::walk::WalkedFile> files;

  Repository() {
    dir.write("src/lib.rs", "pub fn run() {}\npub fn other() {}\n");
    dir.write("src/a/p.rs", "pub fn send() {}\n");
    dir.write("src/b/c.rs", "pub fn take() {}\n");
    dir.write("tests/run.rs", "#[test]\nfn works() {}\n");
    // Two modules each define works, so the selector tests/twice.rs::works has two candidates.
    // Claim c3 below relies on this to get test evidence only at May.
    dir.write("tests/twice.rs", "mod a {\n    fn works() {}\n}\nmod b {\n    fn works() {}\n}\n");
    // The walk list is written by hand, apart from the files on disk. The two gone.rs paths are
    // listed here but have no dir.write above, so a selector on them matches a walked file whose
    // units stay hidden. Without the entry the same selector would match no file, which the rules
    // judge differently.
    for (std::string path : {"src/a/p.rs", "src/b/c.rs", "src/gone.rs", "src/lib.rs", "tests/gone.rs",
                             "tests/run.rs", "tests/twice.rs"}) {
      // The tag has to be computed before the next line, which moves the path away.
      tolv::walk::LangTag lang = tolv::walk::lang_tag_of_path(path);
      files.push_back(tolv::walk::WalkedFile{std::move(path), std::move(lang), 0, {}});
    }
  }

  // Runs the whole binding on `text` as the only root model. The version header is put in front
  // here, so test texts hold entities only. The method is const and builds its models afresh, so
  // one repository can serve several runs.
  BindOutcome bind_model(const std::string& text) const {
    model::ModelFiles models;
    models.files.emplace("design/model.qvrl", "quorvel = \"2\";\n" + text);
    const model::ModelFiles rooted = std::move(models).with_roots({"design/model.qvrl"});
    return bind(BindInput{.root = dir.path(), .files = files, .models = rooted});
  }
};

// "SYS004 Warn message" for the findings of `rules`, in order.
std::vector<std::string> texts_of(const BindOutcome& outcome, std::initializer_list<std::string_view> rules) {
  std::vector<std::string> out;
  for (const BindFinding& f : outcome.findings) {
    // Findings of other rules are dropped, so a test states only the rules it is about. The order
    // of the outcome is kept and is part of what the tests compare.
    if (std::find(rules.begin(), rules.end(), f.rule) == rules.end()) continue;
    out.push_back(std::string(f.rule) + " " + std::string(tolv::rules::severity_name(f.severity)) + " " + f.message);
  }
  return out;
}

// ghost and infer both name a missing unit in a readable file; only the infer attribute turns the
// Warn into Unresolved. The findings come in entity order (ghost, infer, unseen), not in the order
// of the text.
TEST(BindEntityRules, Sys004JudgesOwnsClausesOnRealExtractions) {
  const Repository repo;
  tolv::log::LogCapture capture("debug");
  const BindOutcome outcome = repo.bind_model(
      "node ghost { owns \"src/lib.rs::Nope\"; }\n"
      "node unseen { owns \"src/gone.rs\"; }\n"
      "node infer { owns \"src/lib.rs::Later\"; attr infer; }\n"
      "node nofile { owns \"none/**\"; }\n"
      "node code { owns \"src/lib.rs\"; }\n"
      "claim high { proof L2; evidence tests \"src/nothing.rs\"; }\n");
  EXPECT_EQ(texts_of(outcome, {"SYS004"}),
            (std::vector<std::string>{
                "SYS004 Warn node/ghost/owns[0] matches no unit and hides none",
                "SYS004 Unresolved [sys-unresolved/inference-unavailable] node/infer/owns[0] matches no code and asked "
                "for pack inference, which cannot run yet",
                "SYS004 Unresolved [sys-unresolved/unseen-remainder] node/unseen/owns[0] matches only May rows or "
                "hidden units"}));
  // Five owns clauses; the L2 claim's evidence is SYS010's.
  EXPECT_EQ(outcome.subjects.at("SYS004"), 5u);
  // A selector without any file gives no SYS004 finding, so this debug line is the only sign that
  // the clause was judged. The capture is therefore opened before the run.
  EXPECT_TRUE(capture.contains("selector path matches no file; MDL005 owns this clause=\"node/nofile/owns[0]\""))
      << capture.text();
  EXPECT_EQ(texts_of(outcome, {"SYS010"}),
            std::vector<std::string>{"SYS010 Warn claim/high is a claim at proof level L2 with no test evidence"});
}

TEST(BindEntityRules, FlowsOnRealExtractions) {
  const Repository repo;
  const BindOutcome outcome = repo.bind_model(
      "node a { owns \"src/a/**\"; }\nnode b { owns \"src/b/**\"; }\nnode x { kind external; owns \"x/**\"; }\n"
      "flow f1 : a -> b { }\n"
      "flow f2 : a -> b { attr infer; }\n"
      "flow f3 : a -> b { producer \"none/p.rs::send\"; consumer \"none/c.rs::take\"; }\n"
      "flow f4 : a -> b { consumer \"src/b/c.rs::take\"; }\n"
      "flow f5 : x -> b { consumer \"src/b/c.rs::take\"; }\n");
  // f3 stays silent because its clauses name files outside the walk, while f1 has no clauses at
  // all and is warned about. In f4 one bound end moves the judgement from SYS004 on the flow to
  // SYS009 on the other end. The producer of f5 is external, so its missing code is no finding.
  EXPECT_EQ(texts_of(outcome, {"SYS004", "SYS009"}),
            (std::vector<std::string>{
                "SYS004 Warn flow/f1 is a flow without code: neither end binds anything",
                "SYS004 Unresolved [sys-unresolved/inference-unavailable] flow/f2 has no code at either end and asked "
                "for pack inference, which cannot run yet",
                "SYS009 Warn the producer end of flow/f4 binds no code while the other end does"}));
  // Two ends each for f1 to f4, the consumer end only for f5; one SYS004 subject per flow
  // and per owns clause.
  EXPECT_EQ(outcome.subjects.at("SYS009"), 9u);
  // Five flows and the owns clauses of a, b and x make 8. Producer and consumer clauses add no
  // SYS004 subjects.
  EXPECT_EQ(outcome.subjects.at("SYS004"), 8u);
}

TEST(BindEntityRules, ClaimsAndVmodelLinksOnRealExtractions) {
  const Repository repo;
  const BindOutcome outcome = repo.bind_model(
      "claim c1 { proof L2; evidence tests \"src/lib.rs\"; }\n"
      "claim c2 { proof L2; evidence ref \"src/lib.rs::run\"; }\n"
      "claim c3 { proof L2; evidence tests \"tests/twice.rs::works\"; }\n"
      "claim c4 { proof L3; evidence tests \"tests/gone.rs\"; }\n"
      "claim c5 { proof L2; evidence tests \"tests/**\"; }\n"
      "vmodel v { runnable \"src/lib.rs\"; ref \"src/lib.rs::gone\"; ref \"elsewhere/a.rs::f\"; "
      "runnable \"tests/run.rs\"; ref \"src/lib.rs::run\"; }\n");
  // c2 is silent because an evidence ref needs no test unit, and c5 because the Must unit in
  // tests/run.rs is enough even though its glob also covers the unseen tests/gone.rs. In the
  // vmodel, ref[1] points outside the walk and is silent too. Clause indexes count per keyword, so
  // the second runnable is runnable[1] although it is the fourth clause.
  EXPECT_EQ(texts_of(outcome, {"SYS010", "SYS011"}),
            (std::vector<std::string>{
                "SYS010 Warn claim/c1 is a claim at proof level L2 with no test evidence",
                "SYS010 Unresolved [sys-unresolved/may-only-owner] claim/c3 has test evidence only at May",
                "SYS010 Unresolved [sys-unresolved/unseen-remainder] claim/c4 has evidence in files that hide units",
                "SYS011 Error vmodel/v/runnable[0] selects no test unit",
                "SYS011 Error vmodel/v/ref[0] resolves to nothing although its file is in the walk"}));
  // Silent claims count as subjects as well: three findings, five claims.
  EXPECT_EQ(outcome.subjects.at("SYS010"), 5u);
  EXPECT_EQ(outcome.subjects.at("SYS011"), 5u);
}

}  // namespace
}  // namespace quorvel::bind
