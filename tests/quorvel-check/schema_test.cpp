#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "quorvel/check/config.hpp"
#include "tolv/config/schema.hpp"

namespace {

std::string golden(const char* name) {
  const char* source = std::getenv("QUORVEL_SOURCE_DIR");
  std::filesystem::path dir = source != nullptr
                                  ? std::filesystem::path(source) / "tests/quorvel-check/golden"
                                  : std::filesystem::path(__FILE__).parent_path() / "golden";
  std::ifstream in(dir / name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The schema of every table this program registers: compute, packs and quorvel.
TEST(ConfigSchemaGolden, RegisteredTablesGiveTheRecordedDocument) {
  const auto schema = tolv::config::config_schema(tolv::config::registered_table_descriptions());
  EXPECT_EQ(schema.dump(2) + "\n", golden("config_schema.json"));
}

TEST(ConfigSchemaGolden, QuorvelTableAdmitsExactlyItsFourKnobs) {
  const auto schema = tolv::config::config_schema(tolv::config::registered_table_descriptions());
  const auto& node = schema["properties"]["quorvel"];
  EXPECT_EQ(node["additionalProperties"], false);
  EXPECT_EQ(node["properties"].size(), 4u);
}

}  // namespace
