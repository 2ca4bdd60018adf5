/*
 * Reads the manifests of the registered plugins into volume entries, and works out a location on
 * the local mount, at the home folder or the root.
 */
#include "orvane/core/app/volumes.hpp"

#include "orvane/core/settings/app_data.hpp"
#include "orvane/i18n/messages.hpp"

namespace orvane::core::app {

std::vector<panel::VolumeEntry> build_volume_list(const vfs::MountRegistry& registry) {
    const std::filesystem::path home = home_dir().value_or("/");
    std::vector<panel::VolumeEntry> list;
    for (const auto& factory : registry.factories()) {
        const vfs::PluginManifest manifest = factory->manifest();
        if (!manifest.vfs) continue;
        for (const vfs::ProtocolDecl& proto : manifest.vfs->protocols) {
            if (proto.volume_connect != true || proto.uri_schemes.empty()) continue;
            const std::filesystem::path host = home / "tmp" / std::string(factory->plugin_id());
            std::string uri = proto.uri_schemes.front() + "://" + host.string();
            list.push_back(
                panel::VolumeEntry{1, uri, i18n::messages::volume_connect(manifest.name), uri});
            // The first protocol that qualifies ends the search, so a plugin adds at most one
            // entry.
            break;
        }
    }
    return list;
}

FallbackLocation plugin_fallback_location(const vfs::MountRegistry& registry) {
    FallbackLocation at{registry.local_mount(), vfs::VPath::root(), 0};
    if (const auto home = home_dir()) {
        // The root set above stays when home is unknown or does not convert.
        if (auto path = vfs::VPath::from_host_path(*home)) at.path = std::move(*path);
    }
    return at;
}

}  // namespace orvane::core::app
