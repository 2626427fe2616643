// quorvel-bind: the walked files folded for binding.
//
// `fold_code_for_binding` gives the `CodeFold` that every later step of the binding run
// reads: one `FoldedFile` per walked file and an own copy of the walked files, both in
// path order, with an index from path to folded file. As it stands the step copies and
// orders the walked files and folds none of them, so no file is read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tolv/walk/lang_tag.hpp"
#include "tolv/walk/walk.hpp"

namespace quorvel::bind {

struct FoldedFile {
  std::string path;
  std::string adapter;              // the serving adapter's name, "opaque" for none
  std::optional<std::string> text;  // kept only when it holds "quorvel:binds"
  tolv::walk::LangTag lang = tolv::walk::LangTag::other("");
  bool unseen = false;       // reading or folding the file failed
  std::uint8_t fidelity = 0;  // F0 to F4; 0 when unseen
};

struct CodeFold {
  std::vector<FoldedFile> folds;               // by path bytes
  std::vector<tolv::walk::WalkedFile> files;   // an own copy, by path bytes
  std::map<std::string, std::size_t> by_path;  // path to index in `folds`
};

// Folds the walked files under `root`, reading none larger than `size_cap` bytes.
CodeFold fold_code_for_binding(const std::filesystem::path& root,
                               std::span<const tolv::walk::WalkedFile> files, std::uint64_t size_cap);

}  // namespace quorvel::bind
