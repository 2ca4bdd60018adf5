#pragma once

// Paths inside a branch tree: relative to the tree root, "/"-separated, empty for the root.
// Arguments are normalised loosely here; doubled "/", a trailing "/" and "." components
// are left for the entry walk, which reads them as split_tree_path does.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/vfs/error.hpp"

namespace orvane::git_plugin {

// Trims Unicode white space; "", "." and runs of "/" name the root (""); leading "/" are
// dropped. Fails with InvalidPath "path must not contain '..'" when two dots stand
// together anywhere (a..b included).
vfs::FsExpected<std::string> normalize_tree_path(std::string_view text);

// The node's path with a relative path below it: the node's own path for the root, and a
// leading "/" stays inside the node (/a from x names x/a). Fails as normalize_tree_path.
vfs::FsExpected<std::string> join_tree_path(std::string_view node_path, std::string_view path);

// The components the entry walk follows: empty ones dropped, "." dropped unless it comes
// first. None when the path begins with a "." component ("./a"), which names nothing.
std::optional<std::vector<std::string_view>> split_tree_path(std::string_view tree_path);

// The last component as split_tree_path reads it; empty when there is none.
std::string_view last_tree_component(std::string_view tree_path);

// "{dir}/{name}", or the name alone below the root.
std::string child_tree_path(std::string_view dir, std::string_view name);

}  // namespace orvane::git_plugin
