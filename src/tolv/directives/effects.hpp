// tolv-directives: the effect-set grammar of `nerl:effects`.
//
// A set is one level keyword (`none`, `honest`, `io`, `any`) or a list of atoms
// (`reads(SYMREF)`, `writes(SYMREF)`, `clock`, `rng`, `env`, `fs`, `net`, `stdio`,
// `exit`, `panic`, `diverge`), either optionally followed by `total`. A total set may not
// hold `panic` or `diverge`. The first word that breaks the grammar gives an argument
// error naming what was expected there.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tolv/base/result.hpp"
#include "tolv/directives/args.hpp"
#include "tolv/directives/lex.hpp"
#include "tolv/symbols/symref.hpp"

namespace tolv::directives {

enum class EffectLevel : std::uint8_t { None, Honest, Io, Any };

struct EffectAtom {
  enum class Kind : std::uint8_t {
    Reads,
    Writes,
    Clock,
    Rng,
    Env,
    Fs,
    Net,
    Stdio,
    Exit,
    Panic,
    Diverge
  };
  Kind kind = Kind::Clock;
  std::optional<symbols::Symref> target;  // Reads and Writes
  friend bool operator==(const EffectAtom&, const EffectAtom&) = default;
};

struct EffectSet {
  std::optional<EffectLevel> level;  // exactly one of `level` and a non-empty `atoms`
  std::vector<EffectAtom> atoms;
  bool total = false;
  friend bool operator==(const EffectSet&, const EffectSet&) = default;
};

// Parses the positional values of an effects directive; `name` names the argument in
// its errors.
base::Result<EffectSet, ArgError> parse_effect_set(std::string_view name,
                                                   std::span<const PositionalArg> words);

}  // namespace tolv::directives
