#include "tolv/check/pipeline.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>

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

// A finding's place in the order, packed so that nearly every comparison is of integers.
// `place` holds the file's rank above the span start: rank 0 for a span whose id the
// table did not issue, then one rank per path in byte order, then one for the
// unlocated. `rule` holds the id's bytes, seven bits each, which keeps their order. The
// message is compared only when both are equal, and read through the key, not the
// finding, so that a comparison touches as little memory as it can.
struct OrderKey {
  std::uint64_t place;
  std::uint64_t rule;
  std::string_view message;
  std::uint32_t index;
  std::uint32_t file;  // the span's file id until `place` holds its rank
};

// `place` of an unlocated finding until ranks are known: no span start is this large.
constexpr std::uint64_t kUnlocatedMark = std::numeric_limits<std::uint64_t>::max();

// Rule ids are at most nine ASCII characters (six letters, three digits), so they fit
// in 63 bits; a shorter id is padded with zeros, which sort before any character.
constexpr std::size_t kPackedRuleChars = 9;

std::optional<std::uint64_t> packed_rule(std::string_view rule) {
  if (rule.size() > kPackedRuleChars) return std::nullopt;
  std::uint64_t code = 0;
  for (std::size_t i = 0; i < kPackedRuleChars; ++i) {
    const auto c = i < rule.size() ? static_cast<unsigned char>(rule[i]) : 0u;
    if (i < rule.size() && (c == 0 || c > 0x7f)) return std::nullopt;
    code = (code << 7) | c;
  }
  return code;
}

constexpr std::uint32_t kNoRank = std::numeric_limits<std::uint32_t>::max();

// Moves each finding once into its place: position k receives the finding at
// keys[k].index. Every cycle of that permutation is followed with one finding held
// aside; a key whose index is its own position is done. The chain is read a few steps
// ahead so that the next findings are already on their way from memory.
void apply_order(std::vector<rules::Finding>& findings, std::vector<OrderKey>& keys) {
  constexpr int kAhead = 4;
  for (std::uint32_t k = 0; k < keys.size(); ++k) {
    if (keys[k].index == k) continue;
    rules::Finding held = std::move(findings[k]);
    std::uint32_t ahead = keys[k].index;
    for (int i = 0; i < kAhead && ahead != k; ++i) {
      __builtin_prefetch(&findings[ahead]);
      ahead = keys[ahead].index;
    }
    std::uint32_t at = k;
    while (true) {
      const std::uint32_t from = keys[at].index;
      keys[at].index = at;
      if (from == k) {
        findings[at] = std::move(held);
        break;
      }
      if (ahead != k) {
        __builtin_prefetch(&findings[ahead]);
        ahead = keys[ahead].index;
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
  // ranks are known, and the ids named are collected.
  std::vector<std::uint32_t> rank(files.size(), kNoRank);
  std::vector<std::uint32_t> named;
  std::vector<OrderKey> keys(findings.size());
  bool rules_packed = true;
  for (std::uint32_t i = 0; i < findings.size(); ++i) {
    const rules::Finding& f = findings[i];
    OrderKey& key = keys[i];
    key = OrderKey{kUnlocatedMark, 0, f.message, i, 0};
    if (f.span) {
      key.file = f.span->file.index();
      key.place = f.span->range.start();
      if (key.file < rank.size() && rank[key.file] == kNoRank) {
        rank[key.file] = 0;
        named.push_back(key.file);
      }
    }
    const auto rule = packed_rule(f.rule.text());
    rules_packed = rules_packed && rule.has_value();
    key.rule = rule.value_or(0);
  }
  // Paths of a table are distinct, so their ranks are too.
  const auto& paths = files.paths();
  std::sort(named.begin(), named.end(), [&](std::uint32_t a, std::uint32_t b) { return paths[a] < paths[b]; });
  for (std::uint32_t r = 0; r < named.size(); ++r) rank[named[r]] = r + 1;
  const std::uint64_t unlocated = static_cast<std::uint64_t>(named.size()) + 1;
  for (OrderKey& key : keys) {
    if (key.place == kUnlocatedMark) {
      key.place = unlocated << 32;
    } else {
      const std::uint64_t file_rank = key.file < rank.size() ? rank[key.file] : 0;
      key.place |= file_rank << 32;
    }
  }

  // The index last makes the order total, so an unstable sort gives the one order.
  std::sort(keys.begin(), keys.end(), [&](const OrderKey& a, const OrderKey& b) {
    if (a.place != b.place) return a.place < b.place;
    if (rules_packed) {
      if (a.rule != b.rule) return a.rule < b.rule;
    } else if (int c = findings[a.index].rule.text().compare(findings[b.index].rule.text()); c != 0) {
      return c < 0;
    }
    if (int c = a.message.compare(b.message); c != 0) return c < 0;
    return a.index < b.index;
  });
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
