// quorvel-bind: a folded file's answers as a record kept across runs.
//
// A file's fold answers (file_answers.hpp) depend on the file's bytes, its path and
// language, the adapter that serves it, the size cap, the build, and the run's
// questions. `file_record_key` digests all of these, so that a record stored under a key
// serves a later run exactly when its fold would answer the same. Of the questions, the
// key covers the selectors of the role clauses, the owns clauses and the modeled
// selectors that can select in the file (`FoldQuestionScopes`); the lock's part (which units get Body token counts)
// is settled when a record is read: `record_answers_for` rebuilds the Body counts a fold
// under the current lock gives, or refuses the record when that lock asks for a count the
// record lacks.
//
// The record is a compact binary text of its own: lengths and numbers as LEB128, texts
// as bytes (those that begin with the file's path without it), a digest as its 32 bytes. `decode_file_record` reads only a
// whole, well-formed record and refuses anything else; a counted list may not claim more
// items than the remaining bytes hold at the fewest bytes an item is written in, so a
// crafted record cannot make it allocate more than a small multiple of its size.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/bind/code.hpp"
#include "quorvel/bind/file_answers.hpp"
#include "tolv/base/digest.hpp"
#include "tolv/walk/walk.hpp"

namespace quorvel::bind {

struct FoldQuestions;

// The record format, in every key: a change of the encoding or of what answers hold
// changes it.
inline constexpr std::uint32_t kFileRecordFormat = 1;

// What a record holds: the fold's result for one file that was extracted and answered.
struct FileRecord {
  std::string adapter;
  std::uint8_t fidelity = 0;
  FileAnswers answers;
  bool operator==(const FileRecord&) const = default;
};

// The questions' model part as far as a file's answers read it. A file's answers hold
// only what the questions whose selector selects in the file give, by position; a
// selector whose every alternative begins with literal path segments selects only at or
// under those segments (`SelectorGlob::literal_lead`). So the digest of a path covers
// the role clause selectors, the owns clauses (entity and selector) and the modeled
// selectors that can select in it, each with its list and position, and every question
// that can select anywhere: an edit of a clause changes the keys of the files that clause
// can select and of no other.
class FoldQuestionScopes {
 public:
  explicit FoldQuestionScopes(const FoldQuestions& questions);

  // 64 hex digits.
  std::string digest_for(std::string_view path) const;

 private:
  tolv::base::Digest32 anywhere_{};  // the questions that can select in any file, in order
  // Per question with literal leads: its digest (list, position, texts), in question
  // order, and by lead text the positions here of the questions it leads.
  std::vector<tolv::base::Digest32> scoped_;
  std::map<std::string, std::vector<std::uint32_t>, std::less<>> by_lead_;
};

// The store key of `file`'s record, or nothing for a file no adapter serves (such a file
// is never read, so there is nothing to keep).
// `questions_digest` is `FoldQuestionScopes::digest_for` of the file's path.
std::optional<std::string> file_record_key(const tolv::walk::WalkedFile& file, std::string_view engine_key,
                                           std::string_view questions_digest, std::uint64_t size_cap);

// The record of the file at `path` (its key holds the path; texts that begin with it are
// kept without it). With `room`, the record begins past that many zero bytes, where
// its seal goes (`tolv::cache::FileStore::seal_in_place`).
std::vector<std::uint8_t> encode_file_record(std::string_view path, const FileRecord& record);
std::vector<std::uint8_t> encode_file_record(std::string_view path, std::string_view adapter, std::uint8_t fidelity,
                                             const FileAnswers& answers, std::size_t room = 0);
std::optional<FileRecord> decode_file_record(std::span<const std::uint8_t> bytes, std::string_view path);

// Whether a fold result may be stored: an extracted, answered file whose extraction did
// not fail (a parse that ran out of time may succeed on the next run).
bool storable_fold(const FoldedFile& file, bool extraction_failed);

// The record's answers with the Body token counts a fold under `questions` (its lock)
// computes, in the same order; nothing when the lock needs a count the record lacks.
std::optional<FileAnswers> record_answers_for(FileAnswers answers, const FoldQuestions& questions);

}  // namespace quorvel::bind
