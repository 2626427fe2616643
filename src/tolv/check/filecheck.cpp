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

// Walked paths are split into chunks, each served by one summary row when nothing it
// covers has changed. A chunk ends after a path whose hash has its low eight bits clear
// (one path in 256 on average), so that adding or removing a file changes only the chunk
// it falls in, and after at most `kMaxChunk` paths.
constexpr std::size_t kMaxChunk = 1024;
constexpr std::uint64_t kChunkCut = 255;

// The address of a chunk's summary row in the findings table: the digest of everything
// its probes' keys hold in the file-digest column, under a rule id no rule can have, so
// that no per-file row shares it (the cache adds the engine key as for every row).
constexpr std::string_view kSummaryRule = "~chunk";
constexpr std::string_view kSummaryTag = "tolv-check/filecheck/chunk/1";

std::uint64_t path_hash(std::string_view path) {
  std::uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a
  for (const char c : path) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
  return h;
}

// The end of every chunk of `paths`, in order.
std::vector<std::size_t> chunk_ends(std::span<const std::string> paths) {
  std::vector<std::size_t> ends;
  std::size_t begin = 0;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i + 1 - begin == kMaxChunk || (path_hash(paths[i]) & kChunkCut) == 0) {
      ends.push_back(i + 1);
      begin = i + 1;
    }
  }
  if (begin < paths.size()) ends.push_back(paths.size());
  return ends;
}

void append_u64(std::string& out, std::uint64_t value) {
  char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  out.append(bytes, sizeof bytes);
}

void append_framed(std::string& out, std::string_view bytes) {
  append_u64(out, bytes.size());
  out.append(bytes);
}

// One probe of a chunk before its keys exist: the side inputs and subject answers of its
// declared rules are kept, so a miss builds the keys without asking the rule again.
struct PendingProbe {
  std::uint32_t path;  // index into the chunk's paths
  std::uint32_t rule;
  const DigestText* digest;
  std::size_t first;  // its declared rules' place in `sides` and `examines`
};

struct Chunk {
  std::vector<PendingProbe> pending;
  std::vector<std::string> sides;
  std::vector<char> examines;
  cache::FindingsKey summary_key;
  // Present when the summary row served the chunk: every probe is a hit.
  std::optional<std::vector<rules::Finding>> summary;
  // Otherwise each path's probes, as the per-file rows gave them.
  std::vector<std::vector<FileRuleProbe>> slots;
};

struct Stage {
  const FileCheckContext& ctx;
  const cache::ResultCache& cache;
  std::span<const PerFileRule* const> rules;
  const std::vector<std::vector<const rules::RuleDef*>>& declared;
  std::uint64_t size_cap;

  // The chunk's probes in walk order, with the text its summary key digests: per probe
  // the path, the rule's place in the list, the digest text and each declared rule's
  // id, version and side input, all framed. A key of any probe differs exactly when this
  // text does (the side-input digest is a function of path and side input).
  std::string gather(std::span<const std::string> paths, Chunk& chunk) const {
    std::string material;
    append_framed(material, kSummaryTag);
    for (std::size_t i = 0; i < paths.size(); ++i) {
      const std::string& path = paths[i];
      const auto digest = ctx.walk->path_digests.find(path);
      if (digest == ctx.walk->path_digests.end()) continue;
      for (std::size_t r = 0; r < rules.size(); ++r) {
        const PerFileRule& rule = *rules[r];
        if (!rule.applies_to(ctx, path)) continue;
        const auto& decl = declared[r];
        std::string text;
        if (std::any_of(decl.begin(), decl.end(),
                        [&](const rules::RuleDef* d) { return rule.needs_text(*d); })) {
          text = read_text(ctx.root, path, size_cap).value_or(std::string());
        }
        chunk.pending.push_back(PendingProbe{static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(r),
                                             &digest->second, chunk.sides.size()});
        append_framed(material, path);
        append_u64(material, r);
        append_framed(material, digest->second);
        for (const rules::RuleDef* d : decl) {
          chunk.sides.push_back(rule.side_input(ctx, *d, path, text));
          chunk.examines.push_back(rule.rule_applies(ctx, *d, path) ? 1 : 0);
          append_framed(material, d->id);
          append_u64(material, d->rule_version);
          append_framed(material, chunk.sides.back());
        }
      }
    }
    return material;
  }

  // Builds the chunk's probes and serves them from the summary row when it is there and
  // decodes, else reads all their per-file rows in one batch. Each probe's rows are used
  // in key order up to its first miss, as `load_cached_findings` reads them, so the same
  // failures are logged; the summary row is read and decoded without a word, as its
  // absence changes nothing but the time.
  void check_chunk(std::span<const std::string> paths, Chunk& chunk) const {
    const std::string material = gather(paths, chunk);
    if (chunk.pending.empty()) return;
    chunk.summary_key = cache::FindingsKey{base::to_hex(base::blake3(material)), std::string(kSummaryRule), "", 1};
    std::vector<cache::FindingsRow> summary = cache.get_findings_batch(std::span(&chunk.summary_key, 1));
    if (summary[0].payload) {
      chunk.summary = decode_stored_findings(*summary[0].payload, ctx.walk->file_table, false);
      if (chunk.summary) return;
    }

    chunk.slots.resize(paths.size());
    std::vector<cache::FindingsKey> keys;
    for (const PendingProbe& pending : chunk.pending) {
      FileRuleProbe probe;
      probe.path = paths[pending.path];
      probe.digest = *pending.digest;
      probe.rule_index = pending.rule;
      const auto& decl = declared[pending.rule];
      for (std::size_t k = 0; k < decl.size(); ++k) {
        const rules::RuleDef& d = *decl[k];
        keys.push_back(cache::FindingsKey{probe.digest, std::string(d.id),
                                          hash_side_input(probe.path, chunk.sides[pending.first + k]),
                                          d.rule_version});
        if (chunk.examines[pending.first + k]) probe.subjects.emplace_back(d.id);
      }
      chunk.slots[pending.path].push_back(std::move(probe));
    }
    std::vector<cache::FindingsRow> rows = cache.get_findings_batch(keys);
    std::size_t next = 0;
    for (std::vector<FileRuleProbe>& probes : chunk.slots) {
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

  // Each declared rule of each per-file rule has a place in one list of subject counts.
  std::vector<std::size_t> first_count(rules.size());
  std::vector<std::string_view> count_ids;
  for (std::size_t r = 0; r < rules.size(); ++r) {
    first_count[r] = count_ids.size();
    for (const rules::RuleDef* d : declared[r]) count_ids.push_back(d->id);
  }
  std::vector<std::uint64_t> counts(count_ids.size(), 0);

  // Parallel phase: each chunk's probes land in its own slot, so the merge below sees
  // them in walk order whichever thread built them.
  const Stage stage{ctx, cache, rules, declared, options.size_cap};
  const std::vector<std::size_t> ends = chunk_ends(paths);
  std::vector<Chunk> chunks(ends.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, ends.size(), 1),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      for (std::size_t c = range.begin(); c != range.end(); ++c) {
                        const std::size_t begin = c == 0 ? 0 : ends[c - 1];
                        stage.check_chunk(paths.subspan(begin, ends[c] - begin), chunks[c]);
                      }
                    });

  for (Chunk& chunk : chunks) {
    for (const PendingProbe& pending : chunk.pending) {
      const std::size_t n = declared[pending.rule].size();
      for (std::size_t k = 0; k < n; ++k) counts[first_count[pending.rule] + k] += chunk.examines[pending.first + k];
    }
    if (chunk.summary) {
      outcome.hits += chunk.pending.size();
      outcome.findings.insert(outcome.findings.end(), std::make_move_iterator(chunk.summary->begin()),
                              std::make_move_iterator(chunk.summary->end()));
      continue;
    }
    // What the rows now hold for the chunk's probes, in order: the next run reads it from
    // the summary row, unless some probe's rows could not all be stored.
    std::vector<rules::Finding> stored;
    bool summarised = !chunk.pending.empty();
    for (std::vector<FileRuleProbe>& probes : chunk.slots) {
      for (FileRuleProbe& probe : probes) {
        if (probe.cached) {
          ++outcome.hits;
          if (summarised) stored.insert(stored.end(), probe.cached->begin(), probe.cached->end());
          outcome.findings.insert(outcome.findings.end(),
                                  std::make_move_iterator(probe.cached->begin()),
                                  std::make_move_iterator(probe.cached->end()));
          continue;
        }
        const auto text = read_text(walk.root, probe.path, options.size_cap);
        const auto id = walk.path_ids.find(probe.path);
        if (!text || id == walk.path_ids.end()) {
          TOLV_WARN(kTarget, "unreadable file skipped by per-file rules", {"path", probe.path});
          summarised = false;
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
            summarised = cache.put_findings(probe.keys[k], payloads[k].bytes) && summarised;
          if (summarised) {
            for (const auto& share : split.shares) stored.insert(stored.end(), share.begin(), share.end());
          }
        } else {
          summarised = false;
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
    if (summarised) {
      const EncodedFindings payload = encode_stored_findings(stored, walk.file_table);
      if (payload.lossless) cache.put_findings_quietly(chunk.summary_key, payload.bytes);
    }
  }
  for (std::size_t i = 0; i < counts.size(); ++i) {
    if (counts[i] != 0) outcome.subjects[std::string(count_ids[i])] += counts[i];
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
