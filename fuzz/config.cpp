// fuzz-link: tolv-config quorvel-check
// fuzz-seeds: *.toml
//
// The product configuration file: every registered table loads or fails with an error,
// and writing the missing knobs leaves a file that parses, to which a second run adds
// nothing.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/fuzz.hpp"
#include "quorvel/check/config.hpp"
#include "tolv/config/compute.hpp"
#include "tolv/config/load.hpp"
#include "tolv/config/materialize.hpp"

namespace {

// One scratch repository root per process, removed at exit.
const std::filesystem::path& scratch_root() {
  static const std::filesystem::path root = [] {
    // mkdtemp needs the six trailing X characters and overwrites them in place, so the string must
    // be writable and afterwards holds the real directory name.
    std::string tmpl = (std::filesystem::temp_directory_path() / "quorvel-fuzz-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    std::atexit([] { std::filesystem::remove_all(scratch_root()); });
    return std::filesystem::path(tmpl);
  }();
  return root;
}

// Binary mode keeps line endings as they are, which the byte comparisons below rely on. A file
// that cannot be opened reads as empty.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 128 * 1024) return 0;
  const std::filesystem::path& root = scratch_root();
  const std::filesystem::path file = tolv::config::config_file_path(root, "quorvel");
  // The root is shared by all inputs of the process, so what the previous one left is cleared
  // first.
  std::filesystem::remove_all(file);
  {
    // The inner block destroys the stream, which flushes it before the loaders open the file.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    FUZZ_CHECK(out.good());
  }

  const auto tables = tolv::config::registered_table_descriptions();
  // Errors are acceptable for arbitrary bytes, so the results are dropped; only a crash counts
  // here.
  for (const auto& table : tables) (void)tolv::config::load_table_entries(root, "quorvel", table);
  (void)tolv::config::load_compute(root, "quorvel");
  (void)quorvel::check::load_model_roots_config(root);
  (void)quorvel::check::load_packs_config(root);

  // This must be read before materialize_config, which may rewrite the file.
  const bool parsed = tolv::config::read_config_file(file).has_value();
  auto first = tolv::config::materialize_config(root, "quorvel", tables);
  if (!first) {
    // A refused run must leave the input bytes untouched.
    FUZZ_CHECK(read_all(file) == fuzz::as_text(data, size));
    return 0;
  }
  // Success is allowed only for input that already parsed.
  FUZZ_CHECK(parsed);
  FUZZ_CHECK(tolv::config::read_config_file(file).has_value());
  const std::string written = read_all(file);
  auto second = tolv::config::materialize_config(root, "quorvel", tables);
  FUZZ_CHECK(second.has_value());
  // The reported additions and the bytes on disk are checked separately, so neither a wrong report
  // nor a silent rewrite passes.
  FUZZ_CHECK(second->added.empty());
  FUZZ_CHECK(read_all(file) == written);
  return 0;
}
