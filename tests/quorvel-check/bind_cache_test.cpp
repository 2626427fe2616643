/*
 * Exercises the bind cache from input to stored result: the digest over the inputs, the reading of
 * the lock file, the encoding of a summary to bytes, its decoding, and the key it is filed under.
 * Many payload tests take one small sample summary, change it, and send it through the encoder and
 * then a decoder. Quick paths are held to slower references: block encoding to nlohmann's dump,
 * rows written directly to rows first turned into JSON, and the payload reader to the strict
 * reader. The deferred decoder keeps the rows apart from the summary, so its row text, count and
 * printed mark are checked separately. The tests share no mutable state and need no order among
 * themselves.
 */
#include "quorvel/check/bind_cache.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"
#include "tolv/check/json_reader.hpp"
#include "tolv/diagnostics/compact_json.hpp"

namespace quorvel::check {
namespace {

using nlohmann::json;

// Size and digest both come from the same content, so they agree with each other. Members after
// the digest keep their defaults; a test that needs different bytes on disk sets disk_digest
// itself.
tolv::walk::WalkedFile walked(std::string path, std::string_view content) {
  return tolv::walk::WalkedFile{std::move(path), tolv::walk::LangTag::other("x"), content.size(),
                                tolv::walk::content_digest(content)};
}

ModelRootsConfig every_escape_roots() {
  ModelRootsConfig roots;
  // The length 19 must be given because the text holds a NUL as its ninth byte: built from the
  // pointer alone, the string would end after eight bytes and the later escapes would go untested.
  // Change the literal and the count together.
  roots.models = {std::string("d\"q\\b\t\r\n\0\x01\x7f\xc2\x85\xe2\x80\xa8\xc3\xa9\xff", 19)};
  // Deliberately not in sorted order, so that a digest text which sorted its list would show up as
  // ["y", "z"].
  roots.modeled = {"z", "y"};
  roots.strict = true;
  roots.rename_min_tokens = 7;
  return roots;
}

TEST(BindCacheDigest, MatchesTheDigestOfTheDocumentedBytes) {
  const std::vector<tolv::walk::WalkedFile> files = {walked("a.rs", "x"), walked("b/c.py", "y")};
  const ModelRootsConfig roots = every_escape_roots();
  EXPECT_EQ(digest_list_text(roots.models), "[\"d\\\"q\\\\b\\t\\r\\n\\0\\u{1}\\u{7f}\\u{85}\\u{2028}\xc3\xa9\\x{ff}\"]");
  EXPECT_EQ(digest_list_text(roots.modeled), "[\"z\", \"y\"]");
  // An empty list still gives text, so it adds bytes to the digest rather than nothing.
  EXPECT_EQ(digest_list_text({}), "[]");
  // Computed with b3sum over the bytes: each path, NUL, its digest; "\0lock\0"; the lock
  // state tagged and framed; NUL and the settings text.
  const LockContent lock{LockContent::Kind::Present, "version = 2\n"};
  EXPECT_EQ(bind_cache_digest(files, lock, roots, "tickets"),
            "56d0560101579cd1c2d0cdbdf6e7cba3308a5f46fbd1f8d655d47f5ffe0dde87");
  // Same files and roots with a default lock state, which pins the bytes hashed when there is no
  // lock text to frame.
  EXPECT_EQ(bind_cache_digest(files, LockContent{}, roots, "tickets"),
            "59fefbd60532f5a87008c4d4b19891d2ded00f3099c3e855259a43fb12c2a912");
}

TEST(BindCacheDigest, EveryInputAndTheLockStateChangeIt) {
  const std::vector<tolv::walk::WalkedFile> files = {walked("a.rs", "x")};
  const ModelRootsConfig roots;
  const std::string base = bind_cache_digest(files, LockContent{}, roots, "tickets");
  std::vector<std::string> digests = {base};
  // A lock file whose text is the word "absent" must not give the digest of a missing lock. That
  // holds only while the state is tagged apart from the text.
  digests.push_back(bind_cache_digest(files, LockContent{LockContent::Kind::Present, "absent"}, roots, "tickets"));
  // An empty lock file is a different input from no lock file, although neither supplies any text.
  digests.push_back(bind_cache_digest(files, LockContent{LockContent::Kind::Present, ""}, roots, "tickets"));
  digests.push_back(bind_cache_digest(files, LockContent{LockContent::Kind::Unreadable, "E-LOCK-IO: x"}, roots,
                                      "tickets"));
  digests.push_back(bind_cache_digest(files, LockContent{}, roots, "t2"));
  ModelRootsConfig reordered;
  // The same two names are hashed in both orders. The digests must differ, so callers that want
  // order not to matter have to sort before they call.
  reordered.modeled = {"a", "b"};
  digests.push_back(bind_cache_digest(files, LockContent{}, reordered, "tickets"));
  reordered.modeled = {"b", "a"};
  digests.push_back(bind_cache_digest(files, LockContent{}, reordered, "tickets"));
  // Only the path differs from the base; content, size and digest are the same.
  const std::vector<tolv::walk::WalkedFile> renamed = {walked("b.rs", "x")};
  digests.push_back(bind_cache_digest(renamed, LockContent{}, roots, "tickets"));
  // CR LF on disk that the check-in form hides: the bytes binding reads differ.
  std::vector<tolv::walk::WalkedFile> crlf = files;
  // Just the disk digest changes, while the content digest and size stay as they were.
  crlf[0].disk_digest = tolv::walk::content_digest("x\r");
  digests.push_back(bind_cache_digest(crlf, LockContent{}, roots, "tickets"));
  // A second disk digest shows that its value is hashed, not merely the fact that one is set.
  crlf[0].disk_digest = tolv::walk::content_digest("x\r\r");
  digests.push_back(bind_cache_digest(crlf, LockContent{}, roots, "tickets"));
  // Compares each pair once, ten digests giving 45 pairs, so a clash between two variants is
  // caught as well as a clash with the base. The length check expects 64 hex digits, that is 32
  // bytes.
  for (std::size_t i = 0; i < digests.size(); ++i) {
    EXPECT_EQ(digests[i].size(), 64u);
    for (std::size_t j = i + 1; j < digests.size(); ++j) EXPECT_NE(digests[i], digests[j]) << i << " " << j;
  }
  // Repeating the first call must give the first answer; a digest that varied between calls would
  // make every lookup miss.
  EXPECT_EQ(bind_cache_digest(files, LockContent{}, roots, "tickets"), base);
}

TEST(ReadLockContent, AbsentPresentAndUnreadable) {
  const tolv::testing::TempDir dir;
  EXPECT_EQ(read_lock_content(dir.path()).kind, LockContent::Kind::Absent);
  dir.write("quorvel.lock", "version = 2\n");
  const LockContent present = read_lock_content(dir.path());
  EXPECT_EQ(present.kind, LockContent::Kind::Present);
  EXPECT_EQ(present.text, "version = 2\n");
  // The file has to go first, since create_directory cannot make a directory where a regular file
  // already stands.
  std::filesystem::remove(dir.path() / "quorvel.lock");
  // A directory of that name exists but cannot be read as a file. Unlike removed permission bits,
  // this also fails for a privileged user, so the test does not depend on who runs it.
  std::filesystem::create_directory(dir.path() / "quorvel.lock");
  const LockContent unreadable = read_lock_content(dir.path());
  EXPECT_EQ(unreadable.kind, LockContent::Kind::Unreadable);
  // For an unreadable lock, text carries the error rather than file content. Only the prefix is
  // compared because the rest may vary with the platform.
  EXPECT_TRUE(unreadable.text.starts_with("E-LOCK-IO: ")) << unreadable.text;
}

// The two findings cover opposite cases: the first has a file location and no required reason, the
// second a required reason and no location. Tests refer to them by index 0 and 1, and several
// compare exact text, so changes here must be carried over to them.
BindSummary sample_summary() {
  BindSummary summary;
  summary.bindings = {json{{"entity", "app"}, {"rank", 2}}};
  bind::BindFinding located;
  located.rule = "SYS001";
  located.anchor = "app";
  located.message = "unowned";
  located.file = bind::BindLocation{"src/lib.rs", 3, 9};
  located.severity = tolv::rules::Severity::Warn;
  bind::BindFinding required;
  required.rule = "SYS007";
  required.anchor = "quorvel.lock";
  required.message = "[sys-unresolved/lock-unreadable] quorvel.lock cannot be read";
  required.severity = tolv::rules::Severity::Unresolved;
  required.required = tolv::rules::RequiredReason::evaluation_failed("SYS007", "E-LOCK-PARSE: bad");
  summary.findings = {located, required};
  summary.subjects = {{"SYS005", 4}};
  summary.not_applicable = {{"SYS001", "no modeled selector"}};
  return summary;
}

// The default dump throws on text that is not UTF-8, so this helper suits only values made of
// valid text.
std::vector<std::uint8_t> bytes_of(const json& value) {
  const std::string text = value.dump();
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

TEST(BindSummaryPayload, RoundTripsWithRequiredReasonsAndSortedKeys) {
  const BindSummary summary = sample_summary();
  const EncodedBindSummary encoded = encode_bind_summary(summary);
  EXPECT_TRUE(encoded.lossless);
  const std::string text(encoded.bytes.begin(), encoded.bytes.end());
  // The whole opening is compared byte for byte: no white space, keys in sorted order, and the
  // location split into a "file" text and a "range" pair, so {"src/lib.rs", 3, 9} appears as
  // "range":[3,9].
  EXPECT_TRUE(text.starts_with("{\"bindings\":[{\"entity\":\"app\",\"rank\":2}],\"findings\":[{\"anchor\":\"app\","
                               "\"file\":\"src/lib.rs\",\"message\":\"unowned\",\"range\":[3,9],\"rule\":\"SYS001\","
                               "\"severity\":\"Warn\"}"))
      << text;
  EXPECT_NE(text.find("\"required\":{\"error\":\"E-LOCK-PARSE: bad\",\"kind\":\"evaluation_failed\",\"rule\":\"SYS007\"}"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with(",\"schema\":3,\"subjects\":{\"SYS005\":4}}")) << text;
  const auto decoded = decode_bind_summary(encoded.bytes);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, summary);
}

TEST(BindSummaryPayload, TextsThatAreNotUtf8AreMarkedLossyAndNeverThrow) {
  BindSummary summary = sample_summary();
  // 0xff can never occur in UTF-8. The encoder must still produce bytes and report the loss
  // through the lossless flag, which a caller has to look at because no exception tells it.
  summary.findings[0].message = "bad \xff byte";
  EncodedBindSummary encoded;
  ASSERT_NO_THROW(encoded = encode_bind_summary(summary));
  EXPECT_FALSE(encoded.lossless);
  summary = sample_summary();
  // Here the bad text is a key, not a value: 0xc3 opens a two-byte sequence that the end of the
  // key cuts short. Keys need the same check as values.
  summary.bindings[0]["entity\xc3"] = "x";
  ASSERT_NO_THROW(encoded = encode_bind_summary(summary));
  EXPECT_FALSE(encoded.lossless);
}

TEST(BindSummaryPayload, RowsEncodedInBlocksGiveTheDumpOfTheWholePayload) {
  // Row counts around the encoder's block size, with a row that is not UTF-8 late in the
  // list; the reference is nlohmann's dump of the whole payload in one piece.
  for (const std::size_t count : {0, 1, 511, 512, 513, 1500}) {
    for (const bool lossy : {false, true}) {
      BindSummary summary = sample_summary();
      summary.bindings.clear();
      for (std::size_t i = 0; i < count; ++i) {
        summary.bindings.push_back(json{{"entity", "e" + std::to_string(i)},
                                        {"identity", i % 7 == 0 ? json(nullptr) : json("src/x.rs::f\"\n")},
                                        {"rank", i % 5}});
      }
      // The bad byte sits in the last row, so the encoder must carry the loss out of its final
      // block, however many blocks came before.
      if (lossy && count > 0) summary.bindings[count - 1]["kind"] = "bad \xff byte";
      // The reference takes everything but the rows from an encoding without rows, then puts the
      // rows in and lets nlohmann print it. The row text is thereby produced independently of the
      // encoder's block handling.
      BindSummary rest = summary;
      rest.bindings.clear();
      const EncodedBindSummary rest_encoded = encode_bind_summary(rest);
      json whole = json::parse(std::string(rest_encoded.bytes.begin(), rest_encoded.bytes.end()));
      whole["bindings"] = json(summary.bindings);
      // The replace handler writes U+FFFD for invalid bytes instead of throwing, which is what the
      // encoder has to match for lossy rows.
      const std::string expected = whole.dump(-1, ' ', false, json::error_handler_t::replace);
      const EncodedBindSummary encoded = encode_bind_summary(summary);
      EXPECT_EQ(std::string(encoded.bytes.begin(), encoded.bytes.end()), expected) << count << " rows";
      // With no rows there is nothing to damage, so a count of zero is lossless in both passes.
      EXPECT_EQ(encoded.lossless, !(lossy && count > 0)) << count << " rows";
      // The rows' span the encoder gives is the one the deferred decoder finds.
      const std::string text(encoded.bytes.begin(), encoded.bytes.end());
      EXPECT_EQ(text.substr(encoded.rows_begin, encoded.rows_end - encoded.rows_begin),
                whole["bindings"].dump(-1, ' ', false, json::error_handler_t::replace))
          << count << " rows";
      if (!lossy || count == 0) {
        auto decoded = decode_bind_summary_deferred(std::make_shared<const std::vector<std::uint8_t>>(encoded.bytes));
        ASSERT_TRUE(decoded) << count << " rows";
        EXPECT_EQ(decoded->rows.payload_text(), text.substr(encoded.rows_begin, encoded.rows_end - encoded.rows_begin));
        EXPECT_EQ(decoded->rows.size(), count);
      }
    }
  }
}

TEST(BindSummaryPayload, RowsWrittenStraightFromBindingRowsGiveTheBytesOfTheirValues) {
  // Every byte below 0x80, the escapes' neighbours, multi-byte texts and texts that are not
  // UTF-8 (a stray continuation, a surrogate, an overlong form, a cut sequence), in every
  // optional field, around the encoder's block size.
  std::string all_ascii;
  // Appending one character at a time keeps the leading NUL, which a string literal handed over as
  // a pointer would end at.
  for (int c = 0; c < 0x80; ++c) all_ascii += static_cast<char>(c);
  const std::vector<std::string> texts = {"",           all_ascii,        "src/a.rs::f\"q\"\\n", "\x7f/",
                                          "ü € 𝄞 \u2028", "tab\tcr\rnl\n", "\x1f\x01\x0b\x0c\x08"};
  const std::vector<std::string> bad = {"\xff", "a\x80", "\xed\xa0\x80", "\xc0\xaf", "\xe2\x82"};
  const bind::BindingRole roles[] = {bind::BindingRole::Owns, bind::BindingRole::Producer, bind::BindingRole::Consumer,
                                     bind::BindingRole::Shape, bind::BindingRole::Runnable, bind::BindingRole::Ref,
                                     bind::BindingRole::Evidence};
  const bind::BindingStatus statuses[] = {bind::BindingStatus::Unknown, bind::BindingStatus::May,
                                          bind::BindingStatus::Must};
  const auto row_at = [&](std::size_t i, const std::vector<std::string>& pool) {
    // Field k of row i is absent when i + k is divisible by 4. The four optional fields use k from
    // 1 to 4, so exactly one is absent in each row. In row 1 that is k = 3, the anchor, while its
    // identity is pool[(3 + 1) % 7], the fifth text.
    const auto text = [&](std::size_t k) -> std::optional<std::string> {
      if ((i + k) % 4 == 0) return std::nullopt;
      return pool[(i * 3 + k) % pool.size()];
    };
    bind::BindingRow row;
    row.entity = pool[i % pool.size()];
    row.identity = text(1);
    row.kind = text(2);
    row.anchor = text(3);
    row.reason = text(4);
    // The cycles of 3, 5 and 7 share no factor, so all 105 combinations of status, rank and role
    // occur once there are 105 rows; the counts 513 and 1100 reach that.
    row.status = statuses[i % 3];
    row.rank = static_cast<std::uint8_t>(i % 5);
    row.role = roles[i % 7];
    return row;
  };
  for (const std::size_t count : {0, 1, 40, 513, 1100}) {
    for (const bool lossy : {false, true}) {
      std::vector<bind::BindingRow> rows;
      for (std::size_t i = 0; i < count; ++i) rows.push_back(row_at(i, texts));
      if (lossy) {
        // Puts bad text into every 97th row from row 0. At 513 rows these are 0, 97, 194, 291, 388
        // and 485, and a count of 40 has only row 0. The entity is never absent, so each such row
        // is surely lossy.
        for (std::size_t i = 0; i < count; i += 97) rows[i] = row_at(i, bad);
      }
      BindSummary summary = sample_summary();
      summary.bindings = bind::binding_rows_json(rows);
      const EncodedBindSummary want = encode_bind_summary(summary);
      // The JSON rows must be emptied before the second encoding, so that its rows can come only
      // from the separate argument.
      summary.bindings.clear();
      const EncodedBindSummary got = encode_bind_summary(summary, rows);
      EXPECT_EQ(std::string(got.bytes.begin(), got.bytes.end()), std::string(want.bytes.begin(), want.bytes.end()))
          << count << " rows, lossy " << lossy;
      EXPECT_EQ(got.lossless, want.lossless) << count << " rows, lossy " << lossy;
      EXPECT_EQ(got.lossless, !(lossy && count > 0));
      EXPECT_EQ(got.rows_begin, want.rows_begin);
      EXPECT_EQ(got.rows_end, want.rows_end);
      // With room for a seal in front, the same payload follows it.
      const EncodedBindSummary roomy = encode_bind_summary(summary, rows, 32);
      ASSERT_EQ(roomy.bytes.size(), want.bytes.size() + 32);
      EXPECT_EQ(std::string(roomy.bytes.begin(), roomy.bytes.begin() + 32), std::string(32, '\0'));
      EXPECT_TRUE(std::equal(want.bytes.begin(), want.bytes.end(), roomy.bytes.begin() + 32));
      EXPECT_EQ(roomy.rows_begin, want.rows_begin + 32);
      EXPECT_EQ(roomy.rows_end, want.rows_end + 32);
      // Sealed as it is written, the room holds the seal the store would write there.
      const tolv::cache::ArtifactKey key{"d" + std::to_string(count), "bind"};
      // The sealer is tied to its key before any payload is written. A fresh one is made for each
      // encoding, since it takes in the payload as that is produced.
      tolv::cache::PayloadSealer sealer = tolv::cache::ResultCache::artifact_sealer(key);
      const EncodedBindSummary sealed = encode_bind_summary(summary, rows, tolv::cache::kSealSize, &sealer);
      // The reference is the unsealed buffer with its 32 reserved bytes filled in afterwards.
      // Whole buffers are compared, so kSealSize has to equal 32, and the name the sealer derives
      // from the key has to match digest, colon and "bind".
      std::vector<std::uint8_t> expected = roomy.bytes;
      tolv::cache::seal_in_place({"artifacts", key.digest + ":bind"}, expected);
      EXPECT_EQ(sealed.bytes, expected) << count << " rows, lossy " << lossy;
    }
  }
}

TEST(BindSummaryPayload, DecoderRefusesEveryMalformedPayload) {
  const EncodedBindSummary encoded = encode_bind_summary(sample_summary());
  // Each case changes one thing in a payload known to come from the encoder, so a refusal can be
  // put down to that change alone.
  const json good = json::parse(std::string(encoded.bytes.begin(), encoded.bytes.end()));
  struct Case {
    const char* name;
    std::function<void(json&)> edit;
  };
  const std::vector<Case> refused = {
      {"schema 1", [](json& p) { p["schema"] = 1; }},
      {"schema 2 (the format before required reasons)", [](json& p) { p["schema"] = 2; }},
      {"schema 3.0", [](json& p) { p["schema"] = 3.0; }},
      {"schema -3", [](json& p) { p["schema"] = -3; }},
      {"schema missing", [](json& p) { p.erase("schema"); }},
      {"rule outside SYS001-SYS011", [](json& p) { p["findings"][0]["rule"] = "SYS012"; }},
      {"rule MDL001", [](json& p) { p["findings"][0]["rule"] = "MDL001"; }},
      {"one-element range", [](json& p) { p["findings"][0]["range"] = json::array({3}); }},
      {"negative range", [](json& p) { p["findings"][0]["range"] = json::array({-1, 2}); }},
      {"severity in lower case", [](json& p) { p["findings"][0]["severity"] = "warn"; }},
      {"message missing", [](json& p) { p["findings"][0].erase("message"); }},
      {"anchor not a string", [](json& p) { p["findings"][0]["anchor"] = 3; }},
      {"unknown required kind", [](json& p) { p["findings"][1]["required"]["kind"] = "other"; }},
      {"findings not an array", [](json& p) { p["findings"] = json::object(); }},
      {"subject of another rule", [](json& p) { p["subjects"]["MDL005"] = 1; }},
      {"subject count negative", [](json& p) { p["subjects"]["SYS005"] = -1; }},
      {"not_applicable not a string", [](json& p) { p["not_applicable"]["SYS001"] = 1; }},
      {"bindings missing", [](json& p) { p.erase("bindings"); }},
  };
  for (const Case& c : refused) {
    // A fresh copy for each case keeps the edits from piling up.
    json payload = good;
    c.edit(payload);
    EXPECT_FALSE(decode_bind_summary(bytes_of(payload))) << c.name;
  }
  // Text that breaks off is refused by the JSON reader, before any field is looked at.
  const std::string garbage = "{\"schema\":3,";
  EXPECT_FALSE(decode_bind_summary(std::vector<std::uint8_t>(garbage.begin(), garbage.end())));

  // Read as a finding without range or without file, and the unit-variant severity form.
  json lenient = good;
  // A range that is not an array costs the finding its location but not the payload. Compare the
  // refused cases, where an array of one element or with a negative number rejects everything.
  lenient["findings"][0]["range"] = "3..9";
  lenient["findings"][1].erase("file");
  // Severity is also accepted as an object with the name as its only key and null as value, next
  // to the plain string the encoder writes.
  lenient["findings"][1]["severity"] = json{{"Unresolved", nullptr}};
  lenient["findings"][1]["range"] = json::array({0, 0, 7});
  // Unknown keys at the top level are ignored.
  lenient["extra"] = true;
  const auto decoded = decode_bind_summary(bytes_of(lenient));
  ASSERT_TRUE(decoded);
  EXPECT_FALSE(decoded->findings[0].file);
  EXPECT_FALSE(decoded->findings[1].file);
  EXPECT_EQ(decoded->findings[1].severity, tolv::rules::Severity::Unresolved);
  EXPECT_TRUE(decoded->findings[1].required);
}

// Equal values of equal types at every level: nlohmann's == treats 3 and 3.0 as equal.
bool same_value(const json& a, const json& b) {
  // The type also tells unsigned from signed integers in nlohmann, so a reader that stored 7 as
  // signed where the other stored it unsigned would be caught.
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    // Walking both objects side by side works because nlohmann keeps keys sorted and the sizes are
    // already known to be equal; the second iterator therefore cannot run past its end.
    for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
      if (x.key() != y.key() || !same_value(x.value(), y.value())) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same_value(a[i], b[i])) return false;
    }
    return true;
  }
  // Only scalars get here, already of one type, so == makes no conversion between number kinds.
  return a == b;
}

// The payload reader against the strict reader it stands for: both refuse, or both read
// the same value.
void expect_reads_as_strict(std::string_view text, std::string_view name) {
  const auto fast = read_payload_json(text);
  // The limit of 16 is the nesting depth that the two cases with sixteen and seventeen levels
  // probe from either side.
  const auto strict = tolv::check::read_strict_json(text, 16);
  // A fatal check is needed because both values are dereferenced below. It leaves only this
  // helper, so the caller goes on with its next text.
  ASSERT_EQ(fast.has_value(), strict.has_value()) << name;
  if (fast) {
    EXPECT_TRUE(same_value(*fast, *strict)) << name << ": " << fast->dump() << " vs " << strict->dump();
  }
}

TEST(BindSummaryPayload, ReaderReadsEveryTextAsTheStrictReaderDoes) {
  const EncodedBindSummary encoded = encode_bind_summary(sample_summary());
  const std::string compact(encoded.bytes.begin(), encoded.bytes.end());
  std::string deep;
  // Sixteen brackets around a 1. The case with sixteen levels strips one pair and adds the
  // enclosing object, 15 + 1; the next keeps all sixteen pairs and so reaches 17.
  for (int i = 0; i < 16; ++i) deep += "[";
  deep += "1";
  for (int i = 0; i < 16; ++i) deep += "]";
  // No expected outcome is listed, since the strict reader decides it. A new case needs just a
  // name and a text.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"the encoder's payload", compact},
      {"indented", json::parse(compact).dump(2)},
      {"comments", "{/* a */\"a\": 1 // b\n}"},
      {"byte-order mark", "\xef\xbb\xbf{\"a\":1}"},
      {"numbers", "{\"a\":[0,-0,7,-7,18446744073709551615,-9223372036854775807,-9223372036854775808]}"},
      {"numbers past 64 bits", "{\"a\":[18446744073709551616,-9223372036854775809]}"},
      {"floats", "{\"a\":[3.0,1e5,1E-2,-0.0,2.5e+3]}"},
      {"leading zero", "{\"a\":01}"},
      {"bare minus", "{\"a\":-}"},
      {"fraction without digits", "{\"a\":1.}"},
      {"escapes", R"({"a":"\"\\\/\b\f\n\r\t\u0000\u001f\u00e9\u20ac\uFFFF"})"},
      {"surrogate pair", R"({"a":"\ud83d\ude00"})"},
      {"lone surrogates", R"({"a":"\ud83d","b":"\ude00"})"},
      {"short unicode escape", R"({"a":"\u00e"})"},
      {"unknown escape", R"({"a":"\x"})"},
      {"raw UTF-8", "{\"\xc3\xa9\":\"\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf\"}"},
      {"invalid byte", "{\"a\":\"\xff\"}"},
      {"overlong", "{\"a\":\"\xc0\x80\"}"},
      {"encoded surrogate", "{\"a\":\"\xed\xa0\x80\"}"},
      {"past U+10FFFF", "{\"a\":\"\xf4\x90\x80\x80\"}"},
      {"truncated sequence", "{\"a\":\"\xe2\x82\"}"},
      {"raw control character", "{\"a\":\"\x01\"}"},
      {"repeated key", "{\"a\":1,\"a\":2}"},
      {"repeated nested key", "{\"a\":[{\"b\":1,\"c\":2,\"b\":3}]}"},
      {"keys out of order", "{\"b\":1,\"a\":{\"d\":true,\"c\":false}}"},
      {"sixteen levels", "{\"a\":" + deep.substr(1, deep.size() - 2) + "}"},
      {"seventeen levels", "{\"a\":" + deep + "}"},
      {"trailing white space", "{\"a\":null} \n\t\r"},
      {"trailing text", "{\"a\":null}x"},
      {"two documents", "{}{}"},
      {"top-level array", "[1,2]"},
      {"top-level string", "\"a\""},
      {"empty", ""},
      {"truncated", "{\"a\":"},
      {"trailing comma", "{\"a\":[1,],\"b\":2}"},
      {"missing colon", "{\"a\" 1}"},
      {"bad literal", "{\"a\":tru}"},
      {"empty containers", "{\"a\":{},\"b\":[],\"c\":[{}, [ ]]}"},
  };
  for (const auto& [name, text] : cases) expect_reads_as_strict(text, name);

  // Random damage to the encoder's payload, in every part of it.
  std::uint64_t seed = 0x9e3779b97f4a7c15u;
  const auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  // Mostly bytes that mean something to a JSON reader, along with a two-byte character, an invalid
  // byte and a control byte, so edits tend to hit syntax rather than plain text. The index below
  // leaves out the literal's closing NUL.
  static constexpr char kBytes[] = "{}[]\",:0-9.eE\\u/ \xc3\xa9\xff\x01tfn";
  for (int round = 0; round < 2000; ++round) {
    std::string text = compact;
    const int edits = 1 + static_cast<int>(next() % 3);
    for (int e = 0; e < edits; ++e) {
      // The modulo is never by zero: at most three bytes are removed from a payload far longer
      // than that.
      const std::size_t at = next() % text.size();
      const char byte = kBytes[next() % (sizeof(kBytes) - 1)];
      switch (next() % 3) {
        case 0: text[at] = byte; break;
        case 1: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), byte); break;
        default: text.erase(at, 1);
      }
    }
    expect_reads_as_strict(text, "damaged payload " + std::to_string(round));
    // A leading comment sends the whole text to the strict reader: the decoder's answer
    // must not depend on which reader read it.
    const std::string commented = "/**/" + text;
    const auto decoded = decode_bind_summary(std::vector<std::uint8_t>(text.begin(), text.end()));
    const auto reference = decode_bind_summary(std::vector<std::uint8_t>(commented.begin(), commented.end()));
    ASSERT_EQ(decoded.has_value(), reference.has_value()) << text;
    if (decoded) {
      EXPECT_EQ(*decoded, *reference) << text;
    }
  }
}

TEST(BindSummaryPayload, DeferredRowsReadAsTheRowsOfThePayload) {
  BindSummary summary = sample_summary();
  // Rows of differing shape, with commas inside nested arrays, empty containers, escapes and a
  // null. The count must stay 4, so only commas between rows may be counted.
  summary.bindings = {json{{"a", json::array({1, json::array({2}), 3})}, {"b", json::object()}}, json::array(),
                      json{{"c", "\xc3\xa9\\ \x01"}}, json(nullptr)};
  const EncodedBindSummary encoded = encode_bind_summary(summary);
  const std::string commented = "/**/" + std::string(encoded.bytes.begin(), encoded.bytes.end());
  // The compact payload keeps its rows in the bytes; the commented one is read whole.
  for (const std::string& text : {std::string(encoded.bytes.begin(), encoded.bytes.end()), commented}) {
    auto decoded = decode_bind_summary_deferred(std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()));
    ASSERT_TRUE(decoded) << text;
    EXPECT_TRUE(decoded->summary.bindings.empty());
    EXPECT_EQ(decoded->rows.size(), 4u);
    EXPECT_EQ(decoded->rows.values(), summary.bindings);
    EXPECT_EQ(decoded->rows.to_json(), json(summary.bindings));
    // Moves the values out of the rows, so the checks that read the rows have to come before it.
    // Once they are put back, the summary must equal the original.
    decoded->summary.bindings = std::move(decoded->rows).values();
    EXPECT_EQ(decoded->summary, summary);
  }
  // Keys out of order in a row are allowed and compare equal after reading, whereas the repeated
  // key below is refused even though it lies inside a row.
  const std::string unsorted = R"({"bindings":[{"b":1,"a":2}],"findings":[],"not_applicable":{},"schema":3,"subjects":{}})";
  const auto read = decode_bind_summary(std::vector<std::uint8_t>(unsorted.begin(), unsorted.end()));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->bindings, std::vector<json>{json({{"a", 2}, {"b", 1}})});
  const std::string repeated = R"({"bindings":[{"a":1,"a":2}],"findings":[],"not_applicable":{},"schema":3,"subjects":{}})";
  EXPECT_FALSE(decode_bind_summary(std::vector<std::uint8_t>(repeated.begin(), repeated.end())));
  // The object contains an array, so a reader that merely looked for the next bracket after
  // "bindings" would wrongly find rows here.
  const std::string not_array = R"({"bindings":{"a":[1]},"findings":[],"not_applicable":{},"schema":3,"subjects":{}})";
  EXPECT_FALSE(decode_bind_summary(std::vector<std::uint8_t>(not_array.begin(), not_array.end())));
}

TEST(BindSummaryPayload, DeferredRowsAreMarkedPrintedOnlyWhenTheirTextIsTheirCompactDump) {
  struct Case {
    // Placed unchanged between the other members, whose own text is compact, so the rows alone
    // decide the outcome.
    std::string rows;
    bool printed;
  } cases[] = {
      {R"([])", true},
      {R"([{"a":1,"b":"x\u0001\u001f\"\\\b\f\n\r\t","c":[[],{}],"d":null,"e":true}])", true},
      {"[{\"a\":\"\xc3\xa9 \x7f \xe2\x80\xa8\"}]", true},
      {R"([ {"a":1}])", false},
      {R"([{"a":1} ])", false},
      {R"([{"a": 1}])", false},
      {"[{\"a\":1}\n]", false},
      {R"([{"a":"\/"}])", false},
      {R"([{"a":"\u0041"}])", false},
      {R"([{"a":"\u00e9"}])", false},
      {R"([{"a":"\u001F"}])", false},
      {R"([{"a":"\u0008"}])", false},
      {R"([{"a":"\u000a"}])", false},
      {R"([{"\u0061":1}])", false},
      {R"([{"a":-0}])", false},
      {R"([{"a":-1}])", false},
  };
  for (const Case& c : cases) {
    const std::string text =
        R"({"bindings":)" + c.rows + R"(,"findings":[],"not_applicable":{},"schema":3,"subjects":{}})";
    auto decoded = decode_bind_summary_deferred(std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()));
    ASSERT_TRUE(decoded) << c.rows;
    // The row text is handed back byte for byte, with its inner spaces and unusual escapes,
    // whether or not it is marked printed.
    EXPECT_EQ(decoded->rows.payload_text(), c.rows);
    // The mark errs on the side of false: [{"a":-1}] is left unmarked though its compact dump
    // would be the same. False therefore means that the rows must be printed anew, not that their
    // text would differ.
    EXPECT_EQ(decoded->rows.printed(), c.printed) << c.rows;
    // A text marked printed is always one the document may print as it is.
    if (decoded->rows.printed()) {
      EXPECT_TRUE(tolv::diagnostics::is_compact_dump(c.rows, 15)) << c.rows;
    }
  }
  // Spaces around the rows are outside their text and leave it printed.
  const std::string spaced = R"({"bindings": [{"a":1}] ,"findings":[],"not_applicable":{},"schema":3,"subjects":{}})";
  auto decoded = decode_bind_summary_deferred(std::make_shared<const std::vector<std::uint8_t>>(spaced.begin(), spaced.end()));
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(decoded->rows.printed());
  // Rows built from values have no payload text behind them, so they are not marked printed.
  EXPECT_FALSE(BindingRows(std::vector<json>{json(1)}).printed());
}

// Rows of a megabyte and more are checked a stretch of the text at a time; every payload
// must be read, refused and marked printed exactly as one pass over it would.
TEST(BindSummaryPayload, LargeRowsCheckedInStretchesReadAsInOnePass) {
  // 9000 rows; row 2500's identity is "EARLY", row 6100's "MARK".
  const auto payload = [](const std::function<std::string(int)>& identity) {
    BindSummary summary = sample_summary();
    summary.bindings.clear();
    for (int i = 0; i < 9000; ++i) {
      // The encoder sorts keys, so in the text "identity" comes right before "rank", "reason",
      // "role" and "status". The replacements below rely on that sequence.
      summary.bindings.push_back(json{{"anchor", "node/n" + std::to_string(i % 7) + "/owns[0]"},
                                      {"entity", "node/n" + std::to_string(i % 7)},
                                      {"identity", i == 2500 ? "EARLY" : i == 6100 ? "MARK" : identity(i)},
                                      {"rank", 2},
                                      {"reason", nullptr},
                                      {"role", "owns"},
                                      {"status", "must"}});
    }
    const EncodedBindSummary encoded = encode_bind_summary(summary);
    return std::string(encoded.bytes.begin(), encoded.bytes.end());
  };
  const std::string base = payload([](int i) { return "crates/x/src/lib.rs::item_" + std::to_string(i); });
  // Guards the purpose of the test: were the payload to shrink below 1,048,576 bytes, the cases
  // could pass without the handling of large rows being used.
  ASSERT_GT(base.size(), std::size_t{1} << 20);
  const auto replaced = [&base](std::string_view what, std::string_view with) {
    std::string text = base;
    const std::size_t at = text.find(what);
    // If the searched text is missing, find gives npos and replace throws, so a case that no
    // longer fits the encoder's output fails loudly instead of testing the unchanged base.
    text.replace(at, what.size(), with);
    return text;
  };
  // Items in a large document after a short rows array.
  std::string after_rows = R"({"bindings":[{"a":1}],"findings":[],"not_applicable":{},"schema":3,"subjects":{},"zz":[)";
  // These items look like rows but belong to an unknown key after the rows array, so they must be
  // read over and the count must stay 1.
  for (int i = 0; i < 20000; ++i) after_rows += (i > 0 ? "," : "") + std::string(R"({"b":"some text of a row"})");
  after_rows += "]}";
  struct Case {
    const char* name;
    std::string text;
    bool decodes;
    // This count and the printed flag are looked at only for cases that decode; refused cases fill
    // them with 0 and false.
    std::size_t rows;
    bool printed;
  };
  // The sequence },{ normally separates two rows, so the first variants put it inside strings and
  // keys, where it must not be taken for a boundary. Others spoil one row and must clear the
  // printed mark for the whole array, or break the syntax and must have the whole payload refused.
  const std::vector<Case> cases = {
      {"the encoder's payload", base, true, 9000, true},
      {"strings ending in },{", replaced(R"("MARK")", R"("},{","j":"},{")"), true, 9000, true},
      {"a key ending in },{", replaced(R"("identity":"EARLY")", R"("identity":"x","j},{":1)"), true, 9000, true},
      {"identities ending in },{", payload([](int i) { return "crates/x/src/" + std::to_string(i) + "},{"; }), true,
       9000, true},
      {"space in a late row", replaced(R"("MARK")", R"( "MARK")"), true, 9000, false},
      {"negative number in a late row", replaced(R"("identity":"MARK","rank":2)", R"("identity":"MARK","rank":-2)"),
       true, 9000, false},
      {"escape the dump does not write", replaced(R"("MARK")", R"("M\/ARK")"), true, 9000, false},
      {"raw control byte in a late row", replaced(R"("MARK")", "\"M\x01\""), false, 0, false},
      {"keys out of order in a late row",
       replaced(R"("identity":"MARK","rank":2)", R"("rank":2,"identity":"MARK")"), true, 9000, false},
      {"repeated key in an early row", replaced(R"("identity":"EARLY")", R"("identity":"E","identity":"E")"), false,
       0, false},
      {"trailing comma in the rows", replaced(R"(}],"findings")", R"(},],"findings")"), false, 0, false},
      {"two commas after the rows", replaced(R"(,"findings")", R"(,,"findings")"), false, 0, false},
      {"a late row left open", replaced(R"("MARK","rank":2,"reason":null,"role":"owns","status":"must"})",
                                        R"("MARK","rank":2,"reason":null,"role":"owns","status":"must")"),
       false, 0, false},
      {"items after the rows", after_rows, true, 1, true},
  };
  for (const Case& c : cases) {
    const auto bytes = std::make_shared<const std::vector<std::uint8_t>>(c.text.begin(), c.text.end());
    const auto deferred = decode_bind_summary_deferred(bytes);
    // The strict reader alone reads a text that starts with a comment.
    const std::string commented = "/**/" + c.text;
    const auto reference = decode_bind_summary(std::vector<std::uint8_t>(commented.begin(), commented.end()));
    const auto decoded = decode_bind_summary(*bytes);
    // The deferred decoder is checked against the table and the eager one against the strict
    // reading, so a mistake common to both quick readers is still noticed.
    ASSERT_EQ(deferred.has_value(), c.decodes) << c.name;
    ASSERT_EQ(decoded.has_value(), reference.has_value()) << c.name;
    if (!c.decodes) continue;
    EXPECT_EQ(*decoded, *reference) << c.name;
    EXPECT_EQ(deferred->rows.size(), c.rows) << c.name;
    EXPECT_EQ(deferred->rows.printed(), c.printed) << c.name;
  }
}

TEST(BindCacheKey, NamesTheFormatAndTheEngine) {
  const tolv::cache::ArtifactKey key = bind_cache_key("ab", "engine/extractor-v15");
  EXPECT_EQ(key.digest, "ab");
  // The engine text is appended to a fixed format name, so equal inputs under another engine get a
  // different key.
  EXPECT_EQ(key.producer, "quorvel-bind/summary-v3/engine/extractor-v15");
}

}  // namespace
}  // namespace quorvel::check
