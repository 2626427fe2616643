// quorvel-bind: the walked files folded for binding.
//
// `fold_code_for_binding` gives the `CodeFold` that every later step of the binding run
// reads: one `FoldedFile` per walked file and an own copy of the walked files, both in
// path order, with an index from path to folded file. Files are folded one per task on
// the worker pool; each is read once, and only a text holding "quorvel:binds" is kept
// for the directive scan. Of each extraction only the term, the scopes and the symbol view
// stay; the other records of its symbol summary are dropped right after the file's fold.
// A file no adapter serves is never read. A file that cannot be read or folded is unseen,
// never an error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/bind/types.hpp"
#include "tolv/symbols/adapter.hpp"
#include "tolv/walk/lang_tag.hpp"
#include "tolv/walk/walk.hpp"

namespace quorvel::bind {

struct FoldedFile {
  std::string path;
  std::string adapter;              // the serving adapter's name, "opaque" for none
  std::optional<tolv::symbols::FileExtraction> extraction;  // absent when unseen
  std::optional<std::string> text;  // kept only when it holds "quorvel:binds"
  tolv::walk::LangTag lang = tolv::walk::LangTag::other("");
  bool unseen = false;       // reading or folding the file failed
  std::uint8_t fidelity = 0;  // F0 to F4; 0 when unseen
};

struct CodeFold {
  std::vector<FoldedFile> folds;               // by path bytes
  std::vector<tolv::walk::WalkedFile> files;   // an own copy, by path bytes
  std::map<std::string, std::size_t> by_path;  // path to index in `folds`
  // The thread that folded each file, parallel to `folds` (empty when not folded here):
  // `release_code_fold` frees the files of one thread together.
  std::vector<std::uint32_t> folded_by;
};

inline constexpr std::string_view kBindsMarker = "quorvel:binds";

// Folds the walked files under `root`, reading none larger than `size_cap` bytes.
CodeFold fold_code_for_binding(const std::filesystem::path& root,
                               std::span<const tolv::walk::WalkedFile> files, std::uint64_t size_cap);

// Folds one walked file; never throws.
FoldedFile fold_file_for_binding(const std::filesystem::path& root, const tolv::walk::WalkedFile& file,
                                 std::uint64_t size_cap);

// Empties `fold`, freeing the folded files on the worker pool: a large walk's terms take
// long to free on one thread. The files one thread folded are freed by one task, so that
// the tasks rarely free into the same allocator arena at once.
void release_code_fold(CodeFold& fold);

// Why the units of a folded file cannot be judged: `UnseenRemainder`, `Fidelity` or none.
std::optional<UnresolvedReason> fold_unresolved_reason(const FoldedFile& file);

}  // namespace quorvel::bind
