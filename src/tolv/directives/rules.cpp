/*
 * Defines the rule records that the directive scanner attaches to its findings, and registers each
 * one during static initialisation. scan.cpp reads a record's id and default severity whenever it
 * emits a finding.
 */
#include "tolv/directives/rules.hpp"

#include "tolv/base/startup_registry.hpp"

namespace tolv::directives {

// The extern declaration in the header gives this const object external linkage; without it the
// name would be local to this file. The id goes into the finding fingerprint, so changing it
// changes the fingerprint's inputs. The summary and the first paragraph of the help are separate
// literals with the same wording, to be edited together.
const rules::RuleDef kParse001{
    .id = "PARSE001",
    .slug = "malformed-directive",
    .family = "PARSE",
    .product = "nerl",
    .summary =
        "A `nerl:` directive is malformed: unterminated quote, bad key, missing or "
        "invalid argument.",
    .help =
        "A `nerl:` directive is malformed: unterminated quote, bad key, missing or "
        "invalid argument.\n"
        "\n"
        "The scanner never silently drops a directive line it recognises by\n"
        "namespace; if the arguments cannot be read into the verb's declared shape\n"
        "the finding points at the exact offending token. Fix the directive text\n"
        "so it matches `<namespace>:<verb> <args>` with `key=value` or\n"
        "`key=\"quoted value\"` pairs.",
    .version = "2.0.0",
    .module_path = "tolv_directives::rules",
    .polarity = rules::Polarity::PPlus,
    .default_severity = rules::Severity::Error,
};

// Emitted with the text built by unknown_verb_message, which either suggests a close verb, lists
// the known ones or says that there are none.
const rules::RuleDef kDsl001{
    .id = "DSL001",
    .slug = "unknown-directive-verb",
    .family = "DSL",
    .product = "nerl",
    .summary = "A directive names a verb its namespace does not declare.",
    .help =
        "A directive names a verb its namespace does not declare.\n"
        "\n"
        "The namespace is honoured but the verb is not registered; the message\n"
        "carries a did-you-mean suggestion when a declared verb is close. Fix the\n"
        "spelling or remove the directive.",
    .version = "2.0.0",
    .module_path = "tolv_directives::rules",
    .polarity = rules::Polarity::PPlus,
    .default_severity = rules::Severity::Error,
};

// The scanner does not name this record itself: it emits whichever rule check_ticket_id hands
// back.
const rules::RuleDef kDsl002{
    .id = "DSL002",
    .slug = "abbreviated-ticket-id",
    .family = "DSL",
    .product = "nerl",
    .summary = "A directive carries an abbreviated ticket id instead of a full 26-char ULID.",
    .help =
        "A directive carries an abbreviated ticket id instead of a full 26-char ULID.\n"
        "\n"
        "Only full ULIDs persist in tracked text (D24). Handles (`~3M8Z4T7`, bare\n"
        "7-char forms) and v1 `T-0042` forms must be replaced with the full id that\n"
        "`nerl ticket show <handle>` prints.",
    .version = "2.0.0",
    .module_path = "tolv_directives::rules",
    .polarity = rules::Polarity::PPlus,
    .default_severity = rules::Severity::Error,
};

namespace {
// These nodes must stay below the records: objects in one translation unit are initialised in
// order of definition, so each record is complete when its node is constructed.
const base::Registration<rules::RuleDef> kParse001Node{kParse001};
const base::Registration<rules::RuleDef> kDsl001Node{kDsl001};
const base::Registration<rules::RuleDef> kDsl002Node{kDsl002};
}  // namespace

}  // namespace tolv::directives
