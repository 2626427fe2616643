// Opt-in (QUORVEL_RUST_REGISTRY=1): every Rust file of the local cargo registry
// extracts without error within a bounded time, and gives the same term and summary
// twice and when eight threads extract the files at once.
#include <gtest/gtest.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tolv/ir/print.hpp"
#include "tolv/symbols/pipeline.hpp"

namespace tolv::symbols {
namespace {

namespace fs = std::filesystem;

// The term's print and every summary list in one text.
std::string fingerprint(const std::string& path, const std::string& text) {
  // The language tag is taken from the path, so the path passed in has to keep its `.rs`
  // extension.
  const walk::WalkedFile file{path, walk::lang_tag_of_path(path), text.size(), {}};
  const auto start = std::chrono::steady_clock::now();
  auto x = extract_file(file, text);
  // The time is checked after the extraction has returned, so a slow file is reported but not
  // interrupted. Printing is not part of the measured time.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << path;
  EXPECT_TRUE(x) << path;
  // The failure is already recorded above; returning early keeps the missing result from being
  // read.
  if (!x) return {};
  std::string out = ir::print_subtree(x->term, x->term.root());
  const FileSymbols& s = x->file_symbols;
  // The lists are appended in their stored order, so a change of order alone also changes the
  // fingerprint.
  out += "\n" + s.status.debug();
  for (const ViewSymbol& v : s.symbols) out += "\n" + v.symref.text();
  for (const ImportBinding& b : s.import_bindings) {
    out += "\n" + (b.target ? b.target->text() : "-") + " " + b.import.path + " " + b.import.name;
  }
  for (const RefRecord& r : s.refs) out += "\n" + r.source.text() + " " + r.target;
  for (const CallRecord& c : s.calls) out += "\n" + c.source.text() + " " + c.callee;
  return out;
}

TEST(RustRegistry, EveryCrateExtractsTheSameEveryTime) {
  // Being set is what counts; the value is not looked at.
  if (std::getenv("QUORVEL_RUST_REGISTRY") == nullptr)
    GTEST_SKIP() << "QUORVEL_RUST_REGISTRY unset";
  const fs::path registry = "/usr/share/cargo/registry";
  std::vector<std::pair<std::string, std::string>> files;
  std::error_code ec;
  // With the error code, a missing registry directory gives an empty range and no exception. The
  // check for an empty file list below then fails the test.
  for (const auto& entry : fs::recursive_directory_iterator(registry, ec)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".rs") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files.emplace_back(fs::relative(entry.path(), registry).string(),
                       std::string((std::istreambuf_iterator<char>(in)), {}));
  }
  ASSERT_FALSE(files.empty());
  std::vector<std::string> first(files.size());
  // Sized beforehand so that each parallel task writes its own element and no lock is needed.
  std::vector<std::string> parallel(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    first[i] = fingerprint(files[i].first, files[i].second);
    // The second sequential run compares against the first, before any threads are involved.
    EXPECT_EQ(fingerprint(files[i].first, files[i].second), first[i]) << files[i].first;
  }
  // The arena limits the loop to eight threads, and parallel_for returns only when all files are
  // done, so `parallel` is complete when it is compared.
  tbb::task_arena arena(8);
  arena.execute([&] {
    tbb::parallel_for(std::size_t{0}, files.size(), [&](std::size_t i) {
      parallel[i] = fingerprint(files[i].first, files[i].second);
    });
  });
  for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(parallel[i], first[i]) << files[i].first;
}

}  // namespace
}  // namespace tolv::symbols
