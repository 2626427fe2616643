/*
 * Builds the table of comment directives at compile time and registers it at start-up, together
 * with the configuration table that selects namespaces. Argument shapes are made by small
 * constexpr helpers, gathered into one array per verb, and joined by entry() with a summary and a
 * validator. A registration object then puts each entry into the start-up registry, from which
 * directive_definitions() reads them back sorted. A new verb needs both an entry and a
 * registration object; without the second it compiles but is not listed.
 */
#include "tolv/directives/verbs.hpp"

#include <array>

namespace tolv::directives {

namespace {

// An empty key marks an argument written without `key=`-style naming; its name serves only to
// describe it.
constexpr ArgSpec positional(std::string_view name, std::string_view help) {
  return ArgSpec{.key = {}, .name = name, .help = help, .positional = true};
}

// The same text is both the key and the name. Whether it may be left out is a required parameter
// here, so each call below has to decide it.
constexpr ArgSpec keyed(std::string_view name, std::string_view help, bool optional) {
  return ArgSpec{.key = name, .name = name, .help = help, .optional = optional};
}

// Adds flags to a finished spec. `rest` and `ticket` overwrite what the spec had, while `optional`
// is or-ed in: passing false leaves an optional keyed argument optional, and passing true makes a
// required one optional. The three bools are easy to swap at a call, and their order is rest,
// optional, ticket.
constexpr ArgSpec with(ArgSpec spec, bool rest, bool optional, bool ticket) {
  spec.rest_of_line = rest;
  spec.optional = spec.optional || optional;
  spec.ticket_id = ticket;
  return spec;
}

// Only the last flag is set, which marks the value as a ticket id; the argument stays required and
// does not take the rest of the line.
constexpr std::array kTicketArgs{
    with(positional("id", "The ticket's full 26-char ULID."), false, false, true)};
constexpr std::array kDocArgs{positional("target", "The documentation anchor, `path#slug`.")};
constexpr std::array kTestsArgs{
    positional("target", "The symref or test id covered."),
    keyed("kind", "The kind of test (`unit`, `integration`, ...).", true)};
constexpr std::array kInvariantArgs{positional("name", "The invariant's name.")};
constexpr std::array kAcceptArgs{
    positional("rule", "The rule being accepted."),
    keyed("because", "An ADR, a style anchor or one sentence.", false),
    keyed("until", "An optional date or metric after which the acceptance is revisited.", true)};
// Unlike kAcceptArgs this has a `ticket` key, and it is required: both keyed() and with() get
// false for optional. The last flag marks its value as a ticket id, as in kTicketArgs, so the two
// verbs share one id rule.
constexpr std::array kDeferArgs{
    positional("rule", "The rule being deferred."),
    keyed("because", "Why the finding is parked.", false),
    with(keyed("ticket", "The ticket that will pay the debt (full ULID).", false), false, false,
         true),
    keyed("until", "An optional earlier date or metric target.", true)};
// The set is one argument marked rest_of_line because it may be several words, such as `reads(X)
// clock total`.
constexpr std::array kEffectsArgs{
    with(positional("set",
                    "`none`, `honest`, `io`, `any`, or atoms (`reads(X)`, `writes(Y)`, `clock`, "
                    "`rng`, `env`, `fs`, `net`, `stdio`, `exit`, `panic`, `diverge`) then optional "
                    "`total`."),
         true, false, false)};
// The id stays in front because the note is marked rest_of_line, and nothing could follow it.
constexpr std::array kTodoArgs{
    with(positional("id", "The owning ticket's full 26-char ULID."), false, false, true),
    with(positional("note", "The remaining words, kept as the note."), true, false, false)};
// The middle flag makes this positional argument optional, so a bare `nerl:hook` fits the shape.
constexpr std::array kHookArgs{with(
    positional("kind", "The framework's name for the hook kind, such as `route` or `command`."),
    false, true, false)};
constexpr std::array kTrustedArgs{
    keyed("because", "Why the owner vouches for the claim without proof.", false)};
constexpr std::array kCallsArgs{
    with(positional("targets", "The symrefs the call may reach."), true, false, false)};
// The shapes cannot say which key goes with which kind of target, so `role` and `via` are both
// optional here and a shape check alone does not rule out a mismatched pair.
constexpr std::array kBindsArgs{
    positional("target",
               "The entity (`design:node/cli`) or symref (`crates/a/src/lib.rs::f`) bound to."),
    keyed("role", "For a flow: `producer` or `consumer`; for a vmodel: `runnable` or `ref`.", true),
    keyed("via", "For a symref operand: the binding mechanism (`manual`, `pyo3`, ...).", true)};

// The definition keeps only a span over `args`, not a copy. The arrays passed in must therefore
// have static storage, as the namespace-scope ones above do; a local array would leave the span
// dangling.
constexpr DirectiveEntry entry(std::string_view ns, std::string_view verb, std::string_view summary,
                               std::span<const ArgSpec> args, Validator validate) {
  return DirectiveEntry{DirectiveDef{ns, verb, summary, args}, validate};
}

// Registered in this order, oldest first (static initialisation follows declaration
// order within this file).
constexpr DirectiveEntry kTicket =
    entry("nerl", "ticket", "Bind this site to one ticket by its full ULID.", kTicketArgs,
          &validate_ticket);
constexpr DirectiveEntry kDoc =
    entry("nerl", "doc", "Link this site to the documentation section that describes it.", kDocArgs,
          &validate_doc);
constexpr DirectiveEntry kTests = entry(
    "nerl", "tests", "Declare that this site tests a target (a test item names what it covers).",
    kTestsArgs, &validate_tests);
constexpr DirectiveEntry kInvariant =
    entry("nerl", "invariant", "Name an invariant that this site upholds.", kInvariantArgs,
          &validate_invariant);
constexpr DirectiveEntry kAccept =
    entry("nerl", "accept", "Accept one rule's finding at this site permanently, with a reason.",
          kAcceptArgs, &validate_accept);
constexpr DirectiveEntry kDefer =
    entry("nerl", "defer", "Park one rule's finding at this site until a ticket pays it.",
          kDeferArgs, &validate_defer);
constexpr DirectiveEntry kEffects = entry(
    "nerl", "effects",
    "Claim this unit's effect set: `none`, `honest`, `io`, `any` or atoms, optionally `total`.",
    kEffectsArgs, &validate_effects);
// The alias exists only in the summary text: this entry has its own verb, an empty argument list
// and validate_no_args, and holds no link to kEffects. Code that reads effect claims has to handle
// both spellings.
constexpr DirectiveEntry kPure =
    entry("nerl", "pure", "Alias of `nerl:effects none`: this unit has no effects.", {},
          &validate_no_args);
constexpr DirectiveEntry kHonest =
    entry("nerl", "honest",
          "Alias of `nerl:effects honest`: this unit's effects are what its signature admits.", {},
          &validate_no_args);
constexpr DirectiveEntry kCore = entry(
    "nerl", "core", "Mark this unit as functional core (pure decisions, no effects of its own).",
    {}, &validate_no_args);
constexpr DirectiveEntry kShell =
    entry("nerl", "shell", "Mark this unit as imperative shell (effects at the edge, thin logic).",
          {}, &validate_no_args);
constexpr DirectiveEntry kTodo = entry(
    "nerl", "todo", "Mark outstanding work owned by a ticket, with an optional free-text note.",
    kTodoArgs, &validate_todo);
constexpr DirectiveEntry kHook = entry(
    "nerl", "hook", "Mark this unit as a framework entry point, subject to the thin-hook rule.",
    kHookArgs, &validate_hook);
constexpr DirectiveEntry kDispatcher =
    entry("nerl", "dispatcher",
          "Mark this unit as an intentional dispatcher, opting out of the dispatcher rule.", {},
          &validate_no_args);
constexpr DirectiveEntry kIdempotent =
    entry("nerl", "idempotent",
          "Claim this unit is idempotent; discharged only by a bound `idempotent` test.", {},
          &validate_no_args);
constexpr DirectiveEntry kTrusted = entry(
    "nerl", "trusted", "Own an unverified claim about this unit; it is never counted as verified.",
    kTrustedArgs, &validate_trusted);
constexpr DirectiveEntry kCalls =
    entry("nerl", "calls", "Declare the targets of the dynamic call at this site (May precision).",
          kCallsArgs, &validate_calls);
constexpr DirectiveEntry kBinds =
    entry("quorvel", "binds",
          "Bind the unit this comment attaches to: to a model entity (`design:node/N`) or to a "
          "symref.",
          kBindsArgs, &validate_binds);

// The entries are constexpr and so are complete before any of these objects is constructed, which
// makes it fine to register them during static initialisation.
const DirectiveRegistration kTicketNode{kTicket};
const DirectiveRegistration kDocNode{kDoc};
const DirectiveRegistration kTestsNode{kTests};
const DirectiveRegistration kInvariantNode{kInvariant};
const DirectiveRegistration kAcceptNode{kAccept};
const DirectiveRegistration kDeferNode{kDefer};
const DirectiveRegistration kEffectsNode{kEffects};
const DirectiveRegistration kPureNode{kPure};
const DirectiveRegistration kHonestNode{kHonest};
const DirectiveRegistration kCoreNode{kCore};
const DirectiveRegistration kShellNode{kShell};
const DirectiveRegistration kTodoNode{kTodo};
const DirectiveRegistration kHookNode{kHook};
const DirectiveRegistration kDispatcherNode{kDispatcher};
const DirectiveRegistration kIdempotentNode{kIdempotent};
const DirectiveRegistration kTrustedNode{kTrusted};
const DirectiveRegistration kCallsNode{kCalls};
const DirectiveRegistration kBindsNode{kBinds};

// Holds the function's address, not its result, so the description is built when the function is
// called and not during static initialisation.
const config::ConfigTableEntry kDirectivesTable{&describe_directives_table};
const config::ConfigTableRegistration kDirectivesTableNode{kDirectivesTable};

}  // namespace

// Sorting makes the list independent of registration order. The namespace decides first, so
// `nerl:trusted` comes before `quorvel:binds` although `trusted` sorts after `binds`.
std::vector<const DirectiveEntry*> directive_definitions() {
  return base::StartupRegistry<DirectiveEntry>::sorted(
      [](const DirectiveEntry& a, const DirectiveEntry& b) {
        if (a.definition.ns != b.definition.ns) return a.definition.ns < b.definition.ns;
        return a.definition.verb < b.definition.verb;
      });
}

// Used both as the initial value in DirectivesConfig and as the default shown in the table
// description, so the two cannot drift apart.
std::vector<std::string> default_namespaces() { return {"nerl", "quorvel", "vesko"}; }

config::TableDescription describe_directives_table() {
  config::TableDescription table;
  table.name = "directives";
  table.description =
      "Which directive namespaces are honoured (code-model section 4, decision D63).";
  table.materialize = true;
  // The knob's name must match the key tested in DirectivesConfig::read_entries. A knob added here
  // without a branch there would be described but its value skipped.
  table.knobs.push_back(config::KnobDescription{
      "namespaces", "Comment namespaces the scanner reads; comments in any other are ignored.",
      config::default_toml_text(default_namespaces()),
      config::array_schema(config::string_schema()), nlohmann::json::object(), true});
  return table;
}

// Without the key the defaults stay in place. With it the list replaces them and is not merged:
// `namespaces = ["nerl"]` drops `quorvel` and `vesko`.
config::ReadResult<void> DirectivesConfig::read_entries(const toml::table& entries) {
  for (const auto& [key, value] : entries) {
    if (key.str() != "namespaces") continue;  // the loader refuses unknown keys first
    auto read = config::read_text_list(value);
    // Adds the key to the error so that the message can point at it. `namespaces` is assigned only
    // after a successful read, so a failure leaves it unchanged.
    if (!read) return base::fail(std::move(read).error().within_key(key.str()));
    namespaces = std::move(*read);
  }
  return {};
}

// The type argument is what ties this call to the table, through its describe() and
// read_entries().
config::ConfigResult<DirectivesConfig> load_directives_config(const std::filesystem::path& root,
                                                              std::string_view product) {
  return config::load_table<DirectivesConfig>(root, product);
}

}  // namespace tolv::directives
