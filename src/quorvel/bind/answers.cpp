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

void answer_from_term(const FoldQuestions& questions, const tolv::walk::WalkedFile& walked, const FoldedFile& file,
                      FileAnswers& out) {
  out.unresolved = fold_unresolved_reason(file);
  out.declared = declared_units_of(file);
  const std::span<const tolv::walk::WalkedFile> self(&walked, 1);
  for (std::size_t q = 0; q < questions.clauses.size(); ++q) {
    const tolv::walk::Selector& selector = *questions.clauses[q];
    if (selects(selector, walked)) {
      out.clauses.emplace_back(static_cast<std::uint32_t>(q), select_units_in_file(selector, file, self));
    }
  }
  for (std::size_t q = 0; q < questions.modeled.size(); ++q) {
    const tolv::walk::Selector& selector = questions.modeled[q];
    if (selects(selector, walked)) {
      out.modeled.emplace_back(static_cast<std::uint32_t>(q), modeled_units_in_file(selector, file, self));
    }
  }
  questions.owns_index.matching(walked.path, walked.lang, out.owns_matching);
  if (!out.owns_matching.empty()) {
    std::vector<OwnsClause> matching;
    matching.reserve(out.owns_matching.size());
    for (const std::uint32_t p : out.owns_matching) matching.push_back(questions.owns[p]);
    out.owners = unit_owners_in_file(matching, file);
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
      const std::uint64_t tokens = unit_body_tokens(*file.extraction, locator);
      out.body_tokens.emplace_back(std::move(locator), tokens);
    }
  }
}

void answer_from_symbols(const FoldQuestions& questions, const FoldedFile& file, std::string_view text,
                         FileAnswers& out) {
  out.live = file_live_symbols(file);
  share_live_identities(out);
  if (!text.empty()) out.directives = scan_file_directives(questions.scanner, file, text);
}

void share_live_identities(FileAnswers& answers) {
  const std::vector<DeclaredUnit>& declared = answers.declared;
  // Live symbols mostly come in the declared units' order: the next unit is tried first,
  // and an index is made only when it is not the one.
  std::unordered_map<std::string_view, std::size_t> by_identity;
  bool indexed = false;
  std::size_t next = 0;
  for (auto& entry : answers.live) {
    tolv::base::SharedText& key = entry.first;
    if (next < declared.size() && declared[next].identity == key) {
      key = declared[next++].identity;
      continue;
    }
    if (!indexed) {
      indexed = true;
      by_identity.reserve(declared.size());
      for (std::size_t i = 0; i < declared.size(); ++i) by_identity.emplace(declared[i].identity.view(), i);
    }
    if (const auto found = by_identity.find(key.view()); found != by_identity.end()) {
      next = found->second + 1;
      key = declared[found->second].identity;
    }
  }
}

FileAnswers answer_file(const FoldQuestions& questions, const tolv::walk::WalkedFile& walked,
                        const FoldedFile& file, std::string_view text) {
  FileAnswers out;
  answer_from_term(questions, walked, file, out);
  answer_from_symbols(questions, file, text, out);
  return out;
}

}  // namespace quorvel::bind
