#pragma once

// Git mount URIs: "git://" + repository directory + ":" + branch, the branch being
// everything after the last ":" (so a repository path may hold ":"). Pure text functions.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvane::git_plugin {

struct GitMountUri {
    std::string repo_path;  // never empty; begins with "/"
    std::string branch;     // never empty; a local branch name or HEAD, suffixes allowed
    friend bool operator==(const GitMountUri&, const GitMountUri&) = default;
};

// Splits the URI at its first "://" and at the last ":" after it; a path without a
// leading "/" gets one. Nothing else is normalised or checked on disk. Fails with
// "mount URI missing scheme: {uri}", "expected scheme git, got {scheme}", "mount URI
// missing branch separator: {uri}", "mount URI path is empty: {uri}" or "mount URI
// branch is empty: {uri}".
std::expected<GitMountUri, std::string> parse_mount_uri(std::string_view uri);

// "git://{path}:{branch}", the path as text (invalid UTF-8 shown as U+FFFD).
std::string build_mount_uri(const std::filesystem::path& repo_path, std::string_view branch);

}  // namespace orvane::git_plugin
