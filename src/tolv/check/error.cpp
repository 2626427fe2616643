/*
 * Turns a check error into its coded text or its bare kind name, with `kind` alone choosing the
 * case.
 */
#include "tolv/check/error.hpp"

namespace tolv::check {

std::string CheckError::display() const {
  switch (kind) {
    case Kind::Config:
      // A default-constructed error has kind Config and no wrapped error; the test keeps the empty
      // optional from being dereferenced and gives just "E-CHECK-CONFIG: ".
      return "E-CHECK-CONFIG: " + (config_error ? config_error->display() : std::string());
    case Kind::Walk:
      return "E-CHECK-WALK: " + (walk_error ? walk_error->display() : std::string());
    case Kind::Lock:
      return "E-CHECK-LOCK: " + text;
    case Kind::UnknownFamily:
      return "E-CHECK-ONLY: `" + text + "` is neither a rule family nor a rule id";
    case Kind::NoLedger:
      return "E-CHECK-NO-LEDGER: " + text;
    case Kind::Ticket:
      return "E-CHECK-TICKET: " + text;
  }
  // Reached only when `kind` holds a value outside the enumerators.
  return text;
}

// The views point at string literals, so they stay valid after the error is gone.
std::string_view CheckError::debug_name() const {
  switch (kind) {
    case Kind::Config:
      return "Config";
    case Kind::Walk:
      return "Walk";
    case Kind::Lock:
      return "Lock";
    case Kind::UnknownFamily:
      return "UnknownFamily";
    case Kind::NoLedger:
      return "NoLedger";
    case Kind::Ticket:
      return "Ticket";
  }
  return "Config";
}

}  // namespace tolv::check
