// tolv-exec: running external programs, and the error every run can end with.
//
// `ExecError` texts are exact and stable: tool stages and their findings quote them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tolv/base/result.hpp"

namespace tolv::exec {

class ExecError {
 public:
  enum class Kind { NotAllowed, NotFound, Spawn, Wait, OutputCap };

  static ExecError not_allowed(std::string name) { return {Kind::NotAllowed, std::move(name), 0}; }
  static ExecError not_found(std::string display) { return {Kind::NotFound, std::move(display), 0}; }
  static ExecError spawn(std::string os_failure) { return {Kind::Spawn, std::move(os_failure), 0}; }
  static ExecError wait(std::string os_failure) { return {Kind::Wait, std::move(os_failure), 0}; }
  static ExecError output_cap(std::uint64_t cap) { return {Kind::OutputCap, {}, cap}; }

  Kind kind() const { return kind_; }
  // The program name, display text or operating-system failure the error carries.
  const std::string& detail() const { return detail_; }
  std::uint64_t cap() const { return cap_; }
  // Stable code of the variant ("E-EXEC-NOT-FOUND", ...), for refusals built on it.
  std::string_view code() const;
  // The exact display text, e.g. "program not found: tool".
  std::string display() const;

  bool operator==(const ExecError&) const = default;

 private:
  ExecError(Kind kind, std::string detail, std::uint64_t cap)
      : kind_(kind), detail_(std::move(detail)), cap_(cap) {}
  Kind kind_;
  std::string detail_;
  std::uint64_t cap_;
};

template <class T>
using ExecResult = base::Result<T, ExecError>;

// A bare program name: not empty and without "/" or "\". Anything else is refused as
// not allowed, before any search.
ExecResult<std::string> validate_program_name(std::string_view name);

}  // namespace tolv::exec
