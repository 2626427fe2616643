#include "quorvel/check/lib.hpp"

#include <algorithm>

#include "tolv/log/event.hpp"
#include "tolv/platform/file_read.hpp"
#include "tolv/symbols/registry.hpp"
#include "tolv/walk/paths.hpp"

namespace quorvel::check {
namespace {

constexpr const char* kTarget = "quorvel_check";

}  // namespace

std::vector<std::string> product_excludes(const std::vector<std::string>& configured) {
  std::vector<std::string> out;
  out.reserve(configured.size() + 2);
  out.push_back(std::string("/") + kStateDir + "/");
  out.push_back("/target/");
  out.insert(out.end(), configured.begin(), configured.end());
  return out;
}

tolv::base::Result<ProductWalk, CheckError> walk_product_with_settings(const std::filesystem::path& root) {
  auto settings = tolv::check::load_check_config(root, kProductName);
  if (!settings) return tolv::base::fail(CheckError::config(std::move(settings).error()));
  tolv::walk::WalkOptions options;
  options.excludes = product_excludes(settings->exclude);
  options.size_cap = settings->size_cap;
  options.follow_symlinks = false;
  auto walk = tolv::walk::walk_repository(root, options);
  if (!walk) return tolv::base::fail(CheckError::walk(std::move(walk).error()));
  return ProductWalk{std::move(walk->files), std::move(*settings)};
}

tolv::base::Result<std::vector<tolv::walk::WalkedFile>, CheckError> walk_product(const std::filesystem::path& root) {
  auto walked = walk_product_with_settings(root);
  if (!walked) return tolv::base::fail(std::move(walked).error());
  return std::move(walked->files);
}

model::ModelFiles read_model_files(const std::filesystem::path& root, const std::vector<tolv::walk::WalkedFile>& walked,
                                   std::vector<std::string> declared_roots, std::uint64_t size_cap) {
  model::ModelFiles files;
  std::vector<std::string> paths;
  paths.reserve(walked.size());
  for (const tolv::walk::WalkedFile& file : walked) {
    paths.push_back(file.path);
    const std::string_view path = file.path;
    if (path.size() < 5 || path.substr(path.size() - 5) != ".qvrl") continue;
    // Bounded, without following a link and without blocking on a FIFO: the file may
    // have changed since the walk listed it.
    auto read = tolv::platform::read_file_bounded(tolv::walk::walked_file_path(root, path), size_cap);
    if (!read || read->over_limit) {
      const std::string err = !read ? read.error().message()
                                    : "larger than the size cap of " + std::to_string(size_cap) + " bytes";
      TOLV_WARN(kTarget, "model file unreadable; skipped", {"path", file.path}, {"err", err});
      continue;
    }
    TOLV_DEBUG(kTarget, "model file read", {"path", file.path}, {"bytes", read->bytes.size()});
    files.files.emplace(file.path, std::move(read->bytes));
  }
  files.walked_paths = std::move(paths);
  std::string roots_text = "[";
  for (std::size_t i = 0; i < declared_roots.size(); ++i) {
    if (i > 0) roots_text += ", ";
    roots_text += "\"" + declared_roots[i] + "\"";
  }
  roots_text += "]";
  TOLV_INFO(kTarget, "model roots declared", {"roots", roots_text}, {"files", files.files.size()});
  return std::move(files).with_roots(std::move(declared_roots));
}

LanguageInventory inventory_of(const std::vector<tolv::walk::WalkedFile>& walked) {
  LanguageInventory inventory;
  for (const tolv::walk::WalkedFile& file : walked) {
    const tolv::symbols::LanguageAdapter* adapter = tolv::symbols::adapter_for_path(file.path);
    const std::string name = adapter != nullptr ? std::string(adapter->name()) : "opaque";
    ++inventory.by_adapter[name];
    if (name == "qvrl") inventory.model_files.push_back(file.path);
  }
  std::stable_sort(inventory.model_files.begin(), inventory.model_files.end());
  return inventory;
}

tolv::base::Result<LanguageInventory, CheckError> language_inventory(const std::filesystem::path& root) {
  auto walked = walk_product(root);
  if (!walked) return tolv::base::fail(std::move(walked).error());
  return inventory_of(*walked);
}

}  // namespace quorvel::check
