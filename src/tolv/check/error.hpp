// tolv-check: the one error type of a check run.
//
// A run returns its result or stops at the first `CheckError`. Every text starts with a
// stable "E-CHECK-{KIND}: " code; wrapped errors keep their own text (and code) after it.
// The verbs turn `Config` into a configuration refusal, `UnknownFamily` into a usage
// failure and everything else into an internal failure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tolv/config/config_error.hpp"
#include "tolv/walk/walk.hpp"

namespace tolv::check {

struct CheckError {
  enum class Kind { Config, Walk, Lock, UnknownFamily, NoLedger, Ticket };

  Kind kind = Kind::Config;
  std::optional<config::ConfigError> config_error;  // Config
  std::optional<walk::WalkError> walk_error;        // Walk
  // Lock: the lock-file error's text; UnknownFamily: the selector as typed; NoLedger and
  // Ticket: their text.
  std::string text;

  static CheckError config(config::ConfigError error) { return {Kind::Config, std::move(error), {}, {}}; }
  static CheckError walk(walk::WalkError error) { return {Kind::Walk, {}, std::move(error), {}}; }
  static CheckError lock(std::string lock_error_text) { return {Kind::Lock, {}, {}, std::move(lock_error_text)}; }
  static CheckError unknown_family(std::string selector) { return {Kind::UnknownFamily, {}, {}, std::move(selector)}; }
  static CheckError no_ledger(std::string text) { return {Kind::NoLedger, {}, {}, std::move(text)}; }
  static CheckError ticket(std::string text) { return {Kind::Ticket, {}, {}, std::move(text)}; }

  // "E-CHECK-CONFIG: …", "E-CHECK-WALK: …", "E-CHECK-LOCK: …",
  // "E-CHECK-ONLY: `{selector}` is neither a rule family nor a rule id",
  // "E-CHECK-NO-LEDGER: …", "E-CHECK-TICKET: …"
  std::string display() const;
  // "Config", "Walk", "Lock", "UnknownFamily", "NoLedger", "Ticket"
  std::string_view debug_name() const;
};

}  // namespace tolv::check
