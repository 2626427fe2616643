/*
 * Folds a parsed model file into a sealed term with its scope graph and its comment directives,
 * and gathers binding directives across a model. `FileFolder` first works out which anchors have
 * comments with directives, then builds a tree of drafts and records the anchor texts of those
 * anchors. `fold_model_file` lowers and seals the tree, derives the scopes and attaches the
 * directives last, since that step empties the folder. `fold_model_directives` walks the same
 * items without building drafts, so the two walks have to produce the same anchor texts.
 */
#include "quorvel/model/fold.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <type_traits>
#include <variant>

#include "quorvel/model/print.hpp"
#include "tolv/ir/capability.hpp"
#include "tolv/log/event.hpp"
#include "tolv/log/utf8.hpp"
#include "tolv/rules/registry.hpp"
#include "tolv/text/file.hpp"

namespace quorvel::model {
namespace {

constexpr std::string_view kTarget = "quorvel_model::fold";

using tolv::ir::AttrValue;
using tolv::ir::GroupOrder;
using tolv::ir::NodeKind;
using Drafts = std::vector<DraftNode>;

// Declared in the builtin scope of a folded file, beside the capability atoms and the rule ids
// that `add_builtin_scope` takes from their registries.
constexpr std::string_view kBuiltinNames[] = {
    "foreign", "authenticated", "trusted", "Public", "Internal", "Pii",
    "Secret",  "lang",          "kind",    "attr",
};

// Takes off the marker and at most one blank, so further indentation in the prose survives: `///
// x` gives ` x`. A text without the marker loses a single leading blank.
std::string strip_doc_marker(std::string_view text) {
  if (text.starts_with("///")) {
    text.remove_prefix(3);
    if (text.starts_with(" ")) text.remove_prefix(1);
  } else if (text.starts_with(" ")) {
    text.remove_prefix(1);
  }
  return std::string(text);
}

// Declarations, namespace members and body clauses are wrapped this way. Signature and attribute
// clauses are not; they become direct children of their unit.
DraftNode unordered(ByteSpan span, Drafts children) {
  return DraftNode(NodeKind::group(GroupOrder::Kind::Unordered), span, std::move(children));
}

// The state of one file fold: the file, its prefix, its directives by comment and the
// anchor texts of the items folded so far.
class FileFolder {
 public:
  // Without `drafts` the folder only notes anchors and attaches directives.
  FileFolder(const ParsedFile& file, std::string_view prefix, bool drafts)
      : file_(file), prefix_(prefix), directives_(check_model_directives(file.comments)) {
    // Most files have no directives: then no comment needs a list.
    if (directives_.empty()) return;
    // Needed only to emit directive drafts. In the mode without drafts the table stays empty,
    // which is why readers check the index against its size.
    if (drafts) {
      by_comment_.resize(file.comments.size());
      for (std::size_t i = 0; i < directives_.size(); ++i) {
        // One comment can hold several directives, so each comment has a list of directive
        // indexes, in ascending order.
        if (directives_[i].comment < by_comment_.size()) by_comment_[directives_[i].comment].push_back(i);
      }
    }
    // The first attachment key, in key order, whose list holds each comment.
    key_of_.resize(file.comments.size());
    for (const auto& [key, list] : file.docs.by_anchor) {
      for (const std::size_t index : list) {
        if (index < key_of_.size() && !key_of_[index]) key_of_[index] = key;
      }
    }
    for (const ModelDirective& d : directives_) {
      // A comment without an attachment key, such as one listed only among the leading comments,
      // adds nothing here; its directive keeps the `file` attachment given in `attach`.
      if (d.comment < key_of_.size() && key_of_[d.comment]) wanted_.push_back(*key_of_[d.comment]);
    }
    // `wanted` uses a binary search and needs this order. Duplicates arise when the comments of
    // one item hold more than one directive.
    std::sort(wanted_.begin(), wanted_.end());
    wanted_.erase(std::unique(wanted_.begin(), wanted_.end()), wanted_.end());
  }

  DraftNode fold_root() {
    const ByteSpan whole{0, file_.size};
    Drafts root;
    if (file_.version) {
      // Folded before the state is examined, so a file that could not be parsed still carries its
      // version when one was read.
      const ByteSpan span = file_.version->span;
      root.emplace_back(NodeKind::attr("quorvel-version"), span,
                        one(DraftNode(NodeKind::lit("string", file_.version->text), span)));
    }
    if (file_.state.kind != ModelFileStateKind::Parsed) {
      // An opaque file contributes its raw bytes, a file in another unparsed state its text.
      // Either way the content ends up whole in a single node, together with the reason.
      std::string content = file_.state.kind == ModelFileStateKind::Opaque
                                ? std::string(file_.bytes.begin(), file_.bytes.end())
                                : file_.text;
      root.emplace_back(NodeKind::opaque(file_.state.reason, std::move(content)), whole);
    } else {
      if (file_.module) {
        const ModuleLine& module = *file_.module;
        Drafts children = one(DraftNode(NodeKind::lit("ident", module.name), module.name_span));
        append_comments_of_key(children, module.anchor);
        DraftNode node(NodeKind::attr("module"), module.span, std::move(children));
        mark_anchor(node, module.anchor);
        // `note_anchors` spells this text out as well; both places have to change together.
        note_anchor(module.anchor, "file/module");
        root.push_back(std::move(node));
      }
      Drafts declarations;
      // Collected across all namespace depths and placed directly under the root, outside the
      // unordered group of declarations.
      Drafts exceptions;
      std::vector<std::string> namespaces;
      fold_items(file_.items, namespaces, declarations, exceptions);
      for (const ByteSpan& hole : file_.holes) {
        // These holes belong to no item, so the walk over the items cannot produce them and they
        // are added from the file's own list.
        declarations.emplace_back(NodeKind::hole("parse-error"), hole);
      }
      if (!declarations.empty()) root.push_back(unordered(whole, std::move(declarations)));
      append(root, std::move(exceptions));
      // Leading comments come last among the root's children, although the source has them first.
      // Files that are not parsed do not get here and have no comment nodes.
      append_comments(root, &file_.docs.leading);
    }
    DraftNode node(NodeKind::unit("module", "declaration"), whole, std::move(root));
    node.with_attr("ir.attrs_provided", AttrValue::boolean(true));
    return node;
  }

  // The anchor texts that `fold_root` notes, without building any draft.
  void note_anchors() {
    // With nothing wanted no text would be recorded. An unparsed file is skipped to match
    // `fold_root`, which notes no anchors for it either, so its directives stay attached to
    // `file`.
    if (wanted_.empty() || file_.state.kind != ModelFileStateKind::Parsed) return;
    if (file_.module) note_anchor(file_.module->anchor, "file/module");
    std::vector<std::string> namespaces;
    note_items(file_.items, namespaces);
  }

  // The directives with their attachments; the folder's directives and anchor texts are
  // moved into them, so it is done after this.
  std::vector<FoldedDirective> attach(const AnchorMap& anchors, tolv::ir::NodeId root) && {
    std::vector<FoldedDirective> out;
    out.reserve(directives_.size());
    for (ModelDirective& d : directives_) {
      // Starts from the fallback, the text `file` and the root node. The two lookups below replace
      // the text and the node independently of each other.
      FoldedDirective folded{std::move(d.ns), std::move(d.verb), std::move(d.args), std::move(d.problem),
                             d.comment, d.span, "file", root};
      const std::optional<AnchorId> key = d.comment < key_of_.size() ? key_of_[d.comment] : std::nullopt;
      if (key) {
        if (const auto text = anchor_texts_.find(*key); text != anchor_texts_.end()) {
          // Copied and not moved, because several directives can share one anchor.
          folded.attachment = text->second;
        }
        // Stays at the root when the map has no entry, which is the case for each directive when
        // the caller passes an empty map.
        if (const auto node = anchors.find(*key); node != anchors.end()) folded.node = node->second;
      }
      out.push_back(std::move(folded));
    }
    return out;
  }

 private:
  // A braced vector initialiser would copy the node, since its elements are const; pushing moves
  // it with its whole subtree.
  static Drafts one(DraftNode node) {
    Drafts out;
    out.push_back(std::move(node));
    return out;
  }

  static void append(Drafts& to, Drafts from) {
    for (DraftNode& node : from) to.push_back(std::move(node));
  }

  // The comments of the item or clause `key`, appended to `out` (`append_comments`).
  void append_comments_of_key(Drafts& out, AnchorId key) const {
    const auto it = file_.docs.by_anchor.find(key);
    if (it != file_.docs.by_anchor.end()) append_comments(out, &it->second);
  }

  // Lets `for_kept_clauses` keep a repeated clause whose comments would otherwise vanish with it.
  bool has_comments(AnchorId key) const {
    const auto it = file_.docs.by_anchor.find(key);
    return it != file_.docs.by_anchor.end() && !it->second.empty();
  }

  // Appends the doc comments as one attr("doc"), every other comment, then the directives.
  void append_comments(Drafts& out, const std::vector<std::size_t>* list) const {
    if (!list || list->empty()) return;
    std::string prose;
    std::optional<ByteSpan> first;
    ByteSpan last;
    for (const std::size_t index : *list) {
      const MdlComment& comment = file_.comments[index];
      if (comment.kind != CommentKind::Doc) continue;
      // `first` is set after the text is added, so the first comment gets no line feed before it.
      // `/// a` followed by `/// b` becomes the two lines `a` and `b` of one literal.
      if (first) prose += '\n';
      prose += strip_doc_marker(comment.text);
      if (!first) first = comment.span;
      last = comment.span;
    }
    if (first) {
      const std::uint64_t start = std::min(first->start, last.start);
      // Works even when the list is not in source order: a first span of 20 to 30 and a last span
      // of 5 to 12 give 5 to 30. Including `start` in the maximum means the end cannot lie before
      // it.
      const ByteSpan span{start, std::max({start, first->end, last.end})};
      out.emplace_back(NodeKind::attr("doc"), span,
                       one(DraftNode(NodeKind::lit("prose", std::move(prose)), span)));
    }
    std::vector<std::size_t> directives;
    for (const std::size_t index : *list) {
      const MdlComment& comment = file_.comments[index];
      // Comes before the skip of doc comments, so directives are picked up from doc comments too.
      // The size check covers a folder without directives, whose table is empty.
      if (index < by_comment_.size()) {
        directives.insert(directives.end(), by_comment_[index].begin(), by_comment_[index].end());
      }
      if (comment.kind == CommentKind::Doc) continue;
      out.emplace_back(NodeKind::comment(comment.text), comment.span);
    }
    // Brings the directives into the order in which they were found in the file, whatever the
    // order of the comment list.
    std::sort(directives.begin(), directives.end());
    for (const std::size_t i : directives) {
      const ModelDirective& d = directives_[i];
      // The name joins namespace and verb, as in `quorvel:binds`, and the arguments stay one
      // unsplit literal.
      out.emplace_back(NodeKind::attr(d.ns + ":" + d.verb), d.span,
                       one(DraftNode(NodeKind::lit("directive", d.args), d.span)));
    }
  }

  // Expects only the enclosing namespaces, because the namespace's own name is added here. Callers
  // therefore pop it from the list before the call; otherwise it would appear twice.
  std::string namespace_anchor(const std::vector<std::string>& namespaces, const NamespaceItem& ns) const {
    return "namespace/" + entity_path(prefix_, namespaces, ns.name.text);
  }

  // Namespaces nest at most `kMaxNamespaceDepth` deep, which bounds this recursion.
  void note_items(const std::vector<MdlItem>& items, std::vector<std::string>& namespaces) {
    for (const MdlItem& item : items) {
      if (const auto* include = std::get_if<IncludeItem>(&item.body)) {
        // Tested before the string is built, so items without directives cost no concatenation.
        // `note_anchor` tests again, which lets other callers skip this check.
        if (wanted(item.anchor)) note_anchor(item.anchor, "include/" + include->path.text);
      } else if (const auto* ns = std::get_if<NamespaceItem>(&item.body)) {
        namespaces.push_back(ns->name.text);
        note_items(ns->items, namespaces);
        namespaces.pop_back();
        if (wanted(item.anchor)) note_anchor(item.anchor, namespace_anchor(namespaces, *ns));
      } else if (const auto* entity = std::get_if<EntityDecl>(&item.body)) {
        note_entity(item, *entity, namespaces);
      } else if (const auto* exception = std::get_if<ExceptionDecl>(&item.body)) {
        if (wanted(item.anchor)) note_anchor(item.anchor, "exception/" + exception->rule.text);
      } else {
        // A hole has no name to build a text from, so its directives attach to the file, as in
        // `fold_items`.
        note_anchor(item.anchor, "file");
      }
    }
  }

  void note_entity(const MdlItem& item, const EntityDecl& entity, const std::vector<std::string>& namespaces) {
    // Looks at the clauses first because their anchors depend on the entity's text and on the
    // numbering of kept clauses; both are worked out only when needed.
    const bool clause_wanted = std::any_of(entity.clauses.begin(), entity.clauses.end(),
                                           [&](const MdlClause& clause) { return wanted(clause.anchor); });
    if (!clause_wanted && !wanted(item.anchor)) return;
    std::string own;
    // `own` is required by the call and not used afterwards; only the anchor text matters in this
    // walk.
    const std::string anchor = entity_anchor(entity, namespaces, own);
    note_anchor(item.anchor, anchor);
    if (!clause_wanted) return;
    // Shares the numbering with `fold_entity`. A clause dropped there as a repeat gets no text
    // here and does not shift the index of later ones.
    for_kept_clauses(entity, anchor, [&](const MdlClause& clause, const std::string& clause_anchor) {
      note_anchor(clause.anchor, clause_anchor);
    });
  }

  // Namespaces nest at most `kMaxNamespaceDepth` deep, which bounds this recursion.
  void fold_items(const std::vector<MdlItem>& items, std::vector<std::string>& namespaces,
                  Drafts& declarations, Drafts& exceptions) {
    for (const MdlItem& item : items) {
      std::visit(
          [&](const auto& body) {
            using T = std::decay_t<decltype(body)>;
            if constexpr (std::is_same_v<T, IncludeItem>) {
              declarations.push_back(fold_include(item, body));
            } else if constexpr (std::is_same_v<T, NamespaceItem>) {
              namespaces.push_back(body.name.text);
              Drafts members;
              // Members go into a list of their own, while exceptions pass through to the caller's
              // list and so leave the namespace.
              fold_items(body.items, namespaces, members, exceptions);
              namespaces.pop_back();
              std::string anchor = namespace_anchor(namespaces, body);
              // Takes a copy, because the text is still needed for the unit's attribute and is
              // moved only there.
              note_anchor(item.anchor, anchor);
              Drafts children;
              // A namespace without foldable members gets no group at all, not an empty one.
              if (!members.empty()) children.push_back(unordered(item.span, std::move(members)));
              append_comments_of_key(children, item.anchor);
              DraftNode unit(NodeKind::unit("namespace", "declaration"), item.span,
                             std::move(children));
              unit.with_declared_name(body.name.text);
              mark_anchor(unit, item.anchor);
              unit.with_attr("qvrl.anchor", AttrValue::string(std::move(anchor)));
              // Ordering waits until children, comments and attributes are complete.
              orderer_.order(unit);
              declarations.push_back(std::move(unit));
            } else if constexpr (std::is_same_v<T, EntityDecl>) {
              DraftNode unit = fold_entity(item, body, namespaces);
              orderer_.order(unit);
              declarations.push_back(std::move(unit));
            } else if constexpr (std::is_same_v<T, ExceptionDecl>) {
              DraftNode node = fold_exception(body, item.span);
              mark_anchor(node, item.anchor);
              // Exceptions for the same rule share this text, since nothing beyond the rule name
              // goes into it.
              if (wanted(item.anchor)) note_anchor(item.anchor, "exception/" + body.rule.text);
              append_comments_of_key(node.children, item.anchor);
              orderer_.order(node);
              exceptions.push_back(std::move(node));
            } else {
              note_anchor(item.anchor, "file");
              DraftNode hole(NodeKind::hole("parse-error"), item.span);
              mark_anchor(hole, item.anchor);
              declarations.push_back(std::move(hole));
              // The hole node stays without children. Its comments go into the exceptions list and
              // so end up directly under the root.
              append_comments_of_key(exceptions, item.anchor);
            }
          },
          item.body);
    }
  }

  // A mounted include keeps its comments inside its apply, after the path, so that the
  // bind holds exactly its empty group and the apply.
  DraftNode fold_include(const MdlItem& item, const IncludeItem& include) {
    if (wanted(item.anchor)) note_anchor(item.anchor, "include/" + include.path.text);
    // The path is the first child and the comments follow it.
    Drafts children = one(DraftNode(NodeKind::ref(include.path.text), include.path.span));
    append_comments_of_key(children, item.anchor);
    DraftNode apply(NodeKind::apply("include"), item.span, std::move(children));
    if (!include.prefix) {
      // Without a prefix the apply stands for the item and carries its key. A mounted include is
      // marked on the bind instead, so the key sits on a single node.
      mark_anchor(apply, item.anchor);
      return apply;
    }
    std::string binder;
    // Joins the segments with dots: `app` and `db` give the binder `app.db`.
    for (const std::string& segment : include.prefix->segments) {
      if (!binder.empty()) binder += '.';
      binder += segment;
    }
    Drafts parts;
    parts.push_back(unordered(item.span, {}));
    parts.push_back(std::move(apply));
    DraftNode bind(NodeKind::bind("mount", "prefix"), item.span, std::move(parts));
    bind.with_binders({std::move(binder)});
    mark_anchor(bind, item.anchor);
    return bind;
  }

  // Builds the node for what the header says beyond kind and name. A node with trust, a flow and a
  // boundary have one; other heads, including a node without trust, give no value and the unit
  // starts with its clauses.
  std::optional<DraftNode> fold_head(const MdlItem& item, const EntityDecl& entity) const {
    const auto ref = [](std::string name, ByteSpan span) {
      return DraftNode(NodeKind::ref(std::move(name)), span);
    };
    if (const auto* node = std::get_if<NodeHead>(&entity.head); node && node->trust) {
      return DraftNode(NodeKind::attr("trust"), node->trust->span,
                       one(ref(node->trust->text, node->trust->span)));
    }
    if (const auto* flow = std::get_if<FlowHead>(&entity.head)) {
      // Covers both references in either order: 30 to 34 and 38 to 41 give 30 to 41.
      const ByteSpan span{std::min(flow->from.span.start, flow->to.span.start),
                          std::max(flow->from.span.end, flow->to.span.end)};
      Drafts ends;
      ends.reserve(2);
      ends.push_back(ref(print_ref(flow->from), flow->from.span));
      ends.push_back(ref(print_ref(flow->to), flow->to.span));
      return DraftNode(NodeKind::apply("connect"), span, std::move(ends));
    }
    if (const auto* boundary = boundary_head(entity.head)) {
      Drafts children;
      children.reserve(4);
      children.push_back(ref(print_ref(boundary->flow), boundary->flow.span));
      children.push_back(ref(boundary->from.text, boundary->from.span));
      children.push_back(ref(boundary->to.text, boundary->to.span));
      if (boundary->when) {
        // The condition is an optional fourth child, after the flow and its two ends, so the
        // positions of the first three do not depend on it.
        children.emplace_back(NodeKind::lit("string", boundary->when->text), boundary->when->span);
      }
      const char* head =
          boundary->direction == BoundaryDirection::Endorse ? "endorse" : "declassify";
      return DraftNode(NodeKind::apply(head), item.span, std::move(children));
    }
    return std::nullopt;
  }

  // The entity's anchor text: its kind word, "/" and its full dotted name. `own` is set to
  // the name its unit declares.
  std::string entity_anchor(const EntityDecl& entity, const std::vector<std::string>& namespaces,
                            std::string& own) const {
    // The segments of an extension are appended below, so leftover text from the caller would
    // become part of the name.
    own.clear();
    if (entity.extend) {
      for (const std::string& segment : entity.reference.segments) {
        if (!own.empty()) own += '.';
        own += segment;
      }
    } else {
      own = entity.name.text;
    }
    // A root-anchored extension names its target from the root: no prefix, no namespaces.
    const std::string full = entity.extend && entity.reference.anchored
                                 ? own
                                 : entity_path(prefix_, namespaces, own);
    const std::string_view kind = keyword_of(entity.kind);
    // With the prefix `shop`, the namespace `pay` and the name `api`, the text is the kind word
    // followed by `/shop.pay.api`. A root-anchored extension of `api` gives the kind word and
    // `/api`.
    std::string anchor;
    anchor.reserve(kind.size() + 1 + full.size());
    anchor.append(kind).append("/").append(full);
    return anchor;
  }

  // Calls `visit(clause, clause_anchor)` for every clause the entity's unit keeps, in
  // canonical order: a clause that repeats the last kept one of its rank is dropped unless
  // it has comments, and `[n]` counts the kept clauses of each keyword.
  template <class Visit>
  void for_kept_clauses(const EntityDecl& entity, std::string_view anchor, Visit&& visit) const {
    // Printed texts only order and deduplicate clauses of one rank, so a clause alone in
    // its rank is not printed.
    std::array<std::size_t, 256> per_rank{};
    // The rank is held in eight bits, so the 256 slots cover every value and no range check is
    // needed.
    for (const MdlClause& clause : entity.clauses) ++per_rank[clause_rank(clause)];
    std::vector<ClauseKey> keys;
    keys.reserve(entity.clauses.size());
    for (std::size_t i = 0; i < entity.clauses.size(); ++i) {
      const std::uint8_t rank = clause_rank(entity.clauses[i]);
      keys.push_back(
          ClauseKey{rank, per_rank[rank] > 1 ? print_clause(entity.clauses[i]) : std::string(), i});
    }
    sort_clause_keys(keys);
    // Points into `keys`, which stays unchanged after the sort.
    const ClauseKey* last_kept = nullptr;
    std::string clause_anchor;
    // Kept clauses so far per keyword; an entity has few keywords, so a list serves.
    std::vector<std::pair<std::string_view, std::size_t>> counters;
    for (const ClauseKey& key : keys) {
      const MdlClause& clause = entity.clauses[key.position];
      // The rank must be compared too. Clauses alone in their ranks all have empty texts, and by
      // text alone the second of them would pass for a repeat of the first and be lost.
      if (last_kept && last_kept->rank == key.rank && last_kept->text == key.text &&
          !has_comments(clause.anchor)) {
        continue;
      }
      // Also set for a repeat that was kept for its comments. Of three equal clauses where the
      // second has a comment, the first two are kept as `[0]` and `[1]` and the third is dropped.
      last_kept = &key;
      const std::string_view keyword = clause_keyword(clause);
      auto counter = std::find_if(counters.begin(), counters.end(),
                                  [&](const auto& entry) { return entry.first == keyword; });
      if (counter == counters.end()) counter = counters.emplace(counters.end(), keyword, 0);
      // Numbers start at 0 and are taken after the repeat check, so dropped clauses leave no gaps.
      // Counting goes by keyword and not by rank: ranks that share a keyword continue one
      // sequence.
      const std::size_t number = counter->second++;
      // The same buffer is reused for each clause, so a visitor that wants to keep the text has to
      // copy it.
      clause_anchor.assign(anchor).append("/").append(keyword).append("[");
      clause_anchor.append(std::to_string(number)).append("]");
      visit(clause, clause_anchor);
    }
  }

  // Assembles the unit in a fixed sequence: head and signature clauses, the body group, attribute
  // clauses, then the item's comments. The caller orders the result.
  DraftNode fold_entity(const MdlItem& item, const EntityDecl& entity,
                        const std::vector<std::string>& namespaces) {
    std::string own;
    std::string anchor = entity_anchor(entity, namespaces, own);
    note_anchor(item.anchor, anchor);

    // Room for the head, every clause, the body group and the item's comments at once:
    // growing the vector would move every draft already in it, again and again.
    Drafts children;
    const auto comments = file_.docs.by_anchor.find(item.anchor);
    children.reserve(2 + entity.clauses.size() +
                     (comments == file_.docs.by_anchor.end() ? 0 : comments->second.size()));
    if (auto head = fold_head(item, entity)) {
      // Puts the head into the same facet as the signature clauses below.
      head->with_attr("ir.facet", AttrValue::string("sig"));
      children.push_back(std::move(*head));
    }
    Drafts body;
    body.reserve(entity.clauses.size());
    Drafts attributes;
    for_kept_clauses(entity, anchor, [&](const MdlClause& clause, const std::string& clause_anchor) {
      note_anchor(clause.anchor, clause_anchor);
      auto [node, placement] = fold_clause(clause, entity.kind);
      node.with_attr("qvrl.anchor", AttrValue::string(clause_anchor));
      mark_anchor(node, clause.anchor);
      // Comments normally go inside the clause's node. A hole is left bare, and its comments join
      // the children of the entity's unit.
      append_comments_of_key(clause.is_hole() ? children : node.children, clause.anchor);
      // Signature clauses join the head at once. Body and attribute clauses are held back, because
      // the body group has to be complete before it is added and the attributes follow it.
      switch (placement) {
        case ClausePlacement::Signature:
          node.with_attr("ir.facet", AttrValue::string("sig"));
          children.push_back(std::move(node));
          break;
        case ClausePlacement::Body: body.push_back(std::move(node)); break;
        case ClausePlacement::Attribute: attributes.push_back(std::move(node)); break;
      }
    });
    if (!body.empty()) children.push_back(unordered(item.span, std::move(body)));
    append(children, std::move(attributes));
    append_comments_of_key(children, item.anchor);
    const std::string_view kind = keyword_of(entity.kind);
    DraftNode unit(NodeKind::unit(std::string(kind), entity.extend ? "extension" : "declaration"),
                   item.span, std::move(children));
    // `own` and `anchor` are moved away from here on; the clause loop above still needed the
    // anchor text.
    unit.with_declared_name(std::move(own));
    mark_anchor(unit, item.anchor);
    unit.with_attr("qvrl.anchor", AttrValue::string(std::move(anchor)));
    return unit;
  }

  // Only the items whose comments hold a directive need their anchor text and node, so
  // only those keys are recorded.
  bool wanted(AnchorId key) const { return std::binary_search(wanted_.begin(), wanted_.end(), key); }

  void note_anchor(AnchorId key, std::string text) {
    // The last text noted for a key wins. Unwanted keys are ignored, so callers may note without
    // checking first.
    if (wanted(key)) anchor_texts_.insert_or_assign(key, std::move(text));
  }

  void mark_anchor(DraftNode& node, AnchorId key) const {
    // Lowering takes the key from the node and reports the node's id in the `AnchorMap` that
    // `attach` reads. An unmarked item would leave its directives at the root.
    if (wanted(key)) node.anchor = key;
  }

  const ParsedFile& file_;
  // A view, so the caller's prefix has to outlive the folder.
  std::string_view prefix_;
  std::vector<ModelDirective> directives_;
  std::vector<std::vector<std::size_t>> by_comment_;  // comment index to directive indexes
  std::vector<std::optional<AnchorId>> key_of_;       // comment index to attachment key
  std::vector<AnchorId> wanted_;                      // ascending
  std::map<AnchorId, std::string> anchor_texts_;
  // Each finished item is ordered at once, while its drafts are still in cache.
  DraftOrderer orderer_;
};

void add_builtin_scope(const tolv::ir::Term& term, tolv::ir::ScopeGraph& scopes) {
  using tolv::ir::Certainty;
  const auto root_scope = scopes.scope_of(term.root());
  // Without a root scope, or without an edge leading out of it, there is no place to hang the
  // builtins and the graph stays as it was.
  if (!root_scope || scopes.scope(*root_scope).edges.empty()) return;
  // The builtins are linked from the scope around the root and not from the root scope itself. The
  // id is copied out before scopes are added to the graph.
  const tolv::ir::ScopeId enclosing = scopes.scope(*root_scope).edges.front().target;
  const tolv::ir::ScopeId builtin = scopes.add_scope(std::nullopt);
  const auto declare = [&](std::string_view name) {
    scopes.declare(builtin, std::string(name), std::nullopt, tolv::ir::DeclKind::Builtin,
                   Certainty::Must, std::nullopt);
  };
  for (const std::string_view name : kBuiltinNames) declare(name);
  for (const auto* atom : tolv::ir::capability_atoms()) declare(atom->name);
  // Reads the global registry at the time of the call, so the builtin names follow the rules
  // registered by then.
  for (const auto* rule : tolv::rules::RuleRegistry::global().rules()) declare(rule->id);
  scopes.add_edge(enclosing, tolv::ir::EdgeLabel::custom("builtin"), builtin, Certainty::Must);
}

// The text split at Unicode white space, empty pieces skipped.
std::vector<std::string_view> tokens_of(std::string_view text) {
  // The pieces are views into `text` and are valid only as long as it is.
  std::vector<std::string_view> out;
  std::size_t at = 0;
  std::size_t begin = 0;
  const auto flush = [&](std::size_t end) {
    // A run of white space produces empty ranges, which are dropped here. `a  b` gives `a` and
    // `b`, because the second blank finds `begin` already at its own position.
    if (end > begin) out.push_back(text.substr(begin, end - begin));
  };
  while (at < text.size()) {
    char32_t code = 0;
    std::size_t length = tolv::log::decode_utf8(text, at, code);
    // Moves on by one byte when nothing could be decoded; with a length of 0 the loop would never
    // end.
    if (length == 0) length = 1;
    if (tolv::log::is_unicode_white_space(code)) {
      flush(at);
      begin = at + length;
    }
    at += length;
  }
  // The last piece has no white space after it, so the loop leaves it unflushed.
  flush(text.size());
  return out;
}

}  // namespace

// A dot is written only once something stands before it. An empty prefix with the namespaces `a`
// and `b` and the name `c` gives `a.b.c`, without a leading dot.
std::string entity_path(std::string_view prefix, const std::vector<std::string>& namespaces,
                        std::string_view name) {
  std::string out(prefix);
  for (const std::string& piece : namespaces) {
    if (!out.empty()) out += '.';
    out += piece;
  }
  if (!out.empty()) out += '.';
  out += name;
  return out;
}

tolv::base::Result<FoldedModelFile, tolv::ir::TermError> fold_model_file(const ParsedFile& file,
                                                                         std::string_view prefix) {
  FileFolder folder(file, prefix, true);
  DraftNode root = folder.fold_root();
  tolv::text::FileTable files;
  // The table is local and holds this one file; its id is what lowering gets for the spans.
  const tolv::text::FileId id = files.intern_file(file.path);
  // A file without a version line gets `?` in its place, which keeps the form of the text the
  // same.
  const std::string name_text =
      "quorvel=\"" + (file.version ? file.version->text : std::string("?")) + "\"";
  tolv::ir::TermBuilder builder(file.path, "qvrl");
  AnchorMap anchors;
  // Consumes the draft tree and fills `anchors` with the nodes of the marked drafts. A failure
  // here or in sealing ends the fold, and no partial result is returned.
  auto root_id = lower_draft(std::move(root), builder, id, name_text, anchors);
  if (!root_id) return tolv::base::fail(std::move(root_id).error());
  auto term = tolv::ir::seal_term(std::move(builder), *root_id);
  if (!term) return tolv::base::fail(std::move(term).error());
  tolv::ir::ScopeGraph scopes = tolv::ir::derive_scope_graph(*term);
  add_builtin_scope(*term, scopes);
  // Uses the ids collected while lowering together with the root of the sealed term, so it relies
  // on sealing to keep node ids. The folder is spent after this call.
  std::vector<FoldedDirective> directives = std::move(folder).attach(anchors, term->root());
  TOLV_DEBUG(kTarget, "qvrl file folded", {"path", file.path}, {"nodes", term->node_count()},
             {"directives", directives.size()});
  return FoldedModelFile{std::move(*term), std::move(scopes), std::move(directives)};
}

std::vector<FoldedDirective> fold_model_directives(const ParsedFile& file, std::string_view prefix) {
  FileFolder folder(file, prefix, false);
  folder.note_anchors();
  // No term exists on this path. The results carry their attachment texts, while each node is the
  // default id and must not be looked up.
  return std::move(folder).attach(AnchorMap(), tolv::ir::NodeId{});
}

std::vector<ModelBind> collect_model_binds(const Model& model) {
  std::vector<ModelBind> out;
  for (const LoadedFile& file : model.files) {
    // Takes the path without drafts, since only the texts are needed and no term has to be built
    // per file.
    for (const FoldedDirective& directive : fold_model_directives(file.parsed, file.mount_prefix)) {
      if (directive.ns != "quorvel" || directive.verb != "binds") continue;
      const std::vector<std::string_view> tokens = tokens_of(directive.args);
      // The first token names what is bound; a directive without it is skipped silently.
      if (tokens.empty()) continue;
      bool manual = false;
      for (std::size_t i = 1; i < tokens.size() && !manual; ++i) {
        // Compares a whole token, so white space around the equals sign splits it and it no longer
        // counts. The search begins at the second token because the first is the bound name.
        manual = tokens[i] == "via=\"manual\"";
      }
      const std::string& attachment = directive.attachment;
      // Cuts a clause's text back to its entity: for an attachment of the form
      // `KIND/shop.api/KEYWORD[0]` the second slash ends the part `KIND/shop.api`. The text `file`
      // has no slash and an entity's own text has one; both leave `second` at `npos`, and the
      // whole text is taken.
      const std::size_t first = attachment.find('/');
      const std::size_t second =
          first == std::string::npos ? std::string::npos : attachment.find('/', first + 1);
      out.push_back(ModelBind{attachment, attachment.substr(0, second), std::string(tokens[0]),
                              file.parsed.path, directive.span, manual});
    }
  }
  return out;
}

}  // namespace quorvel::model
