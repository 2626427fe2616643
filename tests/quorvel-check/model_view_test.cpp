/*
 * Builds model views from texts held in memory and checks the entities, exceptions and directives
 * they list, together with their JSON form. A map of file texts and a list of roots go into
 * `build_model_view`; each root is one model, and a file that several models include appears once
 * in the view. Expected byte spans are computed by searching the source texts, so a text can be
 * edited without recounting, while line numbers are written out and must be adjusted by hand. Most
 * tests address entities and exceptions by index and so depend on the sorted order.
 */
#include "quorvel/check/model_view.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tolv/log/receiver.hpp"

namespace quorvel::check {
namespace {

const std::string kHeader = "quorvel = \"2\";\n";

// `with_roots` is called on a moved object and its result returned, so `files` must not be used
// after that call.
model::ModelFiles files_of(std::map<std::string, std::string, std::less<>> texts, std::vector<std::string> roots) {
  model::ModelFiles files;
  files.files = std::move(texts);
  return std::move(files).with_roots(std::move(roots));
}

// "anchor file:line start..end module=M", one per entity.
std::vector<std::string> rows(const ModelView& view) {
  std::vector<std::string> out;
  for (const EntityRecord& e : view.entities) {
    out.push_back(e.anchor + " " + e.file + ":" + std::to_string(e.line) + " " + std::to_string(e.start) + ".." +
                  std::to_string(e.end) + " module=" + e.module);
  }
  return out;
}

// The byte span of the first occurrence of `needle` in `text`, as "start..end".
std::string span_of(const std::string& text, const std::string& needle) {
  // Finds the first occurrence only, so a needle that appears more than once has to be made longer
  // or be searched with `at` from a later offset. A missing needle is recorded as a failure, but
  // the function goes on.
  const std::size_t at = text.find(needle);
  EXPECT_NE(at, std::string::npos) << needle;
  return std::to_string(at) + ".." + std::to_string(at + needle.size());
}

// Gives the start offset alone; `from` skips earlier matches, as when the closing brace of a
// certain node is wanted.
std::uint64_t at(const std::string& text, const std::string& needle, std::size_t from = 0) {
  const std::size_t found = text.find(needle, from);
  EXPECT_NE(found, std::string::npos) << needle;
  return found;
}

TEST(ModelView, EntitiesInAnchorFileStartOrderWithTheLaterModelsModule) {
  const std::string m = kHeader +
                        "module shop;\n"
                        "include \"lib.qvrl\" as ext.v1;\n"
                        "include \"z.qvrl\";\n"
                        "node web { renamed_from site; alias w; renamed_from www; }\n"
                        "namespace inner {\n  flow f : web -> web {}\n}\n"
                        "pack p {}\n"
                        "node web {}\n"
                        "extend node web { renamed_from ignored; accept SYS001; }\n";
  const std::string lib = kHeader + "claim c {}\nnode web {}\n";
  const std::string z = kHeader + "\r\nnode web {}\n";
  const std::string other = kHeader + "include \"z.qvrl\";\n";
  // `broken.qvrl` has no version line. It is a root, yet its node never reaches the view, while
  // the file still counts in the logged `files=5`.
  const auto files = files_of({{"m.qvrl", m},
                               {"lib.qvrl", lib},
                               {"z.qvrl", z},
                               {"other.qvrl", other},
                               {"broken.qvrl", "node lost {}\n"}},
                              {"m.qvrl", "other.qvrl", "broken.qvrl"});
  tolv::log::LogCapture capture("info");
  const ModelView view = build_model_view(files);
  const std::size_t second_web = at(m, "node web {}");
  // Sorted by anchor, then file, then start. Names from `lib.qvrl` get the include alias `ext.v1`
  // in front; `z.qvrl` is included without one, so its node has the same anchor as the two in
  // `m.qvrl`. Entries with equal anchors are all kept and not merged.
  EXPECT_EQ(rows(view), (std::vector<std::string>{
                            "claim/ext.v1.c lib.qvrl:2 " + span_of(lib, "claim c {}") + " module=shop",
                            "flow/inner.f m.qvrl:7 " + span_of(m, "flow f : web -> web {}") + " module=shop",
                            "node/ext.v1.web lib.qvrl:3 " + span_of(lib, "node web {}") + " module=shop",
                            "node/web m.qvrl:5 " + span_of(m, "node web { renamed_from site; alias w; renamed_from www; }") +
                                " module=shop",
                            "node/web m.qvrl:10 " + std::to_string(second_web) + ".." +
                                std::to_string(second_web + 11) + " module=shop",
                            // Included by both models: listed once, with the module of the later one.
                            "node/web z.qvrl:3 " + span_of(z, "node web {}") + " module=",
                            "pack/p m.qvrl:9 " + span_of(m, "pack p {}") + " module=shop",
                        }));
  const EntityRecord& web = view.entities[3];
  EXPECT_EQ(web.name, "web");
  EXPECT_EQ(web.kind, "node");
  // Both `renamed_from` clauses are collected in source order; the `alias` between them isn't a
  // former name.
  EXPECT_EQ(web.renamed_from, (std::vector<std::string>{"site", "www"}));
  // The name is the bare word, while the anchor also holds the namespace: `flow/inner.f`.
  EXPECT_EQ(view.entities[1].name, "f");
  // The `renamed_from` in the `extend` item is attached to no entity: the first `web` has only its
  // own two names, and this second one has none.
  EXPECT_TRUE(view.entities[4].renamed_from.empty());
  // The exception inside the `extend` item is not read.
  EXPECT_TRUE(view.exceptions.empty());
  EXPECT_TRUE(capture.contains("model view built")) << capture.text();
  EXPECT_TRUE(capture.contains("files=5 entities=7 exceptions=0")) << capture.text();
}

TEST(ModelView, NoModelsGiveAnEmptyView) {
  tolv::log::LogCapture capture("info");
  // A file that no root reaches contributes nothing, though it is counted in the log line.
  EXPECT_EQ(build_model_view(files_of({{"a.qvrl", kHeader + "node a {}\n"}}, {})), ModelView{});
  EXPECT_TRUE(capture.contains("files=1 entities=0 exceptions=0")) << capture.text();
}

std::string id_of(const std::string& path, const std::string& text) {
  // The text is the only file and the only root, so its single exception is at index 0. An empty
  // string stands in when there is none, after the failure is recorded.
  const ModelView view = build_model_view(files_of({{path, text}}, {path}));
  EXPECT_EQ(view.exceptions.size(), 1u) << text;
  return view.exceptions.empty() ? std::string() : view.exceptions[0].id;
}

TEST(ModelView, ExceptionIdsDigestKindRuleFileAndStart) {
  // Literals from b3sum over kind, 00, rule, 00, file, 00 and the start as u64 LE.
  const std::string base = kHeader + "accept SYS001 because=\"a\";\n";
  // The literals pin the id format itself, since comparing ids with each other wouldn't notice a
  // change that hits all of them. In `base` the statement starts at byte 15, right after the
  // header.
  EXPECT_EQ(id_of("d/m.qvrl", base), "407957f3e739abff");
  EXPECT_EQ(id_of("d/m.qvrl", kHeader + "node a {\n  hotfix sys001;\n}\n"), "2638132c50e61fe3");

  struct Case {
    std::string name;
    std::string path;
    std::string text;
    bool same;
  };
  // Editing the reason, the date or the target keeps the id, so stored references survive such
  // edits. Everything that goes into the digest changes it: the rule is taken as written, so
  // `sys001` differs from `SYS001`, and a single blank line in front moves the start from 15 to
  // 16.
  const std::vector<Case> cases = {
      {"attributes edited", "d/m.qvrl", kHeader + "accept SYS001 because=\"b\" until=2030-01-01;\n", true},
      {"on added", "d/m.qvrl", kHeader + "accept SYS001 on x;\n", true},
      {"kind", "d/m.qvrl", kHeader + "defer SYS001 because=\"a\";\n", false},
      {"rule", "d/m.qvrl", kHeader + "accept SYS002 because=\"a\";\n", false},
      {"rule case", "d/m.qvrl", kHeader + "accept sys001 because=\"a\";\n", false},
      {"file", "d/n.qvrl", base, false},
      {"position", "d/m.qvrl", kHeader + "\naccept SYS001 because=\"a\";\n", false},
  };
  const std::string base_id = id_of("d/m.qvrl", base);
  for (const Case& c : cases) {
    const std::string id = id_of(c.path, c.text);
    EXPECT_EQ(id.size(), 16u) << c.name;
    EXPECT_EQ(id == base_id, c.same) << c.name;
  }
}

TEST(ModelView, MatcherTargets) {
  const std::string m = kHeader +
                        "include \"lib.qvrl\" as lib;\n"
                        "namespace app {\n"
                        "  node api {\n    defer SYS002 ticket=\"T-2\";\n  }\n"
                        "  accept SYS004 on lib.core because=\"found from the namespace outwards\";\n"
                        "}\n"
                        "accept SYS001;\n"
                        "hotfix SYS003 on ::nowhere.x;\n"
                        "accept mdl005 on app.api;\n";
  const std::string lib = kHeader + "node core {}\n";
  const ModelView view = build_model_view(files_of({{"m.qvrl", m}, {"lib.qvrl", lib}}, {"m.qvrl"}));
  ASSERT_EQ(view.exceptions.size(), 5u);
  using tolv::rules::ExceptionKind;
  using tolv::rules::ExceptionRange;
  // Ranges are half open: the end is the offset just past the last byte of the needle.
  const auto range = [](const std::string& text, const std::string& needle) {
    const std::uint64_t start = at(text, needle);
    return ExceptionRange{start, start + needle.size()};
  };
  struct Expected {
    std::string kind, rule, on;
    std::uint32_t line;
    std::optional<std::string> path;  // none: no matcher
    ExceptionRange range;
    ExceptionKind matcher_kind;
  };
  // The whole node, braces included, because an exception written inside a node covers that node
  // and not just its own line.
  const std::string api = "node api {\n    defer SYS002 ticket=\"T-2\";\n  }";
  // An exception inside a node targets that node; one with `on` targets the declaration found,
  // here in another file. Without `on`, or when the name can't be resolved as with `::nowhere.x`,
  // the matcher covers the statement itself. `mdl005` gets no matcher although `app.api` is
  // declared. The `line` is in each case that of the exception, not of its target.
  const std::vector<Expected> expected = {
      {"defer", "SYS002", "node/app.api", 5, "m.qvrl", range(m, api), ExceptionKind::Defer},
      {"accept", "SYS004", "lib.core", 7, "lib.qvrl", range(lib, "node core {}"), ExceptionKind::Accept},
      {"accept", "SYS001", "", 9, "m.qvrl", range(m, "accept SYS001;"), ExceptionKind::Accept},
      {"hotfix", "SYS003", "::nowhere.x", 10, "m.qvrl", range(m, "hotfix SYS003 on ::nowhere.x;"),
       ExceptionKind::Hotfix},
      {"accept", "mdl005", "app.api", 11, std::nullopt, {}, ExceptionKind::Accept},
  };
  // Exceptions come in source order here, so one index serves both lists.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const ViewException& got = view.exceptions[i];
    const Expected& want = expected[i];
    SCOPED_TRACE(want.rule);
    EXPECT_EQ(got.kind, want.kind);
    EXPECT_EQ(got.rule, want.rule);
    EXPECT_EQ(got.on, want.on);
    EXPECT_EQ(got.file, "m.qvrl");
    EXPECT_EQ(got.line, want.line);
    ASSERT_EQ(got.matcher.has_value(), want.path.has_value());
    // The assertion above made sure both sides agree, so beyond this line `want.path` holds a
    // value.
    if (!got.matcher) continue;
    EXPECT_EQ(got.matcher->rule, want.rule);
    EXPECT_EQ(got.matcher->path, *want.path);
    EXPECT_EQ(got.matcher->range, want.range);
    EXPECT_EQ(got.matcher->kind, want.matcher_kind);
  }
  EXPECT_EQ(view.exceptions[0].ticket, "T-2");
  EXPECT_EQ(view.exceptions[0].matcher->ticket, "T-2");
  EXPECT_EQ(view.exceptions[1].matcher->because, "found from the namespace outwards");
  // An exception without a matcher is still listed and still has an id.
  EXPECT_FALSE(view.exceptions[4].id.empty());
}

TEST(ModelView, AttributeRules) {
  struct Case {
    std::string item;
    std::string because;
    std::optional<std::string> until;
    std::optional<std::string> ticket;
  };
  // `ticket` is ignored on `accept`. Bare words such as `T1` or `legacy` and lists aren't taken as
  // text, while `until` accepts a date or any quoted text, even "soon". When an attribute is
  // repeated the first one decides, also if it is unusable: `because=["a"] because="later"` leaves
  // the reason empty.
  const std::vector<Case> cases = {
      {"accept SYS001 because=\"why\" ticket=\"T-1\"", "why", std::nullopt, std::nullopt},
      {"defer SYS001 ticket=T1", "", std::nullopt, std::nullopt},
      {"defer SYS001 ticket=\"T-1\" until=2025-01-01", "", "2025-01-01", "T-1"},
      {"hotfix SYS001 until=\"soon\" because=legacy", "", "soon", std::nullopt},
      {"accept SYS001 because=[\"a\"] because=\"later\"", "", std::nullopt, std::nullopt},
      {"hotfix SYS001 ticket=\"A\" ticket=\"B\" until=legacy until=\"x\"", "", std::nullopt, "A"},
  };
  for (const Case& c : cases) {
    const std::string text = kHeader + c.item + ";\n";
    const ModelView view = build_model_view(files_of({{"m.qvrl", text}}, {"m.qvrl"}));
    ASSERT_EQ(view.exceptions.size(), 1u) << c.item;
    const ViewException& e = view.exceptions[0];
    EXPECT_EQ(e.because, c.because) << c.item;
    EXPECT_EQ(e.until, c.until) << c.item;
    EXPECT_EQ(e.ticket, c.ticket) << c.item;
    // The record and its matcher carry the attributes separately, so each is compared with the
    // same expectation.
    ASSERT_TRUE(e.matcher) << c.item;
    EXPECT_EQ(e.matcher->because, c.because) << c.item;
    EXPECT_EQ(e.matcher->until, c.until) << c.item;
    EXPECT_EQ(e.matcher->ticket, c.ticket) << c.item;
  }
}

TEST(ModelView, AnExceptionInAFileOfTwoModelsIsListedOnce) {
  const std::string shared = kHeader + "node s {}\naccept SYS001 on s;\n";
  const auto files = files_of({{"a.qvrl", kHeader + "module a;\ninclude \"s.qvrl\";\n"},
                               {"b.qvrl", kHeader + "module b;\ninclude \"s.qvrl\";\nnode s {}\n"},
                               {"s.qvrl", shared}},
                              {"a.qvrl", "b.qvrl"});
  const ModelView view = build_model_view(files);
  ASSERT_EQ(view.exceptions.size(), 1u);
  // Built for model b, where `s` first reaches b.qvrl's own declaration.
  ASSERT_TRUE(view.exceptions[0].matcher);
  EXPECT_EQ(view.exceptions[0].matcher->path, "b.qvrl");
  // Both nodes have the anchor `node/s`, so the file name decides the order and the one from
  // `s.qvrl` is second. Its module is that of the later model, as for the entities of any shared
  // file.
  ASSERT_EQ(view.entities.size(), 2u);
  EXPECT_EQ(view.entities[1].file, "s.qvrl");
  EXPECT_EQ(view.entities[1].module, "b");
}

// "verb|args|line|start..end" per directive of each entity, "anchor: ..." per entity.
std::vector<std::string> directive_rows(const ModelView& view) {
  std::vector<std::string> out;
  for (const EntityRecord& e : view.entities) {
    // The anchor is written even when no directive follows, so an entity that lost its directives
    // shows as `node/top:` and doesn't vanish from the list.
    std::string row = e.anchor + ":";
    for (const DirectiveRecord& d : e.directives) {
      row += " " + d.verb + "|" + d.args + "|" + std::to_string(d.line) + "|" + std::to_string(d.start) + ".." +
             std::to_string(d.end);
    }
    out.push_back(row);
  }
  return out;
}

// Only the comments directly above `top` and `a` should count. The others are decoys: above the
// module line, on a clause inside a node, above an exception, and at the end with no item after
// it. The `quorvel:` directive above `a` isn't listed either.
const std::string kRoot = kHeader +
                          "// nerl:tests file_level\n"
                          "module shop;\n"
                          "include \"lib.qvrl\" as ext;\n"
                          "// nerl:pure\n"
                          "node top {\n  // nerl:tests on_a_clause\n  kind k;\n}\n"
                          "namespace n {\n  // quorvel:binds src/a.rs\n  // nerl:tests inner_suite\n"
                          "  node a {}\n}\n"
                          "// nerl:tests the_exception\n"
                          "accept SYS001;\n"
                          "// nerl:pure\n";
const std::string kLib = kHeader + "/* nerl:pure\n * nerl:tests lib_suite */\nnode b {}\n";

TEST(ModelView, NerlDirectivesReachNamespacedAndPrefixedEntities) {
  const ModelView view = build_model_view(files_of({{"m.qvrl", kRoot}, {"lib.qvrl", kLib}}, {"m.qvrl"}));
  const auto span = [](const std::string& text, const std::string& directive, std::size_t from = 0) {
    const std::uint64_t start = at(text, directive, from);
    return std::to_string(start) + ".." + std::to_string(start + directive.size());
  };
  EXPECT_EQ(directive_rows(view),
            (std::vector<std::string>{
                "node/ext.b: pure||2|" + span(kLib, "nerl:pure") + " tests|lib_suite|3|" +
                    span(kLib, "nerl:tests lib_suite"),
                "node/n.a: tests|inner_suite|12|" + span(kRoot, "nerl:tests inner_suite"),
                "node/top: pure||5|" + span(kRoot, "nerl:pure"),
            }));
}

TEST(ModelView, AFileThatDoesNotFoldKeepsItsEntitiesWithoutDirectives) {
  const auto files = files_of({{"m.qvrl", kRoot}, {"lib.qvrl", kLib}}, {"m.qvrl"});
  const ModelView real = build_model_view(files);
  tolv::log::LogCapture capture("warn");
  // The second argument replaces the step that folds directives. It fails for `m.qvrl` and passes
  // `lib.qvrl` on to the real function, so the effect of one failing file can be seen next to an
  // intact one.
  const ModelView view = build_model_view(
      files, [](const model::ParsedFile& file, std::string_view prefix)
                 -> tolv::base::Result<std::vector<model::FoldedDirective>, tolv::ir::TermError> {
        if (file.path == "m.qvrl") return tolv::base::fail(tolv::ir::TermError::root_missing(tolv::ir::NodeId{7}));
        return model::fold_model_directives(file, prefix);
      });
  // Row 0 belongs to `lib.qvrl` and is the same as in the real view; the entities of `m.qvrl`
  // stay, with empty directive lists. Exceptions don't depend on folding, and the failure shows up
  // as a warning that names the file.
  EXPECT_EQ(directive_rows(view), (std::vector<std::string>{directive_rows(real)[0], "node/n.a:", "node/top:"}));
  EXPECT_EQ(view.exceptions, real.exceptions);
  EXPECT_TRUE(capture.contains("m.qvrl")) << capture.text();
}

TEST(ModelView, OverModelsLoadedBeforehandIsTheSameView) {
  const auto files = files_of({{"m.qvrl", kRoot}, {"lib.qvrl", kLib}}, {"m.qvrl"});
  const ModelView view = build_model_view(files);
  // Without these two checks the comparison below would also hold for two empty views.
  ASSERT_FALSE(view.entities.empty());
  ASSERT_FALSE(view.exceptions.empty());
  EXPECT_EQ(build_model_view(files, model::load_models(files)), view);
}

TEST(ModelView, JsonForms) {
  const ModelView view = build_model_view(files_of({{"m.qvrl", kRoot}, {"lib.qvrl", kLib}}, {"m.qvrl"}));
  const std::vector<nlohmann::json> entities = entities_json(view.entities);
  ASSERT_EQ(entities.size(), view.entities.size());
  const std::uint64_t start = at(kRoot, "node top");
  // Searches for the brace together with its newline from the start of the node, then adds 1 to
  // include the brace but not the newline.
  const std::uint64_t end = at(kRoot, "}\n", start) + 1;
  const std::uint64_t pure = at(kRoot, "nerl:pure");
  // Compared as text, so key order counts too: `nlohmann::json` sorts object keys. Absent digests
  // are written as null and not left out, and an empty argument is an empty string. The
  // directive's end is its start plus 9, the length of `nerl:pure`.
  EXPECT_EQ(entities[2].dump(),
            R"({"anchor":"node/top","body_digest":null,"digest_scheme":2,"directives":[{"args":"","line":5,)"
            R"("namespace":"nerl","range":{"end":)" +
                std::to_string(pure + 9) + R"(,"start":)" + std::to_string(pure) +
                R"(},"verb":"pure"}],"doc_digest":null,"file":"m.qvrl","kind":"node","line":6,"module":"shop",)"
                R"("name":"top","range":{"end":)" +
                std::to_string(end) + R"(,"start":)" + std::to_string(start) + R"(},"renamed_from":[]})");
  // A directive inside an entity has the same form as one converted alone, so both outputs can be
  // read by the same code.
  EXPECT_EQ(entities[1]["directives"][0], directive_json(view.entities[1].directives[0]));
  EXPECT_EQ(entities[1]["directives"][0]["args"], "inner_suite");
}

}  // namespace
}  // namespace quorvel::check
