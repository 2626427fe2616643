// The configuration layer's rule record, CFG001: a knob marked for writing that the
// product configuration file lacks. It lives in the rule registry only; no component
// produces a finding of it.
#pragma once

#include "tolv/rules/registry.hpp"

namespace tolv::config {

extern const tolv::rules::RuleDef kCfg001;

}  // namespace tolv::config
