#include "orvane/git_plugin/mount_uri.hpp"

#include <fmt/format.h>

#include "orvane/vfs_types/utf8.hpp"

namespace orvane::git_plugin {

std::expected<GitMountUri, std::string> parse_mount_uri(std::string_view uri) {
    const std::size_t sep = uri.find("://");
    if (sep == std::string_view::npos)
        return std::unexpected(fmt::format("mount URI missing scheme: {}", uri));
    const std::string_view scheme = uri.substr(0, sep);
    if (scheme != "git")
        return std::unexpected(fmt::format("expected scheme {}, got {}", "git", scheme));
    const std::string_view rest = uri.substr(sep + 3);
    // The last ":" splits, so a repository path may itself hold ":".
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos)
        return std::unexpected(fmt::format("mount URI missing branch separator: {}", uri));
    const std::string_view path = rest.substr(0, colon);
    const std::string_view branch = rest.substr(colon + 1);
    if (path.empty()) return std::unexpected(fmt::format("mount URI path is empty: {}", uri));
    if (branch.empty()) return std::unexpected(fmt::format("mount URI branch is empty: {}", uri));
    GitMountUri parsed;
    parsed.repo_path = path.front() == '/' ? std::string(path) : fmt::format("/{}", path);
    parsed.branch = std::string(branch);
    return parsed;
}

std::string build_mount_uri(const std::filesystem::path& repo_path, std::string_view branch) {
    return fmt::format("{}://{}:{}", "git", vfs_types::utf8_lossy(repo_path.native()), branch);
}

}  // namespace orvane::git_plugin
