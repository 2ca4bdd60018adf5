/*
 * Maps the keys of a plugin manifest onto JSON-shaped structs through one small reader per type.
 * Each reader holds a table that ties a key to a struct member and says whether the key may be
 * missing, and the readers nest from the whole manifest down to single grants and enum names. The
 * key strings are the file format, so members can be renamed freely but changing a string changes
 * which manifests are accepted. Rules that involve more than one key are left to the conversion
 * that follows.
 */
#include "orvane/vfs/manifest_json.hpp"

// The readers are found beside their types by argument-dependent lookup, and are local to
// this file.

namespace orvane::vfs_types {

// This reader and the next sit in vfs_types because their enums belong to it; a lookup by argument
// type would not find them in vfs. As in the other readers, the table is a function-local static,
// built on the first call and reused after that.
static bool json_read(vfs::json::Reader& r, FsKind& out) {
    static const vfs::json::Enum<FsKind> table("FsKindJson", {
                                                                 {"local", FsKind::Local},
                                                                 {"remote", FsKind::Remote},
                                                                 {"virtual", FsKind::Virtual},
                                                             });
    return table.read(r, out);
}

static bool json_read(vfs::json::Reader& r, FsHint& out) {
    static const vfs::json::Enum<FsHint> table = [] {
        std::vector<std::pair<std::string, FsHint>> names;
        // The names come from fs_hint_name, so the spelling is kept in one place. The loop takes
        // the values from 0 through RandomAccess, which must run without gaps; a hint added after
        // RandomAccess is not readable until this bound moves.
        for (int i = 0; i <= static_cast<int>(FsHint::RandomAccess); ++i) {
            const auto hint = static_cast<FsHint>(i);
            names.emplace_back(std::string(fs_hint_name(hint)), hint);
        }
        return vfs::json::Enum<FsHint>("FsHintJson", std::move(names));
    }();
    return table.read(r, out);
}

}  // namespace orvane::vfs_types

namespace orvane::vfs {

// Optional keys take null as absent; "entry-decorations" is the one key with a default, so
// it alone may be left off a record written as an array.

static bool json_read(json::Reader& r, PreopenGrantJson& out) {
    // A grant has to state both read and write, so leaving one out is an error and not a silent
    // false. In all four grant kinds the reason is the one key that may be missing.
    static const auto table = json::Record<PreopenGrantJson>("PreopenGrantJson")
                                  .required("paths", &PreopenGrantJson::paths)
                                  .required("read", &PreopenGrantJson::read)
                                  .required("write", &PreopenGrantJson::write)
                                  .optional("reason", &PreopenGrantJson::reason);
    return table.read(r, out);
}

static bool json_read(json::Reader& r, NetworkGrantJson& out) {
    static const auto table = json::Record<NetworkGrantJson>("NetworkGrantJson")
                                  .required("hosts", &NetworkGrantJson::hosts)
                                  .optional("reason", &NetworkGrantJson::reason);
    return table.read(r, out);
}

static bool json_read(json::Reader& r, CredentialGrantJson& out) {
    static const auto table = json::Record<CredentialGrantJson>("CredentialGrantJson")
                                  .required("keys", &CredentialGrantJson::keys)
                                  .optional("reason", &CredentialGrantJson::reason);
    return table.read(r, out);
}

static bool json_read(json::Reader& r, HostExecGrantJson& out) {
    static const auto table = json::Record<HostExecGrantJson>("HostExecGrantJson")
                                  .required("commands", &HostExecGrantJson::commands)
                                  .optional("reason", &HostExecGrantJson::reason);
    return table.read(r, out);
}

// Every variant is optional at this level, so a declaration with no key or with several gets
// through the table. The check for exactly one is made by to_grant, which counts the members that
// were filled.
static bool json_read(json::Reader& r, GrantDeclarationJson& out) {
    static const auto table = json::Record<GrantDeclarationJson>("GrantDeclarationJson")
                                  .optional("preopen", &GrantDeclarationJson::preopen)
                                  .optional("network", &GrantDeclarationJson::network)
                                  .optional("credential", &GrantDeclarationJson::credential)
                                  .optional("host-exec", &GrantDeclarationJson::host_exec);
    return table.read(r, out);
}

// The two optional lists end up differently: to_vfs turns absent file-extensions into an empty
// list but passes absent mime-types on as absent.
static bool json_read(json::Reader& r, ProtocolDeclJson& out) {
    static const auto table = json::Record<ProtocolDeclJson>("ProtocolDeclJson")
                                  .required("proto-id", &ProtocolDeclJson::proto_id)
                                  .required("name", &ProtocolDeclJson::name)
                                  .optional("description", &ProtocolDeclJson::description)
                                  .required("uri-schemes", &ProtocolDeclJson::uri_schemes)
                                  .optional("file-extensions", &ProtocolDeclJson::file_extensions)
                                  .optional("mime-types", &ProtocolDeclJson::mime_types)
                                  .optional("volume-connect", &ProtocolDeclJson::volume_connect);
    return table.read(r, out);
}

// Both protocols and schemes may be given, or neither. With both, to_vfs uses protocols; with
// neither, the manifest has no protocols and primary_scheme() returns nothing. The default-fs-kind
// key is needed in each case.
static bool json_read(json::Reader& r, VfsManifestJson& out) {
    static const auto table = json::Record<VfsManifestJson>("VfsManifestJson")
                                  .optional("protocols", &VfsManifestJson::protocols)
                                  .optional("schemes", &VfsManifestJson::schemes)
                                  .required("default-fs-kind", &VfsManifestJson::default_fs_kind)
                                  .optional("default-hints", &VfsManifestJson::default_hints);
    return table.read(r, out);
}

// No subscription has a default, so a plugin must spell out all four. The conversion in to_ui
// passes them by position, so its order has to follow the fields of ChromeSubscriptions.
static bool json_read(json::Reader& r, ChromeSubscriptionsJson& out) {
    using C = ChromeSubscriptionsJson;
    static const auto table = json::Record<C>("ChromeSubscriptionsJson")
                                  .required("directory-changed", &C::directory_changed)
                                  .required("cursor-changed", &C::cursor_changed)
                                  .required("selection-changed", &C::selection_changed)
                                  .required("listing-reloaded", &C::listing_reloaded);
    return table.read(r, out);
}

static bool json_read(json::Reader& r, UiManifestJson& out) {
    // The minimum of 2 stands for the two required keys: an array holding watched-schemes and
    // chrome-subscriptions is enough, and entry-decorations then takes its default. Adding another
    // required key means raising this number.
    static const auto table =
        json::Record<UiManifestJson>("UiManifestJson")
            .required("watched-schemes", &UiManifestJson::watched_schemes)
            .required("chrome-subscriptions", &UiManifestJson::chrome_subscriptions)
            .defaulted("entry-decorations", &UiManifestJson::entry_decorations)
            .min_elements(2);
    return table.read(r, out);
}

// The required-grants key must be present even for a plugin that asks for nothing, where an empty
// array converts to no grants. Leaving out vfs or ui, or setting it to null, leaves that part of
// the final manifest unset.
static bool json_read(json::Reader& r, PluginManifestJson& out) {
    static const auto table = json::Record<PluginManifestJson>("PluginManifestJson")
                                  .required("id", &PluginManifestJson::id)
                                  .required("name", &PluginManifestJson::name)
                                  .required("version", &PluginManifestJson::version)
                                  .optional("description", &PluginManifestJson::description)
                                  .required("required-grants", &PluginManifestJson::required_grants)
                                  .optional("vfs", &PluginManifestJson::vfs)
                                  .optional("ui", &PluginManifestJson::ui);
    return table.read(r, out);
}

// Starts the chain at the outermost record, from which the nested readers are reached. The error
// stays a JsonError here; parse_plugin_manifest_json turns it into message text.
std::expected<PluginManifestJson, json::JsonError> read_plugin_manifest_json(
    std::string_view bytes) {
    return json::read_document<PluginManifestJson>(bytes);
}

}  // namespace orvane::vfs
