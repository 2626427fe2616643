#include "tolv/exec/runner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using tolv::exec::ChildStatus;
using tolv::exec::ExecError;
using tolv::exec::ProcessSpec;
using tolv::exec::Program;
using tolv::exec::Runner;

ProcessSpec shell(std::string script, std::chrono::nanoseconds timeout = 30s) {
  ProcessSpec spec;
  spec.program = Program::named("sh");
  spec.args = {"-c", std::move(script)};
  spec.timeout = timeout;
  return spec;
}

TEST(Runner, ZeroJobsMeansOneSlot) { EXPECT_EQ(Runner(0).jobs(), 1u); }

TEST(Runner, CapturesStreamsExitCodeEnvironmentAndDirectory) {
  tolv::testing::TempDir dir;
  Runner runner(1);
  auto spec = shell("pwd; echo \"$QV_PROBE\" >&2; exit 7");
  spec.env = {{"QV_PROBE", "first"}, {"QV_PROBE", "second"}};
  spec.cwd = dir.path();
  auto out = runner.run(spec);
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(out->status, (ChildStatus{ChildStatus::Kind::Exited, 7}));
  EXPECT_EQ(out->stdout_text, dir.path().string() + "\n");
  EXPECT_EQ(out->stderr_text, "second\n");
}

TEST(Runner, ArgumentsReachTheProgramVerbatimWithoutAShell) {
  Runner runner(1);
  ProcessSpec spec;
  spec.program = Program::named("printf");
  spec.args = {"%s|", "$(echo hi)", "a b", "*"};
  auto out = runner.run(spec);
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(out->stdout_text, "$(echo hi)|a b|*|");
}

TEST(Runner, AllowlistIsExactAndCheckedBeforeLookup) {
  Runner empty(1);
  empty.set_allowlist({});
  auto refused = empty.run(shell("true"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ExecError::not_allowed("sh"));
  // Not on the allowlist wins over not found.
  ProcessSpec missing;
  missing.program = Program::named("no-such-program-qv");
  EXPECT_EQ(empty.run(missing).error().kind(), ExecError::Kind::NotAllowed);

  Runner cased(1);
  cased.set_allowlist({"SH"});
  EXPECT_EQ(cased.run(shell("true")).error().kind(), ExecError::Kind::NotAllowed);

  Runner open(1);
  auto not_found = open.run(missing);
  ASSERT_FALSE(not_found);
  EXPECT_EQ(not_found.error().display(), "program not found: no-such-program-qv");
}

TEST(Runner, OutputUpToTheCapPassesOneByteMoreKillsTheChild) {
  Runner runner(1);
  auto exact = runner.run(shell("head -c 67108864 /dev/zero"));
  ASSERT_TRUE(exact) << exact.error().display();
  EXPECT_EQ(exact->stdout_text.size(), 67108864u);

  auto over = runner.run(shell("head -c 67108865 /dev/zero; sleep 30"));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().display(), "child output exceeded the 67108864 byte cap and the child was killed");
}

TEST(Runner, CapAppliesToStandardErrorToo) {
  Runner runner(1);
  runner.set_output_cap(1000);
  auto over = runner.run(shell("head -c 1001 /dev/zero >&2"));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), ExecError::output_cap(1000));
}

TEST(Runner, TimeoutKillsTheProcessGroupAndKeepsPartialOutput) {
  Runner runner(1);
  const auto timeout = 300ms;
  // The background sleep holds the pipes open: only killing the group ends the run.
  auto out = runner.run(shell("echo partial; sleep 30 & sleep 30", timeout));
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(out->status.kind, ChildStatus::Kind::TimedOut);
  EXPECT_EQ(out->stdout_text, "partial\n");
  EXPECT_GE(out->duration, timeout);
  EXPECT_LT(out->duration, 10s);
}

TEST(Runner, ZeroTimeoutKillsAtTheFirstPollUnlessTheChildIsDone) {
  Runner runner(1);
  auto out = runner.run(shell("sleep 30", 0s));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status.kind, ChildStatus::Kind::TimedOut);
}

TEST(Runner, AGrandchildHoldingThePipesDoesNotHangAFinishedRun) {
  Runner runner(1);
  runner.set_drain_grace(200ms);
  auto started = std::chrono::steady_clock::now();
  auto out = runner.run(shell("setsid sleep 30 & echo done"));
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(out->status, (ChildStatus{ChildStatus::Kind::Exited, 0}));
  EXPECT_EQ(out->stdout_text, "done\n");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST(Runner, OutputIsDecodedThenRedacted) {
  Runner runner(1);
  auto out = runner.run(shell("printf 'bad \\377 Authorization: Bearer s3cr3t\\n'"));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->stdout_text, "bad \xEF\xBF\xBD Authorization: Bearer [REDACTED]\n");
}

TEST(Runner, StandardOutputCanStayUnredactedForADocumentReader) {
  Runner runner(1);
  auto spec = shell(R"(printf '%s' 'NPM_TOKEN=\"abc\"'; printf 'NPM_TOKEN=abc' >&2)");
  spec.redact_stdout = false;
  auto out = runner.run(spec);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->stdout_text, R"(NPM_TOKEN=\"abc\")");
  EXPECT_EQ(out->stderr_text, "NPM_TOKEN=[REDACTED]");
  // Redacted, the escaped quotes of a JSON string would no longer balance.
  spec.redact_stdout = true;
  EXPECT_EQ(runner.run(spec)->stdout_text, R"(NPM_TOKEN=[REDACTED]"abc\")");
}

TEST(Runner, TimeOutsInSecondsSaturate) {
  EXPECT_EQ(tolv::exec::timeout_from_secs(0), 0s);
  EXPECT_EQ(tolv::exec::timeout_from_secs(300), 300s);
  EXPECT_EQ(tolv::exec::timeout_from_secs(9223372036), std::chrono::seconds(9223372036));
  EXPECT_EQ(tolv::exec::timeout_from_secs(9223372037), std::chrono::nanoseconds::max());
  EXPECT_EQ(tolv::exec::timeout_from_secs(UINT64_MAX), std::chrono::nanoseconds::max());
}

TEST(Runner, WithoutCaptureNothingIsCollected) {
  Runner runner(1);
  auto spec = shell("exit 0");
  spec.capture = false;
  auto out = runner.run(spec);
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->stdout_text.empty());
  EXPECT_TRUE(out->stderr_text.empty());
}

TEST(Runner, AtMostJobsChildrenRunAtOnce) {
  tolv::testing::TempDir dir;
  Runner runner(2);
  std::vector<std::string> seen(6);
  std::filesystem::create_directories(dir.path() / "running");
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&, i] {
      auto spec = shell("mkdir running/$$; ls running | wc -l; sleep 0.2; rmdir running/$$");
      spec.cwd = dir.path();
      auto out = runner.run(spec);
      seen[i] = out ? out->stdout_text : out.error().display();
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& s : seen) {
    ASSERT_FALSE(s.empty());
    EXPECT_LE(std::stoi(s), 2) << s;
  }
}

}  // namespace
