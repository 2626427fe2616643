// tolv-check: repository rule groups and their result cache.
//
// A repository rule examines the repository as a whole. Rules are evaluated in named
// groups; each rule's share of a group's result is one repo_rule row, keyed by a digest
// of every walked file (path and content), the rule's version and, when the group has
// one, a side input that covers what the group reads besides the walked files. A group
// is a hit only when every rule's row is present and decodes; then nothing is evaluated.
// Otherwise the group is evaluated and every rule's row rewritten, unless a finding
// carries a required reason or a text would not read back unchanged: such a result is
// reported and not stored, so the next run evaluates again. Every group that is not
// skipped by the selection records its subjects and a budgeted timing under its name.
// Events go to `tolv_check::repo`.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tolv/cache/cache.hpp"
#include "tolv/check/config.hpp"
#include "tolv/check/core.hpp"
#include "tolv/check/run_state.hpp"
#include "tolv/rules/finding.hpp"
#include "tolv/rules/registry.hpp"
#include "tolv/walk/walk.hpp"

namespace tolv::check {

using SubjectCounts = std::vector<std::pair<std::string, std::uint64_t>>;

struct RuleGroup {
  std::string name;
  std::vector<const rules::RuleDef*> rules;
  std::function<std::vector<rules::Finding>(const WalkStageOutput& walk, text::FileTable& files)>
      evaluate;
  std::function<SubjectCounts(const WalkStageOutput& walk)> subjects;
  // Text mixed into every rule key of the group (after the version); none keeps the plain
  // key. Asked once per run, only when the group is not skipped.
  std::function<std::string(const WalkStageOutput& walk)> side_input;

  // The group with a subjects function that pairs each of `ids` with the count `count`
  // gives, and gives no pairs while that count is absent.
  RuleGroup with_rule_ids(
      std::vector<std::string> ids,
      std::function<std::optional<std::uint64_t>(const WalkStageOutput&)> count) &&;
};

// BLAKE3 over each walked file's path, a zero byte and its 32 digest bytes, in walk
// order, then "quorvel/model/1"; 64 lower-case hex digits.
std::string repository_digest(std::span<const walk::WalkedFile> files);

// BLAKE3 over the 64 digits of the repository digest, the rule version as 4
// little-endian bytes and the side input when there is one; 64 lower-case hex digits.
std::string repo_rule_key(std::string_view repository_digest, std::uint32_t rule_version,
                          std::optional<std::string_view> side_input = std::nullopt);

// "repo:process": PROC001 over the `[check]` spawner list. Its side input, present when
// the list is not empty, digests the list and every scanned source outside the walk
// (path and content), so an edit the walk does not see still makes the group miss.
RuleGroup proc001_group(std::vector<std::string> process_spawners, std::uint64_t size_cap);

// The Rust sources the PROC001 scan reads that the walk did not list (ignored or
// excluded), each with its walked path text and the digest of its bytes; a source over
// `size_cap` (which the scan skips) carries its size instead of a digest.
std::vector<std::pair<std::string, std::string>> unwalked_spawn_sources(
    const WalkStageOutput& walk, std::span<const std::string> spawners, std::uint64_t size_cap);

// Evaluates `product_groups` and then "repo:process" in order, each from the cache when it
// can, and returns their findings group by group. Timings, subjects and group hits go to
// `state`.
std::vector<rules::Finding> run_repo_groups(const WalkStageOutput& walk, text::FileTable& files,
                                            cache::ResultCache& cache,
                                            std::span<const std::string> selection, RunState& state,
                                            const CheckConfig& check,
                                            std::vector<RuleGroup> product_groups);

// The same over exactly `groups`, with the repository digest already computed.
std::vector<rules::Finding> run_rule_groups(std::span<const RuleGroup> groups,
                                            std::string_view repository_digest,
                                            const WalkStageOutput& walk, text::FileTable& files,
                                            cache::ResultCache& cache,
                                            std::span<const std::string> selection,
                                            RunState& state);

}  // namespace tolv::check
