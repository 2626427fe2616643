// quorvel-model: loading models through their includes, and the dotted name table.
//
// A model is every `.qvrl` file reached from one root file through `include` items.
// `load_models` chooses the roots among the model files of a run and loads each: the
// root first, then every included file when it is first reached (depth first, in include
// order, glob matches in path order), each with its mount prefix. Every problem of the
// include graph (paths that are not relative POSIX paths or leave the repository,
// includes leaving their file's directory without `outside`, bad or empty globs, `as` on
// a multi-file glob, cycles, a file mounted under two prefixes) becomes one loading
// diagnostic that skips the include; nothing stops a load. The loader never touches the
// file system: content comes only from `ModelFiles`. Include chains of any length load
// without recursion.
//
// `build_name_table` gathers a loaded model's entities into one dotted name space, and
// `resolve_model_reference` looks a reference up from its namespace outwards, telling
// when an outer namespace would have reached another entity.
//
// Everything runs on the calling thread and keeps no state between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/model/span.hpp"
#include "quorvel/model/syntax_tree.hpp"
#include "tolv/text/file.hpp"

namespace quorvel::model {

struct PackInfo {
  std::string version;
  std::optional<std::string> digest;
  std::set<std::string> atoms;
  bool operator==(const PackInfo&) const = default;
};

// The input of loading, built from the repository walk.
struct ModelFiles {
  // Repository-relative path ("/" separators, ending in ".qvrl") to its content bytes,
  // ordered by path bytes.
  std::map<std::string, std::string, std::less<>> files;
  // Every walked path, when the caller supplies them.
  std::optional<std::vector<std::string>> walked_paths;
  std::map<std::string, PackInfo> enabled_packs;
  // Rule ids that exception clauses may name besides the registered rules.
  std::set<std::string> additional_rule_ids;
  std::vector<std::string> roots;
  // Set when the roots were given explicitly; an empty declared list means no model.
  bool roots_declared = false;

  // Replaces the root list and sets `roots_declared`.
  ModelFiles with_roots(std::vector<std::string> roots) &&;
  ModelFiles with_roots(std::vector<std::string> roots) const&;

  // A table with every model-file path interned in path order: the n-th path has id n.
  // The model rules report their findings in the ids of this table.
  tolv::text::FileTable file_table() const;
};

struct LoadedFile {
  ParsedFile parsed;
  std::string mount_prefix;  // empty for the root and files included without a prefix
  bool is_root = false;
};

struct LoadDiagnostic {
  QvrlDiagnostic diagnostic;  // its span lies in the file that holds the include
  std::size_t file_index = 0;
};

struct Model {
  std::string root;  // exactly as it stood in the root list
  // Load order, root first; a file's position here is its file index.
  std::vector<LoadedFile> files;
  std::vector<LoadDiagnostic> diagnostics;
};

// More paths than this in an include cycle are written as the first and last halves.
inline constexpr std::size_t kMaxCyclePaths = 32;

// The models of every root, in root order; a root that is not a model file gives none.
std::vector<Model> load_models(const ModelFiles& files);

// One root's model; none (and a warning event) when the root is not a model file.
std::optional<Model> load_model_root(const ModelFiles& files, std::string_view root);

// Whether the file's module line reads `module NAME;` (not `part of`).
bool declares_module(std::string_view path, std::string_view bytes);

// ---- names --------------------------------------------------------------------------

enum class NameKind : std::uint8_t { Declared, Alias, FormerName };

struct EntityEntry {
  // The pieces of the file's mount prefix, then the enclosing namespaces.
  std::vector<std::string> namespace_path;
  // The namespace path and the entity's name, joined with "."; an `extend` of a
  // root-anchored target is named by the target's segments alone.
  std::string full_name;
  const MdlItem* item = nullptr;
  const EntityDecl* entity = nullptr;
  std::size_t file_index = 0;
};

struct ExceptionEntry {
  std::vector<std::string> namespace_path;
  const MdlItem* item = nullptr;
  const ExceptionDecl* exception = nullptr;
  std::size_t file_index = 0;
};

struct NameTarget {
  std::size_t entity = 0;  // index into `NameTable::entities`
  std::size_t file_index = 0;
  ByteSpan span;  // where the name is written
  NameKind kind = NameKind::Declared;
  bool operator==(const NameTarget&) const = default;
};

// The names of one model; it points into the model and must not outlive it. Lists are
// in table order: files by path bytes, then items in source order.
struct NameTable {
  const Model* model = nullptr;
  std::vector<EntityEntry> entities;
  std::vector<EntityEntry> extensions;
  std::vector<ExceptionEntry> exceptions;
  // Name to every target carrying it, in the order added; the first one is reached.
  std::map<std::string, std::vector<NameTarget>, std::less<>> names;
  // Some file is opaque, refused or has a hole.
  bool degraded = false;
};

struct RefResolution {
  enum class Kind : std::uint8_t { Found, Shadowing, NotFound };
  Kind kind = Kind::NotFound;
  std::size_t entity = 0;
  NameKind name_kind = NameKind::Declared;
  std::size_t shadowed = 0;  // Shadowing only: what an outer namespace would reach

  static RefResolution not_found() { return {}; }
  bool operator==(const RefResolution&) const = default;
};

NameTable build_name_table(const Model& model);

// `scope` is the namespace path of the entry that holds the reference.
RefResolution resolve_model_reference(const NameTable& table, const std::vector<std::string>& scope,
                                      const ModelRef& ref);

}  // namespace quorvel::model
