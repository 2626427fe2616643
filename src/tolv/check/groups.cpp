/*
 * Turns repository rule groups into findings, reusing stored results where it can. run_repo_groups
 * hashes the walked files once, appends the process group and hands the list to run_rule_groups,
 * which takes the groups in order. For an admitted group it asks the side input, derives one key
 * per rule, then either decodes the stored rows or evaluates and tries to store the result. Keys,
 * rules and payloads are parallel arrays joined by index, so they must stay in the order of
 * group.rules. Hits, subject counts and timings collect in the caller's RunState.
 */
#include "tolv/check/groups.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "tolv/base/digest.hpp"
#include "tolv/check/repo.hpp"
#include "tolv/check/required.hpp"
#include "tolv/check/rule_shares.hpp"
#include "tolv/check/rules.hpp"
#include "tolv/check/store.hpp"
#include "tolv/log/event.hpp"
#include "tolv/platform/file_read.hpp"
#include "tolv/walk/paths.hpp"

namespace tolv::check {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "tolv_check::repo";

// One admitted rule is enough to run the whole group, because evaluation and caching work on
// groups; findings of its other rules are not filtered out here. A group with no rules is not
// admitted.
bool admitted(const RuleGroup& group, std::span<const std::string> selection) {
  for (const rules::RuleDef* rule : group.rules) {
    if (only_admits(selection, rule->family, rule->id)) return true;
  }
  return false;
}

// The decoded findings of every rule of the group, or nothing at the first rule without a
// row or with a payload that does not decode.
std::optional<std::vector<rules::Finding>> cached_group(const RuleGroup& group,
                                                        std::span<const std::string> keys,
                                                        const cache::ResultCache& cache,
                                                        text::FileTable& files) {
  // Findings gathered before a miss are dropped with this vector, so the caller sees either a
  // complete group or nothing and can evaluate without producing duplicates.
  std::vector<rules::Finding> out;
  for (std::size_t r = 0; r < group.rules.size(); ++r) {
    const auto payload = cache.get_repo_rule(keys[r], group.rules[r]->id);
    if (!payload) return std::nullopt;
    auto decoded = decode_group_findings(*payload, files);
    if (!decoded) return std::nullopt;
    // A hit returns findings in the order of group.rules, whereas a fresh evaluation keeps the
    // evaluator's own order. Callers must not rely on the order within a group.
    out.insert(out.end(), std::make_move_iterator(decoded->begin()),
               std::make_move_iterator(decoded->end()));
  }
  return out;
}

// Stores each rule's share of an evaluated result, unless some finding would not read
// back unchanged.
void store_group(const RuleGroup& group, std::span<const std::string> keys,
                 const std::vector<rules::Finding>& found, const text::FileTable& files,
                 cache::ResultCache& cache) {
  const auto failed = [](const rules::Finding& f) {
    return f.required && std::holds_alternative<rules::EvaluationFailed>(f.required->value());
  };
  // A single failed evaluation holds back the rows of the whole group, since a partial set of rows
  // would be a miss anyway. It is tested first and logged as a warning, while the refusals below
  // are logged at debug level.
  if (std::any_of(found.begin(), found.end(), failed)) {
    TOLV_WARN(kTarget, "evaluation failed; group result not cached", {"group", group.name});
    return;
  }
  std::vector<std::string_view> ids;
  ids.reserve(group.rules.size());
  for (const rules::RuleDef* rule : group.rules) ids.push_back(rule->id);
  // The ids are passed in group order, so shares[r] belongs to group.rules[r] and is later stored
  // under keys[r].
  const RuleShares split = split_by_rule(found, ids);
  // A required reason is not part of a payload: a cached copy would pass the gate.
  if (split.required) {
    TOLV_DEBUG(kTarget, "required finding; group result not cached", {"group", group.name});
    return;
  }
  std::vector<EncodedFindings> payloads;
  payloads.reserve(split.shares.size());
  // All shares are encoded before the first row is written. If the second of three payloads is not
  // lossless, the function leaves with no row touched, rather than with the first one already
  // replaced.
  for (std::size_t r = 0; r < split.shares.size(); ++r) {
    payloads.push_back(encode_stored_findings(split.shares[r], files));
    if (!payloads.back().lossless) {
      TOLV_DEBUG(kTarget, "group result not cached: a text is not UTF-8", {"group", group.name},
                 {"rule", group.rules[r]->id});
      return;
    }
  }
  for (std::size_t r = 0; r < group.rules.size(); ++r)
    cache.put_repo_rule(keys[r], group.rules[r]->id, payloads[r].bytes);
  for (const auto& [rule, count] : split.undeclared) {
    TOLV_WARN(kTarget, "finding of an undeclared rule is not cached", {"rule", rule},
              {"count", count}, {"group", group.name});
  }
}

}  // namespace

// Callable only on an expiring group, which it changes and moves out, so it can end a building
// chain. It replaces a subjects function set earlier.
RuleGroup RuleGroup::with_rule_ids(
    std::vector<std::string> ids,
    std::function<std::optional<std::uint64_t>(const WalkStageOutput&)> count) && {
  subjects = [ids = std::move(ids), count = std::move(count)](const WalkStageOutput& walk) {
    SubjectCounts out;
    // An empty count function is treated like an absent count and gives no pairs. A count of zero
    // is a real value: each id is then paired with 0.
    const auto n = count ? count(walk) : std::nullopt;
    if (!n) return out;
    out.reserve(ids.size());
    for (const std::string& id : ids) out.emplace_back(id, *n);
    return out;
  };
  return std::move(*this);
}

std::string repository_digest(std::span<const walk::WalkedFile> files) {
  // The bytes go to the hasher in large pieces: three small updates per file cost more
  // than the hashing itself.
  constexpr std::size_t kPiece = 64 * 1024;
  base::Blake3 hasher;
  std::string piece;
  // The room beyond kPiece takes the entry that crosses the threshold, so the buffer seldom has to
  // grow before it is flushed.
  piece.reserve(kPiece + 4096);
  for (const walk::WalkedFile& file : files) {
    piece += file.path;
    // The zero byte marks where the path ends and the digest has a fixed length, so neighbouring
    // entries cannot run into each other. Changing this layout changes the keys derived from it.
    piece.push_back('\0');
    piece.append(reinterpret_cast<const char*>(file.digest.bytes.data()), file.digest.bytes.size());
    // Where the pieces are cut does not affect the hash, so kPiece can be changed without
    // invalidating stored rows.
    if (piece.size() >= kPiece) {
      hasher.update(piece);
      piece.clear();
    }
  }
  // The suffix joins whatever is left in the buffer, so this last update is not empty even when no
  // file was walked.
  piece += "quorvel/model/1";
  hasher.update(piece);
  return base::to_hex(hasher.finalize());
}

std::string repo_rule_key(std::string_view repository_digest, std::uint32_t rule_version,
                          std::optional<std::string_view> side_input) {
  base::Blake3 hasher;
  hasher.update(repository_digest);
  // The bytes are taken out by shifts so that the key does not depend on the machine's byte order:
  // version 258 becomes 2, 1, 0, 0.
  const std::uint8_t le[4] = {
      static_cast<std::uint8_t>(rule_version), static_cast<std::uint8_t>(rule_version >> 8),
      static_cast<std::uint8_t>(rule_version >> 16), static_cast<std::uint8_t>(rule_version >> 24)};
  hasher.update(le, sizeof le);
  // The two parts before it have fixed lengths, so the side input needs no separator. An empty
  // side input adds no bytes and gives the same key as none.
  if (side_input) hasher.update(*side_input);
  return base::to_hex(hasher.finalize());
}

std::vector<std::pair<std::string, std::string>> unwalked_spawn_sources(
    const WalkStageOutput& walk, std::span<const std::string> spawners, std::uint64_t size_cap) {
  // The same traversal as the scan: regular `.rs` files under crates/<crate>/src/ of the
  // crates that are not spawners, directory links not followed.
  std::vector<std::pair<std::string, std::string>> out;
  const fs::path crates = walk.root / "crates";
  std::error_code ec;
  // The error_code overloads keep a missing crates directory from throwing: ec is set, the loop
  // does not start and the result is empty.
  fs::recursive_directory_iterator it(crates, fs::directory_options::skip_permission_denied, ec);
  for (fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    // symlink_status looks at the link itself, so a link to a source file is not regular and is
    // skipped. A failed query does not report a regular file either.
    if (it->symlink_status(sec).type() != fs::file_type::regular) continue;
    if (it->path().extension() != ".rs") continue;
    const fs::path relative = it->path().lexically_relative(crates);
    auto part = relative.begin();
    if (part == relative.end()) continue;
    const std::string crate = part->string();
    // For foo/src/lib.rs the second part is src and another part follows, so it passes.
    // foo/build.rs fails on the second part. The end test must come before the dereference.
    if (++part == relative.end() || *part != "src" || std::next(part) == relative.end()) continue;
    if (std::find(spawners.begin(), spawners.end(), crate) != spawners.end()) continue;
    // The path must have the same text form as the keys of path_digests, or walked files would not
    // be recognised and would be listed here too.
    std::string path =
        walk::walked_path_text(it->path().lexically_relative(walk.root).generic_string());
    // Walked files already count through the repository digest.
    if (walk.path_digests.contains(path)) continue;
    auto read = platform::read_file_bounded(it->path(), size_cap);
    // The two marker texts cannot equal a hex digest, so a file that becomes readable or drops
    // under the cap changes its entry.
    std::string digest = !read              ? std::string("unreadable")
                         : read->over_limit ? "size:" + std::to_string(read->size)
                                            : base::to_hex(base::blake3(read->bytes));
    out.emplace_back(std::move(path), std::move(digest));
  }
  // Directory iteration has no defined order, so without sorting the same tree could give
  // different side inputs and needless misses.
  std::sort(out.begin(), out.end());
  return out;
}

RuleGroup proc001_group(std::vector<std::string> process_spawners, std::uint64_t size_cap) {
  RuleGroup group;
  group.name = "repo:process";
  group.rules = {&kProc001};
  // Copies the list, because the side input below still needs it; the later capture may move it.
  group.evaluate = [spawners = process_spawners, size_cap](const WalkStageOutput& walk,
                                                           text::FileTable& files) {
    return check_proc001(walk.root, spawners, files, size_cap);
  };
  group.subjects = [](const WalkStageOutput&) { return SubjectCounts{}; };
  // With no spawners the side input stays unset and the rule uses the plain key.
  if (!process_spawners.empty()) {
    group.side_input = [spawners = std::move(process_spawners),
                        size_cap](const WalkStageOutput& walk) {
      base::Blake3 hasher;
      hasher.update_framed("tolv-check/repo:process/1");
      // The counts fix where the spawner list ends and the sources begin. The order of the
      // spawners enters the hash too, so reordering the configured list causes a miss.
      hasher.update_u64_le(spawners.size());
      for (const std::string& s : spawners) hasher.update_framed(s);
      const auto sources = unwalked_spawn_sources(walk, spawners, size_cap);
      hasher.update_u64_le(sources.size());
      for (const auto& [path, digest] : sources) {
        hasher.update_framed(path);
        hasher.update_framed(digest);
      }
      return base::to_hex(hasher.finalize());
    };
  }
  return group;
}

std::vector<rules::Finding> run_rule_groups(std::span<const RuleGroup> groups,
                                            std::string_view repository_digest,
                                            const WalkStageOutput& walk, text::FileTable& files,
                                            cache::ResultCache& cache,
                                            std::span<const std::string> selection,
                                            RunState& state) {
  std::vector<rules::Finding> out;
  for (const RuleGroup& group : groups) {
    if (!admitted(group, selection)) {
      TOLV_DEBUG(kTarget, "repo group skipped by --only", {"group", group.name});
      continue;
    }
    // The clock starts before the side input, so the recorded time includes reading the unwalked
    // sources even on a hit.
    const auto started = std::chrono::steady_clock::now();
    std::optional<std::string> side;
    if (group.side_input) side = group.side_input(walk);
    std::vector<std::string> keys;
    keys.reserve(group.rules.size());
    for (const rules::RuleDef* rule : group.rules)
      keys.push_back(repo_rule_key(repository_digest, rule->rule_version, side));

    if (auto hit = cached_group(group, keys, cache, files)) {
      ++state.stats.group_cache_hits;
      TOLV_DEBUG(kTarget, "repo group cache hit", {"group", group.name}, {"findings", hit->size()});
      out.insert(out.end(), std::make_move_iterator(hit->begin()),
                 std::make_move_iterator(hit->end()));
    } else {
      // A group without an evaluate function counts as having no findings, and that empty result
      // goes through the same storing step.
      std::vector<rules::Finding> found =
          group.evaluate ? group.evaluate(walk, files) : std::vector<rules::Finding>{};
      // Storing and logging must come before the findings are moved into the result below.
      store_group(group, keys, found, files, cache);
      TOLV_DEBUG(kTarget, "repo group computed", {"group", group.name}, {"findings", found.size()});
      out.insert(out.end(), std::make_move_iterator(found.begin()),
                 std::make_move_iterator(found.end()));
    }

    // Runs after hits as well as evaluations, so the counts do not depend on the state of the
    // cache.
    if (group.subjects) {
      for (const auto& [rule, count] : group.subjects(walk)) {
        TOLV_DEBUG(kTarget, "subjects examined", {"rule", rule}, {"subjects", count},
                   {"group", group.name});
        // Assignment, not addition: if two groups report the same rule id, the later group's count
        // stands.
        state.subjects_examined[rule] = count;
      }
    }
    state.timings.record(group.name, std::chrono::steady_clock::now() - started, true);
  }
  return out;
}

std::vector<rules::Finding> run_repo_groups(const WalkStageOutput& walk, text::FileTable& files,
                                            cache::ResultCache& cache,
                                            std::span<const std::string> selection, RunState& state,
                                            const CheckConfig& check,
                                            std::vector<RuleGroup> product_groups) {
  const std::string digest = repository_digest(walk.files);
  product_groups.push_back(proc001_group(check.process_spawners, check.size_cap));
  return run_rule_groups(product_groups, digest, walk, files, cache, selection, state);
}

}  // namespace tolv::check
