#include "tolv/check/rules.hpp"

#include "tolv/base/startup_registry.hpp"

namespace tolv::check {

namespace {

constexpr std::string_view kModule = "tolv_check::rules";

}  // namespace

const rules::RuleDef kRead001{
    .id = "READ001",
    .slug = "unreadable-file",
    .family = "READ",
    .product = "nerl",
    .summary = "A walked file could not be read, so no rule examined it.",
    .help =
        "A walked file could not be read, so no rule examined it.\n"
        "\n"
        "Raised as a required Unresolved finding for every file the walk includes\n"
        "but the analysis cannot read: content that is not UTF-8, a permission\n"
        "failure or any other read error, or a file over `[check] size_cap`. Such a\n"
        "file must never look clean. Fix the encoding or permissions, raise\n"
        "`size_cap`, or list the file under `[check] exclude` when it is binary or\n"
        "generated; an excluded file is never walked, read or reported.",
    .version = "2.0.0",
    .module_path = kModule,
    .rule_version = 1,
    .polarity = rules::Polarity::PPlus,
    .default_severity = rules::Severity::Warn,
    .flags = {0, 0, 1},
    .must_measure = false,
};

const rules::RuleDef kProc001{
    .id = "PROC001",
    .slug = "process-outside-exec",
    .family = "PROC",
    .product = "nerl",
    .summary = "A crate outside the repository's declared spawners uses a process-spawning API.",
    .help =
        "A crate outside the repository's declared spawners uses a process-spawning API.\n"
        "\n"
        "A repository-local policy: only repositories that list crates in\n"
        "`[check] process_spawners` are checked, so consumers never see it. Matches\n"
        "`Command`, `Child`, `Stdio` and exec/spawn APIs, never `ExitCode`, `exit`\n"
        "or `id`. Move the call into a listed crate or route it through\n"
        "`tolv_exec::Runner`.",
    .version = "2.0.0",
    .module_path = kModule,
    .rule_version = 1,
    .polarity = rules::Polarity::PPlus,
    .default_severity = rules::Severity::Error,
    .flags = {0, 0, 1},
    .must_measure = false,
};

const rules::RuleDef kPerf001{
    .id = "PERF001",
    .slug = "check-over-budget",
    .family = "PERF",
    .product = "nerl",
    .summary = "The built-in stages of a check run took longer than the `[perf]` budget.",
    .help =
        "The built-in stages of a check run took longer than the `[perf]` budget.\n"
        "\n"
        "Only raised when the enforcement knob of the perf table is on. The\n"
        "breakdown from `nerl check --timing` shows which stage grew; a cold cache\n"
        "(first run, new checkout) legitimately exceeds the warm budget, so rerun\n"
        "before treating it as a regression.",
    .version = "2.0.0",
    .module_path = kModule,
    .rule_version = 1,
    .polarity = rules::Polarity::PPlus,
    .default_severity = rules::Severity::Warn,
    .flags = {0, 0, 1},
    .must_measure = false,
};

const rules::RuleDef kTool001{
    .id = "TOOL001",
    .slug = "tool-stage-failed",
    .family = "TOOL",
    .product = "nerl",
    .summary = "A configured tool stage (`[[check.tool]]`) exited nonzero, timed out or could not start.",
    .help =
        "A configured tool stage (`[[check.tool]]`) exited nonzero, timed out or could not start.\n"
        "\n"
        "The finding names the stage and its exit status. Run the stage's command\n"
        "by hand to see its output, fix what it reports, or set `fail_on_nonzero`\n"
        "to false when the stage is advisory.",
    .version = "2.0.0",
    .module_path = kModule,
    .rule_version = 1,
    .polarity = rules::Polarity::PPlus,
    .default_severity = rules::Severity::Error,
    .flags = {0, 0, 1},
    .must_measure = false,
};

const rules::RuleDef kTool002{
    .id = "TOOL002",
    .slug = "tool-finding-unmapped",
    .family = "TOOL",
    .product = "nerl",
    .summary = "A bound tool reported a finding that no nerl rule id covers.",
    .help =
        "A bound tool reported a finding that no nerl rule id covers.\n"
        "\n"
        "The message starts with `tool/id` (for example `zizmor/self-repository`).\n"
        "Map the tool id to a rule through the stage's `id_map`, or accept the\n"
        "finding with `nerl:accept TOOL002`. Always Advisory.",
    .version = "2.0.0",
    .module_path = kModule,
    .rule_version = 1,
    .polarity = rules::Polarity::PPlus,
    .default_severity = rules::Severity::Advisory,
    .flags = {0, 0, 0},
    .must_measure = false,
};

const rules::RuleDef kCi001{
    .id = "CI001",
    .slug = "pinned-ref",
    .family = "CI",
    .product = "nerl",
    .summary = "An external `uses:` reference is not pinned to a full commit SHA.",
    .help =
        "An external `uses:` reference is not pinned to a full commit SHA.\n"
        "\n"
        "Bound to zizmor `unpinned-uses`. Pin the action to its 40-hex commit SHA and keep the version in a trailing comment; Dependabot or Renovate can then bump both together. Raised by a `[[check.tool]]` stage with `parser = \"zizmor-json-v1\"`.\n"
        "\n"
        "Declared here until the quorvel-ci crate owns the CI family; the id and meaning stay.",
    .version = "2.0.0",
    .module_path = kModule,
    .rule_version = 1,
    .polarity = rules::Polarity::PPlus,
    .default_severity = rules::Severity::Warn,
    .flags = {0, 0, 0},
    .must_measure = false,
};

const rules::RuleDef kCi003{
    .id = "CI003",
    .slug = "no-top-level-write",
    .family = "CI",
    .product = "nerl",
    .summary = "A workflow or job grants a broader `GITHUB_TOKEN` scope than it needs.",
    .help =
        "A workflow or job grants a broader `GITHUB_TOKEN` scope than it needs.\n"
        "\n"
        "Bound to zizmor `excessive-permissions`. Declare `permissions: contents: read` at the top of the workflow and widen single jobs only. Raised by a `[[check.tool]]` stage with `parser = \"zizmor-json-v1\"`.\n"
        "\n"
        "Declared here until the quorvel-ci crate owns the CI family; the id and meaning stay.",
    .version = "2.0.0",
    .module_path = kModule,
    .rule_version = 1,
    .polarity = rules::Polarity::PPlus,
    .default_severity = rules::Severity::Warn,
    .flags = {0, 0, 0},
    .must_measure = false,
};

const rules::RuleDef kCi006{
    .id = "CI006",
    .slug = "no-prt-head-checkout",
    .family = "CI",
    .product = "nerl",
    .summary = "A dangerous trigger (`pull_request_target`, `workflow_run`) runs with untrusted pull request content.",
    .help =
        "A dangerous trigger (`pull_request_target`, `workflow_run`) runs with untrusted pull request content.\n"
        "\n"
        "Bound to zizmor `dangerous-triggers`. Do not check out or run the pull request head in a privileged workflow; split the untrusted build from the privileged step. Raised by a `[[check.tool]]` stage with `parser = \"zizmor-json-v1\"`.\n"
        "\n"
        "Declared here until the quorvel-ci crate owns the CI family; the id and meaning stay.",
    .version = "2.0.0",
    .module_path = kModule,
    .rule_version = 1,
    .polarity = rules::Polarity::PPlus,
    .default_severity = rules::Severity::Error,
    .flags = {0, 0, 0},
    .must_measure = false,
};

const rules::RuleDef kCi007{
    .id = "CI007",
    .slug = "no-event-interpolation-in-run",
    .family = "CI",
    .product = "nerl",
    .summary = "A `run:` script interpolates an expression an attacker can influence.",
    .help =
        "A `run:` script interpolates an expression an attacker can influence.\n"
        "\n"
        "Bound to zizmor `template-injection`. Pass the value through an `env:` variable and read it as a shell variable instead of splicing `${{ ... }}` into the script. Raised by a `[[check.tool]]` stage with `parser = \"zizmor-json-v1\"`.\n"
        "\n"
        "Declared here until the quorvel-ci crate owns the CI family; the id and meaning stay.",
    .version = "2.0.0",
    .module_path = kModule,
    .rule_version = 1,
    .polarity = rules::Polarity::PPlus,
    .default_severity = rules::Severity::Error,
    .flags = {0, 0, 0},
    .must_measure = false,
};

const rules::RuleDef kCi010{
    .id = "CI010",
    .slug = "checkout-no-persist",
    .family = "CI",
    .product = "nerl",
    .summary = "`actions/checkout` leaves credentials in the workspace.",
    .help =
        "`actions/checkout` leaves credentials in the workspace.\n"
        "\n"
        "Bound to zizmor `artipacked`. Set `persist-credentials: false` on the checkout unless a later step must push. Raised by a `[[check.tool]]` stage with `parser = \"zizmor-json-v1\"`.\n"
        "\n"
        "Declared here until the quorvel-ci crate owns the CI family; the id and meaning stay.",
    .version = "2.0.0",
    .module_path = kModule,
    .rule_version = 1,
    .polarity = rules::Polarity::PPlus,
    .default_severity = rules::Severity::Advisory,
    .flags = {0, 0, 0},
    .must_measure = false,
};

const rules::RuleDef kCi014{
    .id = "CI014",
    .slug = "gha-syntax-and-schema",
    .family = "CI",
    .product = "nerl",
    .summary = "actionlint rejects the workflow syntax, schema, expression or runner label.",
    .help =
        "actionlint rejects the workflow syntax, schema, expression or runner label.\n"
        "\n"
        "Bound to actionlint (every finding kind). Fix the reported line; for a custom self-hosted runner label add it to the stage's `labels` list. When the tool is outside its `min_version`..`max_version` range the stage reports one Unresolved `TOOL001` (schema lag) instead. Raised by a `[[check.tool]]` stage with `parser = \"actionlint-json\"`.\n"
        "\n"
        "Declared here until the quorvel-ci crate owns the CI family; the id and meaning stay.",
    .version = "2.0.0",
    .module_path = kModule,
    .rule_version = 1,
    .polarity = rules::Polarity::PPlus,
    .default_severity = rules::Severity::Warn,
    .flags = {0, 0, 0},
    .must_measure = false,
};

namespace {

const base::Registration<rules::RuleDef> kRead001Node{kRead001};
const base::Registration<rules::RuleDef> kProc001Node{kProc001};
const base::Registration<rules::RuleDef> kPerf001Node{kPerf001};
const base::Registration<rules::RuleDef> kTool001Node{kTool001};
const base::Registration<rules::RuleDef> kTool002Node{kTool002};
const base::Registration<rules::RuleDef> kCi001Node{kCi001};
const base::Registration<rules::RuleDef> kCi003Node{kCi003};
const base::Registration<rules::RuleDef> kCi006Node{kCi006};
const base::Registration<rules::RuleDef> kCi007Node{kCi007};
const base::Registration<rules::RuleDef> kCi010Node{kCi010};
const base::Registration<rules::RuleDef> kCi014Node{kCi014};

}  // namespace

rules::RuleId rule_id_of(const rules::RuleDef& rule) { return *rules::parse_rule_id(rule.id); }

}  // namespace tolv::check
