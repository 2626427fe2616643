// Small builders shared by the tests that run the whole binding on a temporary repository.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/bind/lib.hpp"
#include "tolv/walk/lang_tag.hpp"

namespace quorvel::bind::fixture {

// One model file, design/model.qvrl, holding the version header and `text`.
inline model::ModelFiles model_of(const std::string& text) {
  model::ModelFiles files;
  files.files.emplace("design/model.qvrl", "quorvel = \"2\";\n" + text);
  return std::move(files).with_roots({"design/model.qvrl"});
}

// A walked file of the path, with the language tag of its path.
inline tolv::walk::WalkedFile walked_file(std::string path) {
  tolv::walk::LangTag lang = tolv::walk::lang_tag_of_path(path);
  return tolv::walk::WalkedFile{std::move(path), std::move(lang), 0, {}};
}

// Walked files of the paths, each with the language tag of its path.
inline std::vector<tolv::walk::WalkedFile> walked(std::initializer_list<const char*> paths) {
  std::vector<tolv::walk::WalkedFile> out;
  for (const char* path : paths) out.push_back(walked_file(path));
  return out;
}

// A `[[symbol]]` entry of a lock file acked with Body digest `body` and fixed digests of
// the other facets.
inline std::string lock_entry(const std::string& identity, const std::string& body) {
  const auto digest = [](char c) { return "\"" + std::string(64, c) + "\"\n"; };
  return "\n[[symbol]]\nidentity = \"" + identity + "\"\nsymref = \"" + identity + "\"\nsig = " + digest('1') +
         "body = \"" + body + "\"\ndoc = " + digest('3') + "attr = " + digest('4') + "contract = " + digest('5') +
         "acked_by = \"Ada <ada@example.com>\"\nacked_at = \"2026-01-05T09:30:00Z\"\n";
}

// The messages of the outcome's findings of `rule`, in finding order.
inline std::vector<std::string> messages_of(const BindOutcome& outcome, std::string_view rule) {
  std::vector<std::string> out;
  for (const BindFinding& f : outcome.findings) {
    if (f.rule == rule) out.push_back(f.message);
  }
  return out;
}

}  // namespace quorvel::bind::fixture
