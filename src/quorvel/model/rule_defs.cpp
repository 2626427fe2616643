/*
 * Holds the fixed table of MDL diagnostics and makes it available in two ways. The records are
 * compile-time constants. One registration object per record is built with the static objects of
 * the program, and a single accessor hands out a view of the same table, so both routes start from
 * the same records and cannot drift apart in wording or severity. No detection happens here: a
 * record carries only the texts, default severity and flags of a rule. A new rule needs a record,
 * a registration entry and a larger count in both arrays.
 */
#include "quorvel/model/rule_defs.hpp"

#include <array>

#include "tolv/base/startup_registry.hpp"

namespace quorvel::model {
namespace {

using tolv::rules::Polarity;
using tolv::rules::RuleDef;
using tolv::rules::Severity;

// The three catalogue flag bytes every MDL record carries.
constexpr std::array<std::uint8_t, 3> kFlags = {0, 1, 1};

// Records stand in id order, but position and id number agree only up to MDL017. There is no
// MDL018, so kMdlRules[18] is MDL019 and kMdlRules[20] is MDL021; look a rule up by its id, not by
// its number. The count 21 must match the list: one record too many does not compile, while one
// too few leaves an empty record at the end without an error. Each help text repeats its summary
// as the first paragraph, so edit both together. Severity is Error except for Warn on 005, 010,
// 012 and 019 and Advisory on 015 and 017.
constexpr std::array<RuleDef, 21> kMdlRules = {{
    {
        .id = "MDL000",
        .slug = "mdl-syntax",
        .family = "MDL",
        .product = "quorvel",
        .summary = "Lexical or syntax error, bad encoding, or a forbidden construct.",
        .help =
            "Lexical or syntax error, bad encoding, or a forbidden construct."
            "\n\n"
            "Covers invalid UTF-8, a byte-order mark, NUL, a bare CR, an unknown token, a keyword "
            "used as a name, a hand-written `baseline`, a bare `because \"...\"` and a slug rule "
            "alias. A syntax error becomes a `hole` and the rest of the file is still read.",
        .version = "2.0.0",
        .module_path = "quorvel_model::rule_defs",
        .polarity = Polarity::PPlus,
        .default_severity = Severity::Error,
        .flags = kFlags,
        .must_measure = false,
    },
    {
        .id = "MDL001",
        .slug = "mdl-duplicate-entity",
        .family = "MDL",
        .product = "quorvel",
        .summary = "Two declarations of one full name.",
        .help = "Two declarations of one full name."
                "\n\n"
                "Entities, aliases and `renamed_from` names share one namespace per model; the "
                "first in (path, byte) order is kept. Use `extend` to add to an existing entity.",
        .version = "2.0.0",
        .module_path = "quorvel_model::rule_defs",
        .polarity = Polarity::PPlus,
        .default_severity = Severity::Error,
        .flags = kFlags,
        .must_measure = false,
    },
    {
        .id = "MDL002",
        .slug = "mdl-unresolved-include",
        .family = "MDL",
        .product = "quorvel",
        .summary = "An include names a missing file, matches nothing, escapes the repository or is "
                   "not readable.",
        .help = "An include names a missing file, matches nothing, escapes the repository or is "
                "not readable."
                "\n\n"
                "Includes are structural: a file that is missing is an error, unlike a selector "
                "that matches nothing.",
        .version = "2.0.0",
        .module_path = "quorvel_model::rule_defs",
        .polarity = Polarity::PPlus,
        .default_severity = Severity::Error,
        .flags = kFlags,
        .must_measure = false,
    },
    {
        .id = "MDL003",
        .slug = "mdl-include-cycle",
        .family = "MDL",
        .product = "quorvel",
        .summary = "The include graph has a cycle.",
        .help = "The include graph has a cycle."
                "\n\n"
                "The offending include is skipped so the rest of the model still loads. A diamond "
                "is not a cycle.",
        .version = "2.0.0",
        .module_path = "quorvel_model::rule_defs",
        .polarity = Polarity::PPlus,
        .default_severity = Severity::Error,
        .flags = kFlags,
        .must_measure = false,
    },
    {
        .id = "MDL004",
        .slug = "mdl-unknown-pack",
        .family = "MDL",
        .product = "quorvel",
        .summary = "A pack is not enabled, not under `packs/`, or its version or digest differs "
                   "from the pin.",
        .help = "A pack is not enabled, not under `packs/`, or its version or digest differs from "
                "the pin."
                "\n\n"
                "Pins are exact so a model and a pack move together.",
        .version = "2.0.0",
        .module_path = "quorvel_model::rule_defs",
        .polarity = Polarity::PPlus,
        .default_severity = Severity::Error,
        .flags = kFlags,
        .must_measure = false,
    },
    {
        .id = "MDL005",
        .slug = "mdl-selector-no-file",
        .family = "MDL",
        .product = "quorvel",
        .summary = "A selector's path matches no file in the walk.",
        .help = "A selector's path matches no file in the walk."
                "\n\n"
                "A warning by design: a model may describe code that does not exist yet. It "
                "suppresses SYS004 for the same selector.",
        .version = "2.0.0",
        .module_path = "quorvel_model::rule_defs",
        .polarity = Polarity::PPlus,
        .default_severity = Severity::Warn,
        .flags = kFlags,
        .must_measure = false,
    },
    {
        .id = "MDL006",
        .slug = "mdl-unresolved-ref",
        .family = "MDL",
        .product = "quorvel",
        .summary = "A reference resolves to no entity, or to an entity of the wrong kind.",
        .help = "A reference resolves to no entity, or to an entity of the wrong kind."
                "\n\n"
                "Covers flow endpoints, claim operands, contract references, boundary flows, "
                "exception targets and `extend` targets.",
        .version = "2.0.0",
        .module_path = "quorvel_model::rule_defs",
        .polarity = Polarity::PPlus,
        .default_severity = Severity::Error,
        .flags = kFlags,
        .must_measure = false,
    },
    {
        .id = "MDL007",
        .slug = "mdl-version",
        .family = "MDL",
        .product = "quorvel",
        .summary = "Missing version header, unsupported major, or files of one model with "
                   "different majors.",
        .help = "Missing version header, unsupported major, or files of one model with different "
                "majors."
                "\n\n"
                "A file with a missing or unsupported header is refused whole and never parsed on "
                "a guess.",
        .version = "2.0.0",
        .module_path = "quorvel_model::rule_defs",
        .polarity = Polarity::PPlus,
        .default_severity = Severity::Error,
        .flags = kFlags,
        .must_measure = false,
    },
    {
        .id = "MDL008",
        .slug = "mdl-field",
        .family = "MDL",
        .product = "quorvel",
        .summary = "A required field is missing, a scalar clause appears twice, or an `extend` "
                   "sets a scalar.",
        .help = "A required field is missing, a scalar clause appears twice, or an `extend` sets a "
                "scalar."
                "\n\n"
                "Required: node trust, flow label, contract shape, claim what, vmodel kind and "
                "level, pack ref and version.",
        .version = "2.0.0",
        .module_path = "quorvel_model::rule_defs",
        .polarity = Polarity::PPlus,
        .default_severity = Severity::Error,
        .flags = kFlags,
        .must_measure = false,
    },
    {
        .id = "MDL009",
        .slug = "mdl-type",
        .family = "MDL",
        .product = "quorvel",
        .summary = "An ill-typed value.",
        .help = "An ill-typed value."
                "\n\n"
                "A unit outside the closed table, a quantity of the wrong dimension, a path with "
                "`..` or an empty path, a boundary pair on the wrong lattice, an unknown lattice "
                "element or a malformed date.",
        .version = "2.0.0",
        .module_path = "quorvel_model::rule_defs",
        .polarity = Polarity::PPlus,
        .default_severity = Severity::Error,
        .flags = kFlags,
        .must_measure = false,
    },
    {
        .id = "MDL010",
        .slug = "mdl-selector-empty-by-construction",
        .family = "MDL",
        .product = "quorvel",
        .summary = "A selector that cannot match anything whatever the repository holds.",
        .help = "A selector that cannot match anything whatever the repository holds."
                "\n\n"
                "For example `lang(rust) & lang(python)` or `a & !a`.",
        .version = "2.0.0",
        .module_path = "quorvel_model::rule_defs",
        .polarity = Polarity::PPlus,
        .default_severity = Severity::Warn,
        .flags = kFlags,
        .must_measure = false,
    },
    {
        .id = "MDL011",
        .slug = "mdl-module",
        .family = "MDL",
        .product = "quorvel",
        .summary = "A `part of` name differs from the root `module`, two roots share a module "
                   "name, or an included file declares `module`.",
        .help = "A `part of` name differs from the root `module`, two roots share a module name, "
                "or an included file declares `module`."
                "\n\n"
                "One model has exactly one `module` declaration, in its root file.",
        .version = "2.0.0",
        .module_path = "quorvel_model::rule_defs",
        .polarity = Polarity::PPlus,
        .default_severity = Severity::Error,
        .flags = kFlags,
        .must_measure = false,
    },
    {
        .id = "MDL012",
        .slug = "mdl-deprecated-name",
        .family = "MDL",
        .product = "quorvel",
        .summary = "A reference uses a `renamed_from` name.",
        .help = "A reference uses a `renamed_from` name."
                "\n\n"
                "Edit the reference to the new name. The clause itself is reported once no lock "
                "entry needs it (that half needs the lock and is evaluated by the binary).",
        .version = "2.0.0",
        .module_path = "quorvel_model::rule_defs",
        .polarity = Polarity::PPlus,
        .default_severity = Severity::Warn,
        .flags = kFlags,
        .must_measure = false,
    },
    {
        .id = "MDL013",
        .slug = "mdl-exception",
        .family = "MDL",
        .product = "quorvel",
        .summary = "A malformed exception clause.",
        .help = "A malformed exception clause."
                "\n\n"
                "Wrong attribute set for the kind, `on` inside a body, missing `on` at top level, "
                "an unknown rule id, a malformed `ticket` or `until`, or a `quorvel:accept` style "
                "directive in a .qvrl comment.",
        .version = "2.0.0",
        .module_path = "quorvel_model::rule_defs",
        .polarity = Polarity::PPlus,
        .default_severity = Severity::Error,
        .flags = kFlags,
        .must_measure = false,
    },
    {
        .id = "MDL014",
        .slug = "mdl-vmodel",
        .family = "MDL",
        .product = "quorvel",
        .summary = "A V-model construction error.",
        .help = "A V-model construction error."
                "\n\n"
                "Wrong endpoint kinds, unpaired levels on `verifies`, a missing `ref` or "
                "`runnable`, a duplicate link, or `supersedes` without `because`.",
        .version = "2.0.0",
        .module_path = "quorvel_model::rule_defs",
        .polarity = Polarity::PPlus,
        .default_severity = Severity::Error,
        .flags = kFlags,
        .must_measure = false,
    },
    {
        .id = "MDL015",
        .slug = "mdl-shadow",
        .family = "MDL",
        .product = "quorvel",
        .summary =
            "A reference resolved to a nearer entity that shadows an outer one of the same name.",
        .help =
            "A reference resolved to a nearer entity that shadows an outer one of the same name."
            "\n\n"
            "Shadowing is legal and reported; anchor the reference with a leading `::` to name the "
            "outer one.",
        .version = "2.0.0",
        .module_path = "quorvel_model::rule_defs",
        .polarity = Polarity::PPlus,
        .default_severity = Severity::Advisory,
        .flags = kFlags,
        .must_measure = false,
    },
    {
        .id = "MDL016",
        .slug = "mdl-unknown-atom",
        .family = "MDL",
        .product = "quorvel",
        .summary = "A capability atom is in no registry and no enabled pack.",
        .help = "A capability atom is in no registry and no enabled pack."
                "\n\n"
                "Atoms resolve against the registry (and, qualified, against the named pack).",
        .version = "2.0.0",
        .module_path = "quorvel_model::rule_defs",
        .polarity = Polarity::PPlus,
        .default_severity = Severity::Error,
        .flags = kFlags,
        .must_measure = false,
    },
    {
        .id = "MDL017",
        .slug = "mdl-duplicate-clause",
        .family = "MDL",
        .product = "quorvel",
        .summary = "A list clause repeated with identical content.",
        .help = "A list clause repeated with identical content."
                "\n\n"
                "The formatter removes the duplicate.",
        .version = "2.0.0",
        .module_path = "quorvel_model::rule_defs",
        .polarity = Polarity::PPlus,
        .default_severity = Severity::Advisory,
        .flags = kFlags,
        .must_measure = false,
    },
    {
        .id = "MDL019",
        .slug = "mdl-orphan-file",
        .family = "MDL",
        .product = "quorvel",
        .summary = "A .qvrl file in the walk is reachable from no model root.",
        .help = "A .qvrl file in the walk is reachable from no model root."
                "\n\n"
                "Only files reachable from a root listed in `[quorvel] models` through `include` "
                "are loaded. Include the file from a root, list it as a root, or exclude it with "
                "`[check] exclude`; rustc ignores unreachable files silently, quorvel does not.",
        .version = "2.0.0",
        .module_path = "quorvel_model::rule_defs",
        .polarity = Polarity::PPlus,
        .default_severity = Severity::Warn,
        .flags = kFlags,
        .must_measure = false,
    },
    {
        .id = "MDL020",
        .slug = "mdl-include-outside",
        .family = "MDL",
        .product = "quorvel",
        .summary = "An include names a file above the including file's directory without the "
                   "`outside` marker.",
        .help = "An include names a file above the including file's directory without the "
                "`outside` marker."
                "\n\n"
                "Location mirrors hierarchy: an include may name only files at or below the "
                "directory of the including file, globs included. Write `include "
                "\"../shared/x.qvrl\" outside;` when climbing out is intended.",
        .version = "2.0.0",
        .module_path = "quorvel_model::rule_defs",
        .polarity = Polarity::PPlus,
        .default_severity = Severity::Error,
        .flags = kFlags,
        .must_measure = false,
    },
    {
        .id = "MDL021",
        .slug = "mdl-no-root",
        .family = "MDL",
        .product = "quorvel",
        .summary = "No model root is declared, or a declared root is not a .qvrl file of the walk.",
        .help = "No model root is declared, or a declared root is not a .qvrl file of the walk."
                "\n\n"
                "Declare the entry file with `[quorvel] models = [\"design/model.qvrl\"]` in "
                "quorvel.toml (`quorvel init` writes it). Reported as a required Unresolved "
                "finding, so the gate fails until a root is declared.",
        .version = "2.0.0",
        .module_path = "quorvel_model::rule_defs",
        .polarity = Polarity::PPlus,
        .default_severity = Severity::Error,
        .flags = kFlags,
        .must_measure = false,
    },
}};

using MdlRegistration = tolv::base::Registration<RuleDef>;

// The work lies in constructing these objects; nothing else in this namespace reads the array.
// Elements are built in index order, from MDL000 at 0 to MDL021 at 20, each directly in its slot
// and from its own table record. The table is constexpr, so it is complete before any run-time
// initialisation starts, and a registration never sees a half-built record. The indices are
// written by hand: a record added to the table gets no registration until its line is added here,
// and an index used twice would register one rule again and leave another out.
const std::array<MdlRegistration, 21> kMdlNodes = {
    MdlRegistration{kMdlRules[0]},  MdlRegistration{kMdlRules[1]},  MdlRegistration{kMdlRules[2]},
    MdlRegistration{kMdlRules[3]},  MdlRegistration{kMdlRules[4]},  MdlRegistration{kMdlRules[5]},
    MdlRegistration{kMdlRules[6]},  MdlRegistration{kMdlRules[7]},  MdlRegistration{kMdlRules[8]},
    MdlRegistration{kMdlRules[9]},  MdlRegistration{kMdlRules[10]}, MdlRegistration{kMdlRules[11]},
    MdlRegistration{kMdlRules[12]}, MdlRegistration{kMdlRules[13]}, MdlRegistration{kMdlRules[14]},
    MdlRegistration{kMdlRules[15]}, MdlRegistration{kMdlRules[16]}, MdlRegistration{kMdlRules[17]},
    MdlRegistration{kMdlRules[18]}, MdlRegistration{kMdlRules[19]}, MdlRegistration{kMdlRules[20]},
};

}  // namespace

// Converts the array to a view without copying a record. The table has static storage duration, so
// the view and references into it stay valid for the whole run, and callers may keep them. Because
// the table is a compile-time constant, a call made while other static objects are still being
// initialised also sees all 21 records; it does not depend on the registrations having been built.
// The order is that of the table, so element 17 is MDL017 and the next one is MDL019. Elements are
// const, so a caller that wants a different severity must keep it elsewhere.
std::span<const RuleDef> mdl_rule_catalogue() { return kMdlRules; }

}  // namespace quorvel::model
