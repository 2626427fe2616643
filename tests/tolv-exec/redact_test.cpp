#include "tolv/log/redact.hpp"

#include <gtest/gtest.h>

#include "support/param_name.hpp"

#include <thread>
#include <vector>

namespace {

using tolv::log::redact_secrets;

struct RedactCase {
  const char* in;
  const char* out;
};

void PrintTo(const RedactCase& c, std::ostream* os) { *os << tolv::testing::printable(c.in); }

class Redaction : public ::testing::TestWithParam<RedactCase> {};

TEST_P(Redaction, MasksSecretsAndLeavesTheRestAlone) {
  EXPECT_EQ(redact_secrets(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, Redaction,
    ::testing::Values(
        // bearer credentials
        RedactCase{"Authorization: Bearer abc.DEF-123_~+/=", "Authorization: Bearer [REDACTED]"},
        RedactCase{"AUTH: BEARER   tok", "AUTH: BEARER   [REDACTED]"},
        RedactCase{"bearer\ttok rest", "bearer\t[REDACTED] rest"},
        RedactCase{"bearerabc", "bearerabc"},
        RedactCase{"xbearer tok", "xbearer tok"},
        RedactCase{"bearer\xE2\x80\x83tok", "bearer\xE2\x80\x83[REDACTED]"},  // em space
        // AWS access key ids
        RedactCase{"key AKIAABCDEFGHIJKLMNOP end", "key [REDACTED] end"},
        RedactCase{"ASIAABCDEFGHIJKLMNOP", "[REDACTED]"},
        RedactCase{"AKIAABCDEFGHIJKLMNO", "AKIAABCDEFGHIJKLMNO"},
        RedactCase{"AKIAABCDEFGHIJKLMNOPQ", "AKIAABCDEFGHIJKLMNOPQ"},
        RedactCase{"akiaabcdefghijklmnop", "akiaabcdefghijklmnop"},
        RedactCase{"\xC3\xA9" "AKIAABCDEFGHIJKLMNOP", "\xC3\xA9" "AKIAABCDEFGHIJKLMNOP"},
        // GitHub tokens
        RedactCase{"t=ghp_aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa)", "t=[REDACTED])"},
        RedactCase{"ghs_aaaaaaaaaaaaaaaaaaa", "ghs_aaaaaaaaaaaaaaaaaaa"},
        RedactCase{"github_pat_11AAAAAAAAAAAAAAAAAAAA_bbbb ok", "[REDACTED] ok"},
        // URL user information
        RedactCase{"https://user:pw@example.com/path", "https://[REDACTED]@example.com/path"},
        RedactCase{"https://example.com/a@b", "https://example.com/a@b"},
        RedactCase{"git+ssh://git@host:repo", "git+ssh://[REDACTED]@host:repo"},
        // secret assignments
        RedactCase{"api_token = hunter2", "api_token = [REDACTED]"},
        RedactCase{"DB_PASSWORD=\"a b c\" next", "DB_PASSWORD=[REDACTED] next"},
        RedactCase{"my.secret\t=\t'x y'", "my.secret\t=\t[REDACTED]"},
        RedactCase{"token: value", "token: value"},
        RedactCase{"passwd=", "passwd="},
        // rules apply in order: the token inside user information is masked first
        RedactCase{"https://ghp_aaaaaaaaaaaaaaaaaaaaaaaa@github.com/x",
                   "https://[REDACTED]@github.com/x"},
        RedactCase{"nothing to see here", "nothing to see here"}),
    [](const ::testing::TestParamInfo<RedactCase>& info) {
      return tolv::testing::param_name(info.param.in, info.index);
    });

TEST(Redaction, SeveralRulesInOneText) {
  EXPECT_EQ(redact_secrets("Bearer a1 AKIAABCDEFGHIJKLMNOP password=x"),
            "Bearer [REDACTED] [REDACTED] password=[REDACTED]");
}

TEST(Redaction, UnmatchedTextIsNotCopied) {
  std::string text(1000, 'z');
  const char* before = text.data();
  std::string out = redact_secrets(std::move(text));
  EXPECT_EQ(out.data(), before);
}

TEST(Redaction, ConcurrentFirstUseBuildsTheRulesOnce) {
  std::vector<std::thread> threads;
  std::vector<std::string> results(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&results, i] { results[i] = redact_secrets("Bearer t" + std::to_string(i)); });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, "Bearer [REDACTED]");
}

}  // namespace
