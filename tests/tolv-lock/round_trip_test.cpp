// Every text the writer emits must read back unchanged. toml++ is the oracle: random
// texts built from the characters that decide the string styles go through the writer
// and come back through a plain toml++ parse and through the lock decoder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <toml++/toml.h>

#include "fixtures.hpp"
#include "tolv/lock/file.hpp"

namespace tolv::lock {
namespace {

int iterations() {
  const char* env = std::getenv("TOLV_LOCK_ROUND_TRIPS");
  return env != nullptr ? std::atoi(env) : 400;
}

// Texts weighted towards the awkward cases: controls, CR, runs of quotes, line feeds at
// the start, quotes at the end, backslashes and non-ASCII characters.
std::string random_text(std::mt19937& rng) {
  static const char* const kPieces[] = {
      "\"", "\"\"", "\"\"\"", "'", "''", "'''", "\\", "\n", "\r", "\r\n", "\t", "\x01", "\x1b",
      "\x7f", " ", "a", "Z", "0", "_", "-", ".", "::", "/", "#", "=", "[", "]", "é", "ß",
      "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xe2\x80\xa8", "\\u0041", "$__datetime"};
  constexpr std::size_t kCount = sizeof(kPieces) / sizeof(kPieces[0]);
  std::uniform_int_distribution<std::size_t> length(0, 12);
  std::uniform_int_distribution<std::size_t> piece(0, kCount - 1);
  std::string out;
  const std::size_t n = length(rng);
  for (std::size_t i = 0; i < n; ++i) out += kPieces[piece(rng)];
  return out;
}

FileV2 random_file(std::mt19937& rng) {
  FileV2 file;
  std::uniform_int_distribution<int> count(0, 3);
  std::bernoulli_distribution coin(0.5);
  auto opt = [&]() -> std::optional<std::string> {
    if (coin(rng)) return random_text(rng);
    return std::nullopt;
  };
  for (int i = count(rng); i > 0; --i) {
    SymbolRow row{random_text(rng), random_text(rng), random_text(rng), random_text(rng),
                  random_text(rng), random_text(rng), random_text(rng), random_text(rng),
                  random_text(rng), opt(),            {}};
    for (int t = count(rng); t > 0; --t) row.targets.push_back({random_text(rng), random_text(rng)});
    file.symbol.push_back(std::move(row));
  }
  for (int i = count(rng); i > 0; --i) {
    file.flow.push_back(FlowRow{random_text(rng),
                                {random_text(rng), random_text(rng), opt()},
                                {random_text(rng), random_text(rng), opt()},
                                random_text(rng), random_text(rng), opt()});
  }
  for (int i = count(rng); i > 0; --i) file.renamed[random_text(rng)] = random_text(rng);
  for (int i = count(rng); i > 0; --i) {
    file.ack_log.push_back(AckLogEntry{AckLogKind::Rename, random_text(rng), opt(),
                                       random_text(rng), random_text(rng), random_text(rng)});
  }
  return file;
}

TEST(LockRoundTrip, RandomTextsReadBackThroughToml) {
  std::mt19937 rng(20260105);
  for (int i = 0; i < iterations(); ++i) {
    FileV2 file;
    SymbolRow row;
    row.identity = random_text(rng);
    row.reason = random_text(rng);
    file.symbol.push_back(row);
    const std::string key = random_text(rng);
    file.renamed[key] = random_text(rng);
    auto text = write_file_v2(file);
    ASSERT_TRUE(text.has_value());
    toml::table root;
    try {
      root = toml::parse(*text);
    } catch (const toml::parse_error& error) {
      FAIL() << *text << "\n" << error.description();
    }
    const toml::table& symbol = *root["symbol"][0].as_table();
    EXPECT_EQ(symbol["identity"].value<std::string>(), row.identity) << *text;
    EXPECT_EQ(symbol["reason"].value<std::string>(), row.reason) << *text;
    EXPECT_EQ(root["renamed"][key].value<std::string>(), file.renamed[key]) << *text;
  }
}

TEST(LockRoundTrip, WriteThenDecodeGivesTheSameRecordAndTheSameBytes) {
  std::mt19937 rng(42);
  for (int i = 0; i < iterations() / 4; ++i) {
    const FileV2 file = random_file(rng);
    auto text = write_file_v2(file);
    ASSERT_TRUE(text.has_value());
    auto read = decode_lock_v2(*text);
    ASSERT_TRUE(read.has_value()) << *text << "\n" << read.error().display();
    EXPECT_EQ(*read, file) << *text;
    auto again = write_file_v2(*read);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *text);
  }
}

TEST(LockRoundTrip, GoldenDocumentReadsAndWritesBack) {
  const std::string text = testing::golden("example.lock");
  auto read = decode_lock_v2(text);
  ASSERT_TRUE(read.has_value()) << read.error().display();
  EXPECT_EQ(*read, testing::example_file());
  auto again = write_file_v2(*read);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, text);
}

}  // namespace
}  // namespace tolv::lock
