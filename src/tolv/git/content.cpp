#include "tolv/git/content.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tolv/exec/decode.hpp"
#include "tolv/exec/path.hpp"
#include "tolv/log/event.hpp"

namespace tolv::git {
namespace {

constexpr const char* kTarget = "tolv_git::content";

// The components of `path` after those of `base`, "/"-joined; none when `path` does
// not lie at or below `base` (compared by whole components).
std::optional<std::string> relative_below(const std::filesystem::path& base, const std::filesystem::path& path) {
  auto b = base.begin();
  auto p = path.begin();
  for (; b != base.end(); ++b, ++p) {
    if (b->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *b) return std::nullopt;
  }
  std::string out;
  for (; p != path.end(); ++p) {
    if (p->empty()) continue;
    if (!out.empty()) out += '/';
    out += p->string();
  }
  return out;
}

// The library's check-in filters only ever change content that holds a CR (end-of-line
// conversion) or "$Id" (ident); without either, looking the path's filters up (which
// stats every attribute file on the way) cannot change the bytes.
bool check_in_is_identity(std::string_view bytes) {
  return bytes.find('\r') == std::string_view::npos && bytes.find("$Id") == std::string_view::npos;
}

// git's `ident` on check-in: every "$Id:" whose closing "$" follows on the same line
// collapses to "$Id$"; anything else is kept.
std::string collapse_ident(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::size_t pos = 0;
  for (;;) {
    const std::size_t dollar = in.find('$', pos);
    if (dollar == std::string_view::npos) break;
    out.append(in.substr(pos, dollar + 1 - pos));
    pos = dollar + 1;
    if (in.size() - pos <= 3 || in.compare(pos, 3, "Id:") != 0) continue;
    const std::size_t close = in.find('$', pos + 3);
    if (close == std::string_view::npos) break;
    if (in.substr(pos + 3, close - pos - 3).find('\n') != std::string_view::npos) continue;  // spans a line break
    out.append("Id$");
    pos = close + 1;
  }
  out.append(in.substr(pos));
  return out;
}

// The library's own `ident` collapses only the first "$Id...$" and also one without
// a colon or across lines. To store what git stores, "$Id" is hidden from it behind a
// printable byte the file does not hold (so the end-of-line statistics are the same),
// the library converts line endings, and the keywords collapse as git does. A file
// that holds every printable byte keeps the library's result.
char ident_mask(std::string_view bytes) {
  bool seen[128] = {};
  for (char c : bytes) {
    if (static_cast<unsigned char>(c) < 128) seen[static_cast<unsigned char>(c)] = true;
  }
  for (char c = '!'; c <= '~'; ++c) {
    if (!seen[static_cast<unsigned char>(c)] && c != '$' && c != 'I' && c != 'd') return c;
  }
  return 0;
}

std::string replace_all(std::string_view in, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(in.size());
  std::size_t pos = 0;
  for (std::size_t at; (at = in.find(from, pos)) != std::string_view::npos; pos = at + from.size()) {
    out.append(in.substr(pos, at - pos));
    out.append(to);
  }
  out.append(in.substr(pos));
  return out;
}

}  // namespace

namespace detail {

OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

OwnedFd::~OwnedFd() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace detail

GitError reading_error(std::string_view rel, std::string_view failure) {
  return GitError::io("reading " + std::string(rel), std::string(failure));
}

std::optional<GitContentSource> content_source(const std::filesystem::path& root) {
  auto repo = discover_repo(root);
  if (!repo) return std::nullopt;
  auto workdir = repo->workdir();
  if (!workdir) return std::nullopt;
  auto canonical_workdir = exec::canonicalize_path(*workdir);
  if (!canonical_workdir) return std::nullopt;
  auto canonical_root = exec::canonicalize_path(root);
  if (!canonical_root) return std::nullopt;
  auto prefix = relative_below(*canonical_workdir, *canonical_root);
  if (!prefix) return std::nullopt;
  TOLV_DEBUG(kTarget, "git-normalized content source located", {"root", root.string()},
             {"workdir", canonical_workdir->string()});
  auto snapshot = std::make_shared<CheckinSnapshot>(*canonical_workdir);
  return GitContentSource{std::move(*canonical_workdir), std::move(*prefix), std::move(*canonical_root),
                          std::move(snapshot)};
}

GitReader::GitReader(const GitContentSource& source, AttributeLookup lookup)
    : source_(&source),
      lookup_(lookup),
      snapshot_(source.snapshot ? source.snapshot : std::make_shared<CheckinSnapshot>(source.workdir)) {}

int GitReader::root_dir() {
  if (!root_tried_) {
    root_tried_ = true;
    root_fd_ = detail::OwnedFd(::open(source_->root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  return root_fd_.get() >= 0 ? root_fd_.get() : AT_FDCWD;
}

git_repository* GitReader::repository() {
  if (!repo_ && !repo_failed_) {
    git_repository* raw = nullptr;
    if (git_repository_open(&raw, source_->workdir.c_str()) == 0) {
      repo_.reset(raw);
    } else {
      git_error_clear();
      repo_failed_ = true;
    }
  }
  return repo_.get();
}

GitResult<void> GitReader::build_live() {
  if (!repo_) {
    git_repository* raw = nullptr;
    if (git_repository_open(&raw, source_->workdir.c_str()) != 0) return base::fail(odb_error());
    repo_.reset(raw);
  }
  git_index* raw_index = nullptr;
  if (git_repository_index(&raw_index, repo_.get()) != 0) {
    return base::fail(GitError::index(last_git_error_text()));
  }
  index_.reset(raw_index);
  TOLV_TRACE(kTarget, "repository opened for reading", {"workdir", exec::decode_utf8_lossy(source_->workdir.string())});
  return {};
}

bool GitReader::cr_in_index(const std::string& repo_rel, std::string_view converted) {
  const IndexedFile* found = shared_->entries.find(repo_rel);
  if (found == nullptr) return false;
  const IndexedFile& entry = *found;
  if (!S_ISREG(entry.mode)) return true;  // never converted
  // An unchanged file's indexed blob is its converted form, which holds no CR: the
  // blob need not be read.
  git_oid id;
  if (git_odb_hash(&id, converted.data(), converted.size(), GIT_OBJECT_BLOB) == 0 && git_oid_equal(&id, &entry.id)) {
    return false;
  }
  git_repository* repo = repository();
  git_blob* raw = nullptr;
  if (repo == nullptr || git_blob_lookup(&raw, repo, &entry.id) != 0) {
    git_error_clear();
    return false;
  }
  BlobHandle blob(raw);
  const auto size = static_cast<std::size_t>(git_blob_rawsize(blob.get()));
  return size > 0 && std::memchr(git_blob_rawcontent(blob.get()), '\r', size) != nullptr;
}

std::optional<bool> GitReader::convert_by_attributes(const PathAttributes& attributes, const std::string& repo_rel,
                                                     const std::string& bytes, std::string& converted) {
  if (attributes.ident == AttrState::Set) return std::nullopt;
  const CrlfAction action = crlf_action(attributes, attributes_->autocrlf());
  if (action == CrlfAction::None) return false;
  // The counts the library's text test takes. Control bytes other than tab, LF and
  // CR (and DEL) are classed differently across its versions and git's: such a file
  // is left to the library.
  std::size_t cr = 0, crlf = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c != 0x7F) continue;
    if (c == '\r') {
      ++cr;
      if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++crlf;
    } else if (c != '\n' && c != '\t') {
      return std::nullopt;
    }
  }
  // Without CR LF nothing changes; under `auto` a lone CR makes the file binary.
  if (crlf == 0 || (action == CrlfAction::Auto && cr != crlf)) return false;
  converted = crlf_to_lf(bytes);
  // Under `auto` a file whose indexed blob already holds a CR is stored as it is.
  return action != CrlfAction::Auto || !cr_in_index(repo_rel, converted);
}

GitResult<std::optional<platform::BoundedRead>> GitReader::read(std::string_view rel, std::uint64_t limit,
                                                                 std::optional<base::Digest32>* disk_digest,
                                                                 Early* early) {
  if (disk_digest != nullptr) disk_digest->reset();
  if (early != nullptr) *early = Early::Final;
  // Open first: a regular file (the common case) then needs no separate lstat. The open
  // refuses a link in the last component and anything that is not a regular file. It
  // goes below the open root, so the common case builds no full path.
  const int dir = root_dir();
  if (dir == AT_FDCWD) {
    open_path_.assign(source_->root.native());
    open_path_ += '/';
    open_path_.append(rel);
  } else {
    open_path_.assign(rel);
  }
  auto file = platform::read_file_bounded_at(dir, open_path_.c_str(), limit);
  if (!file) {
    const std::filesystem::path full = source_->root / std::string(rel);
    const std::error_code ec = file.error();
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) {
      return std::optional<platform::BoundedRead>{};
    }
    struct stat st {};
    if (::lstat(full.c_str(), &st) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return std::optional<platform::BoundedRead>{};
      return base::fail(reading_error(rel, std::strerror(errno)));
    }
    if (S_ISLNK(st.st_mode)) {
      std::error_code link_ec;
      auto target = std::filesystem::read_symlink(full, link_ec);
      if (link_ec) return base::fail(reading_error(rel, link_ec.message()));
      TOLV_TRACE(kTarget, "symlink hashed as its target string", {"rel", exec::decode_utf8_lossy(std::string(rel))});
      platform::BoundedRead out;
      out.bytes = target.string();
      out.size = out.bytes.size();
      return std::optional<platform::BoundedRead>(std::move(out));
    }
    if (S_ISDIR(st.st_mode)) return std::optional<platform::BoundedRead>{};
    return base::fail(reading_error(rel, ec.message()));
  }
  if (early != nullptr && lookup_ == AttributeLookup::ByDirectory && shared_ == nullptr && !snapshot_->ready()) {
    *early = file->over_limit || check_in_is_identity(file->bytes) ? Early::Unchecked : Early::Deferred;
    return std::optional<platform::BoundedRead>(std::move(*file));
  }
  return finish(rel, std::move(*file), disk_digest);
}

const std::optional<GitError>& GitReader::snapshot_failure() { return snapshot_->get().failure; }

GitResult<std::optional<platform::BoundedRead>> GitReader::finish(std::string_view rel, platform::BoundedRead read,
                                                                   std::optional<base::Digest32>* disk_digest) {
  if (disk_digest != nullptr) disk_digest->reset();
  std::optional<platform::BoundedRead> file(std::move(read));
  if (lookup_ == AttributeLookup::Library) {
    if (!index_) TOLV_TRY(build_live());
  } else {
    if (shared_ == nullptr) shared_ = &snapshot_->get();
    if (shared_->failure) return base::fail(*shared_->failure);
  }
  if (file->over_limit || check_in_is_identity(file->bytes)) {
    return std::optional<platform::BoundedRead>(std::move(*file));
  }
  const std::string repo_rel = source_->prefix.empty() ? std::string(rel) : source_->prefix + "/" + std::string(rel);
  if (lookup_ == AttributeLookup::ByDirectory) {
    if (!attributes_) {
      attributes_ = std::make_unique<CheckinAttributes>(*shared_, source_->workdir, [this] { return repository(); });
    }
    if (const auto attributes = attributes_->lookup(repo_rel)) {
      std::string stored;
      if (const auto converted = convert_by_attributes(*attributes, repo_rel, file->bytes, stored)) {
        if (*converted) {
          if (disk_digest != nullptr) *disk_digest = base::blake3(file->bytes);
          file->bytes = std::move(stored);
        }
        return std::optional<platform::BoundedRead>(std::move(*file));
      }
    }
    if (!index_) TOLV_TRY(build_live());
  }

  git_filter_list* raw_filters = nullptr;
  // Zeroed then versioned: what GIT_FILTER_OPTIONS_INIT does, without leaving the fields
  // it names no initializer for to a warning.
  git_filter_options options{};
  options.version = GIT_FILTER_OPTIONS_VERSION;
  options.flags = GIT_FILTER_DEFAULT;
  if (git_filter_list_load_ext(&raw_filters, repo_.get(), nullptr, repo_rel.c_str(), GIT_FILTER_TO_ODB,
                               &options) != 0) {
    return base::fail(GitError::index(last_git_error_text()));
  }
  if (raw_filters == nullptr) return std::optional<platform::BoundedRead>(std::move(*file));
  FilterListHandle filters(raw_filters);
  if (disk_digest != nullptr) *disk_digest = base::blake3(file->bytes);
  const char mask = git_filter_list_contains(filters.get(), "ident") != 0 ? ident_mask(file->bytes) : 0;
  const char masked[] = {'$', mask, 'd'};
  if (mask != 0) file->bytes = replace_all(file->bytes, "$Id", std::string_view(masked, 3));
  git_buf converted = GIT_BUF_INIT;
  if (git_filter_list_apply_to_buffer(&converted, filters.get(), file->bytes.data(), file->bytes.size()) != 0) {
    git_buf_dispose(&converted);
    return base::fail(GitError::index(last_git_error_text()));
  }
  file->bytes.assign(converted.ptr, converted.size);
  git_buf_dispose(&converted);
  if (mask != 0) {
    // Line-ending conversion on check-in only drops bytes, so every mask byte left is
    // one of ours.
    std::replace(file->bytes.begin(), file->bytes.end(), mask, 'I');
    file->bytes = collapse_ident(file->bytes);
  }
  return std::optional<platform::BoundedRead>(std::move(*file));
}

}  // namespace tolv::git
