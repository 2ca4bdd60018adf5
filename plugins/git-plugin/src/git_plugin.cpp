/*
 * Opens git mounts: it turns a mount URI into the root node of a read-only tree. Probing and
 * opening share the same URI check, and opening then also looks for the repository and builds the
 * root descriptor with an empty path.
 */
#include "orvane/git_plugin/git_plugin.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "orvane/git_plugin/builtin_factory.hpp"
#include "orvane/git_plugin/git_descriptor.hpp"
#include "orvane/git_plugin/mount_uri.hpp"
#include "orvane/git_plugin/repository.hpp"
#include "orvane/vfs_types/streams.hpp"
#include "orvane/vfs_types/utf8.hpp"

namespace orvane::git_plugin {

using vfs_types::ErrorCode;

namespace {

// Links followed. A path holding NUL names no directory: the system would read less.
bool is_existing_directory(const std::string& path) {
    if (path.find('\0') != std::string::npos) return false;
    // With an error code the check does not throw: a path that cannot be examined counts as no
    // directory, and checked_uri answers NoEntry.
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

// The URI's repository path, checked to be a directory.
FsResult<GitMountUri> checked_uri(std::string_view uri) {
    auto parsed = parse_mount_uri(uri);
    if (!parsed) return std::unexpected(ErrorCode::other(std::move(parsed).error()));
    if (!is_existing_directory(parsed->repo_path)) return std::unexpected(ErrorCode::NoEntry);
    return std::move(*parsed);
}

vfs_types::FsInfo mount_fs_info() {
    const vfs::VfsManifest manifest = git_vfs_manifest();
    vfs_types::FsInfo info;
    info.kind = manifest.default_fs_kind;
    info.hints = manifest.default_hints;
    // The hint is added only when the manifest lacks it, so it is not listed twice.
    if (std::find(info.hints.begin(), info.hints.end(), vfs_types::FsHint::ReadOnlyMount) ==
        info.hints.end())
        info.hints.push_back(vfs_types::FsHint::ReadOnlyMount);
    return info;
}

}  // namespace

// Trailing slashes are dropped first, so "/srv/repo//" on "main" gives "repo:main". A lone "/" is
// kept by the size check and leaves an empty name, shown as "/". Without any slash, rfind gives
// npos, npos + 1 wraps to 0 and the whole path is the name.
std::string mount_title(std::string_view repo_path, std::string_view branch) {
    while (repo_path.size() > 1 && repo_path.back() == '/')
        repo_path.remove_suffix(1);
    std::string_view name = repo_path.substr(repo_path.rfind('/') + 1);
    if (name.empty()) name = "/";
    return fmt::format("{}:{}", vfs_types::utf8_lossy(name), branch);
}

vfs::ProtoInfo GitPlugin::proto_info() const {
    return {"git"};
}

// Success means that the URI parses and its path is a directory. Neither the repository nor the
// branch is looked for, so open() can still fail afterwards.
FsResult<vfs::ProbeResult> GitPlugin::probe_open(std::string_view uri,
                                                 const vfs::OpenRequest&) const {
    auto checked = checked_uri(uri);
    if (!checked) return std::unexpected(std::move(checked).error());
    return vfs::ProbeResult{};
}

StreamPtr<OpenStatus> GitPlugin::open(vfs::OpenSource source, vfs::MountTarget) const {
    const auto* from_uri = std::get_if<vfs::OpenSource::Uri>(&source.value);
    if (!from_uri) return vfs_types::failed_open(ErrorCode::NotSupported);
    auto uri = checked_uri(from_uri->uri);
    if (!uri) return vfs_types::failed_open(std::move(uri).error());
    auto repo = discover_repository(uri->repo_path);
    if (!repo) return vfs_types::failed_open(ErrorCode::other(std::move(repo).error()));
    // Titled by the path the user gave, not by the repository found above it.
    std::string title = mount_title(uri->repo_path, uri->branch);
    // The branch is moved out here, so the title has to be built before. The branch itself is not
    // resolved at this point; if it is missing, the root's later calls report it.
    auto root = std::make_shared<const GitDescriptor>(std::move(uri->branch), std::string(),
                                                      std::move(title), std::move(*repo));
    return vfs_types::ready_open(OpenStatus{OpenStatus::Ready{std::move(root), mount_fs_info()}});
}

}  // namespace orvane::git_plugin
