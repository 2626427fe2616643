#include "tolv/check/pipeline.hpp"

#include <algorithm>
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

// Orders `keys` (one run, in position order) by message bytes, then position. The
// pending sub-runs are an explicit stack, so message length never becomes recursion.
void order_by_message(std::span<OrderKey> keys, const std::vector<rules::Finding>& findings,
                      std::vector<std::string_view>& messages, std::vector<MessageKey>& scratch) {
  messages.clear();
  scratch.clear();
  for (const OrderKey& key : keys) {
    scratch.push_back(MessageKey{0, 0, 0, static_cast<std::uint32_t>(messages.size())});
    messages.push_back(findings[key.index()].message);
  }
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
  const std::uint64_t head = keys.front().rest & ~std::uint64_t{0xffffffff};
  // Every key of the run is read before any is rewritten: `tail` is free to hold the index.
  for (MessageKey& key : scratch) key.tail = keys[key.slot].index();
  for (std::size_t k = 0; k < keys.size(); ++k) keys[k].rest = head | scratch[k].tail;
}

// Moves each finding once into its place: position k receives the finding at
// keys[k].index(). Every cycle of that permutation is followed with one finding held
// aside; a key whose index is its own position is done. The chain is read a few steps
// ahead so that the next findings are already on their way from memory.
void apply_order(std::vector<rules::Finding>& findings, std::vector<OrderKey>& keys) {
  constexpr int kAhead = 4;
  const auto settle = [&keys](std::uint32_t at) { keys[at].rest = (keys[at].rest & ~std::uint64_t{0xffffffff}) | at; };
  for (std::uint32_t k = 0; k < keys.size(); ++k) {
    if (keys[k].index() == k) continue;
    rules::Finding held = std::move(findings[k]);
    std::uint32_t ahead = keys[k].index();
    for (int i = 0; i < kAhead && ahead != k; ++i) {
      __builtin_prefetch(&findings[ahead]);
      ahead = keys[ahead].index();
    }
    std::uint32_t at = k;
    while (true) {
      const std::uint32_t from = keys[at].index();
      settle(at);
      if (from == k) {
        findings[at] = std::move(held);
        break;
      }
      if (ahead != k) {
        __builtin_prefetch(&findings[ahead]);
        ahead = keys[ahead].index();
      }
      findings[at] = std::move(findings[from]);
      at = from;
    }
  }
}

}  // namespace

void sort_findings(std::vector<rules::Finding>& findings, const text::FileTable& files) {
  if (findings.size() < 2) return;
  // Indices and ranks are 32-bit; a run never holds 2^32 findings.
  if (findings.size() >= kNoRank) throw std::length_error("too many findings to sort");

  // One pass over the findings: the keys hold the span's file id and start until the
  // file ranks are known, and the id of the rule's text in first-seen order until the
  // rule ranks are; the files and rules named are collected.
  std::vector<std::uint32_t> rank(files.size(), kNoRank);
  std::vector<std::uint32_t> named;
  std::unordered_map<std::string_view, std::uint32_t> rule_ids;
  std::vector<std::string_view> rule_texts;
  std::vector<OrderKey> keys(findings.size());
  constexpr std::size_t kScanned = 16;
  std::string_view last_rule;
  std::uint32_t last_id = kNoRank;
  for (std::uint32_t i = 0; i < findings.size(); ++i) {
    const rules::Finding& f = findings[i];
    OrderKey& key = keys[i];
    key.place = kUnlocatedMark;
    // Spans of ids the table did not issue get file rank 0, like any such id.
    std::uint64_t file = kNoRank;
    if (f.span) {
      key.place = f.span->range.start();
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
      const auto scan_end = rule_texts.begin() + static_cast<std::ptrdiff_t>(std::min(rule_texts.size(), kScanned));
      const auto seen = std::find(rule_texts.begin(), scan_end, rule);
      if (seen != scan_end) {
        last_id = static_cast<std::uint32_t>(seen - rule_texts.begin());
      } else {
        const auto [it, fresh] = rule_ids.try_emplace(rule, static_cast<std::uint32_t>(rule_texts.size()));
        if (fresh) rule_texts.push_back(rule);
        last_id = it->second;
      }
      last_rule = rule;
    }
    key.rest = (file << 32) | last_id;
  }
  // Paths of a table are distinct, so their ranks are too; so are the rule texts.
  const auto& paths = files.paths();
  std::sort(named.begin(), named.end(), [&](std::uint32_t a, std::uint32_t b) { return paths[a] < paths[b]; });
  for (std::uint32_t r = 0; r < named.size(); ++r) rank[named[r]] = r + 1;
  std::vector<std::uint32_t> by_text(rule_texts.size());
  for (std::uint32_t r = 0; r < by_text.size(); ++r) by_text[r] = r;
  std::sort(by_text.begin(), by_text.end(), [&](std::uint32_t a, std::uint32_t b) { return rule_texts[a] < rule_texts[b]; });
  std::vector<std::uint64_t> rule_rank(rule_texts.size());
  for (std::uint32_t r = 0; r < by_text.size(); ++r) rule_rank[by_text[r]] = r;
  const std::uint64_t unlocated = static_cast<std::uint64_t>(named.size()) + 1;
  for (std::uint32_t i = 0; i < keys.size(); ++i) {
    OrderKey& key = keys[i];
    const std::uint64_t file = key.rest >> 32;
    if (key.place == kUnlocatedMark) {
      key.place = unlocated << 32;
    } else {
      const std::uint64_t file_rank = file == kNoRank ? 0 : rank[file];
      key.place |= file_rank << 32;
    }
    key.rest = (rule_rank[key.rest & 0xffffffff] << 32) | i;
  }

  // The position last makes the order total, so an unstable sort gives the one order.
  std::sort(keys.begin(), keys.end());
  std::vector<std::string_view> messages;
  std::vector<MessageKey> scratch;
  for (std::size_t from = 0; from < keys.size();) {
    std::size_t to = from + 1;
    while (to < keys.size() && keys[to].place == keys[from].place && keys[to].head() == keys[from].head()) ++to;
    if (to - from > 1) order_by_message(std::span(keys).subspan(from, to - from), findings, messages, scratch);
    from = to;
  }
  apply_order(findings, keys);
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
