// The log filter: which targets log at which level.
//
// Syntax (the value of NERL_LOG): directives separated by commas, each one of
//   LEVEL          the level of every target no other directive names
//   TARGET=LEVEL   the level of TARGET and of every target that starts with it
//   TARGET         TARGET at trace level
// LEVEL is off, error, warn, info, debug or trace in any letter case; TARGET is made of
// ASCII letters, digits and "_", ":", ".", "-". Blanks around a directive and empty
// directives are ignored. The longest matching TARGET decides; a target that no
// directive names logs at the bare LEVEL, else at error.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tolv/base/result.hpp"
#include "tolv/log/event.hpp"

namespace tolv::log {

std::optional<Level> parse_level(std::string_view word);

class Filter {
 public:
  // Every target at `level`.
  static Filter of_level(Level level);
  // The error text names the offending directive.
  static base::Result<Filter, std::string> parse(std::string_view text);

  Level level_for(std::string_view target) const;
  // The most verbose level any target can reach.
  Level max_level() const { return max_; }

 private:
  struct Directive {
    std::string target;
    Level level;
  };
  Level fallback_ = Level::Error;
  std::vector<Directive> directives_;  // longest target first
  Level max_ = Level::Error;
};

}  // namespace tolv::log
