// tolv-git: the one error type of git access.
//
// Every `GitError` displays as a stable "E-GIT-..." code, ": " and a message. Failures
// of the git library are not wrapped: their text is copied into the variant.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tolv::git {

class GitError {
 public:
  enum class Kind : std::uint8_t {
    Discover,
    Rev,
    Odb,
    Ref,
    Index,
    Status,
    Io,
    CasExhausted,
    BadPath,
    NoIdentity,
    LocalEdits,
    Unsupported,
    Spawn,
  };

  GitError() = default;

  static GitError discover(std::filesystem::path path, std::string detail);
  static GitError rev(std::string spec, std::string detail);
  static GitError odb(std::string text);
  static GitError ref(std::string text);
  // A reference lock file that stays although no writer of ours holds it: `path()` names it.
  static GitError ref_locked(std::filesystem::path lock, const std::string& ref_name);
  static GitError index(std::string text);
  static GitError status(std::string text);
  // `source` is the display text of the underlying i/o failure.
  static GitError io(std::string context, std::string source);
  static GitError cas_exhausted(std::string ref_name, std::uint32_t attempts);
  static GitError bad_path(std::string path);
  static GitError no_identity();
  static GitError local_edits(std::string path);
  static GitError unsupported(std::string text);
  static GitError spawn(std::string args, std::string detail);

  Kind kind() const { return kind_; }
  // "E-GIT-DISCOVER", "E-GIT-PATH", "E-GIT-IDENTITY", ...
  std::string_view code() const;
  // The exact display text, code first.
  std::string display() const;
  // The variant and its fields, e.g. `Odb("object not found")`.
  std::string debug() const;

  // Discover's start directory; the lock file of `ref_locked`.
  const std::filesystem::path& path() const { return path_; }
  // The first text field of the variant (detail, spec, context, ref name, path, ...).
  const std::string& text() const { return a_; }
  // The second text field (Discover's and Rev's detail, Io's source, Spawn's detail).
  const std::string& detail() const { return b_; }
  std::uint32_t attempts() const { return attempts_; }

  bool operator==(const GitError&) const = default;

 private:
  GitError(Kind kind, std::string a, std::string b) : kind_(kind), a_(std::move(a)), b_(std::move(b)) {}

  Kind kind_ = Kind::Odb;
  std::filesystem::path path_;
  std::string a_;
  std::string b_;
  std::uint32_t attempts_ = 0;
};

// The message of the git library's most recent failure on this thread.
std::string last_git_error_text();

}  // namespace tolv::git
