// Hostile Python input: nesting far beyond the walk's limit on a thread with a 1 MiB
// stack, and broken files (fixtures and standard-library files cut at random points)
// never reported Complete. QUORVEL_PYTHON_STDLIB_ALL=1 extracts the whole standard
// library: no failure, the same output twice and on eight threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "python_test_support.hpp"
#include "small_stack.hpp"
#include "tolv/symbols/pipeline.hpp"

namespace tolv::symbols::python {
namespace {

using namespace testing;
namespace fs = std::filesystem;

using symbols::testing::on_small_stack;

// Reserving the full length first avoids regrowing the string over the 100,000 appends the deep
// cases make.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Parsed without the usual deadline: sanitizer builds parse these slowly.
FileExtraction extract_deep(const std::string& text) {
  const ParseOutput output =
      python_adapter().parse(text, languages::ParseOptions{8u << 20, std::chrono::seconds(120)});
  // Without a tree, extract would still return a value, only with a failed status, and the deep
  // cases would no longer exercise the walk.
  EXPECT_NE(output.as_tree(), nullptr);
  const SourceInfo info{"pkg/deep.py", kZeroDigest, static_cast<std::uint32_t>(text.size())};
  auto r = python_adapter().extract(output, info);
  EXPECT_TRUE(r);
  return std::move(*r);
}

TEST(PythonDeepInput, NestingFarBeyondTheLimitCollapses) {
  // A stack of 1 MiB divided by 100,000 levels leaves about 10 bytes a level, less than any real
  // stack frame. A step that recursed once per level would therefore overflow here.
  constexpr std::size_t kDepth = 100000;
  // Every text contains one call, and the check below demands that it is recorded. In the third
  // and fifth the call lies at the very bottom, far below the limit, so collapsing a subtree must
  // not lose it.
  const std::string cases[] = {
      // Nested in assignment targets, comprehension targets, walrus names and patterns,
      // all of which the name pre-scan follows to the bottom.
      repeat("(", kDepth) + "x" + repeat(")", kDepth) + " = f(y)\n",
      "[0 for " + repeat("(", kDepth) + "x" + repeat(")", kDepth) + " in f(z)]\n",
      "def f(a):\n    " + repeat("[", kDepth) + "g(v)" + repeat("]", kDepth) + "\n",
      "match p:\n    case " + repeat("[", kDepth) + "a" + repeat("]", kDepth) + ":\n        g(h)\n",
      "x = " + repeat("-", kDepth) + "h(w)\n",
  };
  for (const std::string& text : cases) {
    // Parsing, extraction, printing and the destruction of the result all happen inside the
    // callback, so each of them has to manage with the small stack.
    on_small_stack([&] {
      const FileExtraction x = extract_deep(text);
      // Only Failed is ruled out, since the match statement leaves a hole and makes its file
      // partial.
      EXPECT_NE(x.file_symbols.status.kind(), ExtractStatus::Kind::Failed) << text.substr(0, 20);
      EXPECT_FALSE(ir::print_subtree(x.term, x.term.root()).empty());
      EXPECT_FALSE(x.file_symbols.calls.empty()) << text.substr(0, 20);
    });
  }
}

// The depth limit applies to the walk and not to the search for names: deep lies under 100,000
// parentheses and must still be bound.
TEST(PythonDeepInput, DeepTargetsStillBindTheirNames) {
  on_small_stack([&] {
    const FileExtraction x =
        extract_deep(repeat("(", 100000) + "deep" + repeat(")", 100000) + ", other = 1, 2\n");
    EXPECT_EQ(file_binders(x), (std::vector<std::string>{"deep", "other"}));
  });
}

// The nested entry puts its error under 200 parentheses, below the depth limit, so an error inside
// a collapsed subtree has to count as well. The last entry starts with bytes that are not valid
// UTF-8.
const std::string kBrokenFixtures[] = {
    "def f(a=[1):\n  pass\n",
    "def f(a, b c):\n  pass\n",
    "@d(1 2)\ndef f(): pass\n",
    "@app.\ndef f(): pass\n",
    "import a.\n",
    "from . import (\n",
    "from import x\n",
    "class C(:\n  x = f'a{b'\n",
    "lambda a b: 1\n",
    "def (x): pass\n",
    "def f(:\n  '''doc\n",
    "x = \"unterminated\n",
    "f(a b)\n",
    "a.(b)\n",
    "match x:\n  case [1:\n    pass\n",
    "global a b\n",
    "with open(x as f:\n  pass\n",
    "x = " + repeat("(", 200) + "1 2" + repeat(")", 200) + "\n",
    "\xff\xfe = 1\n",
};

void expect_partial_when_broken(std::string_view text, std::string_view path) {
  auto tree = languages::parse_source(languages::LanguageId::Python, text, extraction_options());
  // A text that gave no tree, or one without errors, is passed over in silence. A randomly cut
  // file can still be valid Python, and then there is nothing to expect.
  if (!tree || !tree->has_error()) return;
  const FileExtraction x = extract(text, path);
  EXPECT_EQ(x.file_symbols.status.kind(), ExtractStatus::Kind::Partial)
      << path << ": " << text.substr(0, 200);
}

TEST(PythonBrokenInput, ErrorTreesArePartial) {
  for (const std::string& text : kBrokenFixtures) {
    // Parsed here once more because the helper skips intact trees: a fixture that turned out to be
    // valid would otherwise pass without testing anything.
    auto tree = languages::parse_source(languages::LanguageId::Python, text, {});
    ASSERT_TRUE(tree);
    EXPECT_TRUE(tree->has_error()) << text;
    expect_partial_when_broken(text, "pkg/mod.py");
  }
}

// The environment variable wins over asking python3. The result is empty when neither gives a
// directory, and stderr is discarded so that a missing interpreter makes no noise.
std::string stdlib_dir() {
  if (const char* dir = std::getenv("QUORVEL_PYTHON_STDLIB")) return dir;
  std::string out;
  if (FILE* p = ::popen("python3 -c 'import sysconfig; print(sysconfig.get_path(\"stdlib\"))' "
                        "2>/dev/null",
                        "r")) {
    // fgets returns at most 4095 characters at a time, so the pieces are appended until the output
    // ends. The line break that print adds is stripped afterwards, as it would spoil the path.
    char buf[4096];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::vector<fs::path> stdlib_files() {
  std::vector<fs::path> files;
  const fs::path root = stdlib_dir();
  // The error_code overloads keep an unreadable directory from throwing; an error ends the listing
  // with what was found so far.
  std::error_code ec;
  if (root.empty() || !fs::is_directory(root, ec)) return files;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // Installed packages are not part of the standard library. Skipping the entry alone would not
    // do, because the iterator would still descend into it.
    if (it->path().filename() == "site-packages") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file(ec) && it->path().extension() == ".py") files.push_back(it->path());
  }
  // Directory order is unspecified. Sorting makes an index mean the same file on each run, which
  // the seeded choice below relies on.
  std::sort(files.begin(), files.end());
  return files;
}

std::string read_file(const fs::path& p) {
  // Binary mode keeps line endings as they are, so the sizes and offsets match the bytes on disk.
  // A file that cannot be opened reads as empty.
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(PythonBrokenInput, StandardLibraryFilesCutAtRandomPointsArePartial) {
  const std::vector<fs::path> files = stdlib_files();
  if (files.empty()) GTEST_SKIP() << "no Python standard library";
  // The fixed seed repeats the same files and cuts as long as the library is unchanged, so a
  // failure can be reproduced.
  std::mt19937_64 rng(50);
  // A few files by default; the sanitizer run keeps the same small sample.
  for (int k = 0; k < 12; ++k) {
    const fs::path& f = files[rng() % files.size()];
    const std::string text = read_file(f);
    // The check for an empty text also protects the remainder below from a division by zero. Files
    // above 262,144 bytes are left out to keep the run short.
    if (text.empty() || text.size() > 256 * 1024) continue;
    for (int cut = 0; cut < 4; ++cut) {
      // The length lies between 0 and size - 1, so at least one byte is always cut off. With 12
      // files and 4 cuts there are at most 48 extractions.
      expect_partial_when_broken(std::string_view(text).substr(0, rng() % text.size()),
                                 f.filename().string());
    }
  }
}

// Flattens the term, status, calls, refs and imports into one string, so two runs compare with a
// single ==. A failure starts with "error", which the caller looks for.
std::string fingerprint(const ExtractResult& r) {
  if (!r) return "error: " + r.error().message();
  const FileSymbols& s = r->file_symbols;
  std::string out = ir::print_subtree(r->term, r->term.root()) + "\n" + s.status.debug();
  for (const CallRecord& c : s.calls) out += "\n" + c.source.text() + " " + c.callee;
  for (const RefRecord& ref : s.refs) out += "\n" + ref.source.text() + " " + ref.target;
  for (const ImportRecord& i : s.imports) out += "\n" + i.path;
  return out;
}

TEST(PythonStandardLibrary, WholeLibraryIsStableOnEightThreads) {
  if (std::getenv("QUORVEL_PYTHON_STDLIB_ALL") == nullptr)
    GTEST_SKIP() << "set QUORVEL_PYTHON_STDLIB_ALL=1 to extract the whole standard library";
  const std::vector<fs::path> files = stdlib_files();
  ASSERT_FALSE(files.empty());
  std::vector<std::string> texts;
  // All files are read before the first extraction, so the threads share the texts read-only and
  // the time limit does not include disk access.
  for (const fs::path& f : files) texts.push_back(read_file(f));
  const auto run = [&](std::size_t i) {
    const std::string path = files[i].filename().string();
    const walk::WalkedFile file{path, walk::lang_tag_of_path(path), texts[i].size(), {}};
    const auto start = std::chrono::steady_clock::now();
    std::string out = fingerprint(extract_file(file, texts[i]));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(20)) << files[i];
    return out;
  };
  // The single-threaded pass is the baseline against which the threaded one is compared.
  std::vector<std::string> first(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    first[i] = run(i);
    EXPECT_FALSE(first[i].starts_with("error")) << files[i];
  }
  // Sized in advance so that a thread only assigns to its own elements. The vector never grows
  // while they run, and no lock is needed.
  std::vector<std::string> again(files.size());
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < 8; ++t) {
    // The thread number is captured by value because the loop goes on changing it. Steps of 8
    // split the files without overlap: of ten files, thread 0 takes 0 and 8, and thread 1 takes 1
    // and 9.
    threads.emplace_back([&, t] {
      for (std::size_t i = t; i < files.size(); i += 8) again[i] = run(i);
    });
  }
  // The results may be read only after the join, and the vectors the threads refer to must outlive
  // them.
  for (std::thread& t : threads) t.join();
  for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(first[i], again[i]) << files[i];
}

}  // namespace
}  // namespace tolv::symbols::python
