#pragma once

// What the git UI reads of a repository (HEAD's branch, the local branches) and how it
// switches a work tree to another branch. Nothing is kept: every call discovers the
// repository afresh and closes it before returning.
//
// Thread safety: every function blocks its calling thread (repository files, the git
// program) and shares no state, so any thread may call them, several at once.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::git_plugin {

// A panel's repository as the branch menu shows it.
struct GitPanelState {
    std::string repo_root;              // the work tree's root (or a git mount's repository), its bytes
    std::string branch;                 // HEAD's branch, "HEAD" when detached
    std::vector<std::string> branches;  // sorted byte-wise, no duplicates

    friend bool operator==(const GitPanelState&, const GitPanelState&) = default;
};

// The short names of the local branches of the repository holding dir, invalid UTF-8 shown
// as U+FFFD, sorted byte-wise without duplicates. Fails with the discovery's text or
// "list references: …", "list local branches: …", "read branch ref: …".
std::expected<std::vector<std::string>, std::string> list_local_branches(
    const std::filesystem::path& dir);

// The work tree's root, HEAD's branch (born or unborn; "HEAD" when detached) and the local
// branches (empty when they cannot be read). None outside a repository, for a bare one, or
// when HEAD cannot be read.
std::optional<GitPanelState> local_repo_state(const std::filesystem::path& dir);

// Switches the work tree at repo_dir to the branch with the git program found on the search
// path, waiting until it exits. Fails with "failed to run git: {system error}" or
// "git checkout {branch} failed: {git's trimmed error output}".
std::expected<void, std::string> checkout_branch(const std::filesystem::path& repo_dir,
                                                 std::string_view branch);

}  // namespace orvane::git_plugin
