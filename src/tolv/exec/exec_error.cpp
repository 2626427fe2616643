/*
 * Turns an execution error's kind into a fixed code and a readable message, and checks program
 * names before they are looked up.
 */
#include "tolv/exec/exec_error.hpp"

namespace tolv::exec {

std::string_view ExecError::code() const {
  switch (kind_) {
    case Kind::NotAllowed: return "E-EXEC-NOT-ALLOWED";
    case Kind::NotFound: return "E-EXEC-NOT-FOUND";
    case Kind::Spawn: return "E-EXEC-SPAWN";
    case Kind::Wait: return "E-EXEC-WAIT";
    case Kind::OutputCap: return "E-EXEC-OUTPUT-CAP";
  }
  return "E-EXEC";
}

std::string ExecError::display() const {
  switch (kind_) {
    case Kind::NotAllowed: return "program is not on the spawn allowlist: " + detail_;
    case Kind::NotFound: return "program not found: " + detail_;
    case Kind::Spawn: return "failed to spawn child: " + detail_;
    case Kind::Wait: return "failed to wait on child: " + detail_;
    // The one message built from `cap_` in place of `detail_`: a cap of 1024 reads "exceeded the
    // 1024 byte cap".
    case Kind::OutputCap:
      return "child output exceeded the " + std::to_string(cap_) +
             " byte cap and the child was killed";
  }
  return detail_;
}

// Accepts `git` but refuses `bin/git` and the empty name. The backslash is refused on every
// platform, not only on Windows.
ExecResult<std::string> validate_program_name(std::string_view name) {
  if (name.empty() || name.find_first_of("/\\") != std::string_view::npos) {
    return base::fail(ExecError::not_allowed(std::string(name)));
  }
  return std::string(name);
}

}  // namespace tolv::exec
