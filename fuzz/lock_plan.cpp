// fuzz-link: tolv-lock
// fuzz-seeds: *.lock
//
// Acknowledging on a decoded lock: a plan built from the lock's own entries (some with
// new digests) is applied after a rename of the first symbol. The input lock never
// changes, the new lock renders and reads back equal, a migrated lock is current, the
// rename leaves no self loop, and replaying the same acknowledgement on the new text
// gives that text back unchanged.
#include <algorithm>
#include <cstdint>
#include <string>

#include "fuzz/fuzz.hpp"
#include "tolv/lock/plan.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tolv::lock;
  if (size > 256 * 1024) return 0;
  auto loaded = parse_lock(fuzz::as_text(data, size), "quorvel.lock");
  if (!loaded) return 0;
  const std::uint8_t seed = size > 0 ? data[size - 1] : 0;

  AckRequest request;
  request.options = AckOptions{"fuzz <fuzz@example.invalid>", "2026-01-01T00:00:00Z", "fuzzed", (seed & 1) != 0};
  std::size_t i = 0;
  for (const auto& [symref, entry] : loaded->symbols) {
    if ((seed >> (i % 7)) & 2) continue;
    PlannedSymbol& planned = request.plan.symbols[symref];
    planned = PlannedSymbol{entry.sig, entry.body, entry.doc, entry.attr, entry.contract, entry.targets,
                            entry.identity};
    if (i++ % 3 == 0) planned.body += "x";
    if (i % 4 == 0) request.names.push_back(symref);
  }
  for (const auto& [key, entry] : loaded->flows) {
    request.plan.flows[key] = PlannedFlow{entry.producer, entry.consumer};
    request.names.push_back(key);
  }
  request.names.push_back("not in the plan");

  LockFile lock = *loaded;
  if (!lock.symbols.empty() && (seed & 4) != 0) {
    const std::string from = lock.symbols.begin()->first;
    request.rename = AckRename{from, from + ".moved", "fuzzed"};
    if (!rekey_lock_entry(lock, from, from + ".moved")) return 0;
    record_rename(lock, from, from + ".moved", request.options.actor, request.options.at, "fuzzed");
    for (const auto& [old_anchor, new_anchor] : lock.renamed) FUZZ_CHECK(old_anchor != new_anchor);
  }

  const LockFile before = lock;
  auto outcome = apply_ack_plan(lock, request.plan, request.names, request.options);
  FUZZ_CHECK(lock == before);
  if (!outcome) {
    FUZZ_CHECK(!outcome.error().display().empty());
    return 0;
  }
  FUZZ_CHECK(std::is_sorted(outcome->acked.begin(), outcome->acked.end()));
  FUZZ_CHECK(std::adjacent_find(outcome->acked.begin(), outcome->acked.end()) == outcome->acked.end());
  FUZZ_CHECK(std::is_sorted(outcome->dropped.begin(), outcome->dropped.end()));
  if (outcome->migrated) FUZZ_CHECK(lock_staleness(outcome->lock).empty());
  if (outcome->lock.version != 2) return 0;  // a version-1 lock passed through untouched

  auto text = render_lock(outcome->lock);
  if (!text) return 0;  // ill-formed UTF-8 read from the input cannot be written
  auto again = parse_lock(*text, "quorvel.lock");
  FUZZ_CHECK(again.has_value() && *again == outcome->lock);
  if (!request.rename && outcome->lock.digest_scheme == 2) {
    auto replayed = replay_ack(*text, request, "quorvel.lock");
    FUZZ_CHECK(replayed.has_value() && *replayed == *text);
  }
  return 0;
}
