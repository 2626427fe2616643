#include "quorvel/model/fold.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "quorvel/model/print.hpp"
#include "tolv/log/event.hpp"
#include "tolv/text/file.hpp"

namespace quorvel::model {
namespace {

constexpr std::string_view kTarget = "quorvel_model::fold";

using tolv::ir::AttrValue;
using tolv::ir::GroupOrder;
using tolv::ir::NodeId;
using tolv::ir::NodeKind;
using tolv::ir::NodeSpec;
using tolv::ir::TermError;
using Nodes = std::vector<NodeId>;

tolv::text::TextSize saturate(std::uint64_t offset) {
  constexpr std::uint64_t kMax = std::numeric_limits<tolv::text::TextSize>::max();
  return static_cast<tolv::text::TextSize>(std::min(offset, kMax));
}

std::string join_dotted(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    if (!out.empty()) out += '.';
    out += part;
  }
  return out;
}

std::string strip_doc_marker(std::string_view text) {
  if (text.starts_with("///")) {
    text.remove_prefix(3);
    if (text.starts_with(" ")) text.remove_prefix(1);
  } else if (text.starts_with(" ")) {
    text.remove_prefix(1);
  }
  return std::string(text);
}

class ModelFolder {
 public:
  ModelFolder(const ParsedFile& file, std::string_view prefix, tolv::text::FileId id)
      : file_(file), prefix_(prefix), id_(id), builder_(file.path, "qvrl") {}

  tolv::base::Result<NodeId, TermError> fold_root() {
    Nodes root;
    if (file_.version) {
      const auto span = origin(file_.version->span);
      auto lit = add(NodeSpec(NodeKind::lit("string", file_.version->text), span), {});
      if (!lit) return tolv::base::fail(lit.error());
      auto attr = add(NodeSpec(NodeKind::attr("quorvel-version"), span), {*lit});
      if (!attr) return tolv::base::fail(attr.error());
      root.push_back(*attr);
    }
    const auto whole = origin(ByteSpan{0, file_.size});
    if (file_.state.kind != ModelFileStateKind::Parsed) {
      std::string content = file_.state.kind == ModelFileStateKind::Opaque
                                ? std::string(file_.bytes.begin(), file_.bytes.end())
                                : file_.text;
      auto opaque =
          add(NodeSpec(NodeKind::opaque(file_.state.reason, std::move(content)), whole), {});
      if (!opaque) return tolv::base::fail(opaque.error());
      root.push_back(*opaque);
      return add_root(whole, std::move(root));
    }
    if (file_.module) {
      const ModuleLine& module = *file_.module;
      auto lit = add(NodeSpec(NodeKind::lit("ident", module.name), origin(module.name_span)), {});
      if (!lit) return tolv::base::fail(lit.error());
      Nodes children{*lit};
      if (auto error = append_comments(comments_of(module.anchor), children)) {
        return tolv::base::fail(std::move(*error));
      }
      auto attr = add(NodeSpec(NodeKind::attr("module"), origin(module.span)), std::move(children));
      if (!attr) return tolv::base::fail(attr.error());
      root.push_back(*attr);
    }
    Nodes declarations;
    Nodes trailing;
    if (auto error = fold_items(file_.items, {}, declarations, trailing)) {
      return tolv::base::fail(std::move(*error));
    }
    for (const ByteSpan& hole : file_.holes) {
      auto node = add(NodeSpec(NodeKind::hole("parse-error"), origin(hole)), {});
      if (!node) return tolv::base::fail(node.error());
      declarations.push_back(*node);
    }
    if (!declarations.empty()) {
      auto group = add(NodeSpec(NodeKind::group(GroupOrder::Kind::Unordered), whole),
                       std::move(declarations));
      if (!group) return tolv::base::fail(group.error());
      root.push_back(*group);
    }
    root.insert(root.end(), trailing.begin(), trailing.end());
    if (auto error = append_comments(&file_.docs.leading, root)) {
      return tolv::base::fail(std::move(*error));
    }
    return add_root(whole, std::move(root));
  }

  tolv::ir::TermBuilder take_builder() { return std::move(builder_); }

 private:
  // A failed step's error; nothing when the step succeeded.
  using Status = std::optional<TermError>;

  tolv::ir::Origin origin(ByteSpan span) const {
    return tolv::ir::Origin::span(id_, saturate(span.start), saturate(span.end));
  }

  tolv::base::Result<NodeId, TermError> add(NodeSpec spec, Nodes children) {
    return builder_.add_node(std::move(spec), std::move(children));
  }

  tolv::base::Result<NodeId, TermError> add_root(tolv::ir::Origin whole, Nodes children) {
    return add(NodeSpec(NodeKind::unit("module", "declaration"), whole)
                   .with_attr("ir.attrs_provided", AttrValue::boolean(true)),
               std::move(children));
  }

  const std::vector<std::size_t>* comments_of(AnchorId anchor) const {
    const auto it = file_.docs.by_anchor.find(anchor);
    return it == file_.docs.by_anchor.end() ? nullptr : &it->second;
  }

  // The doc comments of the list as one attr("doc"), then the other comments one each.
  Status append_comments(const std::vector<std::size_t>* list, Nodes& out) {
    if (!list || list->empty()) return std::nullopt;
    std::vector<const MdlComment*> docs;
    for (const std::size_t index : *list) {
      if (file_.comments[index].kind == CommentKind::Doc) docs.push_back(&file_.comments[index]);
    }
    if (!docs.empty()) {
      std::string prose;
      for (std::size_t i = 0; i < docs.size(); ++i) {
        if (i > 0) prose += '\n';
        prose += strip_doc_marker(docs[i]->text);
      }
      const ByteSpan first = docs.front()->span;
      const ByteSpan last = docs.back()->span;
      const ByteSpan span{std::min(first.start, last.start), std::max(first.end, last.end)};
      auto lit = add(NodeSpec(NodeKind::lit("prose", std::move(prose)), origin(span)), {});
      if (!lit) return lit.error();
      auto doc = add(NodeSpec(NodeKind::attr("doc"), origin(span)), {*lit});
      if (!doc) return doc.error();
      out.push_back(*doc);
    }
    for (const std::size_t index : *list) {
      const MdlComment& comment = file_.comments[index];
      if (comment.kind == CommentKind::Doc) continue;
      auto node = add(NodeSpec(NodeKind::comment(comment.text), origin(comment.span)), {});
      if (!node) return node.error();
      out.push_back(*node);
    }
    return std::nullopt;
  }

  std::string full_name(const std::vector<std::string>& path, const std::string& name) const {
    std::vector<std::string> parts{std::string(prefix_)};
    parts.insert(parts.end(), path.begin(), path.end());
    parts.push_back(name);
    return join_dotted(parts);
  }

  Status fold_items(const std::vector<MdlItem>& items, const std::vector<std::string>& path,
                    Nodes& declarations, Nodes& trailing) {
    for (const MdlItem& item : items) {
      Status failed = std::visit(
          [&](const auto& body) -> Status {
            using T = std::decay_t<decltype(body)>;
            if constexpr (std::is_same_v<T, IncludeItem>) {
              return fold_include(item, body, declarations);
            } else if constexpr (std::is_same_v<T, NamespaceItem>) {
              return fold_namespace(item, body, path, declarations, trailing);
            } else if constexpr (std::is_same_v<T, EntityDecl>) {
              return fold_entity(item, body, path, declarations);
            } else if constexpr (std::is_same_v<T, HoleItem>) {
              auto hole = add(NodeSpec(NodeKind::hole("parse-error"), origin(item.span)), {});
              if (!hole) return hole.error();
              declarations.push_back(*hole);
              return append_comments(comments_of(item.anchor), trailing);
            } else {
              // Exceptions fold with the clauses, which this fold does not model yet.
              return std::nullopt;
            }
          },
          item.body);
      if (failed) return failed;
    }
    return std::nullopt;
  }

  Status fold_include(const MdlItem& item, const IncludeItem& include, Nodes& declarations) {
    auto ref = add(NodeSpec(NodeKind::ref(include.path.text), origin(include.path.span)), {});
    if (!ref) return ref.error();
    Nodes children{*ref};
    if (auto error = append_comments(comments_of(item.anchor), children)) return error;
    auto apply = add(NodeSpec(NodeKind::apply("include"), origin(item.span)), std::move(children));
    if (!apply) return apply.error();
    if (!include.prefix) {
      declarations.push_back(*apply);
      return std::nullopt;
    }
    auto empty = add(NodeSpec(NodeKind::group(GroupOrder::Kind::Unordered), origin(item.span)), {});
    if (!empty) return empty.error();
    auto mount = add(NodeSpec(NodeKind::bind("mount", "prefix"), origin(item.span))
                         .with_binders({join_dotted(include.prefix->segments)}),
                     {*empty, *apply});
    if (!mount) return mount.error();
    declarations.push_back(*mount);
    return std::nullopt;
  }

  Status fold_namespace(const MdlItem& item, const NamespaceItem& ns,
                        const std::vector<std::string>& path, Nodes& declarations,
                        Nodes& trailing) {
    std::vector<std::string> inner = path;
    inner.push_back(ns.name.text);
    Nodes members;
    if (auto error = fold_items(ns.items, inner, members, trailing)) return error;
    Nodes children;
    if (!members.empty()) {
      auto group = add(NodeSpec(NodeKind::group(GroupOrder::Kind::Unordered), origin(item.span)),
                       std::move(members));
      if (!group) return group.error();
      children.push_back(*group);
    }
    if (auto error = append_comments(comments_of(item.anchor), children)) return error;
    auto unit = add(NodeSpec(NodeKind::unit("namespace", "declaration"), origin(item.span))
                        .with_declared_name(ns.name.text)
                        .with_attr("qvrl.anchor",
                                   AttrValue::string("namespace/" + full_name(path, ns.name.text))),
                    std::move(children));
    if (!unit) return unit.error();
    declarations.push_back(*unit);
    return std::nullopt;
  }

  tolv::base::Result<std::optional<NodeId>, TermError> fold_head(const MdlItem& item,
                                                                 const EntityDecl& entity) {
    auto ref = [&](std::string name, ByteSpan span) {
      return add(NodeSpec(NodeKind::ref(std::move(name)), origin(span)), {});
    };
    auto sig = [](NodeSpec spec) {
      return std::move(spec).with_attr("ir.facet", AttrValue::string("sig"));
    };
    if (const auto* node = std::get_if<NodeHead>(&entity.head); node && node->trust) {
      auto level = ref(node->trust->text, node->trust->span);
      if (!level) return tolv::base::fail(level.error());
      auto trust = add(sig(NodeSpec(NodeKind::attr("trust"), origin(node->trust->span))), {*level});
      if (!trust) return tolv::base::fail(trust.error());
      return std::optional<NodeId>(*trust);
    }
    if (const auto* flow = std::get_if<FlowHead>(&entity.head)) {
      auto from = ref(print_ref(flow->from), flow->from.span);
      if (!from) return tolv::base::fail(from.error());
      auto to = ref(print_ref(flow->to), flow->to.span);
      if (!to) return tolv::base::fail(to.error());
      const ByteSpan span{std::min(flow->from.span.start, flow->to.span.start),
                          std::max(flow->from.span.end, flow->to.span.end)};
      auto connect = add(sig(NodeSpec(NodeKind::apply("connect"), origin(span))), {*from, *to});
      if (!connect) return tolv::base::fail(connect.error());
      return std::optional<NodeId>(*connect);
    }
    if (const auto* boundary = std::get_if<BoundaryHead>(&entity.head)) {
      Nodes children;
      for (auto leaf : {ref(print_ref(boundary->flow), boundary->flow.span),
                        ref(boundary->from.text, boundary->from.span),
                        ref(boundary->to.text, boundary->to.span)}) {
        if (!leaf) return tolv::base::fail(leaf.error());
        children.push_back(*leaf);
      }
      if (boundary->when) {
        auto predicate = add(
            NodeSpec(NodeKind::lit("string", boundary->when->text), origin(boundary->when->span)),
            {});
        if (!predicate) return tolv::base::fail(predicate.error());
        children.push_back(*predicate);
      }
      const char* head =
          boundary->direction == BoundaryDirection::Endorse ? "endorse" : "declassify";
      auto change =
          add(sig(NodeSpec(NodeKind::apply(head), origin(item.span))), std::move(children));
      if (!change) return tolv::base::fail(change.error());
      return std::optional<NodeId>(*change);
    }
    return std::optional<NodeId>();
  }

  Status fold_entity(const MdlItem& item, const EntityDecl& entity,
                     const std::vector<std::string>& path, Nodes& declarations) {
    const std::string own =
        entity.extend ? join_dotted(entity.reference.segments) : entity.name.text;
    const std::string kind(keyword_of(entity.kind));
    Nodes children;
    auto head = fold_head(item, entity);
    if (!head) return head.error();
    if (*head) children.push_back(**head);
    if (auto error = append_comments(comments_of(item.anchor), children)) return error;
    auto unit =
        add(NodeSpec(NodeKind::unit(kind, entity.extend ? "extension" : "declaration"),
                     origin(item.span))
                .with_declared_name(own)
                .with_attr("qvrl.anchor", AttrValue::string(kind + "/" + full_name(path, own))),
            std::move(children));
    if (!unit) return unit.error();
    declarations.push_back(*unit);
    return std::nullopt;
  }

  const ParsedFile& file_;
  std::string_view prefix_;
  tolv::text::FileId id_;
  tolv::ir::TermBuilder builder_;
};

}  // namespace

tolv::base::Result<FoldedModelFile, TermError> fold_model_file(const ParsedFile& file,
                                                               std::string_view prefix) {
  tolv::text::FileTable files;
  const tolv::text::FileId id = files.intern_file(file.path);
  ModelFolder folder(file, prefix, id);
  auto root = folder.fold_root();
  if (!root) return tolv::base::fail(root.error());
  auto term = tolv::ir::seal_term(folder.take_builder(), *root);
  if (!term) return tolv::base::fail(term.error());
  tolv::ir::ScopeGraph scopes = tolv::ir::derive_scope_graph(*term);
  TOLV_DEBUG(kTarget, "qvrl file folded", {"path", file.path}, {"nodes", term->node_count()},
             {"directives", 0});
  return FoldedModelFile{std::move(*term), std::move(scopes)};
}

}  // namespace quorvel::model
