// tolv-ir: capability atoms, the kinds of outside effect code may have.
//
// An atom ("net.connect", "exec") is granted to entities by `may` clauses of the model;
// each language adapter's fidelity row says, per registered atom, how precisely it can
// see the effect. Atoms are declared next to the code that knows them and gathered at
// start-up in `capability_atom_registry`; the catalogue never changes afterwards and is
// read without locks from any thread.
//
//   constexpr AtomLanguage kLangs[] = {{"rust", 0}, {"python", 0}};
//   const CapabilityAtomDecl kFsRead{"fs.read", kLangs};
//   namespace { const CapabilityAtomRegistration kNode{kFsRead}; }
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tolv/base/startup_registry.hpp"

namespace tolv::ir {

// How one language relates to an atom. Code languages declare precision 0; a lone 6
// marks the atom as not applicable to the language.
struct AtomLanguage {
  std::string_view language;
  std::uint64_t precision;
};

struct CapabilityAtomDecl {
  std::string_view name;
  std::span<const AtomLanguage> languages;
};

// The network (or other family's) APIs of one language. Catalogued for reference; no
// operation reads it.
struct AtomApiTable {
  std::string_view language;
  std::string_view family;
  std::span<const std::string_view> apis;
};

using capability_atom_registry = base::StartupRegistry<CapabilityAtomDecl>;
using atom_api_registry = base::StartupRegistry<AtomApiTable>;
using CapabilityAtomRegistration = base::Registration<CapabilityAtomDecl>;
using AtomApiTableRegistration = base::Registration<AtomApiTable>;

// How precisely an atom is known for a language.
struct AtomSupport {
  enum class Kind : std::uint8_t { Supported, Unknown, NotApplicable };
  Kind kind = Kind::Unknown;
  std::vector<std::uint8_t> precisions;  // for `Supported`: ascending, unique

  friend bool operator==(const AtomSupport&, const AtomSupport&) = default;
};

// The newest registered atom named exactly `name` (bytes compared), or nothing.
const CapabilityAtomDecl* find_capability_atom(std::string_view name);

// Every registered atom, sorted by name bytes (stable: registry order among equals).
std::vector<const CapabilityAtomDecl*> capability_atoms();

AtomSupport capability_atom_for_language(std::string_view name, std::string_view language);

}  // namespace tolv::ir
