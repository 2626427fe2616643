#include "ack.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "failure.hpp"
#include "quorvel/bind/ack.hpp"
#include "quorvel/check/lib.hpp"
#include "tolv/diagnostics/refusal.hpp"
#include "tolv/fs/atomic_write.hpp"
#include "tolv/git/ledger.hpp"
#include "tolv/git/read.hpp"
#include "tolv/lock/load.hpp"
#include "tolv/lock/plan.hpp"
#include "tolv/lock/render.hpp"
#include "tolv/log/event.hpp"
#include "verb_run.hpp"
#include "workspace.hpp"

namespace quorvel::app {
namespace {

namespace fs = std::filesystem;
using tolv::base::fail;
using tolv::cli::VerbFailure;
using tolv::diagnostics::Refusal;
using tolv::diagnostics::RefusalClass;

struct AckArgs {
  std::vector<std::string> targets;                         // in command-line order
  std::vector<std::pair<std::string, std::string>> rename;  // at most one (old, new)
  std::optional<std::string> reason;
  bool all = false;
};

struct AckData {
  std::vector<std::string> acked;
  std::vector<std::pair<std::string, std::string>> renamed;
  std::vector<std::string> reattested;
  std::vector<std::string> dropped;
  std::optional<std::string> commit;  // 40 lower-case hex digits
  std::optional<std::string> branch;
  std::string lock_file;
  bool dry_run = false;
};

constexpr const char* kTarget = "quorvel::ack";
constexpr std::uint32_t kCommitRetries = 5;

constexpr const char* kRefusedRemedy =
    "bind the identity at Must (a selector or quorvel:binds) in a language at F2 or above, then "
    "rerun";

VerbFailure refusal(std::string_view code, RefusalClass refusal_class, std::string message,
                    std::string_view remedy) {
  return VerbFailure::refused(
      Refusal::make(code, refusal_class, std::move(message)).with_remedy(remedy));
}

// A lock the user can repair is a refusal with the lock error's own code; reading it
// failing is the machine's.
VerbFailure lock_failure(const tolv::lock::LockError& error) {
  switch (error.kind) {
    case tolv::lock::LockError::Kind::Parse:
      return refusal("E-LOCK-PARSE", RefusalClass::GuardNeedsAction, error.display(),
                     "repair quorvel.lock or restore it from git, then rerun");
    case tolv::lock::LockError::Kind::Version:
      return refusal("E-LOCK-VERSION", RefusalClass::GuardNeedsAction, error.display(),
                     "run a quorvel build that reads this lock version");
    default:
      return VerbFailure::internal(error.display());
  }
}

VerbFailure plan_failure(const bind::AckError& error) {
  switch (error.kind) {
    case bind::AckError::Kind::Lock:
      return lock_failure(error.lock);
    case bind::AckError::Kind::Refused:
      return refusal("E-ACK-REFUSED", RefusalClass::GuardNeedsAction, error.display(),
                     kRefusedRemedy);
    default:
      return VerbFailure::usage(error.display());
  }
}

// What the user can fix, or wait out, is a refusal under the git error's own code; the
// rest of git access failing is internal.
VerbFailure commit_failure(const tolv::git::GitError& error) {
  using Kind = tolv::git::GitError::Kind;
  switch (error.kind()) {
    case Kind::NoIdentity:
      return refusal(error.code(), RefusalClass::GuardNeedsAction, error.display(),
                     "set user.name and user.email with git config, then rerun");
    case Kind::LocalEdits:
      return refusal(error.code(), RefusalClass::GuardNeedsAction, error.display(),
                     "commit or stash the edits of quorvel.lock, then rerun");
    case Kind::CasExhausted:
      return refusal(error.code(), RefusalClass::GuardRetryByWaiting, error.display(),
                     "retry the verb");
    case Kind::Ref:
      // A reference lock that no writer of ours holds: waiting does not clear it.
      if (!error.path().empty()) {
        return refusal(error.code(), RefusalClass::GuardNeedsAction, error.display(),
                       "if no git process is running: rm -f '" + error.path().string() +
                           "', then rerun");
      }
      return VerbFailure::internal(error.display());
    default:
      return VerbFailure::internal(error.display());
  }
}

// An exclusive `flock` on the root directory, so that two acks of one plain directory
// take turns from loading the lock to replacing it. Released when it goes away.
class RootLock {
 public:
  static tolv::base::Result<RootLock, VerbFailure> take(const fs::path& root) {
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
      return fail(
          VerbFailure::internal("cannot open " + root.string() + ": " + std::strerror(errno)));
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail(
          VerbFailure::internal("cannot lock " + root.string() + ": " + std::strerror(err)));
    }
    return RootLock(fd);
  }

  RootLock(RootLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  RootLock& operator=(RootLock&&) = delete;
  ~RootLock() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  explicit RootLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The lock file's path relative to the top of the work tree, with "/" separators: the
// root may lie below the top, and the commit has to record the file the planner read.
// Refused as a ledger path is: empty, absolute, a "\", a NUL, or an empty, ".", ".." or
// ".git" component.
tolv::git::GitResult<std::string> ledger_path(const fs::path& root, const fs::path& workdir,
                                              const std::string& name) {
  std::error_code ec;
  const fs::path top = fs::canonical(workdir, ec);
  if (ec) return fail(tolv::git::GitError::io("resolving " + workdir.string(), ec.message()));
  const fs::path at = fs::canonical(root, ec);
  if (ec) return fail(tolv::git::GitError::io("resolving " + root.string(), ec.message()));
  const fs::path rel = at.lexically_relative(top);
  std::string path = rel.empty() || rel == "." ? name : rel.generic_string() + "/" + name;
  if (path.empty() || path.front() == '/' || path.find('\\') != std::string::npos ||
      path.find('\0') != std::string::npos) {
    return fail(tolv::git::GitError::bad_path(path));
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::string_view part = std::string_view(path).substr(
        start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part.empty() || part == "." || part == ".." || part == ".git")
      return fail(tolv::git::GitError::bad_path(path));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return path;
}

struct Recorded {
  std::optional<std::string> commit;
  std::optional<std::string> branch;
  std::vector<std::string> warnings;
};

// Commits `text` on the branch HEAD names, re-planning on the tip's lock when another
// writer moved the branch since the planner read `planned_on`.
tolv::base::Result<Recorded, VerbFailure> commit_lock(const tolv::git::GitRepo& repo,
                                                      const fs::path& root, const std::string& name,
                                                      std::string text, const std::string& message,
                                                      const std::optional<std::string>& planned_on,
                                                      const tolv::lock::AckRequest& replay) {
  auto head = tolv::git::head_branch(repo);
  if (!head) return fail(VerbFailure::internal(head.error().display()));
  if (!head->branch) {
    return fail(refusal("E-ACK-DETACHED", RefusalClass::GuardNeedsAction,
                        "E-ACK-DETACHED: HEAD is detached; check out a branch before acking",
                        "git switch <branch>"));
  }
  const std::string branch = *head->branch;
  const auto workdir = repo.workdir();
  if (!workdir) {
    return fail(VerbFailure::internal(
        tolv::git::GitError::unsupported("bare repository has no worktree").display()));
  }
  auto path = ledger_path(root, *workdir, name);
  if (!path) return fail(VerbFailure::internal(path.error().display()));

  tolv::git::CommitOptions options;
  options.retries = kCommitRetries;
  // No tip: the lock was read from the checkout, not from a commit, so the commit
  // compares it with what the tip holds on every attempt and re-plans when they differ
  // (another writer's ack, or a checkout left behind the branch).
  options.base = tolv::git::LedgerBase{std::nullopt, {planned_on}};
  options.replan = [&replay, &path](const tolv::git::TipContents& at_tip)
      -> std::optional<std::vector<tolv::git::LedgerFile>> {
    auto replayed = tolv::lock::replay_ack(at_tip.at(0), replay, *path);
    if (!replayed) return std::nullopt;
    return std::vector<tolv::git::LedgerFile>{{*path, std::move(*replayed)}};
  };
  auto committed = tolv::git::commit_ledger(
      repo, branch, {tolv::git::LedgerFile{*path, std::move(text)}}, message, options);
  if (!committed) return fail(commit_failure(committed.error()));

  Recorded out;
  out.branch = branch;
  out.commit = tolv::git::oid_hex(committed->commit);
  if (committed->checkout_warning) out.warnings.push_back(*committed->checkout_warning);
  for (const auto& stale : committed->stale_checkouts) {
    std::string paths;
    for (const auto& p : stale.paths) paths += (paths.empty() ? "" : ", ") + p;
    out.warnings.push_back("the checkout at " + stale.path.string() + " kept " + paths +
                           " as it is: it has local edits there");
  }
  TOLV_INFO(kTarget, "quorvel.lock committed", {"branch", branch}, {"commit", *out.commit});
  return out;
}

void to_json(nlohmann::json& j, const AckData& d) {
  nlohmann::json renamed = nlohmann::json::array();
  for (const auto& [from, to] : d.renamed) renamed.push_back({from, to});
  j = {{"acked", d.acked},
       {"renamed", std::move(renamed)},
       {"reattested", d.reattested},
       {"dropped", d.dropped},
       {"commit", d.commit ? nlohmann::json(*d.commit) : nlohmann::json(nullptr)},
       {"branch", d.branch ? nlohmann::json(*d.branch) : nlohmann::json(nullptr)},
       {"lock_file", d.lock_file},
       {"dry_run", d.dry_run}};
}

AckArgs read_ack_args(const tolv::cli::ArgMatches& args) {
  AckArgs out;
  out.targets = args.values("targets");
  const std::vector<std::string> pair = args.values("rename");
  for (std::size_t i = 0; i + 1 < pair.size(); i += 2)
    out.rename.emplace_back(pair[i], pair[i + 1]);
  out.reason = args.value("reason");
  out.all = args.flag("all");
  return out;
}

std::string ack_commit_message(std::size_t count, const std::string& reason) {
  return "ack: " + std::to_string(count) + " entries\n\n" + reason;
}

HandlerResult<AckData> ack(const AckArgs& args, const tolv::cli::GlobalOptions& globals) {
  const fs::path root = locate_root(globals.cwd);

  auto bound = check::bind_for_ack(root);
  if (!bound) return fail(check_error_failure(std::move(bound).error()));

  // Outside git the root directory's lock orders the writers; it is taken before the
  // planner loads the lock file and held until the file is replaced.
  std::optional<RootLock> root_lock;
  std::string actor = "unknown";
  {
    auto repo = tolv::git::discover_repo(root);
    if (repo) {
      if (auto identity = tolv::git::git_identity(*repo))
        actor = identity->name + " <" + identity->email + ">";
    } else if (!globals.dry_run) {
      auto taken = RootLock::take(root);
      if (!taken) return fail(std::move(taken).error());
      root_lock.emplace(std::move(*taken));
    }
  }
  // Whole seconds: the lock records `acked_at` without a fraction.
  const std::string at = globals.clock->now().display();

  bind::AckRequest request;
  request.targets = args.targets;
  request.renames = args.rename;
  request.acked_by = actor;
  request.acked_at = at;
  request.reason = args.reason;
  request.all = args.all;
  auto planned = bind::plan_ack(*bound, root, request);
  if (!planned) return fail(plan_failure(planned.error()));
  const bind::AckOutcome& outcome = *planned;

  AckData data;
  data.acked = outcome.acked;
  data.renamed = outcome.renamed;
  for (const auto& entry : outcome.reattested) data.reattested.push_back(entry.key);
  data.dropped = outcome.dropped;
  data.lock_file = tolv::lock::lock_file_name(check::kProductName);
  data.dry_run = globals.dry_run;

  // A migration rewrites the file even when it kept and acknowledged nothing.
  const bool writes = !data.acked.empty() || !data.reattested.empty() || outcome.migrated;
  if (!writes || globals.dry_run) {
    VerbReply<AckData> reply{std::move(data)};
    reply.already = !writes;
    return reply;
  }

  auto text = tolv::lock::render_lock(outcome.lock);
  if (!text) return fail(VerbFailure::internal(text.error().display()));
  const std::size_t count = std::max(data.acked.size(), data.reattested.size());
  const std::string message =
      ack_commit_message(count != 0 ? count : data.dropped.size(), args.reason.value_or(""));

  VerbReply<AckData> reply{std::move(data)};
  auto repo = tolv::git::discover_repo(root);
  if (!repo) {
    TOLV_WARN(kTarget, "not a git repository; quorvel.lock written but not committed",
              {"err", repo.error().display()});
    if (auto written = tolv::fs::write_atomic(root / reply.data.lock_file, *text); !written) {
      return fail(VerbFailure::internal(written.error().display()));
    }
    return reply;
  }
  auto recorded = commit_lock(*repo, root, reply.data.lock_file, std::move(*text), message,
                              outcome.planned_on, outcome.replay);
  if (!recorded) return fail(std::move(recorded).error());
  reply.data.commit = std::move(recorded->commit);
  reply.data.branch = std::move(recorded->branch);
  reply.warnings = std::move(recorded->warnings);
  return reply;
}

}  // namespace

tolv::cli::VerbResult run_ack_verb(const tolv::cli::ArgMatches& args,
                                   const tolv::cli::GlobalOptions& globals) {
  return to_verb_result(ack(read_ack_args(args), globals));
}

}  // namespace quorvel::app
