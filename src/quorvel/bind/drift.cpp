/*
 * Judges the acks recorded in a lock against the live symbols and gives findings with subject
 * counts. `evaluate_lock_rules` runs one `LockRules`, which stops early on stale entries, then
 * pairs symbol entries with live symbols, compares the facets of those found, looks for the Body
 * of those gone elsewhere, and last compares the two ends of flows. Ends and shapes that cannot be
 * compared become `DriftUnresolved`, which is reported as unresolved and not as drift. The pairing
 * pass has to finish before the first gone entry is judged, since the rename index reads what that
 * pass collects.
 */
#include "quorvel/bind/drift.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <initializer_list>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "tolv/lock/render.hpp"
#include "tolv/symbols/symref.hpp"
#include "tolv/log/event.hpp"
#include "tolv/log/utf8.hpp"
#include "tolv/walk/lang_tag.hpp"

namespace quorvel::bind {
namespace {

constexpr std::string_view kTarget = "quorvel_bind::drift";

// Rank 4 marks a placeholder row here. When no identity can be chosen, such a row turns the reason
// from `MayOnlyOwner` into `UnseenRemainder`.
bool any_placeholder(std::span<const BindingRow* const> rows) {
  return std::any_of(rows.begin(), rows.end(), [](const BindingRow* row) { return row->rank == 4; });
}

// Why a live symbol's Contract facet cannot be trusted, or nothing when it can.
std::optional<UnresolvedReason> inexact_reason(const LiveSymbol& symbol) {
  // Fidelity is tested first, so a symbol below 2 that also holds an inexact facet is reported as
  // `Fidelity`.
  if (symbol.fidelity < 2) return UnresolvedReason::Fidelity;
  if (symbol.inexact != 0) return UnresolvedReason::UnseenRemainder;
  return std::nullopt;
}

// Gives the state of one flow end: not bound without rows, unresolved when no single exact symbol
// can be named, else bound with its Contract digest as text. The bound state points into `live`,
// so `live` must outlive it.
FlowEndState end_state_of(std::span<const BindingRow* const> rows, const LiveSymbols& live, BindingRole role,
                          const std::optional<std::string>& recorded) {
  if (rows.empty()) return EndNotBound{};
  const std::string word(role_word(role));
  const std::vector<std::string> candidates = must_identities_of_rows(rows);
  std::optional<std::string> chosen;
  if (recorded) {
    // Both sides go through `live_identity` before the comparison, so a recorded `::` form of a
    // Markdown identity still matches a candidate in the `#` form.
    const std::string wanted = live_identity(*recorded);
    for (const std::string& candidate : candidates) {
      std::string identity = live_identity(candidate);
      if (identity == wanted) {
        chosen = std::move(identity);
        break;
      }
    }
  }
  // A sole candidate is taken even when it is not the recorded one, so an end that moved to
  // another symbol is still compared by digest. With two or more candidates and no match there is
  // no ground to pick one, and the end stays unresolved.
  if (!chosen && candidates.size() == 1) chosen = live_identity(candidates.front());
  if (!chosen && candidates.size() > 1) {
    return DriftUnresolved{"the " + word + " end binds " + std::to_string(candidates.size()) +
                               " identities and not the acked one",
                           UnresolvedReason::MayOnlyOwner};
  }
  // Reached without a choice only when `candidates` is empty, as one candidate is chosen above and
  // several have already returned.
  if (!chosen) {
    return DriftUnresolved{"the " + word + " end binds only May rows or hidden units",
                           any_placeholder(rows) ? UnresolvedReason::UnseenRemainder : UnresolvedReason::MayOnlyOwner};
  }
  const auto found = live.symbols.find(*chosen);
  if (found == live.symbols.end()) {
    return DriftUnresolved{"the " + word + " end " + *chosen + " has no facet digests (no unit of an adapter)",
                           UnresolvedReason::Fidelity};
  }
  if (const std::optional<UnresolvedReason> reason = inexact_reason(found->second)) {
    return DriftUnresolved{"the " + word + " end " + *chosen + ": its Contract facet is not Exact", *reason};
  }
  return EndBound{std::move(*chosen), digest_text(found->second.contract), &found->second};
}

// Like `end_state_of`, but with no recorded identity to choose by, so exactly one Must identity is
// needed. Two identities give `MayOnlyOwner`; none gives `UnseenRemainder` if a placeholder row is
// present and `MayOnlyOwner` if not.
ContractShapeState shape_state_of(std::span<const BindingRow* const> rows, const LiveSymbols& live,
                                  std::string_view contract) {
  if (rows.empty()) return NoShapeRow{};
  const std::vector<std::string> identities = must_identities_of_rows(rows);
  if (identities.size() != 1) {
    const bool hidden = identities.empty() && any_placeholder(rows);
    return DriftUnresolved{std::string(contract) + " has " + std::to_string(identities.size()) +
                               " Must shape identities, need one",
                           hidden ? UnresolvedReason::UnseenRemainder : UnresolvedReason::MayOnlyOwner};
  }
  const std::string identity = live_identity(identities.front());
  const auto found = live.symbols.find(identity);
  if (found == live.symbols.end()) {
    return DriftUnresolved{"the shape " + identity + " of " + std::string(contract) + " has no facet digests",
                           UnresolvedReason::Fidelity};
  }
  if (const std::optional<UnresolvedReason> reason = inexact_reason(found->second)) {
    return DriftUnresolved{
        "the shape " + identity + " of " + std::string(contract) + ": its Contract facet is not Exact", *reason};
  }
  return ShapeDigest{digest_text(found->second.contract)};
}


constexpr std::string_view kLockName = "quorvel.lock";

// Findings about the lock as a whole, or about entries with no live place to point at, are located
// at the lock's name with a zero range.
const BindLocation kLockLocation{std::string(kLockName), 0, 0};


// Two lower-case hex digits for each of the `n` bytes at `bytes`.
void write_hex(const std::uint8_t* bytes, std::size_t n, char* out) {
  constexpr char kDigits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < n; ++i) {
    // The high half of the byte comes first, so 0x4f gives "4f". `out` needs room for 2 * `n`
    // characters and gets no terminator.
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0xF];
  }
}

// The parts joined, in one allocation.
std::string concat(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (const std::string_view part : parts) size += part.size();
  std::string out;
  out.reserve(size);
  for (const std::string_view part : parts) out += part;
  return out;
}

// A hash of a digest text that reads it eight bytes at a time. The rename index hashes
// the Body of every live symbol, and the byte-wise string hash made that its main cost.
// Not noexcept, so the map keeps each key's hash beside it and a probe compares hashes
// before texts.
struct DigestHash {
  std::size_t operator()(std::string_view text) const {
    // The length goes into the seed because the tail below is padded with zero bits: "a" and "a"
    // followed by a zero byte have the same tail and differ only here.
    std::uint64_t h = 0x9e3779b97f4a7c15ull ^ text.size();
    std::size_t at = 0;
    for (; at + 8 <= text.size(); at += 8) {
      std::uint64_t word = 0;
      // `memcpy` reads the word without needing alignment. The value follows the machine's byte
      // order, so these hashes hold only inside one process and must not be stored.
      std::memcpy(&word, text.data() + at, 8);
      h = (h ^ word) * 0xbf58476d1ce4e5b9ull;
      h ^= h >> 31;
    }
    std::uint64_t tail = 0;
    for (std::size_t k = 0; at + k < text.size(); ++k) {
      tail |= std::uint64_t{static_cast<unsigned char>(text[at + k])} << (8 * k);
    }
    h = (h ^ tail) * 0x94d049bb133111ebull;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};

// A filter over digest texts by their first eight bytes and length: a text whose bit is
// clear is none of the added ones. Testing it costs one load of the text's first bytes,
// so the rename index passes over most live Bodies without hashing them.
class DigestFilter {
 public:
  // Sized for `n` texts, about one bit in sixteen set.
  explicit DigestFilter(std::size_t n) : shift_(64 - std::max(12, static_cast<int>(std::bit_width(n)) + 4)) {
    bits_.assign((std::size_t{1} << (64 - shift_)) / 64, 0);
  }
  void add(std::string_view text) {
    const std::size_t at = position(text);
    bits_[at / 64] |= std::uint64_t{1} << (at % 64);
  }
  // A true result is only a hint: digests that share their first eight characters and length
  // always collide, and others may. The caller must still look the whole text up in `by_body_`.
  bool may_hold(std::string_view text) const {
    const std::size_t at = position(text);
    return (bits_[at / 64] >> (at % 64)) & 1;
  }

 private:
  // Both `add` and `may_hold` go through here, so an added text always finds its own bit. Nothing
  // past the eighth byte is read, which lets `build_rename_index` test a buffer whose rest is not
  // written yet.
  std::size_t position(std::string_view text) const {
    std::uint64_t word = 0;
    if (text.size() >= 8) {
      std::memcpy(&word, text.data(), 8);
    } else {
      // A shorter text cannot fill the word by `memcpy` without reading past its end, so its bytes
      // are placed one by one over zeros.
      for (std::size_t k = 0; k < text.size(); ++k) {
        word |= std::uint64_t{static_cast<unsigned char>(text[k])} << (8 * k);
      }
    }
    // The shift keeps the top bits of the product, where the multiplication mixes best, and bounds
    // the result by the table size: with 14 index bits `shift_` is 50 and the position stays below
    // 16384.
    return static_cast<std::size_t>(((word ^ text.size()) * 0x9e3779b97f4a7c15ull) >> shift_);
  }
  int shift_;
  std::vector<std::uint64_t> bits_;
};

// One evaluation of the lock rules. It keeps references to its inputs, and its sets and maps hold
// views and pointers into `lock_` and `live_`, so those must stay alive and unchanged until `run`
// returns.
class LockRules {
 public:
  LockRules(const CodeFold& fold, const LiveSymbols& live, const std::vector<BindingRow>& rows,
            const tolv::lock::LockFile& lock, const std::map<std::string, EntityContract>& contracts,
            std::uint64_t rename_min_tokens)
      : fold_(fold), live_(live), rows_(rows), lock_(lock), contracts_(contracts), min_tokens_(rename_min_tokens) {}

  // Callable on an rvalue only, because it moves `out_` away and leaves the index filled; a second
  // run would start from used state.
  RuleResults run() && {
    count_subjects(out_.subjects, "SYS008", lock_.symbols.size());
    // A count of 0 still creates the rule's entry, so a rule that applied but judged nothing is
    // told apart from one that had nothing in the lock to look at.
    if (!lock_.flows.empty()) count_subjects(out_.subjects, "SYS006", 0);
    if (!lock_.symbols.empty() || !lock_.flows.empty()) count_subjects(out_.subjects, "SYS007", 0);
    // Staleness is settled before any digest is compared. With stale entries the run ends here
    // with one SYS007 subject and one error for each, and neither symbols nor flows are evaluated.
    const std::vector<tolv::lock::StaleEntry> stale = tolv::lock::lock_staleness(lock_);
    if (!stale.empty()) {
      // Digests of another scheme cannot be compared: every entry needs re-attestation.
      for (const tolv::lock::StaleEntry& entry : stale) {
        count_subjects(out_.subjects, "SYS007", 1);
        rule_fires(out_.findings, "SYS007", Severity::Error,
                   "kind scheme: " + entry.key + " " + tolv::lock::describe_staleness(entry), entry.key,
                   kLockLocation);
      }
      return std::move(out_);
    }
    // Each entry is one subject of SYS007, whatever it gives.
    if (!lock_.symbols.empty()) count_subjects(out_.subjects, "SYS007", lock_.symbols.size());
    // Each entry's live symbol, or none when its identity is gone. Only a Body that a gone
    // entry was acked with can pair in a rename, so those Bodies are the index's groups.
    std::vector<const LiveEntry*> found_live;
    // Filled in the lock's iteration order, one slot per entry with null for a gone one. The two
    // later loops walk `lock_.symbols` in the same order and rely on the positions matching.
    found_live.reserve(lock_.symbols.size());
    std::size_t gone_count = 0;
    for (const auto& held : lock_.symbols) {
      const LiveEntry* found = live_of_lock_entry(live_, lock_, held.first);
      found_live.push_back(found);
      gone_count += found == nullptr ? 1 : 0;
      // A different key means the entry was found through its older text. The live identity is
      // remembered here because `is_acked` could not find it in the lock, and the symbol would
      // otherwise pass as an unacked rename candidate.
      if (found != nullptr && found->first != held.first) migrated_.insert(found->first);
    }
    if (gone_count > 0) {
      // Each gone entry gives one finding.
      out_.findings.reserve(gone_count + 1);
      by_body_.reserve(gone_count);
      body_filter_.emplace(gone_count);
      std::size_t at = 0;
      for (const auto& [identity, entry] : lock_.symbols) {
        // The index advances inside the condition, so it stays in step on the `continue` path too.
        if (found_live[at++] != nullptr) continue;
        // Gone entries acked with the same Body share one group, and the filter is told of that
        // Body once. The groups start empty; `build_rename_index` links the live candidates in.
        if (by_body_.try_emplace(entry.body).second) body_filter_->add(entry.body);
      }
    }
    std::size_t i = 0;
    for (const auto& [identity, entry] : lock_.symbols) {
      const LiveEntry* found = found_live[i++];
      if (found == nullptr) {
        gone(identity, entry);
      } else {
        // An entry under the text a unit had before is reported under its identity now.
        symbol_entry(found->first, entry, found->second);
      }
    }
    // `gone` fills `may_hide_`, so this has to wait until every symbol entry is judged. It gives
    // one SYS008 finding for all of them, beside the SYS007 finding each already has.
    if (!may_hide_.empty()) {
      rule_unresolved(out_.findings, "SYS008", UnresolvedReason::UnseenRemainder,
                      std::to_string(may_hide_.size()) +
                          " gone identities may have been renamed into units that hide their Body",
                      kLockName, kLockLocation);
    }
    for (const auto& [key, entry] : lock_.flows) flow_entry(key, entry);
    TOLV_INFO(kTarget, "lock rules evaluated", {"entries", static_cast<std::uint64_t>(lock_.symbols.size())},
              {"flows", static_cast<std::uint64_t>(lock_.flows.size())});
    return std::move(out_);
  }

 private:
  void symbol_entry(std::string_view identity, const tolv::lock::SymbolEntry& entry, const LiveSymbol& now) {
    const BindLocation at{live_.path_of(now), now.start, now.end};
    // Digests of an inexact symbol say nothing reliable about change, so this test comes before
    // the facet comparison and ends the entry as unresolved.
    if (const std::optional<UnresolvedReason> reason = inexact_reason(now)) {
      const char* why = *reason == UnresolvedReason::Fidelity ? "language fidelity below F2" : "a facet holds a parse hole";
      rule_unresolved(out_.findings, "SYS007", *reason,
                      concat({identity, " is acked but its facets are not Exact now (", why, "); the ack cannot be compared"}),
                      identity, at);
      return;
    }
    const std::vector<std::string> changed = changed_facets(entry, now);
    if (changed.empty()) return;
    // The string made by `joined` is a temporary that `concat` sees as a view; it lives to the end
    // of the full statement, so the message is built before it goes.
    rule_fires(out_.findings, "SYS007", Severity::Error,
               concat({"kind facet: ", identity, " changed since ack (", joined(changed, ", "), ") by ",
                       entry.acked_by, " at ", entry.acked_at}),
               identity, at);
  }

  // Judges an entry whose identity is no longer live, and gives exactly one finding. A live symbol
  // with the same Body makes an advisory SYS008; failing that, a file of the same extension that
  // hides units makes SYS007 unresolved; only when neither explains the loss is it a SYS007 error.
  void gone(const std::string& identity, const tolv::lock::SymbolEntry& entry) {
    build_rename_index();
    const std::string_view extension = identity_extension(identity);
    std::vector<const tolv::base::SharedText*>& candidates = candidates_;
    // The vector is a member reused across gone entries, so the pointers of the previous one must
    // be dropped first.
    candidates.clear();
    std::size_t length = 0;
    if (const auto group = by_body_.find(entry.body); group != by_body_.end()) {
      for (std::size_t at = group->second.first; at != kNone; at = entries_[at].next) {
        BodyEntry& candidate = entries_[at];
        if (!is_rename_candidate(extension, candidate)) continue;
        candidates.push_back(candidate.identity);
        // The 2 stands for the ", " separator. It is counted for the first candidate as well, so
        // the reserved size is slightly above what the message needs.
        length += candidate.identity->size() + 2;
      }
    }
    if (!candidates.empty()) {
      constexpr std::string_view kAppears = " is gone and its Body now appears at ";
      constexpr std::string_view kRun = "; if it is a rename run `quorvel ack --rename ";
      std::string message;
      message.reserve(length + 2 * identity.size() + candidates.front()->size() + kAppears.size() + kRun.size() + 2);
      message += identity;
      message += kAppears;
      for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (i > 0) message += ", ";
        message += *candidates[i];
      }
      message += kRun;
      message += identity;
      message += ' ';
      // The suggested command names the first candidate in index order even when several are
      // listed.
      message += *candidates.front();
      message += '`';
      rule_fires(out_.findings, "SYS008", Severity::Advisory, std::move(message), identity, kLockLocation);
      return;
    }
    // The file extension stands in for the language: a gone `a.rs` identity is excused only by an
    // `rs` file that is unreadable or holds an unacked symbol with a Body hole.
    if (hiding_extensions_.contains(extension)) {
      rule_unresolved(out_.findings, "SYS007", UnresolvedReason::UnseenRemainder,
                      identity + " is gone but a same-language file hides units that could hold it", identity,
                      kLockLocation);
      may_hide_.insert(identity);
      return;
    }
    rule_fires(out_.findings, "SYS007", Severity::Error,
               concat({"kind gone: ", identity, " was acked by ", entry.acked_by, " at ", entry.acked_at,
                       " and no longer exists"}),
               identity, kLockLocation);
  }

  // A live symbol that a gone identity may have been renamed into, with what the rename
  // test learns of it, kept so that a candidate shared by many gone identities pays once.
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  // `extension` and `tokens` are empty until `is_rename_candidate` first needs them. `next` is an
  // index and not a pointer because `entries_` may reallocate while the index is being built.
  struct BodyEntry {
    const tolv::base::SharedText* identity;
    const LiveSymbol* symbol;
    std::optional<std::string_view> extension{};
    std::optional<std::uint64_t> tokens{};
    std::size_t next = kNone;  // the group's next entry in `entries_`
  };

  // The candidates under one Body, a list through `entries_` in identity order.
  struct BodyGroup {
    std::size_t first = kNone;
    std::size_t last = kNone;
  };

  // On the first gone identity: the unacked live symbols with an Exact Body whose Body a
  // gone entry was acked with, in identity order under that Body, and the extensions of
  // the files that may hide a unit. Whether a symbol is acked is asked only of those few,
  // so the walk over the live symbols reads little more than their Bodies.
  void build_rename_index() {
    if (indexed_) return;
    indexed_ = true;
    // No symbol of an unreadable file can be seen, so its extension counts as hiding whatever the
    // lock says.
    for (const std::string& path : live_.unreadable) hiding_extensions_.insert(path_extension(path));
    // A Body's text is written out only for the few the filter lets through.
    std::array<char, 64> body{};
    for (const auto& [identity, symbol] : live_.symbols) {
      // A Body with a hole has no digest worth matching, so the symbol never becomes a candidate.
      // It marks its extension as hiding only when unacked: an acked symbol already answers to its
      // own entry and cannot be where another one went.
      if (symbol.holds_hole(LiveFacet::Body)) {
        if (!is_acked(identity)) hiding_extensions_.insert(path_extension(live_.path_of(symbol)));
        continue;
      }
      static_assert(sizeof(symbol.body) * 2 == sizeof(body));
      // Four bytes give the eight characters the filter reads. The view still spans all 64, since
      // the length is part of the position; the characters after the eighth may be left from an
      // earlier symbol, and are written below before the map lookup reads them.
      write_hex(symbol.body.data(), 4, body.data());
      if (!body_filter_->may_hold(std::string_view(body.data(), body.size()))) continue;
      write_hex(symbol.body.data() + 4, symbol.body.size() - 4, body.data() + 8);
      const auto group = by_body_.find(std::string_view(body.data(), body.size()));
      if (group == by_body_.end() || is_acked(identity)) continue;
      // Appends to the group's list, using the size of `entries_` before the push as the new
      // index. If 5 and then 9 join an empty group, `first` becomes 5, entry 5 gets `next` 9, and
      // `last` ends at 9.
      BodyGroup& list = group->second;
      (list.first == kNone ? list.first : entries_[list.last].next) = entries_.size();
      list.last = entries_.size();
      entries_.push_back(BodyEntry{&identity, &symbol});
    }
  }

  // A live identity that a lock entry names, under its own text or the one it had before.
  bool is_acked(std::string_view identity) const {
    return lock_.symbols.contains(identity) || (!migrated_.empty() && migrated_.contains(identity));
  }

  // `extension` is the gone identity's.
  bool is_rename_candidate(std::string_view extension, BodyEntry& candidate) {
    // The extension is compared before the tokens are counted, so candidates of another language
    // never cost a Body print.
    if (!candidate.extension) candidate.extension = identity_extension(*candidate.identity);
    if (*candidate.extension != extension) return false;
    if (!candidate.tokens) {
      // Printing the Body is the cost; a candidate shared by many gone identities pays it once.
      candidate.tokens = body_token_count(fold_, live_.path_of(*candidate.symbol), locator_of_live(*candidate.identity));
    }
    // A Body shorter than the minimum is no evidence of a rename. An entry matched only by such
    // Bodies goes on to the hiding test and the gone error.
    return *candidate.tokens >= min_tokens_;
  }

  // Compares one flow entry, with at most one SYS006 finding. An unresolved end is reported first,
  // the producer's before the consumer's, and counts as a subject; an end with no rows is only
  // logged and counts nothing.
  void flow_entry(const std::string& key, const tolv::lock::FlowEntry& entry) {
    const FlowEndState producer =
        flow_end_state(index(), live_, key, BindingRole::Producer, entry.producer.identity);
    const FlowEndState consumer =
        flow_end_state(index(), live_, key, BindingRole::Consumer, entry.consumer.identity);
    for (const FlowEndState* end : {&producer, &consumer}) {
      if (const auto* unresolved = std::get_if<DriftUnresolved>(end)) {
        count_subjects(out_.subjects, "SYS006", 1);
        rule_unresolved(out_.findings, "SYS006", unresolved->reason, key + ": " + unresolved->message, key,
                        kLockLocation);
        return;
      }
    }
    const auto* p = std::get_if<EndBound>(&producer);
    const auto* c = std::get_if<EndBound>(&consumer);
    if (p == nullptr || c == nullptr) {
      TOLV_DEBUG(kTarget, "an end is not bound now; SYS009 and SYS007 speak for it", {"flow", key});
      return;
    }
    count_subjects(out_.subjects, "SYS006", 1);
    compare_flow(key, entry, *p, *c);
  }

  void compare_flow(const std::string& key, const tolv::lock::FlowEntry& entry, const EndBound& producer,
                    const EndBound& consumer) {
    const std::string& pn = producer.contract;
    const std::string& cn = consumer.contract;
    const std::string& pa = entry.producer.contract;
    const std::string& ca = entry.consumer.contract;
    std::vector<std::string> differences;
    // No skew means all four digests agree: both ends now and both as acked. Equal ends are not
    // enough, since two ends that moved together from A to B still differ from their acks.
    const bool skew = !(pn == cn && pn == pa && pn == ca);
    bool compatible = true;
    if (skew) {
      if (pn != cn) {
        differences.push_back("the ends differ: producer " + abbreviate_digest(pn) + " vs consumer " +
                              abbreviate_digest(cn));
      }
      if (pn != pa) {
        differences.push_back("the producer end " + producer.identity + " is ahead of its ack (" +
                              abbreviate_digest(pa) + " acked, " + abbreviate_digest(pn) + " now)");
      }
      if (cn != ca) {
        differences.push_back("the consumer end " + consumer.identity + " is ahead of its ack (" +
                              abbreviate_digest(ca) + " acked, " + abbreviate_digest(cn) + " now)");
      }
      // Compatible means that only the producer moved from a digest both ends had acked. With both
      // acked at A, producer now B and consumer still A it is true; if the consumer is at B too,
      // it is false.
      compatible = pa == ca && pn != pa && cn == ca;
    }
    const auto contract = contracts_.find(key);
    bool shape_differs = false;
    // Shapes are compared only when both ends recorded one at ack time and the flow has a known
    // contract; otherwise the ends' own digests decide alone.
    if (entry.producer.shape_contract && entry.consumer.shape_contract && contract != contracts_.end()) {
      const ContractShapeState shape = shape_contract_digest(index(), live_, contract->second.contract);
      if (std::holds_alternative<NoShapeRow>(shape)) {
        TOLV_DEBUG(kTarget, "contract has no shape row; shape skew not compared", {"flow", key},
                   {"contract", contract->second.contract});
      } else if (const auto* unresolved = std::get_if<DriftUnresolved>(&shape)) {
        rule_unresolved(out_.findings, "SYS006", unresolved->reason, key + ": " + unresolved->message, key,
                        kLockLocation);
        return;
      } else {
        const std::string& s = std::get<ShapeDigest>(shape).contract;
        const std::string& sp = *entry.producer.shape_contract;
        const std::string& sc = *entry.consumer.shape_contract;
        if (sp != sc) {
          differences.push_back("the ends were attested against different contract shapes: producer " +
                                abbreviate_digest(sp) + " vs consumer " + abbreviate_digest(sc));
        }
        if (s != sp) {
          differences.push_back("the contract shape changed since the producer ack (" + abbreviate_digest(sp) +
                                " acked, " + abbreviate_digest(s) + " now)");
        }
        if (s != sc) {
          differences.push_back("the contract shape changed since the consumer ack (" + abbreviate_digest(sc) +
                                " acked, " + abbreviate_digest(s) + " now)");
        }
        shape_differs = sp != sc || s != sp || s != sc;
        // The shape counts as compatible when the producer attested the current one and the
        // consumer an older one: live S2, producer S2, consumer S1. If both attested S1, neither
        // end has followed the change and it is not compatible. Any incompatibility found in the
        // ends is kept.
        if (shape_differs) compatible = compatible && s == sp && s != sc;
      }
    }
    if (!skew && !shape_differs) return;
    std::string side;
    // Only the ends' own digests choose the side. A difference in shape alone, or ends that both
    // moved, names both of them.
    if (pn != pa && cn == ca) {
      side = "the consumer " + consumer.identity + " is behind";
    } else if (cn != ca && pn == pa) {
      side = "the producer " + producer.identity + " is behind";
    } else {
      side = "producer " + producer.identity + " and consumer " + consumer.identity;
    }
    const std::optional<std::string> compat =
        contract == contracts_.end() ? std::nullopt : contract->second.compat;
    // A warning needs both a declared "backward" and a compatible difference. An absent `compat`
    // compares unequal to the text, so a flow with no contract or no declared compatibility gives
    // an error.
    const Severity severity = compat == "backward" && compatible ? Severity::Warn : Severity::Error;
    TOLV_DEBUG(kTarget, "contract skew found", {"flow", key}, {"compat", compat.value_or("")},
               {"severity", tolv::rules::severity_name(severity)});
    rule_fires(out_.findings, "SYS006", severity, "contract skew on " + key + ": " + side + "; " +
                                                      joined(differences, "; "),
               key, kLockLocation);
  }

  const CodeFold& fold_;
  const LiveSymbols& live_;
  // The rows by entity and role, made for the first flow entry: only flows read them.
  const RowIndex& index() {
    // Built on first use, so a lock without flows never pays for indexing the rows.
    if (!index_) index_.emplace(rows_);
    return *index_;
  }

  const std::vector<BindingRow>& rows_;
  std::optional<RowIndex> index_;
  const tolv::lock::LockFile& lock_;
  const std::map<std::string, EntityContract>& contracts_;
  const std::uint64_t min_tokens_;
  RuleResults out_;
  bool indexed_ = false;
  // The live identities that lock entries written under an older text name.
  std::unordered_set<std::string_view> migrated_;
  std::unordered_map<std::string_view, BodyGroup, DigestHash> by_body_;  // into `lock_`
  std::optional<DigestFilter> body_filter_;                               // the keys of `by_body_`
  std::vector<BodyEntry> entries_;                                        // into `live_`
  std::vector<const tolv::base::SharedText*> candidates_;  // one gone identity's, reused
  std::set<std::string_view, std::less<>> hiding_extensions_;           // into `live_`
  std::set<std::string> may_hide_;
};
}  // namespace

// Finds the live symbol of a lock entry by its text, or by the whole-segment form of an older
// text. The result points into `live.symbols`, and null means the identity is gone.
const LiveEntry* live_of_lock_entry(const LiveSymbols& live, const tolv::lock::LockFile& lock,
                                    const std::string& identity) {
  if (const auto found = live.symbols.find(identity); found != live.symbols.end()) return &*found;
  const std::optional<std::string> whole = tolv::symbols::whole_segments_of_old_symref(identity);
  // When the lock also has an entry under the newer text, that entry speaks for the symbol, so the
  // older one counts as gone and does not claim the same symbol twice.
  if (!whole || lock.symbols.contains(*whole)) return nullptr;
  const auto found = live.symbols.find(*whole);
  return found == live.symbols.end() ? nullptr : &*found;
}

// Rewrites the first `::` of a Markdown identity to `#`, so `guide.md::Setup` becomes
// `guide.md#Setup`. Identities of other languages, and those without `::`, come back unchanged, so
// applying it twice is harmless.
std::string live_identity(std::string_view identity) {
  const std::size_t sep = identity.find("::");
  if (sep == std::string_view::npos) return std::string(identity);
  if (tolv::walk::lang_tag_of_path(identity.substr(0, sep)).kind() != tolv::walk::LangTag::Kind::Markdown) {
    return std::string(identity);
  }
  std::string out(identity.substr(0, sep));
  out += '#';
  out += identity.substr(sep + 2);
  return out;
}

// Goes the other way for `body_token_count`: `guide.md#Setup` becomes `guide.md::Setup`. An
// identity that holds `::` anywhere is returned as it stands.
std::string locator_of_live(std::string_view identity) {
  const std::size_t hash = identity.find('#');
  if (hash == std::string_view::npos || identity.find("::") != std::string_view::npos) return std::string(identity);
  if (tolv::walk::lang_tag_of_path(identity.substr(0, hash)).kind() != tolv::walk::LangTag::Kind::Markdown) {
    return std::string(identity);
  }
  std::string out(identity.substr(0, hash));
  out += "::";
  out += identity.substr(hash + 1);
  return out;
}

std::vector<const BindingRow*> shape_rows_of(std::span<const BindingRow> rows, std::string_view contract) {
  return rows_in_role(rows, contract, BindingRole::Shape);
}

FlowEndState flow_end_state(std::span<const BindingRow> rows, const LiveSymbols& live, std::string_view flow,
                            BindingRole role, const std::optional<std::string>& recorded) {
  return end_state_of(rows_in_role(rows, flow, role), live, role, recorded);
}

FlowEndState flow_end_state(const RowIndex& rows, const LiveSymbols& live, std::string_view flow,
                            BindingRole role, const std::optional<std::string>& recorded) {
  return end_state_of(rows.rows_in_role(flow, role), live, role, recorded);
}

ContractShapeState shape_contract_digest(std::span<const BindingRow> rows, const LiveSymbols& live,
                                         std::string_view contract) {
  return shape_state_of(shape_rows_of(rows, contract), live, contract);
}

ContractShapeState shape_contract_digest(const RowIndex& rows, const LiveSymbols& live,
                                         std::string_view contract) {
  return shape_state_of(rows.rows_in_role(contract, BindingRole::Shape), live, contract);
}

// Names the facets whose acked text does not match the live digest, in a fixed order that the
// finding's message shows. An empty result means unchanged; the Contract digest is not looked at
// here.
std::vector<std::string> changed_facets(const tolv::lock::SymbolEntry& acked, const LiveSymbol& live) {
  std::vector<std::string> out;
  if (!is_digest_text(acked.sig, live.sig)) out.emplace_back("sig");
  if (!is_digest_text(acked.body, live.body)) out.emplace_back("body");
  if (!is_digest_text(acked.doc, live.doc)) out.emplace_back("doc");
  if (!is_digest_text(acked.attr, live.attr)) out.emplace_back("attr");
  return out;
}

void count_subjects(SubjectCounts& subjects, std::string_view rule, std::uint64_t n) {
  // The entry is made even when `n` is 0, which `run` uses to list a rule with no subjects yet.
  auto found = subjects.find(std::string(rule));
  if (found == subjects.end()) found = subjects.emplace(std::string(rule), 0).first;
  found->second += n;
}

std::string_view identity_extension(std::string_view identity) { return path_extension(anchor_path(identity)); }

// Gives what follows the last dot, so `a.tar.gz` gives `gz`, and an empty view when there is no
// dot. The result points into `path`, which must outlive any set that stores it.
std::string_view path_extension(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
}

std::string abbreviate_digest(std::string_view digest) {
  std::size_t at = 0;
  // Counts twelve characters and not bytes, so that the cut never splits a multi-byte one. A byte
  // that does not decode advances by one, which keeps the loop moving; a shorter digest is
  // returned whole.
  for (int chars = 0; chars < 12 && at < digest.size(); ++chars) {
    char32_t code = 0;
    const std::size_t len = tolv::log::decode_utf8(digest, at, code);
    at += len == 0 ? 1 : len;
  }
  return std::string(digest.substr(0, at));
}

RuleResults evaluate_lock_rules(const CodeFold& fold, const LiveSymbols& live, const std::vector<BindingRow>& rows,
                                const tolv::lock::LockFile& lock,
                                const std::map<std::string, EntityContract>& contracts,
                                std::uint64_t rename_min_tokens) {
  return LockRules(fold, live, rows, lock, contracts, rename_min_tokens).run();
}

}  // namespace quorvel::bind
