/*
 * Turns the answers kept of one folded file into a compact byte record and back, and computes the
 * key that names such a record. Encoding and decoding walk the same fields in the same order with
 * no tags between them, so both sides must change together, along with the format number. The key
 * mixes the file's content digest, path and language adapter with a digest of the questions that
 * can select the file. That questions digest leaves the lock out, so `record_answers_for` picks
 * the body token counts again for the lock at hand.
 */
#include "quorvel/bind/file_records.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "quorvel/bind/answers.hpp"
#include "quorvel/bind/drift.hpp"
#include "tolv/walk/select.hpp"
#include "tolv/base/digest.hpp"
#include "tolv/symbols/adapter.hpp"
#include "tolv/symbols/registry.hpp"

namespace quorvel::bind {
namespace {

// ---- writing ----

class Writer {
 public:
  // Seven bits a byte, lowest first, with the top bit set on every byte but the last: 300 is
  // written as 0xAC 0x02, and anything below 128 takes one byte.
  void number(std::uint64_t value) {
    while (value >= 0x80) {
      out_.push_back(static_cast<std::uint8_t>(value | 0x80));
      value >>= 7;
    }
    out_.push_back(static_cast<std::uint8_t>(value));
  }
  // The sign ends up in the lowest bit: 0, -1, 1, -2 become 0, 1, 2, 3.
  void signed_number(std::int64_t value) {
    // Zig-zag, so that small negative numbers stay short.
    number((static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63));
  }
  void flag(bool value) { out_.push_back(value ? 1 : 0); }
  void text(std::string_view value) {
    number(value.size());
    out_.insert(out_.end(), value.begin(), value.end());
  }
  // A text that most often begins with the file's path (an identity, a locator): the
  // rest of it after a mark, else the whole.
  void near_path(std::string_view value) {
    // Under the path "src/a.rs", the text "src/a.rs::f" becomes the number 7 (three bytes left,
    // shifted once, plus 1 for the mark) and then "::f". An empty text or an empty path leaves the
    // mark off.
    const bool prefixed = !path_.empty() && value.starts_with(path_);
    const std::string_view rest = prefixed ? value.substr(path_.size()) : value;
    number((static_cast<std::uint64_t>(rest.size()) << 1) | (prefixed ? 1 : 0));
    out_.insert(out_.end(), rest.begin(), rest.end());
  }
  // Written without a length, so the reader must already know the size, as it does for the 32
  // bytes of a digest.
  void bytes(std::span<const std::uint8_t> value) { out_.insert(out_.end(), value.begin(), value.end()); }
  // Moves the buffer out, so this is the last call on a writer.
  std::vector<std::uint8_t> take() { return std::move(out_); }

  // The bytes begin past `room` zero bytes.
  explicit Writer(std::string_view path, std::size_t room = 0) : path_(path), out_(room, 0) {}

 private:
  // A view: the path's text must outlive the writer.
  std::string_view path_;
  std::vector<std::uint8_t> out_;
};

void write_owner(Writer& w, const tolv::walk::ResolvedOwner& owner) {
  w.number(static_cast<std::uint64_t>(owner.resolution.kind()));
  w.number(owner.resolution.names().size());
  for (const tolv::walk::EntityName& name : owner.resolution.names()) w.text(name.value);
  w.number(owner.candidates.size());
  for (const tolv::walk::OwnerCandidate& candidate : owner.candidates) {
    w.text(candidate.name.value);
    // The parts go without a count because their number is fixed by the type. Changing that number
    // changes the layout, and records written before would then be misread unless
    // `kFileRecordFormat` changes too.
    for (const std::int32_t part : candidate.specificity.parts) w.signed_number(part);
    w.number(candidate.certainty);
  }
  w.flag(owner.may_only);
  w.flag(owner.unseen);
}

void write_live(Writer& w, std::string_view key, const LiveSymbol& symbol) {
  w.near_path(key);
  for (const FacetDigest* digest : {&symbol.sig, &symbol.body, &symbol.doc, &symbol.attr, &symbol.contract}) {
    w.bytes(*digest);
  }
  w.number(symbol.start);
  w.number(symbol.end);
  w.number(symbol.file);
  w.number(symbol.inexact);
  w.number(symbol.fidelity);
}

void write_optional(Writer& w, const std::optional<std::string>& value) {
  w.flag(value.has_value());
  if (value) w.text(*value);
}

// ---- reading ----

class Reader {
 public:
  // The budget for path copies grows with the record: one of 1 MiB may expand to 64 MiB + 64 * 1
  // MiB = 128 MiB of them.
  Reader(std::span<const std::uint8_t> bytes, std::string_view path)
      : bytes_(bytes), path_(path), expansion_budget_(kExpansionFloor + kExpansionFactor * bytes.size()) {}

  bool ok() const { return ok_; }
  bool at_end() const { return pos_ == bytes_.size(); }

  // Inverse of `Writer::number`. Input that ends inside a number, or that would not fit in 64
  // bits, fails the reader and gives 0.
  std::uint64_t number() {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (!ok_ || pos_ >= bytes_.size()) return fail();
      const std::uint8_t byte = bytes_[pos_++];
      // The tenth byte may carry only the top bit of the value.
      if (shift == 63 && byte > 1) return fail();
      value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
      if ((byte & 0x80) == 0) return value;
    }
    return fail();
  }
  std::int64_t signed_number() {
    const std::uint64_t raw = number();
    // Undoes the zig-zag: a raw 3 gives 1 xor all ones, which is -2, and a raw 2 gives 1 xor 0,
    // which is 1.
    return static_cast<std::int64_t>((raw >> 1) ^ (~(raw & 1) + 1));
  }
  template <class T>
  T bounded(std::uint64_t max) {
    // The check comes before the cast, so a value too large for a narrow integer or an enum is
    // refused instead of wrapping into a valid one. A refused value comes back as zero of `T`, and
    // the caller may go on reading.
    const std::uint64_t value = number();
    if (value > max) return static_cast<T>(fail());
    return static_cast<T>(value);
  }
  bool flag() {
    const std::uint64_t value = number();
    if (value > 1) fail();
    return value == 1;
  }
  // A count of items each at least `item_bytes` long when written: a list that claims
  // more than the rest can hold is refused before it is sized, so the decoded form of a
  // crafted record stays within a small multiple of its size.
  std::size_t count(std::size_t item_bytes = 1) {
    // With 10 bytes left and items of at least 4 bytes, a count of 2 passes and 3 fails. After a
    // failure the result is 0, so the loops that follow have nothing to do.
    const std::uint64_t value = number();
    if (value > (bytes_.size() - pos_) / item_bytes) return static_cast<std::size_t>(fail());
    return static_cast<std::size_t>(value);
  }
  std::string text() {
    // Counting items of one byte makes sure that the whole text lies within the remaining bytes
    // before any are copied.
    const std::size_t size = count();
    if (!ok_) return {};
    std::string out(reinterpret_cast<const char*>(bytes_.data() + pos_), size);
    pos_ += size;
    return out;
  }
  std::string near_path() {
    const std::uint64_t head = number();
    const std::uint64_t size = head >> 1;
    // The length shares its number with the mark, so `count` cannot check it; the same limit is
    // applied here by hand.
    if (!ok_ || size > bytes_.size() - pos_) {
      fail();
      return {};
    }
    std::string out;
    if ((head & 1) != 0) {
      // Each such text costs its record one byte and the decoded answers the path's
      // length: a crafted record of many would decode to far more than any fold gives.
      expanded_ += path_.size();
      if (expanded_ > expansion_budget_) {
        fail();
        return {};
      }
      out = path_;
    }
    out.append(reinterpret_cast<const char*>(bytes_.data() + pos_), static_cast<std::size_t>(size));
    pos_ += static_cast<std::size_t>(size);
    return out;
  }
  void bytes(std::span<std::uint8_t> into) {
    // On failure `into` keeps what it held; the record is refused in the end, so that content is
    // not used.
    if (!ok_ || bytes_.size() - pos_ < into.size()) {
      fail();
      return;
    }
    std::memcpy(into.data(), bytes_.data() + pos_, into.size());
    pos_ += into.size();
  }

  // Failure is sticky. Moving to the end makes later reads yield zeros and empty texts, which lets
  // `read_record` check once at its end instead of after each field. It also makes `at_end` true,
  // so `at_end` means nothing unless `ok` holds too.
  std::uint64_t fail() {
    ok_ = false;
    pos_ = bytes_.size();
    return 0;
  }

 private:
  // The path copies a record may decode to: far more than a fold of the largest file
  // under the size cap writes, far less than a crafted record could claim.
  static constexpr std::size_t kExpansionFloor = 64u << 20;
  static constexpr std::size_t kExpansionFactor = 64;

  std::span<const std::uint8_t> bytes_;
  std::string_view path_;
  std::size_t expansion_budget_ = 0;
  std::size_t expanded_ = 0;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

// The fewest bytes an item of each list takes when written: a number, a flag and a
// text's length a byte each, a digest a flag and a length.
constexpr std::size_t kCandidateBytes = 1 + std::tuple_size_v<decltype(tolv::walk::Specificity::parts)> + 1;
// Two path-relative texts, a kind text and a flag, at least one byte each. These minimums must not
// exceed what the encoder can really write, or `count` would refuse valid lists; a lower one only
// loosens the check.
constexpr std::size_t kDeclaredBytes = 4;
constexpr std::size_t kClauseBytes = 3;
constexpr std::size_t kMatchBytes = 2;
constexpr std::size_t kModeledBytes = 2;
constexpr std::size_t kModeledUnitBytes = 6;
// The unit, the kind, the name count, the candidate count and two flags.
constexpr std::size_t kOwnerBytes = 6;
constexpr std::size_t kLiveBytes = 1 + 5 * 2 + 1 + 1 + 3;
constexpr std::size_t kBodyTokensBytes = 2;
constexpr std::size_t kDirectiveBytes = 7;

// Mirrors `write_owner`. Gives nothing when the names do not fit the kind (Must needs exactly one,
// Foreign has none) or when a specificity part is out of range; plain read failures show only in
// the reader's state, which `read_record` checks.
std::optional<tolv::walk::ResolvedOwner> read_owner(Reader& r) {
  using Kind = tolv::walk::OwnerResolution::Kind;
  const auto kind = r.bounded<Kind>(static_cast<std::uint64_t>(Kind::Foreign));
  std::vector<tolv::walk::EntityName> names(r.count());
  for (auto& name : names) name.value = r.text();
  tolv::walk::ResolvedOwner owner;
  switch (kind) {
    case Kind::Must:
      if (names.size() != 1) return std::nullopt;
      owner.resolution = tolv::walk::OwnerResolution::must(std::move(names.front()));
      break;
    case Kind::May: owner.resolution = tolv::walk::OwnerResolution::may(std::move(names)); break;
    case Kind::Unknown: owner.resolution = tolv::walk::OwnerResolution::unknown(std::move(names)); break;
    case Kind::Foreign:
      // Foreign has no factory call here: the resolution stays as `ResolvedOwner` constructs it,
      // so this relies on that default being Foreign.
      if (!names.empty()) return std::nullopt;
      break;
  }
  owner.candidates.resize(r.count(kCandidateBytes));
  for (tolv::walk::OwnerCandidate& candidate : owner.candidates) {
    candidate.name.value = r.text();
    for (std::int32_t& part : candidate.specificity.parts) {
      const std::int64_t value = r.signed_number();
      // The part is stored as a 64-bit number but held in 32 bits; without this check 2147483648
      // would wrap to a negative part.
      if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
      part = static_cast<std::int32_t>(value);
    }
    candidate.certainty = r.bounded<std::uint8_t>(tolv::walk::kMayCertainty);
  }
  owner.may_only = r.flag();
  owner.unseen = r.flag();
  return owner;
}

// The largest enum values a record may hold. A value added above them is refused by the reader
// until these bounds move, and renumbering an enum changes what existing records mean.
constexpr std::uint64_t kMaxCertainty = static_cast<std::uint64_t>(tolv::ir::Certainty::Must);
constexpr std::uint64_t kMaxReason = static_cast<std::uint64_t>(UnresolvedReason::LockUnreadable);
constexpr std::uint64_t kMaxU32 = UINT32_MAX;

// Mirrors `encode_file_record` field by field. Each list is sized from a checked count and then
// filled in place, and a half-read result is dropped, never returned.
std::optional<FileRecord> read_record(Reader& r) {
  // The format comes first, so a record of another layout is refused before any of its fields is
  // interpreted.
  if (r.number() != kFileRecordFormat) return std::nullopt;
  FileRecord out;
  out.adapter = r.text();
  out.fidelity = r.bounded<std::uint8_t>(4);
  FileAnswers& a = out.answers;

  a.declared.resize(r.count(kDeclaredBytes));
  std::vector<tolv::base::SharedText> kinds;
  for (DeclaredUnit& unit : a.declared) {
    unit.identity = r.near_path();
    unit.locator = r.near_path();
    unit.kind = shared_word(kinds, r.text());
    unit.first_of_locator = r.flag();
  }
  const std::uint64_t units = a.declared.size();
  // Later steps use these positions as indexes into the declared units, so with three units only 0
  // to 2 pass, and with none every position fails. The declared list must therefore be read before
  // the lists that refer to it.
  const auto unit_position = [&r, units] {
    const std::uint64_t value = r.number();
    if (value >= units) r.fail();
    return static_cast<std::uint32_t>(value);
  };

  a.clauses.resize(r.count(kClauseBytes));
  for (auto& [question, selection] : a.clauses) {
    question = r.bounded<std::uint32_t>(kMaxU32);
    selection.matches.resize(r.count(kMatchBytes));
    for (SelectedUnit& match : selection.matches) {
      match.unit = unit_position();
      match.certainty = r.bounded<tolv::ir::Certainty>(kMaxCertainty);
    }
    selection.hidden = r.bounded<std::uint32_t>(kMaxU32);
  }
  a.modeled.resize(r.count(kModeledBytes));
  for (auto& [question, selected] : a.modeled) {
    question = r.bounded<std::uint32_t>(kMaxU32);
    selected.resize(r.count(kModeledUnitBytes));
    for (ModeledUnit& unit : selected) {
      unit.identity = r.near_path();
      unit.must = r.flag();
      unit.measured = r.flag();
      unit.is_public = r.flag();
      unit.start = r.number();
      unit.end = r.number();
    }
  }
  a.owns_matching.resize(r.count());
  for (std::uint32_t& clause : a.owns_matching) clause = r.bounded<std::uint32_t>(kMaxU32);
  a.owners.resize(r.count(kOwnerBytes));
  for (std::size_t i = 0; i < a.owners.size(); ++i) {
    UnitOwnerAnswer& owner = a.owners[i];
    owner.unit = unit_position();
    auto resolved = read_owner(r);
    if (!resolved) return std::nullopt;
    // The record spells out each resolution in full; sharing with the previous unit is rebuilt
    // here, so a run of equal ones takes memory once, as in a fresh fold.
    owner.resolved = shared_resolution(i == 0 ? nullptr : a.owners[i - 1].resolved, std::move(*resolved));
  }
  a.live.resize(r.count(kLiveBytes));
  for (auto& [key, symbol] : a.live) {
    key = r.near_path();
    for (FacetDigest* digest : {&symbol.sig, &symbol.body, &symbol.doc, &symbol.attr, &symbol.contract}) {
      r.bytes(*digest);
    }
    symbol.start = r.number();
    symbol.end = r.number();
    symbol.file = r.bounded<std::uint32_t>(kMaxU32);
    symbol.inexact = r.bounded<std::uint8_t>(UINT8_MAX);
    symbol.fidelity = r.bounded<std::uint8_t>(UINT8_MAX);
  }
  // Needs both the declared units and the live symbols filled in; it restores the sharing of
  // identity texts that the record does not express.
  share_live_identities(a);
  a.body_tokens.resize(r.count(kBodyTokensBytes));
  for (auto& [locator, tokens] : a.body_tokens) {
    locator = r.text();
    tokens = r.number();
  }
  a.directives.resize(r.count(kDirectiveBytes));
  for (BindsDirective& directive : a.directives) {
    directive.file = r.near_path();
    directive.attached_to = r.near_path();
    directive.operand = r.text();
    if (r.flag()) directive.role = r.text();
    if (r.flag()) directive.via = r.text();
    directive.start = r.number();
    directive.end = r.number();
  }
  const auto reason = r.bounded<std::uint8_t>(kMaxReason + 1);
  // 0 stands for no reason and the others are shifted up by one, so a stored 1 is the enum's value
  // 0.
  if (reason > 0) a.unresolved = static_cast<UnresolvedReason>(reason - 1);
  // Both are needed: a failed reader also stands at the end, and a reader that is still ok may
  // have bytes left over, which means that the record is not what the encoder wrote.
  if (!r.ok() || !r.at_end()) return std::nullopt;
  return out;
}

using tolv::walk::Selector;

}  // namespace

// Gives each question its own digest and files it by the paths where it can select, so that a
// changed question alters the digests of only those files it may concern.
FoldQuestionScopes::FoldQuestionScopes(const FoldQuestions& questions) {
  tolv::base::Blake3 anywhere;
  anywhere.update_framed("quorvel-bind/fold-questions-anywhere");
  // `list` names the question's list: 0 role clauses, 1 owns clauses, 2 modeled selectors.
  const auto add = [&](std::uint8_t list, std::size_t position, std::string_view owner, const Selector& selector) {
    tolv::base::Blake3 hasher;
    hasher.update_u64_le(list);
    // Answers name their question by its position, so the position is part of the digest:
    // inserting a question shifts those after it in its list, and their old answers no longer
    // match.
    hasher.update_u64_le(position);
    hasher.update_framed(owner);
    hasher.update_framed(selector.fmt());
    const tolv::base::Digest32 digest = hasher.finalize();
    std::optional<std::vector<std::string>> leads = tolv::walk::literal_leads(selector);
    // Without literal leads the selector cannot be tied to a place, so the question counts for
    // every path.
    if (!leads) {
      anywhere.update(digest.data(), digest.size());
      return;
    }
    const auto at = static_cast<std::uint32_t>(scoped_.size());
    scoped_.push_back(digest);
    for (std::string& lead : *leads) {
      std::vector<std::uint32_t>& led = by_lead_[std::move(lead)];
      // Two alternatives may begin alike; the question is listed once.
      if (led.empty() || led.back() != at) led.push_back(at);
    }
  };
  for (std::size_t i = 0; i < questions.clauses.size(); ++i) add(0, i, {}, *questions.clauses[i]);
  for (std::size_t i = 0; i < questions.owns.size(); ++i) add(1, i, questions.owns[i].first.value, questions.owns[i].second);
  for (std::size_t i = 0; i < questions.modeled.size(); ++i) add(2, i, {}, questions.modeled[i]);
  anywhere_ = anywhere.finalize();
}

// Digest of the questions that may select `path`. The path itself is not mixed in, so files under
// the same leads get the same text; `file_record_key` adds the path.
std::string FoldQuestionScopes::digest_for(std::string_view path) const {
  // A lead selects at the path it names and under it: each of the path's leading
  // components, and the whole path, is looked up.
  std::vector<std::uint32_t> held;
  const auto look_up = [&](std::string_view lead) {
    if (const auto found = by_lead_.find(lead); found != by_lead_.end()) {
      held.insert(held.end(), found->second.begin(), found->second.end());
    }
  };
  if (!by_lead_.empty()) {
    // For "src/a/b.rs" this looks up "src" and "src/a"; the whole path follows after the loop.
    // Cutting only at slashes keeps a lead "src/a" from matching "src/ab.rs".
    for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
      look_up(path.substr(0, slash));
    }
    look_up(path);
    // A question with the leads "src" and "src/a" is found twice for one path. Sorting and
    // removing repeats counts it once and keeps the result independent of the lookup order.
    std::sort(held.begin(), held.end());
    held.erase(std::unique(held.begin(), held.end()), held.end());
  }
  tolv::base::Blake3 hasher;
  hasher.update_framed("quorvel-bind/fold-questions");
  hasher.update(anywhere_.data(), anywhere_.size());
  hasher.update_u64_le(held.size());
  for (const std::uint32_t at : held) hasher.update(scoped_[at].data(), scoped_[at].size());
  return tolv::base::to_hex(hasher.finalize());
}

// Whatever the stored answers depend on has to go into this hash, or a stale record would be taken
// for a current one. The path belongs to it because records hold identities relative to the path.
// A language without an adapter has no key.
std::optional<std::string> file_record_key(const tolv::walk::WalkedFile& file, std::string_view engine_key,
                                           std::string_view questions_digest, std::uint64_t size_cap) {
  const tolv::symbols::LanguageAdapter* adapter = tolv::symbols::adapter_for(file.lang);
  if (adapter == nullptr) return std::nullopt;
  tolv::base::Blake3 hasher;
  hasher.update_framed("quorvel-bind/file-record");
  hasher.update_u64_le(kFileRecordFormat);
  hasher.update_framed(engine_key);
  hasher.update_framed(questions_digest);
  hasher.update_framed(file.path);
  hasher.update_u64_le(static_cast<std::uint64_t>(file.lang.kind()));
  hasher.update_framed(file.lang.other_text());
  hasher.update_framed(adapter->name());
  hasher.update_framed(adapter->version());
  hasher.update_u64_le(static_cast<std::uint64_t>(tolv::symbols::kExtractorVersion));
  hasher.update_u64_le(size_cap);
  // The fold reads the bytes on disk: where the check-in filters changed them, those are
  // the bytes of `disk_digest`.
  const tolv::walk::ContentDigest& digest = file.disk_digest ? *file.disk_digest : file.digest;
  hasher.update(digest.bytes.data(), digest.bytes.size());
  return tolv::base::to_hex(hasher.finalize());
}

std::vector<std::uint8_t> encode_file_record(std::string_view path, const FileRecord& record) {
  return encode_file_record(path, record.adapter, record.fidelity, record.answers);
}

// The order of writes is the format: `read_record` expects exactly this sequence. Lists are
// written in the order they are held, which keeps those ascending by question fit for `answer_at`.
std::vector<std::uint8_t> encode_file_record(std::string_view path, std::string_view adapter, std::uint8_t fidelity,
                                             const FileAnswers& a, std::size_t room) {
  Writer w(path, room);
  w.number(kFileRecordFormat);
  w.text(adapter);
  w.number(fidelity);
  w.number(a.declared.size());
  for (const DeclaredUnit& unit : a.declared) {
    w.near_path(unit.identity);
    w.near_path(unit.locator);
    w.text(unit.kind);
    w.flag(unit.first_of_locator);
  }
  w.number(a.clauses.size());
  for (const auto& [question, selection] : a.clauses) {
    w.number(question);
    w.number(selection.matches.size());
    for (const SelectedUnit& match : selection.matches) {
      w.number(match.unit);
      w.number(static_cast<std::uint64_t>(match.certainty));
    }
    w.number(selection.hidden);
  }
  w.number(a.modeled.size());
  for (const auto& [question, selected] : a.modeled) {
    w.number(question);
    w.number(selected.size());
    for (const ModeledUnit& unit : selected) {
      w.near_path(unit.identity);
      w.flag(unit.must);
      w.flag(unit.measured);
      w.flag(unit.is_public);
      w.number(unit.start);
      w.number(unit.end);
    }
  }
  w.number(a.owns_matching.size());
  for (const std::uint32_t clause : a.owns_matching) w.number(clause);
  w.number(a.owners.size());
  for (const UnitOwnerAnswer& owner : a.owners) {
    w.number(owner.unit);
    // Dereferenced without a check, so each owner answer must have its resolution set.
    write_owner(w, *owner.resolved);
  }
  w.number(a.live.size());
  for (const auto& [key, symbol] : a.live) write_live(w, key, symbol);
  w.number(a.body_tokens.size());
  for (const auto& [locator, tokens] : a.body_tokens) {
    w.text(locator);
    w.number(tokens);
  }
  w.number(a.directives.size());
  for (const BindsDirective& directive : a.directives) {
    w.near_path(directive.file);
    w.near_path(directive.attached_to);
    w.text(directive.operand);
    write_optional(w, directive.role);
    write_optional(w, directive.via);
    w.number(directive.start);
    w.number(directive.end);
  }
  w.number(a.unresolved ? static_cast<std::uint64_t>(*a.unresolved) + 1 : 0);
  return w.take();
}

// `path` must be the one the record was encoded with: marked texts get this path put in front, and
// another path would silently give other identities.
std::optional<FileRecord> decode_file_record(std::span<const std::uint8_t> bytes, std::string_view path) {
  Reader r(bytes, path);
  return read_record(r);
}

// A record has room for the answers alone, so a fold that still holds its extraction is not
// stored, nor is one that was unseen, lacks answers or failed to extract.
bool storable_fold(const FoldedFile& file, bool extraction_failed) {
  return !file.unseen && file.answers.has_value() && !file.extraction && !extraction_failed;
}

// Fits stored answers to the lock of this run: the counts in the record were chosen for the lock
// it was written under. Gives nothing when a count needed now was not stored, since it cannot be
// worked out from the record.
std::optional<FileAnswers> record_answers_for(FileAnswers answers, const FoldQuestions& questions) {
  std::vector<std::pair<std::string, std::uint64_t>> stored = std::move(answers.body_tokens);
  answers.body_tokens.clear();
  // With no lock, or no lock bodies to look for, no rename can need a count, so the list stays
  // empty even if the record had some.
  if (questions.lock == nullptr || questions.lock_bodies.empty()) return answers;
  // The same walk as the fold's, its counts taken from the record by locator (a count
  // depends on the locator alone).
  for (const auto& [identity, symbol] : answers.live) {
    // Only a symbol whose body the lock knows, but whose identity it does not hold, may be the new
    // name of a vanished one.
    if (!questions.lock_bodies.contains(digest_text(symbol.body)) || questions.lock->symbols.contains(identity)) continue;
    // Counts are listed by locator, while live symbols carry the anchor form: "docs/g.md#setup" is
    // looked up as "docs/g.md::setup".
    std::string locator = locator_of_live(identity);
    const auto found = std::find_if(stored.begin(), stored.end(),
                                    [&locator](const auto& entry) { return entry.first == locator; });
    if (found == stored.end()) return std::nullopt;
    answers.body_tokens.emplace_back(std::move(locator), found->second);
  }
  return answers;
}

}  // namespace quorvel::bind
