// Fixtures of the model rule tests: model files in, findings out as comparable rows.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "quorvel/model/model.hpp"
#include "quorvel/model/rules.hpp"
#include "tolv/rules/registry.hpp"

namespace quorvel::model::testing {

inline const std::string kVersion = "quorvel = \"2\";\n";
// The head of a root file and of a file it includes.
inline const std::string kHeader = kVersion + "module app;\n";
inline const std::string kPart = kVersion + "part of app;\n";
inline const std::string kRoot = "design/model.qvrl";

// One finding as the tests compare it.
struct Row {
  std::string rule;
  std::string severity;  // "Error", "Warn", "Advisory", "Unresolved"
  std::string path;      // empty without a span
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::string message;
  bool operator==(const Row&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Row& row) {
  return out << row.rule << " " << row.severity << " " << row.path << "@" << row.start << ".."
             << row.end << " " << row.message;
}

inline std::vector<Row> rows(const std::vector<tolv::rules::Finding>& findings,
                             const tolv::text::FileTable& table) {
  std::vector<Row> out;
  for (const tolv::rules::Finding& f : findings) {
    Row row{std::string(f.rule.text()), std::string(tolv::rules::severity_name(f.severity)), "", 0,
            0, f.message};
    if (f.span) {
      row.path = std::string(table.path(f.span->file).value_or("?"));
      row.start = f.span->range.start();
      row.end = f.span->range.end();
    }
    out.push_back(std::move(row));
  }
  return out;
}

// Model files with `design/model.qvrl` declared as the one root.
inline ModelFiles model_files(std::vector<std::pair<std::string, std::string>> files,
                              std::vector<std::string> roots = {kRoot}) {
  ModelFiles out;
  for (auto& [path, text] : files) out.files.emplace(std::move(path), std::move(text));
  return std::move(out).with_roots(std::move(roots));
}

// The root file alone, with the version header put in front of `body`.
inline ModelFiles root_only(const std::string& body) { return model_files({{kRoot, kHeader + body}}); }

inline std::vector<Row> run(const ModelFiles& files) {
  return rows(check_model_rules(files), files.file_table());
}

// The messages of the findings of one rule, in result order.
inline std::vector<std::string> messages(const std::vector<Row>& all, std::string_view rule) {
  std::vector<std::string> out;
  for (const Row& row : all) {
    if (row.rule == rule) out.push_back(row.message);
  }
  return out;
}

// The rule, severity and message of every finding, for cases where spans do not matter.
inline std::vector<std::string> summary(const std::vector<Row>& all) {
  std::vector<std::string> out;
  for (const Row& row : all) out.push_back(row.rule + " " + row.severity + " " + row.message);
  return out;
}

// One loaded model with its name table and a check context over it, for calling a
// single check directly.
class CheckedModel {
 public:
  explicit CheckedModel(ModelFiles files, const std::string& root = kRoot)
      : files_(std::move(files)),
        model_(std::make_unique<Model>(*load_model_root(files_, root))),
        names_(build_name_table(*model_)),
        table_(files_.file_table()) {
    for (const auto* def : tolv::rules::RuleRegistry::global().rules()) known_.emplace(def->id);
    known_.insert(files_.additional_rule_ids.begin(), files_.additional_rule_ids.end());
    ctx_ = std::make_unique<ModelCheckContext>(names_, files_, *model_, table_, known_);
  }

  ModelCheckContext& ctx() { return *ctx_; }
  const NameTable& names() const { return names_; }
  const Model& model() const { return *model_; }
  std::vector<Row> rows() const { return testing::rows(ctx_->findings, table_); }
  const EntityEntry& entity(std::string_view full_name) const {
    for (const EntityEntry& e : names_.entities) {
      if (e.full_name == full_name) return e;
    }
    ADD_FAILURE() << "no entity " << full_name;
    return names_.entities.front();
  }

 private:
  ModelFiles files_;
  std::unique_ptr<Model> model_;
  NameTable names_;
  tolv::text::FileTable table_;
  std::set<std::string, std::less<>> known_;
  std::unique_ptr<ModelCheckContext> ctx_;
};

}  // namespace quorvel::model::testing
