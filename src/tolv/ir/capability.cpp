/*
 * Registers the network and file-writing atoms at start-up and answers how precisely a language
 * sees an atom. A support query finds the declaration by name, gathers the precisions listed for
 * the language and reduces them to one of three verdicts. With the tables here, "net.connect" is
 * supported for "rust" and not applicable to "css", while "fs.write" is unknown for "css", which
 * its table leaves out.
 */
#include "tolv/ir/capability.hpp"

#include <algorithm>

namespace tolv::ir {

// The atoms and API tables this component knows. Start-up order within this file is
// declaration order: net.connect, the two API tables, fs.write.
namespace {

constexpr AtomLanguage kNetConnectLanguages[] = {{"rust", 0}, {"python", 0}, {"css", 6}};
constexpr CapabilityAtomDecl kNetConnect{"net.connect", kNetConnectLanguages};
const CapabilityAtomRegistration kNetConnectNode{kNetConnect};

constexpr std::string_view kRustNetApis[] = {"TcpStream::connect", "UdpSocket::bind",
                                             "TcpListener::bind"};
constexpr AtomApiTable kRustNet{"rust", "net", kRustNetApis};
const AtomApiTableRegistration kRustNetNode{kRustNet};

constexpr std::string_view kPythonNetApis[] = {"socket.socket", "requests.get",
                                               "urllib.request.urlopen"};
constexpr AtomApiTable kPythonNet{"python", "net", kPythonNetApis};
const AtomApiTableRegistration kPythonNetNode{kPythonNet};

constexpr AtomLanguage kFsWriteLanguages[] = {{"rust", 0}, {"python", 0}};
constexpr CapabilityAtomDecl kFsWrite{"fs.write", kFsWriteLanguages};
const CapabilityAtomRegistration kFsWriteNode{kFsWrite};

}  // namespace

const CapabilityAtomDecl* find_capability_atom(std::string_view name) {
  for (const CapabilityAtomDecl* decl : capability_atom_registry::entries()) {
    // The first match wins, so when a name is registered twice the registry's newest-first order
    // decides which declaration is used.
    if (decl->name == name) return decl;
  }
  return nullptr;
}

std::vector<const CapabilityAtomDecl*> capability_atoms() {
  return capability_atom_registry::sorted(
      [](const CapabilityAtomDecl& a, const CapabilityAtomDecl& b) { return a.name < b.name; });
}

AtomSupport capability_atom_for_language(std::string_view name, std::string_view language) {
  const CapabilityAtomDecl* decl = find_capability_atom(name);
  // An unregistered atom and a language the atom does not list both give the default answer,
  // Unknown with no precisions.
  if (decl == nullptr) return {};
  std::vector<std::uint8_t> precisions;
  for (const AtomLanguage& entry : decl->languages) {
    if (entry.language == language) precisions.push_back(static_cast<std::uint8_t>(entry.precision));
  }
  std::sort(precisions.begin(), precisions.end());
  // unique drops only adjacent repeats, so the sort has to come first.
  precisions.erase(std::unique(precisions.begin(), precisions.end()), precisions.end());
  if (precisions.empty()) return {};
  // Tested after duplicates are gone: 6 listed twice is still not applicable, whereas 0 and 6
  // together are supported with both precisions kept.
  if (precisions.size() == 1 && precisions.front() == 6) return {AtomSupport::Kind::NotApplicable, {}};
  return {AtomSupport::Kind::Supported, std::move(precisions)};
}

}  // namespace tolv::ir
