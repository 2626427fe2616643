// tolv-check: the part of one run's shared state that the engine's stages fill.
//
// The stage runner creates it empty at the start of a run and hands it to the stages:
// each stage records its timings here, the stages that count subjects set the count of
// each rule they evaluated, and the cached stages count their hits. The product keeps it
// inside its own per-run state.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "tolv/check/report.hpp"

namespace tolv::check {

struct RunState {
  StageTimings timings;
  // Rule id text to the number of subjects the rule examined in this run; a rule that
  // was not evaluated, or does not count, has no entry.
  std::map<std::string, std::uint64_t> subjects_examined;
  RunStats stats;
};

}  // namespace tolv::check
