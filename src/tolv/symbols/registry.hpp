// tolv-symbols: which language adapter serves a file.
//
// Five adapters are built in (rust, markdown, yaml, python, csharp); other components
// add adapters at start-up through `adapter_registry`, declaring an
// `AdapterRegistration` next to their code:
//
//   namespace { const tolv::base::Registration<AdapterRegistration> kNode{kMyAdapter}; }
//
// Built-in extensions always win; between registered adapters, the first by name (then
// by extension list) keeps a contested extension and the others are named in a warning.
// The table of registered adapters is built once, on the first lookup that needs it,
// and read without locking afterwards. The `opaque` adapter describes files no adapter
// reads; no lookup returns it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "tolv/base/startup_registry.hpp"
#include "tolv/symbols/adapter.hpp"
#include "tolv/walk/lang_tag.hpp"

namespace tolv::symbols {

struct AdapterRegistration {
  std::string_view name;
  // Claimed extensions without the dot, in lower case.
  std::span<const std::string_view> extensions;
  // Returns the adapter; called once, when the table is built. The object must live as
  // long as the process.
  const LanguageAdapter& (*make)();
};

using AdapterRegistry = base::StartupRegistry<AdapterRegistration>;

// The built-in adapters.
const LanguageAdapter& rust_adapter();
const LanguageAdapter& markdown_adapter();
const LanguageAdapter& yaml_adapter();
const LanguageAdapter& python_adapter();
const LanguageAdapter& csharp_adapter();
const LanguageAdapter& opaque_adapter();

// The adapter for a language tag or a path's extension; nullptr when none serves it.
const LanguageAdapter* adapter_for(const walk::LangTag& tag);
const LanguageAdapter* adapter_for_path(std::string_view path);

// The five built-ins, then the registered adapters in registration order.
std::vector<const LanguageAdapter*> list_adapters();

struct AdapterRow {
  std::vector<std::string> extensions;
  std::string name;
  std::string version;
  Fidelity fidelity;
  std::array<AdapterCapability, 8> capabilities;  // atom 0 to 7, precision 0 when unlisted
};

// One row per `list_adapters` entry, then the `opaque` row.
std::vector<AdapterRow> describe_adapters();

// The registered adapters and the extensions they won. Built by `build_adapter_table`
// from a set of registrations; the process-wide table is built from `AdapterRegistry`.
struct AdapterTable {
  struct Entry {
    const AdapterRegistration* registration;
    const LanguageAdapter* adapter;
  };
  std::vector<Entry> adapters;                                   // registration order
  std::map<std::string, std::size_t, std::less<>> by_extension;  // to a position in `adapters`

  const LanguageAdapter* find(std::string_view extension) const;
};

// Sorts the registrations, settles contested extensions (logging each refused claim),
// constructs the adapters and logs each one.
AdapterTable build_adapter_table(std::vector<const AdapterRegistration*> registrations);

// The process-wide table, built on first use.
const AdapterTable& adapter_table();

}  // namespace tolv::symbols
