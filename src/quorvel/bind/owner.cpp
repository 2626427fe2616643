#include "quorvel/bind/owner.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <stdexcept>
#include <utility>
#include <variant>

#include "tolv/ir/select.hpp"
#include "tolv/log/event.hpp"

namespace quorvel::bind {
namespace {

using tolv::walk::OwnerCandidate;
using tolv::walk::OwnerResolution;
using tolv::walk::Specificity;

bool is_must(const OwnerCandidate& candidate) { return candidate.certainty == tolv::walk::kMustCertainty; }

// The greatest specificity among the candidates `pick` keeps; nothing when it keeps none.
template <class Pick>
std::optional<Specificity> greatest(const std::vector<OwnerCandidate>& candidates, Pick pick) {
  std::optional<Specificity> out;
  for (const OwnerCandidate& c : candidates) {
    if (pick(c) && (!out || *out < c.specificity)) out = c.specificity;
  }
  return out;
}

bool names_entity(const std::vector<EntityName>& names, const EntityName& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Without directives the selectors decide; record where they tie.
void record_tie(OwnerVerdict& verdict) {
  const std::vector<OwnerCandidate>& candidates = verdict.candidates;
  const auto top = greatest(candidates, [](const OwnerCandidate&) { return true; });
  if (!top) return;
  const OwnerResolution& owner = verdict.owner;
  if (owner.kind() == OwnerResolution::Kind::Unknown && !owner.names().empty()) {
    std::vector<TiedOwner> tie;
    for (const OwnerCandidate& c : candidates) {
      if (c.specificity == *top && names_entity(owner.names(), c.name)) tie.push_back({c.name, c.specificity});
    }
    verdict.tie = std::move(tie);
    verdict.tie_is_must = true;
  } else if (owner.kind() == OwnerResolution::Kind::May) {
    std::vector<TiedOwner> at_top;
    bool any_may = false;
    std::set<EntityName> entities;
    for (const OwnerCandidate& c : candidates) {
      if (c.specificity != *top) continue;
      at_top.push_back({c.name, c.specificity});
      any_may |= !is_must(c);
      entities.insert(c.name);
    }
    if (any_may && entities.size() >= 2) {
      verdict.tie = std::move(at_top);
      verdict.tie_is_must = false;
    }
  }
}

// The entities that directives name as owners of `identity`.
std::set<EntityName> directive_entities(const Relation& relation, std::string_view identity) {
  std::set<EntityName> out;
  if (const auto found = relation.directive_owners.find(identity); found != relation.directive_owners.end()) {
    for (const DirectiveOwner& owner : found->second) out.insert(EntityName{owner.entity});
  }
  return out;
}

}  // namespace

std::vector<UnitOwnerAnswer> unit_owners_in_file(std::span<const OwnsClause> matching, const FoldedFile& file) {
  std::vector<UnitOwnerAnswer> out;
  if (!file.extraction) return out;
  const tolv::ir::Term& term = file.extraction->term;
  // Each declared node's position in pre-order, as `declared_units_of` lists them.
  std::vector<std::uint32_t> position(term.node_count(), 0);
  const std::vector<tolv::ir::NodeId>& declared = term.declared_node_ids();
  for (std::uint32_t i = 0; i < declared.size(); ++i) position[declared[i].index] = i;
  std::vector<tolv::ir::TermUnitOwner> owners = tolv::ir::resolve_term_owners(matching, term, file.extraction->scopes);
  out.reserve(owners.size());
  for (tolv::ir::TermUnitOwner& owner : owners) {
    out.emplace_back(position[owner.node.index],
                     shared_resolution(out.empty() ? nullptr : out.back().resolved, std::move(owner.owner)));
  }
  return out;
}

FileTable::const_iterator FileTable::find(std::string_view path) const {
  const auto found = std::lower_bound(entries_.begin(), entries_.end(), path,
                                      [](const value_type& entry, std::string_view key) { return entry.first < key; });
  return found != entries_.end() && found->first == path ? found : entries_.end();
}

const FileOwnership& FileTable::at(std::string_view path) const {
  const auto found = find(path);
  if (found == entries_.end()) throw std::out_of_range("no ownership entry for the path");
  return found->second;
}

FileOwnership& FileTable::operator[](std::string_view path) {
  const auto found = std::lower_bound(entries_.begin(), entries_.end(), path,
                                      [](const value_type& entry, std::string_view key) { return entry.first < key; });
  if (found != entries_.end() && found->first == path) return found->second;
  return entries_.emplace(found, std::string(path), FileOwnership{})->second;
}

void FileTable::assign(std::vector<value_type> entries) {
  const auto by_path = [](const value_type& a, const value_type& b) { return a.first < b.first; };
  const bool ascending =
      std::adjacent_find(entries.begin(), entries.end(),
                         [](const value_type& a, const value_type& b) { return !(a.first < b.first); }) == entries.end();
  if (!ascending) {
    std::stable_sort(entries.begin(), entries.end(), by_path);
    // Keep the last entry of each run of one path.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i + 1 < entries.size() && entries[i + 1].first == entries[i].first) continue;
      if (kept != i) entries[kept] = std::move(entries[i]);
      ++kept;
    }
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(kept), entries.end());
  }
  entries_ = std::move(entries);
}

std::vector<OwnsClause> owns_clauses(const BindingModel& model) {
  std::vector<OwnsClause> out;
  for (const auto& [key, entity] : model.entities) {
    if (entity.kind != EntityKind::Node) continue;
    for (const BindingClause& clause : entity.clauses) {
      if (clause.role == BindingRole::Owns && clause.selector) out.emplace_back(EntityName{key}, *clause.selector);
    }
  }
  return out;
}

namespace {

OwnerVerdict resolve_verdict(tolv::walk::ResolvedOwner&& resolution, const std::set<EntityName>& directive_owners) {
  OwnerVerdict verdict;
  verdict.owner = std::move(resolution.resolution);
  verdict.candidates = std::move(resolution.candidates);
  verdict.may_only = resolution.may_only;
  verdict.unseen = resolution.unseen;
  if (directive_owners.empty()) {
    record_tie(verdict);
    return verdict;
  }
  verdict.may_only = false;
  if (directive_owners.size() >= 2) {
    verdict.directive_directive = directive_owners;
    verdict.owner = OwnerResolution::unknown({directive_owners.begin(), directive_owners.end()});
    return verdict;
  }
  const EntityName& named = *directive_owners.begin();
  if (const auto top = greatest(verdict.candidates, is_must)) {
    std::vector<TiedOwner> most_specific;
    for (const OwnerCandidate& c : verdict.candidates) {
      if (!is_must(c) || c.specificity != *top) continue;
      const TiedOwner tied{c.name, c.specificity};
      if (most_specific.empty() || !(most_specific.back() == tied)) most_specific.push_back(tied);
    }
    const bool among = std::any_of(most_specific.begin(), most_specific.end(),
                                   [&named](const TiedOwner& t) { return t.entity == named; });
    if (!most_specific.empty() && !among) {
      verdict.directive_selector = DirectiveSelectorConflict{named, std::move(most_specific)};
    }
  }
  verdict.owner = OwnerResolution::must(named);
  return verdict;
}

}  // namespace

OwnerVerdict resolve_unit_owner(const tolv::walk::ResolvedOwner& resolution,
                                const std::set<EntityName>& directive_owners) {
  return resolve_verdict(tolv::walk::ResolvedOwner(resolution), directive_owners);
}

tolv::walk::SelectorMatch match_selector_for_ownership(const tolv::walk::Selector& selector, std::string_view path,
                                                       const tolv::walk::LangTag& lang) {
  return tolv::walk::match_selector(selector, tolv::walk::MatchTarget{path, lang, false});
}

namespace {

using tolv::walk::Selector;

// The first path components of the paths `selector` can match as a whole; nothing when
// it can match a path under any first component.
std::optional<std::vector<std::string>> first_components(const Selector& selector) {
  std::optional<std::vector<std::string>> leads = tolv::walk::literal_leads(selector);
  if (leads) {
    for (std::string& lead : *leads) lead.erase(std::min(lead.find('/'), lead.size()));
  }
  return leads;
}

}  // namespace

OwnsClauseIndex::OwnsClauseIndex(std::span<const OwnsClause> clauses) : clauses_(clauses) {
  std::map<std::string, std::vector<std::uint32_t>, std::less<>> named;
  for (std::size_t i = 0; i < clauses.size(); ++i) {
    const auto position = static_cast<std::uint32_t>(i);
    std::optional<std::vector<std::string>> firsts = first_components(clauses[i].second);
    if (!firsts) {
      anywhere_.push_back(position);
      continue;
    }
    for (std::string& first : *firsts) {
      std::vector<std::uint32_t>& listed = named[std::move(first)];
      // Two alternatives may start alike; list the clause once.
      if (listed.empty() || listed.back() != position) listed.push_back(position);
    }
  }
  by_first_.reserve(named.size());
  for (auto& [first, positions] : named) by_first_.emplace_back(first, std::move(positions));
}

void OwnsClauseIndex::matching(std::string_view path, const tolv::walk::LangTag& lang,
                               std::vector<std::uint32_t>& out) const {
  out.clear();
  const std::string_view first = path.substr(0, path.find('/'));
  std::span<const std::uint32_t> named;
  const auto found = std::lower_bound(by_first_.begin(), by_first_.end(), first,
                                      [](const auto& entry, std::string_view key) { return entry.first < key; });
  if (found != by_first_.end() && found->first == first) named = found->second;
  const auto try_clause = [&](std::uint32_t i) {
    if (match_selector_for_ownership(clauses_[i].second, path, lang).level() != 0) out.push_back(i);
  };
  // Both lists ascend; walk them together so that the matches come in clause order, then
  // the rest of the longer one alone.
  std::size_t a = 0;
  std::size_t b = 0;
  while (a < anywhere_.size() && b < named.size()) try_clause(anywhere_[a] < named[b] ? anywhere_[a++] : named[b++]);
  for (; a < anywhere_.size(); ++a) try_clause(anywhere_[a]);
  for (; b < named.size(); ++b) try_clause(named[b]);
}

namespace {

// What one folded file contributes: its entry, and the units it would record, in the
// order of their first node. Computed on its own for each file; merged in fold order.
struct FileResult {
  FileOwnership entry;
  std::vector<std::pair<tolv::base::SharedText, UnitOwnership>> units;
  bool replaces = false;  // an unseen file's entry replaces one already under its path
};

// `matching_count`: how many clauses match the file as a whole; `matching`: those clauses
// in clause order, needed only for an unseen file or one whose extraction is held.
FileResult own_file(std::size_t matching_count, std::span<const OwnsClause> matching, const FoldedFile& file,
                    const Relation& relation, const std::set<std::string>& anchored) {
  FileResult out;
  out.entry.matching_clauses = matching_count;
  if (file.unseen) {
    // Judged as a whole: no clause matching makes it Unknown, not Foreign.
    tolv::walk::ResolvedOwner resolved = tolv::walk::owner_of_path(file.path, matching, true);
    const tolv::base::SharedText path(file.path);
    out.units.emplace_back(path, UnitOwnership{std::make_shared<const OwnerVerdict>(resolve_verdict(
                                                   std::move(resolved), directive_entities(relation, file.path))),
                                               path, tolv::base::SharedText("file")});
    out.entry.examined = true;
    out.replaces = true;
    return out;
  }
  if (matching_count == 0 && !anchored.contains(file.path)) return out;
  out.entry.examined = true;
  if (!was_extracted(file)) return out;
  std::vector<DeclaredUnit> own_declared;
  std::vector<UnitOwnerAnswer> own_owners;
  std::span<const DeclaredUnit> declared;
  std::span<const UnitOwnerAnswer> owners;
  if (file.answers) {
    declared = file.answers->declared;
    owners = file.answers->owners;
  } else {
    own_declared = declared_units_of(file);
    declared = own_declared;
    if (matching_count > 0) {
      own_owners = unit_owners_in_file(matching, file);
      owners = own_owners;
    }
  }
  // A verdict depends only on the resolution and the directives' owners: a unit that
  // has the same two as the one before shares its verdict.
  const tolv::walk::ResolvedOwner* last_resolution = nullptr;
  std::set<EntityName> last_directives;
  std::shared_ptr<const OwnerVerdict> last;
  const auto verdict_of = [&](const tolv::walk::ResolvedOwner& resolution, std::string_view identity) {
    std::set<EntityName> directives = directive_entities(relation, identity);
    if (last == nullptr || (last_resolution != &resolution && !(*last_resolution == resolution)) ||
        last_directives != directives) {
      last = std::make_shared<const OwnerVerdict>(resolve_verdict(tolv::walk::ResolvedOwner(resolution), directives));
      last_resolution = &resolution;
      last_directives = std::move(directives);
    }
    return last;
  };
  // Every unit's entry names the file by one shared text.
  const tolv::base::SharedText path(file.path);
  if (matching_count == 0) {
    // Judged only as an anchored path: nothing claims any unit. The first unit of each
    // locator is listed.
    const tolv::walk::ResolvedOwner nothing;
    out.units.reserve(declared.size());
    for (const DeclaredUnit& unit : declared) {
      if (!unit.first_of_locator) continue;
      out.units.emplace_back(unit.identity, UnitOwnership{verdict_of(nothing, unit.identity), path, unit.kind});
    }
    return out;
  }
  out.units.reserve(owners.size());
  for (const UnitOwnerAnswer& owner : owners) {
    const DeclaredUnit& unit = declared[owner.unit];
    out.units.emplace_back(unit.identity, UnitOwnership{verdict_of(*owner.resolved, unit.identity), path, unit.kind});
  }
  return out;
}

using UnitTable = decltype(Ownership::units);

// One unit of one file's result, as the merge sees it.
struct MergeItem {
  const tolv::base::SharedText* identity;
  std::uint32_t file;
  std::uint32_t unit;
};

constexpr std::size_t kPiece = 4096;

// The general merge, for files whose identities interleave: all units are sorted by
// (identity, file, position) on the pool, so that each identity's run decides its entry
// and which unit is listed, and the table's one run is made from those runs on the pool.
void merge_by_sorting(std::vector<FileResult>& results,
                      UnitTable& units) {
  std::vector<MergeItem> items;
  std::size_t total = 0;
  for (const FileResult& result : results) total += result.units.size();
  items.reserve(total);
  std::vector<std::vector<std::uint8_t>> listed(results.size());
  for (std::uint32_t f = 0; f < results.size(); ++f) {
    listed[f].assign(results[f].units.size(), 0);
    for (std::uint32_t u = 0; u < results[f].units.size(); ++u)
      items.push_back({&results[f].units[u].first, f, u});
  }
  tbb::parallel_sort(items.begin(), items.end(), [](const MergeItem& a, const MergeItem& b) {
    if (const int order = a.identity->view().compare(b.identity->view()); order != 0) return order < 0;
    return a.file != b.file ? a.file < b.file : a.unit < b.unit;
  });
  std::vector<std::uint8_t> opens(items.size(), 0);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, items.size()),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      for (std::size_t i = range.begin(); i != range.end(); ++i) {
                        opens[i] = i == 0 || *items[i - 1].identity != *items[i].identity;
                      }
                    });
  std::vector<std::size_t> runs;  // where each identity's run starts, then the end
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (opens[i]) runs.push_back(i);
  }
  runs.push_back(items.size());

  // Each run's first unit is listed unless an unseen file holds it; the entry is the last
  // unseen file's, else that first unit's.
  const std::size_t run_count = runs.size() - 1;
  std::vector<UnitTable::value_type> table(run_count);
  tbb::parallel_for(
      tbb::blocked_range<std::size_t>(0, run_count, kPiece),
      [&](const tbb::blocked_range<std::size_t>& range) {
        for (std::size_t r = range.begin(); r != range.end(); ++r) {
          const MergeItem& first = items[runs[r]];
          const MergeItem* entry = &first;
          for (std::size_t i = runs[r]; i < runs[r + 1]; ++i) {
            if (results[items[i].file].replaces) entry = &items[i];
          }
          if (!results[first.file].replaces) listed[first.file][first.unit] = 1;
          table[r] = {*first.identity, std::move(results[entry->file].units[entry->unit].second)};
        }
      });
  units = UnitTable(std::move(table));

  // The identities each file lists, in its own order; an unseen file lists its one entry.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, results.size()),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      for (std::size_t f = range.begin(); f != range.end(); ++f) {
                        FileResult& result = results[f];
                        for (std::size_t u = 0; u < result.units.size(); ++u) {
                          if (result.replaces || listed[f][u]) {
                            result.entry.identities.push_back(std::move(result.units[u].first));
                          }
                        }
                      }
                    });
}

// Merges the files' units into `units` as moving them in one file at a time, in fold
// order, would: a unit whose identity an earlier file or an earlier unit of its own file
// holds is skipped and not listed, and an unseen file's entry replaces. Each file's units
// are put in identity order on the pool. When the files' identity ranges follow one another
// in fold order, as paths that begin their identities make them do, no identity is held by
// two files, and each file's kept units are a run of the table; otherwise every unit is
// sorted together.
void merge_files(std::vector<FileResult>& results, UnitTable& units) {
  // Each file's units in identity order, the first of each identity only (stable, so that
  // of two units whose locators print alike the first stays), one file after another in
  // `order`: file f's run starts at `first[f]` and holds `kept[f]` units.
  std::vector<std::size_t> first(results.size() + 1, 0);
  for (std::size_t f = 0; f < results.size(); ++f)
    first[f + 1] = first[f] + results[f].units.size();
  std::vector<std::uint32_t> order(first.back());
  std::vector<std::uint32_t> kept(results.size(), 0);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, results.size()),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      for (std::size_t f = range.begin(); f != range.end(); ++f) {
                        const auto& own = results[f].units;
                        const auto begin = order.begin() + static_cast<std::ptrdiff_t>(first[f]);
                        const auto end = begin + static_cast<std::ptrdiff_t>(own.size());
                        for (std::uint32_t u = 0; u < own.size(); ++u) begin[u] = u;
                        if (own.size() > 1) {
                          std::stable_sort(begin, end, [&own](std::uint32_t a, std::uint32_t b) {
                            return own[a].first < own[b].first;
                          });
                        }
                        const auto last =
                            std::unique(begin, end, [&own](std::uint32_t a, std::uint32_t b) {
                              return own[a].first == own[b].first;
                            });
                        kept[f] = static_cast<std::uint32_t>(last - begin);
                      }
                    });
  const tolv::base::SharedText* last = nullptr;
  for (std::size_t f = 0; f < results.size(); ++f) {
    if (kept[f] == 0) continue;
    const auto& own = results[f].units;
    if (last != nullptr && !(*last < own[order[first[f]]].first)) {
      merge_by_sorting(results, units);
      return;
    }
    last = &own[order[first[f] + kept[f] - 1]].first;
  }

  // Each file's kept units, in identity order, are a run of the table: one file a task.
  std::vector<UnitTable::Run> runs(results.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, results.size()),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      std::vector<std::uint8_t> listed;
                      for (std::size_t f = range.begin(); f != range.end(); ++f) {
                        FileResult& result = results[f];
                        listed.assign(result.units.size(), 0);
                        runs[f].reserve(kept[f]);
                        for (std::size_t k = 0; k < kept[f]; ++k) {
                          const std::uint32_t u = order[first[f] + k];
                          listed[u] = 1;
                          runs[f].emplace_back(result.units[u].first, std::move(result.units[u].second));
                        }
                        for (std::size_t u = 0; u < result.units.size(); ++u) {
                          if (listed[u]) result.entry.identities.push_back(std::move(result.units[u].first));
                        }
                        decltype(result.units)().swap(result.units);
                      }
                    });
  units = UnitTable(std::move(runs));
}

}  // namespace

Ownership compute_ownership(const std::vector<OwnsClause>& clauses, const CodeFold& fold, const Relation& relation,
                            const std::set<std::string>& anchored) {
  // Each file is judged on its own on the worker pool; the results are merged as in fold
  // order, so the first unit of an identity is the same as on one thread.
  const OwnsClauseIndex index(clauses);
  std::vector<FileResult> results(fold.folds.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, fold.folds.size()),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      // Files side by side mostly match the same clauses: copy them only
                      // when the positions change.
                      std::vector<std::uint32_t> positions;
                      std::vector<std::uint32_t> held;
                      std::vector<OwnsClause> matching;
                      for (std::size_t i = range.begin(); i != range.end(); ++i) {
                        const FoldedFile& file = fold.folds[i];
                        if (file.answers) {
                          // The fold task matched the clauses already; no clause itself is read.
                          results[i] = own_file(file.answers->owns_matching.size(), {}, file, relation, anchored);
                          continue;
                        }
                        index.matching(file.path, file.lang, positions);
                        if (positions != held) {
                          matching.clear();
                          for (const std::uint32_t p : positions) matching.push_back(clauses[p]);
                          held.swap(positions);
                        }
                        results[i] = own_file(held.size(), matching, file, relation, anchored);
                      }
                    });
  Ownership out;
  std::vector<FileTable::value_type> files;
  files.reserve(results.size());
  merge_files(results, out.units);
  for (std::size_t i = 0; i < results.size(); ++i)
    files.emplace_back(fold.folds[i].path, std::move(results[i].entry));
  out.files.assign(std::move(files));
  TOLV_INFO("quorvel_bind::owner", "ownership computed", {"files", out.files.size()}, {"units", out.units.size()});
  return out;
}

}  // namespace quorvel::bind
