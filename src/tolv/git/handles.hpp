// tolv-git: owning handles over the git library's objects, and its one-time start-up.
//
// Each handle frees its object when it goes away. A repository handle is used by one
// thread at a time; code that reads on several threads opens one handle per thread.
#pragma once

#include <git2.h>

#include <memory>

namespace tolv::git {

namespace detail {
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
}  // namespace detail

template <class T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, detail::Deleter<T, Free>>;

using RepoHandle = Owned<git_repository, git_repository_free>;
using ReferenceHandle = Owned<git_reference, git_reference_free>;
using ObjectHandle = Owned<git_object, git_object_free>;
using TreeHandle = Owned<git_tree, git_tree_free>;
using CommitHandle = Owned<git_commit, git_commit_free>;
using IndexHandle = Owned<git_index, git_index_free>;
using ConfigHandle = Owned<git_config, git_config_free>;
using WorktreeHandle = Owned<git_worktree, git_worktree_free>;
using SignatureHandle = Owned<git_signature, git_signature_free>;
using BlobHandle = Owned<git_blob, git_blob_free>;
using FilterListHandle = Owned<git_filter_list, git_filter_list_free>;
using TreeBuilderHandle = Owned<git_treebuilder, git_treebuilder_free>;

// Initialises the git library once per process (idempotent, thread-safe). Repositories
// whose git directory belongs to another user are opened rather than refused: nothing
// here runs a program that a repository's configuration names.
void ensure_git_library();

}  // namespace tolv::git
