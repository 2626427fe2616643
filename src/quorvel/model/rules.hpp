// quorvel-model: the model rules MDL000 to MDL021 over loaded models.
//
// `check_model_rules` is the one entry point of a check run: it loads every model of the
// walked model files, reports what looks across models (no usable root, orphan files,
// two roots of one module), runs `check_model` on each model and returns one sorted,
// de-duplicated finding list whose file ids are those of `ModelFiles::file_table`.
//
// Every check reports through `emit_mdl_finding`, which fixes the severity (the rule's
// default, or Unresolved when the check is unsure), clamps the span into 32 bits and
// fingerprints the rule, an anchor text and the message, so a finding keeps its
// identity across runs. The checks never fail and never stop early: every problem is a
// finding. Repeats are found by keyed lookups, never by scanning what came before, so
// a hostile body of any size is checked in linear time.
//
// Everything runs on the calling thread; only the rule and capability-atom catalogues
// (immutable after start-up) are shared.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/model/model.hpp"
#include "quorvel/model/syntax_tree.hpp"
#include "tolv/rules/finding.hpp"
#include "tolv/text/file.hpp"
#include "tolv/walk/selector/parse.hpp"

namespace quorvel::model {

// The state the checks of one model share. It borrows everything but its findings.
struct ModelCheckContext {
  ModelCheckContext(const NameTable& names, const ModelFiles& files, const Model& model,
                    tolv::text::FileTable& file_table,
                    const std::set<std::string, std::less<>>& known_rules)
      : names(names), files(files), model(model), file_table(file_table), known_rules(known_rules) {}

  const NameTable& names;
  std::vector<tolv::rules::Finding> findings;
  const ModelFiles& files;
  const Model& model;
  tolv::text::FileTable& file_table;
  const std::set<std::string, std::less<>>& known_rules;

  // Whether some entity of `names` is a pack; computed on first use.
  bool model_has_pack();
  // `files.walked_paths` in byte order (a sorted copy only when they are not sorted
  // already); empty without walked paths.
  const std::vector<std::string_view>& sorted_walked_paths();
  // The first pack entity (in table order) whose declared name is `name`, or null.
  const EntityEntry* find_pack(std::string_view name);

 private:
  std::optional<bool> has_pack_;
  std::optional<std::map<std::string_view, const EntityEntry*, std::less<>>> packs_;
  std::optional<std::vector<std::string_view>> sorted_paths_;
};

// Appends one finding: severity Unresolved when `unsure`, else the rule's default
// (Error for a valid id without a record); nothing, and no event, for a text that is
// not a rule id. An end before the start gives the empty range at the start; offsets
// clamp at 4294967295. A file index outside the model's files is an internal fault:
// it is logged as an error and makes no finding.
void emit_mdl_finding(ModelCheckContext& ctx, std::string_view rule, bool unsure,
                      std::size_t file_index, std::uint64_t start, std::uint64_t end,
                      std::string message, std::string_view anchor);

// ---- clause checks ------------------------------------------------------------------

enum class UnitDimension : std::uint8_t { Time, Size, Count, Ratio, Rate };

// "Time", "Size", "Count", "Ratio", "Rate".
std::string_view display_text(UnitDimension dimension);

// The dimension of a unit of the closed unit table ("KiB/ms" is Rate), or none.
std::optional<UnitDimension> unit_dimension(std::string_view unit);

// Whether a clause keyword may appear several times in one body.
bool is_list_clause(std::string_view keyword);

// Checks every clause of an entity or, with `extend`, of an extension: which clauses
// the kind takes, scalars written twice, conflicting attributes, repeated list clauses
// and the value of each clause.
void check_clauses(ModelCheckContext& ctx, const EntityEntry& entry, std::string_view anchor,
                   bool extend);

// Units and dates inside a value that are not valid (MDL009).
void check_value(ModelCheckContext& ctx, std::size_t file_index, const MdlValue& value,
                 ByteSpan span, std::string_view anchor);

// MDL009 "`{value}` is not {what} ({names})" unless the text is one of `names`.
void check_one_of(ModelCheckContext& ctx, std::size_t file_index, const SpannedText& value,
                  const std::vector<std::string_view>& names, std::string_view what,
                  std::string_view anchor);

// At most one MDL009: a bare number, a unit outside the table, or one of another
// dimension than `expected`. `subject` is how the message names the clause.
void check_quantity_dimension(ModelCheckContext& ctx, std::size_t file_index,
                              const MdlQuantity& quantity, UnitDimension expected,
                              std::string_view subject, std::string_view anchor);

// ---- references, selectors, exceptions, atoms ---------------------------------------

// Resolves `ref` from `scope`; reports MDL006 (no entity, or one of a kind not in
// `accepted`), MDL012 (a `renamed_from` name) and MDL015 (shadowing). True when the
// reference reached an entity of an accepted kind.
bool check_reference(ModelCheckContext& ctx, std::size_t file_index,
                     const std::vector<std::string>& scope, const ModelRef& ref,
                     const std::vector<EntityKind>& accepted, std::string_view anchor);

// MDL005 (walked paths given, and no glob atom matches one) and MDL010 (cannot match
// anything); nothing for a selector that did not parse.
void check_selector(ModelCheckContext& ctx, std::size_t file_index, const MdlSelector& selector,
                    std::string_view anchor);

// False when the selector cannot match anything whatever the repository holds.
bool selector_can_match(const tolv::walk::Selector& selector);

// Every glob atom of the selector, depth first, left to right, under negations too.
std::vector<const tolv::walk::SelectorGlob*> selector_globs(const tolv::walk::Selector& selector);

// Whether the glob matches some path of `sorted_paths` (byte order). Looks only at the
// paths that start with the glob's leading literal segments.
bool glob_matches_any(const tolv::walk::SelectorGlob& glob,
                      const std::vector<std::string_view>& sorted_paths);

// MDL013: unknown rule id, `on` misplaced, the attribute set of the kind and the form
// of each attribute. `top_level` is true for an exception item outside any entity.
void check_exception(ModelCheckContext& ctx, std::size_t file_index, bool top_level,
                     const ExceptionDecl& exception, ByteSpan span, std::string_view anchor);

// MDL016 unless the atom is registered, is a transport name (with `transport`), or is
// an atom of the enabled pack its qualifier names.
void check_capability_atom(ModelCheckContext& ctx, std::size_t file_index,
                           const CapabilityAtom& atom, bool transport, std::string_view anchor);

// YEAR-MONTH-DAY, each part an optional "+" and decimal digits within 32 bits, the day
// within the month's length (leap years by the Gregorian rule).
bool is_calendar_date(std::string_view text);

// ---- one model ----------------------------------------------------------------------

// The text of the first `level` clause, "unit" read as "component_unit_test" and
// "acceptance" as "customer_test"; none without a `level` clause.
std::optional<std::string> vmodel_level(const std::vector<MdlClause>& clauses);

// Every check of one model, in a fixed order: forwarded diagnostics, files, names
// carried twice, entities, extensions, exceptions, packs.
void check_model(ModelCheckContext& ctx);

// ---- the driver ---------------------------------------------------------------------

// Appends the MDL021 finding (no span, Unresolved, required reason zero_subjects).
void check_model_roots(std::vector<tolv::rules::Finding>& findings, std::string message);

// The model rules over every model of `files`, sorted (unlocated first, then file id,
// start, end, rule, message) and de-duplicated.
std::vector<tolv::rules::Finding> check_model_rules(const ModelFiles& files);
// The same over `models`, which must be `load_models(files)`, for a run that loads its
// models once for several readers.
std::vector<tolv::rules::Finding> check_model_rules(const ModelFiles& files, const std::vector<Model>& models);

}  // namespace quorvel::model
