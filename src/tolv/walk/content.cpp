/*
 * Reads files for the walk, through git where a working tree was found and straight from disk
 * otherwise. A source is located once and hands out readers, each with its own git reader but
 * pointing at the source's root path. Reads that git defers come back through finish, and a git
 * error in either step leads to the same logged raw read.
 */
#include "tolv/walk/content.hpp"

#include "tolv/log/event.hpp"
#include "tolv/walk/paths.hpp"

namespace tolv::walk {
namespace {

constexpr const char* kTarget = "tolv_walk::content";

}  // namespace

ContentSource ContentSource::locate(const std::filesystem::path& root) {
  ContentSource source;
  source.root_ = root;
  source.git_ = git::content_source(root);
  TOLV_DEBUG(kTarget, "content source located", {"root", root.string()}, {"git", source.git_.has_value()});
  return source;
}

void ContentSource::prepare() const {
  // Only triggers the shared read; its outcome is not looked at here.
  if (git_ && git_->snapshot) git_->snapshot->get();
}

// The reader keeps a pointer to `root_`, so this source must stay alive and in place while the
// reader is used.
ContentReader ContentSource::reader() const { return ContentReader(root_, git_ ? &*git_ : nullptr); }

ContentReader::ContentReader(const std::filesystem::path& root, const git::GitContentSource* git) : root_(&root) {
  if (git != nullptr) git_.emplace(*git);
}

base::Result<platform::BoundedRead, std::error_code> ContentReader::read_normalized(
    std::string_view rel, std::uint64_t limit, std::optional<base::Digest32>* disk_digest,
    git::GitReader::Early* early) {
  // Outputs are reset first, so a caller reusing its variables can't take an earlier file's digest
  // for this one. Without git nothing changes `early` again, and the answer is final.
  if (disk_digest != nullptr) disk_digest->reset();
  if (early != nullptr) *early = git::GitReader::Early::Final;
  // Nearly every text is its own bytes: no copy is made for it.
  const bool escaped = walked_path_escapes(rel);
  // `bytes` may view this string, so it must live until the reads are done.
  const std::string decoded = escaped ? walked_path_bytes(rel) : std::string();
  const std::string_view bytes = escaped ? std::string_view(decoded) : rel;
  if (git_) {
    auto stored = git_->read(bytes, limit, disk_digest, early);
    if (stored) {
      // An empty result without an error means git found no such file, which is not a reason to
      // try the disk.
      if (*stored) return std::move(**stored);
      return base::fail(std::make_error_code(std::errc::no_such_file_or_directory));
    }
    return read_raw_after(rel, bytes, stored.error(), limit, disk_digest);
  }
  return platform::read_file_bounded(*root_ / std::string(bytes), limit);
}

base::Result<platform::BoundedRead, std::error_code> ContentReader::finish(std::string_view rel,
                                                                           platform::BoundedRead file,
                                                                           std::uint64_t limit,
                                                                           std::optional<base::Digest32>* disk_digest) {
  const bool escaped = walked_path_escapes(rel);
  const std::string decoded = escaped ? walked_path_bytes(rel) : std::string();
  const std::string_view bytes = escaped ? std::string_view(decoded) : rel;
  // Needs `git_` to be set, which holds after a `Deferred` answer. The bytes are moved away here,
  // so a failure below reads the file again.
  auto stored = git_->finish(bytes, std::move(file), disk_digest);
  if (stored) return std::move(**stored);
  return read_raw_after(rel, bytes, stored.error(), limit, disk_digest);
}

base::Result<platform::BoundedRead, std::error_code> ContentReader::read_raw_after(
    std::string_view rel, std::string_view bytes, const git::GitError& error, std::uint64_t limit,
    std::optional<base::Digest32>* disk_digest) {
  warn_git_failure(rel, lossy_text(error.display()));
  // Drops any digest left by the failed git attempt, since it would not belong to this raw read.
  if (disk_digest != nullptr) disk_digest->reset();
  return platform::read_file_bounded(*root_ / std::string(bytes), limit);
}

std::optional<std::string> ContentReader::snapshot_failure() {
  if (!git_) return std::nullopt;
  const auto& failure = git_->snapshot_failure();
  if (!failure) return std::nullopt;
  return lossy_text(failure->display());
}

void ContentReader::warn_git_failure(std::string_view rel, const std::string& error) {
  TOLV_WARN(kTarget, "git normalization failed; reading raw bytes", {"rel", std::string(rel)}, {"err", error});
}

}  // namespace tolv::walk
