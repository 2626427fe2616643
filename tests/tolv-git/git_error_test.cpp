/*
 * Pins the exact text of GitError values made through the factory functions, in the display form
 * meant for users and in the debug form. The display form is a code, a colon with a space, and
 * then the message, so a change of wording has to be made here as well.
 */
#include "tolv/git/git_error.hpp"

#include <gtest/gtest.h>

namespace tolv::git {
namespace {

TEST(GitErrorTest, DisplayTextsCarryTheirStableCodes) {
  struct Case {
    GitError error;
    const char* display;
  };
  // A new kind of error is covered only once a row is added by hand.
  const Case cases[] = {
      {GitError::discover("/tmp/x", "not found"), "E-GIT-DISCOVER: no git repository at or above /tmp/x: not found"},
      {GitError::rev("HEAD~3", "bad"), "E-GIT-REV: cannot resolve `HEAD~3`: bad"},
      {GitError::odb("object missing"), "E-GIT-ODB: object missing"},
      {GitError::ref("no HEAD"), "E-GIT-REF: no HEAD"},
      {GitError::index("corrupt"), "E-GIT-INDEX: corrupt"},
      {GitError::status("s"), "E-GIT-STATUS: s"},
      {GitError::io("reading a.txt", "Permission denied"), "E-GIT-IO: reading a.txt: Permission denied"},
      {GitError::cas_exhausted("refs/heads/main", 9),
       "E-GIT-CAS-EXHAUSTED: ref refs/heads/main kept moving after 9 attempts; retry the verb"},
      {GitError::bad_path("../x"), "E-GIT-PATH: invalid repo-relative path `../x`"},
      {GitError::no_identity(), "E-GIT-IDENTITY: no author; set user.name and user.email in git config"},
      {GitError::local_edits("quorvel.lock"),
       "E-GIT-LOCAL-EDITS: `quorvel.lock` has local edits in this checkout; commit or stash them, then retry"},
      {GitError::unsupported("sparse"), "E-GIT-UNSUPPORTED: sparse"},
      {GitError::spawn("status", "gone"), "E-GIT-SPAWN: git status: gone"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    // Searching backwards from position 0 can match only at the very start, so the result is 0
    // exactly when the text begins with the code.
    EXPECT_EQ(c.error.display().rfind(std::string(c.error.code()) + ": ", 0), 0u);
  }
}

TEST(GitErrorTest, DebugFormNamesTheVariantAndFields) {
  EXPECT_EQ(GitError::cas_exhausted("refs/heads/main", 6).debug(),
            "CasExhausted { ref_name: \"refs/heads/main\", attempts: 6 }");
  // Quotes inside a field are escaped: x"y is shown as "x\"y". A variant without fields is its
  // bare name.
  EXPECT_EQ(GitError::odb("x\"y").debug(), "Odb(\"x\\\"y\")");
  EXPECT_EQ(GitError::no_identity().debug(), "NoIdentity");
}

}  // namespace
}  // namespace tolv::git
