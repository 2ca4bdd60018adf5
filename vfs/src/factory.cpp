/*
 * Reads a plugin's manifest and uses it to pick the protocol object that serves a URI's scheme.
 */
#include "orvane/vfs/factory.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "orvane/vfs/uri.hpp"

namespace orvane::vfs {

PluginManifest VfsPluginFactory::manifest() const {
    auto parsed = parse_plugin_manifest_json(manifest_json());
    if (!parsed) {
        std::fprintf(stderr, "plugin manifest.json is invalid: %s\n",
                     parsed.error().debug_string().c_str());
        // An invalid manifest ends the process, so callers never have to handle a parse failure.
        std::abort();
    }
    return std::move(*parsed);
}

std::expected<std::shared_ptr<const VfsProto>, FsError> vfs_proto_for_uri(
    const VfsPluginFactory& factory, std::string_view uri) {
    // Parsed anew on each call and held in a local, because the loop below keeps references into
    // it.
    const PluginManifest manifest = factory.manifest();
    if (!manifest.vfs) return std::unexpected(FsError::NotFound);
    const auto scheme = uri_scheme(uri);
    if (!scheme) return std::unexpected(FsError::NotFound);
    for (const auto& protocol : manifest.vfs->protocols) {
        const auto& schemes = protocol.uri_schemes;
        if (std::find(schemes.begin(), schemes.end(), *scheme) == schemes.end()) continue;
        auto proto = factory.get_proto(protocol.proto_id);
        // The first protocol listing the scheme decides; later ones aren't tried when the factory
        // has no object for it.
        if (!proto) return std::unexpected(FsError::NotFound);
        return proto;
    }
    return std::unexpected(FsError::NotFound);
}

}  // namespace orvane::vfs
