// Prints everything Rust extraction gives for each file of a list of crate directories
// (and, in directories named on the command line, Python, C#, YAML and Markdown extraction
// too):
// the digest of the printed term (the whole print with --terms), and every symbol with
// its facet digests, calls, references, imports, field types and derives. Two builds'
// dumps compared byte for byte show that a change to the walk left its output alone.
//
//   rust_extract_dump [--terms] [--quiet | --floor] DIR...   (default: syn, tokio and
//                                                   regex under /usr/share/cargo/registry)
//
// --quiet extracts and prints nothing, for profiling extraction alone under callgrind;
// --floor only parses and visits every node, as the benchmarks' floor does.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "rust_bench_jobs.hpp"
#include "tolv/base/digest.hpp"
#include "tolv/ir/print.hpp"
#include "tolv/languages/tree_walk.hpp"
#include "tolv/symbols/pipeline.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tolv;
using symbols::LocalType;

// A present string is quoted and an absent one is a bare -, so an empty string prints as "" and
// can't be confused with a missing one. The overload below prints a Boxed string the same way.
std::string opt(const std::optional<std::string>& s) { return s ? "\"" + *s + "\"" : "-"; }
std::string opt(const tolv::base::Boxed<std::string>& s) { return s ? "\"" + *s + "\"" : "-"; }

// Items are joined as they are, without quotes: a and b give [a,b], and an empty vector gives [].
std::string list(const std::vector<std::string>& v) {
  std::string out = "[";
  for (std::size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + v[i];
  return out + "]";
}

// Keeps three cases apart: no tuple gives -, an empty tuple gives (), and a missing element keeps
// its place, so "A" followed by nothing known prints as ("A",-).
std::string tuple(const std::optional<std::vector<std::optional<std::string>>>& t) {
  if (!t) return "-";
  std::string out = "(";
  for (std::size_t i = 0; i < t->size(); ++i) {
    if (i) out += ',';
    out += opt((*t)[i]);
  }
  return out + ")";
}

// Both argument slots print even when absent, so positions stay fixed: head Vec with first
// argument u8 and no tuple gives Vec<"u8",->-.
std::string record(const symbols::TypeRecord& r) {
  return r.head + "<" + opt(r.first_arg) + "," + opt(r.second_arg) + ">" + tuple(r.tuple);
}

// Prints a type as nested text, calling itself for inner, result, element and receiver types.
// Kind, text, number and texts print for every type; the later parts appear only when they hold
// something, each under its own label, so a value that moves from one slot to another changes the
// output.
std::string show(const LocalType& t) {
  using K = LocalType::Kind;
  std::string out = std::to_string(static_cast<int>(t.kind())) + "{" + t.text() + "|" +
                    std::to_string(t.number()) + "|" + list(t.texts());
  if (t.kind() == K::Record || t.kind() == K::Collection) out += "|" + record(t.type_record());
  // Unknown marks an empty slot here, and the recursion stops at it.
  if (t.inner().kind() != K::Unknown) out += "|in=" + show(t.inner());
  if (t.result().kind() != K::Unknown) out += "|res=" + show(t.result());
  for (const LocalType& e : t.elements()) out += "|el=" + show(e);
  if (const symbols::CallInfo* c = t.call_info()) {
    out += "|call=" + c->name + list(c->path_segments) + list(c->bounds) +
           std::to_string(c->arity) + (c->receiver ? show(*c->receiver) : "-");
  }
  return out + "}";
}

// Appends one file's report to out and never clears it; main writes it and empties it between
// files. A failed extraction still leaves its FILE line and "failed", so a file that fails under
// only one build shows up in the comparison.
void dump(const std::string& name, const std::string& text, bool terms, std::string& out) {
  auto r = bench::extract_text(name, text);
  out += "FILE " + name + "\n";
  if (!r) {
    out += "  failed\n";
    return;
  }
  const symbols::FileExtraction& x = *r;
  const symbols::FileSymbols& f = x.file_symbols;
  // Digest and length come from the same print, so the short line reveals any change in the term;
  // --terms is needed to see what changed.
  const std::string printed = ir::print_subtree(x.term, x.term.root());
  out +=
      "  term " + base::to_hex(base::blake3(printed)) + " " + std::to_string(printed.size()) + "\n";
  if (terms) out += printed + "\n";
  out += "  status " + f.status.debug() + " fidelity " + f.fidelity.text() + "\n";
  // The index is needed because symbols and entries are read in step: entries must have one for
  // each symbol, in the same order.
  for (std::size_t i = 0; i < f.symbols.size(); ++i) {
    const symbols::ViewSymbol& s = f.symbols[i];
    // Enums print as their integer values, so renumbering the enumerators changes the dump even
    // when extraction finds the same things.
    out += "  sym " + s.symref.text() + " k" + std::to_string(static_cast<int>(s.kind)) + " v" +
           std::to_string(static_cast<int>(s.visibility)) +
           " p=" + (s.parent ? s.parent->text() : "-") + " " + std::to_string(s.span.start()) +
           "-" + std::to_string(s.span.end()) + " impl=" + opt(s.implements);
    if (s.signature) {
      out += " sig=" + std::to_string(static_cast<int>(s.signature->self_kind)) + "/" +
             std::to_string(s.signature->arity);
      if (const auto& rs = s.signature->returns)
        out += "/" + rs->ret + "," + opt(rs->ret_arg) + "," + opt(rs->ret_arg2) + "," +
               tuple(rs->ret_tuple);
    }
    for (const auto& d : s.facet_digests) {
      out += ' ';
      out += base::to_hex(d);
    }
    const symbols::SymbolEntry& e = f.entries[i];
    out += " e=" + s.symref.text() + list(e.unknown_facets ? *e.unknown_facets : std::vector<std::string>()) + "\n";
  }
  // Calls and the records after them print in the order extraction stored them, unsorted, so a
  // change of order alone also counts as a difference.
  for (const symbols::CallRecord& c : f.calls) {
    out += "  call " + c.source.text() + " " + c.callee + " c" + std::to_string(c.certainty);
    out += " a";
    // A known arity of zero prints as a0, an unknown one as a-.
    out += c.arity ? std::to_string(*c.arity) : std::string("-");
    out += " " + c.name + list(c.path) + list(c.bounds) + " q=" + opt(c.qualifier) +
           " m=" + opt(c.enclosing_macro) + " L" + std::to_string(c.line) + " k" +
           std::to_string(c.kind) + (c.in_macro ? " in" : "") + (c.generic_qualifier ? " gq" : "") +
           " r=" + (c.receiver ? show(*c.receiver) : "-") + "\n";
  }
  for (const symbols::RefRecord& rr : f.refs)
    out += "  ref " + rr.source.text() + " " + rr.target + " " + opt(rr.detail) + " " +
           std::to_string(rr.kind) + "\n";
  for (const symbols::ImportRecord& i : f.imports)
    out += "  import " + i.path + " " + i.name + "\n";
  for (const symbols::ImportBinding& b : f.import_bindings)
    out += "  bind " + (b.target ? b.target->text() : "-") + " " + b.import.path + " " +
           b.import.name + (b.is_public ? " pub" : "") + "\n";
  for (const symbols::FieldTypeRecord& t : f.field_types)
    out += "  field " + t.owner + "." + t.field + " " + t.type_head + " " + opt(t.first_arg) + " " +
           opt(t.second_arg) + " " + tuple(t.tuple) + "\n";
  for (const symbols::DeriveRecord& d : f.derives)
    out += "  derive " + d.owner + list(d.traits) + "\n";
  out += "  names " + list(f.names) + "\n";
}

}  // namespace

int main(int argc, char** argv) {
  bool terms = false;
  bool quiet = false;
  bool floor = false;
  std::vector<fs::path> dirs;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--terms") == 0) {
      terms = true;
    } else if (std::strcmp(argv[i], "--quiet") == 0) {
      quiet = true;
    } else if (std::strcmp(argv[i], "--floor") == 0) {
      floor = true;
    } else {
      dirs.emplace_back(argv[i]);
    }
  }
  const fs::path registry = "/usr/share/cargo/registry";
  std::error_code ec;
  // Must be taken before the default crates are filled in, since dirs may no longer be empty after
  // that. It limits the default run to .rs files.
  const bool named = !dirs.empty();
  if (dirs.empty()) {
    // With the error code, a registry that can't be opened yields no entries instead of throwing.
    for (const auto& entry : fs::directory_iterator(registry, ec)) {
      const std::string name = entry.path().filename().string();
      for (const char* want : {"syn-", "tokio-", "regex-"}) {
        const std::string w = want;
        // A digit must follow the prefix, so syn-2.0.1 is taken while tokio-util-0.7.1 and
        // regex-syntax-0.8.2 are not.
        if (name.starts_with(w) && name.size() > w.size() && name[w.size()] >= '0' &&
            name[w.size()] <= '9')
          dirs.push_back(entry.path());
      }
    }
  }
  std::vector<fs::path> files;
  for (const fs::path& dir : dirs) {
    for (const auto& entry : fs::recursive_directory_iterator(dir, ec)) {
      if (!entry.is_regular_file()) continue;
      // Named directories may also hold the other code adapters' files.
      const fs::path ext = entry.path().extension();
      if (ext == ".rs" || (named && (ext == ".py" || ext == ".cs" || ext == ".yml" ||
                                     ext == ".yaml" || ext == ".md"))) {
        files.push_back(entry.path());
      }
    }
  }
  // Directory iteration has no specified order; sorting lets two dumps line up byte for byte.
  std::sort(files.begin(), files.end());
  std::string out;
  for (const fs::path& p : files) {
    std::ifstream in(p, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // Larger files are passed over in every mode and leave no line; one of exactly the limit is
    // kept.
    if (text.size() > symbols::kExtractMaxBytes) continue;
    // Tested before quiet, so --floor wins when both are given.
    if (floor) {
      const fs::path ext = p.extension();
      if (ext != ".rs" && ext != ".py" && ext != ".cs") continue;
      const languages::LanguageId language = ext == ".py"   ? languages::LanguageId::Python
                                             : ext == ".cs" ? languages::LanguageId::CSharp
                                                            : languages::LanguageId::Rust;
      auto tree = languages::parse_source(language, text, bench::parse_options());
      std::size_t nodes = 0;
      if (tree) {
        languages::walk_nodes(tree->root_node(), [&](TSNode) {
          ++nodes;
          return true;
        });
      }
      // A parsed tree has at least its root node, so zero means there was no tree.
      if (nodes == 0) std::fprintf(stderr, "not parsed: %s\n", p.c_str());
      continue;
    }
    if (quiet) {
      auto r = bench::extract_text(fs::relative(p, registry).string(), text);
      if (!r) std::fprintf(stderr, "failed: %s\n", p.c_str());
      continue;
    }
    dump(fs::relative(p, registry).string(), text, terms, out);
    // Writing by size keeps any NUL bytes in the text. Flushing per file means out holds just one
    // file's report at a time.
    std::fwrite(out.data(), 1, out.size(), stdout);
    out.clear();
  }
  return 0;
}
