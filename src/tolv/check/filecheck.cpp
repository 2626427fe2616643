#include "tolv/check/filecheck.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <chrono>
#include <unordered_set>

#include "tolv/base/digest.hpp"
#include "tolv/check/required.hpp"
#include "tolv/check/rule_shares.hpp"
#include "tolv/check/store.hpp"
#include "tolv/log/event.hpp"
#include "tolv/log/utf8.hpp"
#include "tolv/platform/file_read.hpp"
#include "tolv/walk/paths.hpp"

namespace tolv::check {
namespace {

constexpr std::string_view kTarget = "tolv_check::filecheck";

// The file's text, or nothing when it is missing, unreadable, over the cap or not UTF-8.
std::optional<std::string> read_text(const std::filesystem::path& root, std::string_view path,
                                     std::uint64_t cap) {
  auto read = platform::read_file_bounded(walk::walked_file_path(root, path), cap);
  if (!read || read->over_limit || !log::is_valid_utf8(read->bytes)) return std::nullopt;
  return std::move(read->bytes);
}

// The concatenation of `count` payloads decoded in order, or nothing at the first that
// `payload(i)` does not give or that does not decode.
template <class Payload>
std::optional<std::vector<rules::Finding>> decode_in_order(std::size_t count, Payload&& payload,
                                                           const text::FileTable& files) {
  std::vector<rules::Finding> out;
  for (std::size_t i = 0; i < count; ++i) {
    const std::optional<cache::Bytes> bytes = payload(i);
    if (!bytes) return std::nullopt;
    auto decoded = decode_stored_findings(*bytes, files);
    if (!decoded) return std::nullopt;
    out.insert(out.end(), std::make_move_iterator(decoded->begin()), std::make_move_iterator(decoded->end()));
  }
  return out;
}

// Paths per batch of cache look-ups: one hold of the cache's mutex and one read
// transaction serve the keys of all of them.
constexpr std::size_t kLookupChunk = 256;

struct Stage {
  const FileCheckContext& ctx;
  const cache::ResultCache& cache;
  std::span<const PerFileRule* const> rules;
  const std::vector<std::vector<const rules::RuleDef*>>& declared;
  std::uint64_t size_cap;

  // The probes of one path, without their cached findings.
  std::vector<FileRuleProbe> probes_of(const std::string& path) const {
    std::vector<FileRuleProbe> probes;
    const auto digest = ctx.walk->path_digests.find(path);
    if (digest == ctx.walk->path_digests.end()) return probes;
    for (std::size_t r = 0; r < rules.size(); ++r) {
      const PerFileRule& rule = *rules[r];
      if (!rule.applies_to(ctx, path)) continue;
      const auto& decl = declared[r];
      std::string text;
      if (std::any_of(decl.begin(), decl.end(),
                      [&](const rules::RuleDef* d) { return rule.needs_text(*d); })) {
        text = read_text(ctx.root, path, size_cap).value_or(std::string());
      }
      FileRuleProbe probe;
      probe.path = path;
      probe.digest = digest->second;
      probe.keys = findings_keys_for_file(ctx, rule, decl, path, digest->second, text);
      for (const rules::RuleDef* d : decl) {
        if (rule.rule_applies(ctx, *d, path)) probe.subjects.emplace_back(d->id);
      }
      probe.rule_index = r;
      probes.push_back(std::move(probe));
    }
    return probes;
  }

  // Builds the probes of `slots[range]` and reads all their rows in one batch. Each
  // probe's rows are used in key order up to its first miss, as `load_cached_findings`
  // reads them, so the same failures are logged.
  void check_chunk(std::span<const std::string> paths, std::span<std::vector<FileRuleProbe>> slots) const {
    std::vector<cache::FindingsKey> keys;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      slots[i] = probes_of(paths[i]);
      for (FileRuleProbe& probe : slots[i]) {
        keys.insert(keys.end(), std::make_move_iterator(probe.keys.begin()), std::make_move_iterator(probe.keys.end()));
        probe.keys.clear();
      }
    }
    std::vector<cache::FindingsRow> rows = cache.get_findings_batch(keys);
    std::size_t next = 0;
    for (std::vector<FileRuleProbe>& probes : slots) {
      for (FileRuleProbe& probe : probes) {
        const std::size_t count = declared[probe.rule_index].size();
        probe.cached = decode_in_order(
            count,
            [&](std::size_t k) -> std::optional<cache::Bytes> {
              cache::FindingsRow& row = rows[next + k];
              cache.report_failure(row);
              return std::move(row.payload);
            },
            ctx.walk->file_table);
        probe.keys.assign(std::make_move_iterator(keys.begin() + static_cast<std::ptrdiff_t>(next)),
                          std::make_move_iterator(keys.begin() + static_cast<std::ptrdiff_t>(next + count)));
        next += count;
      }
    }
  }
};

}  // namespace

std::string hash_side_input(std::string_view path, std::string_view side_input) {
  base::Blake3 hasher;
  hasher.update(path);
  hasher.update("\0", 1);
  hasher.update(side_input);
  return base::to_hex(hasher.finalize());
}

std::vector<cache::FindingsKey> findings_keys_for_file(
    const FileCheckContext& ctx, const PerFileRule& rule,
    std::span<const rules::RuleDef* const> declared, std::string_view path, std::string_view digest,
    std::string_view text) {
  std::vector<cache::FindingsKey> keys;
  keys.reserve(declared.size());
  for (const rules::RuleDef* d : declared) {
    keys.push_back(cache::FindingsKey{std::string(digest), std::string(d->id),
                                      hash_side_input(path, rule.side_input(ctx, *d, path, text)),
                                      d->rule_version});
  }
  return keys;
}

std::optional<std::vector<rules::Finding>> load_cached_findings(
    const cache::ResultCache& cache, std::span<const cache::FindingsKey> keys,
    const text::FileTable& files) {
  return decode_in_order(
      keys.size(), [&](std::size_t k) { return cache.get_findings(keys[k]); }, files);
}

FileRulesOutcome run_file_checks(const WalkStageOutput& walk, cache::ResultCache& cache,
                                 std::span<const PerFileRule* const> rules,
                                 std::span<const std::string> paths,
                                 const FileCheckOptions& options) {
  FileRulesOutcome outcome;
  if (rules.empty()) return outcome;

  FileCheckContext ctx{walk.root, &walk, options.inputs, {}};
  std::vector<std::vector<const rules::RuleDef*>> declared;
  declared.reserve(rules.size());
  std::unordered_set<std::string_view> seen;
  for (const PerFileRule* rule : rules) {
    declared.push_back(rule->declared_rules());
    for (const rules::RuleDef* d : declared.back()) {
      if (seen.insert(d->id).second) ctx.declared_rules.push_back(d);
    }
  }

  // Parallel phase: each path's probes land in its own slot, so the merge below sees them
  // in walk order whichever thread built them.
  const Stage stage{ctx, cache, rules, declared, options.size_cap};
  std::vector<std::vector<FileRuleProbe>> slots(paths.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, paths.size(), kLookupChunk),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      stage.check_chunk(paths.subspan(range.begin(), range.size()),
                                        std::span(slots).subspan(range.begin(), range.size()));
                    });

  for (std::vector<FileRuleProbe>& probes : slots) {
    for (FileRuleProbe& probe : probes) {
      for (const std::string& rule : probe.subjects) ++outcome.subjects[rule];
      if (probe.cached) {
        ++outcome.hits;
        outcome.findings.insert(outcome.findings.end(),
                                std::make_move_iterator(probe.cached->begin()),
                                std::make_move_iterator(probe.cached->end()));
        continue;
      }
      const auto text = read_text(walk.root, probe.path, options.size_cap);
      const auto id = walk.path_ids.find(probe.path);
      if (!text || id == walk.path_ids.end()) {
        TOLV_WARN(kTarget, "unreadable file skipped by per-file rules", {"path", probe.path});
        continue;
      }
      std::vector<rules::Finding> found =
          rules[probe.rule_index]->evaluate(ctx, id->second, probe.path, *text);
      TOLV_DEBUG(kTarget, "per-file check computed", {"path", probe.path},
                 {"findings", found.size()}, {"digest", probe.digest});

      // Payloads per declared rule, in key order; findings of other rules stay out. A
      // required reason is not part of a payload: a cached copy would pass the gate.
      std::vector<std::string_view> ids;
      ids.reserve(probe.keys.size());
      for (const cache::FindingsKey& key : probe.keys) ids.push_back(key.rule_id);
      const RuleShares split = split_by_rule(found, ids);
      std::vector<EncodedFindings> payloads;
      payloads.reserve(split.shares.size());
      bool storable = !split.required;
      for (const auto& share : split.shares) {
        if (!storable) break;
        payloads.push_back(encode_stored_findings(share, walk.file_table));
        storable = payloads.back().lossless;
      }
      if (storable) {
        for (std::size_t k = 0; k < probe.keys.size(); ++k)
          cache.put_findings(probe.keys[k], payloads[k].bytes);
      } else {
        TOLV_DEBUG(kTarget, "per-file result not cached: it would not read back unchanged",
                   {"path", probe.path});
      }
      for (const auto& [rule, count] : split.undeclared) {
        TOLV_WARN(kTarget, "finding of an undeclared rule is not cached", {"rule", rule},
                  {"count", count});
      }
      outcome.findings.insert(outcome.findings.end(), std::make_move_iterator(found.begin()),
                              std::make_move_iterator(found.end()));
    }
  }
  return outcome;
}

std::vector<rules::Finding> run_file_rules_stage(const WalkStageOutput& walk,
                                                 cache::ResultCache& cache,
                                                 std::span<const PerFileRule* const> rules,
                                                 std::span<const std::string> selection,
                                                 const CheckConfig& check, RunState& state,
                                                 const RunInputs* inputs) {
  const auto started = std::chrono::steady_clock::now();
  std::vector<const PerFileRule*> kept;
  for (const PerFileRule* rule : rules) {
    const auto declared = rule->declared_rules();
    if (std::any_of(declared.begin(), declared.end(), [&](const rules::RuleDef* d) {
          return only_admits(selection, d->family, d->id);
        })) {
      kept.push_back(rule);
    }
  }
  std::vector<std::string> paths;
  if (!kept.empty()) {
    paths.reserve(walk.files.size());
    for (const auto& file : walk.files) paths.push_back(file.path);
  }
  FileRulesOutcome outcome =
      run_file_checks(walk, cache, kept, paths, FileCheckOptions{inputs, check.size_cap});
  for (const auto& [rule, count] : outcome.subjects) state.subjects_examined[rule] += count;
  state.stats.file_cache_hits = outcome.hits;
  state.timings.record("file-rules", std::chrono::steady_clock::now() - started, true);
  return std::move(outcome.findings);
}

}  // namespace tolv::check
