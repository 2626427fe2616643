// tolv-ir: the canonical text of a term and the per-facet digests of its units.
//
// A sealed term prints as an S-expression with quoted payloads. `print_subtree` prints a
// node and everything below it; `print_term` prints one facet of a unit: its signature,
// body, documentation, attributes or contract. `facet_digest` hashes a facet's text
// under the tag "tolv-ir/2/<facet>". The lock file acknowledges these digests and drift
// detection compares them, so the text is a stored format: any change to one byte of it
// changes every digest. Origins never enter the text.
//
// Printing keeps its state in the call (any number of threads may print one term) and
// walks with an explicit work stack, so deep terms print without recursion.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tolv/base/digest.hpp"
#include "tolv/base/result.hpp"
#include "tolv/ir/term.hpp"

namespace tolv::ir {

// The digested parts of a unit. The order is each facet's number.
enum class Facet : std::uint8_t { Sig, Body, Doc, Attr, Contract };

inline constexpr Facet kAllFacets[] = {Facet::Sig, Facet::Body, Facet::Doc, Facet::Attr,
                                       Facet::Contract};

// "sig", "body", "doc", "attr", "contract".
std::string_view facet_word(Facet facet);

// The digest of one facet: exact, absent (not a unit, or an empty body, doc or attr
// facet), or impossible because the facet holds a hole.
class FacetDigest {
 public:
  enum class Kind : std::uint8_t { Exact, Absent, HasHole };

  static FacetDigest exact(const base::Digest32& digest) { return FacetDigest(Kind::Exact, digest); }
  static FacetDigest absent() { return FacetDigest(Kind::Absent, {}); }
  static FacetDigest has_hole() { return FacetDigest(Kind::HasHole, {}); }

  Kind kind() const { return kind_; }
  bool is_exact() const { return kind_ == Kind::Exact; }
  // The digest; all zeros unless exact.
  const base::Digest32& digest() const { return digest_; }

  friend bool operator==(const FacetDigest&, const FacetDigest&) = default;

 private:
  FacetDigest(Kind kind, const base::Digest32& digest) : kind_(kind), digest_(digest) {}
  Kind kind_;
  base::Digest32 digest_;
};

// The canonical text of `node` and all its descendants, comments and documentation
// included; names bound above `node` count as free.
std::string print_subtree(const Term& term, NodeId node);

// The text of one facet of a unit, or `FacetDigest::absent()` / `has_hole()` when the
// facet has none. `node` must exist in the term.
base::Result<std::string, FacetDigest> print_term(const Term& term, NodeId node, Facet facet);

// BLAKE3 over the length-prefixed tag "tolv-ir/2/<facet>" and the facet's text.
FacetDigest facet_digest(const Term& term, NodeId node, Facet facet);

// One print of a node's subtree as the body facet prints it, with the span of each child
// of every unit and anonymous unit below the node. A unit's facet texts are made of
// its children's texts, and those do not depend on where the print began (each child's
// context is its unit, and bound names number from the root either way), so the facets
// of all nested units are digested from slices of this one print instead of printing
// every level again. The signature and attribute facets print like the body; the
// contract facet differs only where names are anonymised, so the print also records
// each free name and each declared name and qualifier, and the contract text is the
// slice with those places rewritten.
class BodyTexts {
 public:
  // The [begin, end) offsets of `node`'s text, when the print reached it as the child of
  // a unit; null otherwise.
  const std::pair<std::size_t, std::size_t>* span(NodeId node) const;

 private:
  friend BodyTexts print_body_texts(const Term& term, NodeId node);
  friend FacetDigest facet_digest(const Term& term, NodeId node, Facet facet,
                                  const BodyTexts& texts);
  friend FacetDigest digest_selected(const Term& term, NodeId node, Facet facet,
                                     const BodyTexts& texts, const std::vector<NodeId>& selected);
  friend class BodyTextsRecorder;

  static constexpr std::uint32_t kNoSpan = 0xFFFFFFFFu;
  struct Span {
    std::pair<std::size_t, std::size_t> range;
    // Documentation attributes left out below the node so far (at its end: whether any
    // were), which the facets that keep them cannot take from the print.
    std::uint32_t docs_dropped = 0;
  };
  // A place that the contract facet prints otherwise: a free name's " \"name\"" becomes
  // " _"; a declared name and qualifier (" name=... q=...") is left out.
  struct Edit {
    std::size_t begin;
    std::size_t end;
    bool free_name;
  };
  std::string text_;
  std::vector<std::uint32_t> span_of_;  // per node: its entry in `spans_`, or kNoSpan
  std::vector<Span> spans_;
  std::vector<Edit> edits_;  // in text order
};

// Prints `node` (the term's root, for the most reuse) for `facet_digest` below.
BodyTexts print_body_texts(const Term& term, NodeId node);
// `facet_digest(term, node, facet)`, the same digest; a facet whose children all lie in
// `texts` is hashed from there.
FacetDigest facet_digest(const Term& term, NodeId node, Facet facet, const BodyTexts& texts);

// The five digests of a unit in facet order, each equal to `facet_digest(term, node,
// facet)`: from `texts` where it holds the facet's children (the children are sorted into
// the facets once for all five), else each printed on its own.
std::array<FacetDigest, 5> unit_facet_digests(const Term& term, NodeId node,
                                              const BodyTexts* texts);

// The tag under which a facet's text is digested: "tolv-ir/2/sig", ...
std::string facet_tag(Facet facet);

}  // namespace tolv::ir
