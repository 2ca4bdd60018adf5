/*
 * Turns manifest JSON into a PluginManifest in two stages: a reader fills JSON-shaped records,
 * then the helpers here move their contents into the final types. Rules that span several keys,
 * such as one variant per grant or protocols winning over schemes, are applied in the second
 * stage. A failure in either stage reaches the caller as a ManifestParseError, and no partial
 * manifest is returned.
 */
#include "orvane/vfs/manifest.hpp"

#include <ostream>

#include "orvane/vfs/manifest_json.hpp"
#include "orvane/vfs_types/debug_quote.hpp"

namespace orvane::vfs {

namespace {

std::expected<GrantDeclaration, ManifestParseError> to_grant(GrantDeclarationJson&& json) {
    // Each has_value() adds 0 or 1, and a null key counts as absent: a filled "network" beside a
    // null "preopen" gives 1 and passes, while two filled keys give 2 and fail.
    const int present = json.preopen.has_value() + json.network.has_value() +
                        json.credential.has_value() + json.host_exec.has_value();
    if (present == 0) return std::unexpected(ManifestParseError{"empty grant-declaration"});
    if (present > 1) {
        return std::unexpected(
            ManifestParseError{"grant-declaration must have exactly one variant key"});
    }
    if (json.preopen) {
        auto& g = *json.preopen;
        return GrantDeclaration{
            GrantDeclaration::Preopen{std::move(g.paths), g.read, g.write, std::move(g.reason)}};
    }
    if (json.network) {
        auto& g = *json.network;
        return GrantDeclaration{GrantDeclaration::Network{std::move(g.hosts), std::move(g.reason)}};
    }
    if (json.credential) {
        auto& g = *json.credential;
        return GrantDeclaration{
            GrantDeclaration::Credential{std::move(g.keys), std::move(g.reason)}};
    }
    // The count was 1 and the other three are empty, so host_exec must hold a value here. A new
    // variant needs both a term in the count and a branch above this line.
    auto& g = *json.host_exec;
    return GrantDeclaration{GrantDeclaration::HostExec{std::move(g.commands), std::move(g.reason)}};
}

VfsManifest to_vfs(VfsManifestJson&& json) {
    VfsManifest vfs;
    // Presence decides, not content: an empty protocols array still wins, and schemes is then
    // ignored.
    if (json.protocols) {
        for (auto& p : *json.protocols) {
            // Missing file extensions become an empty list, but missing MIME types stay absent.
            vfs.protocols.push_back(
                ProtocolDecl{std::move(p.proto_id), std::move(p.name), std::move(p.description),
                             std::move(p.uri_schemes),
                             std::move(p.file_extensions).value_or(std::vector<std::string>{}),
                             std::move(p.mime_types), p.volume_connect});
        }
    } else if (json.schemes) {
        // The short form: each scheme is a volume protocol named after itself.
        for (auto& scheme : *json.schemes) {
            // For "ftp" this gives proto_id and name "ftp", uri_schemes {"ftp"}, no extensions or
            // MIME types, and volume_connect true. The string is copied, not moved, because it is
            // used three times.
            vfs.protocols.push_back(
                ProtocolDecl{scheme, scheme, std::nullopt, {scheme}, {}, std::nullopt, true});
        }
    }
    if (json.default_hints) vfs.default_hints = std::move(*json.default_hints);
    vfs.default_fs_kind = json.default_fs_kind;
    return vfs;
}

UiManifest to_ui(UiManifestJson&& json) {
    const auto& c = json.chrome_subscriptions;
    return UiManifest{std::move(json.watched_schemes),
                      ChromeSubscriptions{c.directory_changed, c.cursor_changed,
                                          c.selection_changed, c.listing_reloaded},
                      json.entry_decorations};
}

}  // namespace

bool VfsManifest::declares_proto(std::string_view proto_id) const {
    for (const auto& p : protocols) {
        if (p.proto_id == proto_id) return true;
    }
    return false;
}

// The view points into this manifest's own string, so it must not outlive the manifest or a change
// to its protocols. Just the first protocol is looked at, even when a later one has a scheme.
std::optional<std::string_view> PluginManifest::primary_scheme() const {
    if (!vfs || vfs->protocols.empty() || vfs->protocols.front().uri_schemes.empty())
        return std::nullopt;
    return std::string_view(vfs->protocols.front().uri_schemes.front());
}

std::string ManifestParseError::debug_string() const {
    return "ManifestParseError { message: " + vfs_types::quote_debug(message) + " }";
}

std::ostream& operator<<(std::ostream& os, const ManifestParseError& error) {
    return os << error.message;
}

std::expected<PluginManifest, ManifestParseError> parse_plugin_manifest_json(
    std::string_view bytes) {
    auto json = read_plugin_manifest_json(bytes);
    if (!json) return std::unexpected(ManifestParseError{json.error().to_string()});

    PluginManifest manifest;
    manifest.required_grants.reserve(json->required_grants.size());
    for (auto& declaration : json->required_grants) {
        auto grant = to_grant(std::move(declaration));
        if (!grant) return std::unexpected(std::move(grant).error());
        manifest.required_grants.push_back(std::move(*grant));
    }
    manifest.id = std::move(json->id);
    manifest.name = std::move(json->name);
    manifest.version = std::move(json->version);
    manifest.description = std::move(json->description);
    if (json->vfs) manifest.vfs = to_vfs(std::move(*json->vfs));
    if (json->ui) manifest.ui = to_ui(std::move(*json->ui));
    return manifest;
}

}  // namespace orvane::vfs
