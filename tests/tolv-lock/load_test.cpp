/*
 * Checks how lock text becomes a LockFile and which error each bad input gives. parse_lock is
 * tested on strings built from kV2, row() and flow(), while load_lock is tested on real paths in a
 * temporary directory, including a missing file, a directory, a link, a FIFO and an oversized
 * file. Failures fall into I/O, parse and version errors, and the version checks come before any
 * record is decoded. The example document ties the loader to the text the writer tests expect.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fixtures.hpp"
#include "support/temp_dir.hpp"
#include "tolv/lock/load.hpp"
#include "tolv/log/receiver.hpp"

namespace tolv::lock {
namespace {

using tolv::testing::TempDir;

// Takes identity and symref separately because the loader keys entries by symref and stores the
// identity only where the two differ.
std::string row(const std::string& identity, const std::string& symref) {
  return "\n[[symbol]]\nidentity = \"" + identity + "\"\nsymref = \"" + symref +
         "\"\nsig = \"s\"\nbody = \"b\"\ndoc = \"d\"\nattr = \"a\"\ncontract = \"c\"\n"
         "acked_by = \"me\"\nacked_at = \"t\"\n";
}

std::string flow(const std::string& key) {
  return "\n[[flow]]\nkey = \"" + key +
         "\"\nacked_by = \"me\"\nacked_at = \"t\"\nproducer = [\"p\", \"pc\"]\n"
         "consumer = [\"c\", \"cc\"]\n";
}

// Each record test starts with this header, so its text passes the version checks and reaches the
// records.
const std::string kV2 = "version = 2\ndigest_scheme = 2\n";

// A successful load returns the word "loaded", so a test that expects an error fails with a
// readable difference instead of reading an error that is not there.
std::string parse_failure(const std::string& text) {
  auto lock = parse_lock(text, "quorvel.lock");
  return lock ? std::string("loaded") : lock.error().display();
}

TEST(LockLoad, FileNameIsProductWordDotLock) { EXPECT_EQ(lock_file_name("quorvel"), "quorvel.lock"); }

TEST(LockLoad, AbsentFileIsAnEmptyCurrentLock) {
  TempDir dir;
  tolv::log::LogCapture capture("debug");
  const auto path = dir.path() / "quorvel.lock";
  auto lock = load_lock(path);
  ASSERT_TRUE(lock.has_value());
  // A missing file is not an error: the result equals a default LockFile, which is already at
  // version 2 and digest scheme 2.
  EXPECT_EQ(*lock, LockFile{});
  EXPECT_EQ(lock->version, 2u);
  EXPECT_EQ(lock->digest_scheme, 2u);
  EXPECT_TRUE(capture.contains("no lock file; empty lock")) << capture.text();
  EXPECT_TRUE(capture.contains(path.string())) << capture.text();
}

TEST(LockLoad, LoadedEventCountsSymbolsOnly) {
  TempDir dir;
  // Two symbols and five flows keep the expected count of 2 distinct from both the flow count and
  // the total of 7.
  const auto path =
      dir.write("quorvel.lock", kV2 + row("a", "a") + row("b", "b") + flow("f1") + flow("f2") +
                                    flow("f3") + flow("f4") + flow("f5"));
  tolv::log::LogCapture capture("debug");
  auto lock = load_lock(path);
  ASSERT_TRUE(lock.has_value()) << lock.error().display();
  EXPECT_EQ(lock->flows.size(), 5u);
  EXPECT_TRUE(capture.contains("lock loaded")) << capture.text();
  EXPECT_TRUE(capture.contains("entries=2")) << capture.text();
}

TEST(LockLoad, UnreadablePathsAreIoErrors) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "quorvel.lock");
  const auto path = (dir.path() / "quorvel.lock").string();
  auto lock = load_lock(path);
  ASSERT_FALSE(lock.has_value());
  EXPECT_EQ(lock.error().display(), "E-LOCK-IO: read " + path + ": Is a directory");

  // A link is never followed, whatever it points at.
  const auto target = dir.write("outside.lock", kV2 + "version = 3\n");
  const auto link = dir.path() / "linked.lock";
  std::filesystem::create_symlink(target, link);
  auto linked = load_lock(link);
  ASSERT_FALSE(linked.has_value());
  EXPECT_EQ(linked.error().kind, LockError::Kind::Io);
  // The message may name the link but must not reveal the name of the file it points at.
  EXPECT_EQ(linked.error().display().find("outside"), std::string::npos);

  // A FIFO is refused without blocking on it.
  const auto fifo = dir.path() / "fifo.lock";
  // No process opens the other end, so a plain blocking open for reading would hang the test
  // instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto piped = load_lock(fifo);
  ASSERT_FALSE(piped.has_value());
  EXPECT_EQ(piped.error().kind, LockError::Kind::Io);
}

TEST(LockLoad, OversizedFileIsRefusedAsTooLarge) {
  TempDir dir;
  const auto path = dir.path() / "quorvel.lock";
  {
    // The inner scope closes the stream, so the header is on disk before the file is resized.
    std::ofstream out(path);
    out << kV2;
  }
  // A sparse file: nothing of it is read.
  std::filesystem::resize_file(path, kMaxLockBytes + 1);
  auto lock = load_lock(path);
  ASSERT_FALSE(lock.has_value());
  EXPECT_EQ(lock.error().display(), "E-LOCK-IO: read " + path.string() + ": File too large");
}

TEST(LockLoad, VersionsAreCheckedBeforeTheRecords) {
  // Version 0 is a parse error because no such format exists, whereas a number above 2 is a
  // version error that tells the user a newer build wrote the file.
  EXPECT_EQ(parse_failure("version = 0\n"), "E-LOCK-PARSE: quorvel.lock: unsupported lock version 0");
  // The symbol row is malformed on purpose. If records were decoded first, the user would see a
  // complaint about the row instead of the version.
  EXPECT_EQ(parse_failure("version = 3\n[[symbol]]\nbroken = 1\n"),
            "E-LOCK-VERSION: quorvel.lock has version 3, this build reads up to 2");
  // This is the largest 32-bit unsigned value, so it still decodes as a number and is refused as a
  // version, not as a malformed field.
  EXPECT_EQ(parse_failure("version = 4294967295\nsymbol = 7\n"),
            "E-LOCK-VERSION: quorvel.lock has version 4294967295, this build reads up to 2");
  // A newer digest scheme is a newer build's lock, refused like a newer version.
  EXPECT_EQ(parse_failure("version = 2\ndigest_scheme = 3\nsymbol = 7\n"),
            "E-LOCK-VERSION: quorvel.lock has digest scheme 3, this build reads up to 2");
  EXPECT_EQ(parse_failure("version = 1\ndigest_scheme = 3\n"),
            "E-LOCK-VERSION: quorvel.lock has digest scheme 3, this build reads up to 2");
}

TEST(LockLoad, ParseFailuresCarryTheDecoderText) {
  const std::string empty = parse_failure("");
  EXPECT_EQ(empty, "E-LOCK-PARSE: quorvel.lock: missing field `version`");
  const std::string string_version = parse_failure("version = \"2\"\n");
  // `version = ` takes ten characters, so the offending value starts at column 11. Comparing rfind
  // from position 0 with 0 tests for a prefix.
  EXPECT_EQ(string_version.rfind("E-LOCK-PARSE: quorvel.lock: TOML parse error at line 1, column 11\n", 0), 0u)
      << string_version;
  EXPECT_NE(string_version.find("invalid type: string \"2\", expected u32"), std::string::npos);
  // The decoder presents a TOML date-time as a map, which is why the message speaks of a map where
  // the input shows a date.
  EXPECT_NE(parse_failure(kV2 + "[[symbol]]\nidentity = 1979-05-27T07:32:00Z\n")
                .find("invalid type: map, expected a string"),
            std::string::npos);
}

TEST(LockLoad, VersionOneEntriesBecomeSymbolEntries) {
  const std::string text =
      "version = 1\ndigest_scheme = 1\n"
      "[entries.\"src/a.rs::f\"]\nsig = \"s1\"\nbody = \"b1\"\ndoc = \"d1\"\nacked_by = \"me\"\n"
      "acked_at = \"t1\"\nreason = \"why\"\ntargets = [{ref = \"r\", digest = \"x\"}]\n"
      "[entries.\"src/a.rs::e\"]\nsig = \"s2\"\nbody = \"b2\"\ndoc = \"d2\"\nacked_by = \"me\"\n"
      "acked_at = \"t2\"\n"
      "[entries.\"src/b.rs\"]\nsig = \"s3\"\nbody = \"b3\"\ndoc = \"d3\"\nacked_by = \"me\"\n"
      "acked_at = \"t3\"\n";
  auto lock = parse_lock(text, "quorvel.lock");
  ASSERT_TRUE(lock.has_value()) << lock.error().display();
  // Loading converts the records but keeps the numbers the file had. Acknowledgement relies on
  // them to recognise a stale lock and ask for re-attestation.
  EXPECT_EQ(lock->version, 1u);
  EXPECT_EQ(lock->digest_scheme, 1u);
  ASSERT_EQ(lock->symbols.size(), 3u);
  // Entries are ordered by key and not by their place in the file: `e` comes first although `f`
  // was written before it.
  EXPECT_EQ(lock->symbols.begin()->first, "src/a.rs::e");
  // Version 1 rows have no attr or contract digest, so both load as empty strings. The table key
  // serves as the symref, which leaves the identity unset.
  const SymbolEntry& f = lock->symbols.at("src/a.rs::f");
  EXPECT_EQ(f, (SymbolEntry{"s1", "b1", "d1", "", "", "me", "t1", {{"r", "x"}}, std::nullopt,
                            "why"}));
  EXPECT_TRUE(lock->flows.empty());
  EXPECT_TRUE(lock->renamed.empty());
  EXPECT_TRUE(lock->ack_log.empty());
}

TEST(LockLoad, VersionOneKeepsItsDigestScheme) {
  auto lock = parse_lock("version = 1\n", "quorvel.lock");
  ASSERT_TRUE(lock.has_value());
  // With no scheme given, a version 1 file is read as scheme 1 and not as the LockFile default of
  // 2. Otherwise old digests would pass as current ones.
  EXPECT_EQ(lock->digest_scheme, 1u);
  EXPECT_TRUE(lock->symbols.empty());
}

TEST(LockLoad, IdentityEqualToItsSymrefIsNotStored) {
  auto lock = parse_lock(kV2 + row("a.rs::f", "a.rs::f") + row("b.rs::new", "b.rs::old"),
                         "quorvel.lock");
  ASSERT_TRUE(lock.has_value()) << lock.error().display();
  EXPECT_FALSE(lock->symbols.at("a.rs::f").identity.has_value());
  // The entry is found under its symref `b.rs::old`, and the differing identity is kept beside it.
  EXPECT_EQ(lock->symbols.at("b.rs::old").identity, "b.rs::new");
}

TEST(LockLoad, DuplicateKeysFailTheWholeLoad) {
  EXPECT_EQ(parse_failure(kV2 + row("a", "a") + row("a", "a")),
            "E-LOCK-PARSE: quorvel.lock: duplicate symbol entry `a`");
  EXPECT_EQ(parse_failure(kV2 + flow("f") + flow("f")),
            "E-LOCK-PARSE: quorvel.lock: duplicate flow entry `f`");
  // Symbol rows are all taken before any flow row.
  EXPECT_EQ(parse_failure(kV2 + flow("f") + flow("f") + row("b", "z") + row("a", "z")),
            "E-LOCK-PARSE: quorvel.lock: duplicate symbol entry `z`");
}

TEST(LockLoad, WrittenLockLoadsBackWithItsEntries) {
  TempDir dir;
  const auto path = dir.write("quorvel.lock", testing::golden("example.lock"));
  auto lock = load_lock(path);
  ASSERT_TRUE(lock.has_value()) << lock.error().display();
  EXPECT_EQ(lock->symbols.size(), 1u);
  EXPECT_FALSE(lock->symbols.begin()->second.identity.has_value());
  EXPECT_EQ(lock->flows.begin()->first, "shop.checkout->shop.payments");
  EXPECT_EQ(lock->renamed.at("src/old.rs::load"), "src/parse.rs::Parser.run");
  EXPECT_EQ(lock->ack_log.size(), 1u);
  auto bytes = read_lock_bytes(path);
  ASSERT_TRUE(bytes.has_value());
  // read_lock_bytes wraps the bytes in two layers, hence the double dereference. They must match
  // the file exactly, with no parsing or rewriting in between.
  EXPECT_EQ(**bytes, testing::golden("example.lock"));
}

TEST(LockLoad, ErrorTexts) {
  EXPECT_EQ(LockError::render("bad").display(), "E-LOCK-RENDER: bad");
  EXPECT_EQ(LockError::parse("p", "m").display(), "E-LOCK-PARSE: p: m");
}

}  // namespace
}  // namespace tolv::lock
