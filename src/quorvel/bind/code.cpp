#include "quorvel/bind/code.hpp"

#include <algorithm>

namespace quorvel::bind {

CodeFold fold_code_for_binding(const std::filesystem::path& /*root*/,
                               std::span<const tolv::walk::WalkedFile> files, std::uint64_t /*size_cap*/) {
  CodeFold fold;
  fold.files.assign(files.begin(), files.end());
  std::stable_sort(fold.files.begin(), fold.files.end(),
                   [](const auto& a, const auto& b) { return a.path < b.path; });
  return fold;
}

}  // namespace quorvel::bind
