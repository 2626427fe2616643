// One identity per unit through the whole binding run and ack, on Rust files whose units
// live in `impl` blocks: the binding row, the live symbol, the ack target, the lock entry
// and the findings all name a method as `src/lib.rs::Point.len`, and locks written
// before keep meaning what they meant.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "quorvel/bind/ack.hpp"
#include "quorvel/bind/lib.hpp"
#include "bind_fixture.hpp"
#include "support/temp_dir.hpp"
#include "tolv/lock/render.hpp"
#include "tolv/walk/lang_tag.hpp"

namespace quorvel::bind {
namespace {

// Every kind of unit the Rust adapter makes, methods of inherent and trait impls and an
// impl of a trait object among them.
constexpr const char* kLib =
    "pub mod m { pub fn inner() -> u8 { 1 } }\n"
    "pub fn free() -> i32 { 1 }\n"
    "pub struct Point { x: i32 }\n"
    "pub union U { a: u8 }\n"
    "pub enum E { A, B(u8) }\n"
    "pub trait T { const K: u8; type Out; fn sig(&self); fn def(&self) -> u8 { 0 } }\n"
    "impl Point {\n"
    "    pub const ORIGIN: i32 = 0;\n"
    "    pub fn len(&self) -> i32 { self.x }\n"
    "}\n"
    "impl T for Point {\n"
    "    const K: u8 = 1;\n"
    "    type Out = u8;\n"
    "    fn sig(&self) {}\n"
    "}\n"
    "impl std::fmt::Display for Point {\n"
    "    fn fmt(&self, f: &mut Formatter) -> Result { Ok(()) }\n"
    "}\n"
    "pub const C: u8 = 1;\n"
    "pub static S: u8 = 2;\n"
    "pub type Alias = u8;\n"
    "macro_rules! mac { () => {} }\n"
    "pub trait X { fn q(&self); }\n"
    "impl dyn X {\n"
    "    pub fn y(&self) {}\n"
    "}\n";

// A text a lock can hold for a unit of `kLib` today, and the unit's identity now.
struct Held {
  const char* before;
  const char* now;
};

const std::vector<Held>& held_texts() {
  static const std::vector<Held> cases = {
      {"src/lib.rs::m", "src/lib.rs::m"},
      {"src/lib.rs::m.inner", "src/lib.rs::m.inner"},
      {"src/lib.rs::free", "src/lib.rs::free"},
      {"src/lib.rs::Point", "src/lib.rs::Point"},
      {"src/lib.rs::U", "src/lib.rs::U"},
      {"src/lib.rs::E", "src/lib.rs::E"},
      {"src/lib.rs::E.A", "src/lib.rs::E.A"},
      {"src/lib.rs::E.B", "src/lib.rs::E.B"},
      {"src/lib.rs::T", "src/lib.rs::T"},
      {"src/lib.rs::T.K", "src/lib.rs::T.K"},
      {"src/lib.rs::T.sig", "src/lib.rs::T.sig"},
      {"src/lib.rs::T.def", "src/lib.rs::T.def"},
      {"src/lib.rs::Point[impl]", "src/lib.rs::Point[impl]"},
      {"src/lib.rs::Point.ORIGIN", "src/lib.rs::Point.ORIGIN"},
      {"src/lib.rs::Point.len", "src/lib.rs::Point.len"},
      {"src/lib.rs::Point[T]", "src/lib.rs::Point[T]"},
      {"src/lib.rs::Point.K", "src/lib.rs::Point.K"},
      {"src/lib.rs::Point.Out", "src/lib.rs::Point.Out"},
      {"src/lib.rs::Point.sig", "src/lib.rs::Point.sig"},
      {"src/lib.rs::Point[std::fmt::Display]", "src/lib.rs::Point[std::fmt::Display]"},
      {"src/lib.rs::Point.fmt", "src/lib.rs::Point.fmt"},
      {"src/lib.rs::C", "src/lib.rs::C"},
      {"src/lib.rs::S", "src/lib.rs::S"},
      {"src/lib.rs::Alias", "src/lib.rs::Alias"},
      {"src/lib.rs::mac", "src/lib.rs::mac"},
      {"src/lib.rs::X", "src/lib.rs::X"},
      {"src/lib.rs::X.q", "src/lib.rs::X.q"},
      // Names that kept the white space of their source, which no reference may hold.
      {"src/lib.rs::dyn X[impl]", "src/lib.rs::dyn-X[impl]"},
      {"src/lib.rs::dyn X.y", "src/lib.rs::dyn-X.y"},
  };
  return cases;
}

using fixture::messages_of;
using fixture::model_of;
using fixture::walked;

AckRequest ack_request(std::vector<std::string> targets, bool all = false) {
  AckRequest r;
  r.targets = std::move(targets);
  r.acked_by = "ann";
  r.acked_at = "2026-01-01T00:00:00Z";
  r.reason = "reviewed";
  r.all = all;
  return r;
}

tolv::lock::SymbolEntry entry_of(const LiveSymbol& s) {
  return tolv::lock::SymbolEntry{digest_text(s.sig),  digest_text(s.body), digest_text(s.doc),
                                 digest_text(s.attr), digest_text(s.contract), "ann",
                                 "2026-01-01T00:00:00Z", {}, std::nullopt, std::nullopt};
}

void write_lock(const tolv::testing::TempDir& dir, const tolv::lock::LockFile& lock) {
  const auto rendered = tolv::lock::render_lock(lock);
  ASSERT_TRUE(rendered.has_value()) << rendered.error().display();
  dir.write("quorvel.lock", *rendered);
}

class RustIdentity : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("src/lib.rs", kLib);
    models_.emplace(model_of("node core { owns \"src/**\"; }\n"));
  }

  BindOutcome run(std::uint64_t rename_min_tokens = 12) const {
    return bind(BindInput{.root = dir_.path(), .files = files_, .models = *models_,
                          .rename_min_tokens = rename_min_tokens});
  }

  tolv::testing::TempDir dir_;
  std::vector<tolv::walk::WalkedFile> files_ = walked({"src/lib.rs"});
  std::optional<model::ModelFiles> models_;
};

// The owns clause binds every unit at Must under the identity its live symbol has, so
// acking the path acks each of them, and acking one by that identity acks just it.
TEST_F(RustIdentity, EveryUnitIsBoundAndAckedUnderItsLiveIdentity) {
  const BindOutcome outcome = run();
  std::set<std::string> live;
  for (const auto& [identity, symbol] : outcome.live.symbols) live.insert(identity.str());
  std::set<std::string> must;
  for (const BindingRow& row : outcome.rows) {
    if (row.identity && row.identity->view().find("::") != std::string::npos && row.status == BindingStatus::Must) {
      must.insert(row.identity->str());
    }
  }
  std::set<std::string> want;
  for (const Held& h : held_texts()) want.insert(h.now);
  EXPECT_EQ(live, want);
  EXPECT_EQ(must, want);

  const auto path = plan_ack(outcome, dir_.path(), ack_request({"src/lib.rs"}));
  ASSERT_TRUE(path.has_value()) << path.error().display();
  EXPECT_EQ(std::set<std::string>(path->acked.begin(), path->acked.end()), want);

  for (const char* one : {"src/lib.rs::Point.len", "src/lib.rs::Point.fmt", "src/lib.rs::dyn-X.y"}) {
    const auto acked = plan_ack(outcome, dir_.path(), ack_request({one}));
    ASSERT_TRUE(acked.has_value()) << acked.error().display();
    EXPECT_EQ(acked->acked, std::vector<std::string>{one});
  }
}

// A lock holding every text a unit could be acked under before is read with the same
// meaning: nothing drifts, and `ack --all` moves the entries whose text changed to the
// identity of their unit, digests kept.
TEST_F(RustIdentity, LocksWrittenBeforeAreFoundAndMigratedByAckAll) {
  const BindOutcome before = run();
  tolv::lock::LockFile lock;
  for (const Held& h : held_texts()) {
    const auto live = before.live.symbols.find(h.now);
    ASSERT_NE(live, before.live.symbols.end()) << h.now;
    lock.symbols.emplace(h.before, entry_of(live->second));
  }
  write_lock(dir_, lock);

  const BindOutcome outcome = run();
  for (const char* rule : {"SYS007", "SYS008"}) EXPECT_EQ(messages_of(outcome, rule), std::vector<std::string>{}) << rule;
  EXPECT_EQ(outcome.subjects.at("SYS007"), held_texts().size());

  const auto all = plan_ack(outcome, dir_.path(), ack_request({}, true));
  ASSERT_TRUE(all.has_value()) << all.error().display();
  EXPECT_TRUE(all->migrated);
  for (const Held& h : held_texts()) {
    const auto entry = all->lock.symbols.find(h.now);
    ASSERT_NE(entry, all->lock.symbols.end()) << h.now;
    EXPECT_EQ(entry->second.body, digest_text(before.live.symbols.at(h.now).body)) << h.now;
    EXPECT_EQ(entry->second.identity, std::nullopt) << h.now;
    if (std::string_view(h.before) != h.now) {
      EXPECT_FALSE(all->lock.symbols.contains(h.before)) << h.before;
    }
  }
  EXPECT_EQ(all->lock.symbols.size(), held_texts().size());
  EXPECT_EQ(all->renamed, (std::vector<AckRename>{{"src/lib.rs::dyn X.y", "src/lib.rs::dyn-X.y"},
                                                   {"src/lib.rs::dyn X[impl]", "src/lib.rs::dyn-X[impl]"}}));
  // The other tip of a racing commit gets the same move.
  const auto rendered = tolv::lock::render_lock(lock);
  ASSERT_TRUE(rendered.has_value());
  const std::optional<std::string> replayed = tolv::lock::replay_ack(*rendered, all->replay, "quorvel.lock");
  ASSERT_TRUE(replayed.has_value());
  EXPECT_NE(replayed->find("\"src/lib.rs::dyn-X.y\""), std::string::npos) << *replayed;
  EXPECT_EQ(replayed->find("symref = \"src/lib.rs::dyn X.y\""), std::string::npos) << *replayed;
}

// An edit of a method's body drifts under the method's identity, which acks it again.
TEST_F(RustIdentity, AnEditedMethodBodyDriftsUnderTheMethod) {
  const BindOutcome before = run();
  tolv::lock::LockFile lock;
  for (const char* identity : {"src/lib.rs::Point[impl]", "src/lib.rs::Point.len", "src/lib.rs::dyn X.y"}) {
    const auto live = before.live.symbols.find(identity == std::string_view("src/lib.rs::dyn X.y")
                                                   ? std::string("src/lib.rs::dyn-X.y")
                                                   : std::string(identity));
    ASSERT_NE(live, before.live.symbols.end()) << identity;
    lock.symbols.emplace(identity, entry_of(live->second));
  }
  write_lock(dir_, lock);
  std::string edited = kLib;
  edited.replace(edited.find("{ self.x }"), 10, "{ self.x + 1 }");
  edited.replace(edited.find("pub fn y(&self) {}"), 18, "pub fn y(&self) { free(); }");
  dir_.write("src/lib.rs", edited);

  const BindOutcome outcome = run();
  const std::vector<std::string> drift = messages_of(outcome, "SYS007");
  EXPECT_EQ(drift, (std::vector<std::string>{
                       "kind facet: src/lib.rs::Point.len changed since ack (body) by ann at 2026-01-01T00:00:00Z",
                       "kind facet: src/lib.rs::Point[impl] changed since ack (body) by ann at 2026-01-01T00:00:00Z",
                       "kind facet: src/lib.rs::dyn-X.y changed since ack (body) by ann at 2026-01-01T00:00:00Z",
                   }));
  const auto again = plan_ack(outcome, dir_.path(), ack_request({"src/lib.rs::Point.len", "src/lib.rs::dyn-X.y"}));
  ASSERT_TRUE(again.has_value()) << again.error().display();
  EXPECT_EQ(again->acked, (std::vector<std::string>{"src/lib.rs::Point.len", "src/lib.rs::dyn-X.y"}));
  EXPECT_EQ(again->lock.symbols.at("src/lib.rs::dyn-X.y").body, digest_text(outcome.live.symbols.at("src/lib.rs::dyn-X.y").body));
  EXPECT_FALSE(again->lock.symbols.contains("src/lib.rs::dyn X.y"));
}

// A free function moved into an impl pairs with its method at the default threshold, and
// the rename SYS008 suggests is carried out.
TEST_F(RustIdentity, AFunctionMovedIntoAnImplPairsAsARename) {
  const std::string body = "{ let a = w * h; let b = a + w; let c = b * h; a + b + c }";
  dir_.write("src/lib.rs", "pub struct Point { x: i32 }\npub fn area(w: i32, h: i32) -> i32 " + body + "\n");
  const BindOutcome before = run();
  tolv::lock::LockFile lock;
  lock.symbols.emplace("src/lib.rs::area", entry_of(before.live.symbols.at("src/lib.rs::area")));
  write_lock(dir_, lock);
  dir_.write("src/lib.rs",
             "pub struct Point { x: i32 }\nimpl Point {\n    pub fn area(w: i32, h: i32) -> i32 " + body + "\n}\n");

  const BindOutcome outcome = run();
  const std::vector<std::string> paired = messages_of(outcome, "SYS008");
  ASSERT_EQ(paired, (std::vector<std::string>{
                        "src/lib.rs::area is gone and its Body now appears at src/lib.rs::Point.area; if it is a "
                        "rename run `quorvel ack --rename src/lib.rs::area src/lib.rs::Point.area`"}));
  AckRequest rename = ack_request({});
  rename.renames = {{"src/lib.rs::area", "src/lib.rs::Point.area"}};
  const auto done = plan_ack(outcome, dir_.path(), rename);
  ASSERT_TRUE(done.has_value()) << done.error().display();
  EXPECT_TRUE(done->lock.symbols.contains("src/lib.rs::Point.area"));
  EXPECT_FALSE(done->lock.symbols.contains("src/lib.rs::area"));
}

// Directives and text clauses naming a method bind it under its identity, whether they
// write it as its identity or as its locator; a directive attached to it adds no second
// identity.
TEST_F(RustIdentity, DirectivesAndOperandsNamingAMethodBindIt) {
  std::string lib = kLib;
  lib.replace(lib.find("    pub fn len"), 0, "    // quorvel:binds design:node/side\n");
  dir_.write("src/lib.rs", lib);
  models_.emplace(model_of(
      "// quorvel:binds src/lib.rs::Point.fmt\n"
      "node core { }\n"
      "node side { }\n"
      "vmodel v { ref \"src/lib.rs::Point.sig\"; }\n"
      "vmodel w { ref \"src/lib.rs::Point[impl].ORIGIN\"; }\n"));
  const BindOutcome outcome = run();
  std::vector<std::string> rows;
  for (const BindingRow& row : outcome.rows) {
    rows.push_back(row.entity.str() + " " + std::string(role_word(row.role)) + " " + (row.identity ? row.identity->str() : "-") + " " +
                   std::string(status_word(row.status)));
  }
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "node/core owns src/lib.rs::Point.fmt must",
                      "node/side owns src/lib.rs::Point.len must",
                      "vmodel/v ref src/lib.rs::Point.sig must",
                      "vmodel/w ref src/lib.rs::Point.ORIGIN must",
                  }));
  EXPECT_EQ(messages_of(outcome, "SYS003"), std::vector<std::string>{});
  const auto acked = plan_ack(outcome, dir_.path(),
                              ack_request({"src/lib.rs::Point.fmt", "src/lib.rs::Point.len", "src/lib.rs::Point.sig"}));
  ASSERT_TRUE(acked.has_value()) << acked.error().display();
  EXPECT_EQ(acked->acked.size(), 3u);
}

// Python methods keep the identity they always had.
TEST(PythonIdentity, AMethodKeepsItsDottedIdentity) {
  const tolv::testing::TempDir dir;
  dir.write("src/geo.py", "class Shape:\n    def area(self):\n        return 1\n");
  const model::ModelFiles models = model_of("node core { owns \"src/**\"; }\n");
  const std::vector<tolv::walk::WalkedFile> files = walked({"src/geo.py"});
  const BindOutcome outcome = bind(BindInput{.root = dir.path(), .files = files, .models = models});
  EXPECT_TRUE(outcome.live.symbols.contains("src/geo.py::Shape.area"));
  bool bound = false;
  for (const BindingRow& row : outcome.rows) bound = bound || row.identity == "src/geo.py::Shape.area";
  EXPECT_TRUE(bound);
  const auto acked = plan_ack(outcome, dir.path(), ack_request({"src/geo.py::Shape.area"}));
  ASSERT_TRUE(acked.has_value()) << acked.error().display();
}

}  // namespace
}  // namespace quorvel::bind
