// A file's fold answers kept as a record: they read back as they were written, serve a
// later run only under the key of the same inputs, and a binding that reuses them gives
// the outcome of one that folds every file again.
#include "quorvel/bind/file_records.hpp"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "quorvel/bind/answers.hpp"
#include "quorvel/bind/lib.hpp"
#include "quorvel/bind/live.hpp"
#include "bind_fixture.hpp"
#include "support/temp_dir.hpp"
#include "tolv/cache/file_store.hpp"

namespace quorvel::bind {
namespace {

// One mebibyte, far above the size of the files these tests fold. It is also an input of the
// record key, which is why the key test can tell kCap from kCap + 1.
constexpr std::uint64_t kCap = 1 << 20;

using fixture::model_of;

const char* const kModel =
    "node core : trusted { owns \"src/**\"; }\n"
    "node docs { owns \"docs/*.md\"; }\n"
    "contract wire { shape \"src/**::Wire\"; }\n"
    "claim c { evidence tests \"src/util.py\"; }\n";

using fixture::lock_entry;

// Keeps a directory on disk and the walk of it in step. A file written straight through `dir`, as
// quorvel.lock is below, stays out of `files` and is not folded.
struct Repository {
  tolv::testing::TempDir dir;
  std::vector<tolv::walk::WalkedFile> files;

  // Four files that an adapter serves and one, blob.bin, that none does; the expected counts of 5
  // answered files and 4 stored records rest on this. The body of `moved` is what the last test's
  // lock entry holds.
  Repository() {
    write("src/lib.rs",
          "pub struct Wire;\n"
          "// quorvel:binds design:node/docs\n"
          "pub fn moved(v: i32) -> i32 { let a = v; let b = a + 1; b * 2 + a }\n"
          "impl Wire {\n  pub fn len(&self) -> i32 { 3 }\n}\n");
    write("src/util.py", "class Shape:\n    def area(self):\n        return 1\n");
    write("docs/guide.md", "# Setup\n\nRun it.\n");
    write("tools/ci.yaml", "build: 1\n");
    write("blob.bin", "\x01\x02");
  }

  // Writes the file and walks it again, with the digest of its bytes.
  void write(const std::string& path, const std::string& text) {
    dir.write(path, text);
    // Drops the earlier entry first, so a rewritten path is listed once, with its new digest. The
    // entry moves to the end of the list.
    std::erase_if(files, [&](const auto& f) { return f.path == path; });
    tolv::walk::LangTag lang = tolv::walk::lang_tag_of_path(path);
    // Size and digest come from the text in memory, so they must match what was just written. A
    // stale digest would give the key of the old record, and a reusing run would be served the
    // answers for the old text.
    files.push_back(tolv::walk::WalkedFile{path, std::move(lang), text.size(), tolv::walk::content_digest(text)});
  }
};

TEST(FileRecords, EveryAnsweredFileReadsBackAsItsAnswers) {
  const Repository repo;
  const model::ModelFiles models = model_of(kModel);
  const BindingModel model = model_view_for_binding(models);
  std::vector<tolv::walk::Selector> modeled;
  // Without a modeled selector the fold would have no modeled question to answer, and that part of
  // the record would not be exercised.
  modeled.push_back(*tolv::walk::Selector::parse("\"src/**\""));
  const FoldQuestions questions(model, modeled, nullptr);
  const CodeFold fold = fold_code_for_binding(repo.dir.path(), repo.files, kCap, questions);
  std::size_t answered = 0;
  for (const FoldedFile& file : fold.folds) {
    // Files without answers are passed over, so the count checked at the end is what keeps the
    // test from passing with nothing compared.
    if (!file.answers) continue;
    ++answered;
    // The path is not a field of the record. It is given to both encode and decode, which must get
    // the same one for the texts to read back.
    const FileRecord record{file.adapter, file.fidelity, *file.answers};
    const std::vector<std::uint8_t> bytes = encode_file_record(file.path, record);
    EXPECT_EQ(decode_file_record(bytes, file.path), record) << file.path;
    // Every cut and a byte more are refused.
    for (std::size_t size = 0; size < bytes.size(); ++size) {
      ASSERT_FALSE(decode_file_record(std::span(bytes).first(size), file.path)) << file.path << " cut at " << size;
    }
    std::vector<std::uint8_t> longer = bytes;
    // A zero byte is the least conspicuous tail. Its refusal shows that decoding must end exactly
    // at the end of the bytes.
    longer.push_back(0);
    EXPECT_FALSE(decode_file_record(longer, file.path)) << file.path;
  }
  EXPECT_EQ(answered, 5u) << "four files an adapter serves and one opaque file";
}

// Fills the record by hand with values a fold of the small repository need not produce: empty
// texts, negative numbers, absent options and 64-bit extremes.
TEST(FileRecords, TextsAndNumbersOfAnyFormReadBackUnchanged) {
  FileRecord record;
  record.adapter = "rust";
  record.fidelity = 3;
  FileAnswers& a = record.answers;
  // One text that extends the path src/a.rs, one that equals it, one unrelated to it and several
  // empty ones, because texts are written relative to the file's path.
  a.declared = {{"src/a.rs::f", "", "fn", true}, {"elsewhere::g", "src/a.rs", "fn", false}, {"", "", "", true}};
  // Clause 7 has no matches and the numbers between 0 and 7 are skipped, so neither an empty list
  // nor a gap may be lost.
  a.clauses = {{0, {{{1, tolv::ir::Certainty::May}, {2, tolv::ir::Certainty::Unknown}}, 2}}, {7, {}}};
  a.modeled = {{3, {{"src/a.rs::f", false, true, true, 1, std::uint64_t{1} << 40}}}};
  a.owns_matching = {0, 4};
  tolv::walk::ResolvedOwner owner;
  owner.resolution = tolv::walk::OwnerResolution::unknown({{"b"}, {"a"}});
  // The negative entries require signed numbers to survive the round trip.
  owner.candidates = {{{"a"}, tolv::walk::Specificity{{3, -1, -2, 0, 5, 1}}, tolv::walk::kMayCertainty}};
  owner.may_only = true;
  // Units 1 and 2 get equal owners and unit 0 a default one, in an order that is not ascending, so
  // the order has to be kept as given.
  a.owners = {{1, owner}, {2, owner}, {0, tolv::walk::ResolvedOwner{}}};
  LiveSymbol symbol;
  symbol.sig.fill(0xab);
  symbol.body[31] = 1;
  symbol.set_hole(LiveFacet::Doc);
  // 2^63 and, below, 2^64 - 1 both need the top bit. Written seven bits a byte, such a number
  // takes ten bytes, the longest form a 64-bit value needs.
  symbol.start = std::uint64_t{1} << 63;
  symbol.end = ~std::uint64_t{0};
  symbol.file = 7;
  symbol.fidelity = 3;
  a.live = {{"src/a.rs::f", symbol}, {"src/a.rs", symbol}};
  a.body_tokens = {{"src/a.rs::f", 12}};
  a.directives = {{"src/a.rs", "src/a.rs::f", "design:node/x", "producer", std::nullopt, 3, 40}};
  a.unresolved = UnresolvedReason::Fidelity;
  // The same record under three paths: one that several texts start with or equal, the empty path,
  // which is a prefix of any text, and a single letter that is a prefix of some.
  for (const std::string path : {"src/a.rs", "", "s"}) {
    const std::optional<FileRecord> decoded = decode_file_record(encode_file_record(path, record), path);
    ASSERT_TRUE(decoded) << path;
    EXPECT_EQ(*decoded, record) << path;
    // Units that resolve alike, one after the other, share one resolution.
    const std::vector<UnitOwnerAnswer>& owners = decoded->answers.owners;
    EXPECT_EQ(owners[0].resolved, owners[1].resolved) << path;
    EXPECT_NE(owners[1].resolved, owners[2].resolved) << path;
  }
}

TEST(FileRecords, CraftedRecordsAreRefused) {
  // One declared unit with empty texts, selected by question 0.
  FileRecord record{"rust", 3, {}};
  record.answers.declared = {{"", "", "", true}};
  record.answers.clauses = {{0, {{{0, tolv::ir::Certainty::Must}}, 0}}};
  const std::vector<std::uint8_t> valid = encode_file_record("a.rs", record);
  // The unpatched bytes must decode, so that each refusal below is due to its patch alone.
  ASSERT_EQ(decode_file_record(valid, "a.rs"), record);
  // format, "rust", fidelity, 1 unit of three empty texts and a flag, 1 clause: question,
  // 1 match: unit position ...
  constexpr std::size_t kFormat = 0, kFidelity = 6, kUnits = 7, kUnitPosition = 15;
  ASSERT_EQ(valid[kUnitPosition], 0);
  // Replaces one byte of a copy with one or more bytes; a longer replacement shifts what follows,
  // so each case patches a single place.
  const auto patched = [&valid](std::size_t at, std::vector<std::uint8_t> with) {
    std::vector<std::uint8_t> out = valid;
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(at));
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), with.begin(), with.end());
    return out;
  };
  // The large count decodes to 2^32 - 1. The eleven-byte number has the value 1, the same count as
  // in the valid record, so it is refused for its length and not for its value. With one declared
  // unit, 0 is the sole valid position.
  const struct {
    const char* why;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"another format", patched(kFormat, {2})},
      {"a fidelity above F4", patched(kFidelity, {5})},
      {"a count larger than the record", patched(kUnits, {0xff, 0xff, 0xff, 0xff, 0x0f})},
      {"a number of eleven bytes", patched(kUnits, {0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00})},
      {"a unit position past the declared units", patched(kUnitPosition, {1})},
      {"an unresolved reason no run gives", patched(valid.size() - 1, {7})},
  };
  for (const auto& c : cases) EXPECT_FALSE(decode_file_record(c.bytes, "a.rs")) << c.why;
}

TEST(FileRecords, ARecordMayNotDecodeToFarMoreThanItsSize) {
  // Units whose identity and locator are the file's path and nothing more: four bytes a
  // unit in the record, twice the path's length in the answers.
  const auto units = [](std::size_t count) {
    // The same head as above: format 1, the length and letters of "rust", fidelity 3.
    std::vector<std::uint8_t> out = {1, 4, 'r', 'u', 's', 't', 3};
    // Writes the count seven bits a byte, lowest first, with the high bit set while more follow:
    // 100 becomes 0x64, and 20000 becomes 0xa0 0x9c 0x01. The test sits after the push, so a count
    // of 0 would still give one byte.
    for (std::size_t n = count; ; n >>= 7) {
      out.push_back(static_cast<std::uint8_t>((n & 0x7f) | (n >= 0x80 ? 0x80 : 0)));
      if (n < 0x80) break;
    }
    // A text byte of 1 stands for the file's path and 0 for an empty text: identity and locator
    // are the path, the third text is empty, and the flag is true.
    for (std::size_t i = 0; i < count; ++i) out.insert(out.end(), {1, 1, 0, 1});
    // Seven empty lists after the declared units, then a zero for the unresolved reason.
    out.insert(out.end(), 8, 0);
    return out;
  };
  // At 4000 letters, 100 units decode to 800,000 bytes of paths and are accepted, while 20000
  // units would need 160,000,000. Under the eight letters of src/a.rs those 20000 units need
  // 320,000, so the unit count alone is not what is refused.
  const std::string long_path(4000, 'p');
  const auto few = decode_file_record(units(100), long_path);
  ASSERT_TRUE(few);
  EXPECT_EQ(few->answers.declared.back().identity, long_path);
  EXPECT_FALSE(decode_file_record(units(20000), long_path)) << "160 MB of paths from an 80 KB record";
  EXPECT_TRUE(decode_file_record(units(20000), "src/a.rs")) << "the same record under a short path";
}

TEST(FileRecords, TheKeyNamesEveryInputOfTheFold) {
  const std::string text = "fn f() {}\n";
  const tolv::walk::WalkedFile base{"src/a.rs", tolv::walk::lang_tag_of_path("src/a.rs"), text.size(),
                                    tolv::walk::content_digest(text)};
  const std::string questions(64, '0');
  // A missing key becomes "none", whose four letters fail the length check of 64 below instead of
  // passing as one more distinct key.
  const auto key_of = [](const tolv::walk::WalkedFile& file, std::string_view engine, std::string_view q,
                          std::uint64_t cap) { return file_record_key(file, engine, q, cap).value_or("none"); };
  const auto key = [&](const tolv::walk::WalkedFile& file) { return key_of(file, "engine", questions, kCap); };
  tolv::walk::WalkedFile other_path = base;
  other_path.path = "src/b.rs";
  tolv::walk::WalkedFile other_bytes = base;
  other_bytes.digest = tolv::walk::content_digest("fn g() {}\n");
  // The digest is that of `base` and just the digest on disk differs, as with line endings
  // converted on checkout; the key must still change.
  tolv::walk::WalkedFile filtered = base;
  filtered.disk_digest = tolv::walk::content_digest("fn f() {}\r\n");
  tolv::walk::WalkedFile python = base;
  python.lang = tolv::walk::lang_tag_of_path("src/a.py");
  // Each entry after the first differs from `base` in a single input, so two equal keys would
  // point to the input that is left out.
  const std::vector<std::string> keys = {
      key(base),        key(other_path), key(other_bytes),          key(filtered),
      key(python),      key_of(base, "another build", questions, kCap),
      key_of(base, "engine", std::string(64, '1'), kCap), key_of(base, "engine", questions, kCap + 1),
  };
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(keys[i].size(), 64u) << i;
    for (std::size_t j = i + 1; j < keys.size(); ++j) EXPECT_NE(keys[i], keys[j]) << i << " and " << j;
  }
  EXPECT_EQ(key(base), key(base)) << "the key is a function of its inputs";
  const tolv::walk::WalkedFile opaque{"a.bin", tolv::walk::lang_tag_of_path("a.bin"), 0, {}};
  EXPECT_FALSE(file_record_key(opaque, "engine", questions, kCap)) << "a file no adapter serves has no record";
}

// The digest of a path changes with each kind of clause that can select in it, and
// with none that cannot.
TEST(FileRecords, TheQuestionsDigestOfAPathChangesWithTheClausesThatCanSelectInIt) {
  // Gives one digest a path, in the order of the list below. The cases read the first three by
  // position, and the checks on the base model use all five.
  const auto digests = [](const std::string& text, std::vector<std::string> modeled_texts = {}) {
    const model::ModelFiles models = model_of(text);
    const BindingModel model = model_view_for_binding(models);
    std::vector<tolv::walk::Selector> modeled;
    for (const std::string& m : modeled_texts) modeled.push_back(*tolv::walk::Selector::parse(m));
    const FoldQuestionScopes scopes(FoldQuestions(model, modeled, nullptr));
    std::vector<std::string> out;
    for (const char* path : {"src/lib.rs", "docs/guide.md", "tools/ci.yaml", "src/util.py", "blob.bin"}) out.push_back(scopes.digest_for(path));
    return out;
  };
  const std::vector<std::string> base = digests(kModel);
  EXPECT_NE(base[0], base[1]) << "paths the clauses select differently";
  EXPECT_NE(base[1], base[2]) << "docs/*.md can select in docs/guide.md";
  // Equal digests for two different paths show that the path itself is not part of the digest; the
  // record key takes the path separately.
  EXPECT_EQ(base[2], base[4]) << "no clause can select in tools/ci.yaml or blob.bin";
  EXPECT_NE(base[0], base[3]) << "the evidence clause names src/util.py alone";
  // Which of the paths src/lib.rs, docs/guide.md, tools/ci.yaml change.
  const struct {
    const char* what;
    std::string model;
    std::vector<std::string> modeled;
    std::array<bool, 3> changes;
  } cases[] = {
      {"an owns selector", "node core : trusted { owns \"src/*\"; }\nnode docs { owns \"docs/*.md\"; }\n"
                           "contract wire { shape \"src/**::Wire\"; }\nclaim c { evidence tests \"src/util.py\"; }\n",
       {}, {true, false, false}},
      {"the owning node's name, which also moves the clause after docs'",
       "node kern : trusted { owns \"src/**\"; }\nnode docs { owns \"docs/*.md\"; }\n"
       "contract wire { shape \"src/**::Wire\"; }\nclaim c { evidence tests \"src/util.py\"; }\n",
       {}, {true, true, false}},
      {"a role clause selector", "node core : trusted { owns \"src/**\"; }\nnode docs { owns \"docs/*.md\"; }\n"
                                 "contract wire { shape \"src/**::Pipe\"; }\nclaim c { evidence tests \"src/util.py\"; }\n",
       {}, {true, false, false}},
      {"one more clause, owning tools/", std::string(kModel) + "node tools { owns \"tools/**\"; }\n", {},
       {false, false, true}},
      {"a clause that can select anywhere", std::string(kModel) + "node rust { owns \"**/*.rs\"; }\n", {},
       {true, true, true}},
      {"a modeled selector", kModel, {"\"src/**\""}, {true, false, false}},
      {"a modeled language selector", kModel, {"lang(rust)"}, {true, true, true}},
      {"a comment and a doc comment", std::string("// a comment\n/// A node.\n") + kModel, {}, {false, false, false}},
      {"a deferral's reason",
       "node core : trusted { owns \"src/**\"; }\n"
       "node docs { owns \"docs/*.md\"; defer MDL005 ticket=\"01J9Z8X7W6V5T4S3R2Q1P0N9M8\" because=\"later\"; }\n"
       "contract wire { shape \"src/**::Wire\"; }\nclaim c { evidence tests \"src/util.py\"; }\n",
       {}, {false, false, false}},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> now = digests(c.model, c.modeled);
    // Compares whether the digest changed with whether it should, so a needless change fails as
    // well as a missed one.
    for (std::size_t p = 0; p < c.changes.size(); ++p) EXPECT_EQ(now[p] != base[p], c.changes[p]) << c.what << ", path " << p;
  }
}

// A binding with a record store: run after run, through edits and a new lock, each gives
// the outcome of a binding that folds every file, and the second one folds only the
// edited file.
TEST(FileRecords, ABindingThatReusesRecordsEqualsOneThatFoldsEveryFile) {
  Repository repo;
  const tolv::testing::TempDir cache;
  tolv::cache::FileStore store = tolv::cache::open_file_store(cache.path(), std::chrono::seconds(5));
  // Without a connected store the reusing runs could not be shown to reuse anything, and equal
  // outcomes would prove little.
  ASSERT_TRUE(store.connected());
  model::ModelFiles models = model_of(kModel);
  // Captures by reference, so later edits of the repository and of `models` reach the next run. A
  // null store makes a run fold every file, and the constant engine text lets records from one
  // step serve the next.
  const auto bind_with = [&](tolv::cache::FileStore* records, bool live_in_outcome = true) {
    return bind(BindInput{.root = repo.dir.path(), .files = repo.files, .models = models, .size_cap = kCap,
                          .records = FoldRecordStore{records, "engine"}, .live_in_outcome = live_in_outcome});
  };
  // A check's binding, which reads no live symbols itself, gives the same rows, findings
  // and counts, and collects the live symbols only for a lock with entries.
  const auto expect_same = [&](const char* step) {
    const BindOutcome cold = bind_with(nullptr);
    const BindOutcome reused = bind_with(&store);
    EXPECT_EQ(reused, cold) << step;
    // The cast gives both list elements one pointer type; a bare nullptr beside &store would not
    // let the loop deduce its type.
    for (tolv::cache::FileStore* records : {static_cast<tolv::cache::FileStore*>(nullptr), &store}) {
      const BindOutcome check = bind_with(records, false);
      EXPECT_EQ(check.rows, cold.rows) << step;
      EXPECT_EQ(check.findings, cold.findings) << step;
      EXPECT_EQ(check.subjects, cold.subjects) << step;
      EXPECT_EQ(check.not_applicable, cold.not_applicable) << step;
      // Both sides are truth values: the live symbols must be empty exactly when there is no lock
      // file.
      EXPECT_EQ(check.live.symbols.empty(), !std::filesystem::exists(repo.dir.path() / "quorvel.lock")) << step;
    }
    return cold;
  };
  const BindOutcome first = expect_same("first run");
  ASSERT_EQ(store.row_count(), 4) << "one record for each file an adapter serves";

  // The new text has the same length as the old, so the digest is what tells the two versions
  // apart.
  repo.write("src/util.py", "class Shape:\n    def area(self):\n        return 2\n");
  expect_same("an edited file");
  EXPECT_EQ(store.row_count(), 5) << "the new record and the old one, kept until it is trimmed";

  // A lock whose gone entry has the Body of a live unit: the rename test needs Body
  // counts that no stored record holds, so the files fold again.
  const std::string moved_body = digest_text(first.live.symbols.at("src/lib.rs::moved").body);
  // No file src/old.rs exists, so its entry is gone, while its Body digest equals that of
  // src/lib.rs::moved. That pair is what the rename finding looks for.
  repo.dir.write("quorvel.lock", "version = 2\ndigest_scheme = 2\n" + lock_entry("src/old.rs::moved", moved_body));
  const BindOutcome renamed = expect_same("a lock that needs Body counts");
  EXPECT_FALSE(fixture::messages_of(renamed, "SYS008").empty()) << "the rename was not paired";
  expect_same("the same lock again");

  // An edit of the clause that selects in docs/ only: the other files' records serve.
  const std::optional<std::int64_t> rows = store.row_count();
  models = model_of(std::string(kModel).replace(std::string(kModel).find("docs/*.md"), 9, "docs/**"));
  expect_same("an owns clause edited");
  EXPECT_EQ(store.row_count(), *rows + 1) << "only docs/guide.md is folded again";
}

}  // namespace
}  // namespace quorvel::bind
