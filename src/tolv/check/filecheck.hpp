// tolv-check: the per-file stage, per-file rules over every walked file with a findings
// cache.
//
// Each result of one declared rule on one file is a row of the cache's findings table,
// keyed by the file's content digest, the rule id and version, and a digest of the path
// and the rule's side input (settings the rule reads, for instance). Keys are built and
// rows read on the shared worker pool; evaluation, stores and counting run on the
// calling thread, one probe at a time in walk order, so the outcome never depends on
// thread timing. A probe is a hit only when every declared rule's row is present and
// decodes; otherwise the rule is evaluated once and every declared rule's row rewritten.
// Results that cannot come back unchanged from the cache (findings carrying a required
// reason, texts that are not UTF-8) are reported and not stored. With no per-file rules
// the stage reads no file and touches no cache row.
//
// The walked paths are split into chunks whose ends depend only on the paths. Once every
// probe of a chunk has its rows, one summary row keyed by everything those rows' keys
// hold keeps what they hold; a later run whose chunk builds the same keys reads that one
// row instead of one per probe and rule. Any other key (a changed file, side input, rule
// version or engine) misses the summary, and the rows are read as above.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tolv/cache/cache.hpp"
#include "tolv/check/config.hpp"
#include "tolv/check/core.hpp"
#include "tolv/check/run_state.hpp"
#include "tolv/rules/finding.hpp"
#include "tolv/rules/registry.hpp"
#include "tolv/walk/walk.hpp"

namespace tolv::check {

// What a product hands its per-file rules besides the walk: derive from it and downcast
// in the rule.
struct RunInputs {
  virtual ~RunInputs() = default;
};

// Read-only data every operation of a per-file rule receives.
struct FileCheckContext {
  std::filesystem::path root;
  const WalkStageOutput* walk = nullptr;
  const RunInputs* inputs = nullptr;  // may be null
  // The declared rules of all per-file rules of the run, each id once, in first-declared
  // order.
  std::vector<const rules::RuleDef*> declared_rules;
};

// One per-file rule object. It is shared by the worker threads of the run: every
// operation but `evaluate` is called from several threads at once.
class PerFileRule {
 public:
  virtual ~PerFileRule() = default;

  // The rules this object reports findings for, in a fixed order.
  virtual std::vector<const rules::RuleDef*> declared_rules() const = 0;
  // Whether the object examines the file at all.
  virtual bool applies_to(const FileCheckContext& ctx, std::string_view path) const = 0;
  // Whether one declared rule examines the file (the file is then one of its subjects).
  virtual bool rule_applies(const FileCheckContext& ctx, const rules::RuleDef& rule,
                            std::string_view path) const = 0;
  // What, besides the file's content, determines `rule`'s result for the file.
  virtual std::string side_input(const FileCheckContext& ctx, const rules::RuleDef& rule,
                                 std::string_view path, std::string_view text) const = 0;
  // Whether `side_input` of `rule` reads the file's text.
  virtual bool needs_text(const rules::RuleDef& rule) const = 0;
  // The findings for one file; spans name ids of the run's `FileTable`.
  virtual std::vector<rules::Finding> evaluate(const FileCheckContext& ctx, text::FileId file,
                                               std::string_view path,
                                               std::string_view text) const = 0;
};

// One walked file and one per-file rule that applies to it.
struct FileRuleProbe {
  std::string path;
  std::string digest;
  std::vector<cache::FindingsKey> keys;  // one per declared rule, in declaration order
  std::vector<std::string> subjects;     // ids of the declared rules that examine the file
  std::optional<std::vector<rules::Finding>> cached;  // present when every key hit and decoded
  std::size_t rule_index = 0;
};

struct FileRulesOutcome {
  std::vector<rules::Finding> findings;
  std::map<std::string, std::uint64_t> subjects;
  std::uint64_t hits = 0;
};

struct FileCheckOptions {
  const RunInputs* inputs = nullptr;
  // A file read for a rule that holds more bytes than this counts as unreadable.
  std::uint64_t size_cap = walk::kDefaultSizeCap;
};

// BLAKE3 over the path, one zero byte and the side input; 64 lower-case hex digits.
std::string hash_side_input(std::string_view path, std::string_view side_input);

// One key per declared rule of `rule`, in declaration order.
std::vector<cache::FindingsKey> findings_keys_for_file(
    const FileCheckContext& ctx, const PerFileRule& rule,
    std::span<const rules::RuleDef* const> declared, std::string_view path, std::string_view digest,
    std::string_view text);

// The concatenated cached findings of `keys`, or nothing at the first key without a row
// or with a payload that does not decode. Span paths resolve through the walk's table.
std::optional<std::vector<rules::Finding>> load_cached_findings(
    const cache::ResultCache& cache, std::span<const cache::FindingsKey> keys,
    const text::FileTable& files);

// Runs `rules` over `paths` (the walked paths in walk order). The caller keeps only the
// rules with a declared rule the selection admits, adds the findings to the run, the
// subjects to the run's subjects examined and the hits to `RunStats::file_cache_hits`.
FileRulesOutcome run_file_checks(const WalkStageOutput& walk, cache::ResultCache& cache,
                                 std::span<const PerFileRule* const> rules,
                                 std::span<const std::string> paths,
                                 const FileCheckOptions& options = {});

// The per-file step of a run: keeps the rules with a declared rule the selection admits,
// runs them over every walked path under the budgeted timing "file-rules", adds their
// subjects to the run's and stores the hits as `RunStats::file_cache_hits`. Returns the
// findings.
std::vector<rules::Finding> run_file_rules_stage(const WalkStageOutput& walk,
                                                 cache::ResultCache& cache,
                                                 std::span<const PerFileRule* const> rules,
                                                 std::span<const std::string> selection,
                                                 const CheckConfig& check, RunState& state,
                                                 const RunInputs* inputs = nullptr);

}  // namespace tolv::check
