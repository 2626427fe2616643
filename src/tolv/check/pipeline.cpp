#include "tolv/check/pipeline.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

namespace tolv::check {

namespace {

// The path of a finding's file, when it has a span whose id the table issued.
std::optional<std::string_view> finding_path(const rules::Finding& finding, const text::FileTable& files) {
  if (!finding.span) return std::nullopt;
  return files.path(finding.span->file);
}

}  // namespace

void assign_fingerprints(std::vector<rules::Finding>& findings, const text::FileTable& files) {
  for (rules::Finding& f : findings) {
    f.fingerprint = rules::finding_fingerprint(f.rule, finding_path(f, files).value_or(""), f.message);
  }
}

void assign_fingerprints(std::vector<SuppressedFinding>& suppressed, const text::FileTable& files) {
  for (SuppressedFinding& record : suppressed) {
    rules::Finding& f = record.finding;
    f.fingerprint = rules::finding_fingerprint(f.rule, finding_path(f, files).value_or(""), f.message);
  }
}

namespace {

// A finding's place in the order, two integers compared as one 128-bit number. `place`
// holds the file's rank above the span start: rank 0 for a span whose id the table did
// not issue, then one rank per path in byte order, then one for the unlocated. `rest`
// holds the rank of the rule id's text above the finding's position. Messages decide
// only between keys equal in both but the position: such runs are ordered afterwards.
// Sixteen bytes a key keeps the sorted array small, which matters more than the
// instructions: a run sorts once, and every page of a fresh array is a fault.
struct OrderKey {
  std::uint64_t place;
  std::uint64_t rest;

  std::uint32_t index() const { return static_cast<std::uint32_t>(rest); }
  std::uint64_t head() const { return rest >> 32; }
  friend bool operator<(const OrderKey& a, const OrderKey& b) {
    return a.place != b.place ? a.place < b.place : a.rest < b.rest;
  }
};

// `place` of an unlocated finding until ranks are known: no span start is this large.
constexpr std::uint64_t kUnlocatedMark = std::numeric_limits<std::uint64_t>::max();

constexpr std::uint32_t kNoRank = std::numeric_limits<std::uint32_t>::max();

// One finding of a run that ties in everything but message and position. Messages are
// ordered sixteen bytes at a time: `chunks` hold the bytes from the current depth,
// big-endian and zero-padded, and `tail` how many remain from there, capped at 17, which
// tells a message that ends inside the chunks from one that goes on with zero bytes.
// `slot` is the finding's place in the run, which is its position order. Only the
// members of a sub-run equal in all three, and going on, are read again at the next
// depth, so each message is fetched from memory a few times instead of once per
// comparison, and the compared keys stay small.
constexpr std::size_t kStep = 16;

struct MessageKey {
  std::uint64_t high;
  std::uint64_t low;
  std::uint32_t tail;
  std::uint32_t slot;

  friend bool operator<(const MessageKey& a, const MessageKey& b) {
    if (a.high != b.high) return a.high < b.high;
    if (a.low != b.low) return a.low < b.low;
    if (a.tail != b.tail) return a.tail < b.tail;
    return a.slot < b.slot;
  }
  bool same_bytes(const MessageKey& other) const {
    return high == other.high && low == other.low && tail == other.tail;
  }
};

// Eight bytes of `message` from `at`, big-endian, zero-padded past its end.
std::uint64_t chunk_at(std::string_view message, std::size_t at) {
  std::uint64_t chunk = 0;
  if (at + 8 <= message.size()) {
    std::memcpy(&chunk, message.data() + at, 8);
    return __builtin_bswap64(chunk);
  }
  for (std::size_t j = at; j < message.size(); ++j)
    chunk |= std::uint64_t{static_cast<unsigned char>(message[j])} << (56 - 8 * (j - at));
  return chunk;
}

// How a sort reads and rewrites the position held in a key. `OrderKey`s hold it in the
// low half of `rest`; packed 64-bit keys in their low `index_bits` bits.
struct WideKeys {
  using Key = OrderKey;
  std::uint32_t index(const Key& key) const { return key.index(); }
  void set_index(Key& key, std::uint32_t at) const { key.rest = (key.rest & ~std::uint64_t{0xffffffff}) | at; }
  // Equal in everything but the position: messages decide.
  bool same_run(const Key& a, const Key& b) const { return a.place == b.place && a.head() == b.head(); }
};

struct PackedKeys {
  using Key = std::uint64_t;
  unsigned index_bits;  // 1..32
  std::uint64_t mask() const { return (std::uint64_t{1} << index_bits) - 1; }
  std::uint32_t index(Key key) const { return static_cast<std::uint32_t>(key & mask()); }
  void set_index(Key& key, std::uint32_t at) const { key = (key & ~mask()) | at; }
  bool same_run(Key a, Key b) const { return (a >> index_bits) == (b >> index_bits); }
};

// Orders `keys` (one run, in position order) by message bytes, then position. The
// pending sub-runs are an explicit stack, so message length never becomes recursion.
template <class Keys>
void order_by_message(std::span<typename Keys::Key> keys, const Keys& ops, const std::vector<rules::Finding>& findings,
                      std::vector<std::string_view>& messages, std::vector<MessageKey>& scratch) {
  messages.clear();
  scratch.clear();
  // The run's findings lie far apart: each is asked for a few keys ahead, and so is each
  // message's first chunk.
  constexpr std::size_t kAhead = 8;
  for (std::size_t k = 0; k < keys.size(); ++k) {
    if (k + kAhead < keys.size()) __builtin_prefetch(&findings[ops.index(keys[k + kAhead])].message);
    scratch.push_back(MessageKey{0, 0, 0, static_cast<std::uint32_t>(k)});
    messages.push_back(findings[ops.index(keys[k])].message);
    if (k >= kAhead) __builtin_prefetch(messages[k - kAhead].data());
  }
  for (std::size_t k = keys.size() > kAhead ? keys.size() - kAhead : 0; k < keys.size(); ++k)
    __builtin_prefetch(messages[k].data());
  struct Pending {
    std::size_t begin, end, depth;
  };
  std::vector<Pending> pending{{0, scratch.size(), 0}};
  while (!pending.empty()) {
    const Pending run = pending.back();
    pending.pop_back();
    const auto first = scratch.begin() + static_cast<std::ptrdiff_t>(run.begin);
    const auto last = scratch.begin() + static_cast<std::ptrdiff_t>(run.end);
    bool alike = true;
    for (auto it = first; it != last; ++it) {
      const std::string_view message = messages[it->slot];
      it->high = chunk_at(message, run.depth);
      it->low = chunk_at(message, run.depth + 8);
      it->tail = static_cast<std::uint32_t>(std::min(message.size() - run.depth, kStep + 1));
      alike = alike && it->same_bytes(*first);
    }
    // Templated messages share long prefixes: a run alike in these bytes keeps its order.
    if (!alike) std::sort(first, last);
    for (auto from = first; from != last;) {
      auto to = from + 1;
      while (to != last && to->same_bytes(*from)) ++to;
      if (from->tail > kStep && to - from > 1) {
        pending.push_back({static_cast<std::size_t>(from - scratch.begin()),
                           static_cast<std::size_t>(to - scratch.begin()), run.depth + kStep});
      }
      from = to;
    }
  }
  // Every key of the run is read before any is rewritten: `tail` is free to hold the index.
  for (MessageKey& key : scratch) key.tail = ops.index(keys[key.slot]);
  for (std::size_t k = 0; k < keys.size(); ++k) ops.set_index(keys[k], scratch[k].tail);
}

// Asks for every cache line of `finding`: a move reads members from all of them, and
// the finding is written over next.
void prefetch_whole(const rules::Finding& finding) {
  const char* bytes = reinterpret_cast<const char*>(&finding);
  for (std::size_t at = 0; at < sizeof(rules::Finding); at += 64) __builtin_prefetch(bytes + at, 1);
  __builtin_prefetch(bytes + sizeof(rules::Finding) - 1, 1);
}

// Moves each finding once into its place: position k receives the finding at
// index(keys[k]). Every cycle of that permutation is followed with one finding held
// aside; a key whose index is its own position is done. The chain is read a few steps
// ahead so that the next findings are already on their way from memory.
template <class Keys>
void apply_order(std::vector<rules::Finding>& findings, std::vector<typename Keys::Key>& keys, const Keys& ops) {
  constexpr int kAhead = 8;
  for (std::uint32_t k = 0; k < keys.size(); ++k) {
    if (ops.index(keys[k]) == k) continue;
    rules::Finding held = std::move(findings[k]);
    std::uint32_t ahead = ops.index(keys[k]);
    for (int i = 0; i < kAhead && ahead != k; ++i) {
      prefetch_whole(findings[ahead]);
      ahead = ops.index(keys[ahead]);
    }
    std::uint32_t at = k;
    while (true) {
      const std::uint32_t from = ops.index(keys[at]);
      ops.set_index(keys[at], at);
      if (from == k) {
        findings[at] = std::move(held);
        break;
      }
      if (ahead != k) {
        prefetch_whole(findings[ahead]);
        ahead = ops.index(keys[ahead]);
      }
      findings[at] = std::move(findings[from]);
      at = from;
    }
  }
}

// Sorts the keys (the position makes them distinct), orders the runs that tie in all
// but the position by message, and moves the findings into that order.
template <class Keys>
void order_findings(std::vector<rules::Finding>& findings, std::vector<typename Keys::Key>& keys, const Keys& ops) {
  std::sort(keys.begin(), keys.end());
  std::vector<std::string_view> messages;
  std::vector<MessageKey> scratch;
  for (std::size_t from = 0; from < keys.size();) {
    std::size_t to = from + 1;
    while (to < keys.size() && ops.same_run(keys[to], keys[from])) ++to;
    if (to - from > 1) order_by_message(std::span(keys).subspan(from, to - from), ops, findings, messages, scratch);
    from = to;
  }
  apply_order(findings, keys, ops);
}

// The files and rules the findings name, and their ranks. `scan` visits every finding
// once in position order and hands the sink its file (its id, or kNoRank for an id the
// table did not issue), its span start and its rule's id in first-seen order; `rank`
// then holds each named file's rank (from 1, in path order) and `rule_rank` each rule
// id's rank in text order.
class NameRanks {
 public:
  explicit NameRanks(const text::FileTable& files) : rank(files.size(), kNoRank), files_(files) {}

  // `sink(i, located, file, start, rule)`; a sink returning false stops the scan, and
  // scan returns whether it ran to the end.
  template <class Sink>
  bool scan(const std::vector<rules::Finding>& findings, Sink&& sink) {
    constexpr std::size_t kScanned = 16;
    std::string_view last_rule;
    std::uint32_t last_id = kNoRank;
    for (std::uint32_t i = 0; i < findings.size(); ++i) {
      const rules::Finding& f = findings[i];
      // Spans of ids the table did not issue get file rank 0, like any such id.
      std::uint32_t file = kNoRank;
      std::uint32_t start = 0;
      if (f.span) {
        start = f.span->range.start();
        const std::uint32_t id = f.span->file.index();
        if (id < rank.size()) {
          file = id;
          if (rank[id] == kNoRank) {
            rank[id] = 0;
            named.push_back(id);
          }
        }
      }
      const std::string_view rule = f.rule.text();
      if (last_id == kNoRank || rule != last_rule) {
        // A run names few rules: those are found by a short scan, the others by hash.
        const auto scan_end =
            rule_texts_.begin() + static_cast<std::ptrdiff_t>(std::min(rule_texts_.size(), kScanned));
        const auto seen = std::find(rule_texts_.begin(), scan_end, rule);
        if (seen != scan_end) {
          last_id = static_cast<std::uint32_t>(seen - rule_texts_.begin());
        } else {
          const auto [it, fresh] = rule_ids_.try_emplace(rule, static_cast<std::uint32_t>(rule_texts_.size()));
          if (fresh) rule_texts_.push_back(rule);
          last_id = it->second;
        }
        last_rule = rule;
      }
      if (!sink(i, f.span.has_value(), file, start, last_id)) return false;
    }
    return true;
  }

  // Paths of a table are distinct, so their ranks are too; so are the rule texts.
  void rank_names() {
    const auto& paths = files_.paths();
    std::sort(named.begin(), named.end(), [&](std::uint32_t a, std::uint32_t b) { return paths[a] < paths[b]; });
    for (std::uint32_t r = 0; r < named.size(); ++r) rank[named[r]] = r + 1;
    std::vector<std::uint32_t> by_text(rule_texts_.size());
    for (std::uint32_t r = 0; r < by_text.size(); ++r) by_text[r] = r;
    std::sort(by_text.begin(), by_text.end(),
              [&](std::uint32_t a, std::uint32_t b) { return rule_texts_[a] < rule_texts_[b]; });
    rule_rank.assign(rule_texts_.size(), 0);
    for (std::uint32_t r = 0; r < by_text.size(); ++r) rule_rank[by_text[r]] = r;
  }

  std::size_t rules() const { return rule_texts_.size(); }
  // The rank of a located finding's file: 0 for an id the table did not issue.
  std::uint64_t file_rank(std::uint32_t file) const { return file == kNoRank ? 0 : rank[file]; }

  std::vector<std::uint32_t> rank;
  std::vector<std::uint32_t> named;
  std::vector<std::uint64_t> rule_rank;

 private:
  const text::FileTable& files_;
  std::unordered_map<std::string_view, std::uint32_t> rule_ids_;
  std::vector<std::string_view> rule_texts_;
};

// The sort on 16-byte keys, for any run.
void sort_wide(std::vector<rules::Finding>& findings, const text::FileTable& files) {
  // The keys hold the span's file id and start until the file ranks are known, and the
  // id of the rule's text until the rule ranks are.
  NameRanks names(files);
  std::vector<OrderKey> keys(findings.size());
  names.scan(findings, [&](std::uint32_t i, bool located, std::uint64_t file, std::uint64_t start, std::uint32_t rule) {
    keys[i].place = located ? start : kUnlocatedMark;
    keys[i].rest = (file << 32) | rule;
    return true;
  });
  names.rank_names();
  const std::uint64_t unlocated = static_cast<std::uint64_t>(names.named.size()) + 1;
  for (std::uint32_t i = 0; i < keys.size(); ++i) {
    OrderKey& key = keys[i];
    if (key.place == kUnlocatedMark) {
      key.place = unlocated << 32;
    } else {
      key.place |= names.file_rank(static_cast<std::uint32_t>(key.rest >> 32)) << 32;
    }
    key.rest = (names.rule_rank[key.rest & 0xffffffff] << 32) | i;
  }
  order_findings(findings, keys, WideKeys{});
}

// The same order on 8-byte keys: file rank, span start, rule rank and position packed
// into as many bits as this run needs. Half the bytes to fault in, sort and chase when
// the permutation is applied; most runs fit. Returns false, having changed nothing,
// when a run does not: more than 128 rules, or fields wider than 64 bits together.
bool sort_packed(std::vector<rules::Finding>& findings, const text::FileTable& files) {
  // Until the ranks are known a key holds the file id above the start, and `rules` the
  // rule's id with the top bit set for an unlocated finding.
  constexpr std::uint32_t kMaxRules = 128;
  constexpr std::uint8_t kUnlocatedBit = 0x80;
  NameRanks names(files);
  // The scan goes in position order: the keys are appended, never zeroed first.
  std::vector<std::uint64_t> keys;
  std::vector<std::uint8_t> rules;
  keys.reserve(findings.size());
  rules.reserve(findings.size());
  std::uint32_t max_start = 0;
  const bool fits =
      names.scan(findings, [&](std::uint32_t, bool located, std::uint64_t file, std::uint32_t start, std::uint32_t rule) {
        if (rule >= kMaxRules) return false;
        keys.push_back((file << 32) | start);
        rules.push_back(static_cast<std::uint8_t>(located ? rule : rule | kUnlocatedBit));
        max_start = std::max(max_start, start);
        return true;
      });
  if (!fits) return false;
  const auto bits = [](std::uint64_t v) { return static_cast<unsigned>(std::bit_width(v)); };
  const unsigned file_bits = bits(names.named.size() + 1);
  const unsigned start_bits = bits(max_start);
  const unsigned rule_bits = bits(names.rules() - 1);
  const unsigned index_bits = bits(findings.size() - 1);
  if (file_bits + start_bits + rule_bits + index_bits > 64) return false;
  names.rank_names();
  const std::uint64_t unlocated = static_cast<std::uint64_t>(names.named.size()) + 1;
  const unsigned rule_shift = index_bits;
  const unsigned start_shift = rule_shift + rule_bits;
  const unsigned file_shift = start_shift + start_bits;
  for (std::uint32_t i = 0; i < keys.size(); ++i) {
    const std::uint64_t key = keys[i];
    const std::uint8_t rule = rules[i];
    std::uint64_t packed = names.rule_rank[rule & ~kUnlocatedBit] << rule_shift | i;
    if (rule & kUnlocatedBit) {
      packed |= unlocated << file_shift;
    } else {
      packed |= names.file_rank(static_cast<std::uint32_t>(key >> 32)) << file_shift;
      packed |= (key & 0xffffffff) << start_shift;
    }
    keys[i] = packed;
  }
  rules = {};
  order_findings(findings, keys, PackedKeys{index_bits});
  return true;
}

}  // namespace

void sort_findings(std::vector<rules::Finding>& findings, const text::FileTable& files) {
  if (findings.size() < 2) return;
  // Indices and ranks are 32-bit; a run never holds 2^32 findings.
  if (findings.size() >= kNoRank) throw std::length_error("too many findings to sort");
  if (!sort_packed(findings, files)) sort_wide(findings, files);
}

std::string finding_identity_key(const rules::Finding& finding, const text::FileTable& files) {
  std::string key = finding.rule.str();
  key += '|';
  key += finding_path(finding, files).value_or("");
  key += '|';
  key += std::to_string(finding.span ? finding.span->range.start() : 0);
  key += '|';
  key += finding.message;
  return key;
}

}  // namespace tolv::check
