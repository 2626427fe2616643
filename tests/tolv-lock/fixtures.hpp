// Records shared by the lock tests and the golden document they are written as.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tolv/lock/file.hpp"

namespace tolv::lock::testing {

// The environment variable wins over the path compiled in through __FILE__, which may be relative
// to the build directory. Binary mode keeps line endings as stored, as the byte comparisons need.
// A file that cannot be opened gives an empty string, so the mismatch shows up in the calling
// test.
inline std::string golden(const char* name) {
  const char* source = std::getenv("QUORVEL_SOURCE_DIR");
  const std::filesystem::path dir = source != nullptr
                                        ? std::filesystem::path(source) / "tests/tolv-lock/golden"
                                        : std::filesystem::path(__FILE__).parent_path() / "golden";
  std::ifstream in(dir / name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Repeats one character 64 times, so digest('1') is 64 ones and fields given different characters
// cannot be swapped unnoticed.
inline std::string digest(char c) { return std::string(64, c); }

// One symbol, one flow, one rename: the document of golden/example.lock.
inline FileV2 example_file() {
  const std::string actor = "Ada Lovelace <ada@example.com>";
  const std::string at = "2026-01-05T09:30:00Z";
  FileV2 file;
  SymbolRow row;
  // Identity and symref are equal here, so a load of this document leaves the entry's identity
  // unset.
  row.identity = row.symref = "src/parse.rs::Parser.run";
  row.sig = digest('1');
  row.body = digest('2');
  row.doc = digest('3');
  row.attr = digest('4');
  row.contract = digest('5');
  row.acked_by = actor;
  row.acked_at = at;
  row.reason = "reviewed the new error path";
  file.symbol.push_back(row);
  FlowRow flow;
  flow.key = "shop.checkout->shop.payments";
  flow.producer = FlowEnd{"src/shop.rs::submit", digest('6'), digest('7')};
  // The producer has a shape contract and the consumer has none, so one document covers both
  // forms.
  flow.consumer = FlowEnd{"src/pay.rs::charge", digest('8'), std::nullopt};
  flow.acked_by = actor;
  flow.acked_at = at;
  file.flow.push_back(flow);
  file.renamed["src/old.rs::load"] = "src/parse.rs::Parser.run";
  file.ack_log.push_back(AckLogEntry{AckLogKind::Rename, "src/old.rs::load",
                                     "src/parse.rs::Parser.run", actor, at,
                                     "moved into the parser"});
  return file;
}

}  // namespace tolv::lock::testing
