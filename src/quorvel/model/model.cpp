/*
 * Loads a root model file with the files it includes, then builds and searches a table of the
 * names they declare. `ModelLoader` works through a stack of frames: `push_file` parses a file and
 * opens a frame, `resolve` turns one include into matching paths, and `take_match` loads a match
 * that is not loaded yet. Include problems become diagnostics in the `Model`; a root that is not
 * among the files yields no model. `build_name_table` reads a finished `Model` and points into it,
 * so the model must outlive the table. `resolve_model_reference` then looks references up in that
 * table.
 */
#include "quorvel/model/model.hpp"

#include <algorithm>
#include <limits>
#include <numeric>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>

#include "quorvel/model/parse.hpp"
#include "tolv/log/event.hpp"
#include "tolv/walk/selector/glob.hpp"

namespace quorvel::model {
namespace {

constexpr std::string_view kTarget = "quorvel_model::model";
// Marks a file in `stack_pos_` whose includes are all dealt with; no real frame position reaches
// this value.
constexpr std::size_t kNotOnStack = std::numeric_limits<std::size_t>::max();

// The rules that loading diagnostics report under.
struct LoadRules {
  tolv::rules::RuleId mdl000 = *tolv::rules::parse_rule_id("MDL000");
  tolv::rules::RuleId mdl001 = *tolv::rules::parse_rule_id("MDL001");
  tolv::rules::RuleId mdl002 = *tolv::rules::parse_rule_id("MDL002");
  tolv::rules::RuleId mdl003 = *tolv::rules::parse_rule_id("MDL003");
  tolv::rules::RuleId mdl020 = *tolv::rules::parse_rule_id("MDL020");
};

// The ids are parsed on the first call and shared after that.
const LoadRules& rules() {
  static const LoadRules kRules;
  return kRules;
}

// An include text without any of these characters is looked up as an exact path and not compiled
// as a glob.
bool has_glob_syntax(std::string_view text) {
  return text.find_first_of("*?[{") != std::string_view::npos;
}

// An empty piece adds nothing, not even a dot, so an empty mount prefix does not lead to a name
// that starts with `.`.
void append_dotted(std::string& out, std::string_view piece) {
  if (piece.empty()) return;
  if (!out.empty()) out += '.';
  out += piece;
}

// The include text as a glob that `compile_glob` reads only as a PATH: every ":" outside
// a character class becomes the class "[:]", and a ":" repeated inside a class is
// dropped (the class means the same), so no "::" is left to start a QUALNAME.
std::string path_only_glob(std::string_view text) {
  if (text.find("::") == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  bool in_class = false;
  bool class_empty = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!in_class) {
      if (c == ':') {
        // `a::b` becomes `a[:][:]b`, which matches the same text with no two colons side by side.
        out += "[:]";
        continue;
      }
      out += c;
      if (c == '[') {
        in_class = true;
        class_empty = true;
        // A leading `!` or `^` belongs to the opening of the class, so it is copied here and the
        // class still counts as empty.
        if (i + 1 < text.size() && (text[i + 1] == '!' || text[i + 1] == '^')) out += text[++i];
      }
      continue;
    }
    if (c == '/') {
      in_class = false;
    } else if (c == ']' && !class_empty) {
      // A `]` directly after the opening is a member of the class and not its end, hence the
      // `class_empty` test.
      in_class = false;
    } else if (c == ':' && !out.empty() && out.back() == ':' && !class_empty) {
      // `[::]` comes out as `[:]`.
      continue;
    }
    class_empty = false;
    out += c;
  }
  return out;
}

// Where an include resolved to: the segments kept from the including file's directory
// (matched literally) and those from the include text (glob syntax when it has any).
struct ResolvedInclude {
  // These view the directory and the include text passed to `resolve_segments`, so both must
  // outlive this value.
  std::vector<std::string_view> segments;
  std::size_t literal = 0;  // how many leading segments come from the directory
  // Set by any `..` in the include text, also when later segments lead back down.
  bool climbed = false;
  bool leaves_repository = false;

  std::string joined(std::size_t from = 0) const {
    std::string out;
    for (std::size_t i = from; i < segments.size(); ++i) {
      if (i > from) out += '/';
      out += segments[i];
    }
    return out;
  }
  // The directory's own segments are left out, so a directory whose real name holds a `[` is not
  // read as a pattern.
  bool is_glob() const {
    return std::any_of(segments.begin() + static_cast<std::ptrdiff_t>(literal), segments.end(),
                       [](std::string_view s) { return has_glob_syntax(s); });
  }
};

ResolvedInclude resolve_segments(std::string_view dir, std::string_view path) {
  ResolvedInclude out;
  if (!path.starts_with('/')) {
    std::size_t begin = 0;
    while (begin <= dir.size() && !dir.empty()) {
      // On the last segment `find` gives npos, which `min` turns into the end of the text; `begin`
      // then lands one past it and the loop stops.
      const std::size_t slash = std::min(dir.find('/', begin), dir.size());
      if (slash > begin) out.segments.push_back(dir.substr(begin, slash - begin));
      begin = slash + 1;
    }
    out.literal = out.segments.size();
  }
  std::size_t begin = 0;
  while (begin <= path.size()) {
    const std::size_t slash = std::min(path.find('/', begin), path.size());
    const std::string_view segment = path.substr(begin, slash - begin);
    begin = slash + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      // Nothing is left to remove, so the walk stops with the segments unfinished; the caller must
      // test the flag before it uses them.
      if (out.segments.empty()) {
        out.leaves_repository = true;
        return out;
      }
      out.segments.pop_back();
      // When `..` removes a directory segment, `literal` has to shrink with it, or the next
      // include segment would be taken as literal text and its glob syntax missed.
      out.literal = std::min(out.literal, out.segments.size());
      out.climbed = true;
      continue;
    }
    out.segments.push_back(segment);
  }
  return out;
}

// One include item waiting in its file, with the namespaces around it joined by ".".
struct PendingInclude {
  // Both pointers reach into the item vectors of the parsed file, which must keep their storage
  // while the include waits.
  const MdlItem* item;
  const IncludeItem* include;
  std::string namespaces;
};

void collect_includes(const std::vector<MdlItem>& items, std::string& namespaces,
                      std::vector<PendingInclude>& out) {
  // Namespaces nest at most `kMaxNamespaceDepth` deep, which bounds this recursion.
  for (const MdlItem& item : items) {
    if (const auto* include = std::get_if<IncludeItem>(&item.body)) {
      out.push_back(PendingInclude{&item, include, namespaces});
    } else if (const auto* ns = std::get_if<NamespaceItem>(&item.body)) {
      // The whole recursion shares one buffer. Cutting it back to `mark` removes the name and its
      // dot before the next sibling is read.
      const std::size_t mark = namespaces.size();
      append_dotted(namespaces, ns->name.text);
      collect_includes(ns->items, namespaces, out);
      namespaces.resize(mark);
    }
  }
}

// The name of a file's first entity declaration (depth first, `extend` skipped).
const std::string* first_declared_name(const std::vector<MdlItem>& items) {
  for (const MdlItem& item : items) {
    if (const auto* entity = std::get_if<EntityDecl>(&item.body); entity && !entity->extend) {
      return &entity->name.text;
    }
    if (const auto* ns = std::get_if<NamespaceItem>(&item.body)) {
      if (const std::string* name = first_declared_name(ns->items)) return name;
    }
  }
  // With no declaration in the file the result is null, and `take_match` names the file's path in
  // its message instead.
  return nullptr;
}

// The state of loading one root. Files are resolved with an explicit stack of frames,
// one per file whose includes are being resolved, so chain length never becomes
// recursion depth; the order is that of a depth-first walk.
// Files parsed before loading, by path; a loader takes a file from it instead of parsing
// the same bytes again.
using ParsedFiles = std::unordered_map<std::string_view, ParsedFile>;

class ModelLoader {
 public:
  // `files` is held by reference and the paths gathered while loading view its keys, so it must
  // outlive the loader. `parsed` may be null; when given, it loses an entry for each file taken
  // from it.
  ModelLoader(const ModelFiles& files, std::string_view root, ParsedFiles* parsed = nullptr)
      : input_(files), parsed_(parsed) {
    model_.root = std::string(root);
  }

  // Fails only when the root is not among the input files. Includes that cannot be resolved leave
  // diagnostics, and the result is still true.
  bool load_root() {
    if (!push_file(model_.root, "", true)) return false;
    run();
    return true;
  }

  Model take() { return std::move(model_); }

 private:
  // `current` points into this frame's own `includes`. That vector does not change once the frame
  // is on the stack, and moving a frame when `frames_` grows keeps the vector's storage, so the
  // pointer stays good.
  struct Frame {
    std::size_t file = 0;
    std::vector<PendingInclude> includes;
    std::size_t next_include = 0;
    // The matches of the include being resolved and the prefix they load under.
    const PendingInclude* current = nullptr;
    std::vector<std::string_view> matches;
    std::size_t next_match = 0;
    std::string prefix;
  };

  // Loads a file and puts it on top of the include stack; false when it is not a model
  // file.
  bool push_file(std::string_view path, std::string prefix, bool is_root) {
    const auto found = input_.files.find(path);
    if (found == input_.files.end()) return false;
    // The map's own key is used from here on, because it lives as long as the input does.
    const std::string_view key = found->first;
    const std::size_t index = model_.files.size();
    index_of_.emplace(key, index);
    model_.files.push_back(LoadedFile{take_or_parse(key, found->second), std::move(prefix), is_root});
    paths_.push_back(key);
    // `model_.files`, `paths_` and `stack_pos_` share one file index, so they must grow together.
    // The position stored is the one the new frame gets when it is pushed below.
    stack_pos_.push_back(frames_.size());
    Frame frame;
    frame.file = index;
    std::string namespaces;
    collect_includes(model_.files.back().parsed.items, namespaces, frame.includes);
    frames_.push_back(std::move(frame));
    return true;
  }

  // A file parsed before loading is taken (a second model that includes it parses it
  // again); any other is parsed now.
  ParsedFile take_or_parse(std::string_view path, std::string_view bytes) {
    if (parsed_ != nullptr) {
      if (const auto it = parsed_->find(path); it != parsed_->end()) {
        // The file must be moved out before the erase, which destroys the entry.
        ParsedFile file = std::move(it->second);
        parsed_->erase(it);
        return file;
      }
    }
    return parse_model_file(path, bytes);
  }

  // Each turn does one thing for the top frame: take its next match, else resolve its next
  // include, else drop the frame. A file pushed for a match becomes the new top, so its own
  // includes are finished before the next match of the frame below, which gives the depth-first
  // order.
  void run() {
    while (!frames_.empty()) {
      const std::size_t top = frames_.size() - 1;
      if (frames_[top].next_match < frames_[top].matches.size()) {
        // `take_match` may grow `frames_` and so move the frames; it therefore gets the position
        // and a copied view, not a reference to the frame.
        const std::string_view match = frames_[top].matches[frames_[top].next_match++];
        take_match(top, match);
        continue;
      }
      if (frames_[top].next_include < frames_[top].includes.size()) {
        Frame& frame = frames_[top];
        frame.current = &frame.includes[frame.next_include++];
        frame.matches.clear();
        frame.next_match = 0;
        resolve(frame);
        continue;
      }
      // The file leaves the stack but stays loaded, so meeting it again later is a repeat and no
      // longer a cycle.
      stack_pos_[frames_[top].file] = kNotOnStack;
      frames_.pop_back();
    }
  }

  void report(const Frame& frame, std::string message, const tolv::rules::RuleId& id,
              ByteSpan span) {
    model_.diagnostics.push_back(
        LoadDiagnostic{make_diagnostic(std::move(message), id, span), frame.file});
  }

  // Fills the frame's matches and prefix for its current include, or reports why the
  // include is skipped.
  void resolve(Frame& frame) {
    // Every early return leaves `matches` empty, either because `run` cleared it or because it is
    // cleared on the way out. `run` then goes on to the next include and never reads the old
    // `prefix`.
    const PendingInclude& pending = *frame.current;
    const IncludeItem& include = *pending.include;
    const std::string_view path = include.path.text;
    const ByteSpan span = include.path.span;
    if (path.find('\\') != std::string_view::npos) {
      report(frame, "include path `" + std::string(path) + "` must be a relative POSIX path",
             rules().mdl002, span);
      return;
    }
    const std::string_view file = paths_[frame.file];
    const std::size_t last_slash = file.rfind('/');
    // A file at the root, or one whose only slash is its first byte, has no directory, and the
    // tests with `inside` are then skipped.
    const bool has_dir = last_slash != std::string_view::npos && last_slash != 0;
    const std::string_view dir = has_dir ? file.substr(0, last_slash) : std::string_view();
    const ResolvedInclude resolved = resolve_segments(dir, path);
    if (resolved.leaves_repository) {
      report(frame, "include path `" + std::string(path) + "` leaves the repository", rules().mdl002,
             span);
      return;
    }
    const std::string joined = resolved.joined();
    // The slash test keeps `a/bc` from counting as inside `a/b`.
    const auto inside = [&](std::string_view candidate) {
      return candidate.size() > dir.size() && candidate.starts_with(dir) &&
             candidate[dir.size()] == '/';
    };
    const auto leaves_message = [&] {
      return "include `" + std::string(path) + "` leaves the directory of `" + std::string(file) +
             "` (" + (has_dir ? std::string(dir) : std::string("the repository root")) +
             "); an include may only name files at or below it, so write `include \"" +
             std::string(path) + "\" outside;` if climbing out is intended";
    };
    // An include can leave the directory through `..` or through a path that starts at the root;
    // `outside` permits both.
    if ((resolved.climbed || (has_dir && !inside(joined))) && !include.outside) {
      report(frame, leaves_message(), rules().mdl020, span);
      return;
    }
    if (resolved.is_glob()) {
      if (!find_glob_matches(frame, resolved, span)) return;
    } else if (input_.files.contains(joined)) {
      // The map's key is stored, since `joined` ends with this call.
      frame.matches.push_back(input_.files.find(joined)->first);
    }
    if (frame.matches.empty()) {
      report(frame, "include `" + std::string(path) + "` matches no file", rules().mdl002, span);
      return;
    }
    // The test above looked at the text of the pattern, not at what it matches. For a file in
    // `[a]`, the include `/[a]/x` reads as inside `[a]`, yet as a glob it can match `a/x`. One
    // match outside drops the whole include.
    if (!include.outside && has_dir) {
      for (const std::string_view match : frame.matches) {
        if (inside(match)) continue;
        report(frame, leaves_message() + " (it matches `" + std::string(match) + "`)", rules().mdl020,
               span);
        frame.matches.clear();
        return;
      }
    }
    // The number of matches decides, not the syntax: a glob that matches a single file may still
    // carry `as`.
    if (frame.matches.size() > 1 && include.prefix) {
      report(frame, "`as` is not allowed on a glob that matches more than one file", rules().mdl000,
             include.prefix->span);
      frame.matches.clear();
      return;
    }
    // Joined from the outside in: the including file's own prefix, the namespaces around the
    // include, then the `as` segments. In a file mounted at `a`, an include in namespace `b` with
    // `as c.d` gives `a.b.c.d`.
    frame.prefix = model_.files[frame.file].mount_prefix;
    append_dotted(frame.prefix, pending.namespaces);
    if (include.prefix) {
      for (const std::string& segment : include.prefix->segments) append_dotted(frame.prefix, segment);
    }
  }

  // The model files under the literal lead of the resolved path whose rest matches the
  // include text's glob, in path order; false after reporting a glob that does not
  // compile.
  bool find_glob_matches(Frame& frame, const ResolvedInclude& resolved, ByteSpan span) {
    // Only the include's own segments go into the glob; the directory is compared as plain text
    // through `lead`.
    auto glob = tolv::walk::compile_glob(path_only_glob(resolved.joined(resolved.literal)));
    if (!glob) {
      report(frame, "include glob: " + glob.error().message, rules().mdl002, span);
      return false;
    }
    std::size_t lead_segments = resolved.literal;
    // Plain segments at the front of the include text lengthen the lead and so narrow the scan.
    // The caller has tested `is_glob`, so there is at least one segment and `size() - 1` cannot
    // wrap.
    while (lead_segments < resolved.segments.size() - 1 &&
           !has_glob_syntax(resolved.segments[lead_segments])) {
      ++lead_segments;
    }
    std::string lead;
    for (std::size_t i = 0; i < lead_segments; ++i) {
      lead += resolved.segments[i];
      lead += '/';
    }
    std::size_t rest_from = 0;
    for (std::size_t i = 0; i < resolved.literal; ++i) rest_from += resolved.segments[i].size() + 1;
    // The keys are ordered, so those that start with `lead` stand together and the scan can stop
    // at the first one that does not. An empty lead scans them all.
    for (auto it = input_.files.lower_bound(lead);
         it != input_.files.end() && std::string_view(it->first).starts_with(lead); ++it) {
      const std::string_view candidate = it->first;
      if (glob->matches_path(candidate.substr(rest_from))) frame.matches.push_back(candidate);
    }
    return true;
  }

  void take_match(std::size_t top, std::string_view match) {
    const Frame& frame = frames_[top];
    const ByteSpan item_span = frame.current->item->span;
    const auto loaded = index_of_.find(match);
    if (loaded == index_of_.end()) {
      // The prefix is copied into the argument before `frames_` grows. After the push `frame` may
      // dangle, so it must not be used again.
      push_file(match, frame.prefix, false);
      return;
    }
    const std::size_t index = loaded->second;
    // Tested before the prefixes are compared, because a file still on the stack is a cycle
    // whatever prefix it would get.
    if (stack_pos_[index] != kNotOnStack) {
      report(frame, "include cycle " + cycle_chain(stack_pos_[index], match) +
                        "; the include is skipped",
             rules().mdl003, item_span);
      return;
    }
    const LoadedFile& file = model_.files[index];
    // A repeat under the same prefix is silent and loads nothing. Under another prefix it is an
    // error, and the file keeps the prefix it was first loaded with.
    if (file.mount_prefix == frame.prefix) return;
    const std::string* decl = first_declared_name(file.parsed.items);
    report(frame,
           "`" + std::string(match) + "` is included under two different prefixes (`" +
               file.mount_prefix + "` and `" + frame.prefix + "`); " +
               (decl ? "`" + *decl + "`" : std::string(match)) + " is declared twice",
           rules().mdl001, item_span);
  }

  // The stack from `from` to the top, then `match`, joined by " -> "; a long chain keeps
  // its first and last halves so that the text stays bounded.
  std::string cycle_chain(std::size_t from, std::string_view match) const {
    std::vector<std::string_view> chain;
    // The extra 1 is for `match`, which closes the chain. With `a`, `b`, `c` on the stack and `b`
    // included again, `from` is 1, `count` is 3 - 1 + 1 = 3, and the text is `b -> c -> b`.
    const std::size_t count = frames_.size() - from + 1;
    const auto at = [&](std::size_t i) {
      return i + 1 == count ? match : paths_[frames_[from + i].file];
    };
    std::string out;
    const auto add = [&](std::size_t i) {
      // The note about the omitted middle already ends in an arrow, so the entry after it must not
      // add a second one.
      if (!out.empty() && !out.ends_with(" -> ")) out += " -> ";
      out += at(i);
    };
    if (count <= kMaxCyclePaths) {
      for (std::size_t i = 0; i < count; ++i) add(i);
      return out;
    }
    const std::size_t half = kMaxCyclePaths / 2;
    for (std::size_t i = 0; i < half; ++i) add(i);
    out += " -> … (" + std::to_string(count - kMaxCyclePaths) + " more) -> ";
    for (std::size_t i = count - half; i < count; ++i) add(i);
    return out;
  }

  const ModelFiles& input_;
  ParsedFiles* parsed_;
  Model model_;
  std::vector<Frame> frames_;
  std::vector<std::string_view> paths_;   // by file index, viewing `input_` keys
  std::vector<std::size_t> stack_pos_;    // by file index: frame position, or kNotOnStack
  std::unordered_map<std::string_view, std::size_t> index_of_;
};

}  // namespace

ModelFiles ModelFiles::with_roots(std::vector<std::string> list) && {
  roots = std::move(list);
  // Makes an empty list count as declared: `load_models` then loads nothing, where without the
  // flag it would look for roots itself.
  roots_declared = true;
  return std::move(*this);
}

ModelFiles ModelFiles::with_roots(std::vector<std::string> list) const& {
  ModelFiles copy = *this;
  // Works on a copy, so the roots of this object stay as they were.
  return std::move(copy).with_roots(std::move(list));
}

tolv::text::FileTable ModelFiles::file_table() const {
  tolv::text::FileTable table;
  for (const auto& entry : files) table.intern_file(entry.first);
  return table;
}

namespace {

// A file that did not parse is no root, and neither is one whose module line has `part_of` set.
bool parsed_declares_module(const ParsedFile& file) {
  return file.state.kind == ModelFileStateKind::Parsed && file.module && !file.module->part_of;
}

std::optional<Model> load_root_from(const ModelFiles& files, std::string_view root, ParsedFiles* parsed) {
  ModelLoader loader(files, root, parsed);
  if (!loader.load_root()) {
    TOLV_WARN(kTarget, "root file is not among the supplied files", {"root", root});
    return std::nullopt;
  }
  Model model = loader.take();
  TOLV_INFO(kTarget, "model loaded", {"root", model.root}, {"files", model.files.size()},
            {"diags", model.diagnostics.size()});
  return model;
}

}  // namespace

bool declares_module(std::string_view path, std::string_view bytes) {
  return parsed_declares_module(parse_model_file(path, bytes));
}

std::optional<Model> load_model_root(const ModelFiles& files, std::string_view root) {
  return load_root_from(files, root, nullptr);
}

std::vector<Model> load_models(const ModelFiles& files) {
  std::vector<std::string> roots;
  // Without declared roots every file is parsed to read its module line; the models then
  // take those parses instead of parsing each file again.
  ParsedFiles parsed;
  if (files.roots_declared || !files.roots.empty()) {
    roots = files.roots;
  } else {
    parsed.reserve(files.files.size());
    for (const auto& [path, bytes] : files.files) {
      ParsedFile file = parse_model_file(path, bytes);
      // The file must be examined before the next line moves it into the map. The map's keys view
      // the paths in `files`, which outlives the map.
      if (parsed_declares_module(file)) roots.push_back(path);
      parsed.emplace(std::string_view(path), std::move(file));
    }
  }
  std::vector<Model> models;
  for (const std::string& root : roots) {
    // A root that is not among the files is skipped, so there can be fewer models than roots.
    if (auto model = load_root_from(files, root, &parsed)) models.push_back(std::move(*model));
  }
  return models;
}

// ---- names --------------------------------------------------------------------------

namespace {

class TableBuilder {
 public:
  explicit TableBuilder(NameTable& table) : table_(table) {}

  void add_file(std::size_t file_index) {
    const LoadedFile& file = table_.model->files[file_index];
    std::vector<std::string> path;
    // Splitting an empty prefix would give one empty piece, where the path has to be empty.
    if (!file.mount_prefix.empty()) {
      std::size_t begin = 0;
      while (true) {
        const std::size_t dot = file.mount_prefix.find('.', begin);
        // On the last piece `dot` is npos, and the oversized length makes `substr` run to the end
        // of the prefix.
        path.push_back(file.mount_prefix.substr(begin, dot - begin));
        if (dot == std::string::npos) break;
        begin = dot + 1;
      }
    }
    walk(file.parsed.items, path, file_index);
  }

 private:
  // Namespaces nest at most `kMaxNamespaceDepth` deep, which bounds this recursion.
  void walk(const std::vector<MdlItem>& items, std::vector<std::string>& path,
            std::size_t file_index) {
    for (const MdlItem& item : items) {
      if (const auto* ns = std::get_if<NamespaceItem>(&item.body)) {
        path.push_back(ns->name.text);
        walk(ns->items, path, file_index);
        path.pop_back();
      } else if (const auto* entity = std::get_if<EntityDecl>(&item.body)) {
        // The entry takes its own copy of `path`, which goes on changing as the walk enters and
        // leaves namespaces.
        EntityEntry entry{path, {}, &item, entity, file_index};
        // An anchored `extend` is named by its reference alone; any other goes under the
        // namespaces around it. Inside `a.b`, `extend c.d` gets the full name `a.b.c.d`, while the
        // anchored form gets `c.d`.
        if (entity->extend && entity->reference.anchored) {
          for (const std::string& segment : entity->reference.segments) {
            append_dotted(entry.full_name, segment);
          }
        } else {
          for (const std::string& piece : path) append_dotted(entry.full_name, piece);
          if (entity->extend) {
            for (const std::string& segment : entity->reference.segments) {
              append_dotted(entry.full_name, segment);
            }
          } else {
            append_dotted(entry.full_name, entity->name.text);
          }
        }
        (entity->extend ? table_.extensions : table_.entities).push_back(std::move(entry));
      } else if (const auto* exception = std::get_if<ExceptionDecl>(&item.body)) {
        table_.exceptions.push_back(ExceptionEntry{path, &item, exception, file_index});
      }
    }
  }

  NameTable& table_;
};

std::string join_path(const std::vector<std::string>& path, std::string_view last) {
  std::string out;
  for (const std::string& piece : path) append_dotted(out, piece);
  append_dotted(out, last);
  return out;
}

}  // namespace

NameTable build_name_table(const Model& model) {
  NameTable table;
  table.model = &model;
  std::vector<std::size_t> order(model.files.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Sorting by path makes the order of the table independent of the order in which includes were
  // loaded.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return model.files[a].parsed.path < model.files[b].parsed.path;
  });
  TableBuilder builder(table);
  for (const std::size_t index : order) {
    const ParsedFile& parsed = model.files[index].parsed;
    if (parsed.state.kind != ModelFileStateKind::Parsed) continue;
    builder.add_file(index);
  }
  for (const LoadedFile& file : model.files) {
    // A file that did not parse adds no names and one with holes may lack some, so either marks
    // the table as possibly incomplete.
    if (file.parsed.state.kind != ModelFileStateKind::Parsed || file.parsed.num_holes != 0) {
      table.degraded = true;
    }
  }
  for (std::size_t i = 0; i < table.entities.size(); ++i) {
    const EntityEntry& entry = table.entities[i];
    // Targets are added in table order, each entity's own name ahead of its aliases.
    // `resolve_model_reference` reads just the first target of a name, so this order affects its
    // result.
    table.names[entry.full_name].push_back(
        NameTarget{i, entry.file_index, entry.entity->name.span, NameKind::Declared});
    for (const MdlClause& clause : entry.entity->clauses) {
      const SpannedText* name = nullptr;
      NameKind kind = NameKind::Alias;
      if (const auto* alias = std::get_if<AliasClause>(&clause.body)) {
        name = &alias->name;
      } else if (const auto* former = std::get_if<RenamedFromClause>(&clause.body)) {
        name = &former->name;
        kind = NameKind::FormerName;
      }
      if (!name) continue;
      // The extra name stands beside the entity, not below it: an alias `x` on `a.b.c` is entered
      // as `a.b.x`.
      table.names[join_path(entry.namespace_path, name->text)].push_back(
          NameTarget{i, entry.file_index, name->span, kind});
    }
  }
  TOLV_DEBUG(kTarget, "name table built", {"root", model.root},
             {"entities", table.entities.size()}, {"extensions", table.extensions.size()},
             {"names", table.names.size()}, {"degraded", table.degraded});
  return table;
}

RefResolution resolve_model_reference(const NameTable& table, const std::vector<std::string>& scope,
                                      const ModelRef& ref) {
  std::string name;
  for (const std::string& segment : ref.segments) {
    if (!name.empty()) name += '.';
    name += segment;
  }
  // The scope joined once; candidate k is its first k names, ".", then the name.
  std::string joined;
  // `ends[k]` is the length of the first k scope names once joined: 0, 1 and 3 for the scope `a`,
  // `b`. An anchored reference keeps only the 0, so it is tried from the top level alone.
  std::vector<std::size_t> ends{0};
  if (!ref.anchored) {
    for (const std::string& piece : scope) {
      if (!joined.empty()) joined += '.';
      joined += piece;
      ends.push_back(joined.size());
    }
  }
  RefResolution result;
  bool found = false;
  std::string candidate;
  // Runs from the innermost scope outwards: for scope `a`, `b` and name `c` it tries `a.b.c`,
  // `a.c`, then `c`. Testing before the decrement lets the unsigned `k` reach 0 without wrapping
  // inside the loop.
  for (std::size_t k = ends.size(); k-- > 0;) {
    candidate.assign(joined, 0, ends[k]);
    if (k > 0) candidate += '.';
    candidate += name;
    const auto it = table.names.find(candidate);
    if (it == table.names.end()) continue;
    const NameTarget& first = it->second.front();
    // The innermost hit gives the entity, but the search goes on outwards. An outer hit on the
    // same entity, for instance through an alias, is no conflict; the first one on another entity
    // is kept in `shadowed` and ends the search.
    if (!found) {
      found = true;
      result.kind = RefResolution::Kind::Found;
      result.entity = first.entity;
      result.name_kind = first.kind;
    } else if (first.entity != result.entity) {
      result.kind = RefResolution::Kind::Shadowing;
      result.shadowed = first.entity;
      break;
    }
  }
  return result;
}

}  // namespace quorvel::model
