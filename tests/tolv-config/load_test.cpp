/*
 * Runs load_table against small TOML files through two tables registered here, probe and the
 * nested probe.inner. A load reads the file, parses all of it, finds the table by its dotted name,
 * refuses unknown keys and only then calls the table's read_entries. The tests fix that order by
 * putting two faults in one file and checking which one is reported. The last two tests cover key
 * lookup and the spelling suggestion on their own.
 */
#include "tolv/config/load.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/temp_dir.hpp"
#include "tolv/log/receiver.hpp"

namespace {

using tolv::base::fail;
using tolv::config::ConfigError;
using tolv::config::KnobDescription;
using tolv::config::ReadResult;
using tolv::config::TableDescription;
using tolv::testing::TempDir;

// Leaves the description, default and schema empty, since the loader tests here need just the key.
KnobDescription knob(std::string key) {
  KnobDescription k;
  k.key = std::move(key);
  return k;
}

// A table with one knob of every kind the readers support, and a table nested in it.
struct ProbeTable {
  std::vector<std::string> names{"a"};
  bool flag = false;
  std::uint64_t count = 12;
  std::string label = "x";

  static TableDescription describe() {
    TableDescription t;
    t.name = "probe";
    t.knobs = {knob("names"), knob("flag"), knob("count"), knob("label")};
    return t;
  }
  // Overwrites the fields whose keys are present, so an absent key keeps its default. There is no
  // branch for an unknown key because load_table has refused those before this runs.
  ReadResult<void> read_entries(const toml::table& entries) {
    // A toml++ table iterates in key order, not file order, so with several bad values the one
    // whose key sorts first is reported.
    for (const auto& [key, value] : entries) {
      auto name = key.str();
      if (name == "names") {
        auto r = tolv::config::read_text_list(value);
        // The reader knows only the value; within_key adds the "in `names`" line that tells the
        // user where it stands.
        if (!r) return fail(std::move(r).error().within_key(name));
        names = *r;
      } else if (name == "flag") {
        auto r = tolv::config::read_bool(value);
        if (!r) return fail(std::move(r).error().within_key(name));
        flag = *r;
      } else if (name == "count") {
        auto r = tolv::config::read_u64(value);
        if (!r) return fail(std::move(r).error().within_key(name));
        count = *r;
      } else if (name == "label") {
        auto r = tolv::config::read_text(value);
        if (!r) return fail(std::move(r).error().within_key(name));
        label = *r;
      }
    }
    return {};
  }
};

struct InnerTable {
  std::uint64_t depth = 1;
  static TableDescription describe() {
    TableDescription t;
    t.name = "probe.inner";
    t.knobs = {knob("depth")};
    return t;
  }
  ReadResult<void> read_entries(const toml::table& entries) {
    // Fetching the single key directly does the same job as the loop in ProbeTable; a missing key
    // gives a null pointer and leaves the default.
    if (const auto* node = entries.get("depth")) {
      auto r = tolv::config::read_u64(*node);
      if (!r) return fail(std::move(r).error().within_key("depth"));
      depth = *r;
    }
    return {};
  }
};

// Objects at namespace scope in one file are initialised in the order written, so each entry
// precedes the registration that takes it. Both tables are therefore known before any test runs.
const tolv::config::ConfigTableEntry kProbe{&ProbeTable::describe};
const tolv::config::ConfigTableRegistration kProbeNode{kProbe};
const tolv::config::ConfigTableEntry kInner{&InnerTable::describe};
const tolv::config::ConfigTableRegistration kInnerNode{kInner};

class LoadTable : public ::testing::Test {
 protected:
  void write(std::string_view text) { dir_.write("quorvel.toml", text); }
  tolv::config::ConfigResult<ProbeTable> load() {
    return tolv::config::load_table<ProbeTable>(dir_.path(), "quorvel");
  }
  // Returns the message of a load that must fail. A fatal ASSERT cannot be used in a function that
  // returns a value, so an unexpected success is recorded and gives an empty string, which then
  // fails the caller's comparison as well.
  std::string error_text() {
    auto r = load();
    EXPECT_FALSE(r.has_value());
    return r ? std::string() : r.error().display();
  }
  std::string path() const { return (dir_.path() / "quorvel.toml").string(); }
  TempDir dir_;
};

TEST_F(LoadTable, AbsentFileEmptyFileAndEmptySectionAllGiveDefaults) {
  // The null entry stands for no file at all and has to come first, as the later rounds leave a
  // file behind. The cast gives the list one element type, which a bare nullptr beside string
  // literals would not.
  for (const char* text : {static_cast<const char*>(nullptr), "", "[probe]\n"}) {
    if (text != nullptr) write(text);
    auto r = load();
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(r->names, std::vector<std::string>{"a"});
    EXPECT_FALSE(r->flag);
    EXPECT_EQ(r->count, 12u);
  }
}

TEST_F(LoadTable, SectionInlineTableAndDottedKeysLoadAlike) {
  for (const char* text : {"[probe]\nflag = true\ncount = 3\nnames = []\n",
                           "probe = { flag = true, count = 3, names = [] }\n",
                           "probe.flag = true\nprobe.count = 3\nprobe.names = []\n"}) {
    write(text);
    auto r = load();
    ASSERT_TRUE(r.has_value()) << text << r.error().display();
    EXPECT_TRUE(r->flag);
    EXPECT_EQ(r->count, 3u);
    // The default list holds "a". An empty list in the file must replace it, not be merged with it
    // or taken as not given.
    EXPECT_TRUE(r->names.empty()) << "a given list replaces the default whole";
    EXPECT_EQ(r->label, "x");
  }
}

TEST_F(LoadTable, ValueThatIsNotATableIsInvalid) {
  // The second text is an array of tables: it holds a table but is not one, so it is refused like
  // the plain values.
  for (const char* text : {"probe = 3\n", "[[probe]]\nflag = true\n", "probe = [1]\n"}) {
    write(text);
    EXPECT_EQ(error_text(), "invalid [probe]: expected a table") << text;
  }
}

TEST_F(LoadTable, UnknownKeysAreReportedFirstInByteOrderWithOptionalSuggestion) {
  // zzz stands first in the file, yet flg is reported because it sorts first. The valid key count
  // is passed over.
  write("[probe]\nzzz = 1\nflg = true\ncount = 1\n");
  EXPECT_EQ(error_text(), "unknown key `flg` in [probe]; did you mean `flag`?");
  write("[probe]\nzzz = 1\ncount = 1\n");
  EXPECT_EQ(error_text(), "unknown key `zzz` in [probe]");
  // Keys are case-sensitive, so Flag is unknown, but it is one substitution away from flag and
  // gets the suggestion.
  write("[probe]\nFlag = 1\n");
  EXPECT_EQ(error_text(), "unknown key `Flag` in [probe]; did you mean `flag`?");
}

TEST_F(LoadTable, UnknownKeyIsReportedBeforeAnyBadValue) {
  // flag has a value of the wrong type and also sorts before zz, so only a separate pass over the
  // keys can report zz.
  write("[probe]\nflag = \"yes\"\nzz = 1\n");
  EXPECT_EQ(error_text(), "unknown key `zz` in [probe]");
}

TEST_F(LoadTable, StrictReadersRefuseWrongKindsAndNegativeNumbers) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Nothing is converted: 1 is no boolean, 1.0 no integer and "12" no number. A negative count has
  // the right type but is out of range, hence "invalid value" instead of "invalid type". A bad
  // list element is reported under the key of its list.
  const Case cases[] = {
      {"flag = \"yes\"", "invalid type: string \"yes\", expected a boolean\nin `flag`\n"},
      {"flag = 1", "invalid type: integer `1`, expected a boolean\nin `flag`\n"},
      {"count = -1", "invalid value: integer `-1`, expected u64\nin `count`\n"},
      {"count = 12.5", "invalid type: floating point `12.5`, expected u64\nin `count`\n"},
      {"count = 1.0", "invalid type: floating point `1.0`, expected u64\nin `count`\n"},
      {"count = \"12\"", "invalid type: string \"12\", expected u64\nin `count`\n"},
      {"count = true", "invalid type: boolean `true`, expected u64\nin `count`\n"},
      {"count = 2024-01-31", "invalid type: string \"2024-01-31\", expected u64\nin `count`\n"},
      {"names = \"a\"", "invalid type: string \"a\", expected a sequence\nin `names`\n"},
      {"names = [\"a\", 2]", "invalid type: integer `2`, expected a string\nin `names`\n"},
      {"names = [[\"a\"]]", "invalid type: sequence, expected a string\nin `names`\n"},
      {"label = {}", "invalid type: map, expected a string\nin `label`\n"},
  };
  for (const Case& c : cases) {
    write(std::string("[probe]\n") + c.text + "\n");
    EXPECT_EQ(error_text(), std::string("invalid [probe]: ") + c.message) << c.text;
  }
}

TEST_F(LoadTable, FirstBadValueInByteOrderIsReported) {
  // names comes first in the file, but flag sorts before it and is read first.
  write("[probe]\nnames = 1\nflag = 2\n");
  EXPECT_EQ(error_text(),
            "invalid [probe]: invalid type: integer `2`, expected a boolean\nin `flag`\n");
}

TEST_F(LoadTable, NumbersAtTheEdgesOfTheRangeAndDateTimesAsTextLoad) {
  // The count is 2^63 - 1, the top of TOML's integer range. The unquoted date-time is accepted by
  // the text reader and keeps its spelling.
  write("[probe]\ncount = 9223372036854775807\nlabel = 1979-05-27T07:32:00Z\n");
  auto r = load();
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(r->count, 9223372036854775807u);
  EXPECT_EQ(r->label, "1979-05-27T07:32:00Z");
  write("[probe]\ncount = 0\n");
  r = load();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->count, 0u);
}

TEST_F(LoadTable, SyntaxErrorShowsPositionLineAndCaret) {
  // Columns count characters, not bytes: the o of oops is the 13th character but the 14th byte,
  // because é takes two bytes. The caret line is padded by the same count, which keeps it under
  // the o.
  write("[probe]\nflag = true\nlabel = \"é\" oops\n");
  EXPECT_EQ(error_text(),
            "cannot parse " + path() +
                ": line 3, column 13: Error while parsing key-value pair: expected a comment "
                "or whitespace, saw 'o'\n"
                " 3 | label = \"é\" oops\n"
                "   |             ^");
}

TEST_F(LoadTable, NestingPastTheBoundIsAParseErrorAtItsPlace) {
  // 32,000 segments crash toml++ by recursion; the refusal comes before it reads them.
  std::string key = "quorvel";
  // With the first name this makes 32000 segments. The name fills columns 1 to 7 and the n-th
  // added a stands in column 7 + 2n, so column 263 is n = 128, the 129th segment.
  for (int i = 1; i < 32000; ++i) key += ".a";
  write("[probe]\nflag = true\n" + key + " = 1\n");
  auto r = load();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ConfigError::Kind::Parse);
  const std::string text = r.error().display();
  // Only the first line is compared, as the excerpt after it would repeat the very long key.
  EXPECT_EQ(text.substr(0, text.find('\n')),
            "cannot parse " + path() + ": line 3, column 263: dotted key nests deeper than 128 levels");
}

TEST_F(LoadTable, SyntaxErrorFailsTheLoadOfATableTheFileDoesNotHold) {
  // The fault lies in another table, but the file is parsed as a whole, so loading probe fails
  // instead of quietly giving defaults.
  write("[other]\nx = = 1\n");
  auto r = load();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ConfigError::Kind::Parse);
}

TEST_F(LoadTable, UnreadableFilesAreIoErrors) {
  // A directory in the place of the product's own file is an error, not an absent file that would
  // give defaults.
  std::filesystem::create_directory(dir_.path() / "quorvel.toml");
  EXPECT_EQ(error_text(), "cannot access " + path() + ": Is a directory");
  std::filesystem::remove(dir_.path() / "quorvel.toml");
  // An ordinary open of a FIFO for reading waits until a writer appears, so a loader that did so
  // would hang here. The file's kind has to be settled without waiting.
  ASSERT_EQ(::mkfifo((dir_.path() / "quorvel.toml").c_str(), 0600), 0);
  EXPECT_EQ(error_text(), "cannot access " + path() + ": not a regular file");
  std::filesystem::remove(dir_.path() / "quorvel.toml");
  // The byte 0xff cannot occur in UTF-8. The content is refused as an access error, before it gets
  // as far as a parse error.
  write("[probe]\nlabel = \"\xff\"\n");
  EXPECT_EQ(error_text(), "cannot access " + path() + ": the content is not valid UTF-8");
  // Root may read a file whatever its mode, so this case can only be tested as another user.
  if (::geteuid() != 0) {
    write("[probe]\n");
    std::filesystem::permissions(dir_.path() / "quorvel.toml", std::filesystem::perms::none);
    EXPECT_EQ(error_text(), "cannot access " + path() + ": Permission denied");
  }
}

TEST_F(LoadTable, UnregisteredTablesAndRootKeysAreIgnored) {
  // [prob] is one letter short of the real table name, yet it draws no error or suggestion, and
  // its flag does not reach probe.
  write("stray = 1\n[prob]\nflag = true\n[elsewhere]\nanything = [1]\n");
  auto r = load();
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_FALSE(r->flag);
}

TEST_F(LoadTable, NestedRegisteredTableIsSetAsideAndLoadedByItsOwnLoader) {
  // To the TOML parser inner is simply a key of probe. As a registered table it must not be
  // reported as an unknown key there.
  write("[probe]\nflag = true\n[probe.inner]\ndepth = 7\n");
  auto outer = load();
  ASSERT_TRUE(outer.has_value()) << outer.error().display();
  EXPECT_TRUE(outer->flag);
  auto inner = tolv::config::load_table<InnerTable>(dir_.path(), "quorvel");
  ASSERT_TRUE(inner.has_value()) << inner.error().display();
  EXPECT_EQ(inner->depth, 7u);
  // An outer value that is not a table means the nested table is absent.
  write("probe = 5\n");
  inner = tolv::config::load_table<InnerTable>(dir_.path(), "quorvel");
  ASSERT_TRUE(inner.has_value());
  EXPECT_EQ(inner->depth, 1u);
}

TEST_F(LoadTable, LoadsLogWhetherTheFileIsPresentAndWarnOnUnknownKeys) {
  {
    // The block ends this capture before the next one is made, so the two never overlap and each
    // test of the log sees its own level.
    tolv::log::LogCapture capture("debug");
    ASSERT_TRUE(load().has_value());
    EXPECT_TRUE(capture.contains("config file absent; using defaults"));
    EXPECT_TRUE(capture.contains("loading config table table=\"probe\""));
    EXPECT_TRUE(capture.contains("file_present=false"));
  }
  write("[probe]\nflg = 1\n");
  tolv::log::LogCapture capture("warn");
  // The load still fails; the log line comes in addition to the returned error and carries the
  // same suggestion.
  ASSERT_FALSE(load().has_value());
  EXPECT_TRUE(
      capture.contains("unknown config key table=\"probe\" key=\"flg\" suggestion=\"flag\""))
      << capture.text();
}

TEST_F(LoadTable, EveryLoadReadsTheFileAnew) {
  write("[probe]\ncount = 1\n");
  ASSERT_EQ(load()->count, 1u);
  // The same path now holds other content, so a result cached by path would show up as a count of
  // 1.
  write("[probe]\ncount = 2\n");
  EXPECT_EQ(load()->count, 2u);
}

TEST(DottedKeyLookup, FollowsSegmentsIncludingEmptyOnes) {
  // The second line defines x in a table whose name is the empty string, which the dotted name .x
  // reaches by splitting into an empty segment and x.
  auto root = toml::parse("a.b.c = 1\n\"\".x = 2\nv = 3\n");
  EXPECT_EQ(tolv::config::lookup_dotted_key(root, "a.b.c")->value<int64_t>(), 1);
  EXPECT_TRUE(tolv::config::lookup_dotted_key(root, "a.b")->is_table());
  EXPECT_EQ(tolv::config::lookup_dotted_key(root, ".x")->value<int64_t>(), 2);
  // v is an integer, so the walk cannot go below it; this gives null just like the missing key
  // a.q.
  EXPECT_EQ(tolv::config::lookup_dotted_key(root, "v.w"), nullptr);
  EXPECT_EQ(tolv::config::lookup_dotted_key(root, "a.q"), nullptr);
}

TEST(NearestKnobKey, PicksTheNearestWithinAByteThresholdFirstDeclaredOnTies) {
  TableDescription t;
  t.name = "t";
  // The order counts: models stands before modeled so that the tie for "modele" shows which of
  // them wins.
  t.knobs = {knob("models"), knob("modeled"), knob("strict"), knob("abcde")};
  struct Case {
    const char* key;
    std::optional<std::string> expected;
  };
  // "modeledx" is 3 edits from models and 1 from modeled, so the search may not stop at the first
  // knob that is near enough.
  const Case cases[] = {
      {"model", "models"},      // distance 1 (models) beats 2 (modeled)
      {"modele", "models"},     // 1 to both: first declared wins
      {"modeledx", "modeled"},  // a later knob wins when strictly nearer
      {"x", std::nullopt},      // threshold 2, nothing near
      {"stric", "strict"},
      // Ten bytes, five characters: the threshold is 5 (bytes), the distance to abcde
      // is 5 (characters), so it is suggested; a character threshold would be 2.
      {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", "abcde"},
      // Six bytes, three characters: threshold 3, distance 5: no suggestion.
      {"\xc3\xa9\xc3\xa9\xc3\xa9", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tolv::config::nearest_knob_key(t, c.key), c.expected) << c.key;
  }
  // A table without knobs has nothing to suggest, and the search must cope with the empty list.
  TableDescription empty;
  EXPECT_EQ(tolv::config::nearest_knob_key(empty, "a"), std::nullopt);
}

}  // namespace
