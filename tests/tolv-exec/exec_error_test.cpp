#include "tolv/exec/exec_error.hpp"

#include <gtest/gtest.h>

namespace {

using tolv::exec::ExecError;

TEST(ExecError, DisplayTextsAreExact) {
  EXPECT_EQ(ExecError::not_allowed("bin/tool").display(), "program is not on the spawn allowlist: bin/tool");
  EXPECT_EQ(ExecError::not_found("hook:/x").display(), "program not found: hook:/x");
  EXPECT_EQ(ExecError::spawn("Permission denied").display(), "failed to spawn child: Permission denied");
  EXPECT_EQ(ExecError::wait("No child processes").display(), "failed to wait on child: No child processes");
  EXPECT_EQ(ExecError::output_cap(67108864).display(),
            "child output exceeded the 67108864 byte cap and the child was killed");
}

TEST(ExecError, ProgramNamesMustBeBare) {
  EXPECT_EQ(*tolv::exec::validate_program_name("tool"), "tool");
  for (const char* bad : {"bin/tool", ".\\tool", "", "/usr/bin/tool"}) {
    auto r = tolv::exec::validate_program_name(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), ExecError::not_allowed(bad));
  }
}

}  // namespace
