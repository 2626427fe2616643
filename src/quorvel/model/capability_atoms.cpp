// The capability atoms the model language grants beyond those of the term IR: reading
// files, listening on the network and running programs. Code languages see them at
// precision 0.
#include "tolv/ir/capability.hpp"

namespace quorvel::model {
namespace {

constexpr tolv::ir::AtomLanguage kCodeLanguages[] = {{"rust", 0}, {"python", 0}};

const tolv::ir::CapabilityAtomDecl kFsRead{"fs.read", kCodeLanguages};
const tolv::ir::CapabilityAtomDecl kNetListen{"net.listen", kCodeLanguages};
const tolv::ir::CapabilityAtomDecl kExec{"exec", kCodeLanguages};

// Declaration order is push order within this file.
const tolv::ir::CapabilityAtomRegistration kFsReadNode{kFsRead};
const tolv::ir::CapabilityAtomRegistration kNetListenNode{kNetListen};
const tolv::ir::CapabilityAtomRegistration kExecNode{kExec};

}  // namespace
}  // namespace quorvel::model
