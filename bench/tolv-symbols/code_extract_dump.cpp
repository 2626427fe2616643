// Prints everything Python and C# extraction gives for each .py, .pyi and .cs file below
// the directories (or files) on the command line: the whole printed term, every node's
// span, parent, language, dialect, binders, declared name, attributes, locator and
// hole/opaque bits, the declared nodes, the status, every symbol with its five facet
// digests and its entry with facts, calls, references, imports, import bindings and the
// scope graph's sizes. Two builds' dumps compared byte for byte show that a change to an
// adapter left its output alone.
//
//   code_extract_dump PATH...
//
// Set QUORVEL_BENCH_NO_DEADLINE to parse without the deadline. For profiling, the
// extraction dump's --quiet and --floor modes run extraction alone and its floor.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "rust_bench_jobs.hpp"
#include "tolv/ir/print.hpp"
#include "tolv/symbols/pipeline.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tolv;

// An absent value prints as a bare dash and a present one in quotes, so an empty string ("") and a
// literal dash ("-") each stay distinct from no value.
std::string opt(const std::optional<std::string>& s) { return s ? "\"" + *s + "\"" : "-"; }
std::string opt(const tolv::base::Boxed<std::string>& s) { return s ? "\"" + *s + "\"" : "-"; }

std::string list(const std::vector<std::string>& v) {
  std::string out = "[";
  for (std::size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + v[i];
  return out + "]";
}

std::string span(const text::TextRange& r) {
  return std::to_string(r.start()) + "-" + std::to_string(r.end());
}

// Calls itself for the elements of lists and maps, so nested values print in full. A comma follows
// every element, the last included: a list of 1 and 2 prints as [1,2,] and an empty one as [].
std::string attr(const ir::AttrValue& v) {
  using K = ir::AttrValue::Kind;
  switch (v.kind()) {
    case K::Bool:
      return v.as_bool() ? "true" : "false";
    case K::Int:
      return std::to_string(v.as_int());
    case K::Str:
      return "\"" + v.as_str() + "\"";
    case K::List: {
      std::string out = "[";
      for (const ir::AttrValue& e : v.as_list()) out += attr(e) + ",";
      return out + "]";
    }
    case K::Map: {
      std::string out = "{";
      for (const auto& [k, e] : v.as_map()) out += k + ":" + attr(e) + ",";
      return out + "}";
    }
  }
  // Reached only by a kind the switch does not list. With no default case, compilers that check
  // switches over enums can point here when a kind is added.
  return "?";
}

// Appends to the symbol's line that `dump` has begun and adds no newline; the caller ends the
// line.
void dump_facts(const symbols::SymbolFacts& f, std::string& out) {
  for (const auto& p : f.pairs) out += " pair(" + p.first + "|" + p.second + "|" + opt(p.extra) + ")";
  out += " t1=" + list(f.first_texts) + " t2=" + list(f.second_texts) + " t3=" + list(f.third_texts);
  for (const auto& g : f.groups) out += " group(" + g.name + list(g.items) + ")";
  if (f.flag) out += " flag";
}

void dump(const std::string& name, const std::string& text, std::string& out) {
  auto r = bench::extract_text(name, text);
  out += "FILE " + name + "\n";
  // A failed extraction still leaves its FILE line, so a file that fails in just one of two builds
  // shows up in the comparison.
  if (!r) {
    out += "  failed\n";
    return;
  }
  const symbols::FileExtraction& x = *r;
  const ir::Term& t = x.term;
  out += ir::print_subtree(t, t.root()) + "\n";
  // Goes by node index rather than down the tree, so a change in numbering alone also alters the
  // dump.
  for (std::uint32_t i = 0; i < t.node_count(); ++i) {
    const ir::NodeId id{i};
    const ir::TermNode& n = t.node(id);
    out += "  n" + std::to_string(i) + " " + n.kind().name() + " " + span(n.origin().range) +
           " p=" + (n.parent() ? std::to_string(n.parent()->index) : "-") + " " +
           (n.language() ? *n.language() : std::string("-")) + " d=" + opt(n.dialect()) +
           " b=" + list(n.binders()) + " dn=" + opt(n.declared_name());
    for (const auto& [k, v] : n.attributes()) out += " " + k + "=" + attr(v);
    if (auto loc = t.locator(id)) out += " loc=" + loc->text();
    if (t.holds_hole(id)) out += " H";
    if (t.holds_opaque(id)) out += " O";
    out += "\n";
  }
  for (const auto& [loc, id] : t.declared_nodes())
    out += "  decl " + loc.text() + " n" + std::to_string(id.index) + "\n";
  const symbols::FileSymbols& f = x.file_symbols;
  out += "  status " + f.status.debug() + " fidelity " + f.fidelity.text() + " lang " + f.language +
         (f.extraction_failed ? " failed" : "") + "\n";
  // Symbols and entries are parallel arrays: entry i belongs to symbol i, so `entries` must be at
  // least as long as `symbols`.
  for (std::size_t i = 0; i < f.symbols.size(); ++i) {
    const symbols::ViewSymbol& s = f.symbols[i];
    // Kind and visibility print as their enumerators' numbers, so reordering either enum changes
    // the dump.
    out += "  sym " + s.symref.text() + " k" + std::to_string(static_cast<int>(s.kind)) + " v" +
           std::to_string(static_cast<int>(s.visibility)) +
           " p=" + (s.parent ? s.parent->text() : "-") + " " + span(s.span) +
           " impl=" + opt(s.implements);
    // Self kind, arity, then /r when there is a return: self kind 1 with arity 2 and a return
    // prints sig=1/2/r.
    if (s.signature)
      out += " sig=" + std::to_string(static_cast<int>(s.signature->self_kind)) + "/" +
             std::to_string(s.signature->arity) + (s.signature->returns ? "/r" : "");
    for (const auto& d : s.facet_digests) {
      out += ' ';
      out += base::to_hex(d);
    }
    const symbols::SymbolEntry& e = f.entries[i];
    out += " e=" + s.symref.text() + list(e.unknown_facets ? *e.unknown_facets : std::vector<std::string>());
    if (e.subtree_digest) out += " st=" + base::to_hex(*e.subtree_digest);
    // A symbol without facts prints like one whose facts are all empty: t1=[] t2=[] t3=[] and
    // nothing else.
    dump_facts(e.facts ? *e.facts : symbols::SymbolFacts{}, out);
    out += "\n";
  }
  // A receiver shows only as the mark r when present; its contents are not printed.
  for (const symbols::CallRecord& c : f.calls) {
    out += "  call " + c.source.text() + " " + c.callee + " c" + std::to_string(c.certainty) +
           " a" + (c.arity ? std::to_string(*c.arity) : std::string("-")) + " " + c.name +
           list(c.path) + list(c.bounds) + " q=" + opt(c.qualifier) + " m=" + opt(c.enclosing_macro) +
           " L" + std::to_string(c.line) + " k" + std::to_string(c.kind) + (c.in_macro ? " in" : "") +
           (c.generic_qualifier ? " gq" : "") + (c.receiver ? " r" : "") + "\n";
  }
  for (const symbols::RefRecord& rr : f.refs)
    out += "  ref " + rr.source.text() + " " + rr.target + " " + opt(rr.detail) + " " +
           std::to_string(rr.kind) + "\n";
  for (const symbols::ImportRecord& i : f.imports) out += "  import " + i.path + " " + i.name + "\n";
  for (const symbols::ImportBinding& b : f.import_bindings)
    out += "  bind " + (b.target ? b.target->text() : "-") + " " + b.import.path + " " +
           b.import.name + (b.is_public ? " pub" : "") + "\n";
  out += "  names " + list(f.names) + " fields " + std::to_string(f.field_types.size()) +
         " derives " + std::to_string(f.derives.size()) + "\n";
  out += "  scopes " + std::to_string(x.scopes.scope_count()) + " decls " +
         std::to_string(x.scopes.decl_count()) + " refs " + std::to_string(x.scopes.ref_count()) +
         "\n";
}

// The match is case-sensitive, and it filters only files found by walking a directory.
bool wanted(const fs::path& p) {
  const fs::path ext = p.extension();
  return ext == ".py" || ext == ".pyi" || ext == ".cs";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<fs::path> files;
  // The error-code overloads keep an unreadable directory from throwing.
  std::error_code ec;
  for (int i = 1; i < argc; ++i) {
    if (fs::is_directory(argv[i], ec)) {
      for (auto it = fs::recursive_directory_iterator(argv[i], ec);
           it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // `increment` resets `ec` on success, so an error left by `is_regular_file` on one entry
        // does not end the walk at the next.
        if (ec) break;
        if (it->is_regular_file(ec) && wanted(it->path())) files.push_back(it->path());
      }
    } else {
      // A path that is not a directory is taken as given, whatever its extension.
      files.emplace_back(argv[i]);
    }
  }
  // Directory iteration order is unspecified, so without the sort two runs could differ in order
  // alone. Duplicates stay: a file named both directly and through its directory is dumped twice
  // if both paths are spelled alike.
  std::sort(files.begin(), files.end());
  std::string out;
  for (const fs::path& p : files) {
    // Binary mode passes the bytes on without newline translation, which could shift the spans.
    std::ifstream in(p, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // A file of exactly the limit is still dumped; a larger one gets no FILE line.
    if (text.size() > symbols::kExtractMaxBytes) continue;
    dump(p.string(), text, out);
    // Writing by length keeps any NUL bytes in the output, and emptying the buffer after each file
    // means it holds one file's dump at a time.
    std::fwrite(out.data(), 1, out.size(), stdout);
    out.clear();
  }
  return 0;
}
