// The examples of docs/model-language.md, each run through `fmt --check` and `check` in a
// repository of its own, so that the guide says what the program does.
//
// An example is a ```qvrl block written as design/model.qvrl. A block whose info string
// holds `file=PATH` is written at PATH into the repository of the next block without
// one. `expect=MDL015,MDL004` lists the model rules the example is meant to trigger;
// without it the example must give no MDL finding at all.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Turns the fenced blocks of the guide into small repositories and runs the program on each.
// read_guide loads the text, extract_examples groups the blocks into examples, and the suite setup
// does this once and keeps the result in examples_ for both tests. The second test writes the shop
// first and the example's files after it, then runs `fmt --check` and `check` there and compares
// the MDL rules reported with those the example announces.
struct GuideFile {
  std::string path;
  std::string text;
};

struct GuideExample {
  std::size_t line = 0;  // the line of the root block's fence
  // The `file=` blocks in guide order, with the root block last.
  std::vector<GuideFile> files;
  std::set<std::string> expected;
};

std::string read_guide() {
  const char* source = std::getenv("QUORVEL_SOURCE_DIR");  // set by CTest
  if (source == nullptr) {
    ADD_FAILURE() << "QUORVEL_SOURCE_DIR is not set";
    return {};
  }
  // A file that cannot be opened gives empty text and no failure here; the count of examples in
  // the first test then catches it.
  std::ifstream in(fs::path(source) / "docs" / "model-language.md", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Splits at commas, dropping empty parts and repeats. For "MDL015,MDL004" the comma is at 6, so
// the first part is characters 0 to 5 and the next search starts at 7. An empty list gives an
// empty set.
std::set<std::string> split_ids(const std::string& list) {
  std::set<std::string> out;
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t comma = list.find(',', start);
    const std::string id =
        list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!id.empty()) out.insert(id);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

std::vector<GuideExample> extract_examples(const std::string& guide) {
  std::vector<GuideExample> examples;
  // Blocks read since the last root block, waiting for the one that completes their example.
  std::vector<GuideFile> pending;
  std::istringstream lines(guide);
  std::string line;
  std::size_t number = 0;
  while (std::getline(lines, line)) {
    ++number;
    if (line.rfind("```qvrl", 0) != 0) continue;
    // Kept apart because `number` moves on while the body is read.
    const std::size_t fence_line = number;
    std::string path = "design/model.qvrl";
    bool root = true;
    std::set<std::string> expected;
    // Skips the seven characters of the opening fence. The rest is split at white space, so a path
    // in `file=` cannot contain a space.
    std::istringstream info(line.substr(7));
    std::string word;
    while (info >> word) {
      if (word.rfind("file=", 0) == 0) {
        path = word.substr(5);
        root = false;
      } else if (word.rfind("expect=", 0) == 0) {
        expected = split_ids(word.substr(7));
      } else {
        ADD_FAILURE() << "line " << number << ": unknown word in the info string: " << word;
      }
    }
    std::string text;
    bool closed = false;
    // Reads on from the same stream as the outer loop, so a line inside a block is never taken for
    // an opening fence. Without a closing fence the block runs to the end of the guide and is
    // still kept, with a failure recorded.
    while (std::getline(lines, line)) {
      ++number;
      if (line == "```") {
        closed = true;
        break;
      }
      // getline removes the newline; it is put back so that the written file ends each line as the
      // guide does.
      text += line + "\n";
    }
    EXPECT_TRUE(closed) << "the block at line " << fence_line << " is not closed";
    pending.push_back(GuideFile{path, text});
    if (!root) continue;
    examples.push_back(GuideExample{fence_line, std::move(pending), std::move(expected)});
    // A moved-from vector is valid but its contents are unspecified, so it is cleared before the
    // next example collects into it.
    pending.clear();
  }
  EXPECT_TRUE(pending.empty()) << "a `file=` block is followed by no root block";
  return examples;
}

tolv::testing::ProgramRun quorvel_in(const fs::path& dir, const std::vector<std::string>& args) {
  tolv::testing::RunOptions options;
  options.cwd = dir;
  options.env = {{"NERL_LOG", std::nullopt}, {"NO_COLOR", std::nullopt}};
  return tolv::testing::run_quorvel(args, options);
}

// The code the examples bind to, laid out like examples/shop.
void write_shop(const tolv::testing::TempDir& dir) {
  // The model named here is not written by this function; each example's root block supplies it.
  dir.write("quorvel.toml", "[quorvel]\nmodels = [\"design/model.qvrl\"]\n");
  dir.write("src/lib.rs",
            "//! A tiny shop.\n\npub mod orders;\npub mod payments;\n\npub type Cents = u64;\n");
  dir.write("src/orders/mod.rs",
            "use crate::Cents;\n\npub struct Line {\n    pub quantity: u32,\n    pub unit_price: "
            "Cents,\n}\n\n"
            "pub fn total(lines: &[Line]) -> Cents {\n"
            "    lines.iter().map(|l| l.unit_price * u64::from(l.quantity)).sum()\n}\n");
  dir.write("src/payments/mod.rs",
            "use crate::Cents;\n\npub fn charge(amount: Cents) -> bool {\n    amount > 0\n}\n");
  dir.write("tests/orders_test.rs",
            "#[test]\nfn sums_lines() {\n    assert_eq!(shop::orders::total(&[]), 0);\n}\n");
  dir.write("docs/architecture.md",
            "# Shop architecture\n\n## Orders\n\nOrders are priced by summing their lines.\n");
}

class GuideExamples : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, so the guide is parsed a single time.
  static void SetUpTestSuite() {
    examples_ = new std::vector<GuideExample>(extract_examples(read_guide()));
  }
  static void TearDownTestSuite() {
    delete examples_;
    examples_ = nullptr;
  }
  static std::vector<GuideExample>* examples_;
};

std::vector<GuideExample>* GuideExamples::examples_ = nullptr;

TEST_F(GuideExamples, CoverEveryPartOfTheLanguage) {
  // A broken extractor would find nothing and pass every other test.
  EXPECT_GE(examples_->size(), 15u);
  std::string all;
  for (const GuideExample& example : *examples_) {
    for (const GuideFile& file : example.files) all += file.text;
  }
  // The words are searched in the joined text of all examples, so one use anywhere is enough. The
  // trailing space keeps a longer word that merely starts the same from counting.
  for (const char* word :
       {"include ", "namespace ", "node ", "flow ", "contract ", "claim ", "vmodel ", "boundary ",
        "pack ", "extend ", "accept ", "defer ", "alias ", "quorvel:binds"}) {
    EXPECT_NE(all.find(word), std::string::npos) << "no example uses " << word;
  }
}

TEST_F(GuideExamples, AreCanonicalAndGiveOnlyTheFindingsTheySayTheyGive) {
  for (const GuideExample& example : *examples_) {
    SCOPED_TRACE("the example at line " + std::to_string(example.line) +
                 " of docs/model-language.md");
    // A directory for each example, so that no file carries over to the next.
    const tolv::testing::TempDir dir;
    write_shop(dir);
    for (const GuideFile& file : example.files) dir.write(file.path, file.text);

    const auto fmt = quorvel_in(dir.path(), {"--text", "fmt", "--check"});
    EXPECT_EQ(fmt.exit_code, 0) << fmt.out << fmt.err;

    const auto check = quorvel_in(dir.path(), {"--json", "check"});
    // Exit 1 is accepted because an example may be meant to give findings. Any other code ends the
    // whole test before the output is parsed, leaving the later examples unrun.
    ASSERT_TRUE(check.exit_code == 0 || check.exit_code == 1) << check.out << check.err;
    const json doc = json::parse(check.out);
    std::set<std::string> model_rules;
    std::string listing;
    for (const json& finding : doc["data"]["findings"]) {
      const std::string rule = finding["rule"].get<std::string>();
      listing += rule + " " + finding["message"].get<std::string>() + "\n";
      // Findings of other rules appear only in the listing. Repeats collapse: a SYS007 and two
      // MDL015 leave just MDL015.
      if (rule.rfind("MDL", 0) == 0) model_rules.insert(rule);
    }
    // Equality works both ways: an unannounced rule fails, and so does an announced one that stays
    // silent.
    EXPECT_EQ(model_rules, example.expected) << listing;
  }
}

}  // namespace
