/*
 * Answers a binding run's questions about one file from its extraction. The questions are gathered
 * once from the model, the modeled selectors and the lock, then read as const for each file.
 * Selector and owns answers carry the question's position in those lists, so the lists must keep
 * their order while answers are in use. The units part runs before the symbols part, which reads
 * the declared units it stores; the term part needs neither. A separate look-up lets live symbols
 * reuse the identity texts of declared units.
 */
#include "quorvel/bind/answers.hpp"

#include <unordered_map>

#include "quorvel/bind/directives.hpp"
#include "quorvel/bind/drift.hpp"
#include "quorvel/bind/live.hpp"
#include "quorvel/bind/relation.hpp"
#include "quorvel/bind/rules.hpp"
#include "tolv/walk/select.hpp"

namespace quorvel::bind {
namespace {

// The pointers lead into `model`, and a selector's place here is the number that
// `answer_from_term` stores. Clauses without a selector take no number.
std::vector<const tolv::walk::Selector*> clause_selectors(const BindingModel& model) {
  std::vector<const tolv::walk::Selector*> out;
  for (const auto& [key, entity] : model.entities) {
    for (const BindingClause& clause : entity.clauses) {
      if (clause.selector) out.push_back(&*clause.selector);
    }
  }
  return out;
}

bool selects(const tolv::walk::Selector& selector, const tolv::walk::WalkedFile& file) {
  return tolv::walk::match_selector(selector, tolv::walk::MatchTarget{file.path, file.lang, false}).level() > 0;
}

}  // namespace

// `owns_index` is built from the member `owns`, so `owns` must stay declared before it. With a
// null lock `lock_bodies` stays empty, and no Body tokens are counted.
FoldQuestions::FoldQuestions(const BindingModel& model, std::span<const tolv::walk::Selector> modeled_selectors,
                             const tolv::lock::LockFile* lock_file)
    : clauses(clause_selectors(model)),
      owns(owns_clauses(model)),
      owns_index(owns),
      modeled(modeled_selectors),
      lock(lock_file),
      scanner(binds_directive_scanner()) {
  if (lock != nullptr) {
    for (const auto& [identity, entry] : lock->symbols) lock_bodies.insert(entry.body);
  }
}

void answer_from_units(const FoldQuestions& questions, const tolv::walk::WalkedFile& walked, const FoldedFile& file,
                       FileAnswers& out) {
  out.unresolved = fold_unresolved_reason(file);
  out.declared = declared_units_of(file);
  const std::span<const tolv::walk::WalkedFile> self(&walked, 1);
  for (std::size_t q = 0; q < questions.modeled.size(); ++q) {
    const tolv::walk::Selector& selector = questions.modeled[q];
    // A selector that doesn't match the file leaves no entry, so positions can skip: with three
    // selectors of which the first and last match, the entries hold 0 and 2.
    if (selects(selector, walked)) {
      out.modeled.emplace_back(static_cast<std::uint32_t>(q), modeled_units_in_file(selector, file, self));
    }
  }
  // Only a unit whose Body some lock entry was acked with, under an identity the lock
  // lacks, can be a rename's new identity: count the Body tokens of those alone. The
  // units are the live symbols to be (`file_live_symbols`), in their order.
  if (questions.lock != nullptr && !questions.lock_bodies.empty() && file.extraction) {
    for (const tolv::symbols::ViewSymbol& unit : file.extraction->file_symbols.symbols) {
      const std::string identity = unit.symref.text();
      if (!questions.lock_bodies.contains(digest_text(unit.facet_digests[1])) ||
          questions.lock->symbols.contains(identity)) {
        continue;
      }
      std::string locator = locator_of_live(identity);
      // Counted before the next line moves `locator` away.
      const std::uint64_t tokens = unit_body_tokens(*file.extraction, locator);
      out.body_tokens.emplace_back(std::move(locator), tokens);
    }
  }
}

void answer_from_term(const FoldQuestions& questions, const tolv::walk::WalkedFile& walked, const FoldedFile& file,
                      FileAnswers& out) {
  const std::span<const tolv::walk::WalkedFile> self(&walked, 1);
  for (std::size_t q = 0; q < questions.clauses.size(); ++q) {
    const tolv::walk::Selector& selector = *questions.clauses[q];
    if (selects(selector, walked)) {
      out.clauses.emplace_back(static_cast<std::uint32_t>(q), select_units_in_file(selector, file, self));
    }
  }
  questions.owns_index.matching(walked.path, walked.lang, out.owns_matching);
  if (!out.owns_matching.empty()) {
    std::vector<OwnsClause> matching;
    matching.reserve(out.owns_matching.size());
    // Entry k of `matching` is clause `owns_matching[k]`: for {1, 4}, `matching[1]` is `owns[4]`.
    for (const std::uint32_t p : out.owns_matching) matching.push_back(questions.owns[p]);
    out.owners = unit_owners_in_file(matching, file);
  }
}

void answer_from_symbols(const FoldQuestions& questions, const FoldedFile& file, std::string_view text,
                         FileAnswers& out) {
  out.live = file_live_symbols(file, out.declared);
  if (!text.empty()) out.directives = scan_file_directives(questions.scanner, file, text);
}

// Look-ups that come in declared order, skipping at most one entry at a time, never need the hash
// index. With A, B, C, D declared, finding A sets `next_` to 1; finding C then matches one ahead
// and sets it to 3. Asking for B after that misses the two-entry window and builds the index.
const tolv::base::SharedText* DeclaredIdentities::find(std::string_view text) {
  for (std::size_t ahead = 0; ahead < 2; ++ahead) {
    if (next_ + ahead < declared_.size() && declared_[next_ + ahead].identity == text) {
      next_ += ahead + 1;
      return &declared_[next_ - 1].identity;
    }
  }
  if (!indexed_) {
    indexed_ = true;
    by_identity_.reserve(declared_.size());
    // `emplace` keeps the first position of a repeated identity.
    for (std::size_t i = 0; i < declared_.size(); ++i) by_identity_.emplace(declared_[i].identity.view(), i);
  }
  const auto found = by_identity_.find(text);
  if (found == by_identity_.end()) return nullptr;
  // Continues behind the hit, so an ordered run after a jump is cheap again; a miss leaves the
  // cursor where it was.
  next_ = found->second + 1;
  return &declared_[found->second].identity;
}

void share_live_identities(FileAnswers& answers) {
  DeclaredIdentities identities(answers.declared);
  for (auto& entry : answers.live) {
    // The texts are equal, so only the holder changes; an identity with no declared match keeps
    // its own.
    if (const tolv::base::SharedText* held = identities.find(entry.first.view())) entry.first = *held;
  }
}

FileAnswers answer_file(const FoldQuestions& questions, const tolv::walk::WalkedFile& walked,
                        const FoldedFile& file, std::string_view text) {
  FileAnswers out;
  answer_from_units(questions, walked, file, out);
  answer_from_symbols(questions, file, text, out);
  answer_from_term(questions, walked, file, out);
  return out;
}

}  // namespace quorvel::bind
