#include "tolv/git/attributes.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "tolv/exec/decode.hpp"
#include "tolv/git/handles.hpp"
#include "tolv/git/read.hpp"
#include "tolv/log/event.hpp"
#include "tolv/platform/file_read.hpp"

namespace tolv::git {
namespace {

constexpr const char* kTarget = "tolv_git::attributes";
// Attribute files larger than this are left to the library.
constexpr std::uint64_t kMaxAttributeFile = 1 << 20;

enum : std::uint8_t { kText = 1, kCrlf = 2, kEol = 4, kIdent = 8, kAll = 15 };

// The string value of a configuration key; none when it is not set.
std::optional<std::string> config_string(git_config* config, const char* key) {
  git_buf value = GIT_BUF_INIT;
  if (git_config_get_string_buf(&value, config, key) != 0) {
    git_error_clear();
    return std::nullopt;
  }
  std::string out(value.ptr, value.size);
  git_buf_dispose(&value);
  return out;
}

// Whether something is (or, being unreadable, may be) at `path`.
bool may_exist(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

// Whether `name` exists below any directory of the library's search path of `level`.
bool in_search_path(int level, const char* name) {
  git_buf list = GIT_BUF_INIT;
  if (git_libgit2_opts(GIT_OPT_GET_SEARCH_PATH, level, &list) != 0) {
    git_error_clear();
    return true;  // unknown: assume it could be there
  }
  const std::string paths(list.ptr == nullptr ? "" : std::string(list.ptr, list.size));
  git_buf_dispose(&list);
  for (std::size_t start = 0; start <= paths.size();) {
    std::size_t end = paths.find(GIT_PATH_LIST_SEPARATOR, start);
    if (end == std::string::npos) end = paths.size();
    if (end > start && may_exist(std::filesystem::path(paths.substr(start, end - start)) / name)) return true;
    start = end + 1;
  }
  return false;
}

// git's basename match without a path-name flag: "*" runs over any bytes, "?" is one
// byte, everything else is literal (patterns with escapes or brackets never get here).
bool glob_match(std::string_view pattern, std::string_view name) {
  std::size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The attribute names git accepts: letters, digits, "-", "." and "_", not starting
// with "-".
bool valid_attribute_name(std::string_view name) {
  if (name.empty() || name[0] == '-') return false;
  for (char c : name) {
    const bool ok = c == '-' || c == '.' || c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                    (c >= 'A' && c <= 'Z');
    if (!ok) return false;
  }
  return true;
}

}  // namespace

namespace detail {

struct AttributeRule {
  std::string pattern;
  std::uint8_t mask = 0;  // which of the four attributes the line assigns
  PathAttributes values;
};

struct AttributeDir {
  const AttributeDir* parent = nullptr;
  bool supported = true;
  bool any_rules = false;            // here or above
  std::vector<AttributeRule> rules;  // highest precedence first
};

}  // namespace detail

namespace {

using detail::AttributeRule;

// Reads one assignment of an attribute check-in reads into `rule`; false when its
// form is one the library and git may read differently.
bool assign(std::string_view name, char prefix, std::optional<std::string_view> value, AttributeRule& rule) {
  if (name == "binary") {
    // The built-in macro, expanded where it stands; its other forms set no macro.
    if (prefix != 0 || value) return false;
    rule.values.text = AttrState::Unset;
    rule.values.crlf = AttrState::Unset;
    rule.mask |= kText | kCrlf;
    return true;
  }
  std::uint8_t bit = 0;
  AttrState* slot = nullptr;
  if (name == "text") {
    bit = kText;
    slot = &rule.values.text;
  } else if (name == "crlf") {
    bit = kCrlf;
    slot = &rule.values.crlf;
  } else if (name == "eol") {
    bit = kEol;
    slot = &rule.values.eol;
  } else if (name == "ident") {
    bit = kIdent;
    slot = &rule.values.ident;
  } else {
    return true;  // an attribute check-in does not read
  }
  // "!name" (explicitly unspecified), "-name=value" and "name=" are read differently
  // by git and the library, or depend on macro details: left to the library.
  if (prefix == '!' || (prefix != 0 && value) || (value && value->empty())) return false;
  AttrState state;
  if (!value) {
    state = prefix == '-' ? AttrState::Unset : AttrState::Set;
    if (bit == kEol) return false;
  } else if (*value == "auto" && (bit == kText || bit == kCrlf)) {
    state = AttrState::Auto;
  } else if (*value == "input" && bit == kCrlf) {
    state = AttrState::Input;
  } else if (*value == "lf" && bit == kEol) {
    state = AttrState::Lf;
  } else if (*value == "crlf" && bit == kEol) {
    state = AttrState::Crlf;
  } else {
    return false;
  }
  *slot = state;
  rule.mask |= bit;
  return true;
}

// Appends the rules of one attribute file, last line first. False when a line uses
// something outside the understood forms.
bool parse_attribute_text(std::string_view text, std::vector<AttributeRule>& out) {
  // A byte-order mark, CR line ends and control bytes other than tab are read with
  // details of their own by the library.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return false;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 && c != '\t' && c != '\n') return false;
  }
  std::vector<AttributeRule> rules;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    std::size_t at = 0;
    while (at < line.size() && is_blank(line[at])) ++at;
    if (at == line.size() || line[at] == '#') continue;
    // Macro definitions, negated or quoted patterns.
    if (line[at] == '[' || line[at] == '!' || line[at] == '"') return false;
    const std::size_t pattern_end = std::min(line.size(), line.find_first_of(" \t", at));
    AttributeRule rule;
    rule.pattern.assign(line.substr(at, pattern_end - at));
    if (rule.pattern.find_first_of("/\\[") != std::string::npos) return false;
    for (at = pattern_end; at < line.size();) {
      while (at < line.size() && is_blank(line[at])) ++at;
      if (at == line.size()) break;
      std::size_t token_end = std::min(line.size(), line.find_first_of(" \t", at));
      std::string_view token = line.substr(at, token_end - at);
      at = token_end;
      char prefix = 0;
      if (token[0] == '-' || token[0] == '!') {
        prefix = token[0];
        token.remove_prefix(1);
      }
      const std::size_t eq = token.find('=');
      const std::string_view name = token.substr(0, eq);
      // The library skips a lone prefix or a leading "=" and reads "#" as the start of
      // a comment; git drops a line with a name it does not accept (these among them).
      if (!valid_attribute_name(name)) return false;
      std::optional<std::string_view> value;
      if (eq != std::string_view::npos) value = token.substr(eq + 1);
      if (!assign(name, prefix, value, rule)) return false;
    }
    if (rule.mask != 0) rules.push_back(std::move(rule));
  }
  out.insert(out.end(), std::make_move_iterator(rules.rbegin()), std::make_move_iterator(rules.rend()));
  return true;
}

}  // namespace

CrlfAction crlf_action(const PathAttributes& a, AutoCrlf autocrlf) {
  enum class Act { Undefined, Binary, Text, Auto };
  Act act = Act::Undefined;
  switch (a.text) {
    case AttrState::Set: act = Act::Text; break;
    case AttrState::Unset: act = Act::Binary; break;
    case AttrState::Auto: act = Act::Auto; break;
    default: break;
  }
  if (act == Act::Undefined) {
    switch (a.crlf) {
      case AttrState::Set:
      case AttrState::Input: act = Act::Text; break;
      case AttrState::Unset: act = Act::Binary; break;
      case AttrState::Auto: act = Act::Auto; break;
      default: break;
    }
  }
  // An `eol` makes a file text unless it is binary or auto (which stays auto).
  if (act != Act::Binary && act != Act::Auto && (a.eol == AttrState::Lf || a.eol == AttrState::Crlf)) act = Act::Text;
  if (act == Act::Undefined) act = autocrlf == AutoCrlf::False ? Act::Binary : Act::Auto;
  switch (act) {
    case Act::Text: return CrlfAction::Text;
    case Act::Auto: return CrlfAction::Auto;
    default: return CrlfAction::None;
  }
}

std::string crlf_to_lf(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  for (std::size_t cr; (cr = bytes.find('\r', pos)) != std::string_view::npos; pos = cr + 1) {
    out.append(bytes.substr(pos, cr - pos));
    if (cr + 1 == bytes.size() || bytes[cr + 1] != '\n') out += '\r';
  }
  out.append(bytes.substr(pos));
  return out;
}

CheckinSettings read_checkin_settings(git_repository* repo) {
  CheckinSettings out;
  const char* reason = nullptr;
  git_config* raw = nullptr;
  if (git_repository_config_snapshot(&raw, repo) != 0) {
    git_error_clear();
    reason = "configuration unreadable";
  } else {
    ConfigHandle config(raw);
    const auto autocrlf = config_string(config.get(), "core.autocrlf");
    const auto safecrlf = config_string(config.get(), "core.safecrlf");
    const auto ignorecase = config_string(config.get(), "core.ignorecase");
    if (!autocrlf || *autocrlf == "false") {
      out.autocrlf = AutoCrlf::False;
    } else if (*autocrlf == "true") {
      out.autocrlf = AutoCrlf::True;
    } else if (*autocrlf == "input") {
      out.autocrlf = AutoCrlf::Input;
    } else {
      reason = "core.autocrlf";
    }
    // A failing safecrlf makes the library refuse some files; warnings change nothing.
    if (safecrlf && *safecrlf != "false" && *safecrlf != "warn") reason = "core.safecrlf";
    if (ignorecase && *ignorecase != "false") reason = "core.ignorecase";
    if (config_string(config.get(), "core.attributesfile")) reason = "core.attributesfile";
  }
  if (reason == nullptr) {
    const char* git_dir = git_repository_path(repo);
    const char* common = git_repository_commondir(repo);
    if ((git_dir != nullptr && may_exist(std::filesystem::path(git_dir) / "info" / "attributes")) ||
        (common != nullptr && may_exist(std::filesystem::path(common) / "info" / "attributes"))) {
      reason = "info/attributes";
    } else if (in_search_path(GIT_CONFIG_LEVEL_XDG, "attributes")) {
      reason = "global attributes";
    } else if (in_search_path(GIT_CONFIG_LEVEL_SYSTEM, "gitattributes")) {
      reason = "system attributes";
    }
  }
  out.usable = reason == nullptr;
  out.reason = reason == nullptr ? "" : reason;
  TOLV_TRACE(kTarget, "check-in attributes read by directory", {"usable", out.usable}, {"reason", out.reason});
  return out;
}

void IndexEntries::add(std::string_view path, const IndexedFile& file) {
  slots_.push_back(Slot{text_.size(), path.size(), file});
  text_.append(path);
}

void IndexEntries::finish() {
  const auto by_path = [this](const Slot& a, const Slot& b) { return path_of(a) < path_of(b); };
  // The library lists its entries by path already; stable, so that the index's order
  // decides among the entries of one path.
  if (!std::is_sorted(slots_.begin(), slots_.end(), by_path)) std::stable_sort(slots_.begin(), slots_.end(), by_path);
  auto out = slots_.begin();
  for (auto run = slots_.begin(); run != slots_.end();) {
    auto end = run + 1;
    while (end != slots_.end() && path_of(*end) == path_of(*run)) ++end;
    const auto stage0 = std::find_if(run, end, [](const Slot& s) { return s.file.stage0; });
    *out++ = stage0 != end ? *stage0 : *run;
    run = end;
  }
  slots_.erase(out, slots_.end());
  slots_.shrink_to_fit();
}

const IndexedFile* IndexEntries::find(std::string_view path) const {
  const auto at = std::lower_bound(slots_.begin(), slots_.end(), path,
                                   [this](const Slot& slot, std::string_view p) { return path_of(slot) < p; });
  if (at == slots_.end() || path_of(*at) != path) return nullptr;
  return &at->file;
}

const CheckinSnapshot::Data& CheckinSnapshot::get() {
  std::call_once(once_, [this] {
    started_.store(true, std::memory_order_release);
    read();
    ready_.store(true, std::memory_order_release);
  });
  return data_;
}

void CheckinSnapshot::read() {
  git_repository* raw = nullptr;
  if (git_repository_open(&raw, workdir_.c_str()) != 0) {
    data_.failure = odb_error();
    return;
  }
  RepoHandle repo(raw);
  git_index* raw_index = nullptr;
  if (git_repository_index(&raw_index, repo.get()) != 0) {
    data_.failure = GitError::index(last_git_error_text());
    return;
  }
  IndexHandle index(raw_index);
  const std::size_t count = git_index_entrycount(index.get());
  for (std::size_t i = 0; i < count; ++i) {
    const git_index_entry* entry = git_index_get_byindex(index.get(), i);
    const int stage = GIT_INDEX_ENTRY_STAGE(entry);
    if (stage > 1) continue;
    data_.entries.add(entry->path, IndexedFile{entry->id, entry->mode, stage == 0});
  }
  data_.entries.finish();
  data_.settings = read_checkin_settings(repo.get());
  TOLV_TRACE(kTarget, "index snapshot read", {"entries", data_.entries.size()});
}

CheckinAttributes::CheckinAttributes(const CheckinSnapshot::Data& shared, std::filesystem::path workdir,
                                     std::function<git_repository*()> repo)
    : shared_(&shared), workdir_(std::move(workdir)), repo_(std::move(repo)) {}

CheckinAttributes::~CheckinAttributes() = default;

const CheckinAttributes::Dir& CheckinAttributes::dir(std::string_view rel) {
  if (last_ != nullptr && rel == last_rel_) return *last_;
  auto it = dirs_.find(std::string(rel));
  if (it == dirs_.end()) {
    // The missing ancestors, nearest first; built from the top down.
    std::vector<std::string> missing;
    for (std::string cur(rel);;) {
      if (dirs_.count(cur) != 0) break;
      const std::size_t slash = cur.rfind('/');
      std::string up = cur.empty() ? std::string() : (slash == std::string::npos ? std::string() : cur.substr(0, slash));
      const bool top = cur.empty();
      missing.push_back(std::move(cur));
      if (top) break;
      cur = std::move(up);
    }
    for (auto m = missing.rbegin(); m != missing.rend(); ++m) {
      auto node = std::make_unique<Dir>();
      if (!m->empty()) {
        const std::size_t slash = m->rfind('/');
        node->parent = dirs_.at(slash == std::string::npos ? std::string() : m->substr(0, slash)).get();
      }
      read_dir(*m, *node);
      dirs_.emplace(*m, std::move(node));
    }
    it = dirs_.find(std::string(rel));
  }
  last_ = it->second.get();
  last_rel_.assign(rel);
  return *last_;
}

void CheckinAttributes::read_dir(const std::string& rel, Dir& out) {
  out.supported = out.parent == nullptr || out.parent->supported;
  out.any_rules = out.parent != nullptr && out.parent->any_rules;
  if (!out.supported) return;
  const std::filesystem::path full = rel.empty() ? workdir_ : workdir_ / rel;
  auto unsupported = [&](const char* why) {
    out.supported = false;
    out.rules.clear();
    TOLV_TRACE(kTarget, "directory attributes left to the library", {"dir", exec::decode_utf8_lossy(rel)},
               {"reason", why});
  };
  // The library resolves a path's directory through links; a linked directory is
  // left to it. The parent's path is its real path already (the working directory is
  // canonical, and every directory in between passed this test), so this one's is too
  // exactly when its last component is there and is no link.
  if (!rel.empty()) {
    const std::string_view last = std::string_view(rel).substr(rel.rfind('/') + 1);
    struct stat dir_st {};
    if (last.empty() || last == "." || last == ".." || ::lstat(full.c_str(), &dir_st) != 0 ||
        S_ISLNK(dir_st.st_mode)) {
      return unsupported("linked or missing directory");
    }
  }

  // The working tree's file first, then the index's: the order the library gives
  // them precedence in.
  const std::filesystem::path file = full / ".gitattributes";
  struct stat st {};
  if (::lstat(file.c_str(), &st) == 0) {
    if (S_ISREG(st.st_mode)) {
      auto text = platform::read_file_bounded(file, kMaxAttributeFile);
      if (!text || text->over_limit) return unsupported("working tree attribute file unreadable");
      if (!parse_attribute_text(text->bytes, out.rules)) return unsupported("working tree attribute file");
    } else if (!S_ISDIR(st.st_mode)) {
      return unsupported("working tree attribute file not a regular file");
    }
  } else if (errno != ENOENT && errno != ENOTDIR) {
    return unsupported("working tree attribute file unreadable");
  }

  const std::string key = rel.empty() ? std::string(".gitattributes") : rel + "/.gitattributes";
  const IndexedFile* indexed = shared_->entries.find(key);
  if (indexed != nullptr && indexed->stage0) {
    const IndexedFile& entry = *indexed;
    if (entry.mode != GIT_FILEMODE_BLOB && entry.mode != GIT_FILEMODE_BLOB_EXECUTABLE) {
      return unsupported("indexed attribute file not a regular file");
    }
    git_repository* repo = repo_();
    git_blob* raw = nullptr;
    if (repo == nullptr || git_blob_lookup(&raw, repo, &entry.id) != 0) {
      git_error_clear();
      return unsupported("indexed attribute file unreadable");
    }
    BlobHandle blob(raw);
    const auto size = static_cast<std::uint64_t>(git_blob_rawsize(blob.get()));
    if (size > kMaxAttributeFile) return unsupported("indexed attribute file too large");
    const std::string_view text(static_cast<const char*>(git_blob_rawcontent(blob.get())), size);
    if (!parse_attribute_text(text, out.rules)) return unsupported("indexed attribute file");
  }
  out.any_rules = out.any_rules || !out.rules.empty();
}

std::optional<PathAttributes> CheckinAttributes::lookup(std::string_view repo_rel) {
  if (!usable()) return std::nullopt;
  const std::size_t slash = repo_rel.rfind('/');
  const std::string_view dir_rel = slash == std::string_view::npos ? std::string_view() : repo_rel.substr(0, slash);
  const std::string_view name = slash == std::string_view::npos ? repo_rel : repo_rel.substr(slash + 1);
  const Dir& d = dir(dir_rel);
  if (!d.supported) return std::nullopt;
  PathAttributes out;
  if (!d.any_rules) return out;
  std::uint8_t found = 0;
  for (const Dir* node = &d; node != nullptr && found != kAll; node = node->parent) {
    for (const AttributeRule& rule : node->rules) {
      if ((rule.mask & ~found) == 0 || !glob_match(rule.pattern, name)) continue;
      const std::uint8_t fresh = rule.mask & ~found;
      if (fresh & kText) out.text = rule.values.text;
      if (fresh & kCrlf) out.crlf = rule.values.crlf;
      if (fresh & kEol) out.eol = rule.values.eol;
      if (fresh & kIdent) out.ident = rule.values.ident;
      found |= fresh;
      if (found == kAll) break;
    }
  }
  return out;
}



}  // namespace tolv::git
