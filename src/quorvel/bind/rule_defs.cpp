/*
 * Holds the fixed descriptive data of the binding rules and makes it reachable in two ways. A
 * compile-time table carries the texts, polarity, default severity and flags of each rule. A
 * second array, built from that table while the program starts, does the registering, and an
 * accessor hands out the same table as a span. Nothing is evaluated here: for the rules that
 * rules.cpp runs, the conditions and the severity of each finding are coded there, so a change to
 * such a rule usually has to be made in both places. The table has to precede the registrations,
 * which are built from its elements.
 */
#include "quorvel/bind/rule_defs.hpp"

#include <array>

#include "tolv/base/startup_registry.hpp"

namespace quorvel::bind {
namespace {

using tolv::rules::Polarity;
using tolv::rules::RuleDef;
using tolv::rules::Severity;

// Fills `module_path` in all eleven records, so one edit here changes them together. The text is a
// string literal with static storage, so a view of it stays valid for the whole run, start-up
// included. It has to be declared before the table, whose constant initialiser reads it, and it
// must remain a constant expression for the same reason.
constexpr std::string_view kModule = "quorvel_bind::rule_defs";

// The three catalogue flag bytes the product's rule records share.
constexpr std::array<std::uint8_t, 3> kFlags = {0, 1, 1};

// Position follows the id: index 0 holds SYS001 and index 8 holds SYS009, and `kSysNodes` relies
// on these positions. The size is written out, so a twelfth record does not compile until 11 is
// raised here and in the registrations. In each record `help` opens with the exact text of
// `summary`, then a blank line and the details; edit both together. `default_severity` is not read
// by rules.cpp, which passes its own: SYS001 and SYS005 are Warn here but fire as Error there when
// `strict` is set. SYS006, SYS007 and SYS008 are described here but not evaluated in rules.cpp.
constexpr std::array<RuleDef, 11> kSysRules = {{
    {
        .id = "SYS001",
        .slug = "sys-unowned",
        .family = "SYS",
        .product = "quorvel",
        .summary = "An artifact in the walk that no node owns.",
        .help = "An artifact in the walk that no node owns."
                "\n\n"
                "Fires when no unit of the artifact has an owner and the artifact hides "
                "nothing a selector could claim; reported once per directory. Unresolved when "
                "an owner is May only, the artifact has an unseen remainder, or only a symbol "
                "selector could own an F0 file. An artifact under a `modeled` selector is "
                "SYS005's. Error under `[quorvel] strict`.",
        .version = "2.0.0",
        .module_path = kModule,
        .rule_version = 1,
        .polarity = Polarity::PMinus,
        .default_severity = Severity::Warn,
        .flags = kFlags,
        .must_measure = false,
    },
    {
        .id = "SYS002",
        .slug = "sys-ambiguous-owner",
        .family = "SYS",
        .product = "quorvel",
        .summary = "Two nodes own one identity at the same specificity.",
        .help = "Two nodes own one identity at the same specificity."
                "\n\n"
                "Fires when two Must rows of the owns selectors tie at the maximal "
                "specificity vector and no directive names one of the tied nodes; the owner "
                "is Unknown. A tie that includes a May row is Unresolved: it may not be a "
                "tie. A tie is never broken by file order or name.",
        .version = "2.0.0",
        .module_path = kModule,
        .rule_version = 1,
        .polarity = Polarity::PPlus,
        .default_severity = Severity::Error,
        .flags = kFlags,
        .must_measure = false,
    },
    {
        .id = "SYS003",
        .slug = "sys-binding-conflict",
        .family = "SYS",
        .product = "quorvel",
        .summary = "Bindings contradict each other or an operand does not resolve.",
        .help = "Bindings contradict each other or an operand does not resolve."
                "\n\n"
                "One rule with a kind in each message: directive-directive (two directives "
                "give one identity two nodes), directive-selector (a directive's node is not "
                "among the most specific Must selectors), ambiguous-singleton (a shape, "
                "runnable or ref names several identities), end-owner (a flow end's code is "
                "owned by a node other than the flow's endpoint), dangling-operand and "
                "ambiguous-operand (a quorvel:binds operand names nothing or several things). "
                "Unresolved for end-owner when the owner is only May.",
        .version = "2.0.0",
        .module_path = kModule,
        .rule_version = 1,
        .polarity = Polarity::PPlus,
        .default_severity = Severity::Error,
        .flags = kFlags,
        .must_measure = false,
    },
    {
        .id = "SYS004",
        .slug = "sys-entity-without-code",
        .family = "SYS",
        .product = "quorvel",
        .summary = "A binding clause matches no code.",
        .help = "A binding clause matches no code."
                "\n\n"
                "Fires per owns, shape or evidence clause (and once per flow whose ends are "
                "both empty) when the clause's selector matches no unit and hides none. "
                "Suppressed when the selector's path matches no file (MDL005 says so). "
                "Unresolved when only May rows or hidden placeholders are found.",
        .version = "2.0.0",
        .module_path = kModule,
        .rule_version = 1,
        .polarity = Polarity::PMinus,
        .default_severity = Severity::Warn,
        .flags = kFlags,
        .must_measure = false,
    },
    {
        .id = "SYS005",
        .slug = "sys-unmodeled",
        .family = "SYS",
        .product = "quorvel",
        .summary = "A public unit in a modeled selector that no node owns.",
        .help = "A public unit in a modeled selector that no node owns."
                "\n\n"
                "Opt-in through `[quorvel] modeled`: fires for a public unit selected at Must "
                "that is foreign. Effects are not consulted yet (no effects query exists). "
                "Unresolved when visibility is unknown (F0 and F1 languages) or the owner is "
                "May only; with every selected unit unmeasurable the rule examined nothing "
                "and is required-Unresolved (vacuous). Error under `[quorvel] strict`.",
        .version = "2.0.0",
        .module_path = kModule,
        .rule_version = 1,
        .polarity = Polarity::PPlus,
        .default_severity = Severity::Warn,
        .flags = kFlags,
        .must_measure = true,
    },
    {
        .id = "SYS006",
        .slug = "sys-contract-skew",
        .family = "SYS",
        .product = "quorvel",
        .summary = "The two ends of an acked flow disagree on the Contract facet.",
        .help = "The two ends of an acked flow disagree on the Contract facet."
                "\n\n"
                "Fires when the producer and consumer end of a flow recorded in quorvel.lock "
                "have Contract digests that differ from each other now, or either differs "
                "from its acked digest (that end is ahead of its ack; the other is behind). "
                "Unresolved when either end is F0 or F1, opaque in the Contract facet, or "
                "bound only at May. A flow with an end not bound now is SYS009's. The "
                "Contract facet of the end symbols stands in for the shape contract until the "
                "lock records it; `versioning compat` does not yet lower the severity.",
        .version = "2.0.0",
        .module_path = kModule,
        .rule_version = 1,
        .polarity = Polarity::PZero,
        .default_severity = Severity::Error,
        .flags = kFlags,
        .must_measure = true,
    },
    {
        .id = "SYS007",
        .slug = "sys-changed-since-ack",
        .family = "SYS",
        .product = "quorvel",
        .summary = "An acked identity changed since its ack.",
        .help = "An acked identity changed since its ack."
                "\n\n"
                "One finding per lock entry with a kind in the message: facet (a Sig, Body, "
                "Doc or Attr digest differs from the acked one), gone (the anchor is absent "
                "and no rename candidate exists) and scheme (the lock was written under "
                "another format version or digest scheme; every entry is stale and `ack --all "
                "--reason` re-attests it). Unresolved when a facet is not Exact (F0 or F1 "
                "language, a parse hole) or a gone anchor may live on in a unit whose Body is "
                "hidden. An entry SYS008 reports is not reported here.",
        .version = "2.0.0",
        .module_path = kModule,
        .rule_version = 1,
        .polarity = Polarity::PZero,
        .default_severity = Severity::Error,
        .flags = kFlags,
        .must_measure = true,
    },
    {
        .id = "SYS008",
        .slug = "sys-renamed",
        .family = "SYS",
        .product = "quorvel",
        .summary = "An acked identity vanished and its Body appears under a new name.",
        .help = "An acked identity vanished and its Body appears under a new name."
                "\n\n"
                "Advisory: a lock entry whose anchor is gone while an unacked identity of the "
                "same language has an equal, non-trivial Body digest (at least 12 canonical "
                "atoms). The pairing is May even when unique; every candidate is listed and "
                "none is picked. Run `quorvel ack --rename OLD NEW` to carry the entry. "
                "Unresolved, once, when a unit hides its Body and could hold a renamed "
                "identity.",
        .version = "2.0.0",
        .module_path = kModule,
        .rule_version = 1,
        .polarity = Polarity::PZero,
        .default_severity = Severity::Advisory,
        .flags = kFlags,
        .must_measure = false,
    },
    {
        .id = "SYS009",
        .slug = "sys-flow-end-unbound",
        .family = "SYS",
        .product = "quorvel",
        .summary = "One end of a flow binds no code while the other does.",
        .help = "One end of a flow binds no code while the other does."
                "\n\n"
                "Fires when a flow's producer or consumer end has no row at all, the endpoint "
                "node owns code and the other end is not empty too (then it is SYS004). "
                "Unresolved when the end holds only May rows or hidden placeholders, or asked "
                "for pack inference that cannot run yet.",
        .version = "2.0.0",
        .module_path = kModule,
        .rule_version = 1,
        .polarity = Polarity::PMinus,
        .default_severity = Severity::Warn,
        .flags = kFlags,
        .must_measure = false,
    },
    {
        .id = "SYS010",
        .slug = "sys-claim-without-evidence",
        .family = "SYS",
        .product = "quorvel",
        .summary = "A claim above proof level L1 has no test evidence.",
        .help = "A claim above proof level L1 has no test evidence."
                "\n\n"
                "Fires when the evidence rows of a non-assumed claim at L2 or above are empty "
                "or none is a test unit. Test units are recognised by path and qualified name "
                "(no `test_items` query exists yet). Unresolved when the evidence is May only "
                "or hidden.",
        .version = "2.0.0",
        .module_path = kModule,
        .rule_version = 1,
        .polarity = Polarity::PMinus,
        .default_severity = Severity::Warn,
        .flags = kFlags,
        .must_measure = false,
    },
    {
        .id = "SYS011",
        .slug = "sys-vmodel-link-broken",
        .family = "SYS",
        .product = "quorvel",
        .summary = "A vmodel ref or runnable resolves to nothing.",
        .help = "A vmodel ref or runnable resolves to nothing."
                "\n\n"
                "Fires when a `ref` or `runnable` of a vmodel matches no unit although its "
                "target file is in the walk; a runnable that selects no test unit fires too. "
                "Several matches are SYS003 ambiguous-singleton. Unresolved when the target "
                "hides units or the match is May only.",
        .version = "2.0.0",
        .module_path = kModule,
        .rule_version = 1,
        .polarity = Polarity::PMinus,
        .default_severity = Severity::Error,
        .flags = kFlags,
        .must_measure = false,
    },
}};

using SysRegistration = tolv::base::Registration<RuleDef>;

// Nothing reads this array by name; it exists for the effect of constructing its elements, so
// removing it as unused would take the rules out of the registry. `kSysRules` is constexpr and
// therefore complete before any dynamic initialisation starts, which means a registration cannot
// see a half-built record, whatever order the program's source files are initialised in. Array
// elements are constructed by rising index, so the rules are registered in id order within this
// file. Each index must appear exactly once: a record added to the table needs its own entry here,
// as the two arrays are not tied together by the compiler.
const std::array<SysRegistration, 11> kSysNodes = {
    SysRegistration{kSysRules[0]}, SysRegistration{kSysRules[1]}, SysRegistration{kSysRules[2]},
    SysRegistration{kSysRules[3]}, SysRegistration{kSysRules[4]}, SysRegistration{kSysRules[5]},
    SysRegistration{kSysRules[6]}, SysRegistration{kSysRules[7]}, SysRegistration{kSysRules[8]},
    SysRegistration{kSysRules[9]}, SysRegistration{kSysRules[10]},
};

}  // namespace

// Returns a view of the constant table itself, not a copy and not what the registry holds. The
// span therefore stays valid until the program ends, can be requested from several threads, and
// gives the same eleven elements on each call. It does not depend on the registrations having run,
// so it can also be used during start-up. Callers get const records and cannot alter a rule
// through it.
std::span<const RuleDef> sys_rule_catalogue() { return kSysRules; }

}  // namespace quorvel::bind
