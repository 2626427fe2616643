// quorvel-check: the product's own walk and what other verbs share with a check run.
//
// `walk_product` walks the repository as the product does outside a full check: the
// `[check]` excludes and size cap, with the state directory and "/target/" never walked.
// `read_model_files` takes the `.qvrl` files out of a walk and reads their bytes, bounded
// by the size cap, through the walk's own path spelling. `language_inventory` counts the
// walked files per language adapter and lists the model files. All run on the calling
// thread; the walk itself uses its worker threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "quorvel/model/model.hpp"
#include "tolv/base/result.hpp"
#include "tolv/check/config.hpp"
#include "tolv/check/error.hpp"
#include "tolv/walk/walk.hpp"

namespace quorvel::check {

using tolv::check::CheckError;

inline constexpr const char* kProductName = "quorvel";
inline constexpr const char* kStateDir = ".quorvel";

// The walked files of `root`, sorted by path; files over the size cap are simply absent.
// `Config` when `[check]` does not load, `Walk` when the walk fails.
tolv::base::Result<std::vector<tolv::walk::WalkedFile>, CheckError> walk_product(const std::filesystem::path& root);

// The same walk with the `[check]` table it was made with, for callers that read the
// walked files again under its size cap.
struct ProductWalk {
  std::vector<tolv::walk::WalkedFile> files;
  tolv::check::CheckConfig settings;
};
tolv::base::Result<ProductWalk, CheckError> walk_product_with_settings(const std::filesystem::path& root);

// The walk's exclude list: the state directory, "/target/", then `[check] exclude`.
std::vector<std::string> product_excludes(const std::vector<std::string>& configured);

// The model files among `walked` (a path of five bytes or more ending in ".qvrl", case
// counting), read as bytes; a file that cannot be read, or holds more than `size_cap`
// bytes by now, is skipped with a warning. The roots are marked declared, even empty.
model::ModelFiles read_model_files(const std::filesystem::path& root, const std::vector<tolv::walk::WalkedFile>& walked,
                                   std::vector<std::string> declared_roots, std::uint64_t size_cap);

struct LanguageInventory {
  // Walked files per adapter name ("opaque" for files no adapter takes), byte order.
  std::map<std::string, std::uint64_t> by_adapter;
  // The walked paths the model-file adapter "qvrl" takes, in byte order.
  std::vector<std::string> model_files;

  bool operator==(const LanguageInventory&) const = default;
};

LanguageInventory inventory_of(const std::vector<tolv::walk::WalkedFile>& walked);
tolv::base::Result<LanguageInventory, CheckError> language_inventory(const std::filesystem::path& root);

}  // namespace quorvel::check
