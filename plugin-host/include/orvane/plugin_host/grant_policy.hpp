#pragma once

// Whether what a plug-in asks for at run time is covered by the grants its manifest
// declares under "required-grants". Pure functions, callable from any thread.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orvane/plugin_host/error.hpp"
#include "orvane/plugin_host/wasi.hpp"
#include "orvane/plugin_host/wit/common.hpp"
#include "orvane/vfs/manifest.hpp"
#include "orvane/vfs/vfs_plugin_types.hpp"

namespace orvane::plugin_host::grant_policy {

// One permission a plug-in asks for. A request made from a guest permission has exactly
// one of path (a directory to preopen), host, key (a credential) and command set.
struct GrantRequest {
    std::string reason;
    std::optional<std::string> path;
    std::optional<std::string> host;
    std::optional<std::string> key;
    std::optional<std::string> command;
    bool read = false;
    bool write = false;

    bool operator==(const GrantRequest&) const = default;
};

// Succeeds when every request is covered by some declaration of its kind; fails on the
// first one that is not, with "permission \"<reason>\" not allowed by
// manifest.required-grants". Comparisons are exact. A directory that is not an absolute
// path is never covered, not even by "*": it would open relative to the application's
// working directory.
std::expected<void, Error> validate_request(const ::orvane::vfs::PluginManifest& manifest,
                                            std::span<const GrantRequest> requests);

// One request per permission record of a probe result, field for field, in order.
std::vector<GrantRequest> map_grant_requests(
    const std::vector<::orvane::vfs::RequiredPermission>& permissions);

// The permissions a guest asks for as host permission records, in order: the kind's text
// goes into path, host, key or command, the other three stay absent.
std::vector<::orvane::vfs::RequiredPermission> convert_permissions(
    std::vector<wit::Permission> permissions);

// The directories to open to a plug-in: one entry per request with a path, in order, at
// guest path "/" and read-only unless the request asks to write. Other kinds give none.
std::vector<PreopenEntry> collect_grant_requests(std::span<const GrantRequest> requests);

}  // namespace orvane::plugin_host::grant_policy
