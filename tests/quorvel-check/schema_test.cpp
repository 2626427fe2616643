/*
 * Checks the JSON schema built from the registered configuration tables. One test compares its
 * printed form with a recorded golden file, one follows its references, and one pins the shape of
 * the quorvel table. The first two narrow the tables through check_run_tables(), so tables from
 * other linked components do not change their result; the third takes the full registered set.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "quorvel/check/config.hpp"
#include "tolv/config/schema.hpp"

namespace {

std::filesystem::path golden_path(const char* name) {
  const char* source = std::getenv("QUORVEL_SOURCE_DIR");
  std::filesystem::path dir = source != nullptr
                                  ? std::filesystem::path(source) / "tests/quorvel-check/golden"
                                  : std::filesystem::path(__FILE__).parent_path() / "golden";
  return dir / name;
}

// A file that cannot be opened yields an empty string, so a missing golden file shows up as a
// failed comparison. Binary mode keeps the line ends as recorded.
std::string golden(const char* name) {
  std::ifstream in(golden_path(name), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The tables a check run reads: compute, packs, quorvel, check and perf (other components
// linked into this test may register more).
std::vector<tolv::config::TableDescription> check_run_tables() {
  std::vector<tolv::config::TableDescription> out;
  for (auto& table : tolv::config::registered_table_descriptions()) {
    for (const char* name : {"check", "compute", "packs", "perf", "quorvel"}) {
      if (table.name == name) out.push_back(table);
    }
  }
  return out;
}

TEST(ConfigSchemaGolden, RegisteredTablesGiveTheRecordedDocument) {
  const auto schema = tolv::config::config_schema(check_run_tables());
  // QUORVEL_UPDATE_GOLDEN=1 rewrites the recorded document after a deliberate change.
  if (std::getenv("QUORVEL_UPDATE_GOLDEN") != nullptr) {
    // The temporary stream is closed at the end of this statement, so the golden() call below
    // already reads the new bytes.
    std::ofstream(golden_path("config_schema.json"), std::ios::binary) << schema.dump(2) << "\n";
  }
  EXPECT_EQ(schema.dump(2) + "\n", golden("config_schema.json"));
}

// Every "$ref" of the printed document names one of its definitions.
TEST(ConfigSchemaGolden, EveryReferenceResolves) {
  const auto schema = tolv::config::config_schema(check_run_tables());
  std::vector<const nlohmann::json*> stack{&schema};
  std::size_t refs = 0;
  while (!stack.empty()) {
    const nlohmann::json* node = stack.back();
    stack.pop_back();
    if (node->is_object()) {
      if (auto ref = node->find("$ref"); ref != node->end()) {
        const std::string target = ref->get<std::string>();
        ASSERT_EQ(target.rfind("#/$defs/", 0), 0u) << target;
        // The prefix "#/$defs/" is 8 characters long, so substr(8) leaves the bare definition
        // name.
        EXPECT_TRUE(schema["$defs"].contains(target.substr(8))) << target;
        ++refs;
      }
    }
    // Iterating a nlohmann string or number yields the value itself, so without this guard such a
    // node would be pushed again and again and the loop would not end.
    if (node->is_structured()) {
      for (const auto& child : *node) stack.push_back(&child);
    }
  }
  EXPECT_EQ(refs, 5u);  // ExternalPack, FailOn, UnresolvedPolicy, ToolStage, ToolParser
}

TEST(ConfigSchemaGolden, QuorvelTableAdmitsExactlyItsFourKnobs) {
  const auto schema = tolv::config::config_schema(tolv::config::registered_table_descriptions());
  const auto& node = schema["properties"]["quorvel"];
  EXPECT_EQ(node["additionalProperties"], false);
  EXPECT_EQ(node["properties"].size(), 4u);
}

}  // namespace
