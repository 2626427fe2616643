// fuzz-link: tolv-symbols
// fuzz-seeds: *.yml *.yaml
//
// YAML: the key scanner's blocks nest inside the file, and extraction keeps the
// properties of every extraction (extraction.hpp).
#include <cstdint>

#include "fuzz/extraction.hpp"
#include "tolv/symbols/yaml.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > tolv::symbols::kExtractMaxBytes) return 0;
  const std::string_view text = fuzz::as_text(data, size);
  const auto keys = tolv::symbols::scan_yaml_keys(text);
  for (const auto& key : keys) {
    FUZZ_CHECK(key.start <= key.end && key.end <= size);
    for (std::size_t child : key.children) {
      FUZZ_CHECK(child < keys.size());
      FUZZ_CHECK(keys[child].start >= key.start && keys[child].end <= key.end);
    }
  }
  (void)fuzz::extract_checked("config/ci.yml", text);
  return 0;
}
