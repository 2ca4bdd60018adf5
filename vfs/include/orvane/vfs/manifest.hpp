#pragma once

// PluginManifest: a plug-in's parsed manifest, the one form the rest of the system reads.
// Made only by parse_plugin_manifest_json. Plain values, safe to copy and to share
// read-only between threads.

#include <expected>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane/vfs/vfs_plugin_types.hpp"
#include "orvane/vfs_types/types.hpp"

namespace orvane::vfs {

using vfs_types::FsHint;
using vfs_types::FsKind;

// One grant the plug-in may request at run time, of exactly one kind. Lists keep the
// manifest's order and duplicates.
struct GrantDeclaration {
    struct Preopen {
        std::vector<std::string> paths;
        bool read = false;
        bool write = false;
        std::optional<std::string> reason;
        friend bool operator==(const Preopen&, const Preopen&) = default;
    };
    struct Network {
        std::vector<std::string> hosts;
        std::optional<std::string> reason;
        friend bool operator==(const Network&, const Network&) = default;
    };
    struct Credential {
        std::vector<std::string> keys;
        std::optional<std::string> reason;
        friend bool operator==(const Credential&, const Credential&) = default;
    };
    struct HostExec {
        std::vector<std::string> commands;
        std::optional<std::string> reason;
        friend bool operator==(const HostExec&, const HostExec&) = default;
    };

    std::variant<Preopen, Network, Credential, HostExec> value;
    friend bool operator==(const GrantDeclaration&, const GrantDeclaration&) = default;
};

struct VfsManifest {
    std::vector<ProtocolDecl> protocols;
    std::vector<FsHint> default_hints;
    FsKind default_fs_kind = FsKind::Local;

    // Whether some protocol's id is exactly proto_id.
    bool declares_proto(std::string_view proto_id) const;

    friend bool operator==(const VfsManifest&, const VfsManifest&) = default;
};

struct ChromeSubscriptions {
    bool directory_changed = false;
    bool cursor_changed = false;
    bool selection_changed = false;
    bool listing_reloaded = false;
    friend bool operator==(const ChromeSubscriptions&, const ChromeSubscriptions&) = default;
};

struct UiManifest {
    std::vector<std::string> watched_schemes;  // empty: every scheme
    ChromeSubscriptions chrome_subscriptions;
    bool entry_decorations = false;
    friend bool operator==(const UiManifest&, const UiManifest&) = default;
};

struct PluginManifest {
    std::string id;
    std::string name;
    std::string version;
    std::optional<std::string> description;
    std::vector<GrantDeclaration> required_grants;
    std::optional<VfsManifest> vfs;
    std::optional<UiManifest> ui;

    // The first URI scheme of the first protocol; none without a vfs section, without
    // protocols, or when the first protocol lists no scheme.
    std::optional<std::string_view> primary_scheme() const;

    friend bool operator==(const PluginManifest&, const PluginManifest&) = default;
};

struct ManifestParseError {
    std::string message;

    // The message, unchanged.
    std::string to_string() const { return message; }
    // ManifestParseError { message: "..." }
    std::string debug_string() const;
    friend bool operator==(const ManifestParseError&, const ManifestParseError&) = default;
};

std::ostream& operator<<(std::ostream& os, const ManifestParseError& error);

// Reads a manifest document strictly and converts it. A fault of the document gives the
// reader's text with its position; after the document has read cleanly, a grant
// declaration with none of its four kinds gives "empty grant-declaration" and one with
// several "grant-declaration must have exactly one variant key".
std::expected<PluginManifest, ManifestParseError> parse_plugin_manifest_json(
    std::string_view bytes);

}  // namespace orvane::vfs
