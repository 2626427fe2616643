/*
 * Turns the positional words of one directive into an EffectSet, or into an ArgError for the first
 * word that does not fit. parse_effect_set takes off a trailing `total`, then either accepts a
 * lone level keyword or reads the remaining words as atoms from left to right. Two lookup helpers
 * translate the words, and invalid_part with its shorthand invalid_word chooses the bytes to
 * blame. No state is kept between calls.
 */
#include "tolv/directives/effects.hpp"

#include <array>
#include <utility>

#include "tolv/directives/text_util.hpp"

namespace tolv::directives {

using base::fail;

namespace {

// These texts fill the "expected" slot of ArgError::invalid, so each is a noun phrase and not a
// full sentence.
constexpr std::string_view kOnlyTotal = "an effect set before `total`";
constexpr std::string_view kAfterLevel =
    "nothing after a level keyword (`none`, `honest`, `io`, `any`) except `total`";
constexpr std::string_view kLevelInList = "an atom: a level keyword cannot join an atom list";
constexpr std::string_view kUnclosed = "a closed `reads(SYMREF)` or `writes(SYMREF)`";
constexpr std::string_view kInnerSymref =
    "a symref such as `src/a.rs::name` inside the parentheses";
constexpr std::string_view kUnknownWord =
    "an effect atom (reads(X), writes(Y), clock, rng, env, fs, net, stdio, exit, panic, "
    "diverge) or `none`, `honest`, `io`, `any`, `total`";
constexpr std::string_view kNoDivergence = "no `panic` or `diverge` in a `total` set";

std::optional<EffectLevel> level_of(std::string_view word) {
  if (word == "none") return EffectLevel::None;
  if (word == "honest") return EffectLevel::Honest;
  if (word == "io") return EffectLevel::Io;
  if (word == "any") return EffectLevel::Any;
  return std::nullopt;
}

std::optional<EffectAtom::Kind> plain_atom(std::string_view word) {
  using K = EffectAtom::Kind;
  static constexpr std::array<std::pair<std::string_view, K>, 9> kAtoms{{
      {"clock", K::Clock},
      {"rng", K::Rng},
      {"env", K::Env},
      {"fs", K::Fs},
      {"net", K::Net},
      {"stdio", K::Stdio},
      {"exit", K::Exit},
      {"panic", K::Panic},
      {"diverge", K::Diverge},
  }};
  for (const auto& [text, kind] : kAtoms) {
    if (word == text) return kind;
  }
  return std::nullopt;
}

// An Invalid error over `part`, a sub-slice of the word's value: a quoted word is
// blamed as a whole, a bare one only for the bytes of `part`.
ArgError invalid_part(std::string_view name, const PositionalArg& word, std::string_view part,
                      std::string_view expected) {
  // A quoted word's value has lost its quotes and escapes, so offsets into it need not match the
  // file; the full range is kept.
  text::TextRange range = word.range;
  if (!word.quoted) {
    // `part` must be a slice of word.value, since the pointers are subtracted. In a bare
    // `reads(x)` at file offset 40, `x` has at = 6 and is blamed as 46 to 47.
    const std::size_t at = static_cast<std::size_t>(part.data() - word.value.data());
    range = file_range(word.range.start(), at, at + part.size());
  }
  return ArgError::invalid(name, part, expected, range);
}

ArgError invalid_word(std::string_view name, const PositionalArg& word, std::string_view expected) {
  return invalid_part(name, word, word.value, expected);
}

}  // namespace

base::Result<EffectSet, ArgError> parse_effect_set(std::string_view name,
                                                   std::span<const PositionalArg> words) {
  if (words.empty()) return fail(ArgError::missing(name));
  EffectSet set;
  // Taken off before anything else, so `io total` leaves a single word for the level check and the
  // atom loop already knows that `panic` is barred. In any other position `total` ends up as an
  // unknown word.
  if (words.back().value == "total") {
    set.total = true;
    if (words.size() == 1) return fail(invalid_word(name, words.back(), kOnlyTotal));
    words = words.first(words.size() - 1);
  }
  if (const auto level = level_of(words.front().value)) {
    if (words.size() > 1) return fail(invalid_word(name, words[1], kAfterLevel));
    set.level = *level;
    // Returning here leaves `atoms` empty, which keeps level and atoms mutually exclusive.
    return set;
  }
  for (const PositionalArg& word : words) {
    const std::string_view value = word.value;
    if (level_of(value)) return fail(invalid_word(name, word, kLevelInList));
    const bool reads = value.starts_with("reads(");
    if (reads || value.starts_with("writes(")) {
      const std::size_t prefix = reads ? 6 : 7;
      if (value.size() <= prefix || !value.ends_with(")")) {
        return fail(invalid_word(name, word, kUnclosed));
      }
      const std::string_view inner = value.substr(prefix, value.size() - prefix - 1);
      auto target = symbols::parse_symref(inner);
      // `reads()` passes the closing check with an empty inner text and is refused here.
      if (inner.empty() || !target) return fail(invalid_part(name, word, inner, kInnerSymref));
      set.atoms.push_back(
          {reads ? EffectAtom::Kind::Reads : EffectAtom::Kind::Writes, std::move(*target)});
      continue;
    }
    const auto atom = plain_atom(value);
    if (!atom) return fail(invalid_word(name, word, kUnknownWord));
    if (set.total && (*atom == EffectAtom::Kind::Panic || *atom == EffectAtom::Kind::Diverge)) {
      return fail(invalid_word(name, word, kNoDivergence));
    }
    // Atoms keep their source order, and repeats are kept: `clock clock` gives two entries.
    set.atoms.push_back({*atom, std::nullopt});
  }
  return set;
}

}  // namespace tolv::directives
