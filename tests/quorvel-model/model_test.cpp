/*
 * Follows a model from source texts held in memory to resolved names. A ModelFiles map of path to
 * text goes through load_model_root or load_models, which give parsed files with mount prefixes
 * and diagnostics. build_name_table turns such a model into a table of entities and names, and
 * resolve_model_reference looks references up in it. File indexes in diagnostics and table entries
 * count positions in load order, whereas the table lists its entries in path order, so the two
 * must not be mixed. Small helpers reduce each result to lists that compare and print as a whole.
 */
#include "quorvel/model/model.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "quorvel/model/parse.hpp"
#include "tolv/log/receiver.hpp"

namespace quorvel::model {
namespace {

// Sources in these tests start with this line. Where it is left out on purpose, the file yields no
// module and no entities.
const std::string kHeader = "quorvel = \"2\";\n";

// "path@prefix" per loaded file, in load order.
std::vector<std::string> loaded(const Model& model) {
  // A file mounted without a prefix shows as a path with a bare `@` at its end.
  std::vector<std::string> out;
  for (const LoadedFile& file : model.files) out.push_back(file.parsed.path + "@" + file.mount_prefix);
  return out;
}

// A flat copy of a LoadDiagnostic with memberwise equality, so a test can compare the whole list
// at once and an unexpected extra diagnostic fails it. `file` is a position in Model::files.
struct Diag {
  std::string rule;
  std::string message;
  std::size_t file = 0;
  ByteSpan span;
  bool operator==(const Diag&) const = default;
};

// GoogleTest uses this operator to print a Diag in a failed comparison. Without it the values
// would appear as raw bytes.
std::ostream& operator<<(std::ostream& out, const Diag& d) {
  return out << d.rule << " [" << d.file << "] " << to_string(d.span) << " " << d.message;
}

std::vector<Diag> diags(const Model& model) {
  std::vector<Diag> out;
  for (const LoadDiagnostic& d : model.diagnostics) {
    out.push_back({std::string(d.diagnostic.rule.text()), d.diagnostic.message, d.file_index,
                   d.diagnostic.span});
  }
  return out;
}

// ASSERT macros need a function returning void, so a missing root is recorded with EXPECT and an
// empty Model is handed back instead.
Model load_root(const ModelFiles& files, const std::string& root) {
  auto model = load_model_root(files, root);
  EXPECT_TRUE(model.has_value()) << root;
  return model ? std::move(*model) : Model{};
}

// The first include item of a file, for the spans the diagnostics must point at.
const IncludeItem& first_include(const ParsedFile& file, const MdlItem** item_out = nullptr) {
  // Only the file's top-level items are searched, so an include inside a namespace is not found.
  // `item_out`, when given, receives the enclosing item, whose span covers more than the path.
  for (const MdlItem& item : file.items) {
    if (const auto* include = std::get_if<IncludeItem>(&item.body)) {
      if (item_out) *item_out = &item;
      return *include;
    }
  }
  // The function returns a reference, so the fallback must be static to outlive the call. The
  // failure is recorded just below, and `item_out` stays as the caller set it.
  static const IncludeItem kNone;
  ADD_FAILURE() << "no include in " << file.path;
  return kNone;
}

// Builds the expected MDL020 text. `path` is the include as written, not the file it leads to, and
// it appears twice because the message suggests the corrected line. `dir` is the directory of the
// including file, or the words `the repository root` for a file at the top.
std::string leaves(const std::string& path, const std::string& file, const std::string& dir) {
  return "include `" + path + "` leaves the directory of `" + file + "` (" + dir +
         "); an include may only name files at or below it, so write `include \"" + path +
         "\" outside;` if climbing out is intended";
}

// One include line with its expected outcome. The members from `at` on have defaults, so a row for
// a failing include can stop after its message, and a row for a loading one fills in `loaded`.
struct IncludeCase {
  std::string name;
  std::string file;     // the root, holding the one include
  std::string include;  // the include line
  // Further files in the set besides the root, each holding just the header line.
  std::vector<std::string> present;
  std::string rule;  // empty when the include loads
  std::string message;
  // Tells which part of the include the diagnostic must point at: its path, or the name given
  // after `as`.
  enum class At { Path, Prefix } at = At::Path;
  std::vector<std::string> loaded = {};  // after the root
};

// Every row loads a root with a single include. A failing include must leave the root as the one
// loaded file and give exactly one diagnostic on it, and a working include must give none.
TEST(LoadModel, IncludeCases) {
  using At = IncludeCase::At;
  // A path that climbs counts as leaving the directory even when it comes back, so `sub/../b.qvrl`
  // needs `outside`. Leaving the repository is refused with or without it. A leading `/` means the
  // repository root, and directories compare by whole names, so `design2` is not inside `design`.
  // Brackets and braces are literal in the directory a relative include starts from, but a pattern
  // in the include itself: `/d[x]/b*.qvrl` reaches `dx/b1.qvrl`, which lies outside `d[x]`. `as`
  // accepts a glob as long as it matches one file.
  const std::vector<IncludeCase> cases = {
      {"backslash reported before climbing", "design/a.qvrl", R"(include "../../x\\b.qvrl";)",
       {}, "MDL002", "include path `../../x\\b.qvrl` must be a relative POSIX path"},
      {"climbing back into the directory still leaves it", "design/a.qvrl",
       R"(include "sub/../b.qvrl";)", {"design/b.qvrl"}, "MDL020",
       leaves("sub/../b.qvrl", "design/a.qvrl", "design")},
      {"climbing with outside loads", "design/a.qvrl", R"(include "sub/../b.qvrl" outside;)",
       {"design/b.qvrl"}, "", "", At::Path, {"design/b.qvrl@"}},
      {"absolute path inside the directory", "design/a.qvrl", R"(include "/design/b.qvrl";)",
       {"design/b.qvrl"}, "", "", At::Path, {"design/b.qvrl@"}},
      {"absolute path elsewhere needs outside", "design/a.qvrl", R"(include "/other/b.qvrl";)",
       {"other/b.qvrl"}, "MDL020", leaves("/other/b.qvrl", "design/a.qvrl", "design")},
      {"absolute path elsewhere with outside", "design/a.qvrl",
       R"(include "/other/b.qvrl" outside;)", {"other/b.qvrl"}, "", "", At::Path,
       {"other/b.qvrl@"}},
      {"root level climbing out", "a.qvrl", R"(include "../x.qvrl";)", {"x.qvrl"}, "MDL002",
       "include path `../x.qvrl` leaves the repository"},
      {"root level climbing out with outside", "a.qvrl", R"(include "../x.qvrl" outside;)",
       {"x.qvrl"}, "MDL002", "include path `../x.qvrl` leaves the repository"},
      {"root level climbing names the repository root", "a.qvrl", R"(include "sub/../x.qvrl";)",
       {"x.qvrl"}, "MDL020", leaves("sub/../x.qvrl", "a.qvrl", "the repository root")},
      {"root level file reaches anywhere without climbing", "a.qvrl",
       R"(include "deep/x.qvrl";)", {"deep/x.qvrl"}, "", "", At::Path, {"deep/x.qvrl@"}},
      {"a sibling directory sharing the name's start", "design/a.qvrl",
       R"(include "/design2/x.qvrl";)", {"design2/x.qvrl"}, "MDL020",
       leaves("/design2/x.qvrl", "design/a.qvrl", "design")},
      {"glob that does not compile", "design/a.qvrl", R"(include "[b-a].qvrl";)", {},
       "MDL002", "include glob: reversed range in character class"},
      {"no match", "design/a.qvrl", R"(include "m/*.qvrl";)", {"design/x.qvrl"}, "MDL002",
       "include `m/*.qvrl` matches no file"},
      {"glob match outside the directory skips the include", "d[x]/a.qvrl",
       R"(include "/d[x]/b*.qvrl";)", {"dx/b1.qvrl", "d[x]/b2.qvrl"}, "MDL020",
       leaves("/d[x]/b*.qvrl", "d[x]/a.qvrl", "d[x]") + " (it matches `dx/b1.qvrl`)"},
      {"as on a glob of two files", "design/a.qvrl", R"(include "m/*.qvrl" as p;)",
       {"design/m/1.qvrl", "design/m/2.qvrl"}, "MDL000",
       "`as` is not allowed on a glob that matches more than one file", At::Prefix},
      {"as on a glob of one file", "design/a.qvrl", R"(include "m/*.qvrl" as p.q;)",
       {"design/m/1.qvrl", "design/n/2.qvrl"}, "", "", At::Path, {"design/m/1.qvrl@p.q"}},
      {"class characters of the directory are literal", "design/[v2]/a.qvrl",
       R"(include "b.qvrl";)", {"design/[v2]/b.qvrl", "design/v/b.qvrl"}, "", "", At::Path,
       {"design/[v2]/b.qvrl@"}},
      {"braces of the directory are literal", "x/{a,b}/a.qvrl", R"(include "c*.qvrl";)",
       {"x/a/c1.qvrl", "x/{a,b}/c2.qvrl"}, "", "", At::Path, {"x/{a,b}/c2.qvrl@"}},
      {"a double colon is part of the path", "a.qvrl", R"(include "x::*.qvrl";)",
       {"x::1.qvrl", "x.qvrl"}, "", "", At::Path, {"x::1.qvrl@"}},
      {"an absolute system path opens nothing", "a.qvrl", R"(include "/etc/hosts.qvrl" outside;)",
       {}, "MDL002", "include `/etc/hosts.qvrl` matches no file"},
      {"a deep climb opens nothing", "design/a.qvrl", R"(include "../../../x.qvrl" outside;)",
       {}, "MDL002", "include path `../../../x.qvrl` leaves the repository"},
  };
  for (const IncludeCase& c : cases) {
    SCOPED_TRACE(c.name);
    ModelFiles files;
    // The include stands behind the header line, so its offsets depend on both strings.
    files.files[c.file] = kHeader + c.include + "\n";
    for (const std::string& path : c.present) files.files[path] = kHeader;
    const Model model = load_root(files, c.file);
    // The root comes first and has no prefix, whatever happens to its include.
    std::vector<std::string> expected_loaded{c.file + "@"};
    expected_loaded.insert(expected_loaded.end(), c.loaded.begin(), c.loaded.end());
    EXPECT_EQ(loaded(model), expected_loaded);
    // An empty rule marks a row whose include loads, so there is no span to look up.
    if (c.rule.empty()) {
      EXPECT_EQ(diags(model), std::vector<Diag>{});
      continue;
    }
    // The expected span is read from the parsed root instead of being written into the row, so
    // rows need no byte offsets.
    const IncludeItem& include = first_include(model.files[0].parsed);
    // Dereferencing the prefix relies on the row having an `as` clause. The row marked At::Prefix
    // has one.
    const ByteSpan span = c.at == At::Path ? include.path.span : include.prefix->span;
    EXPECT_EQ(diags(model), (std::vector<Diag>{{c.rule, c.message, 0, span}}));
  }
}

// The glob gives `a/1.qvrl` first, and what that file includes is loaded before the next match.
// `a/deep.qvrl` therefore comes before `a/2.qvrl`, and although the glob matches it too, it is not
// loaded again. The include of `a/2.qvrl` in `z.qvrl` meets a file that is already there and stays
// silent, because no file is included by one of its own descendants.
TEST(LoadModel, FilesLoadDepthFirstInIncludeOrderAndGlobMatchesInPathOrder) {
  ModelFiles files;
  files.files["r.qvrl"] = kHeader + "include \"a/*.qvrl\";\ninclude \"z.qvrl\";\n";
  files.files["a/2.qvrl"] = kHeader;
  files.files["a/1.qvrl"] = kHeader + "include \"deep.qvrl\";\n";
  files.files["a/deep.qvrl"] = kHeader;
  files.files["z.qvrl"] = kHeader + "include \"a/2.qvrl\";\n";
  const Model model = load_root(files, "r.qvrl");
  EXPECT_EQ(loaded(model), (std::vector<std::string>{"r.qvrl@", "a/1.qvrl@", "a/deep.qvrl@",
                                                     "a/2.qvrl@", "z.qvrl@"}));
  EXPECT_TRUE(model.files[0].is_root);
  EXPECT_FALSE(model.files[1].is_root);
  EXPECT_EQ(diags(model), std::vector<Diag>{});
}

// A cycle is found at the include that leads back to a file still being loaded. For a and b that
// is the include in `b.qvrl`, file index 1, and both files stay in the model.
TEST(LoadModel, CyclesAreReportedOnceAtTheClosingInclude) {
  ModelFiles files;
  files.files["a.qvrl"] = kHeader + "include \"b.qvrl\";\n";
  files.files["b.qvrl"] = kHeader + "include \"a.qvrl\";\n";
  files.files["x.qvrl"] = kHeader + "include \"x.qvrl\";\n";
  const Model ab = load_root(files, "a.qvrl");
  EXPECT_EQ(loaded(ab), (std::vector<std::string>{"a.qvrl@", "b.qvrl@"}));
  const MdlItem* item = nullptr;
  // The diagnostic covers the whole include item and not just its path, so the test asks for the
  // item as well.
  first_include(ab.files[1].parsed, &item);
  EXPECT_EQ(diags(ab),
            (std::vector<Diag>{{"MDL003",
                                "include cycle a.qvrl -> b.qvrl -> a.qvrl; the include is skipped",
                                1, item->span}}));
  // A file that includes itself is the shortest cycle, and its path is printed twice.
  const Model self = load_root(files, "x.qvrl");
  ASSERT_EQ(self.diagnostics.size(), 1u);
  EXPECT_EQ(self.diagnostics[0].diagnostic.message,
            "include cycle x.qvrl -> x.qvrl; the include is skipped");
}

TEST(LoadModel, LongCycleChainsKeepTheirEnds) {
  ModelFiles files;
  const auto name = [](int i) { return "c" + std::to_string(i) + ".qvrl"; };
  for (int i = 0; i < 40; ++i) {
    // The last file, c39, includes c0 again and closes the ring of 40 files.
    files.files[name(i)] = kHeader + "include \"" + name(i == 39 ? 0 : i + 1) + "\";\n";
  }
  // `s.qvrl` leads into the ring without being part of it. The expected chain starts at c0, the
  // file that is reached again, so `s.qvrl` must not appear.
  files.files["s.qvrl"] = kHeader + "include \"c0.qvrl\";\n";
  // Cut at 32 paths: 41 paths print 16, the count of the 9 left out, then 16.
  std::string expected = "include cycle ";
  // The leading 16 paths are c0 to c15, and c16 to c24 are the nine that are left out.
  for (int i = 0; i < 16; ++i) expected += name(i) + " -> ";
  expected += "… (9 more) -> ";
  // c25 to c39 are 15 paths, and the closing c0 completes the last 16.
  for (int i = 25; i < 40; ++i) expected += name(i) + " -> ";
  expected += name(0) + "; the include is skipped";
  const Model model = load_root(files, "s.qvrl");
  ASSERT_EQ(model.diagnostics.size(), 1u);
  EXPECT_EQ(model.diagnostics[0].diagnostic.message, expected);

  // 32 paths are written whole.
  ModelFiles short_chain;
  std::string whole = "include cycle ";
  // 31 files plus the repeated c0 make exactly 32 paths, the longest chain without a gap.
  for (int i = 0; i < 31; ++i) {
    short_chain.files[name(i)] = kHeader + "include \"" + name(i == 30 ? 0 : i + 1) + "\";\n";
    whole += name(i) + " -> ";
  }
  whole += name(0) + "; the include is skipped";
  const Model kept = load_root(short_chain, name(0));
  ASSERT_EQ(kept.diagnostics.size(), 1u);
  EXPECT_EQ(kept.diagnostics[0].diagnostic.message, whole);
}

// A file is loaded once and keeps the prefix of its first include. Including it again with the
// same prefix is silent, as `b.qvrl` does with `c.qvrl`. Including it with another prefix is
// reported and does not mount it a second time.
TEST(LoadModel, SharedFilesLoadOnceAndASecondPrefixIsReported) {
  ModelFiles files;
  files.files["r.qvrl"] = kHeader + "include \"a.qvrl\";\ninclude \"b.qvrl\";\n";
  files.files["a.qvrl"] = kHeader + "include \"c.qvrl\";\n";
  files.files["b.qvrl"] = kHeader + "include \"c.qvrl\";\ninclude \"c.qvrl\" as p;\n"
                                    "include \"e.qvrl\";\ninclude \"e.qvrl\" as q;\n";
  // The `extend` comes first but declares nothing, so the message has to pass over it and name
  // `n`. It finds `n` inside a namespace and gives its short name, without `k`.
  files.files["c.qvrl"] = kHeader + "extend node other { kind k; }\nnamespace k { node n {} }\n";
  // With no declaration to name, the message for this file falls back to its path.
  files.files["e.qvrl"] = kHeader;
  const Model model = load_root(files, "r.qvrl");
  EXPECT_EQ(loaded(model), (std::vector<std::string>{"r.qvrl@", "a.qvrl@", "c.qvrl@", "b.qvrl@",
                                                     "e.qvrl@"}));
  // The load order is r, a, c, b, e, so `b.qvrl` has index 3. Its items[1] is the include with `as
  // p`.
  const ParsedFile& b = model.files[3].parsed;
  ASSERT_EQ(model.diagnostics.size(), 2u);
  EXPECT_EQ(diags(model)[0],
            (Diag{"MDL001",
                  "`c.qvrl` is included under two different prefixes (`` and `p`); `n` is "
                  "declared twice",
                  3, b.items[1].span}));
  EXPECT_EQ(diags(model)[1].message,
            "`e.qvrl` is included under two different prefixes (`` and `q`); e.qvrl is "
            "declared twice");
}

// A mount prefix joins the prefix of the including file, the namespaces around the include and its
// `as` name, in that order. `f.qvrl` sits at `p`, so `g.qvrl` gets p, n and x, while `h.qvrl` has
// no `as` and ends at p.n.m. The leading `::` of `::p` does not show in the result.
TEST(LoadModel, IncludesInNamespacesMountUnderPrefixNamespacesAndAs) {
  ModelFiles files;
  files.files["r.qvrl"] = kHeader + "include \"f.qvrl\" as ::p;\n";
  files.files["f.qvrl"] =
      kHeader + "namespace n {\n  include \"g.qvrl\" as x;\n  namespace m { include \"h.qvrl\"; }\n}\n";
  files.files["g.qvrl"] = kHeader;
  files.files["h.qvrl"] = kHeader;
  const Model model = load_root(files, "r.qvrl");
  EXPECT_EQ(loaded(model), (std::vector<std::string>{"r.qvrl@", "f.qvrl@p", "g.qvrl@p.n.x",
                                                     "h.qvrl@p.n.m"}));
}

// A chain longer than any stack could recurse through loads in order.
TEST(LoadModel, VeryLongIncludeChainsLoadWithoutRecursion) {
  const int count = 100000;
  ModelFiles files;
  const auto name = [](int i) { return "f" + std::to_string(i) + ".qvrl"; };
  for (int i = 0; i < count; ++i) {
    files.files[name(i)] = i + 1 < count ? kHeader + "include \"" + name(i + 1) + "\";\n" : kHeader;
  }
  // Replaces the last file, which the loop wrote without an include, by one that leads back to the
  // start. The chain thus ends in a cycle of all 100000 files.
  files.files[name(count - 1)] = kHeader + "include \"" + name(0) + "\";\n";
  const Model model = load_root(files, name(0));
  ASSERT_EQ(model.files.size(), static_cast<std::size_t>(count));
  // In a plain chain the load order equals the numbering, so the last file is also the one that
  // carries the cycle diagnostic.
  EXPECT_EQ(model.files[count - 1].parsed.path, name(count - 1));
  ASSERT_EQ(model.diagnostics.size(), 1u);
  EXPECT_EQ(model.diagnostics[0].file_index, static_cast<std::size_t>(count - 1));
  // The cycle has 100001 paths with the repeated first one. Of these 32 are printed, which leaves
  // 99969.
  EXPECT_NE(model.diagnostics[0].diagnostic.message.find("(99969 more)"), std::string::npos);
}

// Without declared roots, each file with a `module` line becomes a root, in path order. A `part
// of` line or a bare header does not make one.
TEST(LoadModels, RootsComeFromTheDeclaredListOrFromModuleFiles) {
  ModelFiles files;
  files.files["b.qvrl"] = kHeader + "module b;\n";
  files.files["a.qvrl"] = kHeader + "module a;\n";
  files.files["p.qvrl"] = kHeader + "part of a;\n";
  files.files["q.qvrl"] = kHeader;
  const auto roots = [](const std::vector<Model>& models) {
    std::vector<std::string> out;
    for (const Model& model : models) out.push_back(model.root);
    return out;
  };
  EXPECT_EQ(roots(load_models(files)), (std::vector<std::string>{"a.qvrl", "b.qvrl"}));
  // Declaring an empty list differs from declaring none: there is then nothing to load, and module
  // files are not searched for.
  EXPECT_TRUE(load_models(files.with_roots({})).empty());
  // Declared roots keep their order and repeats, and they need no `module` line.
  const ModelFiles twice = files.with_roots({"q.qvrl", "p.qvrl", "q.qvrl"});
  EXPECT_TRUE(twice.roots_declared);
  EXPECT_EQ(roots(load_models(twice)), (std::vector<std::string>{"q.qvrl", "p.qvrl", "q.qvrl"}));

  tolv::log::LogCapture capture("info");
  // A declared root without a file is logged and left out, and the remaining roots still load. The
  // counts `files=1` and `diags=0` checked below fit `a.qvrl`, the one root that is present.
  EXPECT_EQ(roots(load_models(files.with_roots({"missing.qvrl", "a.qvrl"}))),
            std::vector<std::string>{"a.qvrl"});
  EXPECT_TRUE(capture.contains("root file is not among the supplied files")) << capture.text();
  EXPECT_TRUE(capture.contains("missing.qvrl")) << capture.text();
  EXPECT_TRUE(capture.contains("model loaded")) << capture.text();
  EXPECT_TRUE(capture.contains("files=1")) << capture.text();
  EXPECT_TRUE(capture.contains("diags=0")) << capture.text();
}

// Without declared roots every file is parsed once to find the roots; models that share
// files (an included file, a root that another root includes) still get whole parses.
TEST(LoadModels, ModuleFilesFoundWithoutDeclaredRootsLoadAsDeclaredOnes) {
  // `lib.qvrl` is shared by both roots, and `b.qvrl` is a root of its own as well as a part of a's
  // model under `inner`. `orphan.qvrl` has no module line and is included by nobody, so neither
  // way of loading may turn it into a model.
  ModelFiles files;
  files.files["a.qvrl"] = kHeader + "module a;\ninclude \"lib.qvrl\";\ninclude \"b.qvrl\" as inner;\nnode x {}\n";
  files.files["b.qvrl"] = kHeader + "module b;\ninclude \"lib.qvrl\";\n// note\nnode y { alias z; }\n";
  files.files["lib.qvrl"] = kHeader + "part of a;\nnamespace n {\n  node w {}\n}\n";
  files.files["orphan.qvrl"] = kHeader + "node lost {}\n";
  const std::vector<Model> found = load_models(files);
  const std::vector<Model> declared = load_models(files.with_roots({"a.qvrl", "b.qvrl"}));
  // The sizes are asserted before each loop because the loops index both lists side by side.
  ASSERT_EQ(found.size(), declared.size());
  for (std::size_t m = 0; m < found.size(); ++m) {
    SCOPED_TRACE(found[m].root);
    EXPECT_EQ(found[m].root, declared[m].root);
    EXPECT_EQ(loaded(found[m]), loaded(declared[m]));
    ASSERT_EQ(found[m].files.size(), declared[m].files.size());
    for (std::size_t f = 0; f < found[m].files.size(); ++f) {
      const ParsedFile& a = found[m].files[f].parsed;
      const ParsedFile& b = declared[m].files[f].parsed;
      SCOPED_TRACE(a.path);
      EXPECT_EQ(a.path, b.path);
      EXPECT_EQ(a.text, b.text);
      EXPECT_EQ(a.state, b.state);
      EXPECT_EQ(a.items.size(), b.items.size());
      EXPECT_EQ(a.comments.size(), b.comments.size());
      EXPECT_EQ(a.module.has_value(), b.module.has_value());
      // Equal counts would also pass if a shared file had come out empty on both sides, so the
      // items must be present too.
      EXPECT_FALSE(a.items.empty());
    }
    // The name tables are compared entry by entry, which also requires the same order of entities.
    const NameTable names = build_name_table(found[m]);
    const NameTable expected = build_name_table(declared[m]);
    ASSERT_EQ(names.entities.size(), expected.entities.size());
    for (std::size_t e = 0; e < names.entities.size(); ++e) {
      EXPECT_EQ(names.entities[e].full_name, expected.entities[e].full_name);
    }
  }
}

// The last case has the module line but no header, and such a file does not count as declaring a
// module.
TEST(DeclaresModule, OnlyAModuleLineOfAParsedFile) {
  EXPECT_TRUE(declares_module("a.qvrl", kHeader + "module a;\n"));
  EXPECT_FALSE(declares_module("a.qvrl", kHeader + "part of a;\n"));
  EXPECT_FALSE(declares_module("a.qvrl", kHeader));
  EXPECT_FALSE(declares_module("a.qvrl", "module a;\n"));
}

// ---- names --------------------------------------------------------------------------

ModelRef ref(std::vector<std::string> segments, bool anchored = false) {
  // `anchored` makes the lookup start and end at the root instead of walking up the namespaces.
  return ModelRef{std::move(segments), anchored, {}};
}

struct Loaded {
  Model model;
  NameTable table;
};

// The table is built from the model already stored in the heap object, so returning the pointer
// moves neither of them. Tests need both, because they compare spans in the table with the parsed
// items.
std::unique_ptr<Loaded> table_of(ModelFiles files, const std::string& root) {
  auto out = std::make_unique<Loaded>();
  out->model = load_root(files, root);
  out->table = build_name_table(out->model);
  return out;
}

std::vector<std::string> entity_names(const std::vector<EntityEntry>& entries) {
  std::vector<std::string> out;
  for (const EntityEntry& entry : entries) out.push_back(entry.full_name);
  return out;
}

// The load order gives r, z and b the file indexes 0, 1 and 2, while the table visits b, r and z.
// That is why entity 0 comes from file 2 and entity 3 from file 1.
TEST(NameTable, EntriesInPathOrderUnderPrefixAndNamespaces) {
  ModelFiles files;
  files.files["r.qvrl"] = kHeader +
                          "include \"z.qvrl\" as p;\ninclude \"b.qvrl\";\nnode top { alias t; }\n"
                          "accept SYS001;\n";
  files.files["z.qvrl"] = kHeader +
                          "namespace n {\n  node a { alias b; renamed_from old; }\n"
                          "  extend node a { kind k; }\n  extend node ::shop.web { kind k; }\n"
                          "  defer SYS002;\n}\n";
  files.files["b.qvrl"] = kHeader + "node top {}\nflow f : top -> top {}\n";
  const auto loaded = table_of(files, "r.qvrl");
  const NameTable& table = loaded->table;
  // Table order is path order (b, r, z), not load order (r, z, b).
  EXPECT_EQ(entity_names(table.entities),
            (std::vector<std::string>{"top", "f", "top", "p.n.a"}));
  EXPECT_EQ(table.entities[3].namespace_path, (std::vector<std::string>{"p", "n"}));
  EXPECT_EQ(table.entities[3].file_index, 1u);
  // An extension takes the prefix and namespace around it, so `a` becomes p.n.a. The leading `::`
  // in `::shop.web` switches that off.
  EXPECT_EQ(entity_names(table.extensions), (std::vector<std::string>{"p.n.a", "shop.web"}));
  // `accept` and `defer` both land in this list, each with the file and namespace it was written
  // in.
  ASSERT_EQ(table.exceptions.size(), 2u);
  EXPECT_EQ(table.exceptions[0].file_index, 0u);
  EXPECT_EQ(table.exceptions[1].namespace_path, (std::vector<std::string>{"p", "n"}));
  EXPECT_FALSE(table.degraded);

  // Aliases and former names are keys of their own, qualified by the namespace of their entity.
  // Names that are merely extended, such as shop.web, are absent.
  std::vector<std::string> names;
  for (const auto& [name, targets] : table.names) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"f", "p.n.a", "p.n.b", "p.n.old", "t", "top"}));
  // A name declared twice keeps both targets in table order. `entity` is a position in
  // table.entities, so the two are 0 from `b.qvrl` and 2 from `r.qvrl`.
  const std::vector<NameTarget>& top = table.names.at("top");
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0].entity, 0u);
  EXPECT_EQ(top[0].file_index, 2u);
  EXPECT_EQ(top[1].entity, 2u);
  EXPECT_EQ(table.names.at("p.n.b")[0].kind, NameKind::Alias);
  EXPECT_EQ(table.names.at("p.n.old")[0].kind, NameKind::FormerName);
  const ParsedFile& r = loaded->model.files[0].parsed;
  // The two includes are items 0 and 1, which makes `node top` item 2. A target's span must point
  // at the name that created the key, so `t` points at the alias clause and `top` at the
  // declaration.
  const auto& top_decl = std::get<EntityDecl>(r.items[2].body);
  EXPECT_EQ(table.names.at("t")[0].span, std::get<AliasClause>(top_decl.clauses[0].body).name.span);
  EXPECT_EQ(top[1].span, top_decl.name.span);
}

TEST(NameTable, ResolutionCases) {
  ModelFiles files;
  // `late.qvrl` is included last but sorts before `m.qvrl`, so its `d` becomes entity 0. The name
  // `d` then exists at the root twice and once more as an alias inside `a`.
  files.files["m.qvrl"] = kHeader +
                          "node c {}\nnode d { alias xy; }\n"
                          "namespace a {\n  node e { alias d; renamed_from old; }\n"
                          "  namespace b { node c {} }\n}\n"
                          "include \"late.qvrl\";\n";
  files.files["late.qvrl"] = kHeader + "node d {}\n";
  const auto loaded = table_of(files, "m.qvrl");
  const NameTable& table = loaded->table;
  // Entities in table order: late.d, c, d, a.e, a.b.c.
  ASSERT_EQ(entity_names(table.entities),
            (std::vector<std::string>{"d", "c", "d", "a.e", "a.b.c"}));
  using K = RefResolution::Kind;
  struct Case {
    std::string name;
    std::vector<std::string> scope;
    ModelRef reference;
    RefResolution expected;
  };
  // Lookup goes from the innermost namespace outward. From a.b, `c` finds a.b.c, entity 4, and the
  // last number gives the root `c` that it hides, entity 1. From a, `d` finds the alias on a.e,
  // entity 3, and hides entity 0, the first root `d`. In the Found rows nothing is hidden and that
  // number is 0. The anchored `c` goes straight to the root and reports no shadowing.
  const std::vector<Case> cases = {
      {"innermost wins and shadows the outer", {"a", "b"}, ref({"c"}),
       {K::Shadowing, 4, NameKind::Declared, 1}},
      {"anchored tries only the root", {"a", "b"}, ref({"c"}, true),
       {K::Found, 1, NameKind::Declared, 0}},
      {"first file by path wins whatever the include order", {}, ref({"d"}),
       {K::Found, 0, NameKind::Declared, 0}},
      {"an alias beside its entity", {"a"}, ref({"d"}), {K::Shadowing, 3, NameKind::Alias, 0}},
      {"a former name", {"a", "b"}, ref({"old"}), {K::Found, 3, NameKind::FormerName, 0}},
      {"an alias at the root", {}, ref({"xy"}), {K::Found, 2, NameKind::Alias, 0}},
      {"a dotted reference through a namespace", {}, ref({"a", "b", "c"}),
       {K::Found, 4, NameKind::Declared, 0}},
      {"nothing", {"a"}, ref({"zz"}), RefResolution::not_found()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resolve_model_reference(table, c.scope, c.reference), c.expected);
  }
}

// Position in the table decides, not the kind of name. `b` is an alias of entity 0 and the
// declared name of entity 1, and the alias wins because its entity comes first. `a` has three
// targets and resolves to the first declaration.
TEST(NameTable, EarlierEntityWinsBetweenAliasAndFullName) {
  ModelFiles files;
  files.files["m.qvrl"] = kHeader + "node a { alias b; }\nnode b { alias a; }\nnode a {}\n";
  const auto loaded = table_of(files, "m.qvrl");
  const NameTable& table = loaded->table;
  ASSERT_EQ(table.names.at("a").size(), 3u);
  EXPECT_EQ(table.names.at("a")[1].kind, NameKind::Alias);
  EXPECT_EQ(table.names.at("a")[2].entity, 2u);
  EXPECT_EQ(resolve_model_reference(table, {}, ref({"b"})).entity, 0u);
  EXPECT_EQ(resolve_model_reference(table, {}, ref({"a"})).entity, 0u);
}

// Entities from the readable part of a damaged file stay in the table, and the `degraded` flag
// tells that some may be missing.
TEST(NameTable, DegradedFilesAndTheEmptyModel) {
  ModelFiles files;
  files.files["r.qvrl"] = kHeader + "include \"*.qvrl\";\nnode r {}\n";
  // These two bytes cannot occur in valid UTF-8, so the file is not readable as text.
  files.files["opaque.qvrl"] = std::string("\xff\xfe", 2);
  // Without the header the content is not taken over, which is why `gone` is missing from the
  // expected names.
  files.files["refused.qvrl"] = "node gone {}\n";
  // The error comes after `kept`, so that node still gets its entry.
  files.files["holed.qvrl"] = kHeader + "node kept {}\n}}} node\n";
  const auto loaded = table_of(files, "r.qvrl");
  EXPECT_TRUE(loaded->table.degraded);
  EXPECT_EQ(entity_names(loaded->table.entities), (std::vector<std::string>{"kept", "r"}));

  // The counterpart: a model whose files all parse must leave the flag unset.
  ModelFiles clean;
  clean.files["r.qvrl"] = kHeader + "node r {}\n";
  EXPECT_FALSE(table_of(clean, "r.qvrl")->table.degraded);

  // A root without a header still loads as a model. Its table is empty but flagged as degraded,
  // and a lookup in it returns not_found.
  ModelFiles empty;
  empty.files["e.qvrl"] = "no header\n";
  tolv::log::LogCapture capture("debug");
  const auto none = table_of(empty, "e.qvrl");
  EXPECT_TRUE(none->table.entities.empty());
  EXPECT_TRUE(none->table.names.empty());
  EXPECT_TRUE(none->table.degraded);
  EXPECT_EQ(resolve_model_reference(none->table, {}, ref({"e"})), RefResolution::not_found());
  EXPECT_TRUE(capture.contains("name table built")) << capture.text();
  EXPECT_TRUE(capture.contains("entities=0")) << capture.text();
}

}  // namespace
}  // namespace quorvel::model
