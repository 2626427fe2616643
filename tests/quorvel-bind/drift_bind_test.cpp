// The entity and lock rules through the whole binding run, on small repositories.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "quorvel/bind/drift.hpp"
#include "quorvel/bind/lib.hpp"
#include "bind_fixture.hpp"
#include "support/temp_dir.hpp"
#include "tolv/lock/render.hpp"
#include "tolv/walk/lang_tag.hpp"

namespace quorvel::bind {
namespace {

using fixture::messages_of;
using fixture::model_of;
using fixture::walked;

// The ghost node's clause points into src/lib.rs, which is walked and holds only `run`, so nothing
// matches and nothing could be hidden there. The docs clause does resolve, which shows that the
// rule separates the two instead of firing on both.
TEST(BindEntityRules, AnOwnsClauseNamingNoUnitOfAWalkedFileFires) {
  const tolv::testing::TempDir dir;
  dir.write("docs/g.md", "# Guide\n\n## Setup\n\nRun the tool.\n");
  dir.write("src/lib.rs", "pub fn run() {}\n");
  const model::ModelFiles models =
      model_of("node ghost { owns \"src/lib.rs::Nope\"; }\nnode docs { owns \"docs/g.md::setup\"; }\n");
  const std::vector<tolv::walk::WalkedFile> files = walked({"docs/g.md", "src/lib.rs"});
  const BindOutcome outcome = bind(BindInput{.root = dir.path(), .files = files, .models = models});
  EXPECT_EQ(messages_of(outcome, "SYS004"), std::vector<std::string>{"node/ghost/owns[0] matches no unit and hides none"});
  // Subjects count the clauses that were checked, not the ones that failed: two owns clauses give
  // 2, although one finding came out.
  EXPECT_EQ(outcome.subjects.at("SYS004"), 2u);
}

// A flow between two sections, acked from one run's live symbols, then one section edited.
TEST(BindLockRules, AnAckedSectionFlowEndWhoseTextChangedDrifts) {
  const tolv::testing::TempDir dir;
  const std::string guide = "# Guide\n\n## Setup\n\nRun the tool.\n\n## Usage\n\nCall it with care.\n";
  dir.write("docs/g.md", guide);
  // Both ends are written here with "::", while the live symbols and the lock hold sections with
  // "#". The test therefore passes only if the binding run translates between the two forms.
  const model::ModelFiles models = model_of(
      "node docs { owns \"docs/**\"; }\n"
      "flow f : docs -> docs { producer \"docs/g.md::setup\"; consumer \"docs/g.md::usage\"; }\n");
  const std::vector<tolv::walk::WalkedFile> files = walked({"docs/g.md"});
  // The same input serves three runs. What changes between them is on disk: first no lock, then a
  // lock, then an edited guide.
  const BindInput input{.root = dir.path(), .files = files, .models = models};

  // This run has no lock yet. Its rows and live symbols are the raw material for the ack built
  // below.
  const BindOutcome before = bind(input);
  tolv::lock::LockFile lock;
  tolv::lock::FlowEntry flow;
  flow.acked_by = "ann";
  flow.acked_at = "2026-01-01T00:00:00Z";
  // Each role is paired with a pointer into `flow`, so one loop body fills both ends. The flow is
  // copied into the lock after the loop; copying it earlier would store empty ends.
  for (const auto& [role, end] : {std::pair{BindingRole::Producer, &flow.producer},
                                  std::pair{BindingRole::Consumer, &flow.consumer}}) {
    // No identity was recorded before, so nullopt is passed. The end still resolves because each
    // role binds a single section.
    const FlowEndState state = flow_end_state(before.rows, before.live, "flow/f", role, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<EndBound>(state)) << std::get<DriftUnresolved>(state).message;
    const EndBound& bound = std::get<EndBound>(state);
    *end = tolv::lock::FlowEnd{bound.identity, bound.contract, std::nullopt};
    // The symbol pointer leads into `before.live`, so `before` has to stay alive while the entry
    // is built.
    const LiveSymbol& s = *bound.symbol;
    // The entry is filled by position: sig, body, doc, attr, contract, then who acked and when.
    // Swapping two digests would still compile and would show up later as false drift.
    lock.symbols.emplace(bound.identity, tolv::lock::SymbolEntry{digest_text(s.sig), digest_text(s.body), digest_text(s.doc), digest_text(s.attr), digest_text(s.contract), "ann",
                                                                 "2026-01-01T00:00:00Z", {}, std::nullopt,
                                                                 std::nullopt});
  }
  EXPECT_EQ(flow.producer.identity, "docs/g.md#setup");
  lock.flows.emplace("flow/f", flow);
  const auto rendered = tolv::lock::render_lock(lock);
  ASSERT_TRUE(rendered.has_value()) << rendered.error().display();
  dir.write("quorvel.lock", *rendered);

  // Nothing was edited since the ack, so the facet rule must stay silent even though the skew rule
  // speaks.
  const BindOutcome acked = bind(input);
  EXPECT_TRUE(messages_of(acked, "SYS007").empty());
  // Both ends are found under their symbol references and compared: two sections hold
  // different Contract digests, which is a skew of the ends themselves.
  const std::vector<std::string> skew = messages_of(acked, "SYS006");
  // The whole flow gives one finding, not one per end. Only the start of the message is compared,
  // because the digests that follow depend on the hashed text.
  ASSERT_EQ(skew.size(), 1u);
  EXPECT_TRUE(skew[0].starts_with("contract skew on flow/f: producer docs/g.md#setup and consumer docs/g.md#usage; "
                                  "the ends differ: producer "))
      << skew[0];
  // The skew rule counts the one flow, and the facet rule counts the two acked symbols.
  EXPECT_EQ(acked.subjects.at("SYS006"), 1u);
  EXPECT_EQ(acked.subjects.at("SYS007"), 2u);

  // Only the Setup text changes. Usage keeps its digests, so exactly one section may drift.
  dir.write("docs/g.md", "# Guide\n\n## Setup\n\nRun the tool twice.\n\n## Usage\n\nCall it with care.\n");
  const BindOutcome edited = bind(input);
  const std::vector<std::string> drift = messages_of(edited, "SYS007");
  ASSERT_EQ(drift.size(), 1u);
  EXPECT_TRUE(drift[0].starts_with("kind facet: docs/g.md#setup changed since ack (")) << drift[0];
  // An end looked up under its "::" form would miss its live symbol and be reported as having no
  // facet digests, so that wording must not appear in any skew message.
  for (const std::string& message : messages_of(edited, "SYS006")) {
    EXPECT_EQ(message.find("has no facet digests"), std::string::npos) << message;
  }
}

// Every unit of the last run's live symbols acked by ann.
tolv::lock::LockFile ack_all(const BindOutcome& outcome) {
  tolv::lock::LockFile lock;
  for (const auto& [identity, s] : outcome.live.symbols) {
    // Identities without "::" are skipped, so a section such as docs/g.md#setup gets no entry
    // while src/lib.rs::run does.
    if (identity.view().find("::") == std::string::npos) continue;
    lock.symbols.emplace(identity, tolv::lock::SymbolEntry{digest_text(s.sig), digest_text(s.body), digest_text(s.doc), digest_text(s.attr), digest_text(s.contract), "ann",
                                                           "2026-01-01T00:00:00Z", {}, std::nullopt, std::nullopt});
  }
  return lock;
}

// ASSERT_TRUE needs a function returning void, and on failure it leaves this helper only; the
// calling test goes on.
void write_lock(const tolv::testing::TempDir& dir, const tolv::lock::LockFile& lock) {
  const auto rendered = tolv::lock::render_lock(lock);
  ASSERT_TRUE(rendered.has_value()) << rendered.error().display();
  dir.write("quorvel.lock", *rendered);
}

// "SYS007 Error message" for the lock rules' findings, in order.
std::vector<std::string> lock_texts_of(const BindOutcome& outcome) {
  std::vector<std::string> out;
  for (const BindFinding& f : outcome.findings) {
    // Findings of other rules are dropped, so the expected lists do not depend on what the entity
    // rules say about the same repository.
    if (f.rule != "SYS006" && f.rule != "SYS007" && f.rule != "SYS008") continue;
    out.push_back(std::string(f.rule) + " " + std::string(tolv::rules::severity_name(f.severity)) + " " + f.message);
  }
  return out;
}

// A Rust repository acked whole, then edited: a unit whose Body and doc changed, a unit
// moved into two files, the same without a Body long enough to pair, gone units that an
// unseen file may hide, and the lock read under an older digest scheme.
TEST(BindLockRules, AckedRustUnitsDriftMoveOrHide) {
  const tolv::testing::TempDir dir;
  const std::string run = "/// Runs.\npub fn run() -> u32 {\n    1\n}\n";
  // Several statements make this Body long enough to pass the default token minimum for renames,
  // which the first edited run relies on.
  const std::string moved = "pub fn moved(x: u32) -> u32 {\n    let y = x * 3 + 7;\n    let z = y - 1;\n    z * z + y\n}\n";
  dir.write("src/lib.rs", run);
  dir.write("src/old.rs", moved);
  dir.write("src/gen.rs", "pub fn one() {}\npub fn two() {}\n");
  const model::ModelFiles models = model_of("node core { owns \"src/**\"; }\n");
  const std::vector<tolv::walk::WalkedFile> before = walked({"src/gen.rs", "src/lib.rs", "src/old.rs"});
  const tolv::lock::LockFile lock = ack_all(bind(BindInput{.root = dir.path(), .files = before, .models = models}));
  // The four entries are `one`, `two`, `run` and `moved`. The counts of 4 further down rest on
  // this.
  ASSERT_EQ(lock.symbols.size(), 4u);
  write_lock(dir, lock);

  // The doc line and the returned value change but the signature does not, so the message must
  // list body and doc and leave out sig.
  dir.write("src/lib.rs", "/// Runs twice.\npub fn run() -> u32 {\n    2\n}\n");
  // The unit leaves its old file and turns up in two new ones. Both are named as candidates, and
  // the first in identity order goes into the suggested command.
  std::filesystem::remove(dir.path() / "src/old.rs");
  dir.write("src/x.rs", moved);
  dir.write("src/y.rs", moved);
  const std::vector<tolv::walk::WalkedFile> after = walked({"src/gen.rs", "src/lib.rs", "src/x.rs", "src/y.rs"});
  const BindOutcome outcome = bind(BindInput{.root = dir.path(), .files = after, .models = models});
  EXPECT_EQ(lock_texts_of(outcome),
            (std::vector<std::string>{
                "SYS007 Error kind facet: src/lib.rs::run changed since ack (body, doc) by ann at 2026-01-01T00:00:00Z",
                "SYS008 Advisory src/old.rs::moved is gone and its Body now appears at src/x.rs::moved, "
                "src/y.rs::moved; if it is a rename run `quorvel ack --rename src/old.rs::moved src/x.rs::moved`"}));
  // All four acked entries are subjects of both rules, including the two in src/gen.rs that gave
  // no finding.
  EXPECT_EQ(outcome.subjects.at("SYS007"), 4u);
  EXPECT_EQ(outcome.subjects.at("SYS008"), 4u);

  // The moved Body is shorter than the knob asks: no rename, the unit is gone.
  const BindOutcome short_body =
      bind(BindInput{.root = dir.path(), .files = after, .models = models, .rename_min_tokens = 1000});
  // Index 0 is the drift of src/lib.rs::run, which sorts before src/old.rs::moved. Without a
  // rename finding, the gone unit falls back to an error.
  EXPECT_EQ(lock_texts_of(short_body)[1],
            "SYS007 Error kind gone: src/old.rs::moved was acked by ann at 2026-01-01T00:00:00Z and no longer exists");

  // src/gen.rs unseen now: its two units are gone but may hide there.
  dir.write("src/lib.rs", run);
  dir.write("src/old.rs", moved);
  // The file is removed from disk but is still in the `before` list. It is thus walked yet
  // unreadable, which is what makes its units possibly hidden rather than gone.
  std::filesystem::remove(dir.path() / "src/gen.rs");
  const BindOutcome hidden = bind(BindInput{.root = dir.path(), .files = before, .models = models});
  EXPECT_EQ(lock_texts_of(hidden),
            (std::vector<std::string>{
                "SYS007 Unresolved [sys-unresolved/unseen-remainder] src/gen.rs::one is gone but a same-language file "
                "hides units that could hold it",
                "SYS007 Unresolved [sys-unresolved/unseen-remainder] src/gen.rs::two is gone but a same-language file "
                "hides units that could hold it",
                "SYS008 Unresolved [sys-unresolved/unseen-remainder] 2 gone identities may have been renamed into units "
                "that hide their Body"}));

  // Under digest scheme 1 every entry is reported and nothing is compared.
  std::string text = dir.read("quorvel.lock");
  const std::size_t at = text.find("digest_scheme = 2");
  // Without this check a missing text would pass npos to `replace`, which throws. The 17 below is
  // the length of "digest_scheme = 2", so the edit keeps the rest of the lock intact.
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 17, "digest_scheme = 1");
  dir.write("quorvel.lock", text);
  // src/gen.rs is still missing from disk, yet its two units get the scheme message like the
  // others. That shows that the live state is not consulted.
  const BindOutcome stale = bind(BindInput{.root = dir.path(), .files = before, .models = models});
  const std::string why = " digest scheme 1 (this build computes 2)";
  EXPECT_EQ(lock_texts_of(stale), (std::vector<std::string>{
                                      "SYS007 Error kind scheme: src/gen.rs::one" + why,
                                      "SYS007 Error kind scheme: src/gen.rs::two" + why,
                                      "SYS007 Error kind scheme: src/lib.rs::run" + why,
                                      "SYS007 Error kind scheme: src/old.rs::moved" + why,
                                  }));
  EXPECT_EQ(stale.subjects.at("SYS007"), 4u);
  EXPECT_EQ(stale.subjects.at("SYS008"), 4u);
}

// An acked flow between two Rust units of one contract, then the producer's signature
// changed: the consumer is behind, and backward compatibility makes it a warning.
TEST(BindLockRules, AProducerAheadOfABackwardCompatibleContractWarns) {
  const tolv::testing::TempDir dir;
  // The two functions share a signature and differ in Body alone, so their Contract digests are
  // equal and the flow starts without skew.
  dir.write("src/p.rs", "pub fn send(x: u32) -> u32 {\n    x\n}\n");
  dir.write("src/c.rs", "pub fn send(x: u32) -> u32 {\n    x + 1\n}\n");
  const std::vector<tolv::walk::WalkedFile> files = walked({"src/c.rs", "src/p.rs"});
  // The first pass declares backward compatibility and expects a warning; the second declares
  // nothing and expects an error from the same edit.
  for (const char* versioning : {"versioning compat=backward; ", ""}) {
    SCOPED_TRACE(versioning);
    const model::ModelFiles models = model_of(
        "node a { owns \"src/p.rs\"; }\nnode b { owns \"src/c.rs\"; }\ncontract k { " + std::string(versioning) +
        "}\nflow f : a -> b { contract k; producer \"src/p.rs::send\"; consumer \"src/c.rs::send\"; }\n");
    // The previous pass left the two-parameter producer and its lock behind, so both are reset. On
    // the first pass there is no lock, and `remove` then just returns false.
    dir.write("src/p.rs", "pub fn send(x: u32) -> u32 {\n    x\n}\n");
    std::filesystem::remove(dir.path() / "quorvel.lock");
    const BindOutcome first = bind(BindInput{.root = dir.path(), .files = files, .models = models});
    tolv::lock::LockFile lock;
    tolv::lock::FlowEntry flow;
    flow.acked_by = "ann";
    flow.acked_at = "2026-01-01T00:00:00Z";
    // These references point into `first`, so `p.contract` still gives the acked digest after the
    // file has been edited and bound again.
    const LiveSymbol& p = first.live.symbols.at("src/p.rs::send");
    const LiveSymbol& c = first.live.symbols.at("src/c.rs::send");
    ASSERT_EQ(p.contract, c.contract);
    flow.producer = tolv::lock::FlowEnd{"src/p.rs::send", digest_text(p.contract), std::nullopt};
    flow.consumer = tolv::lock::FlowEnd{"src/c.rs::send", digest_text(c.contract), std::nullopt};
    // The lock holds the flow and no symbol entries, so the changed signature cannot also raise a
    // facet finding.
    lock.flows.emplace("flow/f", flow);
    write_lock(dir, lock);
    // An empty result before the edit proves that the later finding comes from the edit and not
    // from how the lock was built.
    EXPECT_EQ(lock_texts_of(bind(BindInput{.root = dir.path(), .files = files, .models = models})),
              std::vector<std::string>{});

    dir.write("src/p.rs", "pub fn send(x: u32, y: u32) -> u32 {\n    x + y\n}\n");
    const BindOutcome outcome = bind(BindInput{.root = dir.path(), .files = files, .models = models});
    const std::string now = abbreviate_digest(digest_text(outcome.live.symbols.at("src/p.rs::send").contract));
    const std::string acked = abbreviate_digest(digest_text(p.contract));
    // The severity is chosen by the first character of `versioning`: the empty string of the
    // second pass starts with its terminator and so selects Error.
    EXPECT_EQ(lock_texts_of(outcome),
              std::vector<std::string>{"SYS006 " + std::string(*versioning != 0 ? "Warn" : "Error") +
                                       " contract skew on flow/f: the consumer src/c.rs::send is behind; the ends "
                                       "differ: producer " + now + " vs consumer " + acked +
                                       "; the producer end src/p.rs::send is ahead of its ack (" + acked + " acked, " +
                                       now + " now)"});
    EXPECT_EQ(outcome.subjects.at("SYS006"), 1u);
  }
}

}  // namespace
}  // namespace quorvel::bind
