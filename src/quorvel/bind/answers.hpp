// quorvel-bind: the questions a binding run asks of every file, answered in its fold task.
//
// `FoldQuestions` holds what the later steps will ask of each file, all known before the
// fold: the role clauses with a selector (in the relation's building order), the owns
// clauses, the modeled selectors, the Body digests of the lock's entries (a live unit
// with one of them and an identity the lock lacks may pair in a rename), and the
// directive scanner. `answer_file` answers them from one file's extraction with the
// same functions the steps use on an extraction kept in memory, so both give equal
// outcomes. Safe to call on many threads with one `FoldQuestions`.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "quorvel/bind/code.hpp"
#include "quorvel/bind/file_answers.hpp"
#include "quorvel/bind/model.hpp"
#include "quorvel/bind/owner.hpp"
#include "tolv/directives/scan.hpp"
#include "tolv/lock/load.hpp"
#include "tolv/walk/selector/parse.hpp"

namespace quorvel::bind {

struct FoldQuestions {
  // `model`, `modeled` and `lock` must outlive the questions; `lock` may be null.
  FoldQuestions(const BindingModel& model, std::span<const tolv::walk::Selector> modeled,
                const tolv::lock::LockFile* lock);
  FoldQuestions(const FoldQuestions&) = delete;
  FoldQuestions& operator=(const FoldQuestions&) = delete;

  std::vector<const tolv::walk::Selector*> clauses;  // role clauses with a selector, in building order
  std::vector<OwnsClause> owns;                      // `owns_clauses(model)`
  OwnsClauseIndex owns_index;                        // over `owns`
  std::span<const tolv::walk::Selector> modeled;
  std::unordered_set<std::string> lock_bodies;  // Body digests of the lock's symbol entries
  const tolv::lock::LockFile* lock = nullptr;
  tolv::directives::DirectiveScanner scanner;
  // Whether the run reads the files' live symbols after the fold. When not, a file's task
  // still makes them (its record keeps them for later runs) but lets them go once the
  // record is made (`drop_unread_answers`).
  bool live_read = true;
};

// Frees what of `answers` the run of `questions` never reads.
inline void drop_unread_answers(const FoldQuestions& questions, FileAnswers& answers) {
  if (!questions.live_read) decltype(answers.live)().swap(answers.live);
}

// The answers of one file that holds its extraction; `text` is its content when it holds
// the "quorvel:binds" marker, else empty.
FileAnswers answer_file(const FoldQuestions& questions, const tolv::walk::WalkedFile& walked,
                        const FoldedFile& file, std::string_view text);

// The same in three parts, so that a caller can free what the later ones do not read:
// the answers that read the file's symbol summary beside its term (the declared units,
// the modeled selectors' units, the Body token counts); those that read only the
// summary (the live symbols and directives); and those that read only the term and the
// scope graph (the units role clauses select, and the units' owners).
void answer_from_units(const FoldQuestions& questions, const tolv::walk::WalkedFile& walked, const FoldedFile& file,
                       FileAnswers& out);
void answer_from_symbols(const FoldQuestions& questions, const FoldedFile& file, std::string_view text,
                         FileAnswers& out);
void answer_from_term(const FoldQuestions& questions, const tolv::walk::WalkedFile& walked, const FoldedFile& file,
                      FileAnswers& out);

}  // namespace quorvel::bind
