// `--schema` of every product verb, held byte for byte against recorded documents, and
// the data of real runs held against the schemas.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// QUORVEL_SOURCE_DIR wins when it is set; otherwise the path is built from __FILE__, which is the
// source path as it was given to the compiler and may be relative to the directory of the build.
fs::path golden_path(const std::string& name) {
  const char* source = std::getenv("QUORVEL_SOURCE_DIR");
  const fs::path dir = source != nullptr ? fs::path(source) / "tests/e2e/golden" : fs::path(__FILE__).parent_path() / "golden";
  return dir / name;
}

tolv::testing::ProgramRun run_in(const fs::path& dir, const std::vector<std::string>& args) {
  tolv::testing::RunOptions options;
  options.cwd = dir;
  options.env = {{"NERL_LOG", std::nullopt}, {"NO_COLOR", std::nullopt}};
  return tolv::testing::run_quorvel(args, options);
}

TEST(VerbSchemas, EveryVerbPrintsItsRecordedSchema) {
  const tolv::testing::TempDir dir;
  const std::vector<std::pair<std::vector<std::string>, std::string>> verbs = {
      {{"check", "--schema"}, "check.schema.json"},   {{"ack", "--schema"}, "ack.schema.json"},
      {{"init", "--schema"}, "init.schema.json"},     {{"doctor", "--schema"}, "doctor.schema.json"},
      {{"fmt", "--schema"}, "fmt.schema.json"},       {{"exceptions", "list", "--schema"}, "exceptions.schema.json"},
  };
  for (const auto& [args, file] : verbs) {
    const auto run = run_in(dir.path(), args);
    EXPECT_EQ(run.exit_code, 0) << file;
    // QUORVEL_UPDATE_GOLDEN=1 records the documents again after a deliberate change.
    if (std::getenv("QUORVEL_UPDATE_GOLDEN") != nullptr) std::ofstream(golden_path(file), std::ios::binary) << run.out;
    // In update mode the temporary ofstream was closed at the end of its statement, so this read
    // sees the whole new file and the comparison passes. Binary mode on both sides keeps line
    // endings from being translated.
    std::ifstream in(golden_path(file), std::ios::binary);
    std::ostringstream want;
    // A recorded file that cannot be opened leaves want empty, so a missing document shows up as a
    // mismatch below, not as a read error.
    want << in.rdbuf();
    EXPECT_EQ(run.out, want.str()) << file;
  }
}

// Whether `value` is of the schema's types; objects and arrays are checked member by
// member against their properties, items and definitions.
void expect_conforms(const json& value, const json& schema, const json& root, const std::string& where) {
  // A reference replaces the schema it stands in: keywords beside it are not looked at. "#/$defs/"
  // has eight characters, so "#/$defs/Item" looks up "Item" in root, which is why root is handed
  // down unchanged.
  if (schema.contains("$ref")) {
    const std::string ref = schema["$ref"];
    // ASSERT leaves only this call; the caller goes on with the next member.
    ASSERT_EQ(ref.rfind("#/$defs/", 0), 0u) << where;
    expect_conforms(value, root["$defs"][ref.substr(8)], root, where);
    return;
  }
  if (schema.contains("type")) {
    // A type name outside these six, such as "number", matches nothing and fails the value, so a
    // schema that starts using one needs a case here.
    const auto matches = [&value](const std::string& type) {
      return (type == "string" && value.is_string()) || (type == "boolean" && value.is_boolean()) ||
             (type == "integer" && value.is_number_integer()) || (type == "array" && value.is_array()) ||
             (type == "object" && value.is_object()) || (type == "null" && value.is_null());
    };
    bool any = false;
    // A list of types is a choice: null passes ["string", "null"].
    if (schema["type"].is_array()) {
      for (const auto& t : schema["type"]) any = any || matches(t.get<std::string>());
    } else {
      any = matches(schema["type"].get<std::string>());
    }
    EXPECT_TRUE(any) << where << ": " << value.dump() << " is not " << schema["type"].dump();
  }
  if (value.is_object() && schema.contains("properties")) {
    std::vector<std::string> keys, props;
    for (const auto& [k, v] : value.items()) keys.push_back(k);
    for (const auto& [k, v] : schema["properties"].items()) props.push_back(k);
    // Stricter than JSON Schema, where a property not listed as required may be missing: the key
    // sets must be equal. json keeps object keys sorted, so the order in the printed text does not
    // matter.
    EXPECT_EQ(keys, props) << where;
    for (const auto& required : schema.value("required", json::array())) {
      EXPECT_TRUE(value.contains(required.get<std::string>())) << where << " lacks " << required;
    }
    for (const auto& [k, v] : value.items()) {
      // An unknown key has already failed above; it is skipped here because operator[] on a const
      // json must not be given a missing key.
      if (schema["properties"].contains(k)) expect_conforms(v, schema["properties"][k], root, where + "." + k);
    }
  }
  // additionalProperties may also be a plain boolean, which holds no schema to descend into.
  if (value.is_object() && schema.contains("additionalProperties") && schema["additionalProperties"].is_object()) {
    for (const auto& [k, v] : value.items()) expect_conforms(v, schema["additionalProperties"], root, where + "." + k);
  }
  if (value.is_array() && schema.contains("items")) {
    for (const auto& item : value) expect_conforms(item, schema["items"], root, where + "[]");
  }
}

TEST(VerbSchemas, RealRunsHaveExactlyTheSchemasProperties) {
  const tolv::testing::TempDir dir;
  dir.write("design/bad.qvrl", "quorvel = \"2\";\nnode a { ` }\n");
  dir.write("src/a.rs", "fn a() {}\n");
  // The verbs share one directory, so doctor and fmt run on whatever init left there.
  for (const char* verb : {"init", "doctor", "fmt"}) {
    const auto run = run_in(dir.path(), {verb});
    ASSERT_EQ(run.exit_code, 0) << verb << run.out;
    const json schema = json::parse(run_in(dir.path(), {verb, "--schema"}).out);
    // The schema is passed twice, as the part to check and as the root for references. It
    // describes only the data member of the printed document.
    expect_conforms(json::parse(run.out)["data"], schema, schema, verb);
  }
}

}  // namespace
