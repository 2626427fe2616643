// The ack verb on real trees: the planner's refusals and their exits, when the lock is
// written, committed or left alone, the commit and the checkouts it brings along, the
// data record, renames, migrations, acks racing each other across worktrees, and what
// a killed ack leaves: refused when it cannot be proved ours, repaired by the next ack
// or check, never touched by doctor.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using tolv::testing::ProgramRun;

// The refusal table compares this text whole, in three cases: no --reason, no --reason under
// --dry-run, and a --reason that holds only blanks. A change to the program's wording has to be
// made here too.
constexpr const char* kReasonText =
    "E-ACK-REASON: quorvel ack needs a reason; rerun with --reason \"why the current state is "
    "acknowledged\"";

// Sections a model entity refers to, bound at Must, and one nothing refers to.
constexpr const char* kGuide =
    "# Guide\n\n## Setup\n\nRun make.\n\n## Usage\n\nRun it.\n\n## Other\n\nUnbound.\n";

// Names the entities by position, so two anchors give `vmodel v0 { ref "docs/g.md#setup"; }` and
// then `vmodel v1 { ... }`. Anchors are pasted between quotes unescaped and must not hold a quote
// themselves; an empty list leaves just the two header lines.
std::string model_referring_to(const std::vector<std::string>& anchors) {
  std::string text = "quorvel = \"2\";\nmodule model;\n";
  for (std::size_t i = 0; i < anchors.size(); ++i) {
    text += "vmodel v" + std::to_string(i) + " { ref \"" + anchors[i] + "\"; }\n";
  }
  return text;
}

// `below` is prepended by plain concatenation, so it needs its own trailing slash, as in "sub/".
// The anchors inside the model stay relative to the directory of quorvel.toml and are the same for
// every value of `below`.
void write_fixture(const tolv::testing::TempDir& dir, const std::string& below = "") {
  dir.write(below + "quorvel.toml", "[quorvel]\n");
  dir.write(below + "design/model.qvrl",
            model_referring_to({"docs/g.md#setup", "docs/g.md#usage"}));
  dir.write(below + "docs/g.md", kGuide);
}

// A fresh HOME and XDG directory keep the machine's git configuration out of every run.
const fs::path& empty_home() {
  // Made on the first call and kept until the process ends, so the returned reference stays valid.
  // C++ runs this initialisation once even when several threads arrive together, which matters
  // because the concurrent tests call `ack_in` from their threads.
  static const tolv::testing::TempDir home;
  return home.path();
}

// Callers pass what follows the verb. `args` is taken by value because the verb is inserted into
// it, and an empty `log` becomes nullopt for NERL_LOG rather than an empty setting.
ProgramRun ack_in(const fs::path& cwd, std::vector<std::string> args, const std::string& log = "") {
  tolv::testing::RunOptions options;
  options.cwd = cwd;
  options.env = {{"NERL_LOG", log.empty() ? std::nullopt : std::optional<std::string>(log)},
                 {"NO_COLOR", std::nullopt},
                 {"HOME", empty_home().string()},
                 {"XDG_CONFIG_HOME", empty_home().string()},
                 {"GIT_CONFIG_NOSYSTEM", "1"}};
  args.insert(args.begin(), "ack");
  return tolv::testing::run_quorvel(args, options);
}

// Runs git in a directory that no `TempGitRepo` object stands for, such as the linked worktree at
// `second`. A non-zero exit is recorded as a failure of the test, but the output is still returned
// and the test goes on.
std::string git_in(const fs::path& dir, std::vector<std::string> args) {
  static const auto git = tolv::testing::find_on_path("git");
  if (!git) {
    // The fatal ASSERT macros of gtest need a function returning void; this one returns a string,
    // so it records the failure and leaves with an empty result.
    ADD_FAILURE() << "git not found on PATH";
    return {};
  }
  tolv::testing::RunOptions options;
  options.cwd = dir;
  options.env = {{"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_CONFIG_GLOBAL", "/dev/null"}};
  const auto run = tolv::testing::run_program(*git, args, options);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return run.out;
}

// Reads bytes without newline translation. A file that cannot be opened yields an empty string
// instead of an exception, so a comparison with the expected lock text fails at the caller.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Parses standard output as one JSON document. Text that does not parse is recorded as a failure
// together with both streams, and the exception does not reach the test body.
json envelope(const ProgramRun& run) {
  try {
    return json::parse(run.out);
  } catch (const json::exception&) {
    ADD_FAILURE() << "not JSON: " << run.out << run.err;
    return json::object();
  }
}

// gtest builds a new fixture object for each test, so no test sees another's repository. The
// fixture files are committed up front, which gives `main` a tip and lets a later empty `status()`
// mean that the ack left nothing behind.
class AckRepo : public ::testing::Test {
 protected:
  void SetUp() override {
    write_fixture(repo_);
    repo_.commit_all("fixture");
  }

  std::string head() const {
    std::string id = repo_.git({"rev-parse", "HEAD"});
    // rev-parse ends its output with a newline. It is cut off because the id is compared with JSON
    // values and pasted into an expected string.
    return id.substr(0, id.find('\n'));
  }
  // An empty result means that HEAD, the index and the working files agree and that nothing
  // untracked lies around, such as a leftover temporary file.
  std::string status() const { return repo_.git({"status", "--porcelain"}); }
  bool lock_exists() const { return fs::exists(repo_.path() / "quorvel.lock"); }

  tolv::testing::TempGitRepo repo_;
};

// Each refusal comes from the planner in its own order and writes nothing.
TEST_F(AckRepo, PlannerRefusalsGiveTheirExitsAndWriteNothing) {
  // A version-1 lock, which has to be re-attested before anything else is recorded.
  const std::string stale =
      "version = 1\n\n[entries.\"docs/g.md#setup\"]\nsig = \"s\"\nbody = \"b\"\ndoc = \"d\"\n"
      "acked_by = \"someone\"\nacked_at = \"2020-01-01T00:00:00Z\"\n";
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> lock;  // absent: no lock file
    int exit;
    std::string code;
    std::string message;  // the whole message, or its start when `prefix`
    bool prefix;
  };
  // The rows also fix which refusal wins when two apply: the third has a stale lock and a blank
  // reason and must report the reason, while the fourth and fifth give a reason and so reach
  // E-LOCK-REATTEST. Rows without a lock show refusals that need none.
  const std::vector<Case> cases = {
      {{"docs/g.md#setup"}, std::nullopt, 2, "E-USAGE", kReasonText, false},
      {{"--dry-run", "docs/g.md#setup"}, std::nullopt, 2, "E-USAGE", kReasonText, false},
      {{"--all", "--reason", " \t "}, stale, 2, "E-USAGE", kReasonText, false},
      {{"--rename", "docs/g.md#setup", "docs/g.md#usage", "--reason", "r"},
       stale,
       2,
       "E-USAGE",
       "E-LOCK-REATTEST: the lock has 1 entries recorded under file version 1 / digest scheme 1",
       true},
      {{"docs/g.md#usage", "--reason", "r"}, stale, 2, "E-USAGE", "E-LOCK-REATTEST: ", true},
      {{"--rename", "docs/g.md#gone", "docs/g.md#setup", "--reason", "r"},
       std::nullopt,
       2,
       "E-USAGE",
       "E-ACK-RENAME: docs/g.md#gone -> docs/g.md#setup: the lock has no entry for the old anchor",
       false},
      {{"docs/nowhere.md", "--reason", "r"},
       std::nullopt,
       2,
       "E-USAGE",
       "E-ACK-RESOLVE: `docs/nowhere.md`: not a bound entity anchor, a symref or a path with "
       "symbols",
       false},
      {{"--reason", "r"},
       std::nullopt,
       2,
       "E-USAGE",
       "E-ACK-EMPTY: name a symref or path, or pass --all",
       false},
      {{"docs/g.md#other", "--reason", "r"},
       std::nullopt,
       3,
       "E-ACK-REFUSED",
       "E-ACK-REFUSED: docs/g.md#other cannot be acked:\n  docs/g.md#other: bound by no entity",
       false},
      // A lock the user has to repair is a refusal too, under the lock error's code.
      {{"docs/g.md#setup", "--reason", "r"},
       "version = [\n",
       3,
       "E-LOCK-PARSE",
       "E-LOCK-PARSE: ",
       true},
      {{"docs/g.md#setup", "--reason", "r"},
       "version = 3\n",
       3,
       "E-LOCK-VERSION",
       "E-LOCK-VERSION: ",
       true},
  };
  // All cases share one repository and none may commit, so a single id taken before the loop
  // serves for every comparison.
  const std::string before = head();
  for (const Case& c : cases) {
    std::string context;
    for (const auto& a : c.args) context += a + " ";
    // Each case sets the lock file up afresh, by writing or removing it, so the result does not
    // depend on the row before. Removing a file that is not there is no error, which the first row
    // relies on.
    if (c.lock) {
      repo_.write("quorvel.lock", *c.lock);
    } else {
      fs::remove(repo_.path() / "quorvel.lock");
    }
    const auto run = ack_in(repo_.path(), c.args);
    EXPECT_EQ(run.exit_code, c.exit) << context << run.out << run.err;
    const json doc = envelope(run);
    EXPECT_EQ(doc["ok"], false) << context;
    EXPECT_EQ(doc["error"]["code"], c.code) << context;
    // A message that is not a string becomes "", so the comparison below fails with its context
    // instead of a type error ending the loop and hiding the remaining cases.
    const std::string message =
        doc["error"]["message"].is_string() ? doc["error"]["message"].get<std::string>() : "";
    if (c.prefix) {
      // rfind with position 0 can match only at the start, so this is a starts-with test: 0 on a
      // match, npos otherwise.
      EXPECT_EQ(message.rfind(c.message, 0), 0u) << context << message;
    } else {
      EXPECT_EQ(message, c.message) << context;
    }
    if (c.exit == 3) {
      EXPECT_TRUE(doc["error"]["remedy"].is_string()) << context;
      EXPECT_EQ(doc["error"]["retryable"], false) << context;
    }
    if (c.code == "E-ACK-REFUSED") {
      EXPECT_EQ(doc["error"]["remedy"],
                "bind the identity at Must (a selector or quorvel:binds) in a language at F2 or "
                "above, then rerun");
    }
    // Compares presence before and after, so it catches both a lock created by a refused ack and
    // one that was deleted.
    EXPECT_EQ(c.lock.has_value(), lock_exists()) << context;
    if (c.lock) {
      EXPECT_EQ(repo_.read("quorvel.lock"), *c.lock) << context;
    }
    EXPECT_EQ(head(), before) << context;
  }
}

TEST_F(AckRepo, OnABranchTheLockIsCommittedAndEveryCheckoutIsBroughtAlong) {
  const tolv::testing::TempDir elsewhere;
  const fs::path second = elsewhere.path() / "wt";
  // git refuses to check out a branch that another worktree already has; --force lifts that, so
  // both checkouts stand on `main` and both have to follow when it moves.
  repo_.git({"worktree", "add", "-q", "--force", second.string(), "main"});

  const auto run =
      ack_in(repo_.path(), {"docs/g.md#setup", "--reason", "reviewed the setup\nsteps"}, "info");
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  const json doc = envelope(run);
  EXPECT_EQ(doc["already"], false);
  EXPECT_EQ(doc["warnings"], json::array());
  const std::string commit = head();
  // Every key, in byte order, as printed.
  EXPECT_NE(
      run.out.find(
          "\"data\":{\"acked\":[\"docs/g.md#setup\"],\"branch\":\"main\",\"commit\":\"" + commit +
          "\",\"dropped\":[],\"dry_run\":false,\"lock_file\":\"quorvel.lock\",\"reattested\":[],"
          "\"renamed\":[]}"),
      std::string::npos)
      << run.out;
  // Just the matching log line is parsed, so other lines need not be JSON. If none matches,
  // `event` stays null, the lookups yield null, and the expectations fail with the whole log
  // printed.
  json event;
  std::istringstream log(run.err);
  for (std::string line; std::getline(log, line);) {
    if (line.find("quorvel.lock committed") != std::string::npos) event = json::parse(line);
  }
  EXPECT_EQ(event["target"], "quorvel::ack") << run.err;
  EXPECT_EQ(event["fields"]["branch"], "main") << run.err;
  EXPECT_EQ(event["fields"]["commit"], commit) << run.err;

  // The subject counts the entries and the reason becomes the body with its line break kept. That
  // is why the reason above has two lines: it has to survive here and in the lock.
  EXPECT_EQ(repo_.git({"log", "-1", "--format=%B"}),
            "ack: 1 entries\n\nreviewed the setup\nsteps\n");
  const std::string lock = repo_.git({"show", "HEAD:quorvel.lock"});
  // Tests the start of the lock alone: the header, then the first symbol. The fields after the
  // identity are checked one by one below.
  EXPECT_EQ(
      lock.rfind("version = 2\ndigest_scheme = 2\n\n[[symbol]]\nidentity = \"docs/g.md#setup\"\n",
                 0),
      0u)
      << lock;
  EXPECT_NE(lock.find("\nacked_by = \"Test User <test@example.invalid>\"\n"), std::string::npos)
      << lock;
  // The time differs on every run, so its shape is matched: UTC to the second with a final Z.
  EXPECT_TRUE(std::regex_search(
      lock, std::regex("\nacked_at = \"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\"\n")))
      << lock;
  // TOML drops a newline that directly follows the opening triple quotes, so the stored value is
  // exactly the two lines of the reason.
  EXPECT_NE(lock.find("\nreason = \"\"\"\nreviewed the setup\nsteps\"\"\"\n"), std::string::npos)
      << lock;
  EXPECT_EQ(repo_.read("quorvel.lock"), lock);
  EXPECT_EQ(status(), "");
  // The ack ran in the first checkout, yet the second shares the branch. Had its index or file
  // stayed behind, git would now report the lock as changed against the new HEAD.
  EXPECT_EQ(git_in(second, {"status", "--porcelain"}), "");
  EXPECT_EQ(read_file(second / "quorvel.lock"), lock);

  // The same ack again records nothing: no write, no commit.
  const auto again = ack_in(second, {"docs/g.md#setup", "--reason", "again"});
  ASSERT_EQ(again.exit_code, 0) << again.out << again.err;
  const json repeat = envelope(again);
  // The repeat comes from the other checkout and gives another reason. Neither makes it a change:
  // the entry is already recorded, so the commit and branch fields are null and the tip stays
  // where it was.
  EXPECT_EQ(repeat["already"], true);
  EXPECT_EQ(repeat["data"]["acked"], json::array());
  EXPECT_EQ(repeat["data"]["commit"], nullptr);
  EXPECT_EQ(repeat["data"]["branch"], nullptr);
  EXPECT_EQ(head(), commit);
  EXPECT_EQ(repo_.read("quorvel.lock"), lock);
}

TEST_F(AckRepo, DryRunWritesNothingAndNeverReadsHead) {
  // A detached HEAD makes a real ack fail, as the second half shows, so a dry run that succeeds
  // here cannot have depended on a branch.
  repo_.git({"checkout", "-q", "--detach"});
  const std::string before = head();
  const auto run =
      ack_in(repo_.path(), {"--dry-run", "docs/g.md#setup", "docs/g.md#usage", "--reason", "r"});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  const json doc = envelope(run);
  EXPECT_EQ(doc["already"], false);
  // Compares the whole object, so an added or missing key fails too. Within the braces a list of
  // pairs that begin with a string becomes a JSON object, while the two anchors become an array;
  // the empty arrays are spelled out because empty braces would give null.
  EXPECT_EQ(doc["data"], json({{"acked", {"docs/g.md#setup", "docs/g.md#usage"}},
                               {"branch", nullptr},
                               {"commit", nullptr},
                               {"dropped", json::array()},
                               {"dry_run", true},
                               {"lock_file", "quorvel.lock"},
                               {"reattested", json::array()},
                               {"renamed", json::array()}}));
  EXPECT_FALSE(lock_exists());
  EXPECT_EQ(head(), before);

  // Without --dry-run a detached HEAD is refused after planning, with nothing written.
  const auto refused = ack_in(repo_.path(), {"docs/g.md#setup", "--reason", "r"});
  EXPECT_EQ(refused.exit_code, 3) << refused.out;
  const json error = envelope(refused)["error"];
  EXPECT_EQ(error["code"], "E-ACK-DETACHED");
  EXPECT_EQ(error["message"], "E-ACK-DETACHED: HEAD is detached; check out a branch before acking");
  EXPECT_EQ(error["remedy"], "git switch <branch>");
  EXPECT_FALSE(lock_exists());
  EXPECT_EQ(head(), before);
}

TEST(AckPlainDirectory, WritesTheLockAtomicallyWithAnUnknownActor) {
  const tolv::testing::TempDir dir;
  write_fixture(dir);
  // The level "warn" is passed so that the warning about the missing repository can be looked for
  // in the error stream below.
  const auto run = ack_in(dir.path(), {"docs/g.md#setup", "--reason", "r"}, "warn");
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  const json doc = envelope(run);
  EXPECT_EQ(doc["data"]["commit"], nullptr);
  EXPECT_EQ(doc["data"]["branch"], nullptr);
  EXPECT_EQ(doc["data"]["acked"], json({"docs/g.md#setup"}));
  EXPECT_NE(run.err.find("not a git repository; quorvel.lock written but not committed"),
            std::string::npos)
      << run.err;
  const std::string lock = dir.read("quorvel.lock");
  EXPECT_NE(lock.find("\nacked_by = \"unknown\"\n"), std::string::npos) << lock;
  // The lock must have replaced its temporary file and not left it beside it. Just the top
  // directory is listed, since the lock is written there.
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

// Outside git the root directory's lock makes concurrent acks take turns.
TEST(AckPlainDirectory, AcksAtOnceAllLand) {
  const tolv::testing::TempDir dir;
  write_fixture(dir);
  const std::vector<std::string> anchors = {"docs/g.md#setup", "docs/g.md#usage"};
  // Two acks for each anchor: runs 0 and 2 take setup, 1 and 3 take usage. The vector has its full
  // size before any thread starts, so each thread fills its own element and nothing is
  // reallocated; `i` is captured by value because the loop goes on changing it.
  std::vector<ProgramRun> runs(anchors.size() * 2);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    threads.emplace_back([&, i] {
      runs[i] = ack_in(dir.path(), {anchors[i % anchors.size()], "--reason", "r"});
    });
  }
  for (auto& t : threads) t.join();
  // An ack that finds its anchor already recorded by its twin has to succeed as well, so all four
  // must exit with 0.
  for (const auto& run : runs) EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  // Acks that read the same old lock and wrote in turn would lose one of the anchors; both being
  // present shows that each built on the other's result.
  const std::string lock = dir.read("quorvel.lock");
  for (const auto& anchor : anchors) {
    EXPECT_NE(lock.find("identity = \"" + anchor + "\""), std::string::npos) << lock;
  }
}

// What the user can put right is refused (exit 3) under the git error's own code.
TEST_F(AckRepo, GitRefusalsTheUserCanFixWriteNothing) {
  {
    // HOME and XDG point at an empty directory and system configuration is off, so no other git
    // configuration file supplies a name once the repository's own is gone.
    repo_.git({"config", "--unset", "user.name"});
    const auto run = ack_in(repo_.path(), {"docs/g.md#setup", "--reason", "r"});
    EXPECT_EQ(run.exit_code, 3) << run.out << run.err;
    const json error = envelope(run)["error"];
    EXPECT_EQ(error["code"], "E-GIT-IDENTITY");
    EXPECT_EQ(error["message"],
              "E-GIT-IDENTITY: no author; set user.name and user.email in git config");
    EXPECT_TRUE(error["remedy"].is_string());
    EXPECT_FALSE(lock_exists());
    // Put back because the next ack has to commit: its lock is what the second refusal is about.
    repo_.git({"config", "user.name", "Test User"});
  }
  const auto first = ack_in(repo_.path(), {"docs/g.md#setup", "--reason", "r"});
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
  const std::string commit = head();
  // A comment line keeps the lock valid TOML, so the ack gets past reading it and is refused for
  // the uncommitted edit, not with E-LOCK-PARSE.
  const std::string edited = repo_.read("quorvel.lock") + "# mine\n";
  repo_.write("quorvel.lock", edited);
  const auto run = ack_in(repo_.path(), {"docs/g.md#usage", "--reason", "r"});
  EXPECT_EQ(run.exit_code, 3) << run.out << run.err;
  const json error = envelope(run)["error"];
  EXPECT_EQ(error["code"], "E-GIT-LOCAL-EDITS");
  EXPECT_EQ(error["retryable"], false);
  // The user's edit has to survive byte for byte; an ack that rebuilt the lock from its entries
  // would drop the comment.
  EXPECT_EQ(repo_.read("quorvel.lock"), edited);
  EXPECT_EQ(head(), commit);
}

TEST_F(AckRepo, RenameAloneCarriesTheEntryToTheSectionThatHoldsItsBody) {
  // Gives the lock an entry under the old anchor; without one the rename would be refused with
  // E-ACK-RENAME.
  ASSERT_EQ(ack_in(repo_.path(), {"docs/g.md#setup", "--reason", "r"}).exit_code, 0);
  // The section's title changes; its body stays.
  std::string guide = kGuide;
  // "## Setup" is 8 characters long. The new title turns the anchor docs/g.md#setup into
  // docs/g.md#install, while the body "Run make." is not touched.
  guide.replace(guide.find("## Setup"), 8, "## Install");
  repo_.write("docs/g.md", guide);
  // The model has to follow the new title, since an anchor that no entity binds cannot be acked.
  repo_.write("design/model.qvrl", model_referring_to({"docs/g.md#install", "docs/g.md#usage"}));
  repo_.commit_all("rename the section");

  const auto run = ack_in(
      repo_.path(), {"--rename", "docs/g.md#setup", "docs/g.md#install", "--reason", "moved"});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  const json data = envelope(run)["data"];
  // The inner array is spelled out because plain braces around a pair of strings would be read as
  // an object with one key, not as a list of pairs.
  EXPECT_EQ(data["renamed"], json::array({json::array({"docs/g.md#setup", "docs/g.md#install"})}));
  EXPECT_EQ(data["acked"], json({"docs/g.md#install"}));
  EXPECT_EQ(repo_.git({"log", "-1", "--format=%s"}), "ack: 1 entries\n");
  const std::string lock = repo_.git({"show", "HEAD:quorvel.lock"});
  // The lock keeps the step from the old anchor to the new one, besides the entry itself.
  EXPECT_NE(lock.find("\"docs/g.md#setup\" = \"docs/g.md#install\""), std::string::npos) << lock;
  EXPECT_EQ(status(), "");
}

// A stale lock whose one entry vanished: `--all --reason` migrates it, and the migration is
// written although it re-attested nothing.
TEST_F(AckRepo, AMigrationThatDropsEveryEntryIsStillWritten) {
  // The entry names a section that the guide does not have, so there is nothing to attest again.
  // It is committed first, so that the ack meets a clean file and not a local edit.
  repo_.write(
      "quorvel.lock",
      "version = 1\n\n[entries.\"docs/g.md#gone\"]\nsig = \"s\"\nbody = \"b\"\ndoc = \"d\"\n"
      "acked_by = \"someone\"\nacked_at = \"2020-01-01T00:00:00Z\"\n");
  repo_.commit_all("old lock");
  const auto run = ack_in(repo_.path(), {"--all", "--reason", "migrate"});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  const json doc = envelope(run);
  EXPECT_EQ(doc["already"], false);
  EXPECT_EQ(doc["data"]["dropped"], json({"docs/g.md#gone"}));
  EXPECT_EQ(doc["data"]["acked"], json::array());
  // Nothing was acked and one entry was dropped, yet the subject says 1: dropped entries are
  // counted as well.
  EXPECT_EQ(repo_.git({"log", "-1", "--format=%s"}), "ack: 1 entries\n");
  // With the last entry gone, the lock is its two header lines and nothing else.
  EXPECT_EQ(repo_.git({"show", "HEAD:quorvel.lock"}), "version = 2\ndigest_scheme = 2\n");
  EXPECT_EQ(status(), "");
}

// A root below the top of the work tree commits the lock the planner read, at its path.
TEST(AckSubdirectory, CommitsTheLockAtTheRootsPathInTheWorkTree) {
  const tolv::testing::TempGitRepo repo;
  write_fixture(repo, "sub/");
  repo.commit_all("fixture");
  const auto run = ack_in(repo.path() / "sub", {"docs/g.md#setup", "--reason", "r"});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(repo.git({"show", "HEAD:sub/quorvel.lock"}), repo.read("sub/quorvel.lock"));
  // A lock written at the top of the work tree, rather than at the root in sub/, would show up
  // here.
  EXPECT_FALSE(fs::exists(repo.path() / "quorvel.lock"));
  EXPECT_EQ(repo.git({"status", "--porcelain"}), "");
}

// Four acks of different sections at once, two from each of two checkouts of the branch:
// every one lands on the tip and both checkouts end clean.
TEST(AckConcurrency, FourAcksAcrossTwoWorktreesAllLand) {
  // One letter serves as title, body text and anchor: "a" gives "## a", "Section a." and
  // docs/g.md#a.
  const std::vector<std::string> sections = {"a", "b", "c", "d"};
  const tolv::testing::TempGitRepo repo;
  std::string guide = "# Guide\n";
  std::vector<std::string> anchors;
  for (const auto& s : sections) {
    guide += "\n## " + s + "\n\nSection " + s + ".\n";
    anchors.push_back("docs/g.md#" + s);
  }
  repo.write("quorvel.toml", "[quorvel]\n");
  repo.write("design/model.qvrl", model_referring_to(anchors));
  repo.write("docs/g.md", guide);
  repo.commit_all("fixture");
  const tolv::testing::TempDir elsewhere;
  const fs::path second = elsewhere.path() / "wt";
  repo.git({"worktree", "add", "-q", "--force", second.string(), "main"});

  std::vector<ProgramRun> runs(anchors.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < anchors.size(); ++i) {
    // Even indices run in the first checkout and odd ones in the second, so a and c race b and d
    // across worktrees, and each pair also races within its own checkout.
    threads.emplace_back([&, i] {
      runs[i] = ack_in(i % 2 == 0 ? repo.path() : second,
                       {anchors[i], "--reason", "race " + sections[i]});
    });
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < runs.size(); ++i)
    EXPECT_EQ(runs[i].exit_code, 0) << runs[i].out << runs[i].err;

  // Read from the branch and not from a checkout, so it proves what was committed. The two files
  // are compared with it afterwards, which catches a checkout left at an earlier ack of the race.
  const std::string tip = repo.git({"show", "main:quorvel.lock"});
  for (const auto& anchor : anchors) {
    EXPECT_NE(tip.find("identity = \"" + anchor + "\""), std::string::npos) << anchor << " in\n"
                                                                            << tip;
  }
  EXPECT_EQ(repo.read("quorvel.lock"), tip);
  EXPECT_EQ(read_file(second / "quorvel.lock"), tip);
  EXPECT_EQ(repo.git({"status", "--porcelain"}), "");
  EXPECT_EQ(git_in(second, {"status", "--porcelain"}), "");
}

// A reference lock no writer of ours took (here: made by hand, as a killed git process
// leaves one) is refused at once and not retried, naming the lock file.
TEST_F(AckRepo, AReferenceLockNoWriterOfOursHoldsIsRefusedNotRetried) {
  // The first ack makes a lock to build on. The refused one below names the other anchor, because
  // a repeat of this one would have nothing to commit and never need the reference.
  ASSERT_EQ(ack_in(repo_.path(), {"docs/g.md#setup", "--reason", "r"}).exit_code, 0);
  const std::string commit = head();
  const fs::path lock = repo_.path() / ".git/refs/heads/main.lock";
  // git locks a reference by creating a file of its name plus ".lock", so the mere presence of
  // this empty file blocks a move of `main`.
  repo_.write(".git/refs/heads/main.lock", "");
  const auto run = ack_in(repo_.path(), {"docs/g.md#usage", "--reason", "r"});
  EXPECT_EQ(run.exit_code, 3) << run.out << run.err;
  const json error = envelope(run)["error"];
  EXPECT_EQ(error["code"], "E-GIT-REF");
  EXPECT_EQ(error["retryable"], false);
  const std::string message = error["message"].get<std::string>();
  EXPECT_EQ(message.rfind("E-GIT-REF: reference refs/heads/main is locked by ", 0), 0u) << message;
  EXPECT_NE(message.find("main.lock, which no ledger writer holds"), std::string::npos) << message;
  EXPECT_NE(message.find("If no git process is running, remove "), std::string::npos) << message;
  EXPECT_EQ(message.find("kept moving"), std::string::npos) << message;
  const std::string remedy = error["remedy"].get<std::string>();
  EXPECT_EQ(remedy.rfind("if no git process is running: rm -f '", 0), 0u) << remedy;
  EXPECT_NE(remedy.find("refs/heads/main.lock', then rerun"), std::string::npos) << remedy;
  // The ack must leave a lock it did not take where it is; removing it is up to the user, as the
  // remedy says.
  EXPECT_TRUE(fs::exists(lock));
  EXPECT_EQ(head(), commit);

  // Does what the remedy asks; the same ack then goes through, so the refusal left nothing that
  // stands in its way.
  fs::remove(lock);
  EXPECT_EQ(ack_in(repo_.path(), {"docs/g.md#usage", "--reason", "r"}).exit_code, 0);
  EXPECT_EQ(status(), "");
}

// Every file below `dir` with its bytes and modification time.
std::map<std::string, std::pair<std::string, fs::file_time_type>> snapshot(const fs::path& dir) {
  std::map<std::string, std::pair<std::string, fs::file_time_type>> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    // The time is kept beside the bytes so that rewriting a file with the same content counts as a
    // change too.
    out[e.path().string()] = {read_file(e.path()), e.last_write_time()};
  }
  return out;
}

// `ack_in` reads an envelope without asking for one; the verbs run through here are given --json,
// ahead of the verb.
ProgramRun quorvel_verb_in(const fs::path& cwd, const std::string& verb) {
  tolv::testing::RunOptions options;
  options.cwd = cwd;
  options.env = {{"NERL_LOG", std::nullopt}, {"NO_COLOR", std::nullopt}, {"HOME", empty_home().string()},
                 {"XDG_CONFIG_HOME", empty_home().string()}, {"GIT_CONFIG_NOSYSTEM", "1"}};
  return tolv::testing::run_quorvel({"--json", verb}, options);
}

// An ack killed between moving the branch and updating its checkout leaves the index
// at the old lock, its index lock and a temporary file. `doctor` changes nothing; a
// `check` that finds the writer lock held leaves it too; the next `check` repairs it.
TEST_F(AckRepo, AKilledAcksCheckoutIsRepairedByTheNextCheckNotByDoctor) {
  // Two acks give two commits: the lock at `first` holds setup, the one at `second` holds setup
  // and usage. The branch stays at `second` while the steps below put the checkout back to
  // `first`.
  ASSERT_EQ(ack_in(repo_.path(), {"docs/g.md#setup", "--reason", "r"}).exit_code, 0);
  const std::string first = head();
  ASSERT_EQ(ack_in(repo_.path(), {"docs/g.md#usage", "--reason", "r"}).exit_code, 0);
  const std::string second = head();
  const std::string old_lock = repo_.git({"show", first + ":quorvel.lock"});
  const std::string new_lock = repo_.read("quorvel.lock");
  auto blob = [&](const std::string& commit) {
    const std::string id = repo_.git({"rev-parse", commit + ":quorvel.lock"});
    return id.substr(0, id.find('\n'));
  };
  // Puts the old lock's blob into the index without touching the file. It has to run before
  // index.lock is written below, since git creates that very file to change the index.
  repo_.git({"update-index", "--cacheinfo", "100644," + blob(first) + ",quorvel.lock"});
  repo_.write("quorvel.lock", old_lock);
  const std::string at = std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                            std::chrono::system_clock::now().time_since_epoch())
                                            .count());
  // Written as the killed ack would leave it: the process, the path, the old and new blob of the
  // lock, and the branch with its new tip and a time in nanoseconds. The number 999999 returns in
  // index.lock and in the temporary file's name, which ties all three to one writer.
  repo_.write(".git/quorvel-ledger-writer", "pid 999999\npath quorvel.lock\nchange " + blob(first) + " " +
                                                blob(second) + " quorvel.lock\nref refs/heads/main " + second +
                                                " " + at + "\n");
  repo_.write(".git/index.lock", "quorvel ledger writer 999999\n");
  repo_.write("quorvel.lock.nerl-999999-3.tmp", "half");
  // Proves the set-up: M in the first column means the index differs from HEAD, and the blank
  // after it means the file matches the index. Untracked files are left out because the temporary
  // file is one.
  ASSERT_EQ(repo_.git({"status", "--porcelain", "--untracked-files=no"}), "M  quorvel.lock\n");

  repo_.write(".git/info/exclude", ".quorvel/\n");  // where check keeps its cache
  // Taken after the last set-up write, or the test's own changes would be blamed on doctor.
  const auto before = snapshot(repo_.path());
  const auto doctor = quorvel_verb_in(repo_.path(), "doctor");
  EXPECT_EQ(doctor.exit_code, 0) << doctor.out << doctor.err;
  EXPECT_TRUE(snapshot(repo_.path()) == before) << "doctor wrote something";

  const fs::path journal = repo_.path() / ".git/quorvel-ledger-writer";
  {
    const int fd = ::open(journal.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // flock ties the lock to this open file, so the check, which opens the journal itself, finds
    // it held. O_CLOEXEC keeps the descriptor, and the lock with it, from passing to the child
    // process.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    const auto busy = quorvel_verb_in(repo_.path(), "check");
    EXPECT_LE(busy.exit_code, 1) << busy.out << busy.err;
    EXPECT_TRUE(fs::exists(repo_.path() / ".git/index.lock"));
    // With the writer lock held elsewhere, the check may not conclude that the writer is dead, so
    // the half-finished state has to stay as it is.
    EXPECT_EQ(repo_.read("quorvel.lock"), old_lock);
    ::close(fd);
  }

  // Closing the descriptor released the lock, so this run can take it and repair the checkout.
  const auto check = quorvel_verb_in(repo_.path(), "check");
  EXPECT_LE(check.exit_code, 1) << check.out << check.err;
  EXPECT_EQ(envelope(check)["warnings"], json::array());
  EXPECT_FALSE(fs::exists(repo_.path() / ".git/index.lock"));
  EXPECT_FALSE(fs::exists(repo_.path() / "quorvel.lock.nerl-999999-3.tmp"));
  // The journal is emptied and not deleted; file_size would throw if it were gone.
  EXPECT_EQ(fs::file_size(journal), 0u);
  // The repair goes forward to the lock that the branch already holds, not back to the old one,
  // and it makes no commit of its own.
  EXPECT_EQ(repo_.read("quorvel.lock"), new_lock);
  EXPECT_EQ(status(), "");
  EXPECT_EQ(head(), second);
}

}  // namespace

namespace {

ProgramRun check_in(const fs::path& cwd) {
  tolv::testing::RunOptions options;
  options.cwd = cwd;
  options.env = {{"NERL_LOG", std::nullopt}, {"NO_COLOR", std::nullopt}, {"HOME", empty_home().string()},
                 {"XDG_CONFIG_HOME", empty_home().string()}};
  return tolv::testing::run_quorvel({"--json", "check"}, options);
}

}  // namespace

// Methods of inherent and trait impls are bound, acked, drift and are acked again under
// the one identity that `bindings`, the lock and the findings print.
TEST(AckRust, MethodsInImplBlocksAreAckedAndDriftUnderOneIdentity) {
  const tolv::testing::TempDir dir;
  dir.write("quorvel.toml", "[quorvel]\n");
  dir.write("design/model.qvrl", "quorvel = \"2\";\nmodule model;\n\nnode core {\n  owns \"src/**\";\n}\n");
  // Covers three kinds of impl block. The inherent one is printed as Point[impl] with its method
  // Point.len, the trait one as Point[std::fmt::Display] with Point.fmt, and the one on a trait
  // object as dyn-X[impl] with dyn-X.y, apart from the trait's own X.q.
  const std::string lib =
      "pub struct Point { x: i32 }\n"
      "impl Point {\n    pub fn len(&self) -> i32 { self.x }\n}\n"
      "impl std::fmt::Display for Point {\n    fn fmt(&self, f: &mut Formatter) -> Result { Ok(()) }\n}\n"
      "pub trait X { fn q(&self); }\n"
      "impl dyn X {\n    pub fn y(&self) {}\n}\n"
      "pub fn free() {}\n";
  dir.write("src/lib.rs", lib);

  const auto acked = ack_in(dir.path(), {"src/lib.rs", "--reason", "r"});
  ASSERT_EQ(acked.exit_code, 0) << acked.out << acked.err;
  // The list is in byte order: "." sorts before "[", so methods precede impl blocks, and upper
  // case sorts before lower, so X precedes dyn-X.
  EXPECT_EQ(envelope(acked)["data"]["acked"],
            json({"src/lib.rs::Point", "src/lib.rs::Point.fmt", "src/lib.rs::Point.len",
                  "src/lib.rs::Point[impl]", "src/lib.rs::Point[std::fmt::Display]", "src/lib.rs::X",
                  "src/lib.rs::X.q", "src/lib.rs::dyn-X.y", "src/lib.rs::dyn-X[impl]", "src/lib.rs::free"}));

  std::string edited = lib;
  // The replaced text is 10 characters long and occurs once, in the body of `len`. The signature
  // stays, so the drift reported must be of the body.
  edited.replace(edited.find("{ self.x }"), 10, "{ self.x * 2 }");
  dir.write("src/lib.rs", edited);
  const ProgramRun checked = check_in(dir.path());
  const json doc = envelope(checked);
  std::vector<std::string> drift;
  for (const json& finding : doc["data"]["findings"]) {
    if (finding["rule"] == "SYS007") drift.push_back(finding["message"].get<std::string>());
  }
  // One edit drifts two identities, the method and the impl block around it, while the struct and
  // the Display impl stay quiet. The assertion is fatal because both elements are read next.
  ASSERT_EQ(drift.size(), 2u) << checked.out;
  // Sorting makes the order of the findings irrelevant; as "." comes before "[", the method is
  // first and the block second.
  std::sort(drift.begin(), drift.end());
  EXPECT_EQ(drift[0].rfind("kind facet: src/lib.rs::Point.len changed since ack (body)", 0), 0u) << drift[0];
  EXPECT_EQ(drift[1].rfind("kind facet: src/lib.rs::Point[impl] changed since ack (body)", 0), 0u) << drift[1];
  bool bound = false;
  for (const json& row : doc["data"]["bindings"]) bound = bound || row["identity"] == "src/lib.rs::Point.len";
  EXPECT_TRUE(bound) << doc["data"]["bindings"].dump();

  // Names the two by the identities that the findings printed, not by the file, so the printed
  // form has to be accepted as input too.
  const auto again = ack_in(dir.path(), {"src/lib.rs::Point.len", "src/lib.rs::Point[impl]", "--reason", "r"});
  ASSERT_EQ(again.exit_code, 0) << again.out << again.err;
  EXPECT_EQ(envelope(again)["data"]["acked"], json({"src/lib.rs::Point.len", "src/lib.rs::Point[impl]"}));
  const json after = envelope(check_in(dir.path()));
  // Findings of other rules may remain; what must be gone after the second ack is the drift.
  for (const json& finding : after["data"]["findings"]) EXPECT_NE(finding["rule"], "SYS007") << finding.dump();
}
