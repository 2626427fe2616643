/*
 * Registers three atoms through static objects and checks the catalogue that results, together
 * with the two atoms that come from the linked library, `fs.write` and `net.connect`. The tests
 * read the shared registry without changing it, so their order does not matter.
 */
#include "tolv/ir/capability.hpp"

#include <gtest/gtest.h>

namespace tolv::ir {
namespace {

// The model front end declares these three; this test binary does not link it, so it
// registers stand-ins to see the whole catalogue in order.
constexpr AtomLanguage kCodeLanguages[] = {{"rust", 0}, {"python", 0}, {"rust", 0}};
constexpr CapabilityAtomDecl kFsRead{"fs.read", kCodeLanguages};
constexpr CapabilityAtomDecl kNetListen{"net.listen", kCodeLanguages};
constexpr CapabilityAtomDecl kExec{"exec", kCodeLanguages};
// Constructing a node registers its atom. The order here is fs.read, net.listen, exec, which is
// not name order, so the sorted list below cannot come from registration order.
const CapabilityAtomRegistration kFsReadNode{kFsRead};
const CapabilityAtomRegistration kNetListenNode{kNetListen};
const CapabilityAtomRegistration kExecNode{kExec};

TEST(CapabilityAtoms, CatalogueListsAtomsSortedByName) {
  std::vector<std::string_view> names;
  for (const auto* decl : capability_atoms()) names.push_back(decl->name);
  EXPECT_EQ(names, (std::vector<std::string_view>{"exec", "fs.read", "fs.write", "net.connect",
                                                  "net.listen"}));
  EXPECT_EQ(atom_api_registry::size(), 2u);
}

TEST(CapabilityAtoms, FindComparesNamesExactly) {
  ASSERT_NE(find_capability_atom("net.connect"), nullptr);
  EXPECT_EQ(find_capability_atom("net.connect")->languages.size(), 3u);
  // A change of case, a trailing space and a mere prefix must all miss.
  EXPECT_EQ(find_capability_atom("Net.connect"), nullptr);
  EXPECT_EQ(find_capability_atom("net.connect "), nullptr);
  EXPECT_EQ(find_capability_atom("net"), nullptr);
}

TEST(CapabilityAtoms, SupportPerLanguage) {
  using K = AtomSupport::Kind;
  // `css` is NotApplicable for one atom and Unknown for another, so the answer depends on the
  // atom's own declarations. An unregistered atom is Unknown too.
  EXPECT_EQ(capability_atom_for_language("net.connect", "css"), (AtomSupport{K::NotApplicable, {}}));
  EXPECT_EQ(capability_atom_for_language("net.connect", "rust"), (AtomSupport{K::Supported, {0}}));
  EXPECT_EQ(capability_atom_for_language("fs.read", "rust"), (AtomSupport{K::Supported, {0}}));
  EXPECT_EQ(capability_atom_for_language("fs.write", "css"), (AtomSupport{K::Unknown, {}}));
  EXPECT_EQ(capability_atom_for_language("gpu.launch", "rust"), (AtomSupport{K::Unknown, {}}));
}

}  // namespace
}  // namespace tolv::ir
