// Registrations in an object file that no other code references.
#include "registry_probe.hpp"
#include "tolv/base/startup_registry.hpp"

namespace {

const tolv::testing::ProbeEntry kBravo{"bravo"};
const tolv::testing::ProbeEntry kAlpha{"alpha"};
const tolv::base::Registration<tolv::testing::ProbeEntry> kBravoNode{kBravo};
const tolv::base::Registration<tolv::testing::ProbeEntry> kAlphaNode{kAlpha};

}  // namespace
