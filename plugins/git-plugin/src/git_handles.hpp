#pragma once

// RAII holders for the git library's objects, and its error text.

#include <git2.h>

#include <memory>
#include <string>

namespace orvane::git_plugin {

template <class T, void (*Free)(T*)>
struct GitFree {
    void operator()(T* object) const { Free(object); }
};

using RepositoryPtr = std::unique_ptr<git_repository, GitFree<git_repository, git_repository_free>>;
using ReferencePtr = std::unique_ptr<git_reference, GitFree<git_reference, git_reference_free>>;
using ObjectPtr = std::unique_ptr<git_object, GitFree<git_object, git_object_free>>;
using CommitPtr = std::unique_ptr<git_commit, GitFree<git_commit, git_commit_free>>;
using TreePtr = std::unique_ptr<git_tree, GitFree<git_tree, git_tree_free>>;
using OdbPtr = std::unique_ptr<git_odb, GitFree<git_odb, git_odb_free>>;
using OdbObjectPtr = std::unique_ptr<git_odb_object, GitFree<git_odb_object, git_odb_object_free>>;

// The message of the calling thread's last library error.
inline std::string git_error_text() {
    const git_error* error = git_error_last();
    if (error && error->message) return error->message;
    return "unknown git error";
}

}  // namespace orvane::git_plugin
