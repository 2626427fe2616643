/*
 * Defines the CFG001 rule record and registers it during static initialization, without an
 * explicit call from other code.
 */
#include "tolv/config/check.hpp"

#include "tolv/base/startup_registry.hpp"

namespace tolv::config {

const tolv::rules::RuleDef kCfg001{
    .id = "CFG001",
    .slug = "missing-materialized-knob",
    .family = "CFG",
    .product = "nerl",
    .summary = "A materialized config knob is missing from the product config file.",
    .help =
        "A materialized config knob is missing from the product config file.\n"
        "\n"
        "Every knob that affects behavior must be written down with its default so\n"
        "no variable is invisible; run `nerl init` (or `nerl config sync`) to add it.",
    .version = "2.0.0",
    .module_path = "tolv_config::check",
    .polarity = tolv::rules::Polarity::PPlus,
    .default_severity = tolv::rules::Severity::Error,
    .must_measure = false,
};

namespace {
// Kept below `kCfg001` because objects in one source file are initialized in the order of their
// definitions, so the record is complete before it is registered.
const tolv::base::Registration<tolv::rules::RuleDef> kCfg001Node{kCfg001};
}  // namespace

}  // namespace tolv::config
