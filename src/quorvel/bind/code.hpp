// quorvel-bind: the walked files folded for binding.
//
// `fold_code_for_binding` gives the `CodeFold` that every later step of the binding run
// reads: one `FoldedFile` per walked file and an own copy of the walked files, both in
// path order, with an index from path to folded file. Files are folded one per task on
// the worker pool; each is read once. Given the run's `FoldQuestions`, each task answers
// them for its file and frees the extraction and text before it ends, so that the fold
// holds only `FileAnswers`; without them the term, scopes and symbol view stay (and a
// text holding "quorvel:binds"), and the later steps compute the same answers from them.
// A file no adapter serves is never read. A file that cannot be read or folded is unseen,
// never an error. With a record store, a file whose record an earlier run kept under
// the same key is not read either: its answers come from the record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/bind/file_answers.hpp"
#include "quorvel/bind/types.hpp"
#include "tolv/base/boxed.hpp"
#include "tolv/cache/file_store.hpp"
#include "tolv/symbols/adapter.hpp"
#include "tolv/walk/lang_tag.hpp"
#include "tolv/walk/walk.hpp"

namespace quorvel::bind {

struct FoldedFile {
  std::string path;
  std::string adapter;              // the serving adapter's name, "opaque" for none
  // Absent when unseen or answered. Out of line: a fold keeps a slot for every walked
  // file, and nearly all of them hold only their answers by the fold's end.
  tolv::base::Boxed<tolv::symbols::FileExtraction> extraction;
  std::optional<std::string> text;  // kept only when it holds "quorvel:binds"
  tolv::walk::LangTag lang = tolv::walk::LangTag::other("");
  bool unseen = false;       // reading or folding the file failed
  std::uint8_t fidelity = 0;  // F0 to F4; 0 when unseen
  // The file's answers, once its fold task answered the run's questions and freed the
  // extraction; absent when unseen or not answered.
  std::optional<FileAnswers> answers;
};

// Whether the file was extracted: it holds its extraction or the answers made from it.
inline bool was_extracted(const FoldedFile& file) { return file.extraction || file.answers; }

struct CodeFold {
  std::vector<FoldedFile> folds;               // by path bytes
  std::vector<tolv::walk::WalkedFile> files;   // an own copy, by path bytes
  std::map<std::string, std::size_t> by_path;  // path to index in `folds`
  // The thread that folded each file, parallel to `folds` (empty when not folded here):
  // `release_code_fold` frees the files of one thread together.
  std::vector<std::uint32_t> folded_by;
  // Where the files were read, so that a file whose answers do not serve a question can
  // be folded again.
  std::filesystem::path root;
  std::uint64_t size_cap = 0;
};

struct FoldQuestions;

class RecordKeeper;

// The per-file records of earlier runs (file_records.hpp) that a fold may reuse.
struct FoldRecordStore {
  tolv::cache::FileStore* store = nullptr;  // null: nothing is read or kept
  std::string engine_key;                   // the build's cache key, in every record key
  // Keeps what the fold adds; null: the binding run keeps them itself and waits for the
  // store before it returns. A caller that gives one finishes it when it likes.
  RecordKeeper* keeper = nullptr;
};

inline constexpr std::string_view kBindsMarker = "quorvel:binds";

// Folds the walked files under `root`, reading none larger than `size_cap` bytes.
CodeFold fold_code_for_binding(const std::filesystem::path& root,
                               std::span<const tolv::walk::WalkedFile> files, std::uint64_t size_cap);
// As above, each file's task answering `questions` and keeping only its answers.
CodeFold fold_code_for_binding(const std::filesystem::path& root,
                               std::span<const tolv::walk::WalkedFile> files, std::uint64_t size_cap,
                               const FoldQuestions& questions);
// As above, reusing the records of `records` for the files whose key they hold, and
// handing `keeper` the records of the files folded anew and the keys of those reused.
CodeFold fold_code_for_binding(const std::filesystem::path& root,
                               std::span<const tolv::walk::WalkedFile> files, std::uint64_t size_cap,
                               const FoldQuestions& questions, const FoldRecordStore& records,
                               RecordKeeper& keeper);

// Folds one walked file; never throws.
FoldedFile fold_file_for_binding(const std::filesystem::path& root, const tolv::walk::WalkedFile& file,
                                 std::uint64_t size_cap);

// Empties `fold`, freeing the folded files on the worker pool: a large walk's terms take
// long to free on one thread. The files one thread folded are freed by one task, so that
// the tasks rarely free into the same allocator arena at once.
void release_code_fold(CodeFold& fold);

// Frees, on the worker pool, every answer of the files but their Body token counts and
// unresolved reasons, which are all the lock rules read; for the end of the steps that
// read the rest.
void release_answers_but_lock_needs(CodeFold& fold);

// Why the units of a folded file cannot be judged: `UnseenRemainder`, `Fidelity` or none.
std::optional<UnresolvedReason> fold_unresolved_reason(const FoldedFile& file);

}  // namespace quorvel::bind
