/*
 * Picks the adapter for a file by switching on the language tag, then testing the built-in
 * extension strings, and only then searching the table of registered adapters. Built-in extensions
 * are held twice, in `builtin_extensions` for conflict checks and description rows and in
 * `adapter_for` for dispatch, so both must change together. The registered table is sorted,
 * settled and constructed once in a function-local static that later lookups only read.
 */
#include "tolv/symbols/registry.hpp"

#include <algorithm>
#include <mutex>
#include <optional>

#include "tolv/log/event.hpp"
#include "tolv/symbols/fold.hpp"

namespace tolv::symbols {
namespace {

constexpr std::string_view kTarget = "tolv_symbols::registry";

struct BuiltinExtensions {
  std::string_view adapter;
  std::vector<std::string_view> extensions;
};

const std::vector<BuiltinExtensions>& builtin_extensions() {
  static const std::vector<BuiltinExtensions> kTable = {
      {"rust", {"rs"}},          {"markdown", {"md", "markdown"}},
      {"yaml", {"yml", "yaml"}}, {"python", {"py", "pyi"}},
      {"csharp", {"cs"}},
  };
  return kTable;
}

// Equal names fall back to comparing the extension lists element by element: under one name,
// {"ab"} sorts before {"ac"}, and also before {"ab", "b"}.
bool registration_less(const AdapterRegistration* a, const AdapterRegistration* b) {
  if (a->name != b->name) return a->name < b->name;
  return std::lexicographical_compare(a->extensions.begin(), a->extensions.end(),
                                      b->extensions.begin(), b->extensions.end());
}

}  // namespace

const LanguageAdapter* AdapterTable::find(std::string_view extension) const {
  auto it = by_extension.find(extension);
  return it == by_extension.end() ? nullptr : adapters[it->second].adapter;
}

AdapterTable build_adapter_table(std::vector<const AdapterRegistration*> registrations) {
  std::stable_sort(registrations.begin(), registrations.end(), registration_less);

  // Extension -> (name of its holder, position when a registered adapter holds it).
  std::map<std::string, std::pair<std::string_view, std::optional<std::size_t>>, std::less<>>
      claims;
  // Built-ins claim first and carry no position, which makes them win every contest and also keeps
  // them out of `by_extension` below.
  for (const BuiltinExtensions& b : builtin_extensions()) {
    for (std::string_view ext : b.extensions)
      claims.emplace(std::string(ext), std::pair{b.adapter, std::nullopt});
  }
  struct Refused {
    std::string_view extension, kept, dropped;
  };
  std::vector<Refused> refused;
  // `k` is a position in the sorted list. With a = {go, py} at 0 and b = {go} at 1, go maps to 0,
  // a's py is refused in favour of python, and b's go is refused in favour of a.
  for (std::size_t k = 0; k < registrations.size(); ++k) {
    const AdapterRegistration* r = registrations[k];
    for (std::string_view ext : r->extensions) {
      auto it = claims.find(ext);
      if (it != claims.end()) {
        refused.push_back({ext, it->second.first, r->name});
      } else {
        claims.emplace(std::string(ext), std::pair{r->name, std::optional<std::size_t>(k)});
      }
    }
  }

  AdapterTable table;
  for (auto& [ext, holder] : claims) {
    if (holder.second) table.by_extension.emplace(ext, *holder.second);
  }
  for (const Refused& r : refused) {
    TOLV_WARN(kTarget, "two adapters claim one extension", {"extension", r.extension},
              {"kept", r.kept}, {"dropped", r.dropped});
  }
  // Each registration gets an entry in sorted order, even one that won no extension:
  // `by_extension` stores these positions, so skipping an entry would shift the later ones.
  table.adapters.reserve(registrations.size());
  for (const AdapterRegistration* r : registrations) {
    table.adapters.push_back({r, &r->make()});
    TOLV_INFO(kTarget, "adapter registered", {"language", r->name});
  }
  return table;
}

const AdapterTable& adapter_table() {
  // The static is initialised once, under the language's own locking, so registrations added after
  // the first call are not seen. A `make` function must not call back into here: re-entering the
  // initialiser is undefined behaviour.
  static const AdapterTable table = build_adapter_table(AdapterRegistry::entries());
  return table;
}

const LanguageAdapter* adapter_for(const walk::LangTag& tag) {
  switch (tag.kind()) {
    case walk::LangTag::Kind::Rust:
      return &rust_adapter();
    case walk::LangTag::Kind::Markdown:
      return &markdown_adapter();
    case walk::LangTag::Kind::Toml:
      return nullptr;
    case walk::LangTag::Kind::Other:
      break;
  }
  const std::string& ext = tag.other_text();
  if (ext == "py" || ext == "pyi") return &python_adapter();
  if (ext == "cs") return &csharp_adapter();
  if (ext == "yml" || ext == "yaml") return &yaml_adapter();
  return adapter_table().find(ext);
}

const LanguageAdapter* adapter_for_path(std::string_view path) {
  // The placeholder stem leaves `lang_tag_of_path` only the extension tag to judge by, not the
  // directories or the file name.
  return adapter_for(walk::lang_tag_of_path("x." + extension_tag(path)));
}

std::vector<const LanguageAdapter*> list_adapters() {
  std::vector<const LanguageAdapter*> out{&rust_adapter(), &markdown_adapter(), &yaml_adapter(),
                                          &python_adapter(), &csharp_adapter()};
  for (const AdapterTable::Entry& e : adapter_table().adapters) out.push_back(e.adapter);
  return out;
}

namespace {

AdapterRow row_of(const LanguageAdapter& adapter, std::vector<std::string> extensions) {
  AdapterRow row;
  row.extensions = std::move(extensions);
  row.name = std::string(adapter.name());
  row.fidelity = adapter.fidelity();
  row.version = adapter.version();
  const Capabilities caps = adapter.capabilities();
  // The first capability listed for an atom wins, and atoms of 8 or more are ignored.
  for (std::uint8_t atom = 0; atom < 8; ++atom) {
    row.capabilities[atom] = {atom, 0};
    for (const AdapterCapability& c : caps) {
      if (c.atom == atom) {
        row.capabilities[atom].precision = c.precision;
        break;
      }
    }
  }
  return row;
}

}  // namespace

std::vector<AdapterRow> describe_adapters() {
  std::vector<AdapterRow> rows;
  const AdapterTable& table = adapter_table();
  for (const LanguageAdapter* adapter : list_adapters()) {
    std::vector<std::string> exts;
    bool found = false;
    for (const BuiltinExtensions& b : builtin_extensions()) {
      // The join is by the adapter's own `name()`, so the names in `builtin_extensions` must equal
      // what the built-in adapters return.
      if (b.adapter == adapter->name()) {
        exts.assign(b.extensions.begin(), b.extensions.end());
        found = true;
        break;
      }
    }
    if (!found) {
      for (const AdapterTable::Entry& e : table.adapters) {
        if (e.adapter->name() == adapter->name()) {
          exts.assign(e.registration->extensions.begin(), e.registration->extensions.end());
          break;
        }
      }
    }
    rows.push_back(row_of(*adapter, std::move(exts)));
  }
  rows.push_back(row_of(opaque_adapter(), {}));
  return rows;
}

}  // namespace tolv::symbols
