// quorvel-model: the canonical source text of model values, clauses and selectors.
//
// One construct prints the same way wherever it is printed: the formatter writes whole
// files with these printers, and the model fold and the model rules name values and
// clauses with them. Every printed form reads back through the lexer and parser to the
// same construct. No printed clause ends with ";": the formatter adds it.
//
// The file also holds three small operations that live with the printers: the canonical
// form of selectors (same-kind chains flattened, operands sorted by their printed text),
// the fold of identifier lists into term nodes, and the removal of repeated neighbouring
// model findings.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "quorvel/model/syntax_tree.hpp"
#include "tolv/ir/term.hpp"
#include "tolv/rules/finding.hpp"
#include "tolv/walk/selector/parse.hpp"

namespace quorvel::model {

// "a.b", or "::a.b" for a reference anchored at the root.
std::string print_ref(const ModelRef& ref);

// A double-quoted string literal that the model lexer reads back to `text`: backslash,
// quote, tab, line feed and carriage return escaped; other C0 and C1 control characters
// (and DEL) as `\u{hex}`; everything else, non-ASCII included, copied.
std::string quote_string(std::string_view text);

// "7", "50%", "30 s", "1.5 GiB/s".
std::string print_quantity(std::string_view number, std::string_view unit);
std::string print_quantity(const MdlQuantity& quantity);

// Strings quoted, numbers, dates and identifiers as written, quantities as above, lists
// as "[a, b]".
std::string print_value(const MdlValue& value);

// "k=v k2=[1, 2]"; empty for no attributes.
std::string print_attributes(const std::vector<MdlAttribute>& attributes);

// "accept SYS004 on a.b because=\"why\"".
std::string print_exception(const ExceptionDecl& exception);

// "net.connect", or "pack::atom" when qualified.
std::string print_capability_atom(const CapabilityAtom& atom);

// The keyword a clause starts with: "owns", "rate", "accept", "verifies", ...
std::string_view clause_keyword(const MdlClause& clause);

// The clause's canonical text, without the closing ";".
std::string print_clause(const MdlClause& clause);

// A parsed selector in canonical form; one that did not parse as its trimmed source text.
std::string print_selector(const MdlSelector& selector);

// The canonical selector: chains of one kind flattened and their operands stably sorted
// by printed text (equal operands all kept), `kind` names sorted and deduplicated,
// negations normalised inside, other atoms unchanged. The result keeps the input's span.
tolv::walk::Selector normalize_selector(const tolv::walk::Selector& selector);
// Whether `normalize_selector` would return a selector equal to `selector`; checking is
// far cheaper than normalising, which copies every atom.
bool is_normal_selector(const tolv::walk::Selector& selector);

// The selector as the walk layer prints it.
std::string selector_text(const tolv::walk::Selector& selector);

// Appends one `lit` node ("ident", the identifier) per identifier, all with `origin`.
void fold_ident_list(const std::vector<std::string>& idents, const tolv::ir::Origin& origin,
                     std::vector<tolv::ir::NodeSpec>& out);

// Keeps one finding of each run of neighbours with the same rule, span and message: the
// first of the highest severity, so an Unresolved copy never hides an Error one. Only
// neighbours are compared, so the list is sorted first.
void dedup_mdl_findings(std::vector<tolv::rules::Finding>& findings);

}  // namespace quorvel::model
