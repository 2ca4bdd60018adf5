#pragma once

// The plug-in manifest document as it is written: one record per JSON object, keys in
// document order. Read only through parse_plugin_manifest_json (manifest.hpp), which
// turns these records into a PluginManifest; nothing writes them.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/vfs/json_strict.hpp"
#include "orvane/vfs_types/types.hpp"

namespace orvane::vfs {

using vfs_types::FsHint;
using vfs_types::FsKind;

struct PreopenGrantJson {
    std::vector<std::string> paths;
    bool read = false;
    bool write = false;
    std::optional<std::string> reason;
};

struct NetworkGrantJson {
    std::vector<std::string> hosts;
    std::optional<std::string> reason;
};

struct CredentialGrantJson {
    std::vector<std::string> keys;
    std::optional<std::string> reason;
};

struct HostExecGrantJson {
    std::vector<std::string> commands;
    std::optional<std::string> reason;
};

// Any combination of the four keys is read; the one-key rule is checked on conversion.
struct GrantDeclarationJson {
    std::optional<PreopenGrantJson> preopen;
    std::optional<NetworkGrantJson> network;
    std::optional<CredentialGrantJson> credential;
    std::optional<HostExecGrantJson> host_exec;
};

struct ProtocolDeclJson {
    std::string proto_id;
    std::string name;
    std::optional<std::string> description;
    std::vector<std::string> uri_schemes;
    std::optional<std::vector<std::string>> file_extensions;
    std::optional<std::vector<std::string>> mime_types;
    std::optional<bool> volume_connect;
};

struct VfsManifestJson {
    std::optional<std::vector<ProtocolDeclJson>> protocols;
    std::optional<std::vector<std::string>> schemes;
    FsKind default_fs_kind = FsKind::Local;  // "local", "remote" or "virtual"
    // The hints' text forms: "paginated-list", "lazy-metadata", ...
    std::optional<std::vector<FsHint>> default_hints;
};

struct ChromeSubscriptionsJson {
    bool directory_changed = false;
    bool cursor_changed = false;
    bool selection_changed = false;
    bool listing_reloaded = false;
};

struct UiManifestJson {
    std::vector<std::string> watched_schemes;
    ChromeSubscriptionsJson chrome_subscriptions;
    bool entry_decorations = false;
};

struct PluginManifestJson {
    std::string id;
    std::string name;
    std::string version;
    std::optional<std::string> description;
    std::vector<GrantDeclarationJson> required_grants;
    std::optional<VfsManifestJson> vfs;
    std::optional<UiManifestJson> ui;
};

// Reads the manifest document strictly; the error carries its position.
std::expected<PluginManifestJson, json::JsonError> read_plugin_manifest_json(
    std::string_view bytes);

}  // namespace orvane::vfs
